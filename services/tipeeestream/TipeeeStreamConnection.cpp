#include "services/tipeeestream/TipeeeStreamConnection.h"

#include "foundation/DebugLog.h"
#include "services/base/KTXHiddenWebPage.h"
#include "services/base/KTXScriptString.h"
#include "services/oauth/KTXServiceEndpoints.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <cmath>

// The page and the Socket.IO client it runs, compiled into this library.
static void initTipeeeStreamResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(tipeeestream);
        return true;
    }();
    (void)done;
}

namespace {

const char kPageUrl[] = "qrc:///tipeeestream/TipeeestreamToggleSource.html";
const char kSocketLookupPath[] = "/v2.0/site/socket";

// An announced id: a text read as a decimal integer (0 when it is not
// one), a whole JSON number as it is, anything else 0.
qint64 announcedId(const QJsonValue& value)
{
    if (value.isString()) {
        bool ok = false;
        const qint64 id = value.toString().toLongLong(&ok, 10);
        return ok ? id : 0;
    }
    if (value.isDouble()) {
        const double d = value.toDouble();
        return std::floor(d) == d && std::fabs(d) < 9007199254740992.0 ? qint64(d) : 0;
    }
    return 0;
}

} // namespace

TipeeeStreamPageBridge::TipeeeStreamPageBridge(TipeeeStreamConnection* connection) : mConnection(connection) {}

void TipeeeStreamPageBridge::OnSceneUpdated(const QString& data)
{
    // Handled on the next turn of the event loop, outside the web channel's
    // own call: a key that reacts may replace the connection, its page and
    // this object with it.
    QTimer::singleShot(0, mConnection, [connection = mConnection, data] { connection->OnSceneUpdated(data); });
}

TipeeeStreamConnection::TipeeeStreamConnection(const QString& userName, const QString& apiKey, QObject* parent)
    : QObject(parent), mUserName(userName), mApiKey(apiKey)
{
    initTipeeeStreamResources();
}

TipeeeStreamConnection::~TipeeeStreamConnection()
{
    QMutexLocker lock(&mMutex);
    closeLocked();
}

QString TipeeeStreamConnection::scriptString(const QString& text)
{
    return KTXScriptStringLiteral(text);
}

bool TipeeeStreamConnection::isUnsignedDecimal(const QString& text)
{
    if (text.isEmpty() || text.size() > 10)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    text.toUInt(&ok, 10);
    return ok;
}

QString TipeeeStreamConnection::socketAddressOf(const QByteArray& answer, const QString& apiScheme)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    const QJsonObject root = document.object();
    const QJsonValue code = root.value(QStringLiteral("code"));
    const QJsonValue datas = root.value(QStringLiteral("datas"));
    if (!document.isObject() || (!code.isUndefined() && code.toInt(-1) != 200) || !datas.isObject())
        return QString();
    const QJsonValue hostValue = datas.toObject().value(QStringLiteral("host"));
    const QJsonValue portValue = datas.toObject().value(QStringLiteral("port"));
    // The port comes as a text ("443"); a number is taken too.
    bool ok = false;
    const int port = portValue.isString() ? portValue.toString().toInt(&ok, 10) : portValue.toInt(-1);
    ok = portValue.isString() ? ok : portValue.isDouble();
    if (!hostValue.isString() || !ok || port < 1 || port > 65535)
        return QString();
    QUrl host(hostValue.toString(), QUrl::StrictMode);
    const QString scheme = host.scheme().toLower();
    // The API key goes to this address: never to a plain-text one unless the
    // API is reached that way itself.
    const bool secure = scheme == QLatin1String("https") ||
                        (scheme == QLatin1String("http") && apiScheme.toLower() == QLatin1String("http"));
    if (!host.isValid() || !secure || host.host().isEmpty() || !host.userInfo().isEmpty() ||
        (!host.path().isEmpty() && host.path() != QLatin1String("/")) || host.hasQuery() || host.hasFragment())
        return QString();
    QUrl address;
    address.setScheme(scheme);
    address.setHost(host.host());
    address.setPort(port);
    return address.toString(QUrl::FullyEncoded);
}

