#include "services/base/KTXOAuthServiceInstance.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "services/oauth/AuthInMemorySettingsStore.h"
#include "services/oauth/KTXOAuthConnection.h"
#include "services/oauth/KTXOAuthWebWindow.h"
#include "services/oauth/KTXServiceEndpoints.h"

#include <QHostInfo>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cstdarg>
#include <string>

ORV_DBG_MODULE("KTXOAuthServiceInstance")

namespace {

// The sign-in address as the log shows it: the client id is never logged.
QByteArray loggableUrl(const QUrl& url)
{
    QUrl shown(url);
    QUrlQuery query(url);
    for (const char* name : {"client_id", "client_secret"}) {
        const QString key = QString::fromLatin1(name);
        if (query.hasQueryItem(key)) {
            const int count = query.allQueryItemValues(key).size();
            query.removeAllQueryItems(key);
            for (int i = 0; i < count; ++i)
                query.addQueryItem(key, QStringLiteral("***"));
        }
    }
    if (!url.query().isEmpty())
        shown.setQuery(query);
    return shown.toString().toUtf8();
}

} // namespace

QByteArray KTXMaskTokens(const QByteArray& text)
{
    // A JSON field ("access_token": "...") or a form item (access_token=...).
    static const QRegularExpression jsonField(
        QString::fromLatin1("(\"(?:access_token|refresh_token)\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s]+)"));
    static const QRegularExpression formItem(
        QString::fromLatin1("((?:^|[?&\\s])(?:access_token|refresh_token)=)[^&\\s\"]*"));
    QString masked = QString::fromUtf8(text);
    masked.replace(jsonField, QStringLiteral("\\1\"***\""));
    masked.replace(formItem, QStringLiteral("\\1***"));
    return masked.toUtf8();
}

QByteArray KTXMaskJsonField(const QByteArray& text, const QString& name)
{
    const QRegularExpression field(QStringLiteral("(\"%1\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s]+)")
                                       .arg(QRegularExpression::escape(name)));
    QString masked = QString::fromUtf8(text);
    masked.replace(field, QStringLiteral("\\1\"***\""));
    return masked.toUtf8();
}

KTXOAuthServiceInstance::KTXOAuthServiceInstance(bool linkingOnly, const KTXOAuthServiceTraits& traits)
    : KTXServiceInstance(linkingOnly), mTraits(traits)
{
}

KTXOAuthServiceInstance::~KTXOAuthServiceInstance()
{
    if (mAuthWindow) {
        KTXOAuthWebWindow* window = mAuthWindow.data();
        mAuthWindow = nullptr;
        window->disconnect(this);
        delete window;
    }
}

void KTXOAuthServiceInstance::log(const char* function, const char* format, ...) const
{
    const std::string name = std::string(mTraits.className) + "::" + function;
    va_list args;
    va_start(args, format);
    vdbgprintf(kDbgLevelDebug, "TessalyPad", "", name.c_str(), format, args);
    va_end(args);
}

QUrl KTXOAuthServiceInstance::apiUrl(const QString& path) const
{
    return KTXServiceEndpoints::join(KTXServiceEndpoints::of(mTraits.type).api, path);
}

QString KTXOAuthServiceInstance::apiHost() const
{
    return KTXServiceEndpoints::of(mTraits.type).api.host();
}

void KTXOAuthServiceInstance::linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap settings,
                                          KTXAccountsSettingsMap credentials, bool freshLogin)
{
    mAccountSettings.clear();

    const QString host = apiHost();
    const QHostInfo info = KTXServiceEndpoints::lookupHost(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        log("linkAccount", "%s: cannot find the host %s: %s", mTraits.serviceWord, host.toUtf8().constData(),
            info.errorString().toUtf8().constData());
        emit linkingFailed();
        return;
    }

    if (!mConnection) {
        mConnection = createConnection();
        KTXSafeConnect::Connect(mConnection, &KTXOAuthConnection::requestFinished, this,
                                &KTXOAuthServiceInstance::onRequestFinished);
        KTXSafeConnect::Connect(mConnection, &KTXOAuthConnection::settingsUpdated, this,
                                &KTXOAuthServiceInstance::onSettingsUpdated);
        // Queued: the window runs a nested event loop, which must not run
        // inside the connection's own sign-in call (the service, and the
        // connection with it, may be deleted meanwhile).
        KTXSafeConnect::Connect(mConnection, &KTXOAuthConnection::doBrowser, this, &KTXOAuthServiceInstance::onBrowser,
                                Qt::QueuedConnection);
    }

    if (!settings.isEmpty()) {
        mAccountSettings = settings;
        if (!credentials.isEmpty())
            mCredentials = credentials;
    }

    auto* store = new AuthInMemorySettingsStore(&mCredentials, QStringLiteral("90517063"));
    QVariantMap refCon;
    refCon.insert(QStringLiteral("type"), 1971);
    refCon.insert(QString::fromLatin1(mTraits.queryKey), lastQuery);
    mConnection->link(store, freshLogin, refCon);
}

