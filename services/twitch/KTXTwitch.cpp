#include "services/twitch/KTXTwitch.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "services/oauth/KTXOAuthConnection.h"
#include "services/oauth/KTXServiceEndpoints.h"
#include "services/twitch/KTXTwitchConnection.h"
#include "services/twitch/KTXTwitchNetworking.h"
#include "services/twitch/KTXTwitchTesting.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>

ORV_DBG_MODULE("KTXTwitch")

namespace {

const KTXOAuthServiceTraits kTraits{AccountTypeTwitch, "Twitch", QSize(400, 460), "KTXTwitch", "last"};
const QString kViewers = QStringLiteral("viewers");
const int kViewersPresentMs = 60000;
const int kViewersAbsentMs = 120000;
std::atomic<int> clipConfirmForTesting{0};
std::atomic<int> clipIntervalForTesting{0};

int clipConfirmMs()
{
    return clipConfirmForTesting > 0 ? clipConfirmForTesting.load() : KTXTwitch::kClipConfirmMs;
}

int clipCheckIntervalMs()
{
    return clipIntervalForTesting > 0 ? clipIntervalForTesting.load() : KTXTwitch::kClipCheckIntervalMs;
}

QVariantMap refConOf(int type)
{
    QVariantMap refCon;
    refCon.insert(QStringLiteral("type"), type);
    return refCon;
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The fields of an identity reply (the first element of "data"), read in
// order; a value of another kind ends the reading and leaves the rest empty.
// The service gives only a verified e-mail address, and only with the scope
// "user:read:email".
struct Identity
{
    QString email;
    QString name;
    QString displayName;
    QString id;
    bool partnered = false;
    QString createdAt;
    QString logo;
};

Identity readIdentity(const QByteArray& data)
{
    Identity identity;
    const QJsonDocument document = QJsonDocument::fromJson(data);
    const QJsonArray users = document.object().value(QStringLiteral("data")).toArray();
    if (!document.isObject() || users.isEmpty() || !users.first().isObject())
        return identity;
    const QJsonObject object = users.first().toObject();
    bool reading = true;
    const auto text = [&](const char* key, QString* out) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!reading || value.isUndefined())
            return;
        if (!value.isString())
            reading = false;
        else
            *out = value.toString();
    };
    QString broadcasterType;
    text("email", &identity.email);
    text("login", &identity.name);
    text("display_name", &identity.displayName);
    text("id", &identity.id);
    text("broadcaster_type", &broadcasterType);
    text("created_at", &identity.createdAt);
    text("profile_image_url", &identity.logo);
    identity.partnered = broadcasterType == QLatin1String("partner");
    return identity;
}

// The "status" and "message" of an error body, for the log.
QString refusalText(const QByteArray& data)
{
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    if (object.isEmpty())
        return QStringLiteral("(no JSON answer)");
    return QStringLiteral("HTTP %1: %2")
        .arg(object.value(QStringLiteral("status")).toInt())
        .arg(object.value(QStringLiteral("message")).toString().left(200));
}

// The result number of a refused request: 204 when the service refused the
// token (HTTP 401, after the requestor's refresh and retry), else 1.
int refusalResult(QNetworkReply::NetworkError error, const QByteArray& data)
{
    const QJsonValue status = QJsonDocument::fromJson(data).object().value(QStringLiteral("status"));
    const bool refused =
        error == QNetworkReply::AuthenticationRequiredError || (status.isDouble() && status.toDouble() == 401.0);
    return refused ? KTXServiceResult::kNotLinked : 1;
}

// The field of a chat-settings answer that holds a mode's state.
QString chatModeField(int mode)
{
    switch (mode) {
    case ChatModeSubscribers:
        return QStringLiteral("subscriber_mode");
    case ChatModeSlow:
        return QStringLiteral("slow_mode");
    case ChatModeFollowers:
        return QStringLiteral("follower_mode");
    case ChatModeEmote:
        return QStringLiteral("emote_mode");
    default:
        return QString();
    }
}

