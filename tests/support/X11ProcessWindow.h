// A process's top-level windows on an X server: children of the root window
// whose _NET_WM_PID names the process, mapped (viewable).
//
// X11ProcessWindows keeps its connection to the display for as long as it
// lives, so that a request sent through it (a close request to a box) is
// taken by the server whatever the program does next: keep the object until
// the program has ended. The free functions open a connection of their own
// for one look.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QtGlobal>

#include <vector>

struct xcb_connection_t;

// One mapped top-level window of a process.
struct X11TopLevel
{
    quint32 id = 0;
    QSize size;
    QByteArray title;    // _NET_WM_NAME
    bool dialog = false; // _NET_WM_WINDOW_TYPE_DIALOG (a message box)
};

// What the desktop reads of a window to tie it to its launcher: the
// WM_CLASS text (instance name and class name, each ending in NUL) and the
// pictures of _NET_WM_ICON, in the order of the property.
struct X11WindowIdentity
{
    bool found = false;
    QByteArray wmClass;
    QList<QImage> icons;
};

class X11ProcessWindows
{
public:
    explicit X11ProcessWindows(const QByteArray& display);
    ~X11ProcessWindows();
    X11ProcessWindows(const X11ProcessWindows&) = delete;
    X11ProcessWindows& operator=(const X11ProcessWindows&) = delete;

    bool connected() const { return mConnection != nullptr; }

    // The process's mapped top-level windows, in stacking order.
    std::vector<X11TopLevel> mappedWindowsOf(quint32 pid);
    // The first of them at exactly that size (any size when it is empty);
    // id 0 when there is none.
    X11TopLevel mappedWindowOf(quint32 pid, const QSize& size = QSize());
    // Whether one of them is a dialog (a message box).
    bool dialogMappedOf(quint32 pid);
    X11WindowIdentity identity(quint32 window);

    // What a window manager sends when the user closes the window.
    void askToClose(quint32 window);

private:
    xcb_connection_t* mConnection = nullptr;
};

// One look each, on a connection of its own.
bool x11ProcessWindowMapped(const QByteArray& display, quint32 pid, const QSize& size);
X11WindowIdentity x11ProcessWindowIdentity(const QByteArray& display, quint32 pid, const QSize& size);
