#include "services/oauth/KTXOAuthWebWindow.h"

#include "foundation/KTXApplicationInformation.h"
#include "foundation/KTXSafeConnect.h"
#include "services/oauth/KTXOAuthWebEnginePage.h"

#include <QCloseEvent>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

KTXWEURI::KTXWEURI(QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent),
      mLanguageCode(QByteArray::fromStdString(KTXApplicationInformation::GetLanguageCode()))
{
}

void KTXWEURI::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    info.setHttpHeader("Accept-Language", mLanguageCode);
}

KTXOAuthWebWindow::KTXOAuthWebWindow(const QSize& size, const QUrl& url, const QString& redirectPrefix)
    : QDialog(nullptr)
{
    mInterceptor = new KTXWEURI();
    // Without a storage name the profile is off the record: nothing on disk.
    mProfile = new QWebEngineProfile();
    mOwnsProfile = true;
    mProfile->setUrlRequestInterceptor(mInterceptor);
    mProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    setUp(size, redirectPrefix);
    if (!url.isEmpty()) {
        mProfile->cookieStore()->deleteAllCookies();
        mView->load(url);
    }
}

KTXOAuthWebWindow::KTXOAuthWebWindow(const QSize& size, const QString& redirectPrefix, QWebEngineProfile* openerProfile)
    : QDialog(nullptr)
{
    mProfile = openerProfile;
    setUp(size, redirectPrefix);
}

void KTXOAuthWebWindow::setUp(const QSize& size, const QString& redirectPrefix)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("KTXOAuthWebWindow"));
    resize(600, 500);
    setFocus();
    setFixedSize(size);
    setWindowTitle(QStringLiteral("Tessaly Pad"));

    mView = new QWebEngineView(this);
    mView->setObjectName(QStringLiteral("webView"));
    mPage = new KTXOAuthWebEnginePage(mProfile, redirectPrefix);
    mPage->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    KTXSafeConnect::Connect(mPage, SIGNAL(callbackCatched(const QString&)), this,
                            SLOT(onCallbackCatched(const QString&)));
    mView->setPage(mPage);
    mView->setGeometry(1, 1, size.width() - 2, size.height() - 2);
}

KTXOAuthWebWindow::~KTXOAuthWebWindow()
{
    if (mOwnsProfile && mProfile)
        mProfile->setUrlRequestInterceptor(nullptr);
    delete mInterceptor;
    mView->setPage(nullptr);
    delete mPage;
    if (mOwnsProfile)
        delete mProfile;
    mView->close();
    delete mView;
}

KTXOAuthWebEnginePage* KTXOAuthWebWindow::page() const
{
    return mPage;
}

QWebEngineView* KTXOAuthWebWindow::view() const
{
    return mView;
}

QWebEngineProfile* KTXOAuthWebWindow::profile() const
{
    return mProfile;
}

void KTXOAuthWebWindow::onCallbackCatched(QString inURLString)
{
    mCaughtUrl = inURLString;
    QTimer::singleShot(100, this, &KTXOAuthWebWindow::onCallbackCatchedSafe);
}

void KTXOAuthWebWindow::onCallbackCatchedSafe()
{
    emit callbackCalled(mCaughtUrl);
}

void KTXOAuthWebWindow::closeEvent(QCloseEvent* event)
{
    emit windowClosed();
    event->accept();
}
