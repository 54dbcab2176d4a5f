// Key capture for the hotkey form: what the form needs of the system to
// record a key combination as Windows virtual-key codes, the codes that
// profiles keep ("NativeCode").
//
// A key press is known by its X keycode (QKeyEvent::nativeScanCode), the
// keysym the event carries (nativeVirtualKey, which follows Shift, NumLock
// and the layout's levels) and the X state (nativeModifiers, the keyboard
// group in bits 13 and 14). Its code is found through the keysym at level 0
// of the current group, looked up backwards in the one table of
// platform/KeyCodes.h, so that Shift+1 is the 1 key and Alt arriving as
// Meta (Alt pressed while Shift is held) is still Alt. A group without a
// keysym of the table (a Cyrillic or Greek layout) gives way to the first
// group that has one. Keypad keys go by the keysym of the event instead, as
// their codes follow NumLock (keypad 5 is keypad 5 with NumLock and Clear
// without).
//
// While a capture runs the form holds the keyboard grab of its window, so
// that no other program and no window manager sees the keys; the grab is
// asked for and released through Qt, and the release is flushed here.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

class QWindow;

namespace platform {
namespace keycapture {

// Windows virtual-key codes of the modifiers as a low-level keyboard hook
// reports them: the left and right keys, never the generic codes.
enum : int
{
    kVirtualKeyLeftShift = 0xA0,
    kVirtualKeyRightShift = 0xA1,
    kVirtualKeyLeftControl = 0xA2,
    kVirtualKeyRightControl = 0xA3,
    kVirtualKeyLeftAlt = 0xA4,
    kVirtualKeyRightAlt = 0xA5,
    kVirtualKeyLeftWin = 0x5B,
    kVirtualKeyRightWin = 0x5C,
};

// The keyboard group (0 to 3) of an X key event's state.
int groupOfState(uint32_t nativeModifiers);

// The keysym at level 0 of the group for the keycode, as the live keymap
// has it (a group the key lacks is brought into range the way the keymap
// says); 0 when there is none or no X server can be asked.
uint32_t levelZeroKeysym(uint32_t keycode, int group);

// The virtual-key code of a keysym as a capture records it: the shared
// table's code, with the generic Shift, Ctrl and Alt codes given as the
// left-hand ones, Print as the Print Screen key, and the keypad's keysyms
// without NumLock (KP_Home, KP_Begin, ...) as the keys Windows gives them
// (Home, Clear, ...). -1 when the keysym has no code.
int virtualKeyForCapturedKeysym(uint32_t keysym);

// The virtual-key codes one key press stands for, in the order a Windows
// hook would see them: one code for most keys; AltGr (ISO_Level3_Shift)
// gives the left Ctrl and then the right Alt, as Windows reports AltGr.
// Empty when the key has no code in any group.
std::vector<int> virtualKeysForKeyPress(uint32_t keycode, uint32_t eventKeysym, uint32_t nativeModifiers);

// Asks the window system again for the keyboard grab of the window (the
// widget's grabKeyboard has asked once already and kept no answer); whether
// the grab is held. False for a null window or one that was never shown.
bool confirmKeyboardGrab(QWindow* window);

// Sends what Qt has queued for the X server and waits for its answer, so
// that a released keyboard grab is released now and not when the program
// next talks to the server.
void flushKeyboardUngrab();

} // namespace keycapture
} // namespace platform
