/*
 * Turns QProgressDialog into a window of fixed size whose cancel button serves as the final
 * confirmation. SetProgress updates text and bar until a button text switches the dialog to the
 * outcome; WaitForAcknowledge then runs events until the button is pressed or the dialog is gone.
 * The dialog filters its own events to control what the keyboard can do.
 */
#include "gui/KTXUpdateProgressDialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace {

constexpr int kAnimatedClickMs = 100;

} // namespace

KTXUpdateProgressDialog::KTXUpdateProgressDialog(const QString& title)
    : QProgressDialog(nullptr, Qt::WindowFlags()), mLabel(new QLabel(this)), mButton(new QPushButton(this))
{
    installEventFilter(this);

    mLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    mLabel->setWordWrap(true);
    setLabel(mLabel);

    setFixedSize(400, 150);
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) &
                   ~(Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint | Qt::MacWindowToolBarButtonHint));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The final state sets the value to its maximum, which would otherwise reset and hide the
    // dialog before the user has pressed the button.
    setAutoClose(false);
    setAutoReset(false);
    setWindowModality(Qt::ApplicationModal);

    mButton->setDefault(true);
    mButton->setText(tr("OK"));
    setCancelButton(mButton);
    mButton->hide();

    setMinimumDuration(0);
}

KTXUpdateProgressDialog::~KTXUpdateProgressDialog() = default;

void KTXUpdateProgressDialog::ShowBusy()
{
    setRange(0, 0);
    setValue(0);
    forceShow();
}

void KTXUpdateProgressDialog::SetProgress(const QString& text, int value, int maximum, const QString& buttonText)
{
    setLabelText(text);
    if (buttonText.isEmpty()) {
        if (value >= 0 && maximum >= 0) {
            setRange(0, maximum);
            setValue(value);
        }
        mButton->hide();
        return;
    }
    setRange(0, 1);
    setValue(1);
    mButton->setText(buttonText);
    mButton->show();
    // QProgressDialog has no accessor for its bar, so the bar is looked up among the children.
    if (auto* bar = findChild<QProgressBar*>())
        bar->hide();
}

bool KTXUpdateProgressDialog::WaitForAcknowledge()
{
    // The dialog may be closed, and so deleted, while events run.
    const QPointer<KTXUpdateProgressDialog> self(this);
    // Pressing the button makes wasCanceled true, because the constructor installed it as the
    // cancel button.
    while (self && !self->wasCanceled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return true;
}

bool KTXUpdateProgressDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape)
                return true;
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                if (mButton->isVisible())
                    mButton->animateClick(kAnimatedClickMs);
                return true;
            }
        } else if (event->type() == QEvent::ShortcutOverride) {
            // Accepting this makes Qt deliver the key as an ordinary key press instead of trying
            // shortcuts, so Escape reaches the branch above and not the dialog's own cancel
            // shortcut.
            event->accept();
            return true;
        }
    }
    return QProgressDialog::eventFilter(watched, event);
}
