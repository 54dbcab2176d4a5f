// The firmware progress dialog: its states, its keys, and owners that keep
// it in a QPointer while it may close and delete itself.
#include "gui/KTXUpdateProgressDialog.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Drives one dialog with progress reports, key presses and close requests, and checks what its
// bar, label and button then show. SetProgress() without a button text is a step on the way; with
// one it brings the final state, where the button appears and Return acknowledges it. The dialog
// deletes itself when closed, so the tests hold it in a QPointer that turns null by itself. The
// helpers look up the dialog's children on each call and so still work after a test has put a new
// dialog into mDialog.
class ProgressDialog : public ::testing::Test
{
protected:
    void SetUp() override { mDialog = new KTXUpdateProgressDialog(QStringLiteral("Firmware update")); }
    // A test may end with the dialog already closed and deleted. The pointer is null then, and
    // deleting null does nothing.
    void TearDown() override { delete mDialog; }

    QProgressBar* bar() const { return mDialog->findChild<QProgressBar*>(); }
    QPushButton* button() const { return mDialog->findChild<QPushButton*>(); }
    QLabel* label() const { return mDialog->findChild<QLabel*>(); }

    // A key as the user types it on the dialog's focus widget.
    void press(Qt::Key key)
    {
        // No widget has the focus while none of the application's windows is active; the key then
        // goes to the dialog itself.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : mDialog.data();
        QTest::keyClick(target, key);
    }

    QPointer<KTXUpdateProgressDialog> mDialog;
};

