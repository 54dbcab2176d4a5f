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
// Its owner ends it with end() (from the owner's thread) before it quits
// the thread: a viewer count under way is abandoned at once (also while it
// waits on the name server) and a chat retry pause is cut short, so that
// the thread's end never waits on the network; from then on the worker
// sends no request and emits nothing.
//
// A message goes out as its lines, empty lines left out (the chat takes no
// empty message). Chat lines are paced: at most 20 lines go out in any 30
// seconds (the service's safe limit); further lines wait, in order, and a
// message is answered once its last line went out. At most
// kMaxWaitingLines lines wait: a message that would take them past that is
// refused whole, with a log line.
//
// Result of a chat message (messagePosted):
//   no line to send           1 (nothing sent, in any state of the chat)
//   no chat client yet        1235 "ERROR"
//   connected                 0, or 1 at the first line refused (later lines dropped)
//                             or when too many lines wait already
//   connecting                2 "WAIT, WE'RE CONNECTING", then a 250 ms pause
//   closed                    2 "Connection is closed", reconnect asked, 250 ms pause
//   inactive, waiting,
//   closing or in error       1 "ERROR", reconnect asked
// The pause holds the worker, so that a post asked again at once is
// answered after it; end() cuts it short.
#pragma once

#include "services/base/KTXCurlTransfer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>

class IrcClient;
class QTimer;

class KTXTwitchNetworking : public QObject
{
    Q_OBJECT

public:
    // The most lines that wait for their turn (some 2.5 minutes at the pace).
    static constexpr int kMaxWaitingLines = 100;

    KTXTwitchNetworking();
    ~KTXTwitchNetworking() override;

    // The lines of a message: CR LF and lone CR count as LF; empty lines left
    // out.
    static QStringList splitLines(const QString& message);
    // The viewers of a streams reply: "viewer_count" of the first entry of
    // "data", -1 when "data" is empty (the channel is offline) or the reply
    // is not one.
    static int viewersOf(const QByteArray& reply);
    // The viewer-count address of a user id (percent-encoded into the query).
    static QByteArray viewersUrl(const QString& userId);

    // Any thread: the viewer count under way is abandoned and a retry pause
    // ends now; later requests are dropped, and nothing is emitted any more.
    void end();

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
    // Queues a message for the connected chat, unless too many lines wait.
    void queueMessage(const QString& message, const QStringList& lines);
    // Sends the waiting lines the pace allows; arms the pace timer for the rest.
    void sendWaitingLines();
    // The lines of the outbox that have not gone out yet.
    int waitingLines() const;
    // Milliseconds until one more line may go out (0: now).
    qint64 paceWait();
    // Holds the worker for the retry pause, or less once end() is called.
    void retryPause();

    IrcClient* mIrcClient = nullptr;
    QList<Outgoing> mOutbox;
    std::deque<qint64> mSentAt; // when the recent lines went out (mClock)
    QElapsedTimer mClock;
    QTimer* mPaceTimer;
    KTXCurlTransfer mTransfer; // its ended() is the worker's
    std::mutex mPauseMutex;
    std::condition_variable mPauseEnds;
};
