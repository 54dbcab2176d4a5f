#include "support/FakeHttpServer.h"

#include <QDateTime>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

namespace {

// A self-signed certificate with a P-256 key, its own authority: the common
// name and the subject alternative names ("IP:127.0.0.1,DNS:host").
bool makeSelfSignedCertificate(const QByteArray& commonName, const QByteArray& altNames, QSslCertificate* certificate,
                               QSslKey* key)
{
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    if (!pkey)
        return false;
    X509* x509 = X509_new();
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), long(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509), 24 * 3600);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.constData()),
                               -1, -1, 0);
    X509_set_issuer_name(x509, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
    const char* const extensions[][2] = {{"subjectAltName", altNames.constData()},
                                         {"basicConstraints", "critical,CA:TRUE"}};
    for (const auto& ext : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, &ctx, ext[0], ext[1]);
        if (extension) {
            X509_add_ext(x509, extension, -1);
            X509_EXTENSION_free(extension);
        }
    }
    bool ok = X509_sign(x509, pkey, EVP_sha256()) > 0;
    BIO* certBio = BIO_new(BIO_s_mem());
    BIO* keyBio = BIO_new(BIO_s_mem());
    ok = ok && PEM_write_bio_X509(certBio, x509) &&
         PEM_write_bio_PrivateKey(keyBio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    if (ok) {
        char* data = nullptr;
        long length = BIO_get_mem_data(certBio, &data);
        *certificate = QSslCertificate(QByteArray(data, int(length)), QSsl::Pem);
        length = BIO_get_mem_data(keyBio, &data);
        *key = QSslKey(QByteArray(data, int(length)), QSsl::Ec, QSsl::Pem);
    }
    BIO_free(certBio);
    BIO_free(keyBio);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    return ok && !certificate->isNull() && !key->isNull();
}

} // namespace

bool makeLoopbackCertificate(QSslCertificate* certificate, QSslKey* key)
{
    return makeSelfSignedCertificate("127.0.0.1", "IP:127.0.0.1", certificate, key);
}

bool makeHostCertificate(const QStringList& hostNames, QSslCertificate* certificate, QSslKey* key)
{
    if (hostNames.isEmpty())
        return false;
    QStringList altNames;
    for (const QString& name : hostNames)
        altNames << QStringLiteral("DNS:") + name;
    return makeSelfSignedCertificate(hostNames.first().toLatin1(), altNames.join(QLatin1Char(',')).toLatin1(),
                                     certificate, key);
}

QTcpSocket* acceptSocket(qintptr descriptor, const QSslCertificate& certificate, const QSslKey& key, QObject* parent)
{
    if (certificate.isNull()) {
        auto* socket = new QTcpSocket(parent);
        socket->setSocketDescriptor(descriptor);
        return socket;
    }
    auto* ssl = new QSslSocket(parent);
    ssl->setSocketDescriptor(descriptor);
    ssl->setLocalCertificate(certificate);
    ssl->setPrivateKey(key);
    ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
    QObject::connect(ssl, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), ssl, [] {});
    ssl->startServerEncryption();
    return ssl;
}

QString FakeHttpRequest::formValue(const QString& name) const
{
    const QUrlQuery form(QString::fromUtf8(body));
    return form.queryItemValue(name, QUrl::FullyDecoded);
}

FakeHttpResponse FakeHttpResponse::json(int status, const QByteArray& body)
{
    FakeHttpResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    r.body = body;
    return r;
}

FakeHttpResponse FakeHttpResponse::html(const QByteArray& body)
{
    FakeHttpResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
    r.body = body;
    return r;
}

FakeHttpResponse FakeHttpResponse::redirect(const QUrl& location)
{
    FakeHttpResponse r;
    r.status = 302;
    r.headers.append(qMakePair(QByteArray("Location"), QByteArray(location.toEncoded())));
    return r;
}

FakeHttpServer::FakeHttpServer(QObject* parent) : QTcpServer(parent) {}

FakeHttpServer::~FakeHttpServer()
{
    if (mTrusted) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        QList<QSslCertificate> authorities = configuration.caCertificates();
        authorities.removeAll(mCertificate);
        configuration.setCaCertificates(authorities);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
}

bool FakeHttpServer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

