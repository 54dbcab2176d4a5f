#include "services/mixer/KTXMixer.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/orv/OrvRandom.h"
#include "services/mixer/KTXMixerConnection.h"
#include "services/oauth/KTXOAuthConnection.h"
#include "services/oauth/KTXServiceEndpoints.h"

#include <QDateTime>
#include <QDebug>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QWebSocket>

#include <atomic>

ORV_DBG_MODULE("KTXMixer")

namespace {

const KTXOAuthServiceTraits kTraits{AccountTypeMixer, "Mixer", QSize(600, 700), "KTXMixer", "query"};
const QString kViewers = QStringLiteral("viewers");
const QString kSlowChat = QStringLiteral("channel:slowchat");
const int kViewersPresentMs = 60000;
const int kViewersAbsentMs = 120000;
// Chat frames are small; anything larger is not the chat service talking.
const quint64 kMaxFrameBytes = 1024 * 1024;

// Frame ids, shared by every Mixer account of the process.
std::atomic<quint64> wsFrameCounter{0};

QString errorName(QNetworkReply::NetworkError error)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(int(error));
    return name ? QString::fromLatin1(name) : QString::number(int(error));
}

QJsonObject objectOf(const QByteArray& data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    return document.isObject() ? document.object() : QJsonObject();
}

void trace(const QString& text)
{
    qDebug().noquote() << text;
}

// A reply body as the traces show it: no tokens and no chat key.
QByteArray maskedBody(int type, const QByteArray& data)
{
    if (type == KTXMixer::kLink)
        return data.isEmpty() ? data : QByteArray("***");
    static const QRegularExpression authKey(
        QStringLiteral("(\"authkey\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s]+)"));
    QString masked = QString::fromUtf8(KTXMaskTokens(data));
    masked.replace(authKey, QStringLiteral("\\1\"***\""));
    return masked.toUtf8();
}

QByteArray frameOf(qint64 id, const QString& method, const QJsonArray& arguments)
{
    QJsonObject frame; // QJsonObject keeps its members in alphabetical order
    frame.insert(QStringLiteral("arguments"), arguments);
    frame.insert(QStringLiteral("id"), double(id));
    frame.insert(QStringLiteral("method"), method);
    frame.insert(QStringLiteral("type"), QStringLiteral("method"));
    return QJsonDocument(frame).toJson(QJsonDocument::Compact);
}

QJsonValue member(const QJsonValue& value, const QString& key)
{
    return value.isObject() ? value.toObject().value(key) : QJsonValue();
}

} // namespace

KTXMixer::KTXMixer(bool linkingOnly) : KTXOAuthServiceInstance(linkingOnly, kTraits)
{
    KTXSafeConnect::Connect(this, &KTXServiceInstance::repeaterTimeout, this, &KTXMixer::onRepeaterTimeout);
}

KTXMixer::~KTXMixer()
{
    if (mWebSocket)
        mWebSocket->disconnect(this);
    clearWSMessages();
}

KTXOAuthConnection* KTXMixer::createConnection()
{
    return new KTXMixerConnection(this);
}

bool KTXMixer::hostResolves() const
{
    const QHostInfo info = KTXServiceEndpoints::lookupHost(apiHost());
    return info.error() == QHostInfo::NoError && !info.addresses().isEmpty();
}

// --- Operations of the Mixer actions ------------------------------------

void KTXMixer::RepostLastMessage(const QVariant& lastMessage)
{
    static const int registered = qRegisterMetaType<MixerRepostType>("MixerRepostType");
    Q_UNUSED(registered)
    if (lastMessage.canConvert<QVariantMap>() && lastMessage.type() == QVariant::Map) {
        const QVariantMap repost = lastMessage.toMap();
        bool ok = false;
        int kind = repost.value(QStringLiteral("RepostTypeKey")).toInt(&ok);
        if (!ok)
            kind = MixerRepostNone;
        switch (MixerRepostType(kind)) {
        case MixerRepostChatMessage:
            postChatMessage(repost.value(QStringLiteral("ChatMessageKey")).toString());
            return;
        case MixerRepostSlowChat:
            setSlowChat(repost.value(QStringLiteral("SlowModeSecKey")).toInt());
            return;
        case MixerRepostClearChat:
            clearChat();
            return;
        default:
            log("RepostLastMessage", "Mixer RepostLastMessage received invalid last message");
            return;
        }
    }
    postChatMessage(lastMessage.toString());
}

