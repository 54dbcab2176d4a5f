// The worker of one Twitch client (KTXTwitch): lives on the client's thread
// "TwitchNetworking" and does what blocks or needs an event loop of its own:
// the chat connection (IrcClient), through which lines and chat commands go
// to the account's channel, and the viewer count, a blocking GET over
// libcurl of at most 9 seconds.
//
// Reached only through queued signals: doReconnectToChannel, doPostChatMsg
// and doQueryViewers in, messagePosted and viewersQueried out. It relies on
// libcurl's global initialisation, done by the main window.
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
#include <QObject>
#include <QString>
#include <QStringList>

class IrcClient;

class KTXTwitchNetworking : public QObject
{
    Q_OBJECT

public:
    KTXTwitchNetworking();
    ~KTXTwitchNetworking() override;

    // The lines of a message: CR LF and lone CR count as LF; empty parts kept.
    static QStringList splitLines(const QString& message);
    // The viewers of a stream reply, -1 when the channel is offline or the
    // reply is not one.
    static int viewersOf(const QByteArray& reply);
    // The viewer-count address of a user id (percent-encoded into the path).
    static QByteArray viewersUrl(const QString& userId);

signals:
    void messagePosted(int errNo, QString errMsg, QString lastMessage, bool inTryToReconnect);
    void viewersQueried(int numOfViewers, QString errMsg);

public slots:
    void doReconnectToChannel(QString inAccountName, QString inAccessToken);
    void doPostChatMsg(QString message);
    void doQueryViewers(QString userId);
    // Quits a connected chat and ends one that is still connecting.
    void doLeaveChannel();

private:
    IrcClient* mIrcClient = nullptr;
};
