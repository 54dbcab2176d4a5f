// A stand-in for the XSplit plugin, for the tests and benchmarks of the
// program's XSplit link. It speaks through Qt's own local sockets, as a
// plugin might: it listens on "Korvain_TessalyPad_XSplitPlugin_Server" and
// connects to "Korvain_TessalyPad_XSplitPlugin_Client", both in
// $XDG_RUNTIME_DIR, and retries that connection every 10 ms.
//
// It echoes every message it receives (up to and including its NUL) unless
// told otherwise, and takes commands on standard input, one a line (each
// argument of the program is one such line too, run before it listens, so
// that its answers are set before the program can ask anything):
//   send <text>          one message
//   two <a> <b>          two messages in one write
//   split <n> <text>     one message in writes of n bytes, 2 ms apart
//   big <n>              one message of n bytes, its NUL included
//   half <text>          the first half of a message, then _exit
//   echo on|off          echo received messages or not
//   reply <command> <payload>
//                        answer a received message of that command with
//                        "<command>@@@@@<payload>" (instead of the echo)
//   silent on|off        neither echo nor answer anything
//   mark <text>          write "mark <text>" (the commands before it are done)
//   report on|off        write the "got", "msg" and "answered" lines or not
//   close                close both sockets and stop listening
//   reopen               listen and connect again
//   quit                 end
// and reports on standard output, one a line: "ready" (listening),
// "accepted" (the program connected), "connected" (connected to the
// program), "disconnected", "got <length>" and "msg <text>" for each message
// received (the text without its NUL), "answered <command>" for each answer
// set with reply that was written (an answer is written only while the
// connection to the program is up: "error not connected" otherwise),
// "closed", "error <text>".
#include <QCoreApplication>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QByteArray& line)
{
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

class Peer : public QObject
{
public:
    Peer()
    {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        mServerPath = QString::fromLocal8Bit(runtime) + "/Korvain_TessalyPad_XSplitPlugin_Server";
        mClientPath = QString::fromLocal8Bit(runtime) + "/Korvain_TessalyPad_XSplitPlugin_Client";
        mServer.setSocketOptions(QLocalServer::UserAccessOption);
        connect(&mServer, &QLocalServer::newConnection, this, &Peer::onNewConnection);
        connect(&mOut, &QLocalSocket::connected, this, [] { say("connected"); });
        connect(&mOut, &QLocalSocket::disconnected, this, [] { say("disconnected"); });
        // Connects again every 10 ms while not connected.
        mRetry.setInterval(10);
        connect(&mRetry, &QTimer::timeout, this, &Peer::connectOut);

        mStdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(mStdin, &QSocketNotifier::activated, this, &Peer::readCommands);
    }

    // One command line, as if read from standard input.
    void runCommand(const QByteArray& line) { run(line); }

    bool open()
    {
        QLocalServer::removeServer(mServerPath);
        if (!mServer.listen(mServerPath)) {
            say("error " + mServer.errorString().toUtf8());
            return false;
        }
        mOpen = true;
        connectOut();
        mRetry.start();
        say("ready");
        return true;
    }

private:
    void connectOut()
    {
        if (mOpen && mOut.state() == QLocalSocket::UnconnectedState)
            mOut.connectToServer(mClientPath);
    }

    void onNewConnection()
    {
        while (QLocalSocket* in = mServer.nextPendingConnection()) {
            say("accepted");
            auto buffer = std::make_shared<QByteArray>();
            connect(in, &QLocalSocket::readyRead, this, [this, in, buffer] {
                buffer->append(in->readAll());
                for (int nul; (nul = buffer->indexOf('\0')) >= 0;) {
                    QByteArray message = buffer->left(nul + 1);
                    buffer->remove(0, nul + 1);
                    if (mReport) {
                        say("got " + QByteArray::number(message.size()));
                        say("msg " + message.left(message.size() - 1));
                    }
                    answer(message);
                }
            });
            connect(in, &QLocalSocket::disconnected, in, &QObject::deleteLater);
        }
    }

    void answer(const QByteArray& message)
    {
        if (mSilent)
            return;
        const int separator = message.indexOf("@@@@@");
        const QByteArray command = separator < 0 ? QByteArray() : message.left(separator);
        auto reply = mReplies.constFind(command);
        if (reply != mReplies.constEnd()) {
            if (write(command + "@@@@@" + *reply + '\0') && mReport)
                say("answered " + command);
        } else if (mEcho) {
            write(message);
        }
    }

    bool write(const QByteArray& bytes)
    {
        if (mOut.state() != QLocalSocket::ConnectedState) {
            say("error not connected");
            return false;
        }
        mOut.write(bytes);
        mOut.flush();
        return true;
    }

    void writeSplit(QByteArray message, int pieceSize)
    {
        if (message.isEmpty())
            return;
        write(message.left(pieceSize));
        message.remove(0, pieceSize);
        if (!message.isEmpty())
            QTimer::singleShot(2, this, [this, message, pieceSize] { writeSplit(message, pieceSize); });
    }

    void closeAll()
    {
        mOpen = false;
        mRetry.stop();
        // No longer listening first, so that the program cannot connect
        // again in between.
        mServer.close();
        mOut.abort();
        for (QLocalSocket* in : mServer.findChildren<QLocalSocket*>())
            in->abort();
        say("closed");
    }

    void readCommands()
    {
        char data[65536];
        ssize_t count = ::read(STDIN_FILENO, data, sizeof(data));
        if (count <= 0) {
            QCoreApplication::quit(); // the test went away
            return;
        }
        mInput.append(data, int(count));
        for (int end; (end = mInput.indexOf('\n')) >= 0;) {
            QByteArray line = mInput.left(end);
            mInput.remove(0, end + 1);
            run(line);
        }
    }

    void run(const QByteArray& line)
    {
        int blank = line.indexOf(' ');
        QByteArray verb = blank < 0 ? line : line.left(blank);
        QByteArray rest = blank < 0 ? QByteArray() : line.mid(blank + 1);
        if (verb == "send") {
            write(rest + '\0');
        } else if (verb == "two") {
            QList<QByteArray> parts = rest.split(' ');
            write(parts.value(0) + '\0' + parts.value(1) + '\0');
        } else if (verb == "split") {
            int space = rest.indexOf(' ');
            writeSplit(rest.mid(space + 1) + '\0', qMax(1, rest.left(space).toInt()));
        } else if (verb == "big") {
            int size = qMax(1, rest.toInt());
            write(QByteArray(size - 1, 'x') + '\0');
        } else if (verb == "half") {
            write(rest.left(rest.size() / 2));
            mOut.waitForBytesWritten(1000);
            _exit(3);
        } else if (verb == "echo") {
            mEcho = rest == "on";
        } else if (verb == "reply") {
            int space = rest.indexOf(' ');
            mReplies.insert(space < 0 ? rest : rest.left(space), space < 0 ? QByteArray() : rest.mid(space + 1));
        } else if (verb == "mark") {
            say("mark " + rest);
        } else if (verb == "silent") {
            mSilent = rest == "on";
        } else if (verb == "report") {
            mReport = rest == "on";
        } else if (verb == "close") {
            closeAll();
        } else if (verb == "reopen") {
            open();
        } else if (verb == "quit") {
            QCoreApplication::quit();
        } else {
            say("error unknown command " + verb);
        }
    }

    QString mServerPath;
    QString mClientPath;
    QLocalServer mServer;
    QLocalSocket mOut;
    QTimer mRetry;
    QSocketNotifier* mStdin = nullptr;
    QByteArray mInput;
    bool mOpen = false;
    bool mEcho = true;
    bool mReport = true;
    bool mSilent = false;
    QHash<QByteArray, QByteArray> mReplies;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        say("error XDG_RUNTIME_DIR is not set");
        return 2;
    }
    Peer peer;
    for (int i = 1; i < argc; ++i)
        peer.runCommand(QByteArray(argv[i]));
    if (!peer.open())
        return 2;
    return app.exec();
}
