// The peers of the Twitch tests, all on 127.0.0.1:
//   - TwitchRestPeer: the REST interface on a FakeHttpServer (identity,
//     channel PUT, helix clips, the stream read by libcurl), scripted per
//     route; a request without the right token in its Authorization header
//     gets a 401. The service's endpoints point at it (and at the chat peer)
//     while it exists.
//   - IrcPeer: a minimal IRC server in the test process that records every
//     line, welcomes a client (001) once it has sent NICK and USER (CAP is
//     ignored), and can hold the welcome back, close, or send anything; with
//     TLS it serves a certificate made for 127.0.0.1.
//   - NgircdServer: Debian's ngircd started in the foreground on a free
//     loopback port with a generated configuration that checks the password.
#pragma once

#include "support/QtMessageCapture.h"

#include "services/base/KTXServiceInstance.h"
#include "support/FakeHttpServer.h"
#include "support/ReservedPort.h"

#include <QHash>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

class KTXTwitch;

extern const QString kClientId;
extern const QString kStoredAccess;
extern const QString kLogin;  // the account's login name (and channel)
extern const QString kUserId; // the account's id

class IrcPeer : public QTcpServer
{
    Q_OBJECT

public:
    explicit IrcPeer(bool tls = false);
    ~IrcPeer() override;

    bool started() const { return isListening(); }
    QUrl url() const;
    QSslCertificate certificate() const { return mCertificate; }

    // Welcome held back until releaseWelcome.
    void setHoldWelcome(bool hold) { mHoldWelcome = hold; }
    void releaseWelcome();
    // Close the next connection that sends a line starting with this verb.
    void setCloseOn(const QByteArray& verb) { mCloseOn = verb; }
    void closeAll();
    void sendToAll(const QByteArray& data);

    int connections() const { return mConnections.size(); }
    int open() const;
    // The lines of one connection (0 the first), without line ends.
    QList<QByteArray> lines(int connection) const;
    // Every line of every connection that starts with the verb.
    QList<QByteArray> commands(const QByteArray& verb) const;
    // The text of every PRIVMSG.
    QStringList messages() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection
    {
        QTcpSocket* socket = nullptr;
        QByteArray buffer;
        QList<QByteArray> lines;
        QByteArray nick;
        bool user = false;
        bool welcomed = false;
    };
    void onReadyRead(Connection* connection);
    void welcome(Connection* connection);

    bool mTls;
    QSslCertificate mCertificate;
    QSslKey mKey;
    bool mHoldWelcome = false;
    QByteArray mCloseOn;
    QList<Connection*> mConnections;
};

class TwitchRestPeer
{
public:
    // The chat endpoint is the IRC peer's address (or any given URL).
    explicit TwitchRestPeer(const QUrl& chat);
    ~TwitchRestPeer();
    bool started() const { return mStarted; }
    void setChat(const QUrl& chat);

    // Answers of a route ("GET /kraken/user"): the queued ones first, then the default.
    void script(const QString& key, const QList<FakeHttpResponse>& replies) { mScripts[key] = replies; }
    void setDefault(const QString& key, const FakeHttpResponse& reply) { mDefaults[key] = reply; }

    FakeHttpServer http;
    QStringList validTokens;

private:
    void serve(const QByteArray& method, const QString& path, const QByteArray& scheme);

    bool mStarted = false;
    QHash<QString, QList<FakeHttpResponse>> mScripts;
    QHash<QString, FakeHttpResponse> mDefaults;
};

QVariantMap storedCredentials(const QString& access = kStoredAccess);

// Every result signal of one service, in order of arrival.
struct TwitchResults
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
    QList<QPair<QString, QString>> reconnects; // (name, token) of every chat reconnect asked for

    int total() const { return all.size() + linkedQueries.size() + failed + updated.size(); }
    void clear() { *this = TwitchResults(); }
    void record(KTXTwitch* service);
};

// Debian's ngircd on a free loopback port, password "oauth:<token>".
class NgircdServer
{
public:
    static QString executable(); // empty when not installed
    bool start(const QString& token);
    ~NgircdServer();
    int port() const { return mPort; }
    QString output() const;

private:
    ReservedPort mReserved;
    QTemporaryDir mDir;
    QProcess mProcess;
    int mPort = 0;
};

// A plain IRC client of the test (a viewer in the channel).
class IrcWatcher
{
public:
    // Registers with the password and nick and joins the channel; true once
    // the server has confirmed the join.
    bool join(int port, const QByteArray& password, const QByteArray& nick, const QByteArray& channel);
    // The texts of the PRIVMSGs received so far.
    QStringList messages();

private:
    void readLines();
    QTcpSocket mSocket;
    QByteArray mBuffer;
    QList<QByteArray> mLines;
};
