#include "support/ModalAnswer.h"

#include <QApplication>
#include <QTest>

namespace {

constexpr int kPollMs = 10;

} // namespace

ModalAnswer::ModalAnswer(std::function<void(QWidget*)> answer, int timeoutMs)
    : mAnswer(std::move(answer)), mPollsLeft(qMax(timeoutMs / kPollMs, 1))
{
    mTimer.setInterval(kPollMs);
    QObject::connect(&mTimer, &QTimer::timeout, [this] { poll(); });
    mTimer.start();
}

ModalAnswer::~ModalAnswer() = default;

void ModalAnswer::poll()
{
    QWidget* modal = QApplication::activePopupWidget();
    if (!modal)
        modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
        mTimer.stop();
        mWindow = modal;
        mAnswered = true;
        mAnswer(modal);
        return;
    }
    if (--mPollsLeft <= 0) {
        mTimer.stop();
        mTimedOut = true;
    }
}

std::function<void(QWidget*)> ModalAnswer::pressKey(Qt::Key key)
{
    return [key](QWidget* window) {
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, key);
    };
}