void KTXMixer::postChatMessage(QString message)
{
    if (!mConnection) {
        if (hostResolves())
            emit messagePosted(KTXServiceResult::kUnreachableAtLink,
                               QString::fromLatin1(KTXServiceResult::kUnreachableAtLinkText), message);
        else
            emit messagePosted(-1, QStringLiteral("ERROR"), message);
        return;
    }
    if (mChatEndpoints.isEmpty() || mChatAuthKey.isEmpty())
        requestChatInfo(message, kChatInfoForMessage);
    else
        enqueueWSMessage(kWSMessage, message);
}

void KTXMixer::clearChat()
{
    if (!mConnection) {
        if (hostResolves())
            emit chatCleared(KTXServiceResult::kUnreachableAtLink,
                             QString::fromLatin1(KTXServiceResult::kUnreachableAtLinkText));
        else
            emit chatCleared(-1, QStringLiteral("ERROR"));
        return;
    }
    if (mChatEndpoints.isEmpty() || mChatAuthKey.isEmpty())
        requestChatInfo(QString(), kChatInfoForClear);
    else
        enqueueWSMessage(kWSClear, QString());
}

void KTXMixer::setSlowChat(int seconds)
{
    const uint value = uint(seconds) * 1000u;
    if (!mConnection) {
        if (hostResolves())
            emit channelPrefsUpdated(KTXServiceResult::kUnreachableAtLink,
                                     QString::fromLatin1(KTXServiceResult::kUnreachableAtLinkText));
        else
            emit channelPrefsUpdated(-1, QStringLiteral("ERROR"));
        return;
    }
    const QVariantMap extras{{kSlowChat, value}};
    if (mChannelId == 0) {
        requestCurrentUser(QString(), extras, kUserForPrefs);
    } else if (mChannelPrefs.isEmpty()) {
        requestChannelPreferences(extras, kPrefsRead);
    } else {
        QVariantMap prefs = mChannelPrefs;
        prefs.insert(kSlowChat, value);
        updateChannelPreferences(prefs, kPrefsWrite);
    }
}

int KTXMixer::slowChatSeconds() const
{
    if (!mChannelPrefs.contains(kSlowChat))
        return -1;
    bool ok = false;
    const int value = mChannelPrefs.value(kSlowChat).toInt(&ok);
    return ok ? value / 1000 : -1;
}

void KTXMixer::onRepeaterTimeout(QString repeaterName, QMap<void*, QVariant> refCons)
{
    QStringList shown;
    for (auto it = refCons.cbegin(); it != refCons.cend(); ++it)
        shown << it.value().toString();
    trace(QStringLiteral("Mixer: repeater refcons: ") + shown.join(QStringLiteral(", ")));
    if (repeaterName == kViewers)
        queryLiveViewers();
}

void KTXMixer::queryLiveViewers()
{
    trace(QStringLiteral("### Mixer REQ: repeater query live viewers"));
    if (!mConnection) {
        emit viewersQueried(-1, QString::fromLatin1(KTXServiceResult::kUnreachableAtLinkText));
        restartRepeater(kViewers, kViewersAbsentMs);
        return;
    }
    if (mChannelId != 0)
        requestChannel(kChannel);
    else
        requestCurrentUser(QString(), QVariantMap(), kUserForViewers);
}

void KTXMixer::reportViewers(int count, const QString& text)
{
    emit viewersQueried(count, text);
    restartRepeater(kViewers, count >= 1 ? kViewersPresentMs : kViewersAbsentMs);
}

// --- Requests -------------------------------------------------------------

void KTXMixer::requestCurrentUser(const QVariant& text, const QVariantMap& extras, int type)
{
    mUserId = 0;
    mChannelId = 0;
    QVariantMap refCon{
        {QStringLiteral("type"), type}, {QStringLiteral("query"), text}, {QStringLiteral("extras"), extras}};
    mConnection->authorizedGet(apiUrl(QStringLiteral("/api/v1/users/current")), QUrlQuery(), refCon);
}

