// The peers of the Mixer tests, in the test process on 127.0.0.1: the REST
// interface (current user, chat info, channel, channel preferences read and
// write; a token it does not know gets a 401) and the chat on a WebSocket
// server that records every frame and answers by script. The service's
// endpoints point at the REST server while the peer exists.
#pragma once

#include "support/QtMessageCapture.h"

#include "support/ChatServicePeer.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <functional>

class KTXMixer;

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
class ChatPeer : public ChatSocketPeer
{
    Q_OBJECT

public:
    using Script = std::function<QStringList(const QJsonObject& frame)>;

    ChatPeer();
    QString url() const;

    static QStringList defaultAnswer(const QJsonObject& frame);
    void setScript(Script script) { mScript = std::move(script); }
    // Sends a frame to every open connection.
    void sendToAll(const QString& frame) { ChatSocketPeer::sendToAll(frame.toUtf8()); }

    QStringList frames; // every frame received, as sent
    QList<QJsonObject> parsed;
    int connections = 0;

protected:
    void connected(int) override { ++connections; }
    void messageReceived(int connection, const QByteArray& message) override;

private:
    Script mScript;
};

class MixerPeer : public ChatServicePeer
{
public:
    MixerPeer();
    bool started() const { return ChatServicePeer::started() && chat.started(); }

    void setChatInfo(const QByteArray& body) { setDefault("GET /api/v1/chats/77", FakeHttpResponse::json(200, body)); }

    ChatPeer chat;
};

QVariantMap storedCredentials();

// Every result signal of one service, in order of arrival.
struct MixerResults : AccountResults
{
    struct Result
    {
        QString signal;
        int number;
        QString text;
        QString last;
    };
    QList<Result> all;

    int total() const { return all.size() + linkedQueries.size() + failed + updated.size(); }
    void clear() { *this = MixerResults(); }
    void record(KTXMixer* service);
};
