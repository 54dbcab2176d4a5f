#include "support/PointerDrag.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

PointerDrag::PointerDrag()
{
    mConnection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(mConnection))
        return;
    xcb_test_get_version_reply_t* version =
        xcb_test_get_version_reply(mConnection, xcb_test_get_version(mConnection, 2, 2), nullptr);
    mAvailable = version != nullptr;
    free(version);
    mTimer.setSingleShot(false);
    connect(&mTimer, &QTimer::timeout, this, &PointerDrag::sendNext);
}

PointerDrag::~PointerDrag()
{
    mTimer.stop();
    // Never leave the button down for the tests that follow.
    if (mAvailable && !finished())
        send({Step::Release, QPoint()});
    if (mConnection)
        xcb_disconnect(mConnection);
}

void PointerDrag::start(QPoint from, QPoint to, int moveSteps, int intervalMs)
{
    if (!mAvailable)
        return;
    mSteps.clear();
    mNext = 0;
    mSteps.push_back({Step::Move, from});
    mSteps.push_back({Step::Press, from});
    for (int i = 1; i <= moveSteps; ++i)
        mSteps.push_back({Step::Move, from + (to - from) * i / moveSteps});
    // A last motion on the target, so that the drop position is current.
    mSteps.push_back({Step::Move, to});
    mSteps.push_back({Step::Release, to});
    mTimer.start(intervalMs);
}

void PointerDrag::moveTo(QPoint point)
{
    if (mAvailable)
        send({Step::Move, point});
}

void PointerDrag::sendNext()
{
    if (finished()) {
        mTimer.stop();
        return;
    }
    send(mSteps[mNext++]);
    if (finished())
        mTimer.stop();
}

void PointerDrag::send(const Step& step)
{
    xcb_window_t root = XCB_NONE;
    if (const xcb_setup_t* setup = xcb_get_setup(mConnection)) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (screens.rem)
            root = screens.data->root;
    }
    switch (step.kind) {
    case Step::Move:
        xcb_test_fake_input(mConnection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(step.point.x()),
                            int16_t(step.point.y()), 0);
        break;
    case Step::Press:
        xcb_test_fake_input(mConnection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        break;
    case Step::Release:
        xcb_test_fake_input(mConnection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        break;
    }
    xcb_flush(mConnection);
}
