#include "services/oauth/KTXOAuthRequestor.h"

#include "foundation/DebugLog.h"
#include "services/oauth/KTXOAuthConnection.h"
#include "services/oauth/KTXServiceEndpoints.h"

#include <QNetworkAccessManager>
#include <QUrlQuery>

ORV_DBG_MODULE("KTXOAuthRequestor")

KTXOAuthRequestor::KTXOAuthRequestor(QNetworkAccessManager* network, KTXOAuthConnection* connection, QObject* parent)
    : QObject(parent), mNetwork(network), mConnection(connection)
{
}

void KTXOAuthRequestor::setAccessTokenInAuthenticationHTTPHeaderFormat(const QString& format)
{
    mFormat = format;
}

QString KTXOAuthRequestor::accessTokenInAuthenticationHTTPHeaderFormat() const
{
    return mFormat;
}

int KTXOAuthRequestor::get(const QNetworkRequest& request)
{
    return start("GET", request, QByteArray());
}

int KTXOAuthRequestor::post(const QNetworkRequest& request, const QByteArray& body)
{
    return start("POST", request, body);
}

int KTXOAuthRequestor::put(const QNetworkRequest& request, const QByteArray& body)
{
    return start("PUT", request, body);
}

int KTXOAuthRequestor::nextId()
{
    const int id = mConnection->mNextRequestId++;
    if (mConnection->mNextRequestId < 0)
        mConnection->mNextRequestId = 0;
    return id;
}

int KTXOAuthRequestor::start(const QByteArray& verb, const QNetworkRequest& request, const QByteArray& body)
{
    if (mBusy) {
        if (int(mWaiting.size()) >= mWaitingLimit) {
            KTXLOG("Refusing a request: another one of this requestor is pending");
            return -1;
        }
        mWaiting.push_back(Waiting{nextId(), verb, request, body});
        KTXLOG("Request %d waits for the %d before it", mWaiting.back().id, int(mWaiting.size()));
        return mWaiting.back().id;
    }
    const Waiting now{nextId(), verb, request, body};
    begin(now);
    return now.id;
}

void KTXOAuthRequestor::begin(const Waiting& request)
{
    mBusy = true;
    mRetried = false;
    mId = request.id;
    mVerb = request.verb;
    mRequest = request.request;
    mBody = request.body;
    if (mConnection->accessTokenExpiresSoon()) {
        // Refreshed before it is refused. A refresh never ends inside this
        // call: the id is returned before the request can finish. A refresh
        // that did not reach the service kept the token: the request goes
        // out with it and reports what it meets.
        KTXLOG("Request %d: the access token expires; refreshing it first", mId);
        QPointer<KTXOAuthRequestor> self(this);
        mConnection->refreshAccessToken([self](bool ok) {
            if (!self)
                return;
            if (ok || self->mConnection->isLinked())
                self->send();
            else
                self->finish(QNetworkReply::AuthenticationRequiredError, QByteArray());
        });
        return;
    }
    send();
}

QByteArray KTXOAuthRequestor::withFormToken(const QByteArray& body, const QString& token)
{
    if (token.isEmpty() || body.isEmpty())
        return body;
    QList<QByteArray> items = body.split('&');
    bool replaced = false;
    for (QByteArray& item : items) {
        const int equals = item.indexOf('=');
        const QByteArray name = QByteArray::fromPercentEncoding(equals < 0 ? item : item.left(equals));
        if (name == "access_token") {
            item = "access_token=" + QUrl::toPercentEncoding(token);
            replaced = true;
        }
    }
    return replaced ? items.join('&') : body;
}

void KTXOAuthRequestor::send()
{
    QNetworkRequest request(mRequest);
    const QString token = mConnection->token();
    if (!mFormat.isEmpty()) {
        request.setRawHeader("Authorization", mFormat.arg(token).toUtf8());
    } else {
        QUrl url = request.url();
        QUrlQuery query(url);
        query.removeAllQueryItems(QStringLiteral("access_token"));
        query.addQueryItem(QStringLiteral("access_token"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
        url.setQuery(query);
        request.setUrl(url);
    }
    // A form that carries the token itself (as the service asks) carries the
    // current one: a request sent again after a refresh must not repeat the
    // token that was refused.
    const QByteArray body = request.rawHeader("Content-Type").startsWith("application/x-www-form-urlencoded")
                                ? withFormToken(mBody, token)
                                : mBody;
    QNetworkReply* reply = mNetwork->sendCustomRequest(request, mVerb, body);
    mReply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReply(reply); });
}

void KTXOAuthRequestor::onReply(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply != mReply)
        return;
    mReply = nullptr;
    const QByteArray data = reply->readAll();
    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (KTXServiceEndpoints::replyReachedLimit(reply)) {
        // Past the request limit: ends as a time-out does, whatever status
        // its head carried, and the next request may go out.
        KTXLOG("Request %d took longer than the request limit", mId);
        finish(QNetworkReply::OperationCanceledError, data);
        return;
    }
    if (status == 401 && !mRetried) {
        mRetried = true;
        KTXLOG("Request %d: the token was refused; refreshing it", mId);
        QPointer<KTXOAuthRequestor> self(this);
        mConnection->refreshAccessToken([self, data](bool ok) {
            if (!self)
                return;
            if (ok)
                self->send();
            else
                self->finish(QNetworkReply::AuthenticationRequiredError, data);
        });
        return;
    }
    if (error != QNetworkReply::NoError)
        KTXLOG("Request %d failed: network error %d, HTTP %d", mId, int(error), status);
    finish(error, data);
}

void KTXOAuthRequestor::finish(QNetworkReply::NetworkError error, const QByteArray& data)
{
    const int id = mId;
    mBusy = false;
    // The next in line goes out before this one's answer is told, so that a
    // request that the answer makes waits behind it, in the order asked.
    if (!mWaiting.empty()) {
        const Waiting next = mWaiting.front();
        mWaiting.pop_front();
        begin(next);
    }
    emit finished(id, error, data);
}
