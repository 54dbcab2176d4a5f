#include "services/twitch/KTXTwitch.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "services/oauth/KTXOAuthConnection.h"
#include "services/oauth/KTXServiceEndpoints.h"
#include "services/twitch/KTXTwitchConnection.h"
#include "services/twitch/KTXTwitchNetworking.h"

#include <QDateTime>
#include <QDebug>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

ORV_DBG_MODULE("KTXTwitch")

namespace {

const KTXOAuthServiceTraits kTraits{AccountTypeTwitch, "Twitch", QSize(400, 460), "KTXTwitch", "last"};
const QString kViewers = QStringLiteral("viewers");
const int kViewersPresentMs = 60000;
const int kViewersAbsentMs = 120000;

void trace(const QString& text)
{
    qDebug().noquote() << text;
}

QVariantMap refConOf(int type)
{
    QVariantMap refCon;
    refCon.insert(QStringLiteral("type"), type);
    return refCon;
}

// The text as the content of a JSON string: quotes, backslashes and control
// characters escaped, nothing else touched.
QString jsonStringContent(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

// The fields of an identity reply, read in order; a value of another kind
// ends the reading and leaves the rest empty.
struct Identity
{
    QString email;
    QString name;
    QString displayName;
    QString id;
    bool partnered = false;
    bool emailVerified = false;
    QString createdAt;
    QString logo;
};

Identity readIdentity(const QByteArray& data)
{
    Identity identity;
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return identity;
    const QJsonObject object = document.object();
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
    const auto flag = [&](const char* key, bool* out) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!reading || value.isUndefined())
            return;
        if (!value.isBool())
            reading = false;
        else
            *out = value.toBool();
    };
    text("email", &identity.email);
    text("name", &identity.name);
    text("display_name", &identity.displayName);
    text("_id", &identity.id);
    flag("partnered", &identity.partnered);
    flag("email_verified", &identity.emailVerified);
    text("created_at", &identity.createdAt);
    text("logo", &identity.logo);
    return identity;
}

// The API address of a path followed by one encoded segment (a user id).
QUrl urlWithSegment(QUrl url, const QString& segment)
{
    url.setPath(url.path(QUrl::FullyEncoded) +
                    QString::fromLatin1(QUrl::toPercentEncoding(segment, QByteArray(), QByteArray("."))),
                QUrl::StrictMode);
    return url;
}

} // namespace

KTXTwitch::KTXTwitch(bool linkingOnly) : KTXOAuthServiceInstance(linkingOnly, kTraits)
{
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
    KTXSafeConnect::Connect(&mNetworkingThread, &QThread::finished, mNetworking, &QObject::deleteLater);
    KTXSafeConnect::Connect(this, &KTXServiceInstance::repeaterTimeout, this, &KTXTwitch::onRepeaterTimeout);

    mNetworkingThread.start(QThread::InheritPriority);
}