void KTXMixer::requestChatInfo(const QString& text, int type)
{
    mChatEndpoints.clear();
    mChatAuthKey.clear();
    if (mChannelId != 0) {
        QVariantMap refCon{{QStringLiteral("type"), type}, {QStringLiteral("query"), text}};
        mConnection->authorizedGet(apiUrl(QStringLiteral("/api/v1/chats/%1").arg(mChannelId)), QUrlQuery(), refCon);
    } else if (type == kChatInfoForMessage) {
        requestCurrentUser(text, QVariantMap(), kUserForMessage);
    } else if (type == kChatInfoForClear) {
        requestCurrentUser(text, QVariantMap(), kUserForClear);
    }
}

void KTXMixer::requestChannel(int type)
{
    if (mChannelId != 0) {
        QVariantMap refCon{{QStringLiteral("type"), type}};
        mConnection->authorizedGet(apiUrl(QStringLiteral("/api/v1/channels/%1").arg(mChannelId)), QUrlQuery(), refCon);
    } else if (type == kChannel) {
        requestCurrentUser(QString(), QVariantMap(), kUserForViewers);
    }
}

void KTXMixer::requestChannelPreferences(const QVariantMap& extras, int type)
{
    if (mChannelId != 0) {
        QVariantMap refCon{{QStringLiteral("type"), type}, {QStringLiteral("extras"), extras}};
        mConnection->authorizedGet(apiUrl(QStringLiteral("/api/v1/channels/%1/preferences").arg(mChannelId)),
                                   QUrlQuery(), refCon);
    } else if (type == kPrefsRead) {
        requestCurrentUser(QString(), extras, kUserForPrefs);
    }
}

QByteArray KTXMixer::preferencesBody(const QVariantMap& preferences)
{
    QJsonObject body; // members in alphabetical order
    for (auto it = preferences.cbegin(); it != preferences.cend(); ++it) {
        const QVariant& value = it.value();
        if (!value.isValid() || value.isNull()) {
            body.insert(it.key(), QJsonValue::Null);
        } else if (value.type() == QVariant::Bool) {
            body.insert(it.key(), value.toBool());
        } else if (value.type() == QVariant::String) {
            body.insert(it.key(), value.toString());
        } else {
            bool ok = false;
            const qulonglong number = value.toULongLong(&ok);
            if (ok)
                body.insert(it.key(), double(number));
        }
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QVariantMap KTXMixer::preferencesOf(const QByteArray& data)
{
    QVariantMap map;
    const QJsonObject object = objectOf(data);
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonValue value = it.value();
        switch (value.type()) {
        case QJsonValue::Null:
            map.insert(it.key(), QVariant());
            break;
        case QJsonValue::Bool:
            map.insert(it.key(), value.toBool());
            break;
        case QJsonValue::Double: {
            const double number = value.toDouble();
            map.insert(it.key(), qulonglong(number > 0 ? number : 0));
            break;
        }
        case QJsonValue::String:
            map.insert(it.key(), value.toString());
            break;
        default:
            break; // objects and arrays
        }
    }
    return map;
}

void KTXMixer::updateChannelPreferences(const QVariantMap& preferences, int type)
{
    if (mChannelId == 0) {
        emit channelPrefsUpdated(-1, QStringLiteral("ERROR"));
        return;
    }
    const QByteArray body = preferencesBody(preferences);
    trace(QStringLiteral("### Mixer REQ(PREFS): ") + QString::fromUtf8(body));
    QVariantMap headers{{QStringLiteral("Content-Type"), QByteArray("application/json")}};
    QVariantMap refCon{{QStringLiteral("type"), type}};
    mConnection->authorizedPost(apiUrl(QStringLiteral("/api/v1/channels/%1/preferences").arg(mChannelId)), QUrlQuery(),
                                body, headers, refCon);
}

// --- Replies --------------------------------------------------------------

void KTXMixer::onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                                 QVariant refCon)
{
    Q_UNUSED(extras)
    const QVariantMap ref = refCon.toMap();
    const int type = ref.value(QStringLiteral("type")).toInt();
    const QVariant query = ref.value(QStringLiteral("query"));
    const QByteArray shown = maskedBody(type, data);
    trace(QStringLiteral("### Mixer RESP(REF: %1, ERR: %2): %3")
              .arg(type)
              .arg(errorName(error), QString::fromUtf8(shown)));
    if (type < kLink || type > kPrefsWrite)
        return;

    if (error != QNetworkReply::NoError) {
        log("onRequestFinished", "Mixer reported an error %d: %s", int(error), shown.constData());
        onRequestError(type, query);
        return;
    }

    switch (type) {
    case kLink:
        // The last query travels on as the same variant (a repost map stays
        // a map).
        requestCurrentUser(query, QVariantMap(), kUser);
        break;
    case kUser:
    case kUserForMessage:
    case kUserForClear:
    case kUserForViewers:
    case kUserForPrefs:
        onUserReply(type, data, ref);
        break;
    case kChatInfoForMessage:
    case kChatInfoForClear:
        onChatInfoReply(type, data, query.toString());
        break;
    case kChannel: {
        const QJsonValue count = objectOf(data).value(QStringLiteral("viewersCurrent"));
        reportViewers(count.isDouble() ? count.toInt(0) : 0, QString());
        break;
    }
    case kPrefsRead:
    case kPrefsWrite: {
        const QVariantMap prefs = preferencesOf(data);
        if (prefs.isEmpty()) {
            failPrefs(-1, "ERROR");
            break;
        }
        mChannelPrefs = prefs;
        if (type == kPrefsRead) {
            QVariantMap copy = prefs;
            const QVariantMap wanted = ref.value(QStringLiteral("extras")).toMap();
            for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
                copy.insert(it.key(), it.value());
            updateChannelPreferences(copy, kPrefsWrite);
        } else {
            emit channelPrefsUpdated(0, QString());
        }
        break;
    }
    default:
        break;
    }
}

