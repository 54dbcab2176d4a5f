#include "services/oauth/KTXLoopbackRedirect.h"

#include "foundation/DebugLog.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

ORV_DBG_MODULE("KTXLoopbackRedirect")

namespace {

constexpr int kMaxRequestBytes = 16384;
constexpr int kMaxConnections = 16;
constexpr int kRequestHeadTimeoutMs = 10000;
// Kinds of lines about single connections: fewer than this.
constexpr size_t kRememberedConnectionLines = 8;

bool isIPv6(const QHostAddress& address)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

KTXLoopbackRedirect::KTXLoopbackRedirect(QObject* parent)
    : QObject(parent), mHeadTimeoutMs(kRequestHeadTimeoutMs),
      mConnectionLines(kRememberedConnectionLines, [](const KTXRepeatedLines::Written& written, qint64 seconds) {
          KTXLOG("%d more like this in %lld s: %s", written.repeats, static_cast<long long>(seconds),
                 written.line.c_str());
      })
{
}

KTXLoopbackRedirect::~KTXLoopbackRedirect()
{
    close();
}

QByteArray KTXLoopbackRedirect::page()
{
    return QByteArrayLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Tessaly Pad</title></head>"
                             "<body><p>You can close this tab and go back to Tessaly Pad.</p></body></html>\n");
}

QByteArray KTXLoopbackRedirect::notCompletedPage()
{
    return QByteArrayLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Tessaly Pad</title></head>"
                             "<body><p>The sign-in did not complete.</p>"
                             "<p>You can close this tab and go back to Tessaly Pad.</p></body></html>\n");
}

void KTXLoopbackRedirect::expect(const Expectation& expectation)
{
    mExpected = expectation;
}

void KTXLoopbackRedirect::setRequestHeadTimeout(int timeoutMs)
{
    mHeadTimeoutMs = timeoutMs > 0 ? timeoutMs : kRequestHeadTimeoutMs;
}

bool KTXLoopbackRedirect::listen(const QUrl& redirectUri, QAbstractSocket::SocketError* error, QString* errorText)
{
    close();
    const QString host = redirectUri.host();
    QList<QHostAddress> addresses;
    if (host == QLatin1String("127.0.0.1"))
        addresses << QHostAddress(QHostAddress::LocalHost);
    else if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        addresses << QHostAddress(QHostAddress::LocalHost) << QHostAddress(QHostAddress::LocalHostIPv6);
    const int port = redirectUri.port();
    if (redirectUri.scheme() != QLatin1String("http") || addresses.isEmpty() || port <= 0 || port > 65535) {
        *error = QAbstractSocket::SocketAddressNotAvailableError;
        *errorText = QStringLiteral("the redirect address is no loopback address with a port");
        return false;
    }

    for (const QHostAddress& address : addresses) {
        auto* server = new QTcpServer(this);
        server->setMaxPendingConnections(kMaxConnections);
        if (server->listen(address, quint16(port))) {
            connect(server, &QTcpServer::newConnection, this, [this, server] { onNewConnection(server); });
            mServers << server;
            continue;
        }
        const QAbstractSocket::SocketError failure = server->serverError();
        const QString text = server->errorString();
        delete server;
        // A machine without IPv6 has no ::1: 127.0.0.1 alone takes the
        // redirect then. Any other failure (a port in use above all) stops.
        if (isIPv6(address) && (failure == QAbstractSocket::SocketAddressNotAvailableError ||
                                failure == QAbstractSocket::UnsupportedSocketOperationError)) {
            KTXLOG("No IPv6 loopback address here; the redirect is taken on 127.0.0.1 only");
            continue;
        }
        KTXLOG("Cannot listen on %s port %d: %s", address.toString().toUtf8().constData(), port,
               text.toUtf8().constData());
        close();
        *error = failure;
        *errorText = text;
        return false;
    }
    mRedirectUri = redirectUri;
    mPath = redirectUri.path(QUrl::FullyEncoded);
    if (mPath.isEmpty())
        mPath = QStringLiteral("/");
    return true;
}

bool KTXLoopbackRedirect::isListening() const
{
    return !mServers.isEmpty();
}

void KTXLoopbackRedirect::stopListening()
{
    for (QTcpServer* server : mServers) {
        server->close();
        server->deleteLater();
    }
    mServers.clear();
}

void KTXLoopbackRedirect::close()
{
    stopListening();
    mExpected = Expectation();
    const QList<QTcpSocket*> pending = mPending.keys();
    mPending.clear();
    for (QTcpSocket* socket : pending) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    mConnectionLines.end();
}

void KTXLoopbackRedirect::logConnection(const QString& line)
{
    const std::string text = line.toStdString();
    if (mConnectionLines.admit(text, text))
        KTXLOG("%s", text.c_str());
}

