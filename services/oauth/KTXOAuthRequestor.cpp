#include "services/oauth/KTXOAuthRequestor.h"

#include "foundation/DebugLog.h"
#include "services/oauth/KTXOAuthConnection.h"
#include "services/oauth/KTXOAuthRequestorTesting.h"
#include "services/oauth/KTXServiceEndpoints.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstring>

ORV_DBG_MODULE("KTXOAuthRequestor")

namespace {

int gTestWaitingDeadlineMs = 0;

int waitingDeadlineMs()
{
    return gTestWaitingDeadlineMs > 0 ? gTestWaitingDeadlineMs : KTXOAuthRequestor::kWaitingDeadlineMs;
}

// A request body that can be read once, from its start to its end: it
// cannot be rewound, so the network layer cannot send it a second time.
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(const QByteArray& data) : mData(data) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return (mData.size() - mPosition) + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return mPosition >= mData.size() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, mData.size() - mPosition);
        if (count <= 0)
            return -1; // the end: nothing more ever comes
        std::memcpy(data, mData.constData() + mPosition, size_t(count));
        mPosition += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray mData;
    qint64 mPosition = 0;
};

} // namespace

void KTXOAuthRequestor_SetWaitingDeadlineForTesting(int deadlineMs)
{
    gTestWaitingDeadlineMs = deadlineMs;
}

QNetworkReply* KTXOAuthRequestor::sendOnce(QNetworkAccessManager* network, const QNetworkRequest& request,
                                           const QByteArray& verb, const QByteArray& body)
{
    if (verb == "GET" || verb == "HEAD")
        return network->sendCustomRequest(request, verb, body);
    // Qt sends a request again by itself when its connection closed before
    // the answer (a few times over), rewinding the body each time; a body it
    // may neither buffer nor rewind ends the request with
    // ContentReSendError instead. Without buffering it needs the length.
    QNetworkRequest once(request);
    once.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    once.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    auto* device = new OneShotBody(body);
    QNetworkReply* reply = network->sendCustomRequest(once, verb, device);
    device->setParent(reply); // read until the reply ends
    return reply;
}

KTXOAuthRequestor::KTXOAuthRequestor(QNetworkAccessManager* network, KTXOAuthConnection* connection, QObject* parent)
    : QObject(parent), mNetwork(network), mConnection(connection), mDeadlineTimer(new QTimer(this))
{
    mClock.start();
    mDeadlineTimer->setSingleShot(true);
    connect(mDeadlineTimer, &QTimer::timeout, this, &KTXOAuthRequestor::onDeadline);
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
        mWaiting.push_back(Waiting{nextId(), verb, request, body, mClock.elapsed() + waitingDeadlineMs()});
        KTXLOG("Request %d waits for the %d before it", mWaiting.back().id, int(mWaiting.size()));
        const int id = mWaiting.back().id;
        armDeadline();
        return id;
    }
    const Waiting now{nextId(), verb, request, body, 0};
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
    QNetworkReply* reply = sendOnce(mNetwork, request, mVerb, body);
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
    if (error == QNetworkReply::ContentReSendError)
        KTXLOG("Request %d: the connection closed before the answer; it is not sent again, and whether the service "
               "acted on it is unknown",
               mId);
    else if (error != QNetworkReply::NoError)
        KTXLOG("Request %d failed: network error %d, HTTP %d", mId, int(error), status);
    finish(error, data);
}

void KTXOAuthRequestor::finish(QNetworkReply::NetworkError error, const QByteArray& data)
{
    const int id = mId;
    mBusy = false;
    // Those that waited too long never go out.
    const std::deque<Waiting> overdue = takeOverdue(false);
    // The next in line goes out before this one's answer is told, so that a
    // request that the answer makes waits behind it, in the order asked.
    if (!mWaiting.empty()) {
        const Waiting next = mWaiting.front();
        mWaiting.pop_front();
        armDeadline();
        begin(next);
    }
    const QPointer<KTXOAuthRequestor> self(this);
    emit finished(id, error, data);
    if (self)
        endUnsent(overdue, "it waited in line past its deadline");
}

std::deque<KTXOAuthRequestor::Waiting> KTXOAuthRequestor::takeOverdue(bool everything)
{
    std::deque<Waiting> taken;
    const qint64 now = mClock.elapsed();
    for (auto it = mWaiting.begin(); it != mWaiting.end();) {
        if (everything || it->deadline <= now) {
            taken.push_back(*it);
            it = mWaiting.erase(it);
        } else {
            ++it;
        }
    }
    armDeadline();
    return taken;
}

void KTXOAuthRequestor::armDeadline()
{
    if (mWaiting.empty()) {
        mDeadlineTimer->stop();
        return;
    }
    qint64 earliest = mWaiting.front().deadline;
    for (const Waiting& waiting : mWaiting)
        earliest = std::min(earliest, waiting.deadline);
    mDeadlineTimer->start(int(std::max<qint64>(0, earliest - mClock.elapsed())));
}

void KTXOAuthRequestor::onDeadline()
{
    endUnsent(takeOverdue(false), "it waited in line past its deadline");
}

void KTXOAuthRequestor::dropWaiting(const char* reason)
{
    endUnsent(takeOverdue(true), reason);
}

void KTXOAuthRequestor::endUnsent(const std::deque<Waiting>& requests, const char* reason)
{
    const QPointer<KTXOAuthRequestor> self(this);
    for (const Waiting& request : requests) {
        if (!self)
            return;
        KTXLOG("Request %d ends unsent: %s", request.id, reason);
        emit finished(request.id, QNetworkReply::OperationCanceledError, QByteArray());
    }
}
