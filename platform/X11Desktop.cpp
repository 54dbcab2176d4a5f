#include "platform/X11Desktop.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QVector>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace platform {
namespace x11 {
namespace {

struct ReplyDeleter
{
    void operator()(void* reply) const { free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, ReplyDeleter>;

// One connection for the whole process, opened on first use and opened again
// after the server went away. xcb reports protocol errors per request, so a
// window that vanishes between two requests only fails that request.
class Connection
{
public:
    ~Connection() { close(); }

    // Runs fn(connection, root window) under the lock; false when no server
    // can be reached.
    template <typename Fn> bool with(Fn&& fn)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!open())
            return false;
        fn(*this);
        // Every client gets the server's mapping notices, wanted or not;
        // nothing here reads events, so they are dropped.
        while (xcb_generic_event_t* event = xcb_poll_for_event(mConnection))
            free(event);
        return true;
    }

    xcb_connection_t* handle() const { return mConnection; }
    xcb_window_t root() const { return mRoot; }

    xcb_atom_t atom(const char* name)
    {
        auto found = mAtoms.find(name);
        if (found != mAtoms.end())
            return found->second;
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            mConnection, xcb_intern_atom(mConnection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
        xcb_atom_t value = XCB_ATOM_NONE;
        if (reply)
            value = reply->atom;
        if (value != XCB_ATOM_NONE)
            mAtoms.emplace(name, value);
        return value;
    }

private:
    bool open()
    {
        if (mConnection && xcb_connection_has_error(mConnection))
            close();
        if (mConnection)
            return true;
        const char* display = getenv("DISPLAY");
        if (!display || !*display)
            return false;
        int screenNumber = 0;
        xcb_connection_t* connection = xcb_connect(display, &screenNumber);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return false;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem) {
            xcb_disconnect(connection);
            return false;
        }
        mConnection = connection;
        mRoot = screens.data->root;
        return true;
    }

    void close()
    {
        if (mConnection)
            xcb_disconnect(mConnection);
        mConnection = nullptr;
        mRoot = XCB_WINDOW_NONE;
        mAtoms.clear();
    }

    std::mutex mMutex;
    xcb_connection_t* mConnection = nullptr;
    xcb_window_t mRoot = XCB_WINDOW_NONE;
    std::map<std::string, xcb_atom_t> mAtoms;
};

Connection& connection()
{
    static Connection instance;
    return instance;
}

// A property of the wanted type (XCB_ATOM_ANY for any) and format, or null.
Reply<xcb_get_property_reply_t> readProperty(Connection& c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                             uint8_t format)
{
    if (property == XCB_ATOM_NONE)
        return nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c.handle(), xcb_get_property(c.handle(), 0, window, property, type, 0, 1u << 16), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || (format && reply->format != format))
        return nullptr;
    return reply;
}

uint32_t readCardinal(Connection& c, xcb_window_t window, const char* name, xcb_atom_t type)
{
    auto reply = readProperty(c, window, c.atom(name), type, 32);
    if (!reply || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

xcb_window_t activeWindow(Connection& c)
{
    return readCardinal(c, c.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
}

bool isDesktopWindow(Connection& c, xcb_window_t window)
{
    const xcb_atom_t desktopType = c.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    auto reply = readProperty(c, window, c.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32);
    if (!reply || desktopType == XCB_ATOM_NONE)
        return false;
    const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (types[i] == desktopType)
            return true;
    }
    return false;
}

// The window's outer rectangle (border included) in root coordinates.
bool windowRect(Connection& c, xcb_window_t window, QRect* rect)
{
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c.handle(), xcb_get_geometry(c.handle(), window), nullptr));
    if (!geometry)
        return false;
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c.handle(), xcb_translate_coordinates(c.handle(), window, c.root(), 0, 0), nullptr));
    if (!origin)
        return false;
    const int border = geometry->border_width;
    *rect = QRect(origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                  geometry->height + 2 * border);
    return true;
}

// Monitor rectangles in X pixels. Qt already follows the monitors of the X
// server it runs on; its screen geometry keeps the native top left corner and
// scales only the size.
QVector<QRect> monitorRects(Connection& c)
{
    QVector<QRect> rects;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
        QGuiApplication::platformName() == QLatin1String("xcb")) {
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect logical = screen->geometry();
            const qreal ratio = screen->devicePixelRatio();
            rects.append(
                QRect(logical.topLeft(), QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio))));
        }
        if (!rects.isEmpty())
            return rects;
    }
    QRect root;
    if (windowRect(c, c.root(), &root))
        rects.append(root);
    return rects;
}

} // namespace

bool displayAvailable()
{
    return connection().with([](Connection&) {});
}

QString foregroundWindowTitle()
{
    QString title;
    connection().with([&title](Connection& c) {
        const xcb_window_t window = activeWindow(c);
        if (window == XCB_WINDOW_NONE)
            return;
        if (auto reply = readProperty(c, window, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"), 8)) {
            title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                      xcb_get_property_value_length(reply.get()));
            return;
        }
        // WM_NAME is Latin-1 text (STRING), or compound text whose plain
        // characters are Latin-1 as well.
        if (auto reply = readProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 8)) {
            title = QString::fromLatin1(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                        xcb_get_property_value_length(reply.get()));
        }
    });
    return title;
}

qint64 foregroundWindowPid()
{
    qint64 pid = 0;
    connection().with([&pid](Connection& c) {
        const xcb_window_t window = activeWindow(c);
        if (window != XCB_WINDOW_NONE)
            pid = readCardinal(c, window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    });
    return pid;
}

bool foregroundWindowIsFullScreen()
{
    bool fullScreen = false;
    connection().with([&fullScreen](Connection& c) {
        const xcb_window_t window = activeWindow(c);
        if (window == XCB_WINDOW_NONE || window == c.root() || isDesktopWindow(c, window))
            return;
        QRect rect;
        if (!windowRect(c, window, &rect))
            return;
        for (const QRect& monitor : monitorRects(c)) {
            if (monitor == rect) {
                fullScreen = true;
                return;
            }
        }
    });
    return fullScreen;
}

quint64 activeWindow()
{
    quint64 window = 0;
    connection().with([&window](Connection& c) { window = activeWindow(c); });
    return window;
}

bool requestActivateWindow(quint64 window)
{
    if (window == 0 || window > 0xFFFFFFFFu)
        return false;
    bool sent = false;
    connection().with([window, &sent](Connection& c) {
        const xcb_atom_t atom = c.atom("_NET_ACTIVE_WINDOW");
        if (atom == XCB_ATOM_NONE)
            return;
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = static_cast<xcb_window_t>(window);
        message.type = atom;
        message.data.data32[0] = 1; // source: an application
        message.data.data32[1] = XCB_CURRENT_TIME;
        message.data.data32[2] = XCB_WINDOW_NONE;
        xcb_generic_error_t* error =
            xcb_request_check(c.handle(), xcb_send_event_checked(c.handle(), 0, c.root(),
                                                                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                                                                     XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                                                 reinterpret_cast<const char*>(&message)));
        sent = error == nullptr;
        free(error);
    });
    return sent;
}

} // namespace x11
} // namespace platform