// An address of the API with query items, each value percent-encoded whole.
QUrl withQuery(QUrl url, const QList<QPair<QString, QString>>& items)
{
    QUrlQuery query;
    for (const auto& item : items)
        query.addQueryItem(item.first, QString::fromLatin1(QUrl::toPercentEncoding(item.second)));
    url.setQuery(query);
    return url;
}

} // namespace

void KTXTwitch_SetClipCheckForTesting(int confirmMs, int intervalMs)
{
    clipConfirmForTesting = confirmMs;
    clipIntervalForTesting = intervalMs;
}

KTXTwitch::KTXTwitch(bool linkingOnly) : KTXOAuthServiceInstance(linkingOnly, kTraits)
{
    mClock.start();
    mNetworkingThread.setObjectName(QStringLiteral("TwitchNetworking"));
    mNetworking = new KTXTwitchNetworking();
    mNetworking->moveToThread(&mNetworkingThread);

    KTXSafeConnect::Connect(this, &KTXTwitch::signalReconnectToChannel, mNetworking,
                            &KTXTwitchNetworking::doReconnectToChannel);
    KTXSafeConnect::Connect(this, &KTXTwitch::signalPostChatMsg, mNetworking, &KTXTwitchNetworking::doPostChatMsg);
    KTXSafeConnect::Connect(this, &KTXTwitch::signalQueryViewers, mNetworking, &KTXTwitchNetworking::doQueryViewers);
    KTXSafeConnect::Connect(this, &KTXTwitch::signalLeaveChannel, mNetworking, &KTXTwitchNetworking::doLeaveChannel);
    KTXSafeConnect::Connect(mNetworking, &KTXTwitchNetworking::messagePosted, this, &KTXTwitch::handleMessagePosted);
    KTXSafeConnect::Connect(mNetworking, &KTXTwitchNetworking::viewersQueried, this, &KTXTwitch::handleViewersQueried);
    KTXSafeConnect::Connect(mNetworking, &KTXTwitchNetworking::viewerTokenRefused, this,
                            &KTXTwitch::handleViewerTokenRefused);
    KTXSafeConnect::Connect(&mNetworkingThread, &QThread::finished, mNetworking, &QObject::deleteLater);
    KTXSafeConnect::Connect(this, &KTXServiceInstance::repeaterTimeout, this, &KTXTwitch::onRepeaterTimeout);

    mValidationTimer.setInterval(kValidationIntervalMs);
    KTXSafeConnect::Connect(&mValidationTimer, &QTimer::timeout, this, &KTXTwitch::validateToken);

    mNetworkingThread.start(QThread::InheritPriority);
}

KTXTwitch::~KTXTwitch()
{
    // A viewer count under way is abandoned and a chat retry pause cut
    // short, so that the wait below is short whatever the name server and
    // the service do; the worker emits nothing more. The worker and its chat
    // (which quits a connected chat) go as the thread finishes.
    mNetworking->end();
    mNetworkingThread.quit();
    mNetworkingThread.wait();
}

KTXOAuthConnection* KTXTwitch::createConnection()
{
    return new KTXTwitchConnection(this);
}

QString KTXTwitch::accessToken() const
{
    return mConnection ? mConnection->token() : QString();
}

QString KTXTwitch::userId() const
{
    return mAccountSettings.value(QStringLiteral("id")).toString();
}

QVariantMap KTXTwitch::headers(bool withBody) const
{
    QVariantMap map;
    map.insert(QStringLiteral("Client-Id"), KTXServiceEndpoints::of(AccountTypeTwitch).clientId.toUtf8());
    if (withBody)
        map.insert(QStringLiteral("Content-Type"), QByteArray("application/json"));
    return map;
}

