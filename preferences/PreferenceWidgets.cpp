/*
 * Adds signals to a line edit and a slider: the line edit lets Qt handle the press or release
 * before it emits, while the slider emits instead of passing the double click on.
 */
#include "preferences/PreferenceWidgets.h"

#include "gui/WidgetStyles.h"

#include <QContextMenuEvent>
#include <QMenu>

#include <memory>

void FormLineEdit::mousePressEvent(QMouseEvent* event)
{
    QLineEdit::mousePressEvent(event);
    emit mousePressed();
}

void FormLineEdit::mouseReleaseEvent(QMouseEvent* event)
{
    QLineEdit::mouseReleaseEvent(event);
    emit mouseReleased();
}

void FormLineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // The caller owns the menu Qt creates here, so the pointer deletes it once exec has returned.
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    if (!menu)
        return;
    applyMenuStyleSheet(menu.get(), false, false);
    menu->exec(event->globalPos());
}

void FormSlider::mouseDoubleClickEvent(QMouseEvent*)
{
    emit mouseDoubleClick();
}
