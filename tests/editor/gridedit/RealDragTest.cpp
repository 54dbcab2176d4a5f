// Real key drags on a private X server: XTest pointer events, sent from a
// timer, reach the view inside the loop of QDrag::exec, as a user's do. The
// cases run in a child process of this executable on Qt's X11 platform
// (the suite itself runs offscreen); each starts from freshly written pages
// and is checked on disk and on the simulated keypad.
#include "GridEditSupport.h"

#include "support/PrivateXServer.h"
#include "support/TestChild.h"

#include <QElapsedTimer>
#include <QListView>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace gridedit;

namespace {

// Pointer input through XTest, one step per timer tick; a step may wait
// for a condition (a folder's page opened by hovering) before the next.
class PointerPath
{
public:
    // The path has its own connection to the display named in the environment, separate from Qt's,
    // so its events reach Qt through the server. xcb_connect returns an object even when it fails,
    // so the error is checked before XTest is asked for. A null version reply means that XTest
    // can't be used; a reply that does come is malloc'ed and must be freed here.
    PointerPath()
    {
        mConnection = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(mConnection)) {
            xcb_test_get_version_reply_t* version =
                xcb_test_get_version_reply(mConnection, xcb_test_get_version(mConnection, 2, 2), nullptr);
            mAvailable = version != nullptr;
            free(version);
        }
        // The lambda captures this without a context object. That holds because mTimer is a
        // member: it is destroyed with the path, so no tick can reach a path that is gone.
        QObject::connect(&mTimer, &QTimer::timeout, [this] { sendNext(); });
    }
    // A path can be destroyed halfway, for example when drag() gives up waiting. The button is
    // then released here, because the server would otherwise keep it down and the next path would
    // start inside an unfinished press. xcb_disconnect also frees a connection that failed to
    // open.
    ~PointerPath()
    {
        mTimer.stop();
        if (mAvailable && mPressed)
            fake(XCB_BUTTON_RELEASE, QPoint());
        xcb_disconnect(mConnection);
    }

    bool available() const { return mAvailable; }
    void moveTo(QPoint point) { mSteps.push_back({Step::Move, point, {}}); }
    void press() { mSteps.push_back({Step::Press, QPoint(), {}}); }
    void release() { mSteps.push_back({Step::Release, QPoint(), {}}); }
    // Moves in steps from the last point to point.
    void glide(QPoint point, int steps = 8)
    {
        // mLast is where the queued steps end, not where the pointer is now, since nothing is sent
        // before run(). The multiplication comes before the division, so rounding doesn't add up:
        // from P to P + (12, 6) in 4 steps gives the offsets (3, 2), (6, 3), (9, 5) and (12, 6).
        // Counting from 1 skips the starting point and makes the last step land exactly on the
        // target.
        const QPoint from = mLast;
        for (int i = 1; i <= steps; ++i)
            moveTo(from + (point - from) * i / steps);
        mLast = point;
    }
    void startAt(QPoint point)
    {
        // A jump in one step. It also sets mLast, from which the first glide is measured, so it
        // has to come before any glide.
        moveTo(point);
        mLast = point;
    }
    // Holds still until the condition is met (at most 10 s).
    void waitFor(std::function<bool()> condition) { mSteps.push_back({Step::Wait, QPoint(), std::move(condition)}); }

    void run()
    {
        // This just starts the timer and returns; the caller has to run an event loop for the
        // steps to be sent, one per 20 ms.
        mNext = 0;
        mTimer.start(20);
    }
    // True as soon as the last step has been sent, which is before the program has handled it. An
    // empty path counts as finished.
    bool finished() const { return mNext >= mSteps.size(); }
    bool waitTimedOut() const { return mTimedOut; }

private:
    // The point is used by Move and the condition by Wait; Press and Release act wherever the
    // pointer is.
    struct Step
    {
        enum Kind
        {
            Move,
            Press,
            Release,
            Wait
        } kind;
        QPoint point;
        std::function<bool()> condition;
    };

