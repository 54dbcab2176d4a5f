// The YouTube live-chat service of one account (account type 2): links the
// account (stored tokens or a sign-in, then the user's e-mail address and
// name, then a check of the broadcast list), and offers the chat actions a
// chat message, an ad break and the viewer count on the repeater "viewers".
//
// Every operation first asks for the account's live broadcast
// (liveBroadcasts.list with broadcastStatus=active, which lists only what
// is live now however many broadcasts the channel has), then makes the
// request that needs it: the chat message into its live chat, the ad break
// as a cue point of the broadcast (liveBroadcasts/cuepoint), the viewer
// count from the video's live-streaming details. While nothing is live a
// look at the viewer count is that one list request, the cheapest there is
// (one unit of the build's daily quota). Requests made while another is
// under way (the link's user information and broadcast check at a start
// included) wait for it in the connection's line. The refCon of each request carries
// its "type" (1971 the link, 1972 user information, 1973 to 1979 the chains
// below) and what the chain needs further on; each call ends in exactly one
// result signal.
//
// Request and reply traces go to the log ("LiveChat ..."); they never carry
// a token: the link's reply (the access token) and every "access_token" and
// "refresh_token" field are masked, and e-mail addresses are shortened.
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
    // An ad break of that many seconds on the live broadcast.
    void startAds(int durationSeconds);

    // The live broadcast a list of active broadcasts yields: its first item
    // with an id (for a chat message, the first with an id and a live chat
    // id). Both empty when there is none, or the reply is no such list.
    struct Selection
    {
        QString broadcastId;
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
    void queryBroadcastsForAds(uint duration, int type);
    void insertChatMessage(const QString& message, const QString& liveChatId);
    void queryVideoViewers(const QString& broadcastId);
    void insertAdCuepoint(const QString& broadcastId, uint duration);
    void queryLiveViewers();
    void reportViewers(int count, const QString& text);

    void onUserInfo(const QByteArray& data, const QVariant& query);
    void onRequestError(int type, QNetworkReply::NetworkError error, const QByteArray& data, const QVariantMap& refCon);
};