void KTXMixer::failPrefs(int errNo, const char* errMsg)
{
    mChannelPrefs.clear();
    emit channelPrefsUpdated(errNo, QString::fromLatin1(errMsg));
}

void KTXMixer::onRequestError(int type, const QVariant& query)
{
    const QString notAuthorized = QStringLiteral("NOT AUTHORIZED");
    switch (type) {
    case kLink:
    case kUser:
        emit linkingFailed();
        break;
    case kUserForMessage:
    case kChatInfoForMessage:
        emit messagePosted(1234, notAuthorized, query.toString());
        break;
    case kUserForClear:
    case kChatInfoForClear:
        emit chatCleared(1234, notAuthorized);
        break;
    case kUserForViewers:
    case kChannel:
        reportViewers(-1, notAuthorized);
        break;
    default:
        failPrefs(1234, "NOT AUTHORIZED");
        break;
    }
}

void KTXMixer::onUserReply(int type, const QByteArray& data, const QVariantMap& refCon)
{
    const QJsonObject user = objectOf(data);
    const QJsonValue id = user.value(QStringLiteral("id"));
    mUserId = id.isDouble() ? id.toInt(0) : 0;
    const QJsonValue channel = user.value(QStringLiteral("channel"));
    const QJsonValue channelId = member(channel, QStringLiteral("id"));
    mChannelId = mUserId != 0 && channelId.isDouble() ? channelId.toInt(0) : 0;
    const QString name = user.value(QStringLiteral("username")).toString();
    const QString email = user.value(QStringLiteral("email")).toString();
    const QVariant query = refCon.value(QStringLiteral("query"));
    const QString text = query.toString();

    if (mUserId == 0) {
        switch (type) {
        case kUser:
            emit linkingFailed();
            break;
        case kUserForMessage:
            emit messagePosted(1234, QStringLiteral("NOT AUTHORIZED"), text);
            break;
        case kUserForClear:
            emit chatCleared(1234, QStringLiteral("NOT AUTHORIZED"));
            break;
        case kUserForViewers:
            reportViewers(-1, QStringLiteral("NOT AUTHORIZED"));
            break;
        default:
            failPrefs(1234, "NOT AUTHORIZED");
            break;
        }
        return;
    }

    switch (type) {
    case kUser: {
        const QString displayName = name.isEmpty() ? email : QStringLiteral("%1 (%2)").arg(name, email);
        mAccountSettings.clear();
        mAccountSettings.insert(QStringLiteral("displayName"), displayName);
        mAccountSettings.insert(QStringLiteral("createTime"), QDateTime::currentMSecsSinceEpoch());
        mAccountSettings.insert(QStringLiteral("userId"), QString::number(uint(mUserId)));
        mAccountSettings.insert(QStringLiteral("email"), email);
        mAccountSettings.insert(QStringLiteral("name"), name);
        mAccountSettings.insert(QStringLiteral("token"), mCredentials);
        if (displayName.isEmpty() || mCredentials.isEmpty()) {
            emit linkingFailed();
            return;
        }
        trace(QStringLiteral("### Mixer UserID: %1").arg(mUserId));
        emit linkingSucceeded(query, KTXAccountsSettingsMap(mAccountSettings));
        break;
    }
    case kUserForMessage:
        if (mChannelId != 0)
            requestChatInfo(text, kChatInfoForMessage);
        else
            emit messagePosted(-1, QStringLiteral("ERROR"), text);
        break;
    case kUserForClear:
        if (mChannelId != 0)
            requestChatInfo(text, kChatInfoForClear);
        else
            emit chatCleared(-1, QStringLiteral("ERROR"));
        break;
    case kUserForViewers:
        if (mChannelId != 0)
            requestChannel(kChannel);
        else
            reportViewers(-1, QStringLiteral("ERROR"));
        break;
    case kUserForPrefs:
        if (mChannelId != 0)
            requestChannelPreferences(refCon.value(QStringLiteral("extras")).toMap(), kPrefsRead);
        else
            failPrefs(-1, "ERROR");
        break;
    default:
        break;
    }
}