bool FakeHttpServer::startTls()
{
    mTls = makeLoopbackCertificate(&mCertificate, &mKey);
    return mTls && listen(QHostAddress::LocalHost, 0);
}

bool FakeHttpServer::startTls(const QHostAddress& address, quint16 port, const QStringList& hostNames)
{
    mTls = makeHostCertificate(hostNames, &mCertificate, &mKey);
    return mTls && listen(address, port);
}

QUrl FakeHttpServer::url(const QString& path) const
{
    QUrl u;
    u.setScheme(mTls ? QStringLiteral("https") : QStringLiteral("http"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(serverPort());
    u.setPath(path);
    return u;
}

void FakeHttpServer::route(const QByteArray& method, const QString& path, Handler handler)
{
    mRoutes.insert(QString::fromLatin1(method) + QLatin1Char(' ') + path, std::move(handler));
}

void FakeHttpServer::route(const QByteArray& method, const QString& path, const FakeHttpResponse& response)
{
    route(method, path, [response](const FakeHttpRequest&) { return response; });
}

QList<FakeHttpRequest> FakeHttpServer::requests() const
{
    return mRequests;
}

QList<FakeHttpRequest> FakeHttpServer::requestsTo(const QString& path) const
{
    QList<FakeHttpRequest> result;
    for (const FakeHttpRequest& request : mRequests) {
        if (request.path == path)
            result.append(request);
    }
    return result;
}

void FakeHttpServer::clearRequests()
{
    mRequests.clear();
}

QSslCertificate FakeHttpServer::certificate() const
{
    return mCertificate;
}

void FakeHttpServer::trustForThisProcess()
{
    if (mTrusted || mCertificate.isNull())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = configuration.caCertificates();
    authorities.append(mCertificate);
    configuration.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    mTrusted = true;
}

void FakeHttpServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket = acceptSocket(descriptor, mTls ? mCertificate : QSslCertificate(), mKey, this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    mConnections.insert(socket);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        mConnections.remove(socket);
        mBuffers.remove(socket);
        socket->deleteLater();
    });
}

void FakeHttpServer::onReadyRead(QTcpSocket* socket)
{
    mBuffers[socket] += socket->readAll();
    for (;;) {
        // A reply cut off mid-body ends the connection inside answer(), and
        // with it the socket's buffer: look the buffer up anew each round.
        const auto found = mBuffers.find(socket);
        if (found == mBuffers.end())
            return;
        QByteArray& buffer = *found;
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        FakeHttpRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        const QUrl target(QString::fromLatin1(first.value(1)));
        request.path = target.path();
        request.query = QUrlQuery(target);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const int length = request.header("content-length").toInt();
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        mRequests.append(request);
        answer(socket, request);
    }
}

void FakeHttpServer::answer(QTcpSocket* socket, const FakeHttpRequest& request)
{
    const auto it = mRoutes.constFind(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
    const FakeHttpResponse response = it != mRoutes.constEnd() ? (*it)(request) : FakeHttpResponse::json(404, "{}");
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& header : response.headers)
        out += header.first + ": " + header.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: keep-alive\r\n\r\n";
    if (response.dropMidBody)
        out += response.body.left(response.body.size() / 2);
    else
        out += response.body;
    QPointer<QTcpSocket> guarded(socket);
    const bool drop = response.dropMidBody;
    const bool close = response.closeWithoutAnswer;
    const auto send = [guarded, out, drop, close] {
        if (!guarded)
            return;
        if (close) {
            // Closed with a reset, as a process that dies or a proxy that
            // gives up closes it.
            const struct linger reset = {1, 0};
            ::setsockopt(int(guarded->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            guarded->abort();
            return;
        }
        guarded->write(out);
        if (drop) {
            guarded->waitForBytesWritten(1000);
            guarded->abort();
        }
    };
    const std::function<bool()> held = response.heldUntil;
    const auto release = [this, send, held] {
        if (!held || held()) {
            send();
            return;
        }
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [poll, send, held] {
            if (!held())
                return;
            poll->stop();
            poll->deleteLater();
            send();
        });
        poll->start(10);
    };
    if (response.delayMs > 0)
        QTimer::singleShot(response.delayMs, this, release);
    else
        release();
}
