// The peers of the Twitch tests, all on 127.0.0.1:
//   - TwitchPeer: the service's two hosts as its reference describes them,
//     each on a FakeHttpServer (the API host is the ChatServicePeer's
//     REST server). The identity host ("id") serves the sign-in
//     page and the token endpoint ("/oauth2/authorize", "/oauth2/token"; a
//     FakeOAuthServer whose tokens are granted the scopes the sign-in asked
//     for) and the token validation ("/oauth2/validate", "Authorization:
//     OAuth <token>"). The API host ("api") serves the helix routes of the
//     keys: users, games, channels, clips (made with 202 and listed by Get
//     Clips only once the service has made them), chat settings,
//     commercials and streams. A helix request needs the test client's "Client-Id" and
//     "Authorization: Bearer" with a token the peer knows, and each route
//     its scope; refusals are the service's JSON errors ({"error", "status",
//     "message"}). Every helix answer carries the rate-limit headers, and a
//     spent bucket answers 429. The peer keeps one channel's state (live,
//     viewers, game and title, chat modes, the commercial's cool-down) and
//     answers from it. A test may queue answers of a route ("PATCH
//     /helix/channels"), given in place of the peer's own once a request
//     passed the checks. The service's endpoints point at the two hosts and
//     at the chat peer while the peer exists.
//   - IrcPeer: a minimal IRC server in the test process that records every
//     line, welcomes a client (001) once it has
//     sent NICK and USER (CAP is ignored), and can hold the welcome back,
//     close, or send anything; with TLS it serves a certificate made for
//     127.0.0.1.
//   - NgircdServer: Debian's ngircd started in the foreground on a free
//     loopback port with a generated configuration that checks the password.
#pragma once

#include "support/QtMessageCapture.h"

#include "support/ChatServicePeer.h"
#include "support/FakeOAuthServer.h"
#include "support/ReservedPort.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class KTXTwitch;

extern const QString kClientId;
extern const QString kStoredAccess;
extern const QString kLogin;  // the account's login name (and channel)
extern const QString kUserId; // the account's id

class IrcPeer : public ChatSocketPeer
{
    Q_OBJECT

public:
    explicit IrcPeer(bool tls = false);

    QUrl url() const;

    // Welcome held back until releaseWelcome.
    void setHoldWelcome(bool hold) { mHoldWelcome = hold; }
    void releaseWelcome();
    // Close the next connection that sends a line starting with this verb.
    void setCloseOn(const QByteArray& verb) { mCloseOn = verb; }
    using ChatSocketPeer::sendToAll;

    int connections() const { return connectionCount(); }
    // The lines of one connection (0 the first), without line ends.
    QList<QByteArray> lines(int connection) const { return received(connection); }
    // Every line of every connection that starts with the verb.
    QList<QByteArray> commands(const QByteArray& verb) const;
    // The text of every PRIVMSG.
    QStringList messages() const;

protected:
    void messageReceived(int connection, const QByteArray& line) override;

private:
    struct Registration
    {
        QByteArray nick;
        bool user = false;
        bool welcomed = false;
    };
    void welcome(int connection);

    const bool mTls;
    bool mHoldWelcome = false;
    QByteArray mCloseOn;
    QHash<int, Registration> mRegistrations;
};

class TwitchPeer : public ChatServicePeer
{
public:
    // The chat endpoint is the IRC peer's address (or any given URL).
    explicit TwitchPeer(const QUrl& chat);
    void setChat(const QUrl& chat) { pointEndpoints(id.url(QStringLiteral("/")), chat); }

    // The scopes the keys need, as the service names them.
    static QStringList allScopes();

    // A token the peer takes, granted these scopes (the stored token is
    // known with all of them). Tokens the sign-in issues are known too.
    void addToken(const QString& token, const QStringList& scopes = allScopes());
    // Refused from now on, whoever issued it.
    void revoke(const QString& token) { mRevoked.insert(token); }

    // Answers of a route ("PATCH /helix/channels", "GET /oauth2/validate")
    // are scripted with script(): given in order in place of the peer's own
    // once a request passed the checks.

    // The rate-limit bucket: requests left in the current minute.
    void setRateLimitRemaining(int remaining) { mRateRemaining = remaining; }

    // The channel the peer answers for.
    struct Channel
    {
        bool live = true;
        int viewers = 5;
        QString gameId;
        QString title = QStringLiteral("First stream");
        bool subscriberMode = false;
        bool slowMode = false;
        int slowWait = 0;
        bool followerMode = false;
        int followerMinutes = 0;
        bool emoteMode = false;
        qint64 commercialCooldownMs = 480000;
        int clips = 0;
    } channel;
    // The clips the service started, by id: how many more lookups of Get
    // Clips pass before it lists the clip (0: listed now; -1: never, the
    // clip failed). A new clip starts with clipLookupsBeforeListed.
    QHash<QString, int> clips;
    int clipLookupsBeforeListed = 0;
    // The games the service knows (name -> id).
    QHash<QString, QString> games{{QStringLiteral("Chess"), QStringLiteral("743")},
                                  {QStringLiteral("Just Chatting"), QStringLiteral("509658")},
                                  {QStringLiteral("Schach & Co"), QStringLiteral("8001")}};

    FakeHttpServer id;
    FakeHttpServer& api = http;
    std::unique_ptr<FakeOAuthServer> oauth;

private:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&, const QStringList& scopes)>;
    void helix(const QByteArray& method, const QString& path, const QString& scope, Handler handler);
    bool knows(const QString& token, QStringList* scopes) const;

    FakeHttpResponse users(const QStringList& scopes) const;
    FakeHttpResponse gamesAnswer(const FakeHttpRequest& request) const;
    FakeHttpResponse patchChannel(const FakeHttpRequest& request);
    FakeHttpResponse createClip(const FakeHttpRequest& request);
    FakeHttpResponse getClips(const FakeHttpRequest& request);
    FakeHttpResponse patchChatSettings(const FakeHttpRequest& request);
    FakeHttpResponse startCommercial(const FakeHttpRequest& request);
    FakeHttpResponse streams(const FakeHttpRequest& request) const;
    FakeHttpResponse validate(const FakeHttpRequest& request);
    QJsonObject chatSettings() const;

    QHash<QString, QStringList> mTokens;
    QSet<QString> mRevoked;
    int mRateRemaining = 800;
    QElapsedTimer mCommercialClock; // since the last commercial; invalid before the first
};

// The service's error answer.
FakeHttpResponse twitchError(int status, const char* error, const QString& message);

QVariantMap storedCredentials(const QString& access = kStoredAccess);

// Every result signal of one service, in order of arrival.
struct TwitchResults : AccountResults
{
    struct Result
    {
        QString signal;
        int number;
        QString text;
        QString last;
        bool on = false; // chat modes: the state the answer reported
    };
    QList<Result> all;
    QList<QPair<QString, QString>> reconnects; // (name, token) of every chat reconnect asked for

    int total() const { return outcomes() + updated.size(); }
    // The results without the token updates (a refused refresh reports one).
    int outcomes() const { return all.size() + linkedQueries.size() + failed; }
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
