#include "services/tipeeestream/KTXTipeeeStream.h"

#include "services/TipeeeStreamSync.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "services/oauth/KTXOAuthConnection.h"
#include "services/tipeeestream/KTXTipeeeStreamConnection.h"
#include "services/tipeeestream/KTXTipeeeStreamNetworking.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cmath>

ORV_DBG_MODULE("KTXTipeeeStream")

namespace {

const KTXOAuthServiceTraits kTraits{AccountTypeTipeeeStream, "TipeeeStream", QSize(400, 460), "KTXTipeeeStream",
                                    "last"};

QJsonObject objectOf(const QByteArray& data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    return document.isObject() ? document.object() : QJsonObject();
}

// A JSON number that is a whole number from 0 up, else 0.
quint64 accountIdOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (d < 0 || d > 9007199254740992.0 || std::floor(d) != d)
        return 0;
    return quint64(d);
}

QVariantMap refConOf(int type, const QString& last)
{
    QVariantMap refCon;
    refCon.insert(QStringLiteral("type"), type);
    refCon.insert(QStringLiteral("last"), last);
    return refCon;
}

} // namespace

KTXTipeeeStream::KTXTipeeeStream(bool linkingOnly) : KTXOAuthServiceInstance(linkingOnly, kTraits)
{
    mNetworkingThread.setObjectName(QStringLiteral("TipeeeStreamNetworking"));
    mWorker = new KTXTipeeeStreamNetworking();
    mWorker->moveToThread(&mNetworkingThread);
    KTXSafeConnect::Connect(this, &KTXTipeeeStream::signalRequestSceneList, mWorker,
                            &KTXTipeeeStreamNetworking::doQuerySceneList);
    KTXSafeConnect::Connect(mWorker, &KTXTipeeeStreamNetworking::sceneListQueried, this,
                            &KTXTipeeeStream::onSceneListQueried);
    KTXSafeConnect::Connect(this, &KTXTipeeeStream::signalRequestSourceList, mWorker,
                            &KTXTipeeeStreamNetworking::doQuerySourceList);
    KTXSafeConnect::Connect(mWorker, &KTXTipeeeStreamNetworking::sourceListQueried, this,
                            &KTXTipeeeStream::onSourceListQueried);
    KTXSafeConnect::Connect(&mNetworkingThread, &QThread::finished, mWorker, &QObject::deleteLater);
    mNetworkingThread.start(QThread::InheritPriority);
}

KTXTipeeeStream::~KTXTipeeeStream()
{
    stopWorker();
}

void KTXTipeeeStream::stopWorker()
{
    if (!mWorker)
        return;
    // A request that still runs ends at once; queued ones are dropped with
    // the thread's event loop.
    mWorker->abort();
    mWorker = nullptr;
    mNetworkingThread.quit();
    mNetworkingThread.wait();
}

void KTXTipeeeStream::shutdown()
{
    stopWorker();
}

KTXOAuthConnection* KTXTipeeeStream::createConnection()
{
    return new KTXTipeeeStreamConnection(this);
}

void KTXTipeeeStream::RepostLastMessage(const QVariant& lastMessage)
{
    Q_UNUSED(lastMessage)
}

void KTXTipeeeStream::accountRemoved()
{
    KTXOAuthServiceInstance::accountRemoved();
    // Its socket would go on announcing the scenes of an account that is
    // no longer listed.
    if (!mUserName.isEmpty() && TipeeeStreamSync::instance()->RemoveConnection(mUserName))
        log("accountRemoved", "TipeeeStream: the removed account's scene page is closed");
}

void KTXTipeeeStream::linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap settings,
                                  KTXAccountsSettingsMap credentials, bool freshLogin)
{
    // The API key is all the lists and the scene relay need: an account
    // that has one is usable as it is.
    if (!credentials.value(QStringLiteral("apiKey")).toString().isEmpty()) {
        mUserName = settings.value(QStringLiteral("name")).toString();
        emit linkingSucceeded(lastQuery, KTXAccountsSettingsMap(mAccountSettings));
        return;
    }
    KTXOAuthServiceInstance::linkAccount(lastQuery, settings, credentials, freshLogin);
}

// --- Lists -----------------------------------------------------------------

void KTXTipeeeStream::requestSceneList(QString apiKey)
{
    queryState = 1;
    mSceneInfoList.clear();
    mSourceInfoList.clear();
    mSourceListSceneToken.clear();
    emit signalRequestSceneList(apiKey);
}

void KTXTipeeeStream::requestSourceList(QString sceneToken, QString apiKey)
{
    queryState = 2;
    mSourceInfoList.clear();
    mSourceListSceneToken = sceneToken;
    emit signalRequestSourceList(sceneToken, apiKey);
}

