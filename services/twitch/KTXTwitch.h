// The Twitch service of one account (account type 5): links the account
// (stored tokens or a sign-in, then the user's identity), and serves the
// Twitch actions: the channel's game and title, clips, chat lines (chat
// commands such as ".slow 30" are lines too) and the viewer count on the
// repeater "viewers".
//
// The REST requests run through the connection on the client's thread, each
// tagged with the "type" of its refCon:
//   1971 the link (OAuth)       -> 1972 the identity, GET "/kraken/user"
//   1973 game and title, PUT "/kraken/channels/<id>"   -> setGameAndStatusFinished
//   1974 a clip, POST "/helix/clips?broadcaster_id=<id>" (bearer) -> createClipFinished
// Chat and the viewer count run on the worker (KTXTwitchNetworking) on the
// thread "TwitchNetworking", reached only by queued signals. The chat
// connects after each successful identity reply, after each token refresh
// that stored a token (0, 204, 302) and after a chat result asking for it.
//
// Result numbers: 0 success, 1 failure, 2 the chat is not ready, 3 the API
// host does not resolve, 204 the token was refused (clips), 1235 not linked
// in this run although the host resolves (or, for chat, no chat client yet).
//
// Traces go to Qt's debug output ("### Twitch RESP..."); the link's reply
// (the token) and token fields are masked.
//
// Lives on the GUI thread; deleting it quits and waits for its worker thread.
#pragma once

#include "services/base/KTXOAuthServiceInstance.h"

#include <QMetaType>
#include <QThread>

class KTXTwitchNetworking;

// The kind of request a repost map carries ("RepostTypeKey").
enum RepostType : qint32
{
    RepostNone = 0,
    RepostGameAndStatus = 1,
    RepostClip = 2,
};
Q_DECLARE_METATYPE(RepostType)

class KTXTwitch : public KTXOAuthServiceInstance
{
    Q_OBJECT

public:
    enum RequestType
    {
        kLink = 1971,
        kUser = 1972,
        kGameAndStatus = 1973,
        kClip = 1974,
    };

    explicit KTXTwitch(bool linkingOnly);
    ~KTXTwitch() override;

    void RepostLastMessage(const QVariant& lastMessage) override;
    // Leaves the chat; it is not joined again.
    void accountRemoved() override;

    void setGameAndStatus(QString game, QString title);
    void createClip();
    void postChatMessage(QString line);
    void queryViewers();

    // The body of a game-and-title change; each text placed once as JSON
    // string content.
    static QByteArray gameAndStatusBody(const QString& game, const QString& title);
    // The first non-empty "edit_url" of a clip reply's "data" array.
    static QString clipEditUrl(const QByteArray& reply);

    QThread* networkingThread() { return &mNetworkingThread; }

signals:
    void signalReconnectToChannel(QString inAccountName, QString inAccessToken);
    void signalPostChatMsg(QString message);
    void signalQueryViewers(QString inUserId);
    void signalLeaveChannel();
    void chatMsgPosted(int errNo, QString errMsg, QString lastMessage);
    void viewersQueried(int numOfViewers, QString errMsg);
    void setGameAndStatusFinished(int errNo);
    void createClipFinished(int errNo, QString createdClip);

public slots:
    void onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                           QVariant refCon) override;
    void onSettingsUpdated(QNetworkReply::NetworkError error) override;

private slots:
    void handleMessagePosted(int errNo, QString errMsg, QString lastMessage, bool inTryToReconnect);
    void handleViewersQueried(int numOfViewers, QString errMsg);
    void onRepeaterTimeout(QString repeaterName, QMap<void*, QVariant> refCons);

protected:
    KTXOAuthConnection* createConnection() override;

private:
    void queryUser(const QVariant& last);
    void onUserReply(const QByteArray& data, const QVariant& last);
    // 0 when a connection exists; else 3 or 1235 with the shared text.
    int unlinkedAnswer(QString* errMsg) const;
    QVariantMap headers(bool withBody) const;
    QString accessToken() const;
    // Joins the chat with the account's name and access token; a token
    // known to expire soon is refreshed first (the refresh joins it).
    void reconnectChat(const QString& name);

    QThread mNetworkingThread;
    KTXTwitchNetworking* mNetworking; // lives on mNetworkingThread, deleted as it finishes
};
