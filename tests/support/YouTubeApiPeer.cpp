#include "support/YouTubeApiPeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace {

const QString kChannel = QStringLiteral("UC-tess-channel");

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<FakeHttpResponse> invalid(const QString& message, const QString& reason = QStringLiteral("invalidValue"))
{
    return youTubeError(400, message, reason);
}

QString value(const FakeHttpRequest& request, const char* name)
{
    return request.query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

bool has(const FakeHttpRequest& request, const char* name)
{
    return request.query.hasQueryItem(QString::fromLatin1(name));
}

// The parts a request asks for, or a refusal when it names one the
// resource does not have (or none).
std::optional<FakeHttpResponse> checkParts(const FakeHttpRequest& request, const QSet<QString>& known,
                                           QSet<QString>* parts = nullptr)
{
    const QString part = value(request, "part");
    if (part.isEmpty())
        return youTubeError(400, QStringLiteral("Required parameter: part"),
                            QStringLiteral("missingRequiredParameter"));
    for (const QString& name : part.split(QLatin1Char(','))) {
        if (!known.contains(name.trimmed()))
            return invalid(QStringLiteral("'%1'").arg(name), QStringLiteral("unknownPart"));
        if (parts)
            parts->insert(name.trimmed());
    }
    return std::nullopt;
}

bool isUnsignedNumber(const QJsonValue& number)
{
    return number.isDouble() && number.toDouble() >= 0 && number.toDouble() == double(qint64(number.toDouble()));
}

// The broadcasts a status filter lists.
bool matchesStatus(const QString& filter, const QString& lifeCycleStatus)
{
    if (filter == QLatin1String("all"))
        return true;
    if (filter == QLatin1String("active"))
        return lifeCycleStatus == QLatin1String("live");
    if (filter == QLatin1String("completed"))
        return lifeCycleStatus == QLatin1String("complete");
    return lifeCycleStatus != QLatin1String("live") && lifeCycleStatus != QLatin1String("complete") &&
           lifeCycleStatus != QLatin1String("revoked"); // upcoming
}

} // namespace

FakeHttpResponse youTubeError(int status, const QString& message, const QString& reason)
{
    const QJsonObject detail{{"message", message}, {"domain", "youtube.api"}, {"reason", reason}};
    const QJsonObject error{{"code", status}, {"message", message}, {"errors", QJsonArray{detail}}};
    return FakeHttpResponse::json(status, compact(QJsonObject{{"error", error}}));
}

YouTubeApiPeer::YouTubeApiPeer(const QString& clientId, const QString& clientSecret)
    : ChatServicePeer({AccountTypeLiveChat, clientId, clientSecret,
                       R"({"error":{"code":401,"message":"Invalid Credentials"}})", false, false})
{
    broadcasts << Broadcast{QStringLiteral("b1"), QStringLiteral("live"), QStringLiteral("chat1"), QStringLiteral("3")};
}

