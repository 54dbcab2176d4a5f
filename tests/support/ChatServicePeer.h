// What the tests' local chat-service peers share, all on 127.0.0.1:
//   - ChatServicePeer: the service's REST interface on a FakeHttpServer,
//     answers scripted per route (the queued ones first, then the route's
//     default or the peer's own answer), a token check on the scripted
//     routes, and the service's endpoints pointed at the peer while it
//     exists;
//   - ChatSocketPeer: the chat connection, a WebSocket server (a text frame
//     a message) or a TCP server of CR LF lines (plain or TLS), that keeps
//     every connection and every message each one sent and hands each
//     message to the service's protocol, which answers or closes;
//   - AccountResults: the account signals of a service instance;
//   - the stored credentials of a linked OAuth 2 account, and the token a
//     request carries.
// A service's peer is a thin class over them that gives its routes, its
// replies and its chat protocol.
#pragma once

#include "services/accounts/AccountAbstract.h"
#include "services/base/KTXServiceInstance.h"
#include "support/FakeHttpServer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// The token a request carries: after the first of the schemes that its
// "Authorization" header names, else (with orQuery) its "access_token"
// query item; empty when it carries none.
QString requestToken(const FakeHttpRequest& request, const QList<QByteArray>& schemes = {"Bearer"},
                     bool orQuery = false);

// The stored credentials of a linked OAuth 2 account, as the account
// manager hands them to linkAccount.
QVariantMap linkedCredentials(const QString& clientId, const QString& access, const QString& refresh);

class ChatServicePeer
{
public:
    ~ChatServicePeer();
    bool started() const { return mStarted; }

    // Answers of a route ("GET /path", or the path where the service keys
    // its routes so): the queued ones first, then the default.
    void script(const QString& key, const QList<FakeHttpResponse>& replies) { mScripts[key] = replies; }
    void setDefault(const QString& key, const FakeHttpResponse& reply) { mDefaults[key] = reply; }

    FakeHttpServer http;
    // The tokens the routes of serve() take.
    QSet<QString> validTokens;

protected:
    // What a service's peer gives.
    struct Service
    {
        AccountType type;
        QString clientId;
        QString clientSecret;
        QByteArray refusal;        // the body of the 401 to a token the peer does not know
        bool keyedByMethod = true; // routes keyed "GET /path"; else by the path alone
        bool tokenInQuery = false; // the token may come as "access_token" in the query
    };
    explicit ChatServicePeer(Service service);

    // Starts the REST server (HTTPS that this process trusts with tls).
    bool start(bool tls = false);
    // The service's endpoints: the API and the token requests at the REST
    // server, the sign-in pages there too unless given, and the chat.
    void pointEndpoints(const QUrl& signIn = QUrl(), const QUrl& chat = QUrl());
    // A route answered from the script and then the default, for a request
    // with a token of validTokens; any other gets a 401.
    void serve(const QByteArray& method, const QString& path);
    // The same for a route that checks its request first: check answers the
    // service's refusal of a request it does not take (nothing for one it
    // takes), and answer gives the reply when no script is queued.
    using Check = std::function<std::optional<FakeHttpResponse>(const FakeHttpRequest&)>;
    void serve(const QByteArray& method, const QString& path, Check check, FakeHttpServer::Handler answer);
    // "GET /path"
    static QString routeKey(const QByteArray& method, const QString& path);
    // The next queued answer of the route, else the fallback's.
    FakeHttpResponse scripted(const QString& key, const std::function<FakeHttpResponse()>& fallback);

    const Service mService;

private:
    bool mStarted = false;
    QHash<QString, QList<FakeHttpResponse>> mScripts;
    QHash<QString, FakeHttpResponse> mDefaults;
};

class ChatSocketPeer : public QObject
{
    Q_OBJECT

public:
    enum class Transport
    {
        WebSocket,
        Lines,
        TlsLines
    };
    ~ChatSocketPeer() override;

    bool started() const;
    quint16 port() const;
    // The certificate of a TLS server, made for 127.0.0.1.
    QSslCertificate certificate() const { return mCertificate; }
    // The connections open now.
    int open() const;
    void closeAll();

protected:
    explicit ChatSocketPeer(Transport transport);

    // Sends to every open connection: a text frame, or the bytes as they
    // are (with their own line ends).
    void sendToAll(const QByteArray& data);
    int connectionCount() const { return int(mConnections.size()); }
    // What a connection (0 the first) sent: its frames, or its lines
    // without their ends.
    QList<QByteArray> received(int connection) const;
    bool isOpen(int connection) const;
    void send(int connection, const QByteArray& data);
    // Closes the connection; the rest of what it sent is left unread.
    void close(int connection);

    virtual void connected(int connection) { Q_UNUSED(connection) }
    virtual void messageReceived(int connection, const QByteArray& message) = 0;

private:
    class Listener;
    struct Connection
    {
        QTcpSocket* socket = nullptr;
        QWebSocket* webSocket = nullptr;
        QByteArray buffer;
        QList<QByteArray> messages;
        bool closed = false;
    };
    void accept(Connection* connection);
    void readLines(int connection);
    void take(int connection, const QByteArray& message);

    const Transport mTransport;
    QSslCertificate mCertificate;
    QSslKey mKey;
    std::unique_ptr<QWebSocketServer> mWebServer;
    std::unique_ptr<Listener> mListener;
    QList<Connection*> mConnections;
};

// The account signals of one service instance, in order of arrival.
struct AccountResults
{
    QList<QVariant> linkedQueries;
    QList<KTXAccountsSettingsMap> linkedSettings;
    int failed = 0;
    QList<KTXAccountsSettingsMap> updated;

    // Connects once per service; assigning a fresh record keeps the
    // connections.
    void recordAccount(KTXServiceInstance* service);
};
