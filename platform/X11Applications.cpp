#include "platform/X11Applications.h"

#include "platform/Process.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <limits.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace platform {
namespace x11 {
namespace {

struct ReplyDeleter
{
    void operator()(void* reply) const { free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, ReplyDeleter>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A connection to $DISPLAY with the root window of its screen.
bool connectDisplay(xcb_connection_t** connection, xcb_window_t* root, std::string* errorText)
{
    *connection = nullptr;
    const char* display = getenv("DISPLAY");
    if (!display || !*display) {
        if (errorText)
            *errorText = "DISPLAY is not set";
        return false;
    }
    int screenNumber = 0;
    xcb_connection_t* opened = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(opened)) {
        xcb_disconnect(opened);
        if (errorText)
            *errorText = std::string("cannot connect to the X server ") + display;
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(opened));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(opened);
        if (errorText)
            *errorText = "the X server has no such screen";
        return false;
    }
    *connection = opened;
    *root = screens.data->root;
    return true;
}

struct Atoms
{
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
    xcb_atom_t clientList = XCB_ATOM_NONE;
    xcb_atom_t wmPid = XCB_ATOM_NONE;
    xcb_atom_t wmName = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;

    void load(xcb_connection_t* connection)
    {
        activeWindow = internAtom(connection, "_NET_ACTIVE_WINDOW");
        clientList = internAtom(connection, "_NET_CLIENT_LIST");
        wmPid = internAtom(connection, "_NET_WM_PID");
        wmName = internAtom(connection, "_NET_WM_NAME");
        utf8String = internAtom(connection, "UTF8_STRING");
    }
};

Reply<xcb_get_property_reply_t> readProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                             xcb_atom_t type, uint8_t format)
{
    if (property == XCB_ATOM_NONE || window == XCB_WINDOW_NONE)
        return nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1u << 16), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != format)
        return nullptr;
    return reply;
}