    void sendNext()
    {
        if (finished()) {
            mTimer.stop();
            return;
        }
        // The reference stays valid while the step runs, since steps are queued before run() and
        // sendNext() adds none.
        Step& step = mSteps[mNext];
        // An unmet wait returns without advancing mNext, so the same condition is tried again on
        // the next tick. The clock starts on the first of these ticks, not when the step was
        // queued.
        if (step.kind == Step::Wait) {
            if (!mWaitStarted.isValid())
                mWaitStarted.start();
            if (!step.condition() && mWaitStarted.elapsed() < 10000)
                return;
            // This line is reached when the condition was met or the 10 s have passed, and a
            // second look tells which. A timeout is remembered but doesn't stop the path: the
            // release must still be sent, or the drag would not end. Invalidating the clock gives
            // a following wait its own 10 s.
            mTimedOut = mTimedOut || !step.condition();
            mWaitStarted.invalidate();
            ++mNext;
            return;
        }
        ++mNext;
        switch (step.kind) {
        case Step::Move:
            fake(XCB_MOTION_NOTIFY, step.point);
            break;
        case Step::Press:
            fake(XCB_BUTTON_PRESS, QPoint());
            mPressed = true;
            break;
        case Step::Release:
            fake(XCB_BUTTON_RELEASE, QPoint());
            mPressed = false;
            break;
        // Waits have returned above; the label keeps the switch complete over the enumerators.
        case Step::Wait:
            break;
        }
    }

