// The key capture's lookups: a key press becomes the Windows virtual-key
// code a low-level hook would have reported, through the level-0 keysym of
// the press's group in a fake keymap; the shared table's codes come back
// from their keysyms; and the live XKB keymap of the suite's private X
// server answers level-0 lookups, groups out of range included.
#include "HotkeyTestSupport.h"

#include "platform/KeyCapture.h"
#include "platform/KeyCaptureTesting.h"
#include "platform/KeyCodes.h"
#include "support/PrivateXServer.h"

#include <gmock/gmock.h>

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <map>
#include <utility>

using namespace platform::keycapture;
using hotkeytest::FakeKeymap;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

constexpr uint32_t kGroup2 = 1u << 13;
constexpr uint32_t kShift = 0x1;
constexpr uint32_t kNumLock = 0x10;

} // namespace

TEST(KeyCapture, GroupComesFromStateBits13And14)
{
    EXPECT_EQ(groupOfState(0), 0);
    EXPECT_EQ(groupOfState(kGroup2 | kShift | kNumLock), 1);
    EXPECT_EQ(groupOfState(3u << 13), 3);
}

TEST(KeyCapture, KeyPressesBecomeTheCodesAHookReports)
{
    FakeKeymap keymap;
    struct Case
    {
        const char* what;
        uint32_t keycode;
        uint32_t keysym; // what the event carries
        uint32_t state;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"a", 38, XK_a, 0, {0x41}},
        {"Shift+a arrives as A", 38, XK_A, kShift, {0x41}},
        {"Shift+1 arrives as exclam", 10, XK_exclam, kShift, {0x31}},
        {"a in the Cyrillic group", 38, XK_Cyrillic_ef, kGroup2, {0x41}},
        {"Escape in the second group, which it lacks", 9, XK_Escape, kGroup2, {0x1B}},
        {"0xBA key", 47, XK_colon, kShift, {0xBA}},
        {"Tab", 23, XK_ISO_Left_Tab, kShift, {0x09}},
        {"F5", 71, XK_F5, 0, {0x74}},
        {"Shift is the left Shift", 50, XK_Shift_L, 0, {0xA0}},
        {"Ctrl is the left Ctrl", 37, XK_Control_L, 0, {0xA2}},
        {"Alt", 64, XK_Alt_L, 0, {0xA4}},
        {"Alt while Shift is held arrives as Meta", 64, XK_Meta_L, kShift, {0xA4}},
        {"Super is the left Windows key", 133, XK_Super_L, 0, {0x5B}},
        {"AltGr is left Ctrl then right Alt", 108, XK_ISO_Level3_Shift, 0, {0xA2, 0xA5}},
        {"keypad 5 with NumLock", 84, XK_KP_5, kNumLock, {0x65}},
        {"keypad 5 without NumLock", 84, XK_KP_Begin, 0, {0x0C}},
        {"keypad 1 with NumLock", 87, XK_KP_1, kNumLock, {0x61}},
        {"keypad 1 without NumLock", 87, XK_KP_End, 0, {0x23}},
        {"keypad Enter", 104, XK_KP_Enter, 0, {0x0D}},
        {"Print Screen", 107, XK_Print, 0, {0x2C}},
        {"a key without a code", 199, XF86XK_TouchpadToggle, 0, {}},
        {"a key with only a Cyrillic keysym", 200, XK_Cyrillic_ef, kGroup2, {}},
        {"a keycode the keymap lacks", 250, 0, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(virtualKeysForKeyPress(c.keycode, c.keysym, c.state), c.codes) << c.what;
}

TEST(KeyCapture, SharedTableCodesComeBackFromTheirKeysyms)
{
    int checked = 0;
    for (int code = 0; code < 256; ++code) {
        const uint32_t keysym = platform::keys::keysymForVirtualKey(code);
        if (keysym == 0)
            continue;
        int expected = code;
        if (code == 0x10)
            expected = 0xA0;
        else if (code == 0x11)
            expected = 0xA2;
        else if (code == 0x12)
            expected = 0xA4;
        else if (code == 0x2A)
            expected = 0x2C; // Print and Print Screen share the keysym
        EXPECT_EQ(virtualKeyForCapturedKeysym(keysym), expected) << std::hex << "code 0x" << code;
        ++checked;
    }
    EXPECT_GT(checked, 140);
    EXPECT_EQ(virtualKeyForCapturedKeysym(0), -1);
    EXPECT_EQ(virtualKeyForCapturedKeysym(XK_Cyrillic_ef), -1);
    EXPECT_EQ(virtualKeyForCapturedKeysym(XK_A), 0x41);
}

// The live keymap of the private X server (Xvfb's default US layout).
TEST(KeyCapture, LevelZeroKeysymsComeFromTheLiveKeymap)
{
    if (PrivateXServer::instance().display().isEmpty())
        GTEST_SKIP() << "no X server";
    Display* display = XOpenDisplay(PrivateXServer::instance().display().constData());
    ASSERT_NE(display, nullptr);
    const uint32_t a = XKeysymToKeycode(display, XK_a);
    const uint32_t alt = XKeysymToKeycode(display, XK_Alt_L);
    const uint32_t one = XKeysymToKeycode(display, XK_1);
    XCloseDisplay(display);
    ASSERT_NE(a, 0u);

    EXPECT_EQ(levelZeroKeysym(a, 0), static_cast<uint32_t>(XK_a));
    // A group the keymap lacks wraps to the first.
    EXPECT_EQ(levelZeroKeysym(a, 2), static_cast<uint32_t>(XK_a));
    EXPECT_EQ(levelZeroKeysym(alt, 0), static_cast<uint32_t>(XK_Alt_L));
    EXPECT_EQ(levelZeroKeysym(0, 0), 0u);
    EXPECT_EQ(levelZeroKeysym(a, 4), 0u);
    EXPECT_THAT(virtualKeysForKeyPress(alt, XK_Meta_L, kShift), ElementsAre(0xA4));
    EXPECT_THAT(virtualKeysForKeyPress(one, XK_exclam, kShift), ElementsAre(0x31));
}

// Without an X server the keymap answers nothing: keys have no code, only
// keypad keys (known by the keysym of the event) still do.
TEST(KeyCapture, WithoutADisplayOnlyKeypadKeysHaveCodes)
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    EXPECT_EQ(levelZeroKeysym(38, 0), 0u);
    EXPECT_THAT(virtualKeysForKeyPress(38, XK_a, 0), IsEmpty());
    EXPECT_THAT(virtualKeysForKeyPress(84, XK_KP_5, kNumLock), ElementsAre(0x65));
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    if (!PrivateXServer::instance().display().isEmpty()) {
        EXPECT_NE(levelZeroKeysym(38, 0), 0u);
    }
}
