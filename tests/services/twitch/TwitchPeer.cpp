#include "TwitchPeer.h"

#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/twitch/KTXTwitch.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

const QString kClientId = QStringLiteral("twitch-test-client");
const QString kStoredAccess = QStringLiteral("stored-access-7f3c");
const QString kLogin = QStringLiteral("tess");
const QString kUserId = QStringLiteral("4711");

namespace {

const QString kStoredRefresh = QStringLiteral("stored-refresh-91ab");
} // namespace

// --- IrcPeer ---------------------------------------------------------------

IrcPeer::IrcPeer(bool tls) : mTls(tls)
{
    if (mTls && !makeLoopbackCertificate(&mCertificate, &mKey))
        return;
    listen(QHostAddress::LocalHost, 0);
}

IrcPeer::~IrcPeer()
{
    for (Connection* connection : mConnections) {
        connection->socket->disconnect(this);
        delete connection->socket;
        delete connection;
    }
}

QUrl IrcPeer::url() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(mTls ? "ircs" : "irc").arg(serverPort()));
}

int IrcPeer::open() const
{
    int n = 0;
    for (const Connection* connection : mConnections)
        n += connection->socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return n;
}

QList<QByteArray> IrcPeer::lines(int connection) const
{
    return connection < mConnections.size() ? mConnections[connection]->lines : QList<QByteArray>();
}

QList<QByteArray> IrcPeer::commands(const QByteArray& verb) const
{
    QList<QByteArray> found;
    for (const Connection* connection : mConnections) {
        for (const QByteArray& line : connection->lines) {
            if (line == verb || line.startsWith(verb + ' '))
                found << line;
        }
    }
    return found;
}

QStringList IrcPeer::messages() const
{
    QStringList texts;
    for (const QByteArray& line : commands("PRIVMSG"))
        texts << QString::fromUtf8(line.mid(line.indexOf(" :") + 2));
    return texts;
}

void IrcPeer::incomingConnection(qintptr descriptor)
{
    auto* connection = new Connection;
    if (mTls) {
        auto* ssl = new QSslSocket(this);
        ssl->setSocketDescriptor(descriptor);
        ssl->setLocalCertificate(mCertificate);
        ssl->setPrivateKey(mKey);
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        connect(ssl, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), ssl, [] {});
        ssl->startServerEncryption();
        connection->socket = ssl;
    } else {
        connection->socket = new QTcpSocket(this);
        connection->socket->setSocketDescriptor(descriptor);
    }
    mConnections.append(connection);
    connect(connection->socket, &QTcpSocket::readyRead, this, [this, connection] { onReadyRead(connection); });
}

void IrcPeer::onReadyRead(Connection* connection)
{
    connection->buffer += connection->socket->readAll();
    int end;
    while ((end = connection->buffer.indexOf("\r\n")) >= 0) {
        const QByteArray line = connection->buffer.left(end);
        connection->buffer.remove(0, end + 2);
        connection->lines << line;
        if (!mCloseOn.isEmpty() && (line == mCloseOn || line.startsWith(mCloseOn + ' '))) {
            mCloseOn.clear();
            connection->socket->close();
            return;
        }
        if (line.startsWith("NICK "))
            connection->nick = line.mid(5);
        if (line.startsWith("USER "))
            connection->user = true;
        if (!connection->welcomed && !mHoldWelcome && !connection->nick.isEmpty() && connection->user)
            welcome(connection);
    }
}

void IrcPeer::welcome(Connection* connection)
{
    connection->welcomed = true;
    connection->socket->write(":peer.test 001 " + connection->nick + " :Welcome to the test chat\r\n");
}

void IrcPeer::releaseWelcome()
{
    mHoldWelcome = false;
    for (Connection* connection : mConnections) {
        if (!connection->welcomed && !connection->nick.isEmpty() && connection->user &&
            connection->socket->state() == QAbstractSocket::ConnectedState)
            welcome(connection);
    }
}

void IrcPeer::closeAll()
{
    for (Connection* connection : mConnections)
        connection->socket->close();
}