bool KTXTwitch::notReady(const std::function<void()>& retry,
                         const std::function<void(int, const QString&)>& refused) const
{
    if (mConnection) {
        if (!mSignInNeeded)
            return false;
        refused(KTXServiceResult::kNotLinked, QString::fromLatin1(KTXServiceResult::kNotLinkedText));
        return true;
    }
    // A link that went on meanwhile made the connection: the request asks
    // again.
    answerWithoutConnection(retry, refused);
    return true;
}

// --- Operations of the Twitch actions -------------------------------------

QByteArray KTXTwitch::channelBody(const QString& gameId, const QString& title)
{
    QJsonObject body;
    if (!gameId.isEmpty())
        body.insert(QStringLiteral("game_id"), gameId);
    if (!title.isEmpty())
        body.insert(QStringLiteral("title"), title);
    return compact(body);
}

void KTXTwitch::setGameAndStatus(QString game, QString title)
{
    if (notReady([=] { setGameAndStatus(game, title); },
                 [this](int refusal, const QString&) { emit setGameAndStatusFinished(refusal); }))
        return;
    if (game.isEmpty() && title.isEmpty()) {
        // The service takes a channel change only with something to change.
        log("setGameAndStatus", "Twitch: neither a game nor a title to set; nothing sent");
        emit setGameAndStatusFinished(1);
        return;
    }
    if (game.isEmpty()) {
        patchChannel(QString(), title);
        return;
    }
    QVariantMap refCon = refConOf(kGameLookup);
    refCon.insert(QStringLiteral("game"), game);
    refCon.insert(QStringLiteral("title"), title);
    mConnection->authorizedGet(withQuery(apiUrl(QStringLiteral("/helix/games")), {{QStringLiteral("name"), game}}),
                               QUrlQuery(), headers(false), refCon);
}

void KTXTwitch::onGameLookedUp(const QByteArray& data, const QVariantMap& refCon)
{
    const QString game = refCon.value(QStringLiteral("game")).toString();
    const QJsonArray games = QJsonDocument::fromJson(data).object().value(QStringLiteral("data")).toArray();
    const QJsonValue id = games.isEmpty() ? QJsonValue() : games.first().toObject().value(QStringLiteral("id"));
    if (!id.isString() || id.toString().isEmpty()) {
        log("onRequestFinished", "Twitch knows no game named \"%s\"; the channel is left as it is",
            game.left(200).toUtf8().constData());
        emit setGameAndStatusFinished(1);
        return;
    }
    patchChannel(id.toString(), refCon.value(QStringLiteral("title")).toString());
}

void KTXTwitch::patchChannel(const QString& gameId, const QString& title)
{
    mConnection->authorizedPatch(
        withQuery(apiUrl(QStringLiteral("/helix/channels")), {{QStringLiteral("broadcaster_id"), userId()}}),
        QUrlQuery(), channelBody(gameId, title), headers(true), refConOf(kGameAndStatus));
}

void KTXTwitch::createClip()
{
    if (notReady([this] { createClip(); },
                 [this](int refusal, const QString&) { emit createClipFinished(refusal, QString()); }))
        return;
    const QUrl url = withQuery(apiUrl(QStringLiteral("/helix/clips")), {{QStringLiteral("broadcaster_id"), userId()}});
    static_cast<KTXTwitchConnection*>(mConnection)
        ->bearerPost(url, QUrlQuery(), QByteArray(), headers(false), refConOf(kClip));
}

QByteArray KTXTwitch::chatModeBody(int mode, bool on, int value)
{
    QJsonObject body;
    switch (mode) {
    case ChatModeSubscribers:
        body.insert(QStringLiteral("subscriber_mode"), on);
        break;
    case ChatModeSlow:
        body.insert(QStringLiteral("slow_mode"), on);
        if (on)
            body.insert(QStringLiteral("slow_mode_wait_time"), std::clamp(value, kSlowMinSeconds, kSlowMaxSeconds));
        break;
    case ChatModeFollowers:
        body.insert(QStringLiteral("follower_mode"), on);
        if (on)
            body.insert(QStringLiteral("follower_mode_duration"), std::clamp(value, 0, kFollowersMaxMinutes));
        break;
    case ChatModeEmote:
        body.insert(QStringLiteral("emote_mode"), on);
        break;
    default:
        break;
    }
    return compact(body);
}

