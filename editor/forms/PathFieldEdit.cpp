/*
 * Gives a form a path field that is either followed, with a slot hearing each change of the text,
 * or marked as a drag target, with its text selected and that slot disconnected. The field itself
 * only emits signals about focus, drags and drops; the form answers them by calling the editing
 * and marking methods. After markDragOver, typing is followed again only once beginEditing has
 * been called.
 */
#include "editor/forms/PathFieldEdit.h"

#include "foundation/KTXSafeConnect.h"
#include "gui/WidgetStyles.h"

#include <QDropEvent>
#include <QFocusEvent>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTextCursor>

PathFieldEdit* PathFieldEdit::createFormField(QWidget* parent)
{
    auto* field = new PathFieldEdit(parent);
    field->setObjectName(QStringLiteral("le_path"));
    field->setMinimumSize(0, 25);
    field->setMaximumSize(QWIDGETSIZE_MAX, 25);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    field->setFocusPolicy(Qt::ClickFocus);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setAcceptRichText(false);
    field->setStyleSheet(textFieldSheet("PathFieldEdit"));
    return field;
}

void PathFieldEdit::beginEditing(const QString& storedPath, QObject* receiver, const char* textChangedSlot)
{
    // Matching text is left alone, since setPlainText would reset the cursor and the undo history.
    if (toPlainText() != storedPath) {
        // On a repeated call the slot is already connected and would take the filling for typing.
        const QSignalBlocker blocker(this);
        setPlainText(storedPath);
    }
    KTXSafeConnect::Connect(this, SIGNAL(textChanged()), receiver, textChangedSlot, Qt::AutoConnection, true);
}

void PathFieldEdit::stopFollowingTyping(QObject* receiver, const char* textChangedSlot)
{
    QObject::disconnect(this, SIGNAL(textChanged()), receiver, textChangedSlot);
}

void PathFieldEdit::markDragOver(QObject* receiver, const char* textChangedSlot)
{
    selectAll();
    stopFollowingTyping(receiver, textChangedSlot);
}

void PathFieldEdit::clearDragMark()
{
    // textCursor() returns a copy, so the cleared selection shows only after setTextCursor.
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    setTextCursor(cursor);
}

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
    // Sent before the text field handles the drop. The event lives only during this call, so a
    // receiver must be connected directly, not queued.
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
