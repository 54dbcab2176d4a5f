// The key capture of the hotkey form on X11 (KeyCapture.h): the keymap is
// read through XKB of libX11 on a connection of its own, fresh at every
// lookup, so that a layout switched meanwhile is seen. Xlib errors on that
// connection are caught while it is used and never end the process.
#include "platform/KeyCapture.h"
#include "platform/KeyCaptureTesting.h"
#include "platform/KeyCodes.h"

#include <QGuiApplication>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <string>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace platform {
namespace keycapture {
namespace {

KeymapLookup gTestLookup;

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Installs an error handler that ignores errors for as long as it lives,
// then puts the previous handler back.
class ScopedIgnoreXErrors
{
public:
    ScopedIgnoreXErrors() : mPrevious(XSetErrorHandler(ignoreXError)) {}
    ~ScopedIgnoreXErrors() { XSetErrorHandler(mPrevious); }

private:
    int (*mPrevious)(Display*, XErrorEvent*);
};

// The connection the keymap is read over: opened on first use, to the
// display the environment names; opened again when that name changes.
class KeymapConnection
{
public:
    ~KeymapConnection() { close(); }

    Display* display()
    {
        const char* name = getenv("DISPLAY");
        if (!name || !*name) {
            close();
            return nullptr;
        }
        if (mDisplay && mName == name)
            return mDisplay;
        close();
        int event = 0;
        int error = 0;
        int major = XkbMajorVersion;
        int minor = XkbMinorVersion;
        int reason = 0;
        mDisplay = XkbOpenDisplay(const_cast<char*>(name), &event, &error, &major, &minor, &reason);
        if (mDisplay)
            mName = name;
        return mDisplay;
    }

private:
    void close()
    {
        if (mDisplay)
            XCloseDisplay(mDisplay);
        mDisplay = nullptr;
        mName.clear();
    }

    Display* mDisplay = nullptr;
    std::string mName;
};

// The group the keymap uses for a key in the given group: a group the key
// lacks is wrapped, clamped or redirected as the key's group info says.
// -1 when the key has no groups.
int effectiveGroup(XkbDescPtr xkb, KeyCode keycode, int group)
{
    const int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups <= 0)
        return -1;
    if (group < groups)
        return group;
    const unsigned char info = XkbKeyGroupInfo(xkb, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbRedirectIntoRange: {
        const int target = XkbOutOfRangeGroupNumber(info);
        return target < groups ? target : 0;
    }
    case XkbClampIntoRange:
        return groups - 1;
    default:
        return group % groups;
    }
}

uint32_t lookUpInXKeymap(uint32_t keycode, int group)
{
    static KeymapConnection connection;
    if (keycode < 8 || keycode > 255)
        return 0;
    Display* display = connection.display();
    if (!display)
        return 0;
    ScopedIgnoreXErrors ignoreErrors;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb)
        return 0;
    uint32_t keysym = 0;
    const auto code = static_cast<KeyCode>(keycode);
    if (xkb->map && code >= xkb->min_key_code && code <= xkb->max_key_code) {
        const int effective = effectiveGroup(xkb, code, group);
        if (effective >= 0 && XkbKeyGroupWidth(xkb, code, effective) > 0)
            keysym = static_cast<uint32_t>(XkbKeySymEntry(xkb, code, 0, effective));
    }
    XkbFreeKeyboard(xkb, 0, True);
    return keysym;
}

bool isKeypadKeysym(uint32_t keysym)
{
    return keysym >= XK_KP_Space && keysym <= XK_KP_Equal;
}

// The keypad's keysyms without NumLock, and the few others the shared table
// lacks, as the keys Windows reports for them.
int virtualKeyOfKeypadKeysym(uint32_t keysym)
{
    switch (keysym) {
    case XK_KP_Space:
        return 0x20;
    case XK_KP_Tab:
        return 0x09;
    case XK_KP_Enter:
        return 0x0D;
    case XK_KP_Home:
        return 0x24;
    case XK_KP_Left:
        return 0x25;
    case XK_KP_Up:
        return 0x26;
    case XK_KP_Right:
        return 0x27;
    case XK_KP_Down:
        return 0x28;
    case XK_KP_Prior:
        return 0x21;
    case XK_KP_Next:
        return 0x22;
    case XK_KP_End:
        return 0x23;
    case XK_KP_Begin:
        return 0x0C;
    case XK_KP_Insert:
        return 0x2D;
    case XK_KP_Delete:
        return 0x2E;
    case XK_KP_Equal:
        return 0x92;
    default:
        return -1;
    }
}

} // namespace

void setKeymapLookupForTesting(KeymapLookup lookup)
{
    gTestLookup = std::move(lookup);
}

int groupOfState(uint32_t nativeModifiers)
{
    return static_cast<int>((nativeModifiers >> 13) & 0x3);
}

uint32_t levelZeroKeysym(uint32_t keycode, int group)
{
    if (group < 0 || group > 3)
        return 0;
    if (gTestLookup)
        return gTestLookup(keycode, group);
    return lookUpInXKeymap(keycode, group);
}

int virtualKeyForCapturedKeysym(uint32_t keysym)
{
    if (keysym == 0)
        return -1;
    if (isKeypadKeysym(keysym)) {
        const int keypad = virtualKeyOfKeypadKeysym(keysym);
        if (keypad >= 0)
            return keypad;
    }
    switch (keysym) {
    case XK_Print:
        return 0x2C; // the Print Screen key, not the Print key of old keyboards
    case XK_Sys_Req:
        return 0x2C;
    default:
        break;
    }
    const int code = keys::virtualKeyForKeysym(keysym);
    switch (code) {
    case 0x10:
        return kVirtualKeyLeftShift;
    case 0x11:
        return kVirtualKeyLeftControl;
    case 0x12:
        return kVirtualKeyLeftAlt;
    default:
        return code;
    }
}

std::vector<int> virtualKeysForKeyPress(uint32_t keycode, uint32_t eventKeysym, uint32_t nativeModifiers)
{
    if (isKeypadKeysym(eventKeysym)) {
        const int code = virtualKeyForCapturedKeysym(eventKeysym);
        if (code >= 0)
            return {code};
    }
    const int current = groupOfState(nativeModifiers);
    // The current group first, then the others from the first on: a layout
    // without Latin keysyms gives way to one that has them.
    int order[5] = {current, 0, 1, 2, 3};
    for (int i = 0; i < 5; ++i) {
        const int group = order[i];
        if (i > 0 && group == current)
            continue;
        const uint32_t keysym = levelZeroKeysym(keycode, group);
        if (keysym == XK_ISO_Level3_Shift)
            return {kVirtualKeyLeftControl, kVirtualKeyRightAlt};
        const int code = virtualKeyForCapturedKeysym(keysym);
        if (code >= 0)
            return {code};
    }
    return {};
}

bool confirmKeyboardGrab(QWindow* window)
{
    if (!window || !window->handle())
        return false;
    return window->setKeyboardGrabEnabled(true);
}

void flushKeyboardUngrab()
{
    if (QGuiApplication::instance())
        QGuiApplication::sync();
}

} // namespace keycapture
} // namespace platform
