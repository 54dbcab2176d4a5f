#include "AccountMgrPeers.h"

#include "services/accounts/KTXAccountStorage.h"
#include "services/oauth/KTXBrowserSignIn.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace accountmgrtest {

namespace {

const QString kSecret = QStringLiteral("accountmgr-test-secret");

QString emailOf(const Seed& seed)
{
    return seed.name + QStringLiteral("@example.com");
}

// The scopes the Twitch keys need: every Twitch token of these peers has them.
const QStringList kTwitchScopes{"user:read:email",
                                "channel:manage:broadcast",
                                "clips:edit",
                                "channel:edit:commercial",
                                "moderator:manage:chat_settings",
                                "chat:edit",
                                "chat:read"};

QString tokenOf(const FakeHttpRequest& request)
{
    const QByteArray authorization = request.header("authorization");
    for (const char* scheme : {"Bearer ", "OAuth "}) {
        if (authorization.startsWith(scheme))
            return QString::fromUtf8(authorization.mid(int(qstrlen(scheme))));
    }
    return request.query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QString clientIdOf(AccountType type)
{
    return QStringLiteral("accountmgr-client-%1").arg(int(type));
}

QString displayNameOf(const Seed& seed)
{
    switch (seed.type) {
    case AccountTypeLiveChat:
        return QStringLiteral("%1 (%2)").arg(seed.name, seed.id);
    case AccountTypeMixer:
        return QStringLiteral("%1 (%2)").arg(seed.name, emailOf(seed));
    default:
        return seed.name;
    }
}

QVariantMap credentialsOf(const Seed& seed)
{
    const QString id = clientIdOf(seed.type);
    const QString linked = seed.linked ? QStringLiteral("1") : QStringLiteral("0");
    if (seed.type == AccountTypeTwitter) {
        const QJsonObject extra{{"screen_name", seed.name}, {"user_id", seed.id}};
        return QVariantMap{
            {QStringLiteral("token.") + id, seed.token},
            {QStringLiteral("tokensecret.") + id, seed.token + QStringLiteral("-secret")},
            {QStringLiteral("linked.") + id, linked},
            {QStringLiteral("extratokens.") + id, QString::fromUtf8(json(extra))},
        };
    }
    QVariantMap credentials{
        {QStringLiteral("token.") + id, seed.token},
        {QStringLiteral("refreshtoken.") + id, seed.token + QStringLiteral("-refresh")},
        {QStringLiteral("expires.") + id, QString()},
        {QStringLiteral("linked.") + id, linked},
        {QStringLiteral("extratokens.") + id, QString()},
    };
    if (seed.type == AccountTypeTipeeeStream && seed.linked)
        credentials.insert(QStringLiteral("apiKey"), seed.token + QStringLiteral("-apikey"));
    return credentials;
}

AccountAbstract* recordOf(const Seed& seed)
{
    AccountAbstract* record = createAccountForSettingsKey(accountSettingsKey(seed.type));
    if (!record)
        return nullptr;
    KTXAccountsSettingsMap settings{
        {QStringLiteral("displayName"), displayNameOf(seed)},
        {QStringLiteral("createTime"), qint64(1700000000000)},
        {QStringLiteral("name"), seed.name},
        {QStringLiteral("token"), credentialsOf(seed)},
    };
    switch (seed.type) {
    case AccountTypeTwitch:
        settings.insert(QStringLiteral("id"), seed.id);
        settings.insert(QStringLiteral("email"), emailOf(seed));
        break;
    case AccountTypeTipeeeStream:
        settings.insert(QStringLiteral("id"), seed.id);
        settings.insert(QStringLiteral("pseudo"), seed.name);
        break;
    case AccountTypeMixer:
        settings.insert(QStringLiteral("userId"), seed.id);
        settings.insert(QStringLiteral("email"), emailOf(seed));
        break;
    default:
        settings.insert(QStringLiteral("userId"), seed.id);
        break;
    }
    record->loadFromMap(settings);
    return record;
}

void storeAccounts(const QList<Seed>& seeds)
{
    for (int type = 1; type <= 6; ++type) {
        KTXAccountList records;
        for (const Seed& seed : seeds) {
            if (int(seed.type) == type)
                records << recordOf(seed);
        }
        if (!records.isEmpty())
            saveAccountsToSettings(accountSettingsKey(AccountType(type)), records);
        qDeleteAll(records);
    }
}

ServicePeers::ServicePeers()
{
    mStarted = twitter.start() && youtube.start() && mixer.start() && streamlabs.start() && twitch.start() &&
               tipeeestream.start() && irc.listen(QHostAddress::LocalHost);
    if (!mStarted)
        return;

    // The chat connection is accepted and left alone.
    QObject::connect(&irc, &QTcpServer::newConnection, &irc, [this] {
        while (QTcpSocket* socket = irc.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });

    const auto point = [](AccountType type, FakeHttpServer& http) {
        KTXServiceEndpoint endpoint;
        endpoint.api = http.url(QStringLiteral("/"));
        endpoint.signIn = endpoint.api;
        endpoint.upload = endpoint.api;
        endpoint.clientId = clientIdOf(type);
        endpoint.clientSecret = kSecret;
        return endpoint;
    };
    KTXServiceEndpoints_SetForTesting(AccountTypeTwitter, point(AccountTypeTwitter, twitter));
    KTXServiceEndpoints_SetForTesting(AccountTypeLiveChat, point(AccountTypeLiveChat, youtube));
    KTXServiceEndpoints_SetForTesting(AccountTypeMixer, point(AccountTypeMixer, mixer));
    KTXServiceEndpoints_SetForTesting(AccountTypeStreamlabs, point(AccountTypeStreamlabs, streamlabs));
    KTXServiceEndpoint twitchEndpoint = point(AccountTypeTwitch, twitch);
    twitchEndpoint.chat = QUrl(QStringLiteral("irc://127.0.0.1:%1").arg(irc.serverPort()));
    KTXServiceEndpoints_SetForTesting(AccountTypeTwitch, twitchEndpoint);
    KTXServiceEndpoints_SetForTesting(AccountTypeTipeeeStream, point(AccountTypeTipeeeStream, tipeeestream));

    // The service's registered redirect, on the port the sign-ins take it on.
    twitchOAuth = std::make_unique<FakeOAuthServer>(
        twitch, clientIdOf(AccountTypeTwitch), kSecret,
        QStringLiteral("http://localhost:%1").arg(KTXBrowserSignIn::redirectPort(8888)));
    twitchOAuth->alsoServe(QStringLiteral("/oauth2/authorize"), QStringLiteral("/oauth2/token"));
    twitchOAuth->setScopeList(true);
    twitch.route("GET", QStringLiteral("/oauth2/validate"),
                 [this](const FakeHttpRequest& request) { return twitchValidation(request); });

    const auto route = [this](FakeHttpServer& http, const QByteArray& method, const QString& path, AccountType type) {
        http.route(method, path, [this, type](const FakeHttpRequest& request) { return identity(type, request); });
    };
    route(youtube, "GET", QStringLiteral("/oauth2/v3/userinfo"), AccountTypeLiveChat);
    youtube.route("GET", QStringLiteral("/youtube/v3/liveBroadcasts"), FakeHttpResponse::json(200, R"({"items":[]})"));
    route(mixer, "GET", QStringLiteral("/api/v1/users/current"), AccountTypeMixer);
    route(twitch, "GET", QStringLiteral("/helix/users"), AccountTypeTwitch);
    route(streamlabs, "GET", QStringLiteral("/api/v2.0/user"), AccountTypeStreamlabs);
    streamlabs.route("GET", QStringLiteral("/api/v2.0/socket/token"), FakeHttpResponse::json(404, "{}"));
    twitter.route("POST", QStringLiteral("/2/tweets"),
                  FakeHttpResponse::json(201, R"({"data":{"id":"1","text":"x"}})"));
}

FakeHttpResponse ServicePeers::twitchValidation(const FakeHttpRequest& request)
{
    const QByteArray authorization = request.header("authorization");
    const QString token = authorization.startsWith("OAuth ") ? QString::fromUtf8(authorization.mid(6)) : QString();
    const bool known = (mByToken.contains(token) && mByToken.value(token).type == AccountTypeTwitch) ||
                       (token.startsWith(QLatin1String("access-")) && !mTwitchSignIn.id.isEmpty());
    if (!known)
        return FakeHttpResponse::json(401, R"({"status":401,"message":"invalid access token"})");
    return FakeHttpResponse::json(200, json({{"client_id", clientIdOf(AccountTypeTwitch)},
                                             {"scopes", QJsonArray::fromStringList(kTwitchScopes)},
                                             {"expires_in", 3600}}));
}

ServicePeers::~ServicePeers()
{
    KTXServiceEndpoints_ResetForTesting();
}

void ServicePeers::serve(const Seed& seed)
{
    mByToken.insert(seed.token, seed);
}

FakeHttpResponse ServicePeers::identity(AccountType type, const FakeHttpRequest& request)
{
    const QString token = tokenOf(request);
    if (type == AccountTypeTwitch && !mByToken.contains(token) && token.startsWith(QLatin1String("access-")) &&
        !mTwitchSignIn.id.isEmpty()) {
        Seed bound = mTwitchSignIn;
        bound.token = token;
        mByToken.insert(token, bound);
    }
    const auto found = mByToken.constFind(token);
    if (found == mByToken.constEnd() || found->type != type)
        return FakeHttpResponse::json(401, R"({"error":"invalid token"})");
    const Seed& seed = found.value();
    switch (type) {
    case AccountTypeLiveChat:
        return FakeHttpResponse::json(200, json({{"sub", "1"}, {"name", seed.name}, {"email", seed.id}}));
    case AccountTypeMixer:
        return FakeHttpResponse::json(200, json({{"id", seed.id.toInt()},
                                                 {"username", seed.name},
                                                 {"email", emailOf(seed)},
                                                 {"channel", QJsonObject{{"id", seed.id.toInt() + 1000}}}}));
    case AccountTypeTwitch:
        if (request.header("client-id") != clientIdOf(AccountTypeTwitch).toUtf8())
            return FakeHttpResponse::json(401, R"({"error":"Unauthorized","status":401,"message":"Client ID"})");
        return FakeHttpResponse::json(200, json({{"data", QJsonArray{QJsonObject{{"id", seed.id},
                                                                                 {"login", seed.name},
                                                                                 {"display_name", seed.name},
                                                                                 {"email", emailOf(seed)}}}}}));
    case AccountTypeStreamlabs:
        return FakeHttpResponse::json(
            200, json({{"streamlabs", QJsonObject{{"id", seed.id.toInt()}, {"display_name", seed.name}}}}));
    default:
        return FakeHttpResponse::json(404, "{}");
    }
}

} // namespace accountmgrtest
