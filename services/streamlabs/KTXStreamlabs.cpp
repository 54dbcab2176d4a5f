#include "services/streamlabs/KTXStreamlabs.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "services/oauth/KTXOAuthConnection.h"
#include "services/oauth/KTXServiceEndpoints.h"
#include "services/streamlabs/KTXStreamlabsConnection.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPointer>
#include <QUrlQuery>

#include <cmath>
#include <limits>

ORV_DBG_MODULE("KTXStreamlabs")

namespace {

const KTXOAuthServiceTraits kTraits{AccountTypeStreamlabs, "Streamlabs", QSize(650, 700), "KTXStreamlabs", "last"};

// Sent in place of the access token while the client holds none.
const char kPlaceholderToken[] = "6284";

const QString kType = QStringLiteral("type");
const QString kLast = QStringLiteral("last");
const QString kOption = QStringLiteral("option");
const QString kExtras = QStringLiteral("extras");

// A JSON member that must be a string when present: null and absent read as
// empty; false when it has another kind.
bool readString(const QJsonObject& object, const QString& name, QString* out)
{
    const QJsonValue value = object.value(name);
    if (value.isUndefined() || value.isNull()) {
        out->clear();
        return true;
    }
    if (!value.isString())
        return false;
    *out = value.toString();
    return true;
}

// A JSON member that must be a whole number when present: absent reads as 0.
bool readInt(const QJsonObject& object, const QString& name, int* out)
{
    const QJsonValue value = object.value(name);
    if (value.isUndefined()) {
        *out = 0;
        return true;
    }
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (d < double(std::numeric_limits<int>::min()) || d > double(std::numeric_limits<int>::max()) ||
        d != std::floor(d))
        return false;
    *out = int(d);
    return true;
}

// The identity that a linking-only instance read last, with the access
// token it was read with. The account manager makes the account's live
// instance right after such a link, and that instance links from the same
// stored tokens: it takes this identity (once) instead of asking for it
// again.
struct FreshIdentity
{
    QString token;
    QString userId;
    QString displayName;
};

FreshIdentity& freshIdentity()
{
    static FreshIdentity fresh;
    return fresh;
}

const char* errorName(QNetworkReply::NetworkError error)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(int(error));
    return name ? name : "UnknownNetworkError";
}

} // namespace

KTXStreamlabs::KTXStreamlabs(bool linkingOnly) : KTXOAuthServiceInstance(linkingOnly, kTraits) {}

KTXStreamlabs::~KTXStreamlabs() = default;

KTXOAuthConnection* KTXStreamlabs::createConnection()
{
    auto* connection = new KTXStreamlabsConnection(this);
    KTXSafeConnect::Connect(connection, &KTXStreamlabsConnection::onSocketPauseQueue, this,
                            &KTXStreamlabs::onSocketPauseQueue);
    KTXSafeConnect::Connect(connection, &KTXStreamlabsConnection::onSocketVolumeMute, this,
                            &KTXStreamlabs::onSocketVolumeMute);
    return connection;
}

KTXStreamlabsConnection* KTXStreamlabs::streamlabsConnection() const
{
    return static_cast<KTXStreamlabsConnection*>(mConnection);
}

void KTXStreamlabs::RepostLastMessage(const QVariant& lastMessage)
{
    Q_UNUSED(lastMessage)
}

void KTXStreamlabs::linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap settings,
                                KTXAccountsSettingsMap credentials, bool freshLogin)
{
    mUserId.clear();
    mAlertProfiles.clear();
    mSocketToken.clear();
    KTXOAuthServiceInstance::linkAccount(lastQuery, settings, credentials, freshLogin);
}

// --- Requests ----------------------------------------------------------------

void KTXStreamlabs::withoutConnection(const std::function<void()>& resend, const std::function<void(int)>& answer) const
{
    // A link that went on meanwhile made the connection: the request goes
    // out after all. A host not found answers -1 here.
    answerWithoutConnection(resend, [answer](int refusal, const QString&) {
        answer(refusal == KTXServiceResult::kHostNotFound ? -1 : refusal);
    });
}

QUrl KTXStreamlabs::requestUrl(const QString& path) const
{
    return apiUrl(QStringLiteral("/api/v2.0/") + path);
}

QVariantMap KTXStreamlabs::placeholderHeaders(QVariantMap headers) const
{
    headers.insert(QStringLiteral("Authorization"), QByteArray("Bearer ") + kPlaceholderToken);
    return headers;
}