QString TipeeeStreamConnection::socketAddress()
{
    QMutexLocker lock(&mMutex);
    return mAddressKnown ? mSocketAddress : QString();
}

bool TipeeeStreamConnection::isPageOpen()
{
    QMutexLocker lock(&mMutex);
    return mPage != nullptr;
}

bool TipeeeStreamConnection::openSocketPage()
{
    QMutexLocker lock(&mMutex);
    if (mPage)
        closeLocked();

    // The page goes with this object: its loads end here while both exist.
    mPage = KTXMakeHiddenWebPage(QStringLiteral("TipeeeStream scene page"), {mApiKey},
                                 [this](bool ok) { LoadFinished(ok); });
    if (!mPage) {
        KTXLOG("The socket page of %s could not be made", mUserName.toUtf8().constData());
        return false;
    }
    mBridge = new TipeeeStreamPageBridge(this);
    mPage->offer(QStringLiteral("TipeeeStreamConnection"), mBridge);
    mSocketStarted = false;
    mPage->load(QUrl(QString::fromLatin1(kPageUrl)));
    lookUpSocketAddressLocked();
    return true;
}

void TipeeeStreamConnection::lookUpSocketAddressLocked()
{
    const KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTipeeeStream);
    if (!endpoint.api.isValid() || endpoint.api.host().isEmpty()) {
        mSocketAddress = endpoint.socket.toString(QUrl::FullyEncoded);
        mAddressKnown = true;
        return;
    }
    if (!mNetwork) {
        mNetwork = new QNetworkAccessManager(this);
        mNetwork->setTransferTimeout(KTXServiceEndpoints::requestTimeoutMs());
    }
    QNetworkRequest request(KTXServiceEndpoints::join(endpoint.api, QString::fromLatin1(kSocketLookupPath)));
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = mNetwork->get(request);
    KTXServiceEndpoints::limitReply(reply);
    mAddressReply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onSocketAddressAnswer(reply); });
}

void TipeeeStreamConnection::onSocketAddressAnswer(QNetworkReply* reply)
{
    reply->deleteLater();
    QMutexLocker lock(&mMutex);
    if (reply != mAddressReply)
        return; // the answer of a page closed meanwhile
    mAddressReply = nullptr;
    const KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTipeeeStream);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString address;
    if (reply->error() == QNetworkReply::NoError && status == 200)
        address = socketAddressOf(reply->readAll(), endpoint.api.scheme());
    if (address.isEmpty()) {
        KTXLOG("TipeeeStream did not name its socket's address (%d, HTTP %d%s); using %s", int(reply->error()), status,
               KTXServiceEndpoints::replyReachedLimit(reply) ? ", too slow" : "",
               endpoint.socket.toString().toUtf8().constData());
        address = endpoint.socket.toString(QUrl::FullyEncoded);
    }
    mSocketAddress = address;
    mAddressKnown = true;
    startSocketLocked();
}

bool TipeeeStreamConnection::closeSocketPage()
{
    QMutexLocker lock(&mMutex);
    closeLocked();
    return true;
}

