#include "services/twitch/IrcClient.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "services/oauth/KTXServiceEndpoints.h"

#include <IrcCommand>
#include <IrcProtocol>
#include <QAbstractSocket>
#include <QSslSocket>
#include <QTcpSocket>

ORV_DBG_MODULE("TwitchIRCClient")

namespace {

const int kPlainPort = 6667;
const int kSecurePort = 6697;

struct ChatEndpoint
{
    QString host;
    int port = kSecurePort;
    bool secure = true;
};

ChatEndpoint chatEndpoint()
{
    const QUrl url = KTXServiceEndpoints::of(AccountTypeTwitch).chat;
    ChatEndpoint e;
    e.host = url.host();
    e.secure = url.scheme() != QLatin1String("irc");
    e.port = url.port(e.secure ? kSecurePort : kPlainPort);
    return e;
}

// The library's line reader with a bound: it keeps whatever the peer sends
// until a line end arrives. A line longer than the bound, or that much data
// without a line end, is not the chat server talking: the connection closes.
class TwitchIrcProtocol : public IrcProtocol
{
public:
    explicit TwitchIrcProtocol(IrcConnection* connection) : IrcProtocol(connection) {}

    void open() override
    {
        mLineBytes = 0;
        mLastWasCr = false;
        IrcProtocol::open();
    }

    void read() override
    {
        QAbstractSocket* socket = this->socket();
        const QByteArray incoming = socket->peek(socket->bytesAvailable());
        bool tooLong = false;
        for (const char c : incoming) {
            if (c == '\n') {
                // The line without its CR LF (or lone LF).
                tooLong = mLineBytes - (mLastWasCr ? 1 : 0) > IrcClient::kMaxPeerLineBytes;
                mLineBytes = 0;
            } else {
                ++mLineBytes;
                tooLong = mLineBytes > IrcClient::kMaxPeerLineBytes + 1;
            }
            mLastWasCr = c == '\r';
            if (tooLong)
                break;
        }
        if (tooLong) {
            KTXLOG("Twitch chat server sent a line longer than %d bytes; closing the connection",
                   IrcClient::kMaxPeerLineBytes);
            mLineBytes = 0;
            mLastWasCr = false;
            socket->readAll();
            connection()->close();
            return;
        }
        IrcProtocol::read();
    }

private:
    qint64 mLineBytes = 0; // bytes of the line not yet ended
    bool mLastWasCr = false;
};

} // namespace

IrcClient::IrcClient(QObject* parent) : QObject(parent)
{
    mIrcConnection.setProtocol(new TwitchIrcProtocol(&mIrcConnection));
    KTXSafeConnect::Reconnect(&mIrcConnection, SIGNAL(connected()), this, SLOT(onConnected()));
}

IrcClient::~IrcClient()
{
    disconnectChannel();
}

IrcConnection::Status IrcClient::status() const
{
    return mLookingUp ? IrcConnection::Connecting : mIrcConnection.status();
}

bool IrcClient::isConnected() const
{
    return mIrcConnection.status() == IrcConnection::Connected;
}

QByteArray IrcClient::messageLine(const QString& channel, const QString& text)
{
    return "PRIVMSG " + channel.toUtf8() + " :" + text.toUtf8();
}

void IrcClient::connectToChannel(const QString& userName, const QString& accessToken)
{
    // The worker goes on serving (a leave, the end of its thread) while the
    // host is looked up; a later connection or a close makes this one's
    // answer void.
    const quint64 attempt = ++mAttempt;
    mLookingUp = true;
    const QString host = chatEndpoint().host;
    KTXServiceEndpoints::lookupHost(host, this, [=](const QHostInfo& info) {
        if (attempt != mAttempt)
            return;
        mLookingUp = false;
        if (!KTXServiceEndpoints::hostFound(info)) {
            KTXLOG("Twitch Can't find the host: %s, err str: %s", host.toUtf8().constData(),
                   info.errorString().toUtf8().constData());
            return;
        }
        open(userName, accessToken);
    });
}

void IrcClient::open(const QString& userName, const QString& accessToken)
{
    const ChatEndpoint endpoint = chatEndpoint();
    // TLS with the server's certificate checked against the system's
    // authorities and the host name (Communi's own secure mode only queries
    // the peer).
    auto* current = qobject_cast<QSslSocket*>(mIrcConnection.socket());
    if (endpoint.secure && !current) {
        auto* socket = new QSslSocket(&mIrcConnection);
        socket->setPeerVerifyMode(QSslSocket::VerifyPeer);
        mIrcConnection.setSocket(socket);
    } else if (!endpoint.secure && current) {
        mIrcConnection.setSocket(new QTcpSocket(&mIrcConnection));
    }

    mIrcConnection.setHost(endpoint.host);
    mIrcConnection.setPort(endpoint.port);
    mIrcConnection.setUserName(userName);
    mIrcConnection.setNickName(userName);
    mIrcConnection.setRealName(userName);
    mIrcConnection.setPassword(QStringLiteral("oauth:") + accessToken);
    // Held by the library until the server has welcomed the client.
    mIrcConnection.sendCommand(IrcCommand::createJoin(QStringLiteral("#") + userName, QString()));
    mIrcConnection.open();
}

void IrcClient::onConnected()
{
    KTXLOG("Twitch just connected");
}

void IrcClient::disconnectChannel()
{
    forgetLookup();
    if (!isConnected())
        return;
    KTXLOG("Twitch disconnect");
    mIrcConnection.sendCommand(IrcCommand::createQuit(QString()));
    mIrcConnection.close();
}

void IrcClient::closeConnection()
{
    forgetLookup();
    mIrcConnection.close();
}

void IrcClient::forgetLookup()
{
    ++mAttempt;
    mLookingUp = false;
}

bool IrcClient::sendMsg(const QString& text)
{
    // The host was looked up when the connection was made; a connection
    // that breaks shows in its state.
    if (!isConnected()) {
        KTXLOG("Twitch Not connected!");
        return false;
    }
    const QString channel = QStringLiteral("#") + mIrcConnection.userName();
    const int bytes = messageLine(channel, text).size() + 2;
    if (bytes > kMaxCommandBytes) {
        // A server drops the connection on a longer line, and the line with it.
        KTXLOG("Twitch chat line of %d bytes is longer than IRC allows (%d); not sent", bytes, kMaxCommandBytes);
        return false;
    }
    KTXLOG("Sent message to Twitch channel");
    return mIrcConnection.sendCommand(IrcCommand::createMessage(channel, text));
}