void KTXTipeeeStream::onSceneListQueried(int errNo, QString inAPIToken,
                                         QList<KTXTipeeeStreamSceneInfo> outSceneInfoList)
{
    queryState = 0;
    if (errNo == 0)
        mSceneInfoList = outSceneInfoList;
    emit sceneInfoListUpdated(mAccountUniqueId);
    if (errNo == 0 && !outSceneInfoList.isEmpty())
        requestSourceList(outSceneInfoList.first().token, inAPIToken);
}

void KTXTipeeeStream::onSourceListQueried(int errNo, QString sceneToken,
                                          QList<KTXTipeeeStreamSourceInfo> outSourceInfoList)
{
    if (sceneToken != mSourceListSceneToken) {
        // Asked for before the scene that is asked for now: its items would
        // be cached under the wrong scene.
        KTXLOG("Dropped the items of a scene that is no longer asked for (error %d)", errNo);
        return;
    }
    queryState = 0;
    if (errNo == 0)
        mSourceInfoList = outSourceInfoList;
    emit sourceInfoListUpdated(mAccountUniqueId);
}

// --- Linking -----------------------------------------------------------------

QByteArray KTXTipeeeStream::maskedReply(int type, const QByteArray& body)
{
    if (type == kLink)
        return body.isEmpty() ? body : QByteArray("***"); // the access token itself
    return KTXMaskEmailAddresses(KTXMaskJsonField(KTXMaskTokens(body), QStringLiteral("apiKey")));
}

void KTXTipeeeStream::onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                                        QVariant refCon)
{
    Q_UNUSED(extras)
    const QVariantMap map = refCon.toMap();
    const int type = map.value(QStringLiteral("type")).toInt();
    const QString last = map.value(QStringLiteral("last")).toString();
    const QByteArray shown = maskedReply(type, data);
    log("onRequestFinished", "TipeeeStream RESP(REF: %d, ERR: %d): %s", type, int(error), shown.constData());

    if (error != QNetworkReply::NoError) {
        log("onRequestFinished", "TipeeeStream reported an error %d: %s", int(error), shown.constData());
        if (type == kLink || type == kUser || type == kApiKey)
            emit linkingFailed();
        return;
    }

    switch (type) {
    case kLink:
        queryUser(last);
        break;
    case kUser:
        onUser(data, last);
        break;
    case kApiKey: {
        const QString apiKey = objectOf(data).value(QStringLiteral("apiKey")).toString();
        if (apiKey.isEmpty()) {
            log("onRequestFinished", "TipeeeStream: the reply holds no API key");
            emit linkingFailed();
            return;
        }
        mCredentials.insert(QStringLiteral("apiKey"), apiKey);
        mAccountSettings.insert(QStringLiteral("token"), mCredentials);
        emit linkingSucceeded(last, KTXAccountsSettingsMap(mAccountSettings));
        break;
    }
    default:
        break;
    }
}

void KTXTipeeeStream::queryUser(const QString& last)
{
    mConnection->authorizedGet(apiUrl(QStringLiteral("/v1.0/me")), QUrlQuery(), refConOf(kUser, last));
}

void KTXTipeeeStream::queryApiKey(const QString& last)
{
    mConnection->authorizedGet(apiUrl(QStringLiteral("/v1.0/me/api")), QUrlQuery(), refConOf(kApiKey, last));
}

void KTXTipeeeStream::onUser(const QByteArray& data, const QString& last)
{
    const QJsonObject user = objectOf(data);
    const QString userName = user.value(QStringLiteral("username")).toString();
    const quint64 id = accountIdOf(user.value(QStringLiteral("id")));
    const QString pseudo = user.value(QStringLiteral("pseudo")).toString();
    const QString createdAt = user.value(QStringLiteral("created_at")).toString();
    QString providerId;
    for (const QJsonValue& provider : user.value(QStringLiteral("providers")).toArray())
        providerId = provider.toObject().value(QStringLiteral("id")).toString();

    if (userName.isEmpty() || id == 0) {
        log("onRequestFinished", "TipeeeStream: the identity has no user name or id");
        emit linkingFailed();
        return;
    }

    QString accountId = QString::number(id);
    const QString storedId = mAccountSettings.value(QStringLiteral("id")).toString();
    if (!storedId.isEmpty() && storedId == providerId)
        accountId = storedId;

    mUserName = userName;
    mAccountSettings.clear();
    mAccountSettings.insert(QStringLiteral("displayName"), userName);
    mAccountSettings.insert(QStringLiteral("createTime"), QDateTime::currentMSecsSinceEpoch());
    mAccountSettings.insert(QStringLiteral("id"), accountId);
    mAccountSettings.insert(QStringLiteral("name"), userName);
    mAccountSettings.insert(QStringLiteral("pseudo"), pseudo);
    mAccountSettings.insert(QStringLiteral("tipeeeStreamAccountCreationDate"), createdAt);
    mAccountSettings.insert(QStringLiteral("token"), mCredentials);

    if (mCredentials.isEmpty()) {
        emit linkingFailed();
        return;
    }
    queryApiKey(last);
}