void KTXStreamlabs::post(int type, const QString& path, const QVariant& lastQuery, const QByteArray& fields,
                         const QVariant& option)
{
    if (mAccountRemoved) {
        log("post", "Streamlabs: the account was removed; request %d is not sent", type);
        emitResult(type, -1, lastQuery, option.toBool());
        return;
    }
    if (!mConnection) {
        withoutConnection([=] { post(type, path, lastQuery, fields, option); },
                          [=](int result) { emitResult(type, result, lastQuery, option.toBool()); });
        return;
    }
    QVariantMap refCon{{kType, type}, {kLast, lastQuery}};
    if (option.isValid())
        refCon.insert(kOption, option.toBool());
    const QVariantMap headers{{QStringLiteral("Content-Type"), QByteArray("application/x-www-form-urlencoded")}};
    // Without a token the request carries the placeholder, and the service
    // answers as it answers any token it does not know.
    if (mConnection->token().isEmpty())
        mConnection->plainPost(requestUrl(path), QUrlQuery(), fields, placeholderHeaders(headers), QVariant(refCon));
    else
        mConnection->authorizedPost(requestUrl(path), QUrlQuery(), fields, headers, QVariant(refCon));
}

void KTXStreamlabs::get(int type, const QString& path, const QVariant& lastQuery, const QVariantMap* extras)
{
    QVariantMap refCon{{kType, type}, {kLast, lastQuery}};
    if (extras)
        refCon.insert(kExtras, *extras);
    if (mConnection->token().isEmpty())
        mConnection->plainGet(requestUrl(path), QUrlQuery(), placeholderHeaders(QVariantMap()), QVariant(refCon));
    else
        mConnection->authorizedGet(requestUrl(path), QUrlQuery(), QVariant(refCon));
}

void KTXStreamlabs::triggerAlert(const QString& message, const QVariant& lastQuery)
{
    post(kTriggerAlert, QStringLiteral("alerts"), lastQuery, "type=host&message=" + QUrl::toPercentEncoding(message));
}

void KTXStreamlabs::skipAlerts(const QVariant& lastQuery)
{
    post(kSkipAlerts, QStringLiteral("alerts/skip"), lastQuery);
}

void KTXStreamlabs::muteAlerts(bool mute, const QVariant& lastQuery)
{
    post(kMuteAlerts, mute ? QStringLiteral("alerts/mute_volume") : QStringLiteral("alerts/unmute_volume"), lastQuery,
         QByteArray(), mute);
}

void KTXStreamlabs::pauseAlerts(bool pause, const QVariant& lastQuery)
{
    post(kPauseAlerts, pause ? QStringLiteral("alerts/pause_queue") : QStringLiteral("alerts/unpause_queue"), lastQuery,
         QByteArray(), pause);
}

void KTXStreamlabs::showMediaSharingAlerts(bool show, const QVariant& lastQuery)
{
    post(kMediaSharing, show ? QStringLiteral("alerts/show_video") : QStringLiteral("alerts/hide_video"), lastQuery,
         QByteArray(), show);
}

void KTXStreamlabs::rollCredits(const QVariant& lastQuery)
{
    post(kRollCredits, QStringLiteral("credits/roll"), lastQuery);
}

void KTXStreamlabs::emptyJar(const QVariant& lastQuery)
{
    post(kEmptyJar, QStringLiteral("jar/empty"), lastQuery);
}

void KTXStreamlabs::spinWheel(const QVariant& lastQuery)
{
    post(kSpinWheel, QStringLiteral("wheel/spin"), lastQuery);
}

void KTXStreamlabs::activateAlertProfile(int profileId, const QVariant& lastQuery)
{
    post(kActivateAlertProfile, QStringLiteral("alert_profiles/activate"), lastQuery,
         "id=" + QByteArray::number(profileId));
}

void KTXStreamlabs::queryAlertProfiles(const QVariant& lastQuery)
{
    if (!mConnection) {
        withoutConnection([=] { queryAlertProfiles(lastQuery); },
                          [=](int result) { emitResult(kAlertProfiles, result, lastQuery, false); });
        return;
    }
    mAlertProfiles.clear();
    get(kAlertProfiles, QStringLiteral("alert_profiles/get"), lastQuery, nullptr);
}

void KTXStreamlabs::requestAlertProfileList(const QString& accountId, bool force)
{
    if (force || mAlertProfiles.isEmpty()) {
        queryAlertProfiles(QVariant(QString()));
        return;
    }
    emit alertProfileList(accountId, mAlertProfiles);
}

void KTXStreamlabs::queryUser(const QVariant& lastQuery, const QVariantMap& extras, int type)
{
    mUserId.clear();
    if (mConnection)
        get(type, QStringLiteral("user"), lastQuery, &extras);
}

void KTXStreamlabs::querySocketToken(const QVariant& lastQuery, const QVariantMap& extras, int type)
{
    mSocketToken.clear();
    if (mConnection)
        get(type, QStringLiteral("socket/token"), lastQuery, &extras);
}

