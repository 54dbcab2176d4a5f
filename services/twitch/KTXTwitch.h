// The Twitch service of one account (account type 5): links the account
// (stored tokens or a sign-in on the service's identity host, the token
// validated, then the user's identity), and serves the Twitch keys: the
// channel's game and title, clips, the four chat modes and commercials over
// the service's REST interface ("helix"), chat lines over IRC, and the
// viewer count on the repeater "viewers".
//
// The REST requests run through the connection on the client's thread, each
// tagged with the "type" of its refCon:
//   1971 the link (OAuth)  -> 1975 the token validated, GET "/oauth2/validate"
//                             on the identity host -> 1972 the identity,
//                             GET "/helix/users"
//   1976 a game looked up, GET "/helix/games?name=<game>"
//                          -> 1973 game and title,
//                             PATCH "/helix/channels?broadcaster_id=<id>"
//                             -> setGameAndStatusFinished
//   1974 a clip, POST "/helix/clips?broadcaster_id=<id>" (202: the clip is
//        being made) -> 1979 its confirmation, GET "/helix/clips?id=<clip>"
//        once a second until the clip is listed (createClipFinished 0 with
//        the edit address of the POST's answer) or 15 s have passed (1)
//   1977 a chat mode, PATCH "/helix/chat/settings?broadcaster_id=<id>&
//        moderator_id=<id>" -> chatModeFinished
//   1978 a commercial, POST "/helix/channels/commercial" -> commercialFinished
// Every REST request carries the "Client-Id" header; the bodies are JSON.
// The token is validated at each link and then hourly (1975 again): a token
// the service refuses, or one granted fewer scopes than the keys need (an
// account linked before they were asked for), makes every later request
// answer 204 at once, so that the key signs the account in again.
//
// Chat and the viewer count run on the worker (KTXTwitchNetworking) on the
// thread "TwitchNetworking", reached only by queued signals. The chat
// connects after each successful identity reply, after each token refresh
// that stored a token (0, 204, 302) and after a chat result asking for it.
// A viewer count refused with 401 refreshes the token and asks once more; a
// 401 to that query too marks the sign-in as needed, and the repeater's
// interval decides the next count.
//
// Result numbers: 0 success, 1 failure (the service refused the request:
// 400, 403, 404, 429, 5xx, an answer that is not what the request expects,
// an unknown game, a clip not listed in time), 2 the chat is not ready, 3
// the API host does not resolve, 204 the token was refused (401 after one
// refresh) or the account must sign in again, 1235 not linked in this run
// although the host resolves (or, for chat, no chat client yet).
//
// Reply traces ("Twitch RESP...") go to the log; the link's reply (the
// token) and token fields are masked, e-mail addresses shortened.
//
// Lives on the GUI thread; deleting it ends its worker (a viewer count under
// way is abandoned, a chat retry pause cut short) and waits for the worker's
// thread, which then ends at once.
#pragma once

#include "services/base/KTXOAuthServiceInstance.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QStringList>
#include <QThread>
#include <QTimer>

class KTXTwitchNetworking;

// The kind of request a repost map carries ("RepostTypeKey").
enum RepostType : qint32
{
    RepostNone = 0,
    RepostGameAndStatus = 1,
    RepostClip = 2,
    RepostChatMode = 3,
    RepostCommercial = 4,
};
Q_DECLARE_METATYPE(RepostType)