void KTXTwitch::setChatMode(int mode, bool on, int value)
{
    if (notReady([=] { setChatMode(mode, on, value); },
                 [=](int refusal, const QString&) { emit chatModeFinished(refusal, mode, on); }))
        return;
    if (chatModeField(mode).isEmpty()) {
        log("setChatMode", "Twitch has no chat mode %d; nothing sent", mode);
        emit chatModeFinished(1, mode, on);
        return;
    }
    // The account changes its own chat: it is the broadcaster and the moderator.
    const QUrl url =
        withQuery(apiUrl(QStringLiteral("/helix/chat/settings")),
                  {{QStringLiteral("broadcaster_id"), userId()}, {QStringLiteral("moderator_id"), userId()}});
    QVariantMap refCon = refConOf(kChatMode);
    refCon.insert(QStringLiteral("mode"), mode);
    refCon.insert(QStringLiteral("on"), on);
    auto* connection = static_cast<KTXTwitchConnection*>(mConnection);
    connection->authorizedPatch(connection->chatSettingsRequestor(), url, QUrlQuery(), chatModeBody(mode, on, value),
                                headers(true), refCon);
}

void KTXTwitch::onChatModeReply(QNetworkReply::NetworkError error, const QByteArray& data, const QVariantMap& refCon)
{
    const int mode = refCon.value(QStringLiteral("mode")).toInt();
    const bool asked = refCon.value(QStringLiteral("on")).toBool();
    if (error != QNetworkReply::NoError) {
        emit chatModeFinished(refusalResult(error, data), mode, asked);
        return;
    }
    // The key shows what the service says the mode is now.
    const QJsonArray settings = QJsonDocument::fromJson(data).object().value(QStringLiteral("data")).toArray();
    const QJsonValue state = settings.isEmpty() ? QJsonValue() : settings.first().toObject().value(chatModeField(mode));
    if (!state.isBool()) {
        log("onRequestFinished", "Twitch answered the chat settings without \"%s\"",
            chatModeField(mode).toUtf8().constData());
        emit chatModeFinished(1, mode, asked);
        return;
    }
    emit chatModeFinished(0, mode, state.toBool());
}

void KTXTwitch::startCommercial(int length)
{
    if (notReady([=] { startCommercial(length); },
                 [this](int refusal, const QString&) { emit commercialFinished(refusal); }))
        return;
    QJsonObject body;
    body.insert(QStringLiteral("broadcaster_id"), userId());
    body.insert(QStringLiteral("length"), length);
    auto* connection = static_cast<KTXTwitchConnection*>(mConnection);
    connection->authorizedPost(connection->commercialRequestor(), apiUrl(QStringLiteral("/helix/channels/commercial")),
                               QUrlQuery(), compact(body), headers(true), refConOf(kCommercial));
}

void KTXTwitch::postChatMessage(QString line)
{
    if (notReady([=] { postChatMessage(line); },
                 [=](int refusal, const QString& errMsg) { emit chatMsgPosted(refusal, errMsg, line); }))
        return;
    emit signalPostChatMsg(line);
}

void KTXTwitch::handleMessagePosted(int errNo, QString errMsg, QString lastMessage, bool inTryToReconnect)
{
    if (inTryToReconnect) {
        log("handleMessagePosted", "Try to reconnect");
        reconnectChat(mAccountSettings.value(QStringLiteral("name")).toString());
    }
    emit chatMsgPosted(errNo, errMsg, lastMessage);
}

