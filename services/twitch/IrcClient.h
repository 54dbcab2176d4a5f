// The Twitch chat connection of one account: an IRC connection (Communi) to
// the service's chat server that joins the account's own channel "#<login>"
// and posts lines there. The chat endpoint ("ircs://host:port" over TLS with
// the certificate checked, "irc://host:port" plain) comes from the service
// table; the password is "oauth:" and the access token.
//
// Guards against the peer and the server's limits:
//   - a line from the peer longer than kMaxPeerLineBytes (or that much data
//     without a line end) closes the connection with a log line; the reader
//     never grows without bound;
//   - a PRIVMSG longer than IRC's 512 bytes (kMaxCommandBytes, CR LF
//     included) is not sent: sendMsg refuses it.
//
// Created by the Twitch worker on its thread; every call runs on that thread.
#pragma once

#include <IrcConnection>
#include <QObject>
#include <QString>

class IrcClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxPeerLineBytes = 8192;
    static constexpr int kMaxCommandBytes = 512;

    explicit IrcClient(QObject* parent = nullptr);
    // Quits and closes a connected chat first.
    ~IrcClient() override;

    // Looks the chat host up (once per connection, on a lookup thread: the
    // worker's thread goes on meanwhile) and then opens the connection with
    // the JOIN of "#" + userName kept until the server has welcomed the
    // client. A host that is not found is logged and leaves the chat
    // closed.
    void connectToChannel(const QString& userName, const QString& accessToken);
    // A connected chat: QUIT, then close. A lookup under way opens nothing.
    void disconnectChannel();
    // Closes the connection in whatever state it is (one still connecting
    // or looking its host up too).
    void closeConnection();
    // Sends one line to the channel; false when the chat is not connected,
    // the line is too long or the library refused it.
    bool sendMsg(const QString& text);

    // Connecting while the host is looked up.
    IrcConnection::Status status() const;
    bool isConnected() const;

    // The PRIVMSG line as it goes to the server, without CR LF.
    static QByteArray messageLine(const QString& channel, const QString& text);

public slots:
    void onConnected();

private:
    // Opens the connection to the chat endpoint once its host was found.
    void open(const QString& userName, const QString& accessToken);
    // A lookup under way opens nothing when it answers.
    void forgetLookup();

    IrcConnection mIrcConnection;
    quint64 mAttempt = 0;    // the connection asked for last
    bool mLookingUp = false; // its host lookup has not answered yet
};
