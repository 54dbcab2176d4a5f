/*
 * Runs each YouTube operation as a chain of asynchronous requests. The refCon map sent with a
 * request names the step and carries the values later steps need, and onRequestFinished reads it
 * back to start the next request or to emit the result. Chat messages and ad breaks pass
 * checkLinked before their chain starts, while the viewer count is started by the repeater and
 * restarts it wherever its chain ends. Replies are parsed leniently, so malformed JSON looks like
 * an empty reply. mAccountSettings is shared between steps: onUserInfo fills it and the broadcast
 * check hands it out.
 */
#include "services/youtube/KTXLiveChat.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "services/oauth/KTXOAuthConnection.h"
#include "services/youtube/KTXLiveChatConnection.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QUrlQuery>

#include <algorithm>

ORV_DBG_MODULE("KTXLiveChat")

namespace {

const KTXOAuthServiceTraits kTraits{AccountTypeLiveChat, "YouTube", QSize(600, 500), "KTXLiveChat", "query"};
const QString kViewers = QStringLiteral("viewers");
// The viewer count is asked for again after one minute while somebody watches, and after two
// minutes when the count is zero, unknown or failed.
const int kViewersPresentMs = 60000;
const int kViewersAbsentMs = 120000;

QString errorName(QNetworkReply::NetworkError error)
{
    // valueToKey gives null for a number the enum does not define, so such an error is logged as
    // its plain number.
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(int(error));
    return name ? QString::fromLatin1(name) : QString::number(int(error));
}

QJsonObject objectOf(const QByteArray& data)
{
    // A parse error gives a null document, which ends up as an empty object here. Callers can look
    // up keys without checking, since a missing key reads as undefined.
    const QJsonDocument document = QJsonDocument::fromJson(data);
    return document.isObject() ? document.object() : QJsonObject();
}

QJsonArray itemsOf(const QByteArray& data)
{
    const QJsonValue items = objectOf(data).value(QStringLiteral("items"));
    return items.isArray() ? items.toArray() : QJsonArray();
}

// The smallest refCon a request may carry. Without a "type" the reply would read as type 0, and
// onRequestFinished would drop it without a result signal.
QVariantMap refConOf(int type)
{
    QVariantMap refCon;
    refCon.insert(QStringLiteral("type"), type);
    return refCon;
}

} // namespace

KTXLiveChat::KTXLiveChat(bool linkingOnly) : KTXOAuthServiceInstance(linkingOnly, kTraits)
{
    KTXSafeConnect::Connect(this, &KTXServiceInstance::repeaterTimeout, this, &KTXLiveChat::onRepeaterTimeout);
}

KTXLiveChat::~KTXLiveChat() = default;

KTXOAuthConnection* KTXLiveChat::createConnection()
{
    return new KTXLiveChatConnection(this);
}

void KTXLiveChat::RepostLastMessage(const QVariant& lastMessage)
{
    postChatMessage(lastMessage.toString());
}

// --- Operations of the chat actions ---------------------------------------

void KTXLiveChat::postChatMessage(QString message)
{
    // The message is captured by value, so the callback does not depend on this call's parameter.
    // It also goes into the failure signal, so the listener learns which message was not sent.
    checkLinked([this, message](int linked, const QString& errMsg) {
        if (linked != 0) {
            emit messagePosted(linked, errMsg, message);
            return;
        }
        queryBroadcasts(message, kBroadcastsForMessage);
    });
}

void KTXLiveChat::startAds(int durationSeconds)
{
    // Link failures are narrowed here, unlike in postChatMessage, which passes the code on as it
    // is: "not linked" keeps its code, an unknown host becomes -1, and everything else becomes
    // kUnreachableAtLink.
    checkLinked([this, durationSeconds](int linked, const QString& errMsg) {
        switch (linked) {
        case 0:
            // The clamp has to come before the cast: -5 cast straight to uint would ask for
            // 4294967291 seconds, while this way it becomes 0.
            queryBroadcastsForAds(uint(std::max(durationSeconds, 0)), kBroadcastsForAds);
            return;
        case KTXServiceResult::kNotLinked:
            emit adsStarted(KTXServiceResult::kNotLinked, errMsg);
            return;
        case KTXServiceResult::kHostNotFound:
            emit adsStarted(-1, errMsg);
            return;
        default:
            emit adsStarted(KTXServiceResult::kUnreachableAtLink, errMsg);
            return;
        }
    });
}

void KTXLiveChat::onRepeaterTimeout(QString repeaterName, QMap<void*, QVariant> refCons)
{
    Q_UNUSED(refCons)
    if (repeaterName == kViewers)
        queryLiveViewers();
}

