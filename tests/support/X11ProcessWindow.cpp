#include "support/X11ProcessWindow.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr);
    const xcb_atom_t result = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(atom);
    return result;
}

// The whole value of a property (at most 4 MiB), in bytes.
QByteArray propertyBytes(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    if (property == XCB_ATOM_NONE)
        return QByteArray();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1 << 20), nullptr);
    QByteArray value;
    if (reply)
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply)); // in bytes
    free(reply);
    return value;
}

bool isDialog(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t typeAtom, xcb_atom_t dialogAtom)
{
    const QByteArray types = propertyBytes(connection, window, typeAtom, XCB_ATOM_ATOM);
    for (int at = 0; at + 4 <= types.size(); at += 4) {
        if (dialogAtom != XCB_ATOM_NONE && *reinterpret_cast<const xcb_atom_t*>(types.constData() + at) == dialogAtom)
            return true;
    }
    return false;
}

} // namespace

X11ProcessWindows::X11ProcessWindows(const QByteArray& display)
{
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    if (xcb_connection_has_error(connection))
        xcb_disconnect(connection);
    else
        mConnection = connection;
}

X11ProcessWindows::~X11ProcessWindows()
{
    if (mConnection)
        xcb_disconnect(mConnection);
}

std::vector<X11TopLevel> X11ProcessWindows::mappedWindowsOf(quint32 pid)
{
    std::vector<X11TopLevel> found;
    if (!mConnection)
        return found;
    const xcb_atom_t pidAtom = internAtom(mConnection, "_NET_WM_PID");
    if (pidAtom == XCB_ATOM_NONE)
        return found; // no window has told its process yet
    const xcb_atom_t nameAtom = internAtom(mConnection, "_NET_WM_NAME");
    const xcb_atom_t typeAtom = internAtom(mConnection, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dialogAtom = internAtom(mConnection, "_NET_WM_WINDOW_TYPE_DIALOG");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(mConnection, xcb_query_tree(mConnection, screen->root), nullptr);
    if (!tree)
        return found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        const QByteArray owner = propertyBytes(mConnection, children[i], pidAtom, XCB_ATOM_CARDINAL);
        if (owner.size() != 4 || *reinterpret_cast<const quint32*>(owner.constData()) != pid)
            continue;
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(mConnection, xcb_get_window_attributes(mConnection, children[i]), nullptr);
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(mConnection, xcb_get_geometry(mConnection, children[i]), nullptr);
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            X11TopLevel window;
            window.id = children[i];
            window.size = QSize(geometry->width, geometry->height);
            window.title = propertyBytes(mConnection, children[i], nameAtom, XCB_ATOM_ANY);
            window.dialog = isDialog(mConnection, children[i], typeAtom, dialogAtom);
            found.push_back(window);
        }
        free(attributes);
        free(geometry);
    }
    free(tree);
    return found;
}

X11TopLevel X11ProcessWindows::mappedWindowOf(quint32 pid, const QSize& size)
{
    for (const X11TopLevel& window : mappedWindowsOf(pid)) {
        if (size.isEmpty() || window.size == size)
            return window;
    }
    return X11TopLevel();
}

bool X11ProcessWindows::dialogMappedOf(quint32 pid)
{
    for (const X11TopLevel& window : mappedWindowsOf(pid)) {
        if (window.dialog)
            return true;
    }
    return false;
}

X11WindowIdentity X11ProcessWindows::identity(quint32 window)
{
    X11WindowIdentity identity;
    if (!mConnection || window == 0)
        return identity;
    identity.found = true;
    identity.wmClass = propertyBytes(mConnection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    // _NET_WM_ICON: width, height and width * height ARGB pixels, again for
    // every picture.
    const QByteArray icon =
        propertyBytes(mConnection, window, internAtom(mConnection, "_NET_WM_ICON"), XCB_ATOM_CARDINAL);
    std::vector<quint32> values(size_t(icon.size()) / 4);
    std::memcpy(values.data(), icon.constData(), values.size() * 4);
    for (size_t at = 0; at + 2 <= values.size();) {
        const quint32 width = values[at];
        const quint32 height = values[at + 1];
        at += 2;
        if (width == 0 || height == 0 || width > 1024 || height > 1024 || values.size() - at < width * height)
            break;
        QImage picture(int(width), int(height), QImage::Format_ARGB32);
        for (quint32 y = 0; y < height; ++y)
            for (quint32 x = 0; x < width; ++x)
                picture.setPixel(int(x), int(y), values[at + y * width + x]);
        identity.icons << picture;
        at += size_t(width) * height;
    }
    return identity;
}

void X11ProcessWindows::askToClose(quint32 window)
{
    if (!mConnection)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom(mConnection, "WM_PROTOCOLS");
    event.data.data32[0] = internAtom(mConnection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(mConnection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // Wait for the server to have taken it: a round trip after the request.
    free(xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr));
}

bool x11ProcessWindowMapped(const QByteArray& display, quint32 pid, const QSize& size)
{
    X11ProcessWindows windows(display);
    return windows.mappedWindowOf(pid, size).id != 0;
}

X11WindowIdentity x11ProcessWindowIdentity(const QByteArray& display, quint32 pid, const QSize& size)
{
    X11ProcessWindows windows(display);
    return windows.identity(windows.mappedWindowOf(pid, size).id);
}