void KTXLoopbackRedirect::onNewConnection(QTcpServer* server)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (!mServers.contains(server)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (mPending.size() >= kMaxConnections)
            makeRoom();
        mPending.insert(socket, Pending{QByteArray(), ++mArrivals});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        // Counted from connecting, however slowly its bytes come: a
        // connection that never sends a whole request would otherwise hold
        // one of the places for good.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] {
            if (!mPending.contains(socket))
                return;
            logConnection(
                QStringLiteral("Dropped a connection that sent no whole request within %1 ms").arg(mHeadTimeoutMs));
            drop(socket);
        });
        deadline->start(mHeadTimeoutMs);
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void KTXLoopbackRedirect::makeRoom()
{
    // The newest connection may be the browser's: a place held by one that
    // says nothing goes first. Each that waits has not sent its whole
    // request head (a whole one is answered at once).
    QTcpSocket* oldestSilent = nullptr;
    QTcpSocket* oldest = nullptr;
    quint64 oldestSilentArrival = 0;
    quint64 oldestArrival = 0;
    for (auto it = mPending.cbegin(); it != mPending.cend(); ++it) {
        const quint64 arrival = it.value().arrival;
        if (!oldest || arrival < oldestArrival) {
            oldest = it.key();
            oldestArrival = arrival;
        }
        const bool silent = it.value().received.isEmpty() && it.key()->bytesAvailable() == 0;
        if (silent && (!oldestSilent || arrival < oldestSilentArrival)) {
            oldestSilent = it.key();
            oldestSilentArrival = arrival;
        }
    }
    if (oldestSilent) {
        logConnection(QStringLiteral("Dropped the oldest connection that sent nothing: %1 are open already")
                          .arg(kMaxConnections));
        drop(oldestSilent);
    } else if (oldest) {
        logConnection(QStringLiteral("Dropped the oldest connection, which sent no whole request: %1 are open already")
                          .arg(kMaxConnections));
        drop(oldest);
    }
}

void KTXLoopbackRedirect::drop(QTcpSocket* socket)
{
    if (!mPending.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void KTXLoopbackRedirect::onReadyRead(QTcpSocket* socket)
{
    const auto found = mPending.find(socket);
    if (found == mPending.end())
        return;
    QByteArray& received = found.value().received;
    received += socket->read(kMaxRequestBytes + 1 - received.size());
    const int headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (received.size() > kMaxRequestBytes) {
            logConnection(
                QStringLiteral("Dropped a connection whose request is larger than %1 bytes").arg(kMaxRequestBytes));
            drop(socket);
        }
        return;
    }
    const QByteArray requestLine = received.left(received.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !parts[1].startsWith('/') || !parts[2].startsWith("HTTP/1.")) {
        logConnection(QStringLiteral("Dropped a connection that sent no HTTP request"));
        drop(socket);
        return;
    }
    const QByteArray& target = parts[1];
    const int question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.left(question);
    if (parts[0] != "GET" || path != mPath.toLatin1()) {
        // Not the redirect (a browser's icon request, another program):
        // the sign-in waits on.
        answer(socket, "404 Not Found", QByteArrayLiteral("Not found\n"));
        return;
    }

    QUrl url(mRedirectUri);
    url.setQuery(question < 0 ? QString() : QString::fromLatin1(target.mid(question + 1)), QUrl::TolerantMode);
    Return carried = Return::Unanswered;
    if (!carriesState(url.query(QUrl::FullyEncoded), &carried)) {
        // Not this sign-in's return (an earlier sign-in's tab, another
        // program): the sign-in waits on for its own.
        logConnection(QStringLiteral("Answered a request on the redirect path without this sign-in's state: 404"));
        answer(socket, "404 Not Found", notCompletedPage());
        return;
    }
    answer(socket, "200 OK", carried == Return::Answered ? page() : notCompletedPage());
    // The one request: nothing more is listened for or answered.
    close();
    KTXLOG("The browser came back to the redirect address");
    // Reported from the event loop, not from within the socket's signal:
    // what the owner does with it may end the listener.
    QMetaObject::invokeMethod(
        this, [this, url, carried] { emit redirectReceived(url, carried); }, Qt::QueuedConnection);
}

bool KTXLoopbackRedirect::carriesState(const QString& query, Return* carried) const
{
    if (mExpected.state.isEmpty())
        return false;
    int states = 0;
    bool stateMatches = false;
    bool refused = false;
    bool answered = false;
    // Names and values as the owners read them: percent-decoded, trimmed.
    for (const auto& item : QUrlQuery(query).queryItems(QUrl::FullyEncoded)) {
        const QString name = QUrl::fromPercentEncoding(item.first.toLatin1()).trimmed();
        const QString value = QUrl::fromPercentEncoding(item.second.toLatin1()).trimmed();
        if (mExpected.stateNames.contains(name)) {
            ++states;
            stateMatches = value == mExpected.state;
        }
        refused = refused || mExpected.refusalNames.contains(name);
        answered = answered || (name == mExpected.answerName && !value.isEmpty());
    }
    if (states != 1 || !stateMatches)
        return false;
    *carried = refused ? Return::Refused : answered ? Return::Answered : Return::Unanswered;
    return true;
}

void KTXLoopbackRedirect::answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& body)
{
    mPending.remove(socket);
    socket->disconnect(this);
    // Its own: the server it came from goes as soon as nothing is listened
    // for, while the answer may still be on its way.
    socket->setParent(this);
    const QByteArray head = "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            QByteArray::number(body.size()) +
                            "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
    socket->write(head + body);
    socket->flush();
    // Goes once the answer is out (or the browser went).
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
}