void KTXTwitch::reconnectChat(const QString& name)
{
    if (mAccountRemoved)
        return;
    if (mConnection && mConnection->accessTokenExpiresSoon()) {
        // The chat logs in with the token the refresh brings
        // (onSettingsUpdated).
        log("reconnectChat", "Twitch access token expires; refreshing it before the chat logs in");
        mConnection->refreshAccessToken([](bool) {});
        return;
    }
    emit signalReconnectToChannel(name, accessToken());
}

void KTXTwitch::accountRemoved()
{
    KTXOAuthServiceInstance::accountRemoved();
    emit signalLeaveChannel();
}

// --- Viewer count ----------------------------------------------------------

void KTXTwitch::onRepeaterTimeout(QString repeaterName, QMap<void*, QVariant> refCons)
{
    QStringList shown;
    for (auto it = refCons.constBegin(); it != refCons.constEnd(); ++it)
        shown << it.value().toString();
    log("onRepeaterTimeout", "Twitch: repeater refcons: %s", shown.join(QStringLiteral(", ")).toUtf8().constData());
    if (repeaterName == kViewers)
        queryViewers();
}

void KTXTwitch::queryViewers()
{
    queryViewersWith(false);
}

void KTXTwitch::queryViewersWith(bool afterRefresh)
{
    const QString id = userId();
    if (id.isEmpty()) {
        emit viewersQueried(-1, QStringLiteral("ERROR"));
        restartRepeater(kViewers, kViewersAbsentMs);
        return;
    }
    emit signalQueryViewers(id, accessToken(), afterRefresh);
}

void KTXTwitch::handleViewersQueried(int numOfViewers, QString errMsg)
{
    emit viewersQueried(numOfViewers, errMsg);
    restartRepeater(kViewers, numOfViewers >= 1 ? kViewersPresentMs : kViewersAbsentMs);
}

void KTXTwitch::handleViewerTokenRefused(bool afterRefresh)
{
    if (!mConnection)
        return;
    // One refresh per count: a token refused right after its refresh is not
    // refreshed again (the service would grant one and refuse it on and on).
    if (afterRefresh) {
        log("handleViewerTokenRefused", "Twitch refused the refreshed token of the viewer count too; the account "
                                        "signs in again at its next request");
        mSignInNeeded = true;
        return;
    }
    log("handleViewerTokenRefused", "Twitch refused the token of the viewer count; refreshing it");
    const QPointer<KTXTwitch> self(this);
    mConnection->refreshAccessToken([self](bool ok) {
        if (!self)
            return;
        if (ok) {
            self->queryViewersWith(true);
        } else {
            self->log("handleViewerTokenRefused", "Twitch refused the token refresh; the account signs in again at "
                                                  "its next request");
            self->mSignInNeeded = true;
        }
    });
}

// --- Token validation -------------------------------------------------------

void KTXTwitch::validateToken()
{
    if (mConnection)
        validate(QVariant(), false);
}

void KTXTwitch::validate(const QVariant& last, bool atLink)
{
    QVariantMap refCon = refConOf(kValidate);
    refCon.insert(QStringLiteral("last"), last);
    refCon.insert(QStringLiteral("link"), atLink);
    auto* connection = static_cast<KTXTwitchConnection*>(mConnection);
    const QUrl url = KTXServiceEndpoints::join(KTXServiceEndpoints::of(AccountTypeTwitch).signIn,
                                               QStringLiteral("/oauth2/validate"));
    connection->authorizedGet(connection->validationRequestor(), url, QUrlQuery(), QVariantMap(), refCon);
}

