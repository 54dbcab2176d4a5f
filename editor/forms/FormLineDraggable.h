// The attachment field of the tweet form: a one-line text edit that shows
// what the form puts into it and that the user only drops onto. Keys, the
// focus, the context menu and scrolling do nothing; drag events become
// signals, so the form decides what a drag means, and a drop never inserts
// its data as text.
//
// GUI thread only.
#pragma once

#include <QTextEdit>

class QContextMenuEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QFocusEvent;
class QKeyEvent;
class QResizeEvent;

class FormLineDraggable : public QTextEdit
{
    Q_OBJECT

public:
    using QTextEdit::QTextEdit;

signals:
    // The drag is accepted only when a receiver accepts the event.
    void dragEntered(QDragEnterEvent* e);
    void dragLeaved();
    // Before the field's own (read-only) handling of the drop.
    void dropped(QDropEvent* e);
    // Before the field lays itself out for its new size.
    void resized();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
