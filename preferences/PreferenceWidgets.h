// The two small widgets of the preferences dialog's General tab: the device
// name field and the brightness slider. GUI thread only.
#pragma once

#include <QLineEdit>
#include <QSlider>

// The device-name field: reports presses and releases (after the line
// edit's own handling) and shows its context menu in the program's menu
// style.
class FormLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

signals:
    void mousePressed();
    void mouseReleased();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// The brightness slider: a double click only reports itself (the slider
// does not handle it as a click).
class FormSlider : public QSlider
{
    Q_OBJECT

public:
    using QSlider::QSlider;

signals:
    void mouseDoubleClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
