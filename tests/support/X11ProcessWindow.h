// Whether a process has a top-level window on an X server: a child of the
// root window whose _NET_WM_PID names the process, mapped (viewable) at
// exactly the given size. Opens its own connection to the display.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QtGlobal>

bool x11ProcessWindowMapped(const QByteArray& display, quint32 pid, const QSize& size);
