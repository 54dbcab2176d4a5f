#include "editor/forms/FormLineDraggable.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QPointer>
#include <QTextCursor>

void FormLineDraggable::keyPressEvent(QKeyEvent*)
{
    // No key reaches the text.
}

void FormLineDraggable::focusInEvent(QFocusEvent*) {}

void FormLineDraggable::contextMenuEvent(QContextMenuEvent*) {}

void FormLineDraggable::scrollContentsBy(int, int)
{
    // The content never scrolls.
}

void FormLineDraggable::resizeEvent(QResizeEvent* event)
{
    emit resized();
    QTextEdit::resizeEvent(event);
}

void FormLineDraggable::dragEnterEvent(QDragEnterEvent* event)
{
    emit dragEntered(event);
}

void FormLineDraggable::dragLeaveEvent(QDragLeaveEvent* event)
{
    emit dragLeaved();
    event->accept();
}

void FormLineDraggable::dropEvent(QDropEvent* event)
{
    const QPointer<FormLineDraggable> self(this);
    emit dropped(event);
    if (!self)
        return; // the receiver's message loop closed the form meanwhile
    // The text edit's own handling ends the drag's cursor feedback; read-only,
    // it inserts nothing. Switching read-only off again would also allow
    // selecting, so the field's own interaction flags come back.
    const bool wasReadOnly = isReadOnly();
    const Qt::TextInteractionFlags flags = textInteractionFlags();
    setReadOnly(true);
    QTextEdit::dropEvent(event);
    setReadOnly(wasReadOnly);
    setTextInteractionFlags(flags);
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        cursor.clearSelection();
        setTextCursor(cursor);
    }
}