// Each way out of the viewer chain restarts the repeater: the two early returns do it here, and
// the later steps, errors included, do it through reportViewers. A new exit that forgets this
// would leave the repeater without its restart.
void KTXLiveChat::queryLiveViewers()
{
    log("queryLiveViewers", "LiveChat REQ: repeater query live viewers");
    // This test must stay ahead of the others, since isLinked and the request in queryBroadcasts
    // both use mConnection without checking it.
    if (!mConnection) {
        emit viewersQueried(-1, QString::fromLatin1(KTXServiceResult::kUnreachableAtLinkText));
        restartRepeater(kViewers, kViewersAbsentMs);
        return;
    }
    if (!mConnection->isLinked()) {
        emit viewersQueried(-1, QStringLiteral("NOT AUTHORIZED"));
        restartRepeater(kViewers, kViewersAbsentMs);
        return;
    }
    queryBroadcasts(QString(), kBroadcastsForViewers);
}

// The common end of the viewer chain. A count of 1 or more picks the 60-second interval; 0 and -1
// pick the 120-second one.
void KTXLiveChat::reportViewers(int count, const QString& text)
{
    emit viewersQueried(count, text);
    restartRepeater(kViewers, count >= 1 ? kViewersPresentMs : kViewersAbsentMs);
}

// --- Requests --------------------------------------------------------------

void KTXLiveChat::queryUserInfo(const QVariant& query)
{
    QVariantMap refCon = refConOf(kUserInfo);
    // The query is the link caller's own value. It is not sent to the service but travels through
    // the user information and the broadcast check, to come back in linkingSucceeded.
    refCon.insert(QStringLiteral("query"), query);
    mConnection->authorizedGet(apiUrl(QStringLiteral("/oauth2/v3/userinfo")), QUrlQuery(), refCon);
}

namespace {
// The account's broadcasts that are live now. The service takes exactly one
// filter (broadcastStatus, id or mine); "mine" would list every broadcast of
// the channel, five at a time, and miss a live one behind five others.
QUrlQuery broadcastListQuery()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("part"), QStringLiteral("id,snippet"));
    query.addQueryItem(QStringLiteral("broadcastStatus"), QStringLiteral("active"));
    return query;
}
} // namespace

// Three chains share this request, and only the type tells their replies apart. The query is
// carried along unsent: the message text for a chat message, the caller's value for the link
// check, and an empty string for the viewer count.
void KTXLiveChat::queryBroadcasts(const QVariant& query, int type)
{
    QVariantMap refCon = refConOf(type);
    refCon.insert(QStringLiteral("query"), query);
    mConnection->authorizedGet(apiUrl(QStringLiteral("/youtube/v3/liveBroadcasts")), broadcastListQuery(), refCon);
}

void KTXLiveChat::queryBroadcastsForAds(uint duration, int type)
{
    QVariantMap refCon = refConOf(type);
    // Kept under its own key because the cue point is only created after the list reply, which is
    // when onRequestFinished reads it back.
    refCon.insert(QStringLiteral("duration"), duration);
    mConnection->authorizedGet(apiUrl(QStringLiteral("/youtube/v3/liveBroadcasts")), broadcastListQuery(), refCon);
}

// Second step of a chat message. For the text Hi the body is
// {"snippet":{"liveChatId":"...","textMessageDetails":{"messageText":"Hi"},"type":"textMessageEvent"}};
// QJsonDocument does the escaping of quotes and line breaks in the text.
void KTXLiveChat::insertChatMessage(const QString& message, const QString& liveChatId)
{
    const QUrl url = apiUrl(QStringLiteral("/youtube/v3/liveChat/messages"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("part"), QStringLiteral("snippet"));
    QJsonObject details;
    details.insert(QStringLiteral("messageText"), message);
    QJsonObject snippet;
    snippet.insert(QStringLiteral("liveChatId"), liveChatId);
    snippet.insert(QStringLiteral("textMessageDetails"), details);
    snippet.insert(QStringLiteral("type"), QStringLiteral("textMessageEvent"));
    QJsonObject root;
    root.insert(QStringLiteral("snippet"), snippet);
    // QJsonObject keeps its keys sorted, which is the order the body has.
    const QByteArray body = QJsonDocument(root).toJson(QJsonDocument::Compact);
    log("insertChatMessage", "LiveChat REQ(MSG): %s | %s", url.toString().toUtf8().constData(),
        query.toString().toUtf8().constData());
    log("insertChatMessage", "LiveChat REQ: %s", body.constData());
    QVariantMap headers;
    headers.insert(QStringLiteral("Content-Type"), QByteArray("application/json"));
    QVariantMap refCon = refConOf(kChatMessage);
    // The text goes along so that messagePosted can return it, whether the request succeeds or
    // fails.
    refCon.insert(QStringLiteral("query"), message);
    mConnection->authorizedPost(url, query, body, headers, refCon);
}

void KTXLiveChat::queryVideoViewers(const QString& broadcastId)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("part"), QStringLiteral("snippet,liveStreamingDetails"));
    query.addQueryItem(QStringLiteral("id"), broadcastId);
    mConnection->authorizedGet(apiUrl(QStringLiteral("/youtube/v3/videos")), query, refConOf(kVideoDetails));
}

