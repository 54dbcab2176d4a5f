#include "services/twitch/KTXTwitchNetworking.h"

#include "foundation/DebugLog.h"
#include "services/oauth/KTXServiceEndpoints.h"
#include "services/twitch/IrcClient.h"
#include "services/twitch/KTXTwitchNetworkingTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <curl/curl.h>

ORV_DBG_MODULE("KTXTwitchNetworking")

namespace {

const long kViewerTimeoutMs = 9000;
const int kRetryPauseMs = 250;
// The service's safe limit for chat lines: 20 in any 30 seconds (its limit
// for any account; a broadcaster may send more in its own channel).
const int kChatLines = 20;
const qint64 kChatWindowMs = 30000;
std::atomic<long> viewerTimeoutForTesting{0};
std::atomic<int> chatLinesForTesting{0};
std::atomic<int> chatWindowForTesting{0};
std::atomic<int> retryPauseForTesting{0};

size_t appendToBuffer(char* data, size_t size, size_t count, void* target)
{
    static_cast<QByteArray*>(target)->append(data, int(size * count));
    return size * count;
}

} // namespace

void KTXTwitchNetworking_SetViewerTimeoutForTesting(int milliseconds)
{
    viewerTimeoutForTesting = milliseconds;
}

void KTXTwitchNetworking_SetChatPaceForTesting(int lines, int windowMs)
{
    chatLinesForTesting = lines;
    chatWindowForTesting = windowMs;
}

void KTXTwitchNetworking_SetRetryPauseForTesting(int milliseconds)
{
    retryPauseForTesting = milliseconds;
}

// The pace timer is a child: it moves to the worker's thread with it.
KTXTwitchNetworking::KTXTwitchNetworking() : QObject(nullptr), mPaceTimer(new QTimer(this))
{
    mClock.start();
    mPaceTimer->setSingleShot(true);
    mPaceTimer->setTimerType(Qt::PreciseTimer);
    connect(mPaceTimer, &QTimer::timeout, this, &KTXTwitchNetworking::sendWaitingLines);
}

KTXTwitchNetworking::~KTXTwitchNetworking() = default;

void KTXTwitchNetworking::end()
{
    {
        // Under the pause's lock, so that a pause about to start sees it.
        std::lock_guard<std::mutex> lock(mPauseMutex);
        mTransfer.end();
    }
    mPauseEnds.notify_all();
}

void KTXTwitchNetworking::retryPause()
{
    const int pauseMs = retryPauseForTesting > 0 ? retryPauseForTesting.load() : kRetryPauseMs;
    std::unique_lock<std::mutex> lock(mPauseMutex);
    mPauseEnds.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return mTransfer.ended(); });
}

// --- Chat ------------------------------------------------------------------

void KTXTwitchNetworking::doReconnectToChannel(QString inAccountName, QString inAccessToken)
{
    if (mTransfer.ended())
        return;
    if (!mIrcClient)
        mIrcClient = new IrcClient(this);
    if (mIrcClient->isConnected())
        mIrcClient->disconnectChannel();
    mIrcClient->connectToChannel(inAccountName, inAccessToken);
}

void KTXTwitchNetworking::doLeaveChannel()
{
    // Lines still waiting for their turn belong to the account that left.
    mOutbox.clear();
    mPaceTimer->stop();
    if (!mIrcClient)
        return;
    mIrcClient->disconnectChannel();
    mIrcClient->closeConnection();
}

