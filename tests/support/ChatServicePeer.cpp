#include "support/ChatServicePeer.h"

#include "services/oauth/KTXServiceEndpointsTesting.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

QString requestToken(const FakeHttpRequest& request, const QList<QByteArray>& schemes, bool orQuery)
{
    const QByteArray authorization = request.header("authorization");
    for (const QByteArray& scheme : schemes) {
        if (authorization.startsWith(scheme + ' '))
            return QString::fromUtf8(authorization.mid(scheme.size() + 1));
    }
    return orQuery ? request.query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded) : QString();
}

QVariantMap linkedCredentials(const QString& clientId, const QString& access, const QString& refresh)
{
    return QVariantMap{
        {QStringLiteral("token.") + clientId, access},
        {QStringLiteral("refreshtoken.") + clientId, refresh},
        {QStringLiteral("expires.") + clientId, QString()},
        {QStringLiteral("linked.") + clientId, QStringLiteral("1")},
        {QStringLiteral("extratokens.") + clientId, QString()},
    };
}

// --- ChatServicePeer ---------------------------------------------------------

ChatServicePeer::ChatServicePeer(Service service) : mService(std::move(service)) {}

ChatServicePeer::~ChatServicePeer()
{
    KTXServiceEndpoints_ResetForTesting();
}

bool ChatServicePeer::start(bool tls)
{
    mStarted = tls ? http.startTls() : http.start();
    if (mStarted && tls)
        http.trustForThisProcess();
    return mStarted;
}

void ChatServicePeer::pointEndpoints(const QUrl& signIn, const QUrl& chat)
{
    KTXServiceEndpoint endpoint;
    endpoint.api = http.url(QStringLiteral("/"));
    endpoint.signIn = signIn.isEmpty() ? endpoint.api : signIn;
    endpoint.token = endpoint.api;
    endpoint.chat = chat;
    endpoint.clientId = mService.clientId;
    endpoint.clientSecret = mService.clientSecret;
    KTXServiceEndpoints_SetForTesting(mService.type, endpoint);
}

void ChatServicePeer::serve(const QByteArray& method, const QString& path)
{
    const QString key = mService.keyedByMethod ? routeKey(method, path) : path;
    http.route(method, path, [this, key](const FakeHttpRequest& request) {
        if (!validTokens.contains(requestToken(request, {"Bearer"}, mService.tokenInQuery)))
            return FakeHttpResponse::json(401, mService.refusal);
        return scripted(key, [this, key] { return mDefaults.value(key); });
    });
}

void ChatServicePeer::serve(const QByteArray& method, const QString& path, Check check, FakeHttpServer::Handler answer)
{
    const QString key = mService.keyedByMethod ? routeKey(method, path) : path;
    http.route(method, path, [this, key, check, answer](const FakeHttpRequest& request) {
        if (!validTokens.contains(requestToken(request, {"Bearer"}, mService.tokenInQuery)))
            return FakeHttpResponse::json(401, mService.refusal);
        if (const std::optional<FakeHttpResponse> refused = check(request))
            return *refused;
        return scripted(key, [&] { return answer(request); });
    });
}

QString ChatServicePeer::routeKey(const QByteArray& method, const QString& path)
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

FakeHttpResponse ChatServicePeer::scripted(const QString& key, const std::function<FakeHttpResponse()>& fallback)
{
    QList<FakeHttpResponse>& queued = mScripts[key];
    return queued.isEmpty() ? fallback() : queued.takeFirst();
}

// --- ChatSocketPeer ----------------------------------------------------------

// A TCP server that hands each accepted connection on as it comes.
class ChatSocketPeer::Listener : public QTcpServer
{
public:
    std::function<void(qintptr)> incoming;

protected:
    void incomingConnection(qintptr descriptor) override { incoming(descriptor); }
};

