#include "services/oauth/KTXOAuthRequestor.h"

#include "foundation/DebugLog.h"
#include "services/oauth/KTXOAuthConnection.h"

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

int KTXOAuthRequestor::start(const QByteArray& verb, const QNetworkRequest& request, const QByteArray& body)
{
    if (mBusy) {
        KTXLOG("Refusing a request: another one of this requestor is pending");
        return -1;
    }
    mBusy = true;
    mRetried = false;
    mId = mConnection->mNextRequestId++;
    if (mConnection->mNextRequestId < 0)
        mConnection->mNextRequestId = 0;
    mVerb = verb;
    mRequest = request;
    mBody = body;
    send();
    return mId;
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
    QNetworkReply* reply = mNetwork->sendCustomRequest(request, mVerb, mBody);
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
    mBusy = false;
    emit finished(mId, error, data);
}
