// Applications on the X11 desktop: the watch of the active window
// (_NET_ACTIVE_WINDOW on the root window) and the list of the applications'
// main windows (_NET_CLIENT_LIST), each with its process (_NET_WM_PID).
//
// Windows of Wayland-native programs are not seen; programs under XWayland
// are. A window whose WM_CLIENT_MACHINE names another host belongs to a
// process of that host: its pid means nothing here and it is left out.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {
namespace x11 {

// Follows the active window over a connection of its own. Not thread-safe:
// use it on one thread (the GUI thread, through a socket notifier on
// fileDescriptor()).
class ActiveWindowWatch
{
public:
    ActiveWindowWatch();
    ~ActiveWindowWatch();
    ActiveWindowWatch(const ActiveWindowWatch&) = delete;
    ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;

    // Connects to $DISPLAY and selects property changes of the root window.
    // False (with the reason in errorText) without a reachable X server.
    bool start(std::string* errorText);
    // Closes the connection; nothing is reported afterwards.
    void stop();
    bool running() const;

    // The connection's descriptor, readable when events wait; -1 when not
    // running.
    int fileDescriptor() const;

    // Handles every waiting event. For each change of _NET_ACTIVE_WINDOW to
    // another window than the one seen last, the executable path of the
    // active window's process goes to paths, unless the window is none,
    // names no pid or the watching process itself, belongs to another host,
    // or its process cannot be read (ended, another user's). False when the
    // connection broke; the watch is stopped then.
    bool readEvents(std::vector<std::string>* paths);

    // How many notices of _NET_ACTIVE_WINDOW were handled since start.
    int changesSeen() const;

private:
    struct Impl;
    Impl* mImpl;
};

// A top-level application window and its process.
struct ApplicationWindow
{
    uint32_t window = 0;
    pid_t pid = 0;
    unsigned long long startTime = 0; // processStartTime
    std::string executablePath;       // processExecutablePath
    QString title;                    // _NET_WM_NAME, else WM_NAME
};

// The windows of _NET_CLIENT_LIST that are viewable, have no
// WM_TRANSIENT_FOR and a title that is not empty, whose process of this host
// can be read; one entry per window, in list order. Empty without an X
// server.
std::vector<ApplicationWindow> applicationWindows();

} // namespace x11
} // namespace platform
