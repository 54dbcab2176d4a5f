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

// Whether a top-level window of the process that the window manager is told
// is a dialog (_NET_WM_WINDOW_TYPE_DIALOG: a message box) is mapped, of any
// size.
bool x11ProcessDialogMapped(const QByteArray& display, quint32 pid);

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
