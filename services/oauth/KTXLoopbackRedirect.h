// The listener that takes the browser's redirect at the end of a sign-in in
// the desktop's browser (a loopback redirect, as native programs sign in).
//
// It listens on the loopback address only: 127.0.0.1, and ::1 as well when
// the redirect address names "localhost" (a browser may try either), at the
// redirect address's port, never on another address of the machine. The
// first GET on the redirect path is the one request it takes: it answers it
// with a short page that sends the user back to the program, stops
// listening, drops every other connection and reports the address the
// browser asked for. A request on another path (or with another method) is
// answered "404 Not Found" and changes nothing; a connection that sends no
// HTTP request, or one larger than 16 KiB, is dropped. At most 16
// connections are kept open at a time.
//
// What the query holds (a code and a state, an error) is for the owner to
// check. GUI thread only.
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

class KTXLoopbackRedirect : public QObject
{
    Q_OBJECT

public:
    explicit KTXLoopbackRedirect(QObject* parent = nullptr);
    ~KTXLoopbackRedirect() override;

    // Starts listening for the redirect to redirectUri, an http address on
    // 127.0.0.1 or localhost with a port. False when the port cannot be had
    // (another program listens there: *error is AddressInUseError) or the
    // address is no loopback address; nothing listens then.
    bool listen(const QUrl& redirectUri, QAbstractSocket::SocketError* error, QString* errorText);
    // Stops listening and drops the connections that have not been answered.
    void close();
    bool isListening() const;

    // The page the browser shows after the redirect.
    static QByteArray page();

signals:
    // The one request on the redirect path: the address the browser asked
    // for, with its query. Nothing listens any more when it arrives (queued
    // after the answer went out).
    void redirectReceived(QUrl url);

private:
    void onNewConnection(QTcpServer* server);
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& body);
    void drop(QTcpSocket* socket);
    void stopListening();

    QList<QTcpServer*> mServers;
    QHash<QTcpSocket*, QByteArray> mPending; // connections without an answer, with what they sent so far
    QUrl mRedirectUri;
    QString mPath;
};
