// Real pointer input on the test's X server through XTest: a drag with the
// left button from one screen point to another, sent step by step from a
// QTimer. The steps are timer events, so they keep arriving while a nested
// event loop runs, such as the one of QDrag::exec that the press and the
// first moves start.
//
// Needs the xcb platform (the suite's private X server or a child process on
// it); GUI thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QTimer>

#include <vector>

struct xcb_connection_t;

class PointerDrag : public QObject
{
    Q_OBJECT

public:
    PointerDrag();
    ~PointerDrag() override;

    // Whether the display answers XTest; without it start() does nothing.
    bool available() const { return mAvailable; }

    // Moves the pointer to from, presses the left button, moves to to in
    // moveSteps steps and releases there; one step every intervalMs. The
    // points are global (screen) coordinates.
    void start(QPoint from, QPoint to, int moveSteps = 12, int intervalMs = 25);

    // Whether every step has been sent.
    bool finished() const { return mNext >= mSteps.size(); }

    // Sends one pointer motion to a global point at once (no button).
    void moveTo(QPoint point);

private:
    struct Step
    {
        enum Kind
        {
            Move,
            Press,
            Release
        } kind;
        QPoint point;
    };
    void sendNext();
    void send(const Step& step);

    xcb_connection_t* mConnection = nullptr;
    bool mAvailable = false;
    std::vector<Step> mSteps;
    size_t mNext = 0;
    QTimer mTimer;
};