void KTXTwitch::onValidated(QNetworkReply::NetworkError error, const QByteArray& data, const QVariant& last,
                            bool atLink)
{
    if (error != QNetworkReply::NoError) {
        if (refusalResult(error, data) == KTXServiceResult::kNotLinked) {
            log("onValidated", "Twitch refused the token; the account signs in again at its next request");
            mSignInNeeded = true;
            if (atLink)
                emit linkingFailed();
            return;
        }
        // The identity host is not answering: the identity request decides.
        log("onValidated", "Twitch token validation failed (%d)", int(error));
        if (atLink)
            queryUser(last);
        return;
    }
    const QJsonValue scopes = QJsonDocument::fromJson(data).object().value(QStringLiteral("scopes"));
    QStringList granted;
    for (const QJsonValue& scope : scopes.toArray())
        granted << scope.toString();
    QStringList missing;
    for (const QString& scope : KTXTwitchConnection::requiredScopes()) {
        if (!granted.contains(scope))
            missing << scope;
    }
    if (!scopes.isArray()) {
        log("onValidated", "Twitch token validation answered without scopes");
    } else if (!missing.isEmpty()) {
        log("onValidated", "Twitch token lacks the scopes %s; the account signs in again at its next request",
            missing.join(QLatin1Char(' ')).toUtf8().constData());
        mSignInNeeded = true;
        // A sign-in that has just granted too little links nothing.
        if (atLink && isLinkingOnly()) {
            emit linkingFailed();
            return;
        }
    } else {
        mSignInNeeded = false;
    }
    if (atLink)
        queryUser(last);
}

// --- Relinking and token refresh -------------------------------------------

void KTXTwitch::RepostLastMessage(const QVariant& lastMessage)
{
    static const int repostTypeId = qRegisterMetaType<RepostType>("RepostType");
    if (lastMessage.userType() == QMetaType::QVariantMap || lastMessage.userType() == QMetaType::QVariantHash) {
        const QVariantMap repost = lastMessage.toMap();
        const QVariant value = repost.value(QStringLiteral("RepostTypeKey"));
        int kind = RepostNone;
        if (value.userType() == repostTypeId) {
            kind = int(value.value<RepostType>());
        } else {
            bool ok = false;
            kind = value.toInt(&ok);
            if (!ok)
                kind = RepostNone;
        }
        switch (kind) {
        case RepostGameAndStatus:
            setGameAndStatus(repost.value(QStringLiteral("GameNameKey")).toString(),
                             repost.value(QStringLiteral("StatusKey")).toString());
            return;
        case RepostClip:
            createClip();
            return;
        case RepostChatMode:
            setChatMode(repost.value(QStringLiteral("ChatModeKey")).toInt(),
                        repost.value(QStringLiteral("ChatModeOnKey")).toBool(),
                        repost.value(QStringLiteral("ChatModeValueKey")).toInt());
            return;
        case RepostCommercial:
            startCommercial(repost.value(QStringLiteral("CommercialLengthKey")).toInt());
            return;
        default:
            log("RepostLastMessage", "Twitch RepostLastMessage received invalid last message");
            return;
        }
    }
    postChatMessage(lastMessage.toString());
}

void KTXTwitch::onSettingsUpdated(QNetworkReply::NetworkError error)
{
    log("onSettingsUpdated", "Twitch settings updated %d", int(error));
    if (!acceptsRefreshResult(int(error)))
        return;
    mAccountSettings.insert(QStringLiteral("token"), mCredentials);
    // The chat connects again with the new token.
    if (!mAccountRemoved)
        emit signalReconnectToChannel(mAccountSettings.value(QStringLiteral("name")).toString(), accessToken());
    emit settingsUpdated(KTXAccountsSettingsMap(mAccountSettings));
}

// --- Replies ---------------------------------------------------------------

void KTXTwitch::queryUser(const QVariant& last)
{
    QVariantMap refCon = refConOf(kUser);
    refCon.insert(QStringLiteral("last"), last);
    mConnection->authorizedGet(apiUrl(QStringLiteral("/helix/users")), QUrlQuery(), headers(false), refCon);
}