    void fake(uint8_t type, QPoint point)
    {
        // Motion is given in coordinates of the first screen's root window, which is what
        // mapToGlobal yields on a single screen. Buttons need no position, so XCB_NONE and zeros
        // are passed.
        xcb_window_t root = XCB_NONE;
        if (const xcb_setup_t* setup = xcb_get_setup(mConnection)) {
            xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
            if (screens.rem)
                root = screens.data->root;
        }
        // The third argument depends on the type: for motion, 0 means absolute coordinates; for a
        // button it is the button number, 1 being the left one.
        if (type == XCB_MOTION_NOTIFY)
            xcb_test_fake_input(mConnection, type, 0, XCB_CURRENT_TIME, root, int16_t(point.x()), int16_t(point.y()),
                                0);
        else
            xcb_test_fake_input(mConnection, type, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // xcb buffers requests; without the flush the event could stay in this process while the
        // test waits for its effect.
        xcb_flush(mConnection);
    }

    xcb_connection_t* mConnection = nullptr;
    bool mAvailable = false;
    bool mPressed = false;
    bool mTimedOut = false;
    std::vector<Step> mSteps;
    size_t mNext = 0;
    QPoint mLast;
    QTimer mTimer;
    // Valid just while a wait is in progress; sendNext() uses this to tell the first tick of a
    // wait from the later ones.
    QElapsedTimer mWaitStarted;
};

// Run only in the child process (on the X server), where the filter names
// them and disabled tests are allowed.
class RealKeyDrag : public GridEditTest
{
protected:
    void SetUp() override
    {
        GridEditTest::SetUp();
        openKeypad();
        makeView();
        // The view needs a known place and must be on screen before the first event, because XTest
        // events go to whatever window lies under the pointer. A failed assertion here keeps the
        // test body from running.
        view->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Evaluated while the path is being built, before any page opens. A cell to be reached after a
    // hover is therefore named by its place in the grid, whichever page shows there by then.
    QPoint global(int index) const { return view->mapToGlobal(cellCentre(index)); }

    // Drags the key from its cell: press, a few pixels to start the drag,
    // then what path adds, then the release; waits until every step is sent
    // and the drag has ended.
    ::testing::AssertionResult drag(int from, const std::function<void(PointerPath&)>& route)
    {
        PointerPath path;
        if (!path.available())
            return ::testing::AssertionFailure() << "no XTest on the display";
        path.startAt(global(from));
        path.press();
        // The offset has a Manhattan length of 18, above Qt's default start distance of 10. Small
        // steps give the view several move events with the button down, as a hand would.
        path.glide(global(from) + QPoint(12, 6), 4);
        route(path);
        path.release();
        path.run();
        // The 30 s leave room for the longest route used here: two waits of at most 10 s each,
        // plus some twenty steps of 20 ms. On a timeout the destructor of path lets go of the
        // button.
        if (!waitUntil([&] { return path.finished(); }, 30000))
            return ::testing::AssertionFailure() << "the pointer steps were not all sent";
        // Let the drag end and the view handle its result.
        QTest::qWait(300);
        // Asked after the drag is over, so that a missed hover is reported with the button up and
        // no drag left running.
        if (path.waitTimedOut())
            return ::testing::AssertionFailure() << "a hover did not open its page";
        return ::testing::AssertionSuccess();
    }

    std::function<bool()> showing(const std::string& uuid)
    {
        // The uuid is copied because the condition runs later, from the timer, when the argument
        // of showing() no longer exists.
        return [this, uuid] { return model->GetDisplayedProfileUUID() == uuid; };
    }
};

} // namespace

TEST_F(RealKeyDrag, DISABLED_MovesSwapsAndRefusals)
{
    struct Case
    {
        const char* what;
        std::function<void()> before;
        int from;
        std::function<void(PointerPath&)> route;
        std::function<void()> check;
    };
    const QPoint right(view->width(), 0);
    // The inner lambda copies index, since it runs after onto() has returned. Both lambdas use the
    // fixture, which outlives the table of cases.
    auto onto = [this](int index) { return [this, index](PointerPath& path) { path.glide(global(index)); }; };
    const Case cases[] = {
        {"onto an empty key",
         {},
         1,
         onto(3),
         [&] {
             EXPECT_EQ(titleOf(record("A", 3)), "a1");
             EXPECT_TRUE(record("A", 1).is_null());
             EXPECT_TRUE(keypadShows(3, kProbeColour));
             EXPECT_TRUE(keypadShows(1, Qt::black));
             EXPECT_EQ(view->selectedIndex(), 3);
             ASSERT_NE(view->detailViewForm(), nullptr);
             EXPECT_EQ(view->detailViewForm()->action(), model->GetAction(3));
         }},
        {"swap with the pictures",
         {},
         0,
         onto(7),
         [&] {
             EXPECT_EQ(titleOf(record("A", 7)), "a0");
             EXPECT_EQ(titleOf(record("A", 0)), "a7");
             EXPECT_TRUE(near(customPicture("A", 7), kRed));
             EXPECT_TRUE(near(customPicture("A", 0), kGreen));
             EXPECT_TRUE(keypadShows(7, kRed));
             EXPECT_TRUE(keypadShows(0, kGreen));
         }},
        {"onto itself",
         {},
         1,
         [&](PointerPath& path) {
             path.glide(global(6));
             path.glide(global(1));
         },
         [&] {
             EXPECT_EQ(titleOf(record("A", 1)), "a1");
             EXPECT_EQ(view->selectedIndex(), 1);
             ASSERT_NE(view->detailViewForm(), nullptr);
             EXPECT_EQ(view->detailViewForm()->action(), model->GetAction(1));
         }},
        {"onto the back key", [&] { ASSERT_TRUE(show("S")); }, 1, onto(0),
         [&] {
             EXPECT_EQ(model->GetDisplayedProfileUUID(), "S");
             EXPECT_EQ(titleOf(record("S", 1)), "s1");
             EXPECT_EQ(record("S", 0).value("UUID", ""), kBackToParentActionUUID);
         }},
        {"hover on a folder, then an empty key",
         {},
         1,
         [&](PointerPath& path) {
             path.glide(global(2));
             path.waitFor(showing("S"));
             path.glide(global(3), 3);
         },
         [&] {
             EXPECT_EQ(titleOf(record("S", 3)), "a1");
             EXPECT_TRUE(record("A", 1).is_null());
             EXPECT_TRUE(keypadShows(3, kProbeColour));
         }},
        {"hover held: the next level every 800 ms",
         {},
         1,
         [&](PointerPath& path) {
             // The pointer rests on cell 2 through both waits. Page S has a folder in the same
             // cell, so staying there opens T without a further move, and the drop then lands on
             // T.
             path.glide(global(2));
             path.waitFor(showing("S"));
             path.waitFor(showing("T"));
             path.glide(global(3), 3);
         },
         [&] {
             EXPECT_EQ(titleOf(record("T", 3)), "a1");
             EXPECT_TRUE(record("A", 1).is_null());
         }},
        {"hover on a folder, then an occupied key",
         {},
         1,
         [&](PointerPath& path) {
             path.glide(global(2));
             path.waitFor(showing("S"));
             path.glide(global(1), 3);
         },
         [&] {
             // The drop is refused, and both keys keep their actions although they are on
             // different pages. The page opened by the hover stays on display.
             EXPECT_EQ(model->GetDisplayedProfileUUID(), "S");
             EXPECT_EQ(titleOf(record("S", 1)), "s1");
             EXPECT_EQ(titleOf(record("A", 1)), "a1");
         }},
        {"hover on the back key", [&] { ASSERT_TRUE(show("S")); }, 1,
         [&](PointerPath& path) {
             path.glide(global(0));
             path.waitFor(showing("A"));
             path.glide(global(8), 4);
         },
         [&] {
             EXPECT_EQ(titleOf(record("A", 8)), "s1");
             EXPECT_TRUE(record("S", 1).is_null());
         }},
        {"a folder into its own folder",
         {},
         2,
         [&](PointerPath& path) {
             // The dragged key is the folder itself, so the glide returns to its own centre and
             // holds there until S opens. The checks then look at the link and at both manifests,
             // because a wrong move could cut the folder off or remove the pages below it.
             path.glide(global(2), 2);
             path.waitFor(showing("S"));
             path.glide(global(3), 3);
         },
         [&] {
             EXPECT_TRUE(record("S", 3).is_null());
             EXPECT_EQ(record("A", 2)["Settings"].value("ProfileUUID", ""), "S");
             EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(pageFolder("S") + "/manifest.json")));
             EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(pageFolder("T") + "/manifest.json")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh pages make each case independent of the one before. An ASSERT inside before or
        // check leaves just that lambda, while a failed drag ends the whole test.
        writePages();
        ASSERT_TRUE(waitFor([&] { return idle(kDevice); }));
        if (c.before)
            c.before();
        ASSERT_TRUE(drag(c.from, c.route));
        c.check();
    }
}

TEST_F(RealKeyDrag, DISABLED_ReleasedOffTheView)
{
    struct Case
    {
        int margin;
        bool throughFolder; // hovered into the folder's page first
        bool asks;
    };
    // The margins 31 and 33 lie on either side of the distance at which the view starts to ask.
    // The third case is beyond it, but with another page shown than the one the key came from.
    for (const Case c : {Case{31, false, false}, Case{33, false, true}, Case{40, true, false}}) {
        SCOPED_TRACE(std::to_string(c.margin) + (c.throughFolder ? " through the folder" : ""));
        writePages();
        ASSERT_TRUE(waitFor([&] { return idle(kDevice); }));
        const auto disk = snapshot(store->folderOf("A"));
        auto seen = std::make_shared<BoxAnswer>();
        // Set up before the drag, because the question is modal: once it is open, this function
        // can't go on until something answers it.
        ModalAnswer answer(answerBox(seen, "Delete"), 3000);
        // The last column of the view is width - 1, so margin counts pixels beyond it: with a view
        // 500 wide, 33 gives x = 532.
        const QPoint off = view->mapToGlobal(QPoint(view->width() - 1 + c.margin, cellCentre(4).y()));
        ASSERT_TRUE(drag(1, [&](PointerPath& path) {
            if (c.throughFolder) {
                path.glide(global(2));
                path.waitFor(showing("S"));
            }
            path.glide(off, 10);
        }));
        // Waits for either outcome, so that "no question" is a result and not just a check made
        // too early. The next line decides which one was right.
        waitUntil([&] { return answer.answered() || answer.noWindowCame(); });
        EXPECT_EQ(answer.answered(), c.asks);
        if (c.asks) {
            EXPECT_EQ(seen->question, QStringLiteral("Are you sure you want to delete this action?"));
            EXPECT_TRUE(record("A", 1).is_null());
            EXPECT_TRUE(keypadShows(1, Qt::black));
        } else {
            // Also after a hover into the folder: the key 1 of the page
            // shown now is not the dragged one, and nothing is deleted.
            EXPECT_EQ(snapshot(store->folderOf("A")), disk);
        }
    }
}

TEST_F(RealKeyDrag, DISABLED_CatalogueRowOntoAKey)
{
    // The model is declared before the list view and the path after it. They are destroyed in
    // reverse, so the button is let go while the view exists, and the view goes before its model.
    ActionListModel list;
    list.addCategory(QStringLiteral("Test"));
    list.addAction(kProbe, true);
    QListView listView;
    listView.setModel(&list);
    listView.setDragDropMode(QAbstractItemView::DragOnly);
    listView.setDragEnabled(true);
    listView.setFixedSize(235, 300);
    listView.move(700, 0);
    listView.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&listView));
    // Row 0 is the category heading; the action is row 1.
    const QPoint from = listView.viewport()->mapToGlobal(listView.visualRect(list.index(1)).center());
    PointerPath path;
    ASSERT_TRUE(path.available());
    path.startAt(from);
    path.press();
    // Twenty pixels to the left exceed the start distance while the pointer is still on the row;
    // the long glide to the key follows.
    path.glide(from + QPoint(-20, 0), 4);
    path.glide(global(3), 12);
    path.release();
    path.run();
    ASSERT_TRUE(waitUntil([&] { return path.finished(); }, 30000));
    EXPECT_TRUE(waitFor([&] { return record("A", 3).value("UUID", "") == kProbe; }));
    EXPECT_TRUE(keypadShows(3, kProbeColour));
    EXPECT_EQ(view->selectedIndex(), 3);
    // The row is still in the catalogue: the drop made a new action and took nothing from the
    // list.
    EXPECT_EQ(list.rowCount(), 2);
}

