#include "support/FakeJsonRpcServer.h"

#include "support/TestSupport.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

FakeJsonRpcServer::FakeJsonRpcServer(quint16 port) : mReserved(port), mPort(mReserved.port())
{
    QObject::connect(&mServer, &QTcpServer::newConnection, this, [this] { accept(); });
    listen();
}

FakeJsonRpcServer::~FakeJsonRpcServer()
{
    for (QTcpSocket* socket : mSockets) {
        socket->disconnect();
        socket->abort();
        delete socket;
    }
}

bool FakeJsonRpcServer::listen()
{
    if (mServer.isListening())
        return true;
    if (!mServer.listen(QHostAddress::LocalHost, mPort))
        return false;
    mPort = mServer.serverPort();
    return true;
}

void FakeJsonRpcServer::stopListening()
{
    mServer.close();
}

namespace {

// A JSON text on one line: its line feeds are white space.
std::string oneLine(std::string json)
{
    for (char& c : json)
        if (c == '\n' || c == '\r')
            c = ' ';
    return json;
}

} // namespace

void FakeJsonRpcServer::setResult(int id, const std::string& resultJson)
{
    mAnswers[id] = "\"result\": " + oneLine(resultJson);
}

void FakeJsonRpcServer::setError(int id, const std::string& errorJson)
{
    mAnswers[id] = "\"error\": " + oneLine(errorJson);
}

void FakeJsonRpcServer::clearAnswer(int id)
{
    mAnswers.erase(id);
}

void FakeJsonRpcServer::sendRaw(const std::string& bytes)
{
    for (size_t i = mSockets.size(); i-- > 0;) {
        if (!mClosed[i]) {
            mSockets[i]->write(bytes.data(), static_cast<qint64>(bytes.size()));
            mSockets[i]->flush();
            return;
        }
    }
}

void FakeJsonRpcServer::sendLine(const std::string& json)
{
    sendRaw(json + "\n");
}

void FakeJsonRpcServer::pushEvent(const std::string& resourceId, const std::string& dataJson)
{
    // The resource ids of the tests need no escaping.
    sendLine("{\"jsonrpc\": \"2.0\", \"id\": null, \"result\": {\"_type\": \"EVENT\", \"resourceId\": \"" + resourceId +
             "\", \"data\": " + oneLine(dataJson) + "}}");
}

void FakeJsonRpcServer::closeConnection()
{
    for (size_t i = mSockets.size(); i-- > 0;) {
        if (!mClosed[i]) {
            mClosed[i] = true;
            mSockets[i]->flush();
            mSockets[i]->close();
            return;
        }
    }
}

void FakeJsonRpcServer::closeAll()
{
    stopListening();
    for (size_t i = 0; i < mSockets.size(); ++i) {
        if (!mClosed[i]) {
            mClosed[i] = true;
            mSockets[i]->close();
        }
    }
}

std::vector<std::string> FakeJsonRpcServer::linesOf(int connection) const
{
    std::vector<std::string> texts;
    for (const Line& line : mLines)
        if (line.connection == connection)
            texts.push_back(line.text);
    return texts;
}

bool FakeJsonRpcServer::isOpen(int connection) const
{
    if (connection < 0 || connection >= connectionCount() || mClosed[connection])
        return false;
    return mSockets[connection]->state() == QAbstractSocket::ConnectedState;
}

bool FakeJsonRpcServer::waitForLines(int connection, size_t n, int timeoutMs) const
{
    return waitUntil([&] { return linesOf(connection).size() >= n; }, timeoutMs);
}

bool FakeJsonRpcServer::waitForConnections(int n, int timeoutMs) const
{
    return waitUntil([&] { return connectionCount() >= n; }, timeoutMs);
}

void FakeJsonRpcServer::accept()
{
    while (QTcpSocket* socket = mServer.nextPendingConnection()) {
        socket->setParent(nullptr);
        const int connection = connectionCount();
        mSockets.push_back(socket);
        mClosed.push_back(false);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, connection] { read(connection); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, connection] { mClosed[connection] = true; });
        read(connection);
    }
}

void FakeJsonRpcServer::read(int connection)
{
    QTcpSocket* socket = mSockets[connection];
    while (socket->canReadLine()) {
        QByteArray line = socket->readLine();
        line.chop(1);
        mLines.push_back({connection, line.toStdString()});
        answer(connection, line.toStdString());
    }
}

void FakeJsonRpcServer::answer(int connection, const std::string& line)
{
    if (mSilent || mClosed[connection])
        return;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    const QJsonValue id = document.object().value(QStringLiteral("id"));
    if (!id.isDouble())
        return;
    const auto found = mAnswers.find(id.toInt());
    if (found != mAnswers.end()) {
        const std::string reply =
            "{\"jsonrpc\": \"2.0\", \"id\": " + std::to_string(id.toInt()) + ", " + found->second + "}\n";
        mSockets[connection]->write(reply.data(), static_cast<qint64>(reply.size()));
    }
    if (mOnRequest)
        mOnRequest(connection, id.toInt());
}
