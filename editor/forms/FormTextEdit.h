// The multi-line text field of the property forms (text, delay and path
// fields, the streaming forms' message fields). It behaves as a QTextEdit
// and reports what the forms react to as signals: presses and releases of
// the mouse, a drag entering, leaving and dropping, and resizes. By default
// the Tab key is taken and does nothing (no tab character, no focus move);
// a field can instead move the focus on (setTabChangesFocus) or type Tab
// into its text (setTypesTab). The context menu is the standard one in the
// program's menu style.
//
// GUI thread only.
#pragma once

#include <QTextEdit>

class QContextMenuEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QKeyEvent;
class QMouseEvent;
class QResizeEvent;

class FormTextEdit : public QTextEdit
{
    Q_OBJECT

public:
    using QTextEdit::QTextEdit;

    // With true, Tab is typed into the text as a tab character (the focus
    // stays); false (the default) takes it without effect. Tab moving the
    // focus (setTabChangesFocus) goes before both.
    void setTypesTab(bool typesTab) { mTypesTab = typesTab; }
    bool typesTab() const { return mTypesTab; }

signals:
    // After the field's own handling of the press.
    void mousePressed();
    // After the field's own handling of the release.
    void mouseReleased(FormTextEdit* te);
    // Before the field's own handling of the drag event.
    void dragEntered();
    void dragLeaved();
    // Before the field's own handling of the drop (which inserts dropped
    // text here, and nothing in a PathFieldEdit).
    void dropped(QDropEvent* e);
    // Before the field lays itself out for its new size.
    void resized();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool mTypesTab = false;
};
