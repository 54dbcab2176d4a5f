/*
 * Turns focus events into signals; the event pointer is valid only during direct delivery.
 */
#include "editor/forms/CustomPushButton.h"

void CustomPushButton::focusInEvent(QFocusEvent* event)
{
    emit focusIn(this, event);
    QPushButton::focusInEvent(event);
}

void CustomPushButton::focusOutEvent(QFocusEvent* event)
{
    emit focusOut(this, event);
    QPushButton::focusOutEvent(event);
}
