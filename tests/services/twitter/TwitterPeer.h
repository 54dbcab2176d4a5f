// The Twitter (X) peer of the tests: one FakeHttpServer on 127.0.0.1 that
// stands for the API host, signs nothing itself but checks the OAuth 1.0a
// HMAC-SHA1 signature of every request (RFC 5849 rules, written out here)
// against the known consumer secret and the token secrets it issued.
//
// It speaks the service's current interface and refuses anything else:
// "/2/tweets" takes JSON only (415 for any other body) and answers 201 with
// "data.id"; the media upload is "/2/media/upload/initialize" (JSON), then
// "/2/media/upload/<id>/append" (multipart "segment_index" and "media") and
// "/2/media/upload/<id>/finalize", and a video or GIF needs its status polls
// ("GET /2/media/upload?media_id=&command=STATUS") before it may be posted.
// Errors are problem objects ("title", "detail", "status"). The retired
// paths ("/1.1/...") answer 404.
//
// TricklingServer is a peer that answers every request with a body that
// never ends: a byte now and then.
#pragma once

#include "support/FakeHttpServer.h"

#include "services/oauth/KTXServiceEndpoints.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>
#include <QVariantMap>

#include <functional>

extern const QString kTwitterConsumerKey;
extern const QString kStoredToken;
// The id of every media upload the peer starts.
extern const QString kTwitterMediaId;

class TwitterPeer
{
public:
    TwitterPeer();
    ~TwitterPeer();

    bool started() const { return mStarted; }

    // Checks the request's signature; the token secret comes from the
    // tokens this peer knows ("" for a request without token).
    bool signatureValid(const FakeHttpServer& server, const FakeHttpRequest& request, QString* token = nullptr) const;
    // Every parameter of the request's OAuth header.
    static QMap<QString, QString> oauthHeader(const FakeHttpRequest& request);
    // The request's body as a JSON object (empty when it is none).
    static QJsonObject json(const FakeHttpRequest& request);
    // The fields of a multipart/form-data body by name (empty when the body
    // is none).
    static QMap<QString, QByteArray> multipart(const FakeHttpRequest& request);
    // A problem object as the service answers with.
    static FakeHttpResponse problem(int status, const QString& title, const QString& detail);

    // The answer of the next request of a step ("request_token", "tweet",
    // "initialize", "append", "finalize", "status"), in order, given instead of the
    // default once the request passed its checks (shape and signature). A
    // successful answer counts as the default would (an append's segment
    // is kept, a finalize or status answer without processing left makes
    // the media postable).
    void queue(const QString& step, const FakeHttpResponse& response);

    // The media requests received (every path under "/2/media/upload").
    QList<FakeHttpRequest> mediaRequests() const;
    // The steps of the media requests received, in order.
    QStringList mediaSteps() const;
    // The posts received.
    QList<FakeHttpRequest> tweets() const;

    // The addresses the program's Twitter endpoint holds while the peer
    // lives.
    KTXServiceEndpoint endpoint() const;

    FakeHttpServer api;
    QHash<QString, QString> tokenSecrets; // token -> secret
    int badSignatures = 0;
    int refused = 0;           // requests the peer refused for their shape
    QByteArray appended;       // the media bytes of the appends, in order
    QList<int> segmentIndexes; // their "segment_index" values
    QString lastCallbackToken; // what authorize redirects with
    QVariantMap storedCredentials() const;

private:
    FakeHttpResponse signedAnswer(const FakeHttpRequest& request, const QString& step,
                                  const std::function<FakeHttpResponse()>& fallback);
    FakeHttpResponse refuse(int status, const QString& title, const QString& detail);
    FakeHttpResponse tweet(const FakeHttpRequest& request);
    FakeHttpResponse initialize(const FakeHttpRequest& request);
    FakeHttpResponse append(const FakeHttpRequest& request);
    FakeHttpResponse finalize(const FakeHttpRequest& request);
    FakeHttpResponse status(const FakeHttpRequest& request);
    QJsonObject mediaData() const;

    bool mStarted = false;
    QHash<QString, QList<FakeHttpResponse>> mQueued;
    // The upload in progress: its size and category from initialize, and
    // whether it may be posted (after finalize, or the status poll that
    // found it processed).
    qint64 mTotalBytes = -1;
    QString mCategory;
    bool mFinalized = false;
    bool mReady = false;
};

// Answers every request with headers that announce a large body, then sends
// that body a byte at a time, every interval, until the client goes (or
// the bounded body is out).
class TricklingServer : public QTcpServer
{
public:
    explicit TricklingServer(int intervalMs = 200);
    bool start();
    QUrl url() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    int mIntervalMs;
};
