// The worker of one Twitch client (KTXTwitch): lives on the client's thread
// "TwitchNetworking" and does what blocks or needs an event loop of its own:
// the chat connection (IrcClient), through which lines go to the account's
// channel, and the viewer count, a blocking GET of the service's streams
// over libcurl of at most 9 seconds with the account's token.
//
// Reached only through queued signals: doReconnectToChannel, doPostChatMsg
// and doQueryViewers in, messagePosted, viewersQueried and
// viewerTokenRefused out. It relies on libcurl's global initialisation,
// done by the main window.
//
// Chat lines are paced: at most 20 lines go out in any 30 seconds (the
// service's safe limit); further lines wait, in order, and a message is
// answered once its last line went out.
//
// Result of a chat line (messagePosted):
//   no chat client yet        1235 "ERROR"
//   connected                 0, or 1 at the first line refused (later lines dropped)
//   connecting                2 "WAIT, WE'RE CONNECTING", then a 250 ms pause
//   closed                    2 "Connection is closed", reconnect asked, 250 ms pause
//   inactive, waiting,
//   closing or in error       1 "ERROR", reconnect asked
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

class IrcClient;
class QTimer;

class KTXTwitchNetworking : public QObject
{
    Q_OBJECT

public:
    KTXTwitchNetworking();
    ~KTXTwitchNetworking() override;

    // The lines of a message: CR LF and lone CR count as LF; empty parts kept.
    static QStringList splitLines(const QString& message);
    // The viewers of a streams reply: "viewer_count" of the first entry of
    // "data", -1 when "data" is empty (the channel is offline) or the reply
    // is not one.
    static int viewersOf(const QByteArray& reply);
    // The viewer-count address of a user id (percent-encoded into the query).
    static QByteArray viewersUrl(const QString& userId);

signals:
    void messagePosted(int errNo, QString errMsg, QString lastMessage, bool inTryToReconnect);
    void viewersQueried(int numOfViewers, QString errMsg);
    // The service refused the token of a viewer count (HTTP 401);
    // afterRefresh is the query's own flag.
    void viewerTokenRefused(bool afterRefresh);

public slots:
    void doReconnectToChannel(QString inAccountName, QString inAccessToken);
    void doPostChatMsg(QString message);
    // afterRefresh: the query asks again with a token refreshed for it.
    void doQueryViewers(QString userId, QString accessToken, bool afterRefresh = false);
    // Quits a connected chat and ends one that is still connecting.
    void doLeaveChannel();

private:
    struct Outgoing
    {
        QString message;
        QStringList lines;
        int next = 0;
    };
    // Sends the waiting lines the pace allows; arms the pace timer for the rest.
    void sendWaitingLines();
    // Milliseconds until one more line may go out (0: now).
    qint64 paceWait();

    IrcClient* mIrcClient = nullptr;
    QList<Outgoing> mOutbox;
    std::deque<qint64> mSentAt; // when the recent lines went out (mClock)
    QElapsedTimer mClock;
    QTimer* mPaceTimer;
};
