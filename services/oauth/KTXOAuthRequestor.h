// Sends requests that carry the access token of a KTXOAuthConnection, one at
// a time: a request made while another is pending (with its refresh and
// retry) is refused with the id -1, or, up to the waiting limit
// (setWaitingLimit; none unless set), gets its id at once, waits in line and
// goes out when the ones before it have ended. The token goes into the
// "Authorization" header in the requestor's format ("Bearer %1"), or, when
// the format is empty, into the query item "access_token"; never both. A
// form body (application/x-www-form-urlencoded) with an "access_token" item
// of its own gets the current token there at every send. A reply of HTTP 401
// refreshes the token once and sends the request once more; a token whose
// stored expiry is near is refreshed before the request goes out.
#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <deque>

class KTXOAuthConnection;
class QNetworkAccessManager;

class KTXOAuthRequestor : public QObject
{
    Q_OBJECT

public:
    KTXOAuthRequestor(QNetworkAccessManager* network, KTXOAuthConnection* connection, QObject* parent);

    void setAccessTokenInAuthenticationHTTPHeaderFormat(const QString& format);
    QString accessTokenInAuthenticationHTTPHeaderFormat() const;

    // How many requests may wait behind the pending one; 0 (the default)
    // refuses every request made while one is pending.
    void setWaitingLimit(int limit) { mWaitingLimit = limit; }
    int waitingLimit() const { return mWaitingLimit; }

    // The request id (0 and up), or -1 when a request is pending and no
    // place in line is free.
    int get(const QNetworkRequest& request);
    int post(const QNetworkRequest& request, const QByteArray& body);
    int put(const QNetworkRequest& request, const QByteArray& body);
    int start(const QByteArray& verb, const QNetworkRequest& request, const QByteArray& body);

    // The form body with its "access_token" item (when it has one) set to
    // the token, percent-encoded; unchanged for an empty token.
    static QByteArray withFormToken(const QByteArray& body, const QString& token);

signals:
    void finished(int id, QNetworkReply::NetworkError error, QByteArray data);

private:
    struct Waiting
    {
        int id;
        QByteArray verb;
        QNetworkRequest request;
        QByteArray body;
    };

    int nextId();
    // Makes the request the pending one and sends it, after a refresh when
    // the token expires soon.
    void begin(const Waiting& request);
    void send();
    void onReply(QNetworkReply* reply);
    void finish(QNetworkReply::NetworkError error, const QByteArray& data);

    QNetworkAccessManager* mNetwork;
    KTXOAuthConnection* mConnection;
    QString mFormat;
    bool mBusy = false;
    bool mRetried = false;
    int mId = -1;
    QByteArray mVerb;
    QNetworkRequest mRequest;
    QByteArray mBody;
    QPointer<QNetworkReply> mReply;
    int mWaitingLimit = 0;
    std::deque<Waiting> mWaiting;
};