TEST_F(ProgressDialog, Construction)
{
    EXPECT_EQ(mDialog->parent(), nullptr);
    EXPECT_EQ(mDialog->windowTitle(), QStringLiteral("Firmware update"));
    // Equal minimum and maximum sizes keep the user from resizing the dialog.
    EXPECT_EQ(mDialog->minimumSize(), QSize(400, 150));
    EXPECT_EQ(mDialog->maximumSize(), QSize(400, 150));
    EXPECT_TRUE(mDialog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(mDialog->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(mDialog->windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_FALSE(mDialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(mDialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    // QProgressDialog has both on by default and would reset and hide itself at the maximum. Here
    // the bar must stay visible at 10 of 10, until the final state is set.
    EXPECT_FALSE(mDialog->autoClose());
    EXPECT_FALSE(mDialog->autoReset());
    // By default a progress dialog waits a few seconds before it shows itself.
    EXPECT_EQ(mDialog->minimumDuration(), 0);
    ASSERT_NE(label(), nullptr);
    EXPECT_TRUE(label()->wordWrap());
    EXPECT_EQ(label()->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    ASSERT_NE(button(), nullptr);
    EXPECT_EQ(button()->text(), QStringLiteral("OK"));
    EXPECT_TRUE(button()->isDefault());
    // Asks isHidden() and not isVisible(), since the dialog is not shown yet and isVisible() would
    // be false for every child.
    EXPECT_TRUE(button()->isHidden());
}

TEST_F(ProgressDialog, ProgressThroughItsStates)
{
    mDialog->ShowBusy();
    EXPECT_TRUE(mDialog->isVisible());
    // A range from 0 to 0 is how QProgressBar shows that it is busy without a known end.
    EXPECT_EQ(bar()->minimum(), 0);
    EXPECT_EQ(bar()->maximum(), 0);

    // The steps run in this order on one dialog, because several of them check that earlier values
    // are kept. A negative value or maximum leaves both as they were: after 3 of 10, the step with
    // 4 and -1 changes the text but still shows 3 of 10.
    const struct
    {
        const char* text;
        int value;
        int maximum;
        int shownValue;
        int shownMaximum;
        const char* percent;
    } steps[] = {
        {"Preparing", -1, -1, 0, 0, nullptr},                                                // text only: still busy
        {"Uploading", 3, 10, 3, 10, "30%"},       {"Still uploading", -1, -1, 3, 10, "30%"}, // kept
        {"Negative value", -5, 10, 3, 10, "30%"}, {"Negative maximum", 4, -1, 3, 10, "30%"},
        {"Uploading", 10, 10, 10, 10, "100%"},    {"Checking", 0, 0, 0, 0, nullptr}, // 0 to 0: busy again
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        mDialog->SetProgress(QString::fromLatin1(step.text), step.value, step.maximum, QString());
        EXPECT_EQ(mDialog->labelText(), QString::fromLatin1(step.text));
        EXPECT_EQ(bar()->value(), step.shownValue);
        EXPECT_EQ(bar()->maximum(), step.shownMaximum);
        // A busy bar has no percentage to compare.
        if (step.percent) {
            EXPECT_EQ(bar()->text(), QString::fromLatin1(step.percent));
        }
        EXPECT_TRUE(bar()->isVisible());
        EXPECT_FALSE(button()->isVisible());
    }

    // The final state: only the text and the button.
    mDialog->SetProgress(QStringLiteral("The firmware is up to date."), 5, 10, QStringLiteral("Done"));
    // The 5 and 10 passed along with the button text are not shown: the bar is set to 1 of 1, so
    // it is complete and no longer busy.
    EXPECT_EQ(bar()->minimum(), 0);
    EXPECT_EQ(bar()->maximum(), 1);
    EXPECT_EQ(bar()->value(), 1);
    EXPECT_FALSE(bar()->isVisible());
    EXPECT_TRUE(button()->isVisible());
    EXPECT_EQ(button()->text(), QStringLiteral("Done"));
    EXPECT_FALSE(mDialog->wasCanceled());
}

TEST_F(ProgressDialog, KeysBeforeAndInTheFinalState)
{
    mDialog->ShowBusy();
    mDialog->SetProgress(QStringLiteral("Uploading"), 3, 10, QString());
    // Before the final state none of these keys may end the dialog, as the work behind it is still
    // going on.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        press(key);
        QTest::qWait(150); // longer than the animated click
        EXPECT_FALSE(mDialog->wasCanceled()) << key;
        EXPECT_TRUE(mDialog->isVisible()) << key;
    }

    mDialog->SetProgress(QStringLiteral("Done"), -1, -1, QStringLiteral("OK"));
    // Escape does not acknowledge even the final state; only the button does.
    press(Qt::Key_Escape);
    QTest::qWait(150);
    EXPECT_FALSE(mDialog->wasCanceled());
    EXPECT_TRUE(mDialog->isVisible());

    press(Qt::Key_Return);
    // The click takes effect after a short animation, so the result is waited for. wasCanceled()
    // is how the press of the button shows; here it does not mean that the work was broken off.
    EXPECT_TRUE(waitUntil([&] { return mDialog->wasCanceled(); }));
    EXPECT_FALSE(mDialog->isVisible());
    EXPECT_FALSE(mDialog.isNull()); // hidden, not closed
}

TEST_F(ProgressDialog, NoApplicationShortcutWhileActive)
{
    QWidget window;
    QAction quit(&window);
    quit.setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    quit.setShortcutContext(Qt::ApplicationShortcut);
    window.addAction(&quit);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    int triggered = 0;
    QObject::connect(&quit, &QAction::triggered, [&] { ++triggered; });
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    // First makes sure that the shortcut works while its own window is active. Without this, the
    // count staying at 1 below would prove nothing.
    ASSERT_EQ(triggered, 1);

    mDialog->ShowBusy();
    QApplication::setActiveWindow(mDialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(mDialog));
    press(Qt::Key_Q);
    // The key with its modifier goes straight to the dialog, which must keep it from reaching the
    // action in the other window.
    QTest::keyClick(mDialog, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(triggered, 1);
}

TEST_F(ProgressDialog, WaitForAcknowledgeEndsWithTheButton)
{
    mDialog->SetProgress(QStringLiteral("Done"), -1, -1, QStringLiteral("OK"));
    mDialog->show();
    // Set up before the wait, since WaitForAcknowledge() blocks the test. The timer fires inside
    // the event loop that runs meanwhile.
    QTimer::singleShot(20, [&] { press(Qt::Key_Return); });
    EXPECT_TRUE(mDialog->WaitForAcknowledge());
    EXPECT_TRUE(mDialog->wasCanceled());
    EXPECT_FALSE(mDialog->isVisible());
}

// Closing deletes the dialog; owners see their pointer go null, whether the
// close comes while it is busy or while it waits for the button.
TEST_F(ProgressDialog, CloseRequestWhileBusyAndWhileWaiting)
{
    mDialog->ShowBusy();
    QTimer::singleShot(0, [&] { mDialog->close(); });
    // The deletion follows the close through the event loop, so the pointer is not expected to be
    // null at once.
    EXPECT_TRUE(waitUntil([&] { return mDialog.isNull(); }));

    // The previous dialog has deleted itself by now, so nothing is lost by putting a new one into
    // the pointer.
    mDialog = new KTXUpdateProgressDialog(QStringLiteral("Firmware update"));
    mDialog->ShowBusy();
    mDialog->SetProgress(QStringLiteral("Uploading"), 3, 10, QString());
    QTimer::singleShot(20, [&] { mDialog->close(); });
    // A close ends the wait as the button does, with the same result, even though no final state
    // was set.
    EXPECT_TRUE(mDialog->WaitForAcknowledge());
    EXPECT_TRUE(waitUntil([&] { return mDialog.isNull(); }));

    mDialog = new KTXUpdateProgressDialog(QStringLiteral("Firmware update"));
    mDialog->SetProgress(QStringLiteral("Done"), -1, -1, QStringLiteral("OK"));
    mDialog->show();
    QTimer::singleShot(20, [&] { mDialog->close(); });
    EXPECT_TRUE(mDialog->WaitForAcknowledge());
    EXPECT_TRUE(waitUntil([&] { return mDialog.isNull(); }));
}

} // namespace