QStringList KTXTwitchNetworking::splitLines(const QString& message)
{
    QString text = message;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void KTXTwitchNetworking::doPostChatMsg(QString message)
{
    if (mTransfer.ended())
        return;
    const QStringList lines = splitLines(message);
    if (lines.isEmpty()) {
        KTXLOG("The Twitch chat message has no line that is not empty; nothing sent");
        emit messagePosted(1, QString(), message, false);
        return;
    }
    if (!mIrcClient) {
        emit messagePosted(1235, QStringLiteral("ERROR"), message, false);
        return;
    }
    const IrcConnection::Status status = mIrcClient->status();
    KTXLOG("Current irc connection status: %d", int(status));
    switch (status) {
    case IrcConnection::Connected:
        queueMessage(message, lines);
        break;
    case IrcConnection::Connecting:
        emit messagePosted(2, QStringLiteral("WAIT, WE'RE CONNECTING"), message, false);
        retryPause();
        break;
    case IrcConnection::Closed:
        emit messagePosted(2, QStringLiteral("Connection is closed"), message, true);
        retryPause();
        break;
    default:
        emit messagePosted(1, QStringLiteral("ERROR"), message, true);
        break;
    }
}

void KTXTwitchNetworking::queueMessage(const QString& message, const QStringList& lines)
{
    const int waiting = waitingLines();
    if (waiting + lines.size() > kMaxWaitingLines) {
        KTXLOG("%d Twitch chat lines wait already (at most %d may wait); the message of %d lines is not sent", waiting,
               kMaxWaitingLines, int(lines.size()));
        emit messagePosted(1, QString(), message, false);
        return;
    }
    Outgoing outgoing;
    outgoing.message = message;
    outgoing.lines = lines;
    mOutbox.append(outgoing);
    sendWaitingLines();
}

int KTXTwitchNetworking::waitingLines() const
{
    int waiting = 0;
    for (const Outgoing& outgoing : mOutbox)
        waiting += int(outgoing.lines.size()) - outgoing.next;
    return waiting;
}

qint64 KTXTwitchNetworking::paceWait()
{
    const int lines = chatLinesForTesting > 0 ? chatLinesForTesting.load() : kChatLines;
    const qint64 window = chatWindowForTesting > 0 ? chatWindowForTesting.load() : kChatWindowMs;
    const qint64 now = mClock.elapsed();
    while (!mSentAt.empty() && now - mSentAt.front() >= window)
        mSentAt.pop_front();
    if (int(mSentAt.size()) < lines)
        return 0;
    return mSentAt.front() + window - now;
}

void KTXTwitchNetworking::sendWaitingLines()
{
    while (!mOutbox.isEmpty()) {
        Outgoing& outgoing = mOutbox.first();
        bool failed = false;
        while (outgoing.next < outgoing.lines.size()) {
            const qint64 wait = paceWait();
            if (wait > 0) {
                mPaceTimer->start(int(wait));
                return;
            }
            const QString& line = outgoing.lines.at(outgoing.next);
            if (!mIrcClient || !mIrcClient->sendMsg(line)) {
                // Logged as part of the post, whenever the pace let the line go.
                dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXTwitchNetworking::doPostChatMsg",
                           "Failed to send Twitch command %s", line.toUtf8().constData());
                failed = true;
                break;
            }
            mSentAt.push_back(mClock.elapsed());
            ++outgoing.next;
        }
        const QString message = outgoing.message;
        mOutbox.removeFirst();
        emit messagePosted(failed ? 1 : 0, QString(), message, false);
    }
}

// --- Viewer count ----------------------------------------------------------

QByteArray KTXTwitchNetworking::viewersUrl(const QString& userId)
{
    QByteArray base =
        KTXServiceEndpoints::of(AccountTypeTwitch).api.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith('/'))
        base.chop(1);
    // One query value whatever the id holds: "&", "#", "=" and the rest encoded.
    return base + "/helix/streams?user_id=" + QUrl::toPercentEncoding(userId);
}

int KTXTwitchNetworking::viewersOf(const QByteArray& reply)
{
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    if (!document.isObject())
        return -1;
    const QJsonValue data = document.object().value(QStringLiteral("data"));
    if (!data.isArray() || data.toArray().isEmpty())
        return -1;
    const QJsonValue viewers = data.toArray().first().toObject().value(QStringLiteral("viewer_count"));
    return viewers.isDouble() ? viewers.toInt(-1) : -1;
}

void KTXTwitchNetworking::doQueryViewers(QString userId, QString accessToken, bool afterRefresh)
{
    if (mTransfer.ended())
        return;
    int count = -1;
    bool refused = false;
    CURL* curl = curl_easy_init();
    if (curl) {
        const QByteArray clientId = KTXServiceEndpoints::of(AccountTypeTwitch).clientId.toUtf8();
        curl_slist* headers =
            curl_slist_append(nullptr, QByteArray("Authorization: Bearer " + accessToken.toUtf8()).constData());
        headers = curl_slist_append(headers, QByteArray("Client-Id: " + clientId).constData());
        const QByteArray url = viewersUrl(userId);
        const long timeout = viewerTimeoutForTesting > 0 ? viewerTimeoutForTesting.load() : kViewerTimeoutMs;
        QByteArray buffer;

        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendToBuffer);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
        // A worker thread: no signals for time-outs; HTTP and HTTPS only, the
        // peer's certificate and name checked.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);

        const CURLcode result = mTransfer.perform(curl);
        long status = 0;
        if (result == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (mTransfer.ended()) {
            KTXLOG("The viewer count is dropped: its client ends");
        } else if (result != CURLE_OK) {
            KTXLOG("The viewer request failed: %s", curl_easy_strerror(result));
        } else if (status == 200) {
            count = viewersOf(buffer);
        } else {
            KTXLOG("Twitch answered the viewer count with HTTP %ld", status);
            refused = status == 401;
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    // The client is going: nothing more reaches it.
    if (mTransfer.ended())
        return;
    emit viewersQueried(count, QString());
    if (refused)
        emit viewerTokenRefused(afterRefresh);
}
