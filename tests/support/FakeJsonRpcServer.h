// A JSON-RPC peer that speaks one JSON message per line over TCP, for the
// Streamlabs OBS tests: a QTcpServer on 127.0.0.1 (port 0 unless told),
// living on the test's thread and driven by its event loop (waitUntil).
//
// It records every line it receives, with the connection it came on, and
// answers a request by its "id" from a table of results or error objects
// (no entry, no answer); line feeds in the JSON texts given to it are sent
// as blanks. It pushes events, writes raw bytes (half lines,
// several lines in one write, a line without end), closes a connection and
// stops listening. Connections are numbered from 0 in the order they came.
//
// The port stays the server's own for its whole life (support/ReservedPort.h):
// while it does not listen, a client is refused there and never meets another
// server of the machine, and it can always listen there again.
#pragma once

#include "support/ReservedPort.h"

#include <QObject>
#include <QTcpServer>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QTcpSocket;

class FakeJsonRpcServer : public QObject
{
public:
    struct Line
    {
        int connection;
        std::string text; // without its line feed
    };

    // Listens on 127.0.0.1 at the given port (0: any free port).
    explicit FakeJsonRpcServer(quint16 port = 0);
    ~FakeJsonRpcServer() override;

    bool isListening() const { return mServer.isListening(); }
    quint16 port() const { return mPort; }
    // Listens again on the same port.
    bool listen();
    // Stops accepting; open connections stay.
    void stopListening();

    // Answers to the request with this id: {"jsonrpc": "2.0", "id": id,
    // "result": <json>} or {..., "error": <json>}. The texts are JSON.
    void setResult(int id, const std::string& resultJson);
    void setError(int id, const std::string& errorJson);
    void clearAnswer(int id);
    // Called after each received request (and its answer, if any) with the
    // connection and the request's id; a script can push events from it.
    void setOnRequest(std::function<void(int connection, int id)> onRequest) { mOnRequest = std::move(onRequest); }
    // With silence on, nothing is answered.
    void setSilent(bool silent) { mSilent = silent; }

    // Writes the bytes as they are to the newest open connection.
    void sendRaw(const std::string& bytes);
    // Writes one message and its line feed.
    void sendLine(const std::string& json);
    // Pushes an event: {"jsonrpc": "2.0", "id": null, "result": {"_type":
    // "EVENT", "resourceId": ..., "data": <json>}}.
    void pushEvent(const std::string& resourceId, const std::string& dataJson = "{}");
    // Closes the newest open connection.
    void closeConnection();
    // Closes every connection and stops listening.
    void closeAll();

    // Every received line, in order.
    std::vector<Line> lines() const { return mLines; }
    // The texts of the lines of one connection.
    std::vector<std::string> linesOf(int connection) const;
    int connectionCount() const { return static_cast<int>(mSockets.size()); }
    // Whether this connection is still open from the server's side and the
    // client has not closed it.
    bool isOpen(int connection) const;
    // Waits (processing events) until the connection has received n lines.
    bool waitForLines(int connection, size_t n, int timeoutMs = 10000) const;
    bool waitForConnections(int n, int timeoutMs = 10000) const;

private:
    void accept();
    void read(int connection);
    void answer(int connection, const std::string& line);

    ReservedPort mReserved;
    QTcpServer mServer;
    quint16 mPort = 0;
    std::vector<QTcpSocket*> mSockets;
    std::vector<bool> mClosed;
    std::vector<Line> mLines;
    std::map<int, std::string> mAnswers; // id -> the member after "id"
    bool mSilent = false;
    std::function<void(int, int)> mOnRequest;
};
