/*
 * Each handler pairs the QTextEdit behaviour with a signal. Mouse signals come last, so a receiver
 * finds the cursor already moved; drag, drop and resize signals come first, so a receiver acts on
 * the field's old content and the base class has the last word.
 */
#include "editor/forms/FormTextEdit.h"

#include "gui/WidgetStyles.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>

void FormTextEdit::mousePressEvent(QMouseEvent* event)
{
    QTextEdit::mousePressEvent(event);
    emit mousePressed();
}

void FormTextEdit::mouseReleaseEvent(QMouseEvent* event)
{
    QTextEdit::mouseReleaseEvent(event);
    emit mouseReleased(this);
}

void FormTextEdit::keyPressEvent(QKeyEvent* event)
{
    // With setTabChangesFocus on, Qt moves the focus before this handler is called, so Tab arrives
    // here only in fields that keep it.
    if (event->key() == Qt::Key_Tab && !mTypesTab) {
        event->accept(); // taken: neither a tab character nor a focus move
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void FormTextEdit::resizeEvent(QResizeEvent* event)
{
    emit resized();
    QTextEdit::resizeEvent(event);
}

void FormTextEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // Null when the field allows no text interaction.
    QPointer<QMenu> menu = createStandardContextMenu();
    if (!menu)
        return;
    applyMenuStyleSheet(menu, false, false);
    menu->exec(event->globalPos());
    delete menu; // a no-op when the field went away while the menu ran
}

void FormTextEdit::dragEnterEvent(QDragEnterEvent* event)
{
    emit dragEntered();
    QTextEdit::dragEnterEvent(event);
}

void FormTextEdit::dragLeaveEvent(QDragLeaveEvent* event)
{
    emit dragLeaved();
    QTextEdit::dragLeaveEvent(event);
}

void FormTextEdit::dropEvent(QDropEvent* event)
{
    emit dropped(event);
    QTextEdit::dropEvent(event);
}
