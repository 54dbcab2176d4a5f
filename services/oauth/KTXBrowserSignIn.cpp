#include "services/oauth/KTXBrowserSignIn.h"

#include "foundation/DebugLog.h"
#include "gui/StyledMessageBox.h"
#include "platform/WebBrowser.h"
#include "services/oauth/KTXBrowserSignInTesting.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <atomic>

ORV_DBG_MODULE("KTXBrowserSignIn")

namespace {

constexpr int kTimeoutMs = 10 * 60 * 1000;

std::atomic<int> gTestPort{0};
std::atomic<int> gTestTimeoutMs{0};
std::atomic<int> gTestHeadTimeoutMs{0};

// The sign-in that runs now (at most one in the program).
QPointer<KTXBrowserSignIn> gRunning;

QByteArray shownAddress(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString().toUtf8();
}

} // namespace

void KTXBrowserSignIn_SetPortForTesting(quint16 port)
{
    gTestPort = port;
}

void KTXBrowserSignIn_SetTimeoutForTesting(int timeoutMs)
{
    gTestTimeoutMs = timeoutMs;
}

void KTXBrowserSignIn_SetRequestHeadTimeoutForTesting(int timeoutMs)
{
    gTestHeadTimeoutMs = timeoutMs;
}

void KTXBrowserSignIn_ResetForTesting()
{
    gTestPort = 0;
    gTestTimeoutMs = 0;
    gTestHeadTimeoutMs = 0;
}

KTXBrowserSignIn::KTXBrowserSignIn(QObject* parent) : QObject(parent), mListener(new KTXLoopbackRedirect(this))
{
    mTimeout.setSingleShot(true);
    connect(&mTimeout, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("no answer came from the browser in time")); });
    connect(mListener, &KTXLoopbackRedirect::redirectReceived, this, &KTXBrowserSignIn::onRedirectReceived);
}

KTXBrowserSignIn::~KTXBrowserSignIn()
{
    end();
}

int KTXBrowserSignIn::redirectPort(int registeredPort)
{
    const int port = gTestPort;
    return port > 0 ? port : registeredPort;
}

bool KTXBrowserSignIn::begin(const QUrl& redirectUri, const QString& serviceName)
{
    end();
    if (gRunning) {
        KTXLOG("A sign-in to %s is under way already: the sign-in to %s does not start",
               gRunning->mServiceName.toUtf8().constData(), serviceName.toUtf8().constData());
        gRunning->raise();
        return false;
    }
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QString errorText;
    mListener->setRequestHeadTimeout(gTestHeadTimeoutMs);
    if (!mListener->listen(redirectUri, &error, &errorText)) {
        const int port = redirectUri.port();
        KTXLOG("The sign-in to %s cannot take the browser's answer on port %d: %s", serviceName.toUtf8().constData(),
               port, errorText.toUtf8().constData());
        if (error == QAbstractSocket::AddressInUseError) {
            showProblem(tr("The sign-in cannot go on"),
                        tr("Another program on this computer uses port %1, where your browser hands the sign-in "
                           "back to Tessaly Pad. Close that program and try again.")
                            .arg(port));
        } else {
            showProblem(tr("The sign-in cannot go on"),
                        tr("Tessaly Pad cannot take the sign-in back from your browser on port %1 (%2).")
                            .arg(port)
                            .arg(errorText));
        }
        return false;
    }
    gRunning = this;
    mRunning = true;
    mRedirected = false;
    mServiceName = serviceName;
    const int timeoutMs = gTestTimeoutMs;
    mTimeout.start(timeoutMs > 0 ? timeoutMs : kTimeoutMs);
    return true;
}

void KTXBrowserSignIn::expectReturn(const QStringList& stateNames, const QString& state, const QString& answerName,
                                    const QStringList& refusalNames)
{
    if (mRunning)
        mListener->expect({stateNames, state, answerName, refusalNames});
}

void KTXBrowserSignIn::openBrowser(const QUrl& authorizationUrl)
{
    if (!mRunning || mRedirected)
        return;
    KTXLOG("%s Opening browser with URL: %s", mServiceName.toUtf8().constData(),
           shownAddress(authorizationUrl).constData());
    mAuthorizationUrl = authorizationUrl;
    const int opening = ++mOpenings;
    // The opener reports from the event loop, once it has ended; the box is
    // up meanwhile.
    platform::openInWebBrowser(authorizationUrl, this, [this, opening](bool opened, const QString& reason) {
        if (!opened && opening == mOpenings && mRunning && !mRedirected)
            onBrowserNotOpened(reason);
    });
    showBox();
}