bool YouTubeApiPeer::startApi(bool tls)
{
    if (!start(tls))
        return false;
    setDefault("/oauth2/v3/userinfo",
               FakeHttpResponse::json(200, R"({"sub":"1","name":"Tess Ter","email":"tess@example.com"})"));
    serve("GET", "/oauth2/v3/userinfo");

    serve(
        "GET", "/youtube/v3/liveBroadcasts",
        [](const FakeHttpRequest& request) -> std::optional<FakeHttpResponse> {
            if (auto refused =
                    checkParts(request, {"id", "snippet", "contentDetails", "monetizationDetails", "status"}))
                return refused;
            const int filters =
                int(has(request, "broadcastStatus")) + int(has(request, "id")) + int(has(request, "mine"));
            if (filters != 1)
                return youTubeError(400,
                                    QStringLiteral("Incompatible parameters specified in the request: "
                                                   "specify exactly one of broadcastStatus, id and mine"),
                                    QStringLiteral("incompatibleParameters"));
            if (has(request, "broadcastStatus") &&
                !QStringList{"active", "all", "completed", "upcoming"}.contains(value(request, "broadcastStatus")))
                return invalid(QStringLiteral("Invalid value for broadcastStatus"));
            if (has(request, "mine") && value(request, "mine") != QLatin1String("true"))
                return invalid(QStringLiteral("Invalid value for mine"));
            if (has(request, "broadcastType") &&
                !QStringList{"all", "event", "persistent"}.contains(value(request, "broadcastType")))
                return invalid(QStringLiteral("Invalid value for broadcastType"));
            if (has(request, "maxResults")) {
                bool ok = false;
                const int count = value(request, "maxResults").toInt(&ok);
                if (!ok || count < 0 || count > 50)
                    return invalid(QStringLiteral("Invalid value for maxResults"));
            }
            return std::nullopt;
        },
        [this](const FakeHttpRequest& request) { return listBroadcasts(request); });

    serve(
        "POST", "/youtube/v3/liveChat/messages",
        [](const FakeHttpRequest& request) -> std::optional<FakeHttpResponse> {
            if (value(request, "part") != QLatin1String("snippet"))
                return invalid(QStringLiteral("The part parameter must be snippet"), QStringLiteral("unknownPart"));
            const QJsonObject snippet = QJsonDocument::fromJson(request.body).object().value("snippet").toObject();
            if (snippet.value("liveChatId").toString().isEmpty())
                return youTubeError(400, QStringLiteral("The liveChatId is required"),
                                    QStringLiteral("liveChatIdRequired"));
            if (snippet.value("type").toString() != QLatin1String("textMessageEvent") ||
                snippet.value("textMessageDetails").toObject().value("messageText").toString().isEmpty())
                return youTubeError(400, QStringLiteral("The message is required"),
                                    QStringLiteral("messageTextRequired"));
            return std::nullopt;
        },
        [](const FakeHttpRequest& request) {
            QJsonObject message{{"kind", "youtube#liveChatMessage"}, {"id", "m1"}};
            message.insert("snippet", QJsonDocument::fromJson(request.body).object().value("snippet"));
            return FakeHttpResponse::json(200, compact(message));
        });

    serve(
        "POST", "/youtube/v3/liveBroadcasts/cuepoint",
        [](const FakeHttpRequest& request) -> std::optional<FakeHttpResponse> {
            if (value(request, "id").isEmpty())
                return youTubeError(400, QStringLiteral("Required parameter: id"),
                                    QStringLiteral("missingRequiredParameter"));
            const QJsonDocument document = QJsonDocument::fromJson(request.body);
            if (!document.isObject())
                return invalid(QStringLiteral("The request body is not a cuepoint"), QStringLiteral("parseError"));
            const QJsonObject cuepoint = document.object();
            static const QSet<QString> fields{"id",         "etag",         "insertionOffsetTimeMs",
                                              "walltimeMs", "durationSecs", "cueType"};
            for (const QString& field : cuepoint.keys()) {
                if (!fields.contains(field))
                    return invalid(QStringLiteral("Unknown name \"%1\": Cannot find field.").arg(field));
            }
            if (cuepoint.value("cueType").toString() != QLatin1String("cueTypeAd"))
                return invalid(QStringLiteral("Invalid cue type"), QStringLiteral("invalidCueType"));
            if (cuepoint.contains("durationSecs") && !isUnsignedNumber(cuepoint.value("durationSecs")))
                return invalid(QStringLiteral("Invalid duration"));
            if (cuepoint.contains("insertionOffsetTimeMs") && cuepoint.contains("walltimeMs"))
                return invalid(QStringLiteral("Conflicting time fields"), QStringLiteral("conflictingTimeFields"));
            return std::nullopt;
        },
        [this](const FakeHttpRequest& request) { return insertCuepoint(request); });

    serve(
        "GET", "/youtube/v3/videos",
        [](const FakeHttpRequest& request) -> std::optional<FakeHttpResponse> {
            if (auto refused = checkParts(
                    request, {"id", "snippet", "contentDetails", "liveStreamingDetails", "statistics", "status"}))
                return refused;
            if (value(request, "id").isEmpty())
                return youTubeError(400, QStringLiteral("No filter selected. Expected one of: id"),
                                    QStringLiteral("missingRequiredParameter"));
            return std::nullopt;
        },
        [this](const FakeHttpRequest& request) { return listVideos(request); });

    pointEndpoints();
    return true;
}

