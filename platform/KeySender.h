// Synthesised keyboard input: the program's form of the system call that
// takes keyboard input records. The records are those the keyboard
// emulation plans (a virtual-key code, a scan code or a Unicode character,
// and flags); the sender turns them into key strokes.
//
// The X11 sender (keySender() by default) sends XTest strokes over a
// connection of its own, looking each key up in the live keymap; a
// character the layout lacks is typed through a spare keycode that it
// borrows and maps back to nothing a little later, once the receiving
// program has seen the character, or when the sender is closed. It counts
// every key it holds down, so that two combinations sharing a modifier keep
// it down until both are released, a release of a key it does not hold
// sends nothing, and releaseAll() lets go of everything.
//
// GUI thread only (the borrowed keycodes are given back by a timer).
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace platform {

// One keyboard input record.
struct KeyInput
{
    enum Flags : uint32_t
    {
        kExtendedKey = 0x1,
        kKeyUp = 0x2,
        kUnicode = 0x4,
        kScanCode = 0x8,
    };

    uint16_t virtualKey = 0; // 0 for a scan-code or Unicode record
    // The scan code of a scan-code record; the whole code point of a Unicode
    // record (X types code points, not UTF-16 units).
    uint32_t scanCode = 0;
    uint32_t flags = 0;

    bool operator==(const KeyInput& other) const
    {
        return virtualKey == other.virtualKey && scanCode == other.scanCode && flags == other.flags;
    }
};

// The key-repeat timing of the keyboard; 0 where the system gives none.
struct KeyRepeatTimings
{
    int delayMs = 0;
    int intervalMs = 0;
};

class KeySender
{
public:
    virtual ~KeySender() = default;

    // Whether strokes can be sent at all (an X server with XTest). Cheap
    // after the first call; a lost server is looked for again.
    virtual bool available() = 0;

    // Sends the records in order. With repeat, the press records are the
    // repeat of keys the sender already holds: a key the X server repeats by
    // itself gets nothing more, another one is released and pressed again,
    // and keys it does not hold are left alone. False, with the reason in
    // error, when nothing or not everything could be sent (no server, an X
    // error, a key that the keymap lacks and that no spare keycode can
    // take).
    virtual bool send(const std::vector<KeyInput>& records, bool repeat, QString* error) = 0;

    // Releases every key the sender holds down.
    virtual void releaseAll() = 0;

    // Releases every key held down, gives every lent keycode back (after
    // what is left of its hold time for the receiving program to read the
    // character, at most 300 ms) and lets go of the display; a later call
    // opens it again. The X11 sender also does this when the application's
    // event loop ends (before the shutdown, and so before the instance lets
    // go of its locks) and again when the application object ends, so that
    // a character typed just before the program quits leaves nothing behind
    // in the keymap.
    virtual void close() = 0;

    // The keyboard's repeat delay and interval (XKB); zeros when unknown.
    virtual KeyRepeatTimings repeatTimings() = 0;
};

// The process-wide sender: the X11 one unless a test replaced it
// (KeySenderTesting.h).
KeySender* keySender();

} // namespace platform
