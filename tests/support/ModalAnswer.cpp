#include "support/ModalAnswer.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kPollMs = 10;

// Every ModalAnswer alive, oldest first.
std::vector<const ModalAnswer*>& liveAnswers()
{
    static std::vector<const ModalAnswer*> answers;
    return answers;
}

} // namespace

ModalAnswer::ModalAnswer(std::function<void(QWidget*)> answer, int timeoutMs)
    : mAnswer(std::move(answer)), mPollsLeft(qMax(timeoutMs / kPollMs, 1))
{
    mTimer.setInterval(kPollMs);
    QObject::connect(&mTimer, &QTimer::timeout, [this] { poll(); });
    mTimer.start();
    liveAnswers().push_back(this);
}

ModalAnswer::~ModalAnswer()
{
    auto& answers = liveAnswers();
    answers.erase(std::remove(answers.begin(), answers.end(), this), answers.end());
}

bool ModalAnswer::waiting() const
{
    return !mAnswered && !mTimedOut;
}

void ModalAnswer::poll()
{
    QWidget* modal = QApplication::activePopupWidget();
    if (!modal)
        modal = QApplication::activeModalWidget();
    // A window that comes after the time-out is still answered (a test
    // never waits for ever on it), unless another answer waits for it.
    const bool yields = mTimedOut && std::any_of(liveAnswers().begin(), liveAnswers().end(),
                                                 [](const ModalAnswer* other) { return other->waiting(); });
    if (modal && modal->isVisible() && !yields) {
        mTimer.stop();
        mWindow = modal;
        mAnswered = true;
        mAnswer(modal);
        return;
    }
    if (!mTimedOut && --mPollsLeft <= 0)
        mTimedOut = true;
}

std::function<void(QWidget*)> ModalAnswer::pressKey(Qt::Key key)
{
    return [key](QWidget* window) {
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, key);
    };
}

void ModalAnswer::openInFileDialog(QFileDialog* dialog, const QString& path)
{
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr) << "not the widget-based file dialog";
    name->setText(path);
    const QPointer<QFileDialog> shown(dialog); // the owner may delete it on closing
    static_cast<QDialog*>(dialog)->accept();   // as its Open button does
    if (shown && shown->isVisible()) {
        ADD_FAILURE() << "the file dialog did not take " << path.toStdString();
        dialog->reject();
    }
}
