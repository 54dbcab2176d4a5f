#include "services/tipeeestream/KTXTipeeeStreamNetworking.h"

#include "foundation/DebugLog.h"
#include "services/oauth/KTXServiceEndpoints.h"
#include "services/tipeeestream/KTXCharacterReferences.h"
#include "services/tipeeestream/KTXTipeeeStreamNetworkingTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cmath>

ORV_DBG_MODULE("KTXTipeeeStreamNetworking")

namespace {

const long kConnectTimeoutMs = 10000;
std::atomic<long> gConnectTimeoutMs{0};
std::atomic<long> gSilenceMs{0};

size_t appendChunk(char* data, size_t size, size_t count, void* target)
{
    static_cast<QByteArray*>(target)->append(data, int(size * count));
    return size * count;
}

// The API base address with the path (already encoded) appended.
QByteArray apiAddress(const QByteArray& encodedPath)
{
    QByteArray base = KTXServiceEndpoints::of(AccountTypeTipeeeStream).api.toEncoded();
    while (base.endsWith('/'))
        base.chop(1);
    return base + encodedPath;
}

// A JSON number that is a whole number in the unsigned 32-bit range, else 0.
quint32 idOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (d < 0 || d > 4294967295.0 || std::floor(d) != d)
        return 0;
    return quint32(d);
}

// The array named key inside the object "data", or an empty array (logged)
// when the reply has another shape.
QJsonArray dataArray(const QByteArray& reply, const char* key, const char* function)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    if (!document.isObject()) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, "The reply is not a JSON object: %s",
                   error.error != QJsonParseError::NoError ? error.errorString().toUtf8().constData() : "another kind");
        return QJsonArray();
    }
    const QJsonValue data = document.object().value(QStringLiteral("data"));
    const QJsonValue list = data.toObject().value(QString::fromLatin1(key));
    if (!data.isObject() || !list.isArray()) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, "The reply holds no array \"data\".\"%s\"", key);
        return QJsonArray();
    }
    return list.toArray();
}

} // namespace

void KTXTipeeeStreamNetworking_SetTimeoutsForTesting(long connectMs, long silenceMs)
{
    gConnectTimeoutMs = connectMs;
    gSilenceMs = silenceMs;
}

KTXTipeeeStreamNetworking::KTXTipeeeStreamNetworking()
{
    qRegisterMetaType<QList<KTXTipeeeStreamSceneInfo>>("QList<KTXTipeeeStreamSceneInfo>");
    qRegisterMetaType<QList<KTXTipeeeStreamSourceInfo>>("QList<KTXTipeeeStreamSourceInfo>");
}

KTXTipeeeStreamNetworking::~KTXTipeeeStreamNetworking() = default;

void KTXTipeeeStreamNetworking::abort()
{
    mTransfer.end();
}

bool KTXTipeeeStreamNetworking::get(const QByteArray& url, QByteArray* body, const char* function)
{
    if (mTransfer.ended()) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, "No request: the client is shutting down");
        return false;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, "curl_easy_init() failed");
        return false;
    }
    const long connectMs = gConnectTimeoutMs.load() > 0 ? gConnectTimeoutMs.load() : kConnectTimeoutMs;
    const long silenceMs = gSilenceMs.load() > 0 ? gSilenceMs.load() : long(KTXServiceEndpoints::requestTimeoutMs());
    // libcurl counts the silence in whole seconds.
    const long silenceSecs = std::max(1L, (silenceMs + 999) / 1000);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
    // Time-outs without signals (this is not the main thread). A transfer
    // ends when nothing moves for the silence time-out (under a byte a
    // second), and in any case after the services' overall limit, however
    // slowly its bytes keep coming; the client's shutdown ends it at once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, silenceSecs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(KTXServiceEndpoints::requestLimitMs()));
    const CURLcode result = mTransfer.perform(curl);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, "The request failed: %s",
                   mTransfer.ended() ? "the client is shutting down" : curl_easy_strerror(result));
        return false;
    }
    return true;
}

void KTXTipeeeStreamNetworking::doQuerySceneList(QString inAPIToken)
{
    if (inAPIToken.isEmpty()) {
        emit sceneListQueried(2, inAPIToken, QList<KTXTipeeeStreamSceneInfo>());
        return;
    }
    const QByteArray url = apiAddress("/v1.0/scenes/remote?apiKey=" + QUrl::toPercentEncoding(inAPIToken));
    QByteArray body;
    QList<KTXTipeeeStreamSceneInfo> list;
    int errNo = 1;
    if (get(url, &body, "KTXTipeeeStreamNetworking::doQuerySceneList")) {
        list = parseSceneList(body);
        errNo = 0;
    }
    emit sceneListQueried(errNo, inAPIToken, list);
}

void KTXTipeeeStreamNetworking::doQuerySourceList(QString sceneToken, QString inAPIToken)
{
    if (inAPIToken.isEmpty()) {
        emit sourceListQueried(2, sceneToken, QList<KTXTipeeeStreamSourceInfo>());
        return;
    }
    if (sceneToken.isEmpty()) {
        emit sourceListQueried(1, sceneToken, QList<KTXTipeeeStreamSourceInfo>());
        return;
    }
    const QByteArray url = apiAddress("/v1.0/scenes/" + QUrl::toPercentEncoding(sceneToken) +
                                      "?apiKey=" + QUrl::toPercentEncoding(inAPIToken));
    QByteArray body;
    QList<KTXTipeeeStreamSourceInfo> list;
    int errNo = 1;
    if (get(url, &body, "KTXTipeeeStreamNetworking::doQuerySourceList")) {
        list = parseSourceList(body);
        errNo = 0;
    }
    emit sourceListQueried(errNo, sceneToken, list);
}

QList<KTXTipeeeStreamSceneInfo> KTXTipeeeStreamNetworking::parseSceneList(const QByteArray& reply)
{
    QList<KTXTipeeeStreamSceneInfo> list;
    const QJsonArray scenes = dataArray(reply, "scenes", "KTXTipeeeStreamNetworking::doQuerySceneList");
    for (const QJsonValue& element : scenes) {
        const QJsonObject scene = element.toObject();
        KTXTipeeeStreamSceneInfo info;
        info.id = idOf(scene.value(QStringLiteral("id")));
        info.token = scene.value(QStringLiteral("token")).toString();
        info.name = scene.value(QStringLiteral("name")).toString();
        list.append(info);
    }
    return list;
}

QList<KTXTipeeeStreamSourceInfo> KTXTipeeeStreamNetworking::parseSourceList(const QByteArray& reply)
{
    QList<KTXTipeeeStreamSourceInfo> list;
    const QJsonArray items = dataArray(reply, "items", "KTXTipeeeStreamNetworking::doQuerySourceList");
    for (const QJsonValue& element : items) {
        const QJsonObject item = element.toObject();
        if (item.value(QStringLiteral("remote_allowed")) != QJsonValue(true))
            continue;
        KTXTipeeeStreamSourceInfo info;
        info.id = idOf(item.value(QStringLiteral("id")));
        // The service writes character references into its texts.
        info.name = KTXDecodeCharacterReferences(item.value(QStringLiteral("name")).toString());
        info.type = KTXDecodeCharacterReferences(item.value(QStringLiteral("type")).toString());
        info.active = item.value(QStringLiteral("active")).toBool(false);
        const QJsonArray actions = item.value(QStringLiteral("remote_actions")).toArray();
        for (const QJsonValue& action : actions) {
            if (action.toObject().value(QStringLiteral("code")).toString() == QLatin1String("trigger")) {
                info.triggerable = true;
                break;
            }
        }
        list.append(info);
    }
    return list;
}