void KTXStreamlabs::emitResult(int type, int errNo, const QVariant& lastQuery, bool option)
{
    switch (type) {
    case kTriggerAlert:
        emit alertTriggered(errNo, lastQuery);
        break;
    case kSkipAlerts:
        emit alertsSkipping(errNo, lastQuery);
        break;
    case kMuteAlerts:
        emit alertsMuted(errNo, option, lastQuery);
        break;
    case kPauseAlerts:
        emit alertsPaused(errNo, option, lastQuery);
        break;
    case kRollCredits:
        emit creditRolling(errNo, lastQuery);
        break;
    case kEmptyJar:
        emit jarEmptied(errNo, lastQuery);
        break;
    case kAlertProfiles: {
        const QPointer<KTXStreamlabs> self(this);
        emit alertProfileList(errNo, QVariantList(), lastQuery);
        if (self)
            emit alertProfileList(mAccountUniqueId, QVariantList());
        break;
    }
    case kActivateAlertProfile:
        emit alertProfileActivated(errNo, lastQuery);
        break;
    case kSpinWheel:
        emit spinWheel(errNo, lastQuery);
        break;
    case kMediaSharing:
        emit alertsMediaSharing(errNo, option, lastQuery);
        break;
    default:
        break;
    }
}

// --- Replies -------------------------------------------------------------------

QByteArray KTXStreamlabs::tracedReply(int type, const QByteArray& data)
{
    if (type == kLink)
        return data.isEmpty() ? data : QByteArray("***"); // the access token itself
    return KTXMaskEmailAddresses(KTXMaskJsonField(KTXMaskTokens(data), QStringLiteral("socket_token")));
}

void KTXStreamlabs::onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                                      QVariant refCon)
{
    Q_UNUSED(extras)
    const QVariantMap map = refCon.toMap();
    const int type = map.value(kType).toInt();
    const QVariant last = map.value(kLast);
    const QByteArray shown = tracedReply(type, data);
    log("onRequestFinished", "Streamlabs RESP(REF: %d, ERR: %s): %s", type, errorName(error), shown.constData());

    if (error != QNetworkReply::NoError) {
        log("onRequestFinished", "Streamlabs reported an error %d: %s", int(error), shown.constData());
        if (type >= kTriggerAlert && type <= kMediaSharing)
            emitResult(type, -1, last, map.value(kOption).toBool());
        else if (type == kLink || type == kUser || type == kSocketToken)
            emit linkingFailed();
        return;
    }

    switch (type) {
    case kLink:
        onLinked(last);
        break;
    case kUser:
        onUser(data, last);
        break;
    case kAlertProfiles:
        onAlertProfiles(data, last);
        break;
    case kSocketToken:
        onSocketToken(data);
        break;
    case kTriggerAlert:
    case kSkipAlerts:
    case kMuteAlerts:
    case kPauseAlerts:
    case kRollCredits:
    case kEmptyJar:
    case kActivateAlertProfile:
    case kSpinWheel:
    case kMediaSharing: {
        const QJsonDocument document = QJsonDocument::fromJson(data);
        const QJsonValue success = document.object().value(QStringLiteral("success"));
        const int errNo = document.isObject() && success.isBool() && success.toBool() ? 0 : -1;
        if (errNo != 0)
            log("onRequestFinished", "Streamlabs did not confirm request %d: %s", type, shown.constData());
        emitResult(type, errNo, last, map.value(kOption).toBool());
        break;
    }
    default:
        break;
    }
}

void KTXStreamlabs::onUser(const QByteArray& data, const QVariant& lastQuery)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    QString displayName;
    if (!document.isObject()) {
        log("onRequestFinished", "Streamlabs: the identity reply is not a JSON object");
    } else {
        const QJsonObject root = document.object();
        const QJsonValue user = root.value(QStringLiteral("streamlabs"));
        const QByteArray compact = document.toJson(QJsonDocument::Compact);
        if (!user.isObject()) {
            log("onRequestFinished", "Could not get user info for Streamlabs account %s", compact.constData());
        } else {
            int id = 0;
            if (!readInt(user.toObject(), QStringLiteral("id"), &id) || id < 1) {
                log("onRequestFinished", "Could not get id for Streamlabs account %s", compact.constData());
            } else {
                mUserId = QString::number(id);
                if (!readString(user.toObject(), QStringLiteral("display_name"), &displayName))
                    log("onRequestFinished", "Streamlabs: the display name is not a text");
            }
        }
    }
    if (mUserId.isEmpty()) {
        emit linkingFailed();
        return;
    }
    acceptIdentity(displayName, lastQuery);
}