KTXTwitch::~KTXTwitch()
{
    // The worker and its chat (which quits a connected chat) go as the
    // thread finishes.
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

QVariantMap KTXTwitch::headers(bool withBody) const
{
    QVariantMap map;
    map.insert(QStringLiteral("Accept"), QByteArray("application/vnd.twitchtv.v5+json"));
    map.insert(QStringLiteral("Client-ID"), KTXServiceEndpoints::of(AccountTypeTwitch).clientId.toUtf8());
    if (withBody)
        map.insert(QStringLiteral("Content-Type"), QByteArray("application/json;charset=utf-8"));
    return map;
}

int KTXTwitch::unlinkedAnswer(QString* errMsg) const
{
    if (mConnection)
        return 0;
    const QString host = apiHost();
    const QHostInfo info = KTXServiceEndpoints::lookupHost(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        *errMsg = QString::fromLatin1(KTXServiceResult::kHostNotFoundText).arg(host, info.errorString());
        return KTXServiceResult::kHostNotFound;
    }
    *errMsg = QString::fromLatin1(KTXServiceResult::kUnreachableAtLinkText);
    return KTXServiceResult::kUnreachableAtLink;
}

// --- Operations of the Twitch actions -------------------------------------

QByteArray KTXTwitch::gameAndStatusBody(const QString& game, const QString& title)
{
    const QString status =
        title.isEmpty() ? QString() : QStringLiteral("\"status\": \"") + jsonStringContent(title) + QLatin1Char('"');
    const QString comma = !game.isEmpty() && !title.isEmpty() ? QStringLiteral(",") : QString();
    const QString gameField =
        game.isEmpty() ? QString() : QStringLiteral("\"game\": \"") + jsonStringContent(game) + QLatin1Char('"');
    // Joined, never formatted: a "%1" in a text stays as it is.
    return (QStringLiteral("{\"channel\":{") + status + QLatin1Char(' ') + comma + QLatin1Char(' ') + gameField +
            QStringLiteral("}}"))
        .toUtf8();
}

void KTXTwitch::setGameAndStatus(QString game, QString title)
{
    QString errMsg;
    const int unlinked = unlinkedAnswer(&errMsg);
    if (unlinked != 0) {
        emit setGameAndStatusFinished(unlinked);
        return;
    }
    const QUrl url = urlWithSegment(apiUrl(QStringLiteral("/kraken/channels/")),
                                    mAccountSettings.value(QStringLiteral("id")).toString());
    mConnection->authorizedPut(url, QUrlQuery(), gameAndStatusBody(game, title), headers(true),
                               refConOf(kGameAndStatus));
}

void KTXTwitch::createClip()
{
    QString errMsg;
    const int unlinked = unlinkedAnswer(&errMsg);
    if (unlinked != 0) {
        emit createClipFinished(unlinked, QString());
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("broadcaster_id"), QString::fromLatin1(QUrl::toPercentEncoding(
                                                             mAccountSettings.value(QStringLiteral("id")).toString())));
    QUrl url = apiUrl(QStringLiteral("/helix/clips"));
    url.setQuery(query);
    static_cast<KTXTwitchConnection*>(mConnection)
        ->bearerPost(url, QUrlQuery(), QByteArray(), headers(true), refConOf(kClip));
}

void KTXTwitch::postChatMessage(QString line)
{
    if (mConnection) {
        emit signalPostChatMsg(line);
        return;
    }
    QString errMsg;
    const int unlinked = unlinkedAnswer(&errMsg);
    emit chatMsgPosted(unlinked, errMsg, line);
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
    trace(QStringLiteral("Twitch: repeater refcons: ") + shown.join(QStringLiteral(", ")));
    if (repeaterName == kViewers)
        queryViewers();
}

void KTXTwitch::queryViewers()
{
    const QString id = mAccountSettings.value(QStringLiteral("id")).toString();
    if (id.isEmpty()) {
        emit viewersQueried(-1, QStringLiteral("ERROR"));
        restartRepeater(kViewers, kViewersAbsentMs);
        return;
    }
    emit signalQueryViewers(id);
}

void KTXTwitch::handleViewersQueried(int numOfViewers, QString errMsg)
{
    emit viewersQueried(numOfViewers, errMsg);
    restartRepeater(kViewers, numOfViewers >= 1 ? kViewersPresentMs : kViewersAbsentMs);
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
    mConnection->authorizedGet(apiUrl(QStringLiteral("/kraken/user")), QUrlQuery(), headers(false), refCon);
}

QString KTXTwitch::clipEditUrl(const QByteArray& reply)
{
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    if (!document.isObject())
        return QString();
    const QJsonValue data = document.object().value(QStringLiteral("data"));
    if (!data.isArray())
        return QString();
    for (const QJsonValue& element : data.toArray()) {
        const QJsonValue url = element.toObject().value(QStringLiteral("edit_url"));
        if (url.isString() && !url.toString().isEmpty())
            return url.toString();
    }
    return QString();
}

void KTXTwitch::onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                                  QVariant refCon)
{
    Q_UNUSED(extras)
    const QVariantMap ref = refCon.toMap();
    const int type = ref.value(QStringLiteral("type")).toInt();
    const QVariant last = ref.value(QStringLiteral("last"));
    // The link's reply is the access token itself.
    const QByteArray shown = type == kLink && !data.isEmpty() ? QByteArray("***") : KTXMaskTokens(data);
    trace(QStringLiteral("### Twitch RESP(REF: %1, ERR: %2): %3")
              .arg(type)
              .arg(int(error))
              .arg(QString::fromUtf8(shown)));

    if (error != QNetworkReply::NoError) {
        log("onRequestFinished", "Twitch reported an error %d: %s", int(error), shown.constData());
        switch (type) {
        case kLink:
        case kUser:
            emit linkingFailed();
            break;
        case kGameAndStatus:
            emit setGameAndStatusFinished(1);
            break;
        case kClip: {
            const QJsonDocument document = QJsonDocument::fromJson(data);
            const QJsonValue status =
                document.isObject() ? document.object().value(QStringLiteral("status")) : QJsonValue();
            const bool refused = status.isDouble() && status.toDouble() == 401.0;
            emit createClipFinished(refused ? KTXServiceResult::kNotLinked : 1, QString());
            break;
        }
        default:
            break;
        }
        return;
    }

    switch (type) {
    case kLink:
        queryUser(last);
        break;
    case kUser:
        onUserReply(data, last);
        break;
    case kGameAndStatus:
        emit setGameAndStatusFinished(0);
        break;
    case kClip:
        emit createClipFinished(0, clipEditUrl(data));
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
    mAccountSettings.insert(QStringLiteral("isEmailVerified"), identity.emailVerified);
    mAccountSettings.insert(QStringLiteral("token"), mCredentials);
    if (mCredentials.isEmpty()) {
        emit linkingFailed();
        return;
    }
    emit linkingSucceeded(last, KTXAccountsSettingsMap(mAccountSettings));
    reconnectChat(identity.name);
}
