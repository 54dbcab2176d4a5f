// Sends requests that carry the access token of a KTXOAuthConnection, one at
// a time: a request made while another is pending (with its refresh and
// retry) is refused with the id -1, or, up to the waiting limit
// (setWaitingLimit; none unless set), gets its id at once, waits in line and
// goes out when the ones before it have ended. A request waits at most
// kWaitingDeadlineMs from when it was made (a key press acts within seconds
// or not at all): one still waiting then ends with
// QNetworkReply::OperationCanceledError and is never sent, and so do the
// waiting ones that dropWaiting ends (the account was removed).
//
// The token goes into the "Authorization" header in the requestor's format
// ("Bearer %1"), or, when the format is empty, into the query item
// "access_token"; never both. A form body
// (application/x-www-form-urlencoded) with an "access_token" item of its own
// gets the current token there at every send. A reply of HTTP 401 refreshes
// the token once and sends the request once more; a token whose stored
// expiry is near is refreshed before the request goes out.
//
// A request with a body goes out at most once (sendOnce): when the
// connection closes before the answer, the request ends with an error
// instead of being sent again, so that what it asks a service to do happens
// once or is reported as unknown.
#pragma once

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <deque>

class KTXOAuthConnection;
class QNetworkAccessManager;
class QTimer;

class KTXOAuthRequestor : public QObject
{
    Q_OBJECT

public:
    // How long a request may wait in line before it ends unsent: 20 s.
    static constexpr int kWaitingDeadlineMs = 20000;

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

    // Ends every request waiting in line, unsent, with
    // OperationCanceledError (in the order they were made); the pending one
    // goes on. reason is logged with each.
    void dropWaiting(const char* reason);

    // The form body with its "access_token" item (when it has one) set to
    // the token, percent-encoded; unchanged for an empty token.
    static QByteArray withFormToken(const QByteArray& body, const QString& token);

    // Sends the request through the network manager. GET and HEAD go out as
    // the manager sends them; any other verb sends its body (empty or not)
    // at most once: should the connection close before the answer came, the
    // network layer cannot send it again and the reply ends with
    // QNetworkReply::ContentReSendError instead (whether the service acted
    // on it is unknown).
    static QNetworkReply* sendOnce(QNetworkAccessManager* network, const QNetworkRequest& request,
                                   const QByteArray& verb, const QByteArray& body);

signals:
    void finished(int id, QNetworkReply::NetworkError error, QByteArray data);

private:
    struct Waiting
    {
        int id;
        QByteArray verb;
        QNetworkRequest request;
        QByteArray body;
        qint64 deadline; // on mClock
    };

    int nextId();
    // Makes the request the pending one and sends it, after a refresh when
    // the token expires soon.
    void begin(const Waiting& request);
    void send();
    void onReply(QNetworkReply* reply);
    void finish(QNetworkReply::NetworkError error, const QByteArray& data);
    // Takes the waiting requests out of the line whose deadline has passed
    // (all of them with everything) and re-arms the deadline timer; the
    // caller tells their end (endUnsent).
    std::deque<Waiting> takeOverdue(bool everything);
    void armDeadline();
    void onDeadline();
    // Tells each request's end without sending it; stops when this
    // requestor went meanwhile.
    void endUnsent(const std::deque<Waiting>& requests, const char* reason);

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
    QElapsedTimer mClock;
    QTimer* mDeadlineTimer; // child; due at the earliest deadline in line
};