void KTXLiveChat::insertAdCuepoint(const QString& broadcastId, uint duration)
{
    const QUrl url = apiUrl(QStringLiteral("/youtube/v3/liveBroadcasts/cuepoint"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), broadcastId);
    QJsonObject cuepoint;
    cuepoint.insert(QStringLiteral("cueType"), QStringLiteral("cueTypeAd"));
    // QJsonValue has no constructor for unsigned numbers. A double holds any 32-bit value exactly,
    // and 30 is still written as 30.
    cuepoint.insert(QStringLiteral("durationSecs"), double(duration));
    const QByteArray body = QJsonDocument(cuepoint).toJson(QJsonDocument::Compact);
    log("insertAdCuepoint", "LiveChat REQ(ADS): %s | %s", url.toString().toUtf8().constData(),
        query.toString().toUtf8().constData());
    log("insertAdCuepoint", "LiveChat REQ: %s", body.constData());
    QVariantMap headers;
    headers.insert(QStringLiteral("Content-Type"), QByteArray("application/json"));
    mConnection->authorizedPost(url, query, body, headers, refConOf(kAdCuepoint));
}

// --- Replies ---------------------------------------------------------------

KTXLiveChat::Selection KTXLiveChat::selectBroadcast(const QByteArray& reply, bool forChatMessage)
{
    // Items are tried in the order of the reply. With A lacking a chat id and B having chat C, a
    // chat message gets B and C, while the other chains get A and an empty chat id.
    for (const QJsonValue& value : itemsOf(reply)) {
        const QJsonObject item = value.toObject();
        const QString id = item.value(QStringLiteral("id")).toString();
        if (id.isEmpty())
            continue;
        const QString chatId =
            item.value(QStringLiteral("snippet")).toObject().value(QStringLiteral("liveChatId")).toString();
        if (forChatMessage && chatId.isEmpty())
            continue;
        return Selection{id, chatId};
    }
    return Selection();
}

int KTXLiveChat::viewersOf(const QByteArray& reply)
{
    // The first item that has a details object decides the result, and later items are not looked
    // at.
    for (const QJsonValue& value : itemsOf(reply)) {
        const QJsonValue details = value.toObject().value(QStringLiteral("liveStreamingDetails"));
        if (!details.isObject())
            continue;
        const QJsonValue viewers = details.toObject().value(QStringLiteral("concurrentViewers"));
        // Details without a viewer count mean zero viewers, whereas a reply without any details
        // means unknown (-1).
        if (viewers.isUndefined())
            return 0;
        // The count is expected as a JSON string: "12" gives 12. A bare number, text that is no
        // number, or a value too large for an int gives -1.
        if (!viewers.isString())
            return -1;
        bool ok = false;
        const int count = viewers.toString().toInt(&ok, 10);
        return ok ? count : -1;
    }
    return -1;
}

// Central dispatcher for the replies of all chains. A step either starts exactly one further
// request or emits the result, so a new request type needs a case here and, for failures, one in
// onRequestError.
void KTXLiveChat::onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                                    QVariant refCon)
{
    Q_UNUSED(extras)
    const QVariantMap ref = refCon.toMap();
    const int type = ref.value(QStringLiteral("type")).toInt();
    const QVariant query = ref.value(QStringLiteral("query"));
    // The link's reply is the access token itself; the user information
    // holds the user's e-mail address.
    const QByteArray shown =
        type == kLink && !data.isEmpty() ? QByteArray("***") : KTXMaskEmailAddresses(KTXMaskTokens(data));
    log("onRequestFinished", "LiveChat RESP(REF: %d, ERR: %s): %s", type, errorName(error).toUtf8().constData(),
        shown.constData());

    if (error != QNetworkReply::NoError) {
        KTXLOG("YouTube reported an error %d: %s", int(error), shown.constData());
        // The unmasked data is passed on because the error's code and message are read from it;
        // the masked copy is for the log only.
        onRequestError(type, error, data, ref);
        return;
    }

    switch (type) {
    case kLink:
        queryUserInfo(query);
        break;
    case kUserInfo:
        onUserInfo(data, query);
        break;
    // Any successful reply completes the link. The list itself is not examined, so an account with
    // nothing live links just as well.
    case kBroadcastCheck:
        emit linkingSucceeded(query, KTXAccountsSettingsMap(mAccountSettings));
        break;
    case kBroadcastsForMessage: {
        const Selection s = selectBroadcast(data, true);
        // Selecting for a chat message yields both ids or neither, so testing the chat id is
        // enough. With no live chat the message ends with code 203.
        if (!s.chatId.isEmpty())
            insertChatMessage(query.toString(), s.chatId);
        else
            emit messagePosted(203, QStringLiteral("ERROR"), query.toString());
        break;
    }
    case kChatMessage:
        emit messagePosted(0, QStringLiteral("OK"), query.toString());
        break;
    case kBroadcastsForViewers: {
        const Selection s = selectBroadcast(data, false);
        if (!s.broadcastId.isEmpty())
            queryVideoViewers(s.broadcastId);
        else
            reportViewers(-1, QStringLiteral("ERROR"));
        break;
    }
    case kVideoDetails:
        reportViewers(viewersOf(data), QString());
        break;
    case kBroadcastsForAds: {
        const Selection s = selectBroadcast(data, false);
        if (!s.broadcastId.isEmpty())
            insertAdCuepoint(s.broadcastId, ref.value(QStringLiteral("duration")).toUInt());
        else
            emit adsStarted(-1, QStringLiteral("ERROR"));
        break;
    }
    case kAdCuepoint:
        emit adsStarted(0, QString());
        break;
    default:
        break;
    }
}