// The tests carry the DISABLED_ prefix to stay out of the ordinary run; here the flags bring them
// back. They are set before InitGoogleTest, which reads the command line. The application must
// exist before RUN_ALL_TESTS, as the fixture makes widgets.
TP_TEST_CHILD(GridEditRealDrags)
{
    ::testing::GTEST_FLAG(filter) = "RealKeyDrag.*";
    ::testing::GTEST_FLAG(also_run_disabled_tests) = true;
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

TEST(RealKeyDrags, OnThePrivateXServer)
{
    if (PrivateXServer::instance().display().isEmpty())
        GTEST_SKIP() << "no X server";
    QProcessEnvironment environment = PrivateXServer::instance().childEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The X11 keyboard library reads past the end of the names it copies
    // with strndup (within the strings' bounds); strict checks report that.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=1:strict_string_checks=0:detect_stack_use_after_return=1"));
    // The name must match that of the TP_TEST_CHILD above.
    const TestChildResult result = runTestChild("GridEditRealDrags", environment, QStringList(), 110000);
    // Checked first, since an exit code says nothing about a child that did not finish. The count
    // expected below is that of the RealKeyDrag tests, so a new one there changes it.
    ASSERT_TRUE(result.finished) << result.output.constData();
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();
    // Every case ran (none was filtered out or skipped).
    EXPECT_TRUE(result.output.contains("[  PASSED  ] 3 tests")) << result.output.constData();
}