uint32_t readCardinal(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    auto reply = readProperty(connection, window, property, type, 32);
    if (!reply || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

QString readTitle(xcb_connection_t* connection, xcb_window_t window, const Atoms& atoms)
{
    if (auto reply = readProperty(connection, window, atoms.wmName, atoms.utf8String, 8)) {
        return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                 xcb_get_property_value_length(reply.get()));
    }
    // WM_NAME is Latin-1 (STRING), or compound text whose plain characters
    // are Latin-1 too.
    if (auto reply = readProperty(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 8)) {
        return QString::fromLatin1(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                   xcb_get_property_value_length(reply.get()));
    }
    return QString();
}

std::string hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

// False when the window says it runs on another host (WM_CLIENT_MACHINE);
// a window that does not say is taken as local.
bool runsOnThisHost(xcb_connection_t* connection, xcb_window_t window)
{
    auto reply = readProperty(connection, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_ANY, 8);
    if (!reply)
        return true;
    std::string machine(static_cast<const char*>(xcb_get_property_value(reply.get())),
                        size_t(xcb_get_property_value_length(reply.get())));
    // Text properties may end with NULs.
    while (!machine.empty() && machine.back() == '\0')
        machine.pop_back();
    static const std::string own = hostName();
    return machine == own;
}

// The process of a window, or 0 when the window names none or another
// host's.
pid_t windowProcess(xcb_connection_t* connection, xcb_window_t window, const Atoms& atoms)
{
    const uint32_t pid = readCardinal(connection, window, atoms.wmPid, XCB_ATOM_CARDINAL);
    if (pid == 0 || pid > uint32_t(INT_MAX))
        return 0;
    if (!runsOnThisHost(connection, window))
        return 0;
    return pid_t(pid);
}

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

struct ActiveWindowWatch::Impl
{
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    Atoms atoms;
    xcb_window_t lastWindow = XCB_WINDOW_NONE;
    int changesSeen = 0;

    void report(std::vector<std::string>* paths)
    {
        ++changesSeen;
        // The value is read when the notice is handled: a window manager
        // that sets the same window again, or notices of changes that were
        // overtaken meanwhile, give no second report.
        const xcb_window_t window = readCardinal(connection, root, atoms.activeWindow, XCB_ATOM_WINDOW);
        if (window == lastWindow)
            return;
        lastWindow = window;
        if (window == XCB_WINDOW_NONE)
            return;
        const pid_t pid = windowProcess(connection, window, atoms);
        if (pid == 0 || pid == getpid())
            return;
        const std::string path = processExecutablePath(pid);
        if (path.empty())
            return;
        // The touch keyboard's input window of the Windows shell: never
        // reported there. Kept for the same file and title here.
        if (fileNameOf(path) == "explorer.exe" && readTitle(connection, window, atoms) == QLatin1String("Input Flyout"))
            return;
        paths->push_back(path);
    }
};

ActiveWindowWatch::ActiveWindowWatch() : mImpl(new Impl) {}

ActiveWindowWatch::~ActiveWindowWatch()
{
    stop();
    delete mImpl;
}

bool ActiveWindowWatch::start(std::string* errorText)
{
    stop();
    if (!connectDisplay(&mImpl->connection, &mImpl->root, errorText))
        return false;
    mImpl->atoms.load(mImpl->connection);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_generic_error_t* error =
        xcb_request_check(mImpl->connection, xcb_change_window_attributes_checked(mImpl->connection, mImpl->root,
                                                                                  XCB_CW_EVENT_MASK, &mask));
    if (error || mImpl->atoms.activeWindow == XCB_ATOM_NONE) {
        free(error);
        if (errorText)
            *errorText = "cannot watch the root window";
        stop();
        return false;
    }
    return true;
}

void ActiveWindowWatch::stop()
{
    if (mImpl->connection)
        xcb_disconnect(mImpl->connection);
    mImpl->connection = nullptr;
    mImpl->root = XCB_WINDOW_NONE;
    mImpl->lastWindow = XCB_WINDOW_NONE;
    mImpl->changesSeen = 0;
}

int ActiveWindowWatch::changesSeen() const
{
    return mImpl->changesSeen;
}

bool ActiveWindowWatch::running() const
{
    return mImpl->connection != nullptr;
}

int ActiveWindowWatch::fileDescriptor() const
{
    return mImpl->connection ? xcb_get_file_descriptor(mImpl->connection) : -1;
}

bool ActiveWindowWatch::readEvents(std::vector<std::string>* paths)
{
    if (!mImpl->connection)
        return false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(mImpl->connection)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (notify->window == mImpl->root && notify->atom == mImpl->atoms.activeWindow)
                mImpl->report(paths);
        }
        free(event);
    }
    if (xcb_connection_has_error(mImpl->connection)) {
        stop();
        return false;
    }
    return true;
}

std::vector<ApplicationWindow> applicationWindows()
{
    std::vector<ApplicationWindow> windows;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    if (!connectDisplay(&connection, &root, nullptr))
        return windows;
    Atoms atoms;
    atoms.load(connection);
    if (auto list = readProperty(connection, root, atoms.clientList, XCB_ATOM_WINDOW, 32)) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
        const int count = xcb_get_property_value_length(list.get()) / 4;
        for (int i = 0; i < count; ++i) {
            const xcb_window_t window = ids[i];
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            if (readProperty(connection, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32))
                continue;
            ApplicationWindow entry;
            entry.window = window;
            entry.title = readTitle(connection, window, atoms);
            if (entry.title.isEmpty())
                continue;
            entry.pid = windowProcess(connection, window, atoms);
            if (entry.pid == 0)
                continue;
            // A process that ended or is another user's cannot be read.
            entry.executablePath = processExecutablePath(entry.pid);
            entry.startTime = processStartTime(entry.pid);
            if (entry.executablePath.empty() || entry.startTime == 0)
                continue;
            windows.push_back(std::move(entry));
        }
    }
    xcb_disconnect(connection);
    return windows;
}

} // namespace x11
} // namespace platform