namespace {

// The elements of a clip reply's "data" array (none when it has none).
QJsonArray clipElements(const QByteArray& reply)
{
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    return document.isObject() ? document.object().value(QStringLiteral("data")).toArray() : QJsonArray();
}

QString textOf(const QJsonValue& element, const char* key)
{
    const QJsonValue value = element.toObject().value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// The element of a clip reply that names the clip: the first with an
// "edit_url", else the first with an "id".
QJsonValue createdClipElement(const QByteArray& reply)
{
    const QJsonArray elements = clipElements(reply);
    for (const QJsonValue& element : elements) {
        if (!textOf(element, "edit_url").isEmpty())
            return element;
    }
    for (const QJsonValue& element : elements) {
        if (!textOf(element, "id").isEmpty())
            return element;
    }
    return QJsonValue();
}

} // namespace

QString KTXTwitch::clipEditUrl(const QByteArray& reply)
{
    return textOf(createdClipElement(reply), "edit_url");
}

QString KTXTwitch::clipId(const QByteArray& reply)
{
    return textOf(createdClipElement(reply), "id");
}

// --- Clips ------------------------------------------------------------------

void KTXTwitch::onClipStarted(const QByteArray& data)
{
    const QString id = clipId(data);
    if (id.isEmpty()) {
        log("onRequestFinished", "Twitch answered the clip without its id; the clip cannot be confirmed");
        emit createClipFinished(1, QString());
        return;
    }
    const QString editUrl = clipEditUrl(data);
    const qint64 startedAt = mClock.elapsed();
    QTimer::singleShot(std::min(clipCheckIntervalMs(), clipConfirmMs()), this,
                       [this, id, editUrl, startedAt] { checkClip(id, editUrl, startedAt); });
}

void KTXTwitch::checkClip(const QString& id, const QString& editUrl, qint64 startedAt)
{
    auto* connection = static_cast<KTXTwitchConnection*>(mConnection);
    QVariantMap refCon = refConOf(kClipCheck);
    refCon.insert(QStringLiteral("id"), id);
    refCon.insert(QStringLiteral("edit"), editUrl);
    refCon.insert(QStringLiteral("started"), startedAt);
    connection->authorizedGet(connection->clipCheckRequestor(),
                              withQuery(apiUrl(QStringLiteral("/helix/clips")), {{QStringLiteral("id"), id}}),
                              QUrlQuery(), headers(false), refCon);
}

void KTXTwitch::onClipChecked(QNetworkReply::NetworkError error, const QByteArray& data, const QVariantMap& refCon)
{
    const QString id = refCon.value(QStringLiteral("id")).toString();
    const QString editUrl = refCon.value(QStringLiteral("edit")).toString();
    const qint64 startedAt = refCon.value(QStringLiteral("started")).toLongLong();
    if (error == QNetworkReply::NoError) {
        for (const QJsonValue& element : clipElements(data)) {
            if (textOf(element, "id") == id) {
                emit createClipFinished(0, editUrl);
                return;
            }
        }
    } else if (refusalResult(error, data) == KTXServiceResult::kNotLinked) {
        log("onRequestFinished", "Twitch refused the token while the clip %s was confirmed",
            id.left(100).toUtf8().constData());
        emit createClipFinished(KTXServiceResult::kNotLinked, QString());
        return;
    } else {
        // Busy, throttled or not reached: the next look decides.
        log("onRequestFinished", "Twitch could not be asked for the clip %s (%d): %s",
            id.left(100).toUtf8().constData(), int(error), refusalText(data).toUtf8().constData());
    }
    const qint64 elapsed = mClock.elapsed() - startedAt;
    if (elapsed >= clipConfirmMs()) {
        log("onRequestFinished", "Twitch did not list the clip %s within %d s; it counts as not made",
            id.left(100).toUtf8().constData(), clipConfirmMs() / 1000);
        emit createClipFinished(1, QString());
        return;
    }
    const int wait = int(std::min<qint64>(clipCheckIntervalMs(), clipConfirmMs() - elapsed));
    QTimer::singleShot(wait, this, [this, id, editUrl, startedAt] { checkClip(id, editUrl, startedAt); });
}

void KTXTwitch::onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                                  QVariant refCon)
{
    Q_UNUSED(extras)
    const QVariantMap ref = refCon.toMap();
    const int type = ref.value(QStringLiteral("type")).toInt();
    const QVariant last = ref.value(QStringLiteral("last"));
    // The link's reply is the access token itself; the identity's holds the
    // user's e-mail address.
    const QByteArray shown =
        type == kLink && !data.isEmpty() ? QByteArray("***") : KTXMaskEmailAddresses(KTXMaskTokens(data));
    log("onRequestFinished", "Twitch RESP(REF: %d, ERR: %d): %s", type, int(error), shown.constData());

    if (type == kValidate) {
        onValidated(error, data, last, ref.value(QStringLiteral("link")).toBool());
        return;
    }
    if (type == kClipCheck) {
        onClipChecked(error, data, ref);
        return;
    }
    if (type == kChatMode) {
        if (error != QNetworkReply::NoError)
            log("onRequestFinished", "Twitch reported an error %d: %s", int(error),
                refusalText(data).toUtf8().constData());
        onChatModeReply(error, data, ref);
        return;
    }

    if (error != QNetworkReply::NoError) {
        log("onRequestFinished", "Twitch reported an error %d: %s", int(error), refusalText(data).toUtf8().constData());
        switch (type) {
        case kLink:
        case kUser:
            emit linkingFailed();
            break;
        case kGameLookup:
        case kGameAndStatus:
            emit setGameAndStatusFinished(refusalResult(error, data));
            break;
        case kClip:
            emit createClipFinished(refusalResult(error, data), QString());
            break;
        case kCommercial:
            emit commercialFinished(refusalResult(error, data));
            break;
        default:
            break;
        }
        return;
    }

    switch (type) {
    case kLink:
        if (!isLinkingOnly())
            mValidationTimer.start();
        validate(last, true);
        break;
    case kUser:
        onUserReply(data, last);
        break;
    case kGameLookup:
        onGameLookedUp(data, ref);
        break;
    case kGameAndStatus:
        emit setGameAndStatusFinished(0);
        break;
    case kClip:
        // 202: the service is making the clip.
        onClipStarted(data);
        break;
    case kCommercial:
        emit commercialFinished(0);
        break;
    default:
        break;
    }
}

