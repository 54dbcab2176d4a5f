// A label that turns mouse and focus events into signals carrying the label
// itself: the title-bar buttons and the key grid's settings button are such
// labels. Each handler emits its signal first and then lets the label handle
// the event as usual. GUI thread only.
#pragma once

#include <QLabel>

class QFocusEvent;
class QMouseEvent;

class ClickLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void mousePressed(ClickLabel* pad, QMouseEvent* e);
    void mouseDoubleClicked(ClickLabel* pad, QMouseEvent* e);
    // Enter and leave alike; receivers tell them apart by the event's type.
    void mouseEnterLeaveEvent(ClickLabel* pad, QEvent* e);
    // Every release, after mouseClicked.
    void mouseRelease(ClickLabel* pad, QMouseEvent* e);
    // A release inside the label's rectangle.
    void mouseClicked(ClickLabel* pad, QMouseEvent* e);
    void focusIn(ClickLabel* clickLabel, QFocusEvent* focusEvent);
    void focusOut(ClickLabel* clickLabel, QFocusEvent* focusEvent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
