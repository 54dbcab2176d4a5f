// Synthesised keyboard input for the system actions: key combinations with
// modifiers (hotkeys), media keys and typed text, and the keyboard's repeat
// delay and interval that every repeating action uses.
//
// The Plan* functions turn a request into keyboard input records and touch
// nothing else; the send functions hand those records to the platform's key
// sender (platform/KeySender.h), which strokes the keys on the X server and
// keeps every key it holds down counted. A hotkey pressed while the
// foreground window is "XSplit Broadcaster" or "TeamSpeak 3" is sent with
// the main window in front, and the release gives the foreground back.
//
// Without an X server with XTest the send functions answer false (one log
// line until strokes can be sent again), so that the key shows the alert.
//
// GUI thread only; one process-wide state (the foreground hand-over).
#pragma once

#include "platform/KeySender.h"

#include <QString>

#include <vector>

class KTXKeyboardEmulation
{
public:
    // What a key event does.
    enum Kind
    {
        kPress = 0,
        kRelease = 1,
        kRepeat = 2, // a repeated press while the key is held
    };

    // Virtual-key codes the emulation itself uses.
    enum
    {
        kVirtualKeyWin = 0x5B,
        kVirtualKeyAlt = 0x12,
        kVirtualKeyCtrl = 0x11,
        kVirtualKeyShift = 0x10,
        kVirtualKeyEnter = 0x0D,
        kVirtualKeyV = 0x56,
    };

    // The number of media keys (indexes 0 to 6: previous track, play /
    // pause, next track, stop, mute, volume up, volume down).
    static constexpr int kMediaKeyCount = 7;

    // The records of one key with its modifiers: Windows, Alt, Ctrl, Shift,
    // then the key, pressed in that order (kinds 0 and 2) or released in
    // reverse (kind 1). With byScanCode, and without the Windows key, keys
    // other than the twelve navigation and lock keys go by scan code (a key
    // without scan code goes by virtual-key code). Empty for a key code
    // outside 1 to 254 or an unknown kind.
    static std::vector<platform::KeyInput> PlanHotkey(int virtualKey, int kind, bool win, bool alt, bool ctrl,
                                                      bool shift, bool byScanCode);
    // Whether the key always goes by virtual-key code (the twelve keys).
    static bool AlwaysByVirtualKey(int virtualKey);
    // The records that type the text, a press and a release for each
    // character, then Enter when pressEnter is set. A line feed, a carriage
    // return and the pair of both each type one Enter; a surrogate pair is
    // one character; a lone surrogate half is dropped and logged.
    static std::vector<platform::KeyInput> PlanUnicodeText(const QString& text, bool pressEnter);
    // The record of one media key; empty for an index outside 0 to 6 or an
    // unknown kind.
    static std::vector<platform::KeyInput> PlanMultimediaKey(int index, int kind);
    // The repeat delay and interval of the keyboard's timings: its own
    // values, 500 and 100 ms where it gives none.
    static int RepeatDelayMs(const platform::KeyRepeatTimings& timings);
    static int RepeatIntervalMs(const platform::KeyRepeatTimings& timings);

    // Sends one key with its modifiers (PlanHotkey), with the foreground
    // hand-over. False when nothing could be sent.
    static bool sendHotkeyEvent(int virtualKey, int kind, bool win, bool alt, bool ctrl, bool shift, bool byScanCode);
    // Types the text, then Enter when pressEnter is set. False when it could
    // not be typed (true for an empty text without Enter).
    static bool sendUnicodeText(const QString& text, bool pressEnter);
    // Sends one media key; an index outside 0 to 6 logs "Error: unknown
    // action index." and sends nothing (false).
    static bool sendMultimediaKeyEvent(int index, int kind);
    // Ctrl+V as a hotkey event of that kind, then Enter pressed and released
    // when pressEnter is set.
    static bool sendPasteEvent(int kind, bool pressEnter);

    // The keyboard's repeat delay and interval now.
    static int GetKeyboardRepeatDelayMs();
    static int GetKeyboardRepeatIntervalMs();

private:
    static bool Send(const std::vector<platform::KeyInput>& records, bool repeat);
    static void StartForegroundHandOver();
    static void EndForegroundHandOver();
};
