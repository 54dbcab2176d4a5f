#include "services/streamlabs/KTXStreamlabsConnection.h"

#include "foundation/DebugLog.h"
#include "services/base/KTXHiddenWebPage.h"
#include "services/base/KTXScriptString.h"
#include "services/oauth/KTXServiceEndpoints.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

ORV_DBG_MODULE("KTXStreamlabsConnection")

// The page and the Socket.IO client it runs, compiled into this library.
static void initStreamlabsResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(streamlabs);
        return true;
    }();
    (void)done;
}

namespace {

const char kPageUrl[] = "qrc:///streamlabs/KTXStreamlabsSocket.html";

// The requests that may wait behind the pending one.
const int kWaitingRequests = 8;

} // namespace

KTXStreamlabsPageBridge::KTXStreamlabsPageBridge(KTXStreamlabsConnection* connection) : mConnection(connection) {}

void KTXStreamlabsPageBridge::OnSocketEvent(const QString& data)
{
    // Queued: a queued call to a connection deleted meanwhile is dropped.
    QMetaObject::invokeMethod(mConnection, "OnSocketEvent", Qt::QueuedConnection, Q_ARG(QString, data));
}

KTXStreamlabsConnection::KTXStreamlabsConnection(QObject* parent) : KTXOAuthConnection(parent)
{
    initStreamlabsResources();
}

KTXStreamlabsConnection::~KTXStreamlabsConnection()
{
    closeSocketPage();
}

QString KTXStreamlabsConnection::redirectUri()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(8888);
}

void KTXStreamlabsConnection::configure()
{
    const KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeStreamlabs);
    setAuthorizationUrl(KTXServiceEndpoints::join(endpoint.api, QStringLiteral("/api/v2.0/authorize")));
    const QUrl token = KTXServiceEndpoints::join(endpoint.api, QStringLiteral("/api/v2.0/token"));
    setTokenUrl(token);
    setRefreshTokenUrl(token);
    setScope(QStringLiteral("alerts.create alerts.write credits.write jar.write profiles.write wheel.write "
                            "socket.token"));
    setLocalhostPolicy(QStringLiteral("http://127.0.0.1:%1"));
    setLocalPort(8888);
    setClientId(endpoint.clientId);
    setClientSecret(endpoint.clientSecret);
    // The interface takes the token in this header only.
    setAccessTokenHeaderFormat(QStringLiteral("Bearer %1"));
    // A key pressed while the account's identity or socket token is still
    // asked for (at every start) waits for it instead of failing; the line
    // is short, since an account's keys go out one per second at most.
    setRequestWaitingLimit(kWaitingRequests);
}

QWidget* KTXStreamlabsConnection::socketView() const
{
    return mPage ? mPage->view() : nullptr;
}

QString KTXStreamlabsConnection::connectScript(const QString& socketToken, const QString& socketServer)
{
    return QStringLiteral("connectSocket(%1, %2);")
        .arg(KTXScriptStringLiteral(socketToken), KTXScriptStringLiteral(socketServer));
}

bool KTXStreamlabsConnection::openSocketPage(const QString& socketToken)
{
    if (mPage)
        closeSocketPage();
    mSocketToken = socketToken;

    // The page's console (an address with the token in it among others)
    // goes to the log with the token masked. The page goes with this
    // object: its loads end here while both exist.
    mPage = KTXMakeHiddenWebPage(QStringLiteral("Streamlabs socket page"), {mSocketToken},
                                 [this](bool ok) { LoadFinished(ok); });
    if (!mPage) {
        KTXLOG("The Streamlabs socket page could not be made");
        return false;
    }

    // The page reaches a small object of its own, never this connection's
    // slots.
    mBridge = new KTXStreamlabsPageBridge(this);
    mPage->offer(QStringLiteral("KTXStreamlabsConnection"), mBridge);
    mPage->load(QUrl(QString::fromLatin1(kPageUrl)));
    return true;
}

void KTXStreamlabsConnection::closeSocketPage()
{
    mPage.reset();
    delete mBridge;
    mBridge = nullptr;
}

void KTXStreamlabsConnection::LoadFinished(bool ok)
{
    if (!ok) {
        KTXLOG("The Streamlabs socket page did not load");
        return;
    }
    if (!mPage)
        return;
    const QString server = KTXServiceEndpoints::of(AccountTypeStreamlabs).socket.toString(QUrl::FullyEncoded);
    ++mConnectCount;
    mPage->runJavaScript(connectScript(mSocketToken, server), [](const QVariant& result) {
        KTXLOG("js resultCallback: %s", result.toString().toUtf8().constData());
    });
}

void KTXStreamlabsConnection::OnSocketEvent(QString inData)
{
    if (inData.isEmpty())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(inData.toUtf8());
    const QJsonValue type = document.object().value(QStringLiteral("type"));
    if (!document.isObject() || !type.isString()) {
        KTXLOG("Ignored a Streamlabs socket event without a type");
        return;
    }
    const QString name = type.toString();
    if (name == QLatin1String("pauseQueue"))
        emit onSocketPauseQueue(true);
    else if (name == QLatin1String("unpauseQueue"))
        emit onSocketPauseQueue(false);
    else if (name == QLatin1String("muteVolume"))
        emit onSocketVolumeMute(true);
    else if (name == QLatin1String("unmuteVolume"))
        emit onSocketVolumeMute(false);
}