// The chat modes of the toggle keys.
enum TwitchChatMode : int
{
    ChatModeSubscribers = 0,
    ChatModeSlow = 1,
    ChatModeFollowers = 2,
    ChatModeEmote = 3,
};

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
        kValidate = 1975,
        kGameLookup = 1976,
        kChatMode = 1977,
        kCommercial = 1978,
        kClipCheck = 1979,
    };

    // The service's bounds of a slow chat's wait (seconds) and of a
    // followers-only chat's follow time (minutes).
    static constexpr int kSlowMinSeconds = 3;
    static constexpr int kSlowMaxSeconds = 120;
    static constexpr int kFollowersMaxMinutes = 129600;
    // How often a linked account's token is validated.
    static constexpr int kValidationIntervalMs = 3600000;
    // A clip counts as made once the service lists it, within this time of
    // its creation; it is looked for at this interval.
    static constexpr int kClipConfirmMs = 15000;
    static constexpr int kClipCheckIntervalMs = 1000;

    explicit KTXTwitch(bool linkingOnly);
    ~KTXTwitch() override;

    void RepostLastMessage(const QVariant& lastMessage) override;
    // Leaves the chat; it is not joined again.
    void accountRemoved() override;

    void setGameAndStatus(QString game, QString title);
    void createClip();
    void postChatMessage(QString line);
    // Turns a chat mode on or off; value is the slow chat's wait in seconds
    // (brought into the service's 3-120) or the followers' follow time in
    // minutes. Result: chatModeFinished with the mode's state as the
    // service answered it.
    void setChatMode(int mode, bool on, int value);
    // Runs a commercial of length seconds. Result: commercialFinished.
    void startCommercial(int length);
    void queryViewers();
    // Validates the access token now (also done at each link and hourly).
    void validateToken();

    // The body of a channel change: "game_id" and "title", each left out
    // when empty.
    static QByteArray channelBody(const QString& gameId, const QString& title);
    // The body of a chat-mode change.
    static QByteArray chatModeBody(int mode, bool on, int value);
    // The first non-empty "edit_url" of a clip reply's "data" array.
    static QString clipEditUrl(const QByteArray& reply);
    // The id of the clip whose "edit_url" clipEditUrl gives; empty when
    // there is none.
    static QString clipId(const QByteArray& reply);

    QThread* networkingThread() { return &mNetworkingThread; }
    QTimer* validationTimer() { return &mValidationTimer; }
    // The last validation found the token refused or short of scopes:
    // requests answer 204 until a link validates a sufficient token.
    bool signInNeeded() const { return mSignInNeeded; }

signals:
    void signalReconnectToChannel(QString inAccountName, QString inAccessToken);
    void signalPostChatMsg(QString message);
    void signalQueryViewers(QString inUserId, QString inAccessToken, bool inAfterRefresh);
    void signalLeaveChannel();
    void chatMsgPosted(int errNo, QString errMsg, QString lastMessage);
    void viewersQueried(int numOfViewers, QString errMsg);
    void setGameAndStatusFinished(int errNo);
    void createClipFinished(int errNo, QString createdClip);
    // on: the mode's state in the service's answer (on success), else the
    // state that was asked for.
    void chatModeFinished(int errNo, int mode, bool on);
    void commercialFinished(int errNo);

public slots:
    void onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                           QVariant refCon) override;
    void onSettingsUpdated(QNetworkReply::NetworkError error) override;

private slots:
    void handleMessagePosted(int errNo, QString errMsg, QString lastMessage, bool inTryToReconnect);
    void handleViewersQueried(int numOfViewers, QString errMsg);
    void handleViewerTokenRefused(bool afterRefresh);
    void onRepeaterTimeout(QString repeaterName, QMap<void*, QVariant> refCons);

protected:
    KTXOAuthConnection* createConnection() override;

private:
    // A viewer count; afterRefresh when it asks again with a token
    // refreshed for the count before.
    void queryViewersWith(bool afterRefresh);
    void queryUser(const QVariant& last);
    void onUserReply(const QByteArray& data, const QVariant& last);
    void validate(const QVariant& last, bool atLink);
    void onValidated(QNetworkReply::NetworkError error, const QByteArray& data, const QVariant& last, bool atLink);
    void patchChannel(const QString& gameId, const QString& title);
    void onGameLookedUp(const QByteArray& data, const QVariantMap& refCon);
    void onChatModeReply(QNetworkReply::NetworkError error, const QByteArray& data, const QVariantMap& refCon);
    // The clip the service is making: looked for until it is listed or its
    // time is up.
    void onClipStarted(const QByteArray& data);
    void checkClip(const QString& id, const QString& editUrl, qint64 startedAt);
    void onClipChecked(QNetworkReply::NetworkError error, const QByteArray& data, const QVariantMap& refCon);
    // Whether a request must not go out now. While the account must sign in
    // again, refused gets 204 at once. Without a connection the API host is
    // looked up first, on a lookup thread: once it has answered (on this
    // instance's thread, never after it is gone) refused gets 3 when the
    // host was not found, else 1235, with the shared text; or retry runs (the
    // request asks again) when a link made the connection meanwhile.
    bool notReady(const std::function<void()>& retry, const std::function<void(int, const QString&)>& refused) const;
    QVariantMap headers(bool withBody) const;
    QString accessToken() const;
    // Joins the chat with the account's name and access token; a token
    // known to expire soon is refreshed first (the refresh joins it).
    void reconnectChat(const QString& name);
    QString userId() const;

    QThread mNetworkingThread;
    KTXTwitchNetworking* mNetworking; // lives on mNetworkingThread, deleted as it finishes
    QTimer mValidationTimer;
    QElapsedTimer mClock; // the clips' confirmation times
    bool mSignInNeeded = false;
};
