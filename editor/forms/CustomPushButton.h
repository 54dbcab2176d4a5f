// A push button that reports gaining and losing the keyboard focus, with
// itself and the event: the hotkey form's capture buttons start and end a
// capture on them. Each handler emits first and then lets the button handle
// the event as usual. GUI thread only.
#pragma once

#include <QPushButton>

class QFocusEvent;

class CustomPushButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

signals:
    void focusIn(CustomPushButton* cpb, QFocusEvent* focusEvent);
    void focusOut(CustomPushButton* cpb, QFocusEvent* focusEvent);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
