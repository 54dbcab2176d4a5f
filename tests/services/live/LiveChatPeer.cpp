#include "LiveChatPeer.h"

#include "services/oauth/KTXOAuthWebWindow.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/youtube/KTXLiveChat.h"

#include <QApplication>

const QString kClientId = QStringLiteral("yt-test-client");
const QString kStoredAccess = QStringLiteral("stored-access-7d1c");
const QString kStoredRefresh = QStringLiteral("stored-refresh-2b8e");

namespace {

const QString kSecret = QStringLiteral("yt-test-secret-9f3e");

QString tokenOf(const FakeHttpRequest& request)
{
    const QByteArray authorization = request.header("authorization");
    if (authorization.startsWith("Bearer "))
        return QString::fromUtf8(authorization.mid(7));
    return request.query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
}

} // namespace

LiveChatPeer::LiveChatPeer(bool tls)
{
    mStarted = tls ? http.startTls() : http.start();
    if (!mStarted)
        return;
    if (tls)
        http.trustForThisProcess();
    oauth = std::make_unique<FakeOAuthServer>(http, kClientId, kSecret, QStringLiteral("http://127.0.0.1:8888/"));
    oauth->alsoServe(QStringLiteral("/o/oauth2/v2/auth"), QStringLiteral("/oauth2/v4/token"));
    validTokens << kStoredAccess;
    for (int i = 1; i <= 20; ++i)
        validTokens << QStringLiteral("access-%1").arg(i); // what the OAuth server issues

    setDefault("/oauth2/v3/userinfo",
               FakeHttpResponse::json(200, R"({"sub":"1","name":"Tess Ter","email":"tess@example.com"})"));
    setDefault("/youtube/v3/liveBroadcasts",
               FakeHttpResponse::json(200, R"({"items":[{"id":"b1","snippet":{"channelId":"ch1","liveChatId":"chat1"},)"
                                           R"("status":{"lifeCycleStatus":"live"}}]})"));
    setDefault("/youtube/v3/liveChat/messages", FakeHttpResponse::json(200, R"({"id":"m1"})"));
    setDefault("/youtube/partner/v1/liveCuepoints", FakeHttpResponse::json(200, R"({"id":"cue1"})"));
    setDefault(
        "/youtube/v3/videos",
        FakeHttpResponse::json(200, R"({"items":[{"id":"b1","liveStreamingDetails":{"concurrentViewers":"3"}}]})"));
    serve("GET", "/oauth2/v3/userinfo");
    serve("GET", "/youtube/v3/liveBroadcasts");
    serve("POST", "/youtube/v3/liveChat/messages");
    serve("POST", "/youtube/partner/v1/liveCuepoints");
    serve("GET", "/youtube/v3/videos");

    KTXServiceEndpoint endpoint;
    endpoint.api = http.url(QStringLiteral("/"));
    endpoint.signIn = endpoint.api;
    endpoint.clientId = kClientId;
    endpoint.clientSecret = kSecret;
    KTXServiceEndpoints_SetForTesting(AccountTypeLiveChat, endpoint);
}

LiveChatPeer::~LiveChatPeer()
{
    KTXServiceEndpoints_ResetForTesting();
}

void LiveChatPeer::serve(const QByteArray& method, const QString& path)
{
    http.route(method, path, [this, path](const FakeHttpRequest& request) {
        if (!validTokens.contains(tokenOf(request)))
            return FakeHttpResponse::json(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})");
        QList<FakeHttpResponse>& queued = mScripts[path];
        return queued.isEmpty() ? mDefaults.value(path) : queued.takeFirst();
    });
}

QVariantMap storedCredentials()
{
    return QVariantMap{
        {QStringLiteral("token.") + kClientId, kStoredAccess},
        {QStringLiteral("refreshtoken.") + kClientId, kStoredRefresh},
        {QStringLiteral("expires.") + kClientId, QString()},
        {QStringLiteral("linked.") + kClientId, QStringLiteral("1")},
        {QStringLiteral("extratokens.") + kClientId, QString()},
    };
}

void LiveChatResults::record(KTXLiveChat* service)
{
    QObject::connect(service, &KTXServiceInstance::linkingSucceeded, [this](QVariant q, KTXAccountsSettingsMap s) {
        linked.append({q, s});
    });
    QObject::connect(service, &KTXServiceInstance::linkingFailed, [this] { ++failed; });
    QObject::connect(service, &KTXServiceInstance::settingsUpdated,
                     [this](KTXAccountsSettingsMap s) { updated.append(s); });
    QObject::connect(service, &KTXLiveChat::messagePosted, [this](int n, QString text, QString last) {
        messages.append({n, text, last});
    });
    QObject::connect(service, &KTXLiveChat::viewersQueried, [this](int n, QString text) {
        viewers.append({n, text, QString()});
    });
    QObject::connect(service, &KTXLiveChat::adsStarted, [this](int n, QString text) {
        ads.append({n, text, QString()});
    });
}

KTXOAuthWebWindow* visibleSignInWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<KTXOAuthWebWindow*>(widget);
        if (window && window->isVisible())
            return window;
    }
    return nullptr;
}

int signInWindowCount()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<KTXOAuthWebWindow*>(widget) && widget->isVisible() ? 1 : 0;
    return count;
}