int KTXOAuthServiceInstance::checkLinked(QString* errMsg) const
{
    if (mConnection) {
        if (mConnection->isLinked())
            return 0;
        *errMsg = QString::fromLatin1(KTXServiceResult::kNotLinkedText);
        return KTXServiceResult::kNotLinked;
    }
    const QString host = apiHost();
    const QHostInfo info = KTXServiceEndpoints::lookupHost(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        *errMsg = QString::fromLatin1(KTXServiceResult::kHostNotFoundText).arg(host, info.errorString());
        return KTXServiceResult::kHostNotFound;
    }
    *errMsg = QString::fromLatin1(KTXServiceResult::kUnreachableAtLinkText);
    return KTXServiceResult::kUnreachableAtLink;
}

bool KTXOAuthServiceInstance::acceptsRefreshResult(int error) const
{
    return error == 0 || error == 204 || error == 302;
}

void KTXOAuthServiceInstance::onSettingsUpdated(QNetworkReply::NetworkError error)
{
    log("onSettingsUpdated", "%s settings updated %d", mTraits.serviceWord, int(error));
    if (!acceptsRefreshResult(int(error)))
        return;
    mAccountSettings.insert(QStringLiteral("token"), mCredentials);
    emit settingsUpdated(KTXAccountsSettingsMap(mAccountSettings));
}

void KTXOAuthServiceInstance::onBrowser(QUrl url, bool dismissed)
{
    if (dismissed) {
        log("onBrowser", "%s Closing browser", mTraits.serviceWord);
        mBrowserDismissed = true;
        if (mAuthWindow) {
            QPointer<KTXOAuthWebWindow> window = mAuthWindow;
            mAuthWindow = nullptr;
            window->close();
            delete window.data();
        }
        return;
    }
    if (!mSignInAllowed) {
        log("onBrowser", "%s needs a sign-in; no window opens without the user asking for it", mTraits.serviceWord);
        // The failed link first: the manager is done with this link before
        // it reports the account, so a relink asked for then is not taken
        // for it.
        if (mConnection)
            mConnection->abandonSignIn();
        emit signInNeeded();
        return;
    }
    log("onBrowser", "%s Opening browser with URL: %s", mTraits.serviceWord, loggableUrl(url).constData());
    if (mAuthWindow || !mConnection)
        return;
    auto* window = new KTXOAuthWebWindow(mTraits.windowSize, url, mConnection->redirectUri());
    mAuthWindow = window;
    KTXSafeConnect::Connect(window, &KTXOAuthWebWindow::callbackCalled, this,
                            &KTXOAuthServiceInstance::onAuthWindowCallbackCalled);
    KTXSafeConnect::Connect(window, &KTXOAuthWebWindow::windowClosed, this,
                            &KTXOAuthServiceInstance::onAuthWindowClosed);
    const QPointer<KTXOAuthServiceInstance> self(this);
    const QPointer<KTXOAuthWebWindow> shown(window);
    mWindowRunning = true;
    window->exec();
    if (!self)
        return; // deleted while the window was open: nothing of it is left to touch
    mWindowRunning = false;
    // Closed by the user: its event loop is over, so it goes now (a deferred
    // deletion posted inside that loop might wait until the program ends).
    if (shown) {
        if (mAuthWindow == shown)
            mAuthWindow = nullptr;
        delete shown.data();
    }
}

void KTXOAuthServiceInstance::onAuthWindowCallbackCalled(QString inURLString)
{
    if (mConnection)
        mConnection->onRedirect(inURLString);
}

void KTXOAuthServiceInstance::onAuthWindowClosed()
{
    log("onAuthWindowClosed", "%s Closing browser faulty", mTraits.serviceWord);
    if (mAuthWindow) {
        // Called from the window's own close event: deleted once its event
        // loop has ended (onBrowser), or later when it was not shown modally.
        KTXOAuthWebWindow* window = mAuthWindow.data();
        mAuthWindow = nullptr;
        window->disconnect(this);
        if (!mWindowRunning)
            window->deleteLater();
    }
    if (!mBrowserDismissed)
        emit linkingFailed();
}
