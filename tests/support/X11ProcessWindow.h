// Whether a process has a top-level window on an X server: a child of the
// root window whose _NET_WM_PID names the process, mapped (viewable) at
// exactly the given size. Opens its own connection to the display.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QtGlobal>

bool x11ProcessWindowMapped(const QByteArray& display, quint32 pid, const QSize& size);

// What the desktop reads of such a window to tie it to its launcher: the
// WM_CLASS text (instance name and class name, each ending in NUL) and the
// pictures of _NET_WM_ICON, in the order of the property.
struct X11WindowIdentity
{
    bool found = false;
    QByteArray wmClass;
    QList<QImage> icons;
};
X11WindowIdentity x11ProcessWindowIdentity(const QByteArray& display, quint32 pid, const QSize& size);

// The mapped top-level windows of a process, whatever their size: the
// window, its _NET_WM_NAME title and whether its _NET_WM_WINDOW_TYPE holds
// the dialog's type. Empty without a display.
struct X11TopLevel
{
    quint32 id = 0;
    QByteArray title;
    bool dialog = false;
};
QList<X11TopLevel> x11ProcessTopLevels(const QByteArray& display, quint32 pid);

// Sends the window what a window manager sends when the user closes it
// (WM_DELETE_WINDOW); false without a display.
bool x11AskToClose(const QByteArray& display, quint32 window);
