// The Socket.IO server of the socket-page tests: tests/peers/socketio/peer.js
// under Node.js, started through QProcess on 127.0.0.1 (port 0, the port it
// got read from its first line) and driven over its standard input and
// output. It records every connection and every event a client emits.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QUrl>

class SocketIoPeer
{
public:
    SocketIoPeer();
    ~SocketIoPeer();

    // Starts the peer; false (with the reason in error()) when it did not
    // come up within the deadline. The deadlines are long: beside 20 copies
    // of a suite with web pages and a busy loop on every core
    // (scripts/stress), Node took over 20 s to come up once; a wait ends as
    // soon as the peer answers.
    bool start(int timeoutMs = 120000);
    QString error() const { return mError; }
    QUrl url() const;

    // Every message the peer wrote so far ("connect", "event", ...).
    QList<QJsonObject> messages();
    // The events named name that clients emitted, each with its arguments.
    QList<QJsonArray> events(const QString& name);
    int connections();
    // Sends a command and waits until the peer carried it out.
    bool command(QJsonObject command, int timeoutMs = 60000);
    bool emitToAll(const QString& event, const QJsonArray& args);
    // Emits the event once per argument list, back to back in the peer.
    bool emitBurst(const QString& event, const QList<QJsonArray>& argsList);

private:
    void readLines();

    QProcess mProcess;
    QString mError;
    int mPort = 0;
    int mSeq = 0;
    QByteArray mBuffer;
    QList<QJsonObject> mMessages;
};

// Whether the socket of the program's hidden socket page is connected now,
// as the page itself sees it (false without such a page).
bool socketPageConnected();
