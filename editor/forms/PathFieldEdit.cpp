#include "editor/forms/PathFieldEdit.h"

#include <QDropEvent>
#include <QFocusEvent>
#include <QMimeData>
#include <QTextCursor>

void PathFieldEdit::focusInEvent(QFocusEvent* event)
{
    emit focussedIn();
    FormTextEdit::focusInEvent(event);
}

void PathFieldEdit::focusOutEvent(QFocusEvent* event)
{
    emit focussedOut();
    FormTextEdit::focusOutEvent(event);
}

void PathFieldEdit::dragEnterEvent(QDragEnterEvent* event)
{
    emit dragEntered();
    event->acceptProposedAction(); // any content; the text field's own handling is not run
}

void PathFieldEdit::dropEvent(QDropEvent* event)
{
    emit dropped(event);
    // The text field's handling runs read-only: it ends the drag's cursor
    // feedback and inserts nothing.
    const bool wasReadOnly = isReadOnly();
    setReadOnly(true);
    QTextEdit::dropEvent(event);
    setReadOnly(wasReadOnly);
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    setTextCursor(cursor);
    event->acceptProposedAction();
}

bool PathFieldEdit::canInsertFromMimeData(const QMimeData* source) const
{
    return (source && source->hasUrls()) || FormTextEdit::canInsertFromMimeData(source);
}