void KTXMixer::onChatInfoReply(int type, const QByteArray& data, const QString& text)
{
    const QJsonObject info = objectOf(data);
    const QJsonValue endpoints = info.value(QStringLiteral("endpoints"));
    for (const QJsonValue& endpoint : endpoints.toArray()) {
        if (!endpoint.isString())
            continue;
        const QUrl url(endpoint.toString(), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss"))) {
            log("onRequestFinished", "Mixer chat endpoint skipped, not a websocket address: %s",
                endpoint.toString().toUtf8().constData());
            continue;
        }
        mChatEndpoints << endpoint.toString();
    }
    const QJsonValue key = info.value(QStringLiteral("authkey"));
    mChatAuthKey = key.isString() ? key.toString() : QString();
    trace(QStringLiteral("Mixer: chatInfo Auth: ") + (mChatAuthKey.isEmpty() ? QString() : QStringLiteral("***")));
    trace(QStringLiteral("Mixer: chatInfo endpoints:") + mChatEndpoints.join(QLatin1Char(' ')));
    if (mChatEndpoints.isEmpty() || mChatAuthKey.isEmpty()) {
        if (type == kChatInfoForMessage)
            emit messagePosted(-1, QStringLiteral("ERROR"), text);
        else
            emit chatCleared(-1, QStringLiteral("ERROR"));
        return;
    }
    enqueueWSMessage(type == kChatInfoForMessage ? kWSMessage : kWSClear, text);
}

// --- The chat queue -------------------------------------------------------

void KTXMixer::appendWSMessage(int type, const QString& text)
{
    QMutexLocker lock(&mQueueMutex);
    mWSMessages.append(new _KTXMixerWSMessage{type, text, 0});
}

KTXMixer::_KTXMixerWSMessage KTXMixer::takeWSMessage()
{
    QMutexLocker lock(&mQueueMutex);
    if (mWSMessages.isEmpty())
        return _KTXMixerWSMessage();
    _KTXMixerWSMessage* head = mWSMessages.takeFirst();
    const _KTXMixerWSMessage copy = *head;
    delete head;
    return copy;
}

KTXMixer::_KTXMixerWSMessage KTXMixer::peekWSMessage() const
{
    return mWSMessages.isEmpty() ? _KTXMixerWSMessage() : *mWSMessages.first();
}

void KTXMixer::updateWSMessage(int type, qint64 id, const QString& text)
{
    QMutexLocker lock(&mQueueMutex);
    if (mWSMessages.isEmpty())
        return;
    *mWSMessages.first() = _KTXMixerWSMessage{type, text, id};
}

QList<KTXMixer::_KTXMixerWSMessage> KTXMixer::takeAllWSMessages()
{
    QMutexLocker lock(&mQueueMutex);
    QList<_KTXMixerWSMessage> all;
    for (_KTXMixerWSMessage* record : mWSMessages) {
        all.append(*record);
        delete record;
    }
    mWSMessages.clear();
    return all;
}

void KTXMixer::clearWSMessages()
{
    takeAllWSMessages();
}

int KTXMixer::queuedWSMessages() const
{
    QMutexLocker lock(&mQueueMutex);
    return mWSMessages.size();
}

// --- The chat socket ------------------------------------------------------

void KTXMixer::failWSRequest(int type, const QString& text, const QString& errMsg)
{
    if (type == kWSMessage)
        emit messagePosted(-1, errMsg, text);
    else if (type == kWSClear)
        emit chatCleared(-1, errMsg);
}

