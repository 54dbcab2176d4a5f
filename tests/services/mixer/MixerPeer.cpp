#include "MixerPeer.h"

#include "services/mixer/KTXMixer.h"

#include <QJsonArray>
#include <QJsonDocument>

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

ChatPeer::ChatPeer() : ChatSocketPeer(Transport::WebSocket)
{
    mScript = &ChatPeer::defaultAnswer;
}

QString ChatPeer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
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

void ChatPeer::messageReceived(int connection, const QByteArray& message)
{
    const QString text = QString::fromUtf8(message);
    frames << text;
    const QJsonObject frame = QJsonDocument::fromJson(message).object();
    parsed << frame;
    const QStringList answers = mScript(frame);
    if (answers == QStringList{QStringLiteral("close")}) {
        close(connection);
        return;
    }
    for (const QString& answer : answers)
        send(connection, answer.toUtf8());
}

MixerPeer::MixerPeer()
    : ChatServicePeer({AccountTypeMixer, kClientId, QStringLiteral("mixer-test-secret"),
                       R"({"statusCode":401,"error":"Unauthorized"})"})
{
    if (!start())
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
    pointEndpoints();
}

QVariantMap storedCredentials()
{
    return linkedCredentials(kClientId, kStoredAccess, kStoredRefresh);
}

void MixerResults::record(KTXMixer* service)
{
    recordAccount(service);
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
