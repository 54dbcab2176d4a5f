#include "SocketIoPeer.h"

#include "BuildPaths.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

SocketIoPeer::SocketIoPeer()
{
    mProcess.setProcessChannelMode(QProcess::SeparateChannels);
    mProcess.setWorkingDirectory(QStringLiteral(TP_SOCKETIO_PEER_DIR));
    QObject::connect(&mProcess, &QProcess::readyReadStandardOutput, [this] { readLines(); });
}

SocketIoPeer::~SocketIoPeer()
{
    if (mProcess.state() != QProcess::NotRunning) {
        mProcess.closeWriteChannel(); // the peer ends with its input
        if (!mProcess.waitForFinished(5000)) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
        }
    }
}

bool SocketIoPeer::start(int timeoutMs)
{
    QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
    if (node.isEmpty()) {
        mError = QStringLiteral("no Node.js (scripts/deps --test installs it)");
        return false;
    }
    mProcess.start(node, {QStringLiteral("peer.js")});
    if (!mProcess.waitForStarted(timeoutMs)) {
        mError = mProcess.errorString();
        return false;
    }
    const bool listening = waitUntil(
        [this] {
            readLines();
            for (const QJsonObject& m : mMessages) {
                if (m.value("type") == "listening") {
                    mPort = m.value("port").toInt();
                    return true;
                }
            }
            return mProcess.state() == QProcess::NotRunning;
        },
        timeoutMs);
    if (!listening || mPort == 0) {
        mError = QStringLiteral("the peer did not listen: ") + QString::fromUtf8(mProcess.readAllStandardError());
        return false;
    }
    return true;
}

QUrl SocketIoPeer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(mPort));
}

void SocketIoPeer::readLines()
{
    mBuffer += mProcess.readAllStandardOutput();
    for (int end = mBuffer.indexOf('\n'); end >= 0; end = mBuffer.indexOf('\n')) {
        const QByteArray line = mBuffer.left(end);
        mBuffer.remove(0, end + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            mMessages.append(document.object());
    }
}

QList<QJsonObject> SocketIoPeer::messages()
{
    readLines();
    return mMessages;
}

QList<QJsonArray> SocketIoPeer::events(const QString& name)
{
    QList<QJsonArray> list;
    for (const QJsonObject& m : messages()) {
        if (m.value("type") == "event" && m.value("event") == name)
            list.append(m.value("args").toArray());
    }
    return list;
}

int SocketIoPeer::connections()
{
    int n = 0;
    for (const QJsonObject& m : messages())
        n += m.value("type") == "connect" ? 1 : 0;
    return n;
}

bool SocketIoPeer::command(QJsonObject command, int timeoutMs)
{
    const int seq = ++mSeq;
    command.insert("seq", seq);
    mProcess.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    return waitUntil(
        [&] {
            for (const QJsonObject& m : messages()) {
                if (m.value("type") == "done" && m.value("seq").toInt() == seq)
                    return true;
            }
            return false;
        },
        timeoutMs);
}

bool SocketIoPeer::emitToAll(const QString& event, const QJsonArray& args)
{
    return command(QJsonObject{{"cmd", "emit"}, {"event", event}, {"args", args}});
}

bool SocketIoPeer::emitBurst(const QString& event, const QList<QJsonArray>& argsList)
{
    QJsonArray list;
    for (const QJsonArray& args : argsList)
        list.append(args);
    return command(QJsonObject{{"cmd", "burst"}, {"event", event}, {"argsList", list}});
}

bool socketPageConnected()
{
    QWebEngineView* view = nullptr;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == "mWebEngineView")
            view = qobject_cast<QWebEngineView*>(widget);
    }
    if (!view)
        return false;
    // The answer may come after the caller gave up: it goes into a shared
    // value.
    auto connected = std::make_shared<int>(-1);
    view->page()->runJavaScript("socket !== null && socket.connected",
                                [connected](const QVariant& v) { *connected = v.toBool() ? 1 : 0; });
    waitUntil([&] { return *connected >= 0; });
    return *connected != 0;
}