void KTXMixer::enqueueWSMessage(int type, const QString& text)
{
    trace(QStringLiteral("Mixer: enqueueWSMessage"));
    if (!mWebSocket) {
        mWebSocket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
        mWebSocket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
        mWebSocket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
        mWSConnected = false;
        KTXSafeConnect::Connect(mWebSocket, &QWebSocket::connected, this, &KTXMixer::onWSConnected);
        KTXSafeConnect::Connect(mWebSocket, &QWebSocket::disconnected, this, &KTXMixer::onWSDisconnected);
        KTXSafeConnect::Connect(mWebSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                                &KTXMixer::onWSError);
    }
    switch (mWebSocket->state()) {
    case QAbstractSocket::UnconnectedState: {
        trace(QStringLiteral("Mixer: enqueueWSMessage: UnconnectedState"));
        if (!hostResolves()) {
            failWSRequest(type, text, QStringLiteral("ERROR"));
            return;
        }
        {
            QMutexLocker lock(&mQueueMutex);
            qDeleteAll(mWSMessages);
            mWSMessages.clear();
            mWSMessages.append(new _KTXMixerWSMessage{kWSAuth, QString(), 0});
        }
        appendWSMessage(type, text);
        const QString endpoint = mChatEndpoints.at(int(OrvRandom_Get32() % uint(mChatEndpoints.size())));
        mWSConnected = false;
        mWebSocket->open(QUrl(endpoint));
        break;
    }
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        trace(QStringLiteral("Mixer: enqueueWSMessage: HostLookupState OR ConnectingState"));
        appendWSMessage(type, text);
        break;
    case QAbstractSocket::ConnectedState:
        trace(QStringLiteral("Mixer: enqueueWSMessage: ConnectedState"));
        appendWSMessage(type, text);
        sendWSMessage();
        break;
    default:
        trace(QStringLiteral("Mixer: enqueueWSMessage: not our state"));
        failWSRequest(type, text, QStringLiteral("ERROR"));
        break;
    }
}

void KTXMixer::onWSConnected()
{
    trace(QStringLiteral("### Mixer onWSConnected"));
    if (!mWebSocket)
        return;
    mWSConnected = true;
    const qint64 id = qint64(++wsFrameCounter);
    updateWSMessage(kWSAuth, id, QString());
    const QJsonArray arguments{double(uint(mChannelId)), double(uint(mUserId)), mChatAuthKey};
    const QByteArray frame = frameOf(id, QStringLiteral("auth"), arguments);
    const QJsonArray shownArguments{double(uint(mChannelId)), double(uint(mUserId)), QStringLiteral("***")};
    trace(QStringLiteral("Mixer: chat 'auth' message: ") +
          QString::fromUtf8(frameOf(id, QStringLiteral("auth"), shownArguments)));
    KTXSafeConnect::Connect(mWebSocket, &QWebSocket::textMessageReceived, this, &KTXMixer::onWSMsgFeedback,
                            Qt::AutoConnection, true);
    mWebSocket->sendTextMessage(QString::fromUtf8(frame));
}

void KTXMixer::sendWSMessage()
{
    const _KTXMixerWSMessage head = peekWSMessage();
    if (head.type == 0)
        return;
    // Only an unsent head goes out; a head in flight keeps the rest waiting.
    if (head.id != 0)
        return;
    if (head.type < kWSMessage) {
        emit messagePosted(-1, QStringLiteral("Internal logic failure"), head.text);
        return;
    }
    const qint64 id = qint64(++wsFrameCounter);
    updateWSMessage(head.type, id, head.text);
    const QByteArray frame = head.type == kWSMessage ? frameOf(id, QStringLiteral("msg"), QJsonArray{head.text})
                                                     : frameOf(id, QStringLiteral("clearMessages"), QJsonArray());
    trace(QStringLiteral("Mixer: chat 'msg' message: ") + QString::fromUtf8(frame));
    mWebSocket->sendTextMessage(QString::fromUtf8(frame));
}

void KTXMixer::sendNextWSMessage()
{
    for (;;) {
        const _KTXMixerWSMessage head = peekWSMessage();
        if (head.type == 0)
            return;
        if (head.type == kWSMessage || head.type == kWSClear) {
            if (mWebSocket && mWebSocket->state() == QAbstractSocket::ConnectedState)
                sendWSMessage();
            return;
        }
        takeWSMessage();
    }
}