void TipeeeStreamConnection::closeLocked()
{
    // Script results of this page that arrive from now on are ignored.
    ++mPageSerial;
    mSocketStarted = false;
    mPageLoaded = false;
    mAddressKnown = false;
    mSocketAddress.clear();
    if (mAddressReply) {
        QNetworkReply* reply = mAddressReply;
        mAddressReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    mPage.reset();
    delete mBridge;
    mBridge = nullptr;
}

void TipeeeStreamConnection::LoadFinished(bool ok)
{
    if (!ok) {
        KTXLOG("The socket page of %s did not load", mUserName.toUtf8().constData());
        return;
    }
    QMutexLocker lock(&mMutex);
    if (!mPage)
        return;
    mPageLoaded = true;
    startSocketLocked();
}

void TipeeeStreamConnection::startSocketLocked()
{
    if (!mPage || !mPageLoaded || !mAddressKnown)
        return;
    const QString script = QStringLiteral("setSocketServer(%1); connectSocket(%2, %3);")
                               .arg(scriptString(mSocketAddress), scriptString(mApiKey), scriptString(mUserName));
    const QPointer<TipeeeStreamConnection> self(this);
    const int serial = mPageSerial;
    mPage->runJavaScript(script, [self, serial](const QVariant& result) {
        if (!self || self->mPageSerial != serial)
            return;
        self->mSocketStarted = true;
        KTXLOG("js resultCallback: %s", result.toString().toUtf8().constData());
    });
}

void TipeeeStreamConnection::OnSceneUpdated(QString data)
{
    if (data.isEmpty())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8());
    if (document.isNull() || !document.isObject() || document.object().isEmpty()) {
        KTXLOG("Ignored a scene announcement that is not a JSON object");
        return;
    }
    const QJsonObject root = document.object();
    qint64 sceneId = -1;
    const QJsonValue scene = root.value(QStringLiteral("scene"));
    if (scene.isObject()) {
        const QJsonValue id = scene.toObject().value(QStringLiteral("id"));
        if (id.isDouble())
            sceneId = announcedId(id);
    }
    const QJsonValue toggled = root.value(QStringLiteral("items-toggled"));
    if (!toggled.isArray())
        return;
    const QPointer<TipeeeStreamConnection> self(this);
    for (const QJsonValue& element : toggled.toArray()) {
        if (!self)
            return; // a key replaced the connection meanwhile
        const QJsonObject item = element.toObject();
        if (item.isEmpty())
            continue;
        const QJsonValue itemIdValue = item.value(QStringLiteral("itemId"));
        if (itemIdValue.isNull())
            continue;
        const qint64 itemId = announcedId(itemIdValue);
        if (itemId == -1)
            continue;
        emit SceneUpdated(uint(sceneId), uint(itemId), item.value(QStringLiteral("isShown")).toBool(false));
    }
}

bool TipeeeStreamConnection::TriggerSceneRemoteEvent(QString inSceneId, QString inSceneItemId, bool inShow)
{
    QMutexLocker lock(&mMutex);
    if (!mPage)
        return false;
    // The item id comes from the key's settings, which may come from an
    // imported profile: only a number reaches the script.
    if (!isUnsignedDecimal(inSceneItemId)) {
        KTXLOG("Refused to trigger the item \"%s\": not an unsigned number", inSceneItemId.toUtf8().constData());
        return false;
    }
    const QString script = QStringLiteral("triggerRemoteItem(%1, %2, %3);")
                               .arg(scriptString(mApiKey), scriptString(mUserName), inSceneItemId);
    const QPointer<TipeeeStreamConnection> self(this);
    const int serial = mPageSerial;
    const uint sceneId = inSceneId.toUInt();
    const uint itemId = inSceneItemId.toUInt();
    mPage->runJavaScript(script, [self, serial, sceneId, itemId, inShow](const QVariant& result) {
        if (!self || self->mPageSerial != serial)
            return;
        KTXLOG("js resultCallback: %s", result.toString().toUtf8().constData());
        // The page answers whether its socket was connected and sent the
        // trigger. Only then do the keys follow the request before the
        // service announces it; otherwise the key that asked shows the
        // failure. On the next turn of the event loop, outside the page's
        // callback, since a key that reacts may close the page.
        const bool sent = result.type() == QVariant::Bool && result.toBool();
        if (!sent)
            KTXLOG("The trigger of item %u did not go out: the scene socket is not connected", itemId);
        QTimer::singleShot(0, self, [self, sceneId, itemId, inShow, sent] {
            if (!self)
                return;
            if (sent)
                emit self->SceneUpdated(sceneId, itemId, inShow);
            else
                emit self->SceneTriggerFailed(sceneId, itemId);
        });
    });
    return true;
}
