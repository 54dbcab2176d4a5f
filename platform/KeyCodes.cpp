#include "platform/KeyCodes.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cstddef>

namespace platform {
namespace keys {
namespace {

struct KeyEntry
{
    int virtualKey;
    uint32_t keysym;
    uint16_t scanCode; // set 1, without the extended prefix; 0 for none
    bool extended;     // the key's own scan code carries the extended prefix
};

// Earlier rows win when two rows share a keysym or a scan code (the generic
// Shift before the left and right ones, the keypad digits before the
// navigation keys that share their scan codes).
constexpr KeyEntry kKeys[] = {
    {0x08, XK_BackSpace, 0x0E, false},
    {0x09, XK_Tab, 0x0F, false},
    {0x0C, XK_Clear, 0x4C, false},
    {0x0D, XK_Return, 0x1C, false},
    {0x10, XK_Shift_L, 0x2A, false},
    {0x11, XK_Control_L, 0x1D, false},
    {0x12, XK_Alt_L, 0x38, false},
    {0x13, XK_Pause, 0x45, false},
    {0x14, XK_Caps_Lock, 0x3A, false},
    {0x1B, XK_Escape, 0x01, false},
    {0x20, XK_space, 0x39, false},
    // The keypad digits and operators.
    {0x60, XK_KP_0, 0x52, false},
    {0x61, XK_KP_1, 0x4F, false},
    {0x62, XK_KP_2, 0x50, false},
    {0x63, XK_KP_3, 0x51, false},
    {0x64, XK_KP_4, 0x4B, false},
    {0x65, XK_KP_5, 0x4C, false},
    {0x66, XK_KP_6, 0x4D, false},
    {0x67, XK_KP_7, 0x47, false},
    {0x68, XK_KP_8, 0x48, false},
    {0x69, XK_KP_9, 0x49, false},
    {0x6A, XK_KP_Multiply, 0x37, false},
    {0x6B, XK_KP_Add, 0x4E, false},
    {0x6C, XK_KP_Separator, 0x00, false},
    {0x6D, XK_KP_Subtract, 0x4A, false},
    {0x6E, XK_KP_Decimal, 0x53, false},
    {0x6F, XK_KP_Divide, 0x35, true},
    // Navigation keys: the system maps them to the keypad's scan codes.
    {0x21, XK_Prior, 0x49, true},
    {0x22, XK_Next, 0x51, true},
    {0x23, XK_End, 0x4F, true},
    {0x24, XK_Home, 0x47, true},
    {0x25, XK_Left, 0x4B, true},
    {0x26, XK_Up, 0x48, true},
    {0x27, XK_Right, 0x4D, true},
    {0x28, XK_Down, 0x50, true},
    {0x29, XK_Select, 0x00, false},
    {0x2A, XK_Print, 0x00, false},
    {0x2B, XK_Execute, 0x00, false},
    {0x2C, XK_Print, 0x54, false},
    {0x2D, XK_Insert, 0x52, true},
    {0x2E, XK_Delete, 0x53, true},
    {0x2F, XK_Help, 0x63, false},
    // Digits and letters.
    {0x30, XK_0, 0x0B, false},
    {0x31, XK_1, 0x02, false},
    {0x32, XK_2, 0x03, false},
    {0x33, XK_3, 0x04, false},
    {0x34, XK_4, 0x05, false},
    {0x35, XK_5, 0x06, false},
    {0x36, XK_6, 0x07, false},
    {0x37, XK_7, 0x08, false},
    {0x38, XK_8, 0x09, false},
    {0x39, XK_9, 0x0A, false},
    {0x41, XK_a, 0x1E, false},
    {0x42, XK_b, 0x30, false},
    {0x43, XK_c, 0x2E, false},
    {0x44, XK_d, 0x20, false},
    {0x45, XK_e, 0x12, false},
    {0x46, XK_f, 0x21, false},
    {0x47, XK_g, 0x22, false},
    {0x48, XK_h, 0x23, false},
    {0x49, XK_i, 0x17, false},
    {0x4A, XK_j, 0x24, false},
    {0x4B, XK_k, 0x25, false},
    {0x4C, XK_l, 0x26, false},
    {0x4D, XK_m, 0x32, false},
    {0x4E, XK_n, 0x31, false},
    {0x4F, XK_o, 0x18, false},
    {0x50, XK_p, 0x19, false},
    {0x51, XK_q, 0x10, false},
    {0x52, XK_r, 0x13, false},
    {0x53, XK_s, 0x1F, false},
    {0x54, XK_t, 0x14, false},
    {0x55, XK_u, 0x16, false},
    {0x56, XK_v, 0x2F, false},
    {0x57, XK_w, 0x11, false},
    {0x58, XK_x, 0x2D, false},
    {0x59, XK_y, 0x15, false},
    {0x5A, XK_z, 0x2C, false},
    {0x5B, XK_Super_L, 0x5B, true},
    {0x5C, XK_Super_R, 0x5C, true},
    {0x5D, XK_Menu, 0x5D, true},
    {0x5F, XF86XK_Sleep, 0x5F, true},
    // Function keys.
    {0x70, XK_F1, 0x3B, false},
    {0x71, XK_F2, 0x3C, false},
    {0x72, XK_F3, 0x3D, false},
    {0x73, XK_F4, 0x3E, false},
    {0x74, XK_F5, 0x3F, false},
    {0x75, XK_F6, 0x40, false},
    {0x76, XK_F7, 0x41, false},
    {0x77, XK_F8, 0x42, false},
    {0x78, XK_F9, 0x43, false},
    {0x79, XK_F10, 0x44, false},
    {0x7A, XK_F11, 0x57, false},
    {0x7B, XK_F12, 0x58, false},
    {0x7C, XK_F13, 0x64, false},
    {0x7D, XK_F14, 0x65, false},
    {0x7E, XK_F15, 0x66, false},
    {0x7F, XK_F16, 0x67, false},
    {0x80, XK_F17, 0x68, false},
    {0x81, XK_F18, 0x69, false},
    {0x82, XK_F19, 0x6A, false},
    {0x83, XK_F20, 0x6B, false},
    {0x84, XK_F21, 0x6C, false},
    {0x85, XK_F22, 0x6D, false},
    {0x86, XK_F23, 0x6E, false},
    {0x87, XK_F24, 0x76, false},
    {0x90, XK_Num_Lock, 0x45, false},
    {0x91, XK_Scroll_Lock, 0x46, false},
    // Left and right modifiers.
    {0xA0, XK_Shift_L, 0x2A, false},
    {0xA1, XK_Shift_R, 0x36, false},
    {0xA2, XK_Control_L, 0x1D, false},
    {0xA3, XK_Control_R, 0x1D, true},
    {0xA4, XK_Alt_L, 0x38, false},
    {0xA5, XK_Alt_R, 0x38, true},
    // Browser, media and launch keys.
    {0xA6, XF86XK_Back, 0x6A, true},
    {0xA7, XF86XK_Forward, 0x69, true},
    {0xA8, XF86XK_Refresh, 0x67, true},
    {0xA9, XF86XK_Stop, 0x68, true},
    {0xAA, XF86XK_Search, 0x65, true},
    {0xAB, XF86XK_Favorites, 0x66, true},
    {0xAC, XF86XK_HomePage, 0x32, true},
    {0xAD, XF86XK_AudioMute, 0x20, true},
    {0xAE, XF86XK_AudioLowerVolume, 0x2E, true},
    {0xAF, XF86XK_AudioRaiseVolume, 0x30, true},
    {0xB0, XF86XK_AudioNext, 0x19, true},
    {0xB1, XF86XK_AudioPrev, 0x10, true},
    {0xB2, XF86XK_AudioStop, 0x24, true},
    {0xB3, XF86XK_AudioPlay, 0x22, true},
    {0xB4, XF86XK_Mail, 0x6C, true},
    {0xB5, XF86XK_AudioMedia, 0x6D, true},
    {0xB6, XF86XK_MyComputer, 0x6B, true},
    {0xB7, XF86XK_Calculator, 0x21, true},
    // Punctuation of the US layout.
    {0xBA, XK_semicolon, 0x27, false},
    {0xBB, XK_equal, 0x0D, false},
    {0xBC, XK_comma, 0x33, false},
    {0xBD, XK_minus, 0x0C, false},
    {0xBE, XK_period, 0x34, false},
    {0xBF, XK_slash, 0x35, false},
    {0xC0, XK_grave, 0x29, false},
    {0xDB, XK_bracketleft, 0x1A, false},
    {0xDC, XK_backslash, 0x2B, false},
    {0xDD, XK_bracketright, 0x1B, false},
    {0xDE, XK_apostrophe, 0x28, false},
    {0xE2, XK_less, 0x56, false},
};

bool isUpperLatinLetter(uint32_t keysym)
{
    return keysym >= XK_A && keysym <= XK_Z;
}

} // namespace

uint32_t keysymForVirtualKey(int virtualKey)
{
    for (const KeyEntry& entry : kKeys) {
        if (entry.virtualKey == virtualKey)
            return entry.keysym;
    }
    return 0;
}

int virtualKeyForKeysym(uint32_t keysym)
{
    if (isUpperLatinLetter(keysym))
        keysym += XK_a - XK_A;
    for (const KeyEntry& entry : kKeys) {
        if (entry.keysym == keysym)
            return entry.virtualKey;
    }
    return -1;
}

uint16_t scanCodeForVirtualKey(int virtualKey)
{
    for (const KeyEntry& entry : kKeys) {
        if (entry.virtualKey == virtualKey)
            return entry.scanCode;
    }
    return 0;
}

int virtualKeyForScanCode(uint16_t scanCode, bool extended)
{
    if (scanCode == 0)
        return -1;
    for (const KeyEntry& entry : kKeys) {
        if (entry.scanCode == scanCode && entry.extended == extended)
            return entry.virtualKey;
    }
    return -1;
}

uint32_t keysymForCodePoint(char32_t codePoint)
{
    if (codePoint == U'\t')
        return XK_Tab;
    if ((codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return static_cast<uint32_t>(codePoint);
    if (codePoint < 0xA0 || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
        return 0;
    return 0x01000000u | static_cast<uint32_t>(codePoint);
}

bool isModifierKeysym(uint32_t keysym)
{
    return (keysym >= XK_Shift_L && keysym <= XK_Hyper_R) || keysym == XK_ISO_Level3_Shift ||
           keysym == XK_ISO_Level5_Shift || keysym == XK_Mode_switch;
}

} // namespace keys
} // namespace platform
