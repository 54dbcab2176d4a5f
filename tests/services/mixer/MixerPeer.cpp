#include "MixerPeer.h"

#include "services/mixer/KTXMixer.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>

const QString kClientId = QStringLiteral("mixer-test-client");
const QString kStoredAccess = QStringLiteral("stored-access-5a9d");
const QString kChatKey = QStringLiteral("chat-key-c0ffee");
const int kUserId = 42;
const int kChannelId = 77;

namespace {

const QString kStoredRefresh = QStringLiteral("stored-refresh-4e1b");
QString reply(double id, const QJsonValue& data = QJsonValue::Null)
{
    QJsonObject frame{{"type", "reply"}, {"id", id}, {"error", QJsonValue::Null}, {"data", data}};
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

} // namespace

ChatPeer::ChatPeer() : mServer(QStringLiteral("chat"), QWebSocketServer::NonSecureMode)
{
    mScript = &ChatPeer::defaultAnswer;
    mServer.listen(QHostAddress::LocalHost, 0);
    connect(&mServer, &QWebSocketServer::newConnection, this, &ChatPeer::onNewConnection);
}

ChatPeer::~ChatPeer()
{
    for (QWebSocket* socket : mSockets)
        delete socket;
}

QString ChatPeer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(mServer.serverPort());
}

int ChatPeer::open() const
{
    int n = 0;
    for (QWebSocket* socket : mSockets)
        n += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return n;
}

QStringList ChatPeer::defaultAnswer(const QJsonObject& frame)
{
    const QString method = frame.value("method").toString();
    const double id = frame.value("id").toDouble();
    if (method == "auth")
        return {reply(id, QJsonObject{{"authenticated", true}})};
    if (method == "msg") {
        const QString text = frame.value("arguments").toArray().first().toString();
        const QJsonObject data{
            {"message", QJsonObject{{"message", QJsonArray{QJsonObject{{"type", "text"}, {"text", "echo:" + text}}}}}}};
        return {reply(id, data)};
    }
    return {reply(id)};
}

void ChatPeer::sendToAll(const QString& frame)
{
    for (QWebSocket* socket : mSockets)
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(frame);
}

void ChatPeer::onNewConnection()
{
    while (QWebSocket* socket = mServer.nextPendingConnection()) {
        ++connections;
        mSockets.append(socket);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
            frames << text;
            const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
            parsed << frame;
            const QStringList answers = mScript(frame);
            if (answers == QStringList{QStringLiteral("close")}) {
                socket->close();
                return;
            }
            for (const QString& answer : answers)
                socket->sendTextMessage(answer);
        });
    }
}

MixerPeer::MixerPeer()
{
    mStarted = http.start();
    if (!mStarted)
        return;
    validTokens << kStoredAccess;
    setDefault("GET /api/v1/users/current",
               FakeHttpResponse::json(200, R"({"id":42,"username":"tess","email":"tess@example.com",)"
                                           R"("channel":{"id":77,"viewersCurrent":9}})"));
    setChatInfo(QStringLiteral(R"({"endpoints":["%1"],"authkey":"%2"})").arg(chat.url(), kChatKey).toUtf8());
    setDefault("GET /api/v1/channels/77", FakeHttpResponse::json(200, R"({"id":77,"viewersCurrent":3})"));
    setDefault("GET /api/v1/channels/77/preferences",
               FakeHttpResponse::json(200, R"({"channel:slowchat":0,"channel:links:allowed":true,)"
                                           R"("channel:bannedwords":[],"hypezone:enabled":null,)"
                                           R"("channel:tweet:body":"Live now"})"));
    setDefault("POST /api/v1/channels/77/preferences",
               FakeHttpResponse::json(200, R"({"channel:slowchat":5000,"channel:links:allowed":true})"));
    serve("GET", "/api/v1/users/current");
    serve("GET", "/api/v1/chats/77");
    serve("GET", "/api/v1/channels/77");
    serve("GET", "/api/v1/channels/77/preferences");
    serve("POST", "/api/v1/channels/77/preferences");

    KTXServiceEndpoint endpoint;
    endpoint.api = http.url(QStringLiteral("/"));
    endpoint.signIn = endpoint.api;
    endpoint.clientId = kClientId;
    endpoint.clientSecret = QStringLiteral("mixer-test-secret");
    KTXServiceEndpoints_SetForTesting(AccountTypeMixer, endpoint);
}

MixerPeer::~MixerPeer()
{
    KTXServiceEndpoints_ResetForTesting();
}

void MixerPeer::serve(const QByteArray& method, const QString& path)
{
    const QString key = QString::fromLatin1(method) + QLatin1Char(' ') + path;
    http.route(method, path, [this, key](const FakeHttpRequest& request) {
        const QByteArray authorization = request.header("authorization");
        if (!authorization.startsWith("Bearer ") || !validTokens.contains(QString::fromUtf8(authorization.mid(7))))
            return FakeHttpResponse::json(401, R"({"statusCode":401,"error":"Unauthorized"})");
        QList<FakeHttpResponse>& queued = mScripts[key];
        return queued.isEmpty() ? mDefaults.value(key) : queued.takeFirst();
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

void MixerResults::record(KTXMixer* service)
{
    QObject::connect(service, &KTXServiceInstance::linkingSucceeded, [this](QVariant q, KTXAccountsSettingsMap s) {
        linkedQueries.append(q);
        linkedSettings.append(s);
    });
    QObject::connect(service, &KTXServiceInstance::linkingFailed, [this] { ++failed; });
    QObject::connect(service, &KTXServiceInstance::settingsUpdated,
                     [this](KTXAccountsSettingsMap s) { updated.append(s); });
    QObject::connect(service, &KTXMixer::messagePosted, [this](int n, QString text, QString last) {
        all.append({"message", n, text, last});
    });
    QObject::connect(service, &KTXMixer::chatCleared, [this](int n, QString text) {
        all.append({"clear", n, text, QString()});
    });
    QObject::connect(service, &KTXMixer::viewersQueried, [this](int n, QString text) {
        all.append({"viewers", n, text, QString()});
    });
    QObject::connect(service, &KTXMixer::channelPrefsUpdated, [this](int n, QString text) {
        all.append({"prefs", n, text, QString()});
    });
}
