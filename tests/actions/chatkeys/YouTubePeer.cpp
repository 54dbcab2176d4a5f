#include "YouTubePeer.h"

#include "services/oauth/KTXServiceEndpointsTesting.h"

namespace {

const QString kClient = QStringLiteral("yt-keys-client");
const QString kAccess = QStringLiteral("yt-keys-access-3c1");

QString tokenOf(const FakeHttpRequest& request)
{
    const QByteArray authorization = request.header("authorization");
    if (authorization.startsWith("Bearer "))
        return QString::fromUtf8(authorization.mid(7));
    return request.query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
}

} // namespace

const QString YouTubePeer::kEmail = QStringLiteral("tess@example.com");

YouTubePeer::YouTubePeer()
{
    mStarted = http.start();
    if (!mStarted)
        return;
    validTokens << kAccess;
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
    endpoint.clientId = kClient;
    endpoint.clientSecret = QStringLiteral("yt-keys-secret");
    KTXServiceEndpoints_SetForTesting(AccountTypeLiveChat, endpoint);
}

YouTubePeer::~YouTubePeer()
{
    KTXServiceEndpoints_ResetForTesting();
}

void YouTubePeer::serve(const QByteArray& method, const QString& path)
{
    http.route(method, path, [this, path](const FakeHttpRequest& request) {
        if (!validTokens.contains(tokenOf(request)))
            return FakeHttpResponse::json(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})");
        QList<FakeHttpResponse>& queued = mScripts[path];
        return queued.isEmpty() ? mDefaults.value(path) : queued.takeFirst();
    });
}

QVariantMap YouTubePeer::storedCredentials()
{
    return QVariantMap{
        {QStringLiteral("token.") + kClient, kAccess},
        {QStringLiteral("refreshtoken.") + kClient, QStringLiteral("yt-keys-refresh")},
        {QStringLiteral("expires.") + kClient, QString()},
        {QStringLiteral("linked.") + kClient, QStringLiteral("1")},
        {QStringLiteral("extratokens.") + kClient, QString()},
    };
}