void KTXLiveChat::onUserInfo(const QByteArray& data, const QVariant& query)
{
    const QJsonObject user = objectOf(data);
    const QString email = user.value(QStringLiteral("email")).toString();
    const QString name = user.value(QStringLiteral("name")).toString();
    if (email.isEmpty()) {
        emit linkingFailed();
        return;
    }
    // A user named Ann with the address E is shown as "Ann (E)"; without a name the address stands
    // alone.
    const QString displayName = name.isEmpty() ? email : tr("%1 (%2)").arg(name, email);
    // Emptied first so that nothing from an earlier link survives. The map is filled before the
    // broadcast check is sent, because both outcomes of that check read it.
    mAccountSettings.clear();
    mAccountSettings.insert(QStringLiteral("displayName"), displayName);
    mAccountSettings.insert(QStringLiteral("createTime"), QDateTime::currentMSecsSinceEpoch());
    mAccountSettings.insert(QStringLiteral("userId"), email);
    mAccountSettings.insert(QStringLiteral("name"), name);
    mAccountSettings.insert(QStringLiteral("token"), mCredentials);
    if (!displayName.isEmpty() && !email.isEmpty() && !mCredentials.isEmpty())
        queryBroadcasts(query, kBroadcastCheck);
    else
        emit linkingFailed();
}

// Turns a failed request into the result signal of its chain. Only chat messages report the number
// worked out here; the viewer count and ad breaks report -1 with the text.
void KTXLiveChat::onRequestError(int type, QNetworkReply::NetworkError error, const QByteArray& data,
                                 const QVariantMap& refCon)
{
    if (type == kLink || type == kUserInfo) {
        emit linkingFailed();
        return;
    }
    // This relies on the chain types being numbered without gaps from kBroadcastCheck to
    // kAdCuepoint. A type added outside that range would be dropped here without a signal.
    if (type < kBroadcastCheck || type > kAdCuepoint)
        return;

    // The network error and "ERROR" are the fallback when the body has no usable error object. A
    // body with code 403 and a message replaces both; a code that is not a whole number leaves the
    // network error in place.
    int errNo = int(error);
    QString errMsg = QStringLiteral("ERROR");
    const QJsonValue body = objectOf(data).value(QStringLiteral("error"));
    if (body.isObject()) {
        const QJsonValue code = body.toObject().value(QStringLiteral("code"));
        const QJsonValue message = body.toObject().value(QStringLiteral("message"));
        if (code.isDouble())
            errNo = code.toInt(errNo);
        if (message.isString())
            errMsg = message.toString();
        // An HTTP 401 in the body stands for "not linked". A network error
        // of the same number (InternalServerError, an HTTP 500) does not.
        if (code.isDouble() && errNo == 401)
            errNo = KTXServiceResult::kNotLinked;
    }

    const QVariant query = refCon.value(QStringLiteral("query"));
    switch (type) {
    // A failed broadcast check still counts as linked, because the user information has already
    // been received. The reason is added as "diagnosis" to the map sent out, not to
    // mAccountSettings.
    case kBroadcastCheck: {
        KTXAccountsSettingsMap settings(mAccountSettings);
        settings.insert(QStringLiteral("diagnosis"), errMsg);
        emit linkingSucceeded(query, settings);
        break;
    }
    case kBroadcastsForMessage:
    case kChatMessage:
        emit messagePosted(errNo, errMsg, query.toString());
        break;
    case kBroadcastsForViewers:
    case kVideoDetails:
        reportViewers(-1, errMsg);
        break;
    case kBroadcastsForAds:
    case kAdCuepoint:
        emit adsStarted(-1, errMsg);
        break;
    default:
        break;
    }
}
