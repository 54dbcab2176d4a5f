// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) inside the
// test process: a route table of handlers, every request recorded, and
// scripted answers (status, headers, body, delay, a condition to wait for,
// a connection dropped mid-body or before any answer). startTls serves HTTPS with a certificate made for
// this server alone; trustForThisProcess makes this process trust it.
// Started with an address, a port and host names, it stands at a service's
// own name for a process that finds the names at that address and trusts
// the certificate.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

struct FakeHttpRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    // The body read as an HTML form; values percent-decoded.
    QString formValue(const QString& name) const;
};

struct FakeHttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;
    bool dropMidBody = false; // announce the whole body, send half, close
    // Close the connection once the request is read, without any answer (a
    // service or proxy that goes away while it works on a request).
    bool closeWithoutAnswer = false;
    // When set, the answer waits (after delayMs) until this says it may go:
    // a step of the test that must be seen first. Looked at every 10 ms.
    std::function<bool()> heldUntil;

    static FakeHttpResponse json(int status, const QByteArray& body);
    static FakeHttpResponse html(const QByteArray& body);
    static FakeHttpResponse redirect(const QUrl& location);
};

// A self-signed certificate (and its key) for 127.0.0.1 with a P-256 key.
bool makeLoopbackCertificate(QSslCertificate* certificate, QSslKey* key);
// The same for the host names (the first is its common name).
bool makeHostCertificate(const QStringList& hostNames, QSslCertificate* certificate, QSslKey* key);

// The socket of a connection a server accepted: TLS with the certificate
// and key (the client's certificate not asked for) when a certificate is
// given, else plain TCP.
QTcpSocket* acceptSocket(qintptr descriptor, const QSslCertificate& certificate, const QSslKey& key, QObject* parent);

class FakeHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;

    explicit FakeHttpServer(QObject* parent = nullptr);
    ~FakeHttpServer() override;

    bool start();
    bool startTls();
    bool startTls(const QHostAddress& address, quint16 port, const QStringList& hostNames);

    QUrl url(const QString& path = QStringLiteral("/")) const;
    void route(const QByteArray& method, const QString& path, Handler handler);
    void route(const QByteArray& method, const QString& path, const FakeHttpResponse& response);

    // The connections that the clients have not closed (nor the server
    // dropped).
    int openConnections() const { return mConnections.size(); }
    QList<FakeHttpRequest> requests() const;
    QList<FakeHttpRequest> requestsTo(const QString& path) const;
    void clearRequests();

    QSslCertificate certificate() const;
    // Adds the certificate to this process's trusted authorities until the
    // server is deleted.
    void trustForThisProcess();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const FakeHttpRequest& request);

    bool mTls = false;
    bool mTrusted = false;
    QSslCertificate mCertificate;
    QSslKey mKey;
    QHash<QString, Handler> mRoutes;
    QList<FakeHttpRequest> mRequests;
    QHash<QTcpSocket*, QByteArray> mBuffers;
    QSet<QTcpSocket*> mConnections;
};