void KTXTwitch::onUserReply(const QByteArray& data, const QVariant& last)
{
    const Identity identity = readIdentity(data);
    if (identity.email.isEmpty() || identity.name.isEmpty() || identity.displayName.isEmpty() ||
        identity.id.isEmpty()) {
        emit linkingFailed();
        return;
    }
    mAccountSettings.clear();
    mAccountSettings.insert(QStringLiteral("displayName"), identity.displayName);
    mAccountSettings.insert(QStringLiteral("createTime"), QDateTime::currentMSecsSinceEpoch());
    mAccountSettings.insert(QStringLiteral("id"), identity.id);
    mAccountSettings.insert(QStringLiteral("name"), identity.name);
    mAccountSettings.insert(QStringLiteral("email"), identity.email);
    mAccountSettings.insert(QStringLiteral("logo"), identity.logo);
    mAccountSettings.insert(QStringLiteral("twitchAccountCreationDate"), identity.createdAt);
    mAccountSettings.insert(QStringLiteral("isPartner"), identity.partnered);
    // The service reports only a verified address.
    mAccountSettings.insert(QStringLiteral("isEmailVerified"), true);
    mAccountSettings.insert(QStringLiteral("token"), mCredentials);
    if (mCredentials.isEmpty()) {
        emit linkingFailed();
        return;
    }
    emit linkingSucceeded(last, KTXAccountsSettingsMap(mAccountSettings));
    reconnectChat(identity.name);
}
