// The one table between the key codes that profiles keep (Windows
// virtual-key codes, "NativeCode"), the keyboard scan codes they imply (set 1,
// US layout, as the system's own virtual-key to scan-code mapping gives them)
// and X keysyms. The key sender uses it to turn key records into keysyms; the
// hotkey form uses it the other way round.
//
// Pure functions, any thread.
#pragma once

#include <cstdint>

namespace platform {
namespace keys {

// The keysym of a virtual-key code (letters give the lower-case keysym, so
// that they are found on the first level of the keymap); 0 when the code is
// unknown.
uint32_t keysymForVirtualKey(int virtualKey);

// The virtual-key code of a keysym (either letter case gives the letter's
// code); -1 when no code has that keysym.
int virtualKeyForKeysym(uint32_t keysym);

// The scan code of a virtual-key code, without the extended prefix (so Left
// gives the scan code of keypad 4, as the system's mapping does); 0 when
// the code has none.
uint16_t scanCodeForVirtualKey(int virtualKey);

// The virtual-key code that a scan code stands for, with or without the
// extended prefix; -1 when none.
int virtualKeyForScanCode(uint16_t scanCode, bool extended);

// The keysym that types one Unicode character: the Latin-1 keysym for the
// printable Latin-1 characters, Tab for a tabulator, the Unicode keysym
// (0x01000000 + code point) for any other character; 0 for other control
// characters, surrogate halves and values beyond U+10FFFF.
uint32_t keysymForCodePoint(char32_t codePoint);

// Whether the keysym is one of the modifier keys (Shift, Control, Alt, Meta,
// Super, Hyper, Caps Lock and the level shifts).
bool isModifierKeysym(uint32_t keysym);

} // namespace keys
} // namespace platform
