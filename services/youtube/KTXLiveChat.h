// The YouTube live-chat service of one account (account type 2): links the
// account (stored tokens or a sign-in, then the user's e-mail address and
// name, then a check of the broadcast list), and offers the chat actions a
// chat message, an ad break and the viewer count on the repeater "viewers".
//
// Every operation is a chain of two requests: the broadcast list, then the
// request that needs its identifiers. The refCon of each request carries its
// "type" (1971 the link, 1972 user information, 1973 to 1979 the chains
// below) and what the chain needs further on; each call ends in exactly one
// result signal.
//
// Request and reply traces go to Qt's debug output ("### LiveChat ...");
// they never carry a token: the link's reply (the access token) and every
// "access_token" and "refresh_token" field are masked.
//
// Lives on the GUI thread; no thread of its own.
#pragma once

#include "services/base/KTXOAuthServiceInstance.h"

#include <QJsonArray>

class KTXLiveChat : public KTXOAuthServiceInstance
{
    Q_OBJECT

public:
    enum RequestType
    {
        kLink = 1971,
        kUserInfo = 1972,
        kBroadcastCheck = 1973,
        kBroadcastsForMessage = 1974,
        kChatMessage = 1975,
        kBroadcastsForViewers = 1976,
        kVideoDetails = 1977,
        kBroadcastsForAds = 1978,
        kAdCuepoint = 1979,
    };

    explicit KTXLiveChat(bool linkingOnly);
    ~KTXLiveChat() override;

    void RepostLastMessage(const QVariant& lastMessage) override;

    void postChatMessage(QString message);
    void startAds(QString owner, int durationSeconds);

    // The identifiers a broadcast list yields: the first live broadcast with
    // a channel and a chat id; for a chat message the default broadcast when
    // none is live. Without a match each keeps the value it was last given.
    struct Selection
    {
        QString broadcastId;
        QString channelId;
        QString chatId;
    };
    static Selection selectBroadcast(const QByteArray& reply, bool forChatMessage);
    // The concurrent viewers of a video-details reply, -1 when unknown.
    static int viewersOf(const QByteArray& reply);

signals:
    void messagePosted(int errNo, QString errMsg, QString lastMessage);
    void viewersQueried(int numOfViewers, QString errMsg);
    void adsStarted(int numOfViewers, QString errMsg);

public slots:
    void onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                           QVariant refCon) override;
    void onRepeaterTimeout(QString repeaterName, QMap<void*, QVariant> refCons);

protected:
    KTXOAuthConnection* createConnection() override;

private:
    void queryUserInfo(const QVariant& query);
    void queryBroadcasts(const QVariant& query, int type);
    void queryBroadcastsForAds(const QString& owner, uint duration, int type);
    void insertChatMessage(const QString& message, const QString& liveChatId);
    void queryVideoViewers(const QString& broadcastId);
    void insertAdCuepoint(const QString& broadcastId, const QString& channelId, const QString& owner, uint duration);
    void queryLiveViewers();
    void reportViewers(int count, const QString& text);

    void onUserInfo(const QByteArray& data, const QVariant& query);
    void onRequestError(int type, QNetworkReply::NetworkError error, const QByteArray& data, const QVariantMap& refCon);
};