void KTXMixer::onWSMsgFeedback(QString response)
{
    trace(QStringLiteral("### Mixer onWSMsgFeedback: ") + response);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        emit messagePosted(-1, QStringLiteral("WS MSG PARSE ERROR"), QString());
        return;
    }
    if (!document.isObject()) {
        log("onWSMsgFeedback", "Mixer chat frame ignored: not an object");
        return;
    }
    const QJsonObject frame = document.object();
    if (frame.value(QStringLiteral("type")).toString() != QLatin1String("reply"))
        return;

    const QJsonValue idValue = frame.value(QStringLiteral("id"));
    bool idUsable = true;
    qint64 replyId = 0;
    if (idValue.isDouble()) {
        replyId = qint64(quint32(idValue.toDouble()));
    } else if (!idValue.isUndefined()) {
        log("onWSMsgFeedback", "Mixer chat reply with an id that is not a number");
        idUsable = false;
    }
    const QJsonValue errorValue = frame.value(QStringLiteral("error"));
    const bool failed = !errorValue.isUndefined() && !errorValue.isNull();

    if (peekWSMessage().type != 0 && peekWSMessage().id == 0) {
        log("onWSMsgFeedback", "Mixer chat reply while nothing waits for one: ignored");
        return;
    }
    const _KTXMixerWSMessage head = takeWSMessage();
    const bool match = !failed && idUsable && replyId == qint64(quint32(head.id));

    switch (head.type) {
    case kWSAuth:
        if (match)
            break;
        {
            // The chat refused this connection: every waiting request fails
            // and the next one starts over on a new socket.
            releaseWebSocket();
            const QList<_KTXMixerWSMessage> waiting = takeAllWSMessages();
            if (waiting.isEmpty())
                emit messagePosted(-1, QStringLiteral("WS AUTH ERROR"), QString());
            for (const _KTXMixerWSMessage& record : waiting)
                failWSRequest(record.type, record.text, QStringLiteral("WS AUTH ERROR"));
            return;
        }
    case kWSMessage:
        if (match) {
            // The posted text as the chat echoes it: data.message.message[0].text.
            const QJsonValue messages = member(member(frame.value(QStringLiteral("data")), QStringLiteral("message")),
                                               QStringLiteral("message"));
            const QJsonArray parts = messages.toArray();
            const QString text = parts.isEmpty() ? QString() : member(parts.first(), QStringLiteral("text")).toString();
            emit messagePosted(0, QString(), text);
        } else {
            emit messagePosted(-1, QStringLiteral("WS MSG ERROR"), QString());
        }
        break;
    case kWSClear:
        if (match)
            emit chatCleared(0, QString());
        else
            emit chatCleared(-1, QStringLiteral("WS CLEAR ERROR"));
        break;
    default:
        return;
    }
    sendNextWSMessage();
}

void KTXMixer::accountRemoved()
{
    KTXOAuthServiceInstance::accountRemoved();
    if (mWebSocket)
        mWebSocket->close();
}

void KTXMixer::releaseWebSocket()
{
    if (!mWebSocket)
        return;
    QWebSocket* socket = mWebSocket;
    mWebSocket = nullptr;
    mWSConnected = false;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void KTXMixer::onWSDisconnected()
{
    trace(QStringLiteral("### Mixer onWSDisconnected"));
    // A socket that never connected sent nothing: without an answer its
    // requests would wait for the next one, so each fails now. After a
    // connection only what was sent is answered.
    const bool everConnected = mWSConnected;
    releaseWebSocket();
    for (const _KTXMixerWSMessage& record : takeAllWSMessages()) {
        if (record.id != 0 || !everConnected)
            failWSRequest(record.type, record.text, QStringLiteral("ERROR"));
    }
}

void KTXMixer::onWSError(QAbstractSocket::SocketError error)
{
    if (!mWebSocket || mWSConnected)
        return; // a connected socket ends in disconnected()
    log("onWSError", "Mixer chat socket could not connect: %d", int(error));
    // Never connected: nothing was sent, and without an answer the waiting
    // requests would sit until the next one. Each gets its failure now.
    releaseWebSocket();
    for (const _KTXMixerWSMessage& record : takeAllWSMessages())
        failWSRequest(record.type, record.text, QStringLiteral("ERROR"));
}
