// The listener that takes the browser's redirect at the end of a sign-in in
// the desktop's browser (a loopback redirect, as native programs sign in).
//
// It listens on the loopback address only: 127.0.0.1, and ::1 as well when
// the redirect address names "localhost" (a browser may try either), at the
// redirect address's port, never on another address of the machine. The
// first GET on the redirect path that carries this sign-in's state (see
// Expectation) is the one request it takes: it answers it with a short page
// that sends the user back to the program (saying that the sign-in did not
// complete when the return carries a refusal or no answer), stops
// listening, drops every other connection and reports the address the
// browser asked for. A GET on the redirect path without that state is
// answered "404 Not Found" with the page that says the sign-in did not
// complete, and the listener goes on. A request on another path (or with
// another method) is answered "404 Not Found" and changes nothing; a
// connection that sends no HTTP request, one larger than 16 KiB, and one
// that has not sent its whole request head within 10 s of connecting are
// dropped. At most 16 connections wait for their request at a time: a new
// one takes the place of the oldest that has not sent a byte (or, when each
// has sent part of a request, of the oldest), so that a program that keeps
// taking the places never keeps the browser out.
//
// A line about a single connection (dropped, or turned away from the
// redirect path) is written once and then counted while alike ones keep
// coming within a minute ("N more like this in S s", KTXRepeatedLines),
// so that a flood of connections does not flood the log; the counts go out
// at the latest when the listener closes.
//
// GUI thread only.
#pragma once

#include "foundation/RepeatedLines.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

class KTXLoopbackRedirect : public QObject
{
    Q_OBJECT

public:
    // What the browser's return carries for this sign-in: its state, given
    // back under one of stateNames (exactly once among them), and either
    // the answer (a value of answerName that is not empty) or a refusal
    // (any of refusalNames).
    struct Expectation
    {
        QStringList stateNames;
        QString state;
        QString answerName;
        QStringList refusalNames;
    };

    // What the return that was taken carries.
    enum class Return
    {
        Answered,
        Refused,
        Unanswered, // neither an answer nor a refusal
    };
    Q_ENUM(Return)

    explicit KTXLoopbackRedirect(QObject* parent = nullptr);
    ~KTXLoopbackRedirect() override;

    // Starts listening for the redirect to redirectUri, an http address on
    // 127.0.0.1 or localhost with a port. False when the port cannot be had
    // (another program listens there: *error is AddressInUseError) or the
    // address is no loopback address; nothing listens then.
    bool listen(const QUrl& redirectUri, QAbstractSocket::SocketError* error, QString* errorText);
    // The state the return must carry, from now on until the listener
    // closes. Until it is given no request on the redirect path is taken.
    void expect(const Expectation& expectation);
    // How long a connection may take to send its whole request head, from
    // connecting (10 s unless set).
    void setRequestHeadTimeout(int timeoutMs);
    // Stops listening and drops the connections that have not been answered.
    void close();
    bool isListening() const;

    // The page the browser shows after the redirect.
    static QByteArray page();
    // The page it shows after a return that does not complete the sign-in.
    static QByteArray notCompletedPage();

signals:
    // The one request on the redirect path that carried the state: the
    // address the browser asked for, with its query, and what it carries.
    // Nothing listens any more when it arrives (queued after the answer went
    // out).
    void redirectReceived(QUrl url, KTXLoopbackRedirect::Return carried);

private:
    void onNewConnection(QTcpServer* server);
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& body);
    void drop(QTcpSocket* socket);
    // Drops the connection whose place a new one takes.
    void makeRoom();
    void stopListening();
    // A line about one connection, written or counted (see above).
    void logConnection(const QString& line);
    // Whether the query carries the expected state exactly once, and what
    // else it carries.
    bool carriesState(const QString& query, Return* carried) const;

    QList<QTcpServer*> mServers;
    // A connection without an answer: what it sent so far, and when it came
    // among the others.
    struct Pending
    {
        QByteArray received;
        quint64 arrival = 0;
    };
    QHash<QTcpSocket*, Pending> mPending;
    quint64 mArrivals = 0;
    QUrl mRedirectUri;
    QString mPath;
    Expectation mExpected;
    int mHeadTimeoutMs;
    KTXRepeatedLines mConnectionLines;
};
