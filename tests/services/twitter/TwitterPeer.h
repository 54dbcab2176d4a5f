// The Twitter peers of the tests: an API host and an upload host, each a
// FakeHttpServer on 127.0.0.1, that check the OAuth 1.0a HMAC-SHA1
// signature of every request themselves (RFC 5849 rules, written out here)
// against the known consumer secret and the token secrets they issued.
#pragma once

#include "support/FakeHttpServer.h"

#include <QHash>
#include <QMap>
#include <QVariantMap>

#include <functional>

extern const QString kTwitterConsumerKey;
extern const QString kStoredToken;

class TwitterPeer
{
public:
    TwitterPeer();
    ~TwitterPeer();

    bool started() const { return mStarted; }

    // Checks the request's signature; the token secret comes from the
    // tokens this peer knows ("" for a request without token).
    bool signatureValid(const FakeHttpServer& server, const FakeHttpRequest& request, QString* token = nullptr) const;
    // Every parameter of the request: query, form body and OAuth header.
    static QMap<QString, QString> oauthHeader(const FakeHttpRequest& request);

    // Answers of the API routes, and of the upload commands (taken in order,
    // the default when none is queued).
    void queue(const QString& pathOrCommand, const FakeHttpResponse& response);

    FakeHttpServer api;
    FakeHttpServer upload;
    QHash<QString, QString> tokenSecrets; // token -> secret
    int badSignatures = 0;
    QByteArray appended;       // the decoded APPEND segments, in order
    QList<int> segmentIndexes; // their "segment_index" values
    QString lastCallbackToken; // what authorize redirects with
    QVariantMap storedCredentials() const;

private:
    FakeHttpResponse signedAnswer(FakeHttpServer& server, const FakeHttpRequest& request, const QString& key,
                                  const std::function<FakeHttpResponse()>& fallback);
    bool mStarted = false;
    QHash<QString, QList<FakeHttpResponse>> mQueued;
};
