// The foreground window of the X11 desktop, read through the EWMH properties
// that window managers keep on the root window (_NET_ACTIVE_WINDOW) and on
// client windows (_NET_WM_NAME, _NET_WM_PID, _NET_WM_WINDOW_TYPE).
//
// The functions open one connection to $DISPLAY on first use and keep it;
// without a reachable X server they return their defaults. They may be called
// from any thread.
#pragma once

#include <QString>

namespace platform {
namespace x11 {

// True when an X server can be reached through $DISPLAY.
bool displayAvailable();

// The title of the foreground window (_NET_WM_NAME, else WM_NAME); empty when
// there is none.
QString foregroundWindowTitle();

// The process id that the foreground window names in _NET_WM_PID; 0 when
// unknown.
qint64 foregroundWindowPid();

// True when the foreground window, other than the root window and a desktop
// window (_NET_WM_WINDOW_TYPE_DESKTOP), covers exactly the whole rectangle of
// one monitor. Monitors are the application's screens when Qt itself runs on
// this X server (then call it on the GUI thread), otherwise the X screen's
// root window.
bool foregroundWindowIsFullScreen();

// The foreground window (_NET_ACTIVE_WINDOW); 0 when there is none.
quint64 activeWindow();

// Asks the window manager to activate the window: the EWMH client message
// _NET_ACTIVE_WINDOW (source: an application), sent to the root window.
// False without an X server or for window 0; whether the window manager
// follows shows in activeWindow().
bool requestActivateWindow(quint64 window);

} // namespace x11
} // namespace platform