void KTXStreamlabs::onLinked(const QVariant& lastQuery)
{
    FreshIdentity& fresh = freshIdentity();
    const QString token = mConnection ? mConnection->token() : QString();
    if (!isLinkingOnly() && !token.isEmpty() && fresh.token == token) {
        const FreshIdentity taken = fresh;
        fresh = FreshIdentity();
        log("onRequestFinished", "Streamlabs: the identity was read by the link just made");
        mUserId = taken.userId;
        acceptIdentity(taken.displayName, lastQuery);
        return;
    }
    queryUser(lastQuery, QVariantMap(), kUser);
}

void KTXStreamlabs::acceptIdentity(const QString& displayName, const QVariant& lastQuery)
{
    mAccountSettings.clear();
    mAccountSettings.insert(QStringLiteral("displayName"), displayName);
    mAccountSettings.insert(QStringLiteral("createTime"), QDateTime::currentMSecsSinceEpoch());
    mAccountSettings.insert(QStringLiteral("userId"), mUserId);
    mAccountSettings.insert(QStringLiteral("token"), mCredentials);
    if (displayName.isEmpty() || mCredentials.isEmpty()) {
        log("onRequestFinished", "Streamlabs: the account %s has no display name or no tokens",
            mUserId.toUtf8().constData());
        emit linkingFailed();
        return;
    }
    log("onUser", "Streamlabs UserID: %s", mUserId.toUtf8().constData());

    if (isLinkingOnly()) {
        // Only the identity: the account's live instance, which the account
        // manager makes next, takes it, asks for the socket token and opens
        // the page.
        freshIdentity() = FreshIdentity{mConnection ? mConnection->token() : QString(), mUserId, displayName};
        emit linkingSucceeded(lastQuery, KTXAccountsSettingsMap(mAccountSettings));
        return;
    }
    // The token request is on its way before the account manager hears of
    // the link.
    querySocketToken(lastQuery, QVariantMap(), kSocketToken);
    emit linkingSucceeded(lastQuery, KTXAccountsSettingsMap(mAccountSettings));
}

void KTXStreamlabs::onAlertProfiles(const QByteArray& data, const QVariant& lastQuery)
{
    mAlertProfiles.clear();
    const QJsonDocument document = QJsonDocument::fromJson(data);
    bool ok = document.isObject();
    int active = 0;
    if (ok)
        ok = readInt(document.object(), QStringLiteral("active_profile"), &active);
    const QJsonValue profiles = document.object().value(QStringLiteral("profiles"));
    if (ok && !profiles.isUndefined())
        ok = profiles.isArray();
    if (ok) {
        for (const QJsonValue& element : profiles.toArray()) {
            QString name;
            QString description;
            int id = 0;
            const QJsonObject profile = element.toObject();
            ok = element.isObject() && readString(profile, QStringLiteral("name"), &name) &&
                 readString(profile, QStringLiteral("description"), &description) &&
                 readInt(profile, QStringLiteral("id"), &id);
            if (!ok)
                break;
            mAlertProfiles.append(QVariantMap{{QStringLiteral("name"), name},
                                              {QStringLiteral("description"), description},
                                              {QStringLiteral("id"), id},
                                              {QStringLiteral("active"), id == active}});
        }
    }
    if (!ok) {
        log("onRequestFinished", "Streamlabs: the alert profiles could not be read");
        emitResult(kAlertProfiles, -1, lastQuery, false);
        return;
    }
    const QVariantList list = mAlertProfiles;
    const QPointer<KTXStreamlabs> self(this);
    emit alertProfileList(0, list, lastQuery);
    if (self)
        emit alertProfileList(mAccountUniqueId, list);
}

void KTXStreamlabs::onSocketToken(const QByteArray& data)
{
    const QJsonValue token = QJsonDocument::fromJson(data).object().value(QStringLiteral("socket_token"));
    mSocketToken = token.isString() ? token.toString() : QString();
    if (mSocketToken.isEmpty())
        log("onRequestFinished", "Streamlabs: the reply holds no socket token; the socket page opens without one");
    if (mAccountRemoved) {
        log("onRequestFinished", "Streamlabs: the account was removed; its socket page stays closed");
        return;
    }
    // The page is opened whatever the reply held.
    if (KTXStreamlabsConnection* connection = streamlabsConnection())
        connection->openSocketPage(mSocketToken);
}

void KTXStreamlabs::accountRemoved()
{
    // The page closes before the requests in line fail (the base).
    if (KTXStreamlabsConnection* connection = streamlabsConnection())
        connection->closeSocketPage();
    KTXOAuthServiceInstance::accountRemoved();
}

void KTXStreamlabs::onSocketPauseQueue(bool inPause)
{
    emit socketAlertsPaused(inPause);
}

void KTXStreamlabs::onSocketVolumeMute(bool inMute)
{
    emit socketAlertsMuted(inMute);
}