void KTXBrowserSignIn::showBox()
{
    if (!mRunning)
        return;
    if (mBox) {
        raise();
        return;
    }
    mBox = createStyledMessageBox(
        tr("Continue in your browser"),
        tr("Sign in to %1 in your browser. This box closes by itself when the sign-in is done.").arg(mServiceName),
        QString(), tr("Cancel"), false);
    mBox->setObjectName(QStringLiteral("browserSignInBox"));
    mBox->setWindowModality(Qt::NonModal);
    connect(mBox, &QDialog::finished, this, [this] { fail(QStringLiteral("cancelled")); });
    mBox->show();
}

void KTXBrowserSignIn::onBrowserNotOpened(const QString& reason)
{
    KTXLOG("The browser could not be opened for the sign-in to %s: %s", mServiceName.toUtf8().constData(),
           reason.toUtf8().constData());
    if (!mBox)
        return;
    // The sign-in waits on: the user may open its page in a browser of
    // their own choosing.
    mBox->setInformativeText(
        tr("Tessaly Pad could not open your web browser for the sign-in. Check that the desktop has a default web "
           "browser and try again.") +
        QStringLiteral("\n\n") +
        tr("To sign in now, copy the address from the details below into your web browser. This box closes by "
           "itself when the sign-in is done."));
    const bool detailsShown = !mBox->detailedText().isEmpty();
    mBox->setDetailedText(mAuthorizationUrl.toString(QUrl::FullyEncoded));
    // The details (a field that wraps the address and lets it be copied)
    // show at once: their button is the box's only one of the action role.
    for (QAbstractButton* button : mBox->buttons()) {
        if (!detailsShown && mBox->buttonRole(button) == QMessageBox::ActionRole)
            button->click();
    }
    raise();
}

void KTXBrowserSignIn::raise()
{
    if (!mBox)
        return;
    mBox->show();
    mBox->raise();
    mBox->activateWindow();
}

void KTXBrowserSignIn::onRedirectReceived(const QUrl& url, KTXLoopbackRedirect::Return carried)
{
    if (!mRunning)
        return;
    if (carried == KTXLoopbackRedirect::Return::Refused) {
        showProblem(tr("The sign-in did not complete"),
                    tr("The sign-in to %1 was refused, so the account is not linked.").arg(mServiceName));
        fail(QStringLiteral("the service refused the sign-in"));
        return;
    }
    if (carried != KTXLoopbackRedirect::Return::Answered) {
        showProblem(tr("The sign-in did not complete"),
                    tr("What your browser brought back does not match the sign-in to %1, so the account is not "
                       "linked.")
                        .arg(mServiceName));
        fail(QStringLiteral("the browser came back without an answer to this sign-in"));
        return;
    }
    mRedirected = true;
    mTimeout.stop();
    emit redirected(url);
}

void KTXBrowserSignIn::fail(const QString& reason)
{
    if (!mRunning)
        return;
    KTXLOG("The sign-in to %s ends: %s", mServiceName.toUtf8().constData(), reason.toUtf8().constData());
    end();
    emit failed(reason);
}

void KTXBrowserSignIn::end()
{
    ++mOpenings;
    mTimeout.stop();
    mListener->close();
    closeBox();
    if (gRunning == this)
        gRunning = nullptr;
    mRunning = false;
}

void KTXBrowserSignIn::closeBox()
{
    if (!mBox)
        return;
    QMessageBox* box = mBox.data();
    mBox = nullptr;
    box->disconnect(this);
    box->hide();
    // Maybe inside its own button's signal.
    box->deleteLater();
}

void KTXBrowserSignIn::showProblem(const QString& text, const QString& informativeText)
{
    QMessageBox* box = createStyledMessageBox(text, informativeText, tr("OK"), QString(), false);
    box->setObjectName(QStringLiteral("browserSignInProblem"));
    box->setWindowModality(Qt::NonModal);
    connect(box, &QDialog::finished, box, &QObject::deleteLater);
    box->show();
}
