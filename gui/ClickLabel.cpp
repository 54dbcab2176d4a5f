/*
 * Passes mouse, enter, leave and focus events on as signals, then to QLabel. Directly connected
 * slots run before the base handler and must leave the label alive, as that handler still runs on
 * it.
 */
#include "gui/ClickLabel.h"

#include <QFocusEvent>
#include <QMouseEvent>

void ClickLabel::mousePressEvent(QMouseEvent* event)
{
    emit mousePressed(this, event);
    QLabel::mousePressEvent(event);
}

void ClickLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit mouseDoubleClicked(this, event);
    QLabel::mouseDoubleClickEvent(event);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Both are in label coordinates: on a 20 by 10 label, a release at (19, 9) is a click, one at
    // (20, 9) is not.
    if (rect().contains(event->pos()))
        emit mouseClicked(this, event);
    emit mouseRelease(this, event);
    QLabel::mouseReleaseEvent(event);
}

void ClickLabel::enterEvent(QEvent* event)
{
    emit mouseEnterLeaveEvent(this, event);
    QLabel::enterEvent(event);
}

void ClickLabel::leaveEvent(QEvent* event)
{
    emit mouseEnterLeaveEvent(this, event);
    QLabel::leaveEvent(event);
}

void ClickLabel::focusInEvent(QFocusEvent* event)
{
    emit focusIn(this, event);
    QLabel::focusInEvent(event);
}

void ClickLabel::focusOutEvent(QFocusEvent* event)
{
    emit focusOut(this, event);
    QLabel::focusOutEvent(event);
}