FakeHttpResponse YouTubeApiPeer::listBroadcasts(const FakeHttpRequest& request) const
{
    QSet<QString> parts;
    checkParts(request, {"id", "snippet", "contentDetails", "monetizationDetails", "status"}, &parts);
    const QStringList ids = value(request, "id").split(QLatin1Char(','), Qt::SkipEmptyParts);
    const int limit = has(request, "maxResults") ? value(request, "maxResults").toInt() : 5;
    QJsonArray items;
    int total = 0;
    for (const Broadcast& broadcast : broadcasts) {
        if (has(request, "broadcastStatus") &&
            !matchesStatus(value(request, "broadcastStatus"), broadcast.lifeCycleStatus))
            continue;
        if (has(request, "id") && !ids.contains(broadcast.id))
            continue;
        if (value(request, "broadcastType") == QLatin1String("persistent"))
            continue; // the service keeps no persistent broadcasts any more
        ++total;
        if (!has(request, "id") && items.size() >= limit)
            continue;
        QJsonObject item{{"kind", "youtube#liveBroadcast"}, {"id", broadcast.id}};
        if (parts.contains("snippet")) {
            QJsonObject snippet{{"channelId", kChannel}, {"title", "Broadcast " + broadcast.id}};
            if (!broadcast.liveChatId.isEmpty())
                snippet.insert("liveChatId", broadcast.liveChatId);
            item.insert("snippet", snippet);
        }
        if (parts.contains("status"))
            item.insert("status", QJsonObject{{"lifeCycleStatus", broadcast.lifeCycleStatus}});
        items.append(item);
    }
    QJsonObject reply{{"kind", "youtube#liveBroadcastListResponse"},
                      {"pageInfo", QJsonObject{{"totalResults", total}, {"resultsPerPage", limit}}},
                      {"items", items}};
    if (items.size() < total)
        reply.insert("nextPageToken", "page2");
    return FakeHttpResponse::json(200, compact(reply));
}

FakeHttpResponse YouTubeApiPeer::listVideos(const FakeHttpRequest& request) const
{
    QSet<QString> parts;
    checkParts(request, {"id", "snippet", "contentDetails", "liveStreamingDetails", "statistics", "status"}, &parts);
    const QStringList ids = value(request, "id").split(QLatin1Char(','), Qt::SkipEmptyParts);
    QJsonArray items;
    for (const Broadcast& broadcast : broadcasts) {
        if (!ids.contains(broadcast.id))
            continue;
        QJsonObject item{{"kind", "youtube#video"}, {"id", broadcast.id}};
        if (parts.contains("snippet"))
            item.insert("snippet", QJsonObject{{"channelId", kChannel}, {"liveBroadcastContent", "live"}});
        if (parts.contains("liveStreamingDetails")) {
            QJsonObject details{{"actualStartTime", "2024-05-01T18:00:00Z"}};
            if (broadcast.lifeCycleStatus == QLatin1String("complete"))
                details.insert("actualEndTime", "2024-05-01T20:00:00Z");
            else if (!broadcast.concurrentViewers.isEmpty())
                details.insert("concurrentViewers", broadcast.concurrentViewers);
            item.insert("liveStreamingDetails", details);
        }
        items.append(item);
    }
    return FakeHttpResponse::json(200, compact(QJsonObject{{"kind", "youtube#videoListResponse"}, {"items", items}}));
}

FakeHttpResponse YouTubeApiPeer::insertCuepoint(const FakeHttpRequest& request)
{
    const QString id = value(request, "id");
    const auto found = std::find_if(broadcasts.cbegin(), broadcasts.cend(),
                                    [&](const Broadcast& broadcast) { return broadcast.id == id; });
    if (found == broadcasts.cend())
        return youTubeError(404, QStringLiteral("Broadcast not found"), QStringLiteral("liveBroadcastNotFound"));
    if (found->lifeCycleStatus != QLatin1String("live"))
        return youTubeError(403, QStringLiteral("The broadcast is not streaming"), QStringLiteral("invalidTransition"));
    QJsonObject cuepoint = QJsonDocument::fromJson(request.body).object();
    cuepoints << Cuepoint{id, cuepoint.value("durationSecs").toInt()};
    cuepoint.insert("id", QStringLiteral("cue%1").arg(cuepoints.size()));
    cuepoint.insert("etag", "etag-cue");
    return FakeHttpResponse::json(200, compact(cuepoint));
}
