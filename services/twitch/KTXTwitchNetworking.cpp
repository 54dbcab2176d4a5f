#include "services/twitch/KTXTwitchNetworking.h"

#include "foundation/DebugLog.h"
#include "services/oauth/KTXServiceEndpoints.h"
#include "services/twitch/IrcClient.h"
#include "services/twitch/KTXTwitchNetworkingTesting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <curl/curl.h>

ORV_DBG_MODULE("KTXTwitchNetworking")

namespace {

const long kViewerTimeoutMs = 9000;
const unsigned long kRetryPauseMs = 250;
std::atomic<long> viewerTimeoutForTesting{0};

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

KTXTwitchNetworking::KTXTwitchNetworking() : QObject(nullptr) {}

KTXTwitchNetworking::~KTXTwitchNetworking() = default;

// --- Chat ------------------------------------------------------------------

void KTXTwitchNetworking::doReconnectToChannel(QString inAccountName, QString inAccessToken)
{
    if (!mIrcClient)
        mIrcClient = new IrcClient(this);
    if (mIrcClient->isConnected())
        mIrcClient->disconnectChannel();
    mIrcClient->connectToChannel(inAccountName, inAccessToken);
}

void KTXTwitchNetworking::doLeaveChannel()
{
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
    return text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

void KTXTwitchNetworking::doPostChatMsg(QString message)
{
    if (!mIrcClient) {
        emit messagePosted(1235, QStringLiteral("ERROR"), message, false);
        return;
    }
    const IrcConnection::Status status = mIrcClient->status();
    KTXLOG("Current irc connection status: %d", int(status));
    switch (status) {
    case IrcConnection::Connected: {
        bool allSent = true;
        for (const QString& line : splitLines(message)) {
            if (!mIrcClient->sendMsg(line)) {
                KTXLOG("Failed to send Twitch command %s", line.toUtf8().constData());
                allSent = false;
                break;
            }
        }
        emit messagePosted(allSent ? 0 : 1, QString(), message, false);
        break;
    }
    case IrcConnection::Connecting:
        emit messagePosted(2, QStringLiteral("WAIT, WE'RE CONNECTING"), message, false);
        QThread::msleep(kRetryPauseMs);
        break;
    case IrcConnection::Closed:
        emit messagePosted(2, QStringLiteral("Connection is closed"), message, true);
        QThread::msleep(kRetryPauseMs);
        break;
    default:
        emit messagePosted(1, QStringLiteral("ERROR"), message, true);
        break;
    }
}

// --- Viewer count ----------------------------------------------------------

QByteArray KTXTwitchNetworking::viewersUrl(const QString& userId)
{
    QByteArray base =
        KTXServiceEndpoints::of(AccountTypeTwitch).api.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith('/'))
        base.chop(1);
    // One path segment whatever the id holds: "/", "?", "#" and dots encoded.
    return base + "/kraken/streams/" + QUrl::toPercentEncoding(userId, QByteArray(), QByteArray("."));
}

int KTXTwitchNetworking::viewersOf(const QByteArray& reply)
{
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    if (!document.isObject())
        return -1;
    const QJsonValue stream = document.object().value(QStringLiteral("stream"));
    if (!stream.isObject())
        return -1;
    const QJsonValue viewers = stream.toObject().value(QStringLiteral("viewers"));
    return viewers.isDouble() ? viewers.toInt(-1) : -1;
}

void KTXTwitchNetworking::doQueryViewers(QString userId)
{
    int count = -1;
    CURL* curl = curl_easy_init();
    if (curl) {
        const QByteArray clientId = KTXServiceEndpoints::of(AccountTypeTwitch).clientId.toUtf8();
        curl_slist* headers = curl_slist_append(nullptr, "Accept: application/vnd.twitchtv.v5+json");
        headers = curl_slist_append(headers, QByteArray("Client-ID: " + clientId).constData());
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

        const CURLcode result = curl_easy_perform(curl);
        if (result != CURLE_OK)
            KTXLOG("curl_easy_perform() failed: %s", curl_easy_strerror(result));
        else
            count = viewersOf(buffer);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    emit viewersQueried(count, QString());
}
