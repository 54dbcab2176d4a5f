#include "support/X11ProcessWindow.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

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
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1 << 20), nullptr);
    QByteArray value;
    if (reply)
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply)); // in bytes
    free(reply);
    return value;
}

// Whether the window is a dialog by its _NET_WM_WINDOW_TYPE.
bool isDialog(xcb_connection_t* connection, xcb_window_t window)
{
    const xcb_atom_t dialogAtom = internAtom(connection, "_NET_WM_WINDOW_TYPE_DIALOG");
    const QByteArray types =
        propertyBytes(connection, window, internAtom(connection, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
    for (int at = 0; at + 4 <= types.size(); at += 4) {
        if (dialogAtom != XCB_ATOM_NONE && *reinterpret_cast<const xcb_atom_t*>(types.constData() + at) == dialogAtom)
            return true;
    }
    return false;
}

// The top-level window of the process mapped at size (any size when size is
// empty) that passes the test; 0 when there is none.
template <typename Test>
xcb_window_t processWindow(xcb_connection_t* connection, quint32 pid, const QSize& size, Test test)
{
    const xcb_atom_t pidAtom = internAtom(connection, "_NET_WM_PID");
    xcb_window_t found = 0;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    if (tree && pidAtom != XCB_ATOM_NONE) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            const QByteArray owner = propertyBytes(connection, children[i], pidAtom, XCB_ATOM_CARDINAL);
            if (owner.size() != 4 || *reinterpret_cast<const quint32*>(owner.constData()) != pid)
                continue;
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            xcb_get_geometry_reply_t* geometry =
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
            if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                (size.isEmpty() || (geometry->width == size.width() && geometry->height == size.height())) &&
                test(children[i]))
                found = children[i];
            free(attributes);
            free(geometry);
        }
    }
    free(tree);
    return found;
}

xcb_window_t processWindow(xcb_connection_t* connection, quint32 pid, const QSize& size)
{
    return processWindow(connection, pid, size, [](xcb_window_t) { return true; });
}

xcb_connection_t* openConnection(const QByteArray& display)
{
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return connection;
}

} // namespace

bool x11ProcessWindowMapped(const QByteArray& display, quint32 pid, const QSize& size)
{
    xcb_connection_t* connection = openConnection(display);
    if (!connection)
        return false;
    const bool found = processWindow(connection, pid, size) != 0;
    xcb_disconnect(connection);
    return found;
}

bool x11ProcessDialogMapped(const QByteArray& display, quint32 pid)
{
    xcb_connection_t* connection = openConnection(display);
    if (!connection)
        return false;
    const bool found =
        processWindow(connection, pid, QSize(), [&](xcb_window_t window) { return isDialog(connection, window); }) != 0;
    xcb_disconnect(connection);
    return found;
}

X11WindowIdentity x11ProcessWindowIdentity(const QByteArray& display, quint32 pid, const QSize& size)
{
    X11WindowIdentity identity;
    xcb_connection_t* connection = openConnection(display);
    if (!connection)
        return identity;
    const xcb_window_t window = processWindow(connection, pid, size);
    if (window) {
        identity.found = true;
        identity.wmClass = propertyBytes(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        // _NET_WM_ICON: width, height and width * height ARGB pixels, again
        // for every picture.
        const QByteArray icon =
            propertyBytes(connection, window, internAtom(connection, "_NET_WM_ICON"), XCB_ATOM_CARDINAL);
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
    }
    xcb_disconnect(connection);
    return identity;
}