void IrcPeer::sendToAll(const QByteArray& data)
{
    for (Connection* connection : mConnections) {
        if (connection->socket->state() == QAbstractSocket::ConnectedState)
            connection->socket->write(data);
    }
}

// --- TwitchRestPeer --------------------------------------------------------

TwitchRestPeer::TwitchRestPeer(const QUrl& chat)
{
    mStarted = http.start();
    if (!mStarted)
        return;
    validTokens << kStoredAccess;
    setDefault("GET /kraken/user",
               FakeHttpResponse::json(200, R"({"_id":"4711","name":"tess","display_name":"Tess",)"
                                           R"("email":"tess@example.com","partnered":true,"email_verified":false,)"
                                           R"("created_at":"2016-01-02T03:04:05Z","logo":"https://img/tess.png"})"));
    setDefault("PUT /kraken/channels/4711", FakeHttpResponse::json(200, R"({"_id":"4711","status":"Live"})"));
    setDefault("POST /helix/clips",
               FakeHttpResponse::json(202, R"({"data":[{"id":"Clip1","edit_url":"https://clips.test/Clip1/edit"}]})"));
    setDefault("GET /kraken/streams/4711", FakeHttpResponse::json(200, R"({"stream":{"viewers":5}})"));
    serve("GET", "/kraken/user", "OAuth ");
    serve("PUT", "/kraken/channels/4711", "OAuth ");
    serve("POST", "/helix/clips", "Bearer ");
    serve("GET", "/kraken/streams/4711", QByteArray());
    setChat(chat);
}

TwitchRestPeer::~TwitchRestPeer()
{
    KTXServiceEndpoints_ResetForTesting();
}

void TwitchRestPeer::setChat(const QUrl& chat)
{
    KTXServiceEndpoint endpoint;
    endpoint.api = http.url(QStringLiteral("/"));
    endpoint.signIn = endpoint.api;
    endpoint.chat = chat;
    endpoint.clientId = kClientId;
    endpoint.clientSecret = QStringLiteral("twitch-test-secret");
    KTXServiceEndpoints_SetForTesting(AccountTypeTwitch, endpoint);
}

void TwitchRestPeer::serve(const QByteArray& method, const QString& path, const QByteArray& scheme)
{
    const QString key = QString::fromLatin1(method) + QLatin1Char(' ') + path;
    http.route(method, path, [this, key, scheme](const FakeHttpRequest& request) {
        if (!scheme.isEmpty()) {
            const QByteArray authorization = request.header("authorization");
            if (!authorization.startsWith(scheme) ||
                !validTokens.contains(QString::fromUtf8(authorization.mid(scheme.size()))))
                return FakeHttpResponse::json(
                    401, R"({"error":"Unauthorized","status":401,"message":"invalid oauth token"})");
        }
        QList<FakeHttpResponse>& queued = mScripts[key];
        return queued.isEmpty() ? mDefaults.value(key) : queued.takeFirst();
    });
}

QVariantMap storedCredentials(const QString& access)
{
    return QVariantMap{
        {QStringLiteral("token.") + kClientId, access},
        {QStringLiteral("refreshtoken.") + kClientId, kStoredRefresh},
        {QStringLiteral("expires.") + kClientId, QString()},
        {QStringLiteral("linked.") + kClientId, QStringLiteral("1")},
        {QStringLiteral("extratokens.") + kClientId, QString()},
    };
}

// --- Results and message capture -------------------------------------------

void TwitchResults::record(KTXTwitch* service)
{
    QObject::connect(service, &KTXServiceInstance::linkingSucceeded, [this](QVariant q, KTXAccountsSettingsMap s) {
        linkedQueries.append(q);
        linkedSettings.append(s);
    });
    QObject::connect(service, &KTXServiceInstance::linkingFailed, [this] { ++failed; });
    QObject::connect(service, &KTXServiceInstance::settingsUpdated,
                     [this](KTXAccountsSettingsMap s) { updated.append(s); });
    QObject::connect(service, &KTXTwitch::chatMsgPosted, [this](int n, QString text, QString last) {
        all.append({"chat", n, text, last});
    });
    QObject::connect(service, &KTXTwitch::viewersQueried, [this](int n, QString text) {
        all.append({"viewers", n, text, QString()});
    });
    QObject::connect(service, &KTXTwitch::setGameAndStatusFinished, [this](int n) {
        all.append({"game", n, QString(), QString()});
    });
    QObject::connect(service, &KTXTwitch::createClipFinished, [this](int n, QString clip) {
        all.append({"clip", n, clip, QString()});
    });
    QObject::connect(service, &KTXTwitch::signalReconnectToChannel, [this](QString name, QString token) {
        reconnects.append({name, token});
    });
}

// --- ngircd ----------------------------------------------------------------

QString NgircdServer::executable()
{
    return QStandardPaths::findExecutable(
        QStringLiteral("ngircd"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/bin")});
}

bool NgircdServer::start(const QString& token)
{
    const QString program = executable();
    if (program.isEmpty() || !mDir.isValid())
        return false;
    // A free port, kept from other servers of the machine while ngircd
    // binds it beside the reservation (it shares the address) and runs.
    if (!mReserved.isValid())
        return false;
    mPort = mReserved.port();
    const QString config = mDir.filePath(QStringLiteral("ngircd.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("[Global]\n"
                              "Name = irc.tessalypad.test\n"
                              "Info = Tessaly Pad test server\n"
                              "Listen = 127.0.0.1\n"
                              "Ports = %1\n"
                              "Password = oauth:%2\n"
                              "PidFile = %3/ngircd.pid\n"
                              "MotdPhrase = test\n"
                              "ServerUID = 0\n"
                              "ServerGID = 0\n"
                              "[Limits]\n"
                              "MaxNickLength = 30\n"
                              "[Options]\n"
                              "PAM = no\n"
                              "Ident = no\n"
                              "DNS = no\n")
                   .arg(mPort)
                   .arg(token, mDir.path())
                   .toUtf8());
    file.close();
    mProcess.setProcessChannelMode(QProcess::MergedChannels);
    mProcess.start(program, {QStringLiteral("-n"), QStringLiteral("-f"), config});
    if (!mProcess.waitForStarted(5000))
        return false;
    return waitUntil(
               [this] {
                   if (mProcess.state() != QProcess::Running)
                       return true;
                   QTcpSocket socket;
                   socket.connectToHost(QHostAddress::LocalHost, quint16(mPort));
                   return socket.waitForConnected(200);
               },
               10000) &&
           mProcess.state() == QProcess::Running;
}

NgircdServer::~NgircdServer()
{
    if (mProcess.state() != QProcess::NotRunning) {
        mProcess.terminate();
        if (!mProcess.waitForFinished(5000)) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
        }
    }
}

QString NgircdServer::output() const
{
    return QString::fromUtf8(const_cast<QProcess&>(mProcess).readAll());
}

// --- IrcWatcher --------------------------------------------------------------

bool IrcWatcher::join(int port, const QByteArray& password, const QByteArray& nick, const QByteArray& channel)
{
    mSocket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!mSocket.waitForConnected(5000))
        return false;
    mSocket.write("PASS " + password + "\r\nNICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\nJOIN " +
                  channel + "\r\n");
    return waitUntil([&] {
        readLines();
        for (const QByteArray& line : mLines) {
            if (line.contains(" JOIN ") && line.startsWith(":" + nick + "!"))
                return true;
        }
        return false;
    });
}

void IrcWatcher::readLines()
{
    mBuffer += mSocket.readAll();
    int end;
    while ((end = mBuffer.indexOf("\r\n")) >= 0) {
        const QByteArray line = mBuffer.left(end);
        mBuffer.remove(0, end + 2);
        if (line.startsWith("PING "))
            mSocket.write("PONG " + line.mid(5) + "\r\n");
        mLines << line;
    }
}

QStringList IrcWatcher::messages()
{
    readLines();
    QStringList texts;
    for (const QByteArray& line : mLines) {
        const int at = line.indexOf(" PRIVMSG ");
        if (at > 0)
            texts << QString::fromUtf8(line.mid(line.indexOf(" :", at) + 2));
    }
    return texts;
}