ChatSocketPeer::ChatSocketPeer(Transport transport) : mTransport(transport)
{
    if (mTransport == Transport::WebSocket) {
        mWebServer = std::make_unique<QWebSocketServer>(QStringLiteral("chat"), QWebSocketServer::NonSecureMode);
        mWebServer->listen(QHostAddress::LocalHost, 0);
        connect(mWebServer.get(), &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = mWebServer->nextPendingConnection()) {
                auto* connection = new Connection;
                connection->webSocket = socket;
                accept(connection);
            }
        });
        return;
    }
    if (mTransport == Transport::TlsLines && !makeLoopbackCertificate(&mCertificate, &mKey))
        return;
    mListener = std::make_unique<Listener>();
    mListener->incoming = [this](qintptr descriptor) {
        auto* connection = new Connection;
        connection->socket = acceptSocket(descriptor, mCertificate, mKey, this);
        accept(connection);
    };
    mListener->listen(QHostAddress::LocalHost, 0);
}

ChatSocketPeer::~ChatSocketPeer()
{
    for (Connection* connection : mConnections) {
        QObject* socket = connection->webSocket ? static_cast<QObject*>(connection->webSocket) : connection->socket;
        socket->disconnect(this);
        delete socket;
        delete connection;
    }
}

bool ChatSocketPeer::started() const
{
    return mWebServer ? mWebServer->isListening() : mListener && mListener->isListening();
}

quint16 ChatSocketPeer::port() const
{
    return mWebServer ? mWebServer->serverPort() : mListener ? mListener->serverPort() : 0;
}

int ChatSocketPeer::open() const
{
    int n = 0;
    for (int i = 0; i < connectionCount(); ++i)
        n += isOpen(i) ? 1 : 0;
    return n;
}

bool ChatSocketPeer::isOpen(int connection) const
{
    const Connection* c = mConnections.value(connection);
    if (!c)
        return false;
    const QAbstractSocket::SocketState state = c->webSocket ? c->webSocket->state() : c->socket->state();
    return state == QAbstractSocket::ConnectedState;
}

QList<QByteArray> ChatSocketPeer::received(int connection) const
{
    const Connection* c = mConnections.value(connection);
    return c ? c->messages : QList<QByteArray>();
}

void ChatSocketPeer::send(int connection, const QByteArray& data)
{
    Connection* c = mConnections.value(connection);
    if (c && c->webSocket)
        c->webSocket->sendTextMessage(QString::fromUtf8(data));
    else if (c)
        c->socket->write(data);
}

void ChatSocketPeer::close(int connection)
{
    Connection* c = mConnections.value(connection);
    if (!c)
        return;
    c->closed = true;
    if (c->webSocket)
        c->webSocket->close();
    else
        c->socket->close();
}

void ChatSocketPeer::sendToAll(const QByteArray& data)
{
    for (int i = 0; i < connectionCount(); ++i) {
        if (isOpen(i))
            send(i, data);
    }
}

void ChatSocketPeer::closeAll()
{
    for (int i = 0; i < connectionCount(); ++i)
        close(i);
}

void ChatSocketPeer::accept(Connection* connection)
{
    const int index = connectionCount();
    mConnections.append(connection);
    if (connection->webSocket) {
        connect(connection->webSocket, &QWebSocket::textMessageReceived, this,
                [this, index](const QString& text) { take(index, text.toUtf8()); });
    } else {
        connect(connection->socket, &QTcpSocket::readyRead, this, [this, index] { readLines(index); });
    }
    connected(index);
}

void ChatSocketPeer::readLines(int connection)
{
    Connection* c = mConnections[connection];
    c->buffer += c->socket->readAll();
    int end;
    while (!c->closed && (end = c->buffer.indexOf("\r\n")) >= 0) {
        const QByteArray line = c->buffer.left(end);
        c->buffer.remove(0, end + 2);
        take(connection, line);
    }
}

void ChatSocketPeer::take(int connection, const QByteArray& message)
{
    mConnections[connection]->messages << message;
    messageReceived(connection, message);
}

// --- AccountResults ----------------------------------------------------------

void AccountResults::recordAccount(KTXServiceInstance* service)
{
    QObject::connect(service, &KTXServiceInstance::linkingSucceeded, [this](QVariant q, KTXAccountsSettingsMap s) {
        linkedQueries.append(q);
        linkedSettings.append(s);
    });
    QObject::connect(service, &KTXServiceInstance::linkingFailed, [this] { ++failed; });
    QObject::connect(service, &KTXServiceInstance::settingsUpdated,
                     [this](KTXAccountsSettingsMap s) { updated.append(s); });
}
