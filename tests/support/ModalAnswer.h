// Answers the next modal window (message box, dialog) or popup (a menu run
// with exec) from a timer while the test runs its modal loop: it polls
// QApplication::activeModalWidget() and activePopupWidget() every few
// milliseconds and calls the answer with the first one it finds. It notes
// when no window came within the time-out, so that a test can check that
// none came; it still answers a window that comes later (when no newer
// ModalAnswer waits for one), so that no test waits for ever on it.
//
//   ModalAnswer answer([](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
//   const int result = showStyledMessageBox(...);
//   EXPECT_TRUE(answer.answered());
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QFileDialog;

class ModalAnswer
{
public:
    explicit ModalAnswer(std::function<void(QWidget*)> answer, int timeoutMs = 10000);
    ~ModalAnswer();
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    // Whether a modal window came and was given the answer.
    bool answered() const { return mAnswered; }
    // Whether the time-out passed without a modal window.
    bool noWindowCame() const { return mTimedOut && !mAnswered; }
    // The window that was answered (null when none came or it is gone).
    QWidget* window() const { return mWindow; }

    // Common answers: a key pressed on the window's focus widget (the
    // window itself when nothing has focus).
    static std::function<void(QWidget*)> pressKey(Qt::Key key);

    // Types the path into a shown file dialog's name field, as a user would,
    // and presses Open. (QFileDialog::selectFile leaves the name field alone
    // while it has the focus, and whether it has it yet depends on when the
    // dialog's window was made active.) A dialog that stays open is a test
    // failure, and is closed so that the test does not wait for ever.
    static void openInFileDialog(QFileDialog* dialog, const QString& path);

private:
    void poll();
    // Neither answered nor timed out.
    bool waiting() const;

    std::function<void(QWidget*)> mAnswer;
    QTimer mTimer;
    int mPollsLeft;
    bool mAnswered = false;
    bool mTimedOut = false;
    QPointer<QWidget> mWindow;
};
