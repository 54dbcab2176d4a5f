// The peers of the Mixer tests, in the test process on 127.0.0.1: the REST
// interface on a FakeHttpServer (current user, chat info, channel, channel
// preferences read and write; a token it does not know gets a 401) and the
// chat on a QWebSocketServer that records every frame and answers by script.
// The service's endpoints point at the REST server while the peer exists.
#pragma once

#include "support/QtMessageCapture.h"

#include "services/base/KTXServiceInstance.h"
#include "support/FakeHttpServer.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QWebSocketServer>

#include <functional>
#include <memory>

class KTXMixer;
class QWebSocket;

extern const QString kClientId;
extern const QString kStoredAccess;
extern const QString kChatKey;
extern const int kUserId;
extern const int kChannelId;

// The chat service: by default an "auth" frame is answered with a reply of
// the same id and "error" null, a "msg" frame with the posted text echoed at
// data.message.message[0].text, a "clearMessages" frame with a plain reply.
// A script returns the frames to send back for one frame (empty: no answer);
// "close" as the only answer closes the connection.
class ChatPeer : public QObject
{
    Q_OBJECT

public:
    using Script = std::function<QStringList(const QJsonObject& frame)>;

    ChatPeer();
    ~ChatPeer() override;
    bool started() const { return mServer.isListening(); }
    QString url() const;

    static QStringList defaultAnswer(const QJsonObject& frame);
    void setScript(Script script) { mScript = std::move(script); }
    // Sends a frame to every open connection.
    void sendToAll(const QString& frame);

    QStringList frames; // every frame received, as sent
    QList<QJsonObject> parsed;
    int connections = 0;
    int open() const;

private:
    void onNewConnection();

    QWebSocketServer mServer;
    QList<QWebSocket*> mSockets;
    Script mScript;
};

class MixerPeer
{
public:
    MixerPeer();
    ~MixerPeer();
    bool started() const { return mStarted && chat.started(); }

    // Answers of a route: the queued ones first, then the default.
    void script(const QString& key, const QList<FakeHttpResponse>& replies) { mScripts[key] = replies; }
    void setDefault(const QString& key, const FakeHttpResponse& reply) { mDefaults[key] = reply; }
    void setChatInfo(const QByteArray& body) { setDefault("GET /api/v1/chats/77", FakeHttpResponse::json(200, body)); }

    FakeHttpServer http;
    ChatPeer chat;
    QStringList validTokens;

private:
    void serve(const QByteArray& method, const QString& path);

    bool mStarted = false;
    QHash<QString, QList<FakeHttpResponse>> mScripts;
    QHash<QString, FakeHttpResponse> mDefaults;
};

QVariantMap storedCredentials();

// Every result signal of one service, in order of arrival.
struct MixerResults
{
    struct Result
    {
        QString signal;
        int number;
        QString text;
        QString last;
    };
    QList<Result> all;
    QList<QVariant> linkedQueries;
    QList<KTXAccountsSettingsMap> linkedSettings;
    int failed = 0;
    QList<KTXAccountsSettingsMap> updated;

    int total() const { return all.size() + linkedQueries.size() + failed + updated.size(); }
    void clear() { *this = MixerResults(); }
    void record(KTXMixer* service);
};
