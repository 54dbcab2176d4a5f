#include "services/twitter/KTXTwitter.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/orv/OrvRandom.h"
#include "gui/TwitterMediaFiles.h"
#include "services/oauth/KTXBrowserSignIn.h"
#include "services/oauth/KTXServiceEndpoints.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QOAuth1>
#include <QOAuthOobReplyHandler>
#include <QTimer>
#include <QUrlQuery>

ORV_DBG_MODULE("KTXTwitter")

namespace {

const char kLoopback[] = "127.0.0.1";
const int kCallbackPort = 8888;
const char kUploadPath[] = "/1.1/media/upload.json";

struct MediaKind
{
    const char* extension;
    const char* mediaType;
    const char* category;
    qint64 limit;
};

const MediaKind kMediaKinds[] = {
    {".png", "image/png", "tweet_image", 5242880},   {".jpg", "image/jpeg", "tweet_image", 5242880},
    {".webp", "image/webp", "tweet_image", 5242880}, {".gif", "image/gif", "tweet_gif", 15728640},
    {".mp4", "video/mp4", "tweet_video", 15728640},  {".mov", "video/mov", "tweet_video", 15728640},
};

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// The callback address sent with the sign-in, and listened on.
QString callbackAddress()
{
    return QStringLiteral("http://%1:%2")
        .arg(QString::fromLatin1(kLoopback))
        .arg(KTXBrowserSignIn::redirectPort(kCallbackPort));
}

QJsonObject bodyObject(QNetworkReply* reply)
{
    return QJsonDocument::fromJson(reply->readAll()).object();
}

QVariant attributeOf(QNetworkReply* reply)
{
    return reply->request().attribute(QNetworkRequest::User);
}

QString messageText(const QVariant& messageWithMedia)
{
    return messageWithMedia.toMap().value(QStringLiteral("LastTweetMessage")).toString();
}

} // namespace

// Sign-in without a reply server of the library's own: the service's own
// browser sign-in takes the redirect to the callback address on the
// loopback address and hands its query over.
class KTXTwitterReplyHandler : public QOAuthOobReplyHandler
{
public:
    using QOAuthOobReplyHandler::QOAuthOobReplyHandler;
    QString callback() const override { return callbackAddress(); }
};

// QOAuth1 with its signing of a prepared request and its status open to the
// service (stored tokens grant without a new exchange).
class KTXTwitterOAuth : public QOAuth1
{
public:
    using QAbstractOAuth::setStatus;
    using QOAuth1::QOAuth1;
    using QOAuth1::setup;
};

KTXTwitter::KTXTwitter(bool linkingOnly)
    : KTXServiceInstance(linkingOnly), mNetwork(new QNetworkAccessManager(this)), mStatusTimer(new QTimer(this))
{
    // Every request (sign-in, tweet, media upload) ends in bounded time.
    mNetwork->setTransferTimeout(KTXServiceEndpoints::requestTimeoutMs());
    KTXSafeConnect::Connect(mStatusTimer, &QTimer::timeout, this, &KTXTwitter::onWaitedForMediaUpload);
}

KTXTwitter::~KTXTwitter()
{
    mStatusTimer->stop();
}

QString KTXTwitter::key(const char* name) const
{
    return QString::fromLatin1(name) + QLatin1Char('.') + KTXServiceEndpoints::of(AccountTypeTwitter).clientId;
}

bool KTXTwitter::isLinked() const
{
    return mAuth && !mLinking && mAuth->status() == QAbstractOAuth::Status::Granted &&
           mCredentials.value(key("linked")).toString() == QLatin1String("1");
}

void KTXTwitter::clearStoredTokens()
{
    for (const char* name : {"token", "tokensecret", "linked", "extratokens"})
        mCredentials.remove(key(name));
}

void KTXTwitter::linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap, KTXAccountsSettingsMap credentials,
                             bool freshLogin)
{
    const KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTwitter);
    const QString host = endpoint.api.host();
    const QHostInfo info = KTXServiceEndpoints::lookupHost(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        KTXLOG("Twitter Can't find the host: %s, err str: %s", utf8(host).constData(),
               utf8(info.errorString()).constData());
        emit linkingFailed();
        return;
    }

    if (!mAuth) {
        mAuth = new KTXTwitterOAuth(mNetwork, this);
        mReplyHandler = new KTXTwitterReplyHandler(this);
        mAuth->setReplyHandler(mReplyHandler);
        mAuth->setSignatureMethod(QOAuth1::SignatureMethod::Hmac_Sha1);
        KTXSafeConnect::Connect(mAuth, &QAbstractOAuth::authorizeWithBrowser, this, &KTXTwitter::onOpenBrowser,
                                Qt::QueuedConnection);
        KTXSafeConnect::Connect(mReplyHandler, &QAbstractOAuthReplyHandler::tokensReceived, this,
                                &KTXTwitter::onTokensReceived);
        KTXSafeConnect::Connect(mAuth, &QAbstractOAuth::requestFailed, this, [this](QAbstractOAuth::Error error) {
            if (!mLinking)
                return;
            KTXLOG("Twitter sign-in request failed: %d", int(error));
            finishLink(false);
        });
        mSignIn = new KTXBrowserSignIn(this);
        KTXSafeConnect::Connect(mSignIn, &KTXBrowserSignIn::redirected, this, &KTXTwitter::onSignInRedirect);
        KTXSafeConnect::Connect(mSignIn, &KTXBrowserSignIn::failed, this, &KTXTwitter::onSignInFailed);
    }
    mAuth->setClientCredentials(endpoint.clientId, endpoint.clientSecret);
    mAuth->setTemporaryCredentialsUrl(
        KTXServiceEndpoints::join(endpoint.signIn, QStringLiteral("/oauth/request_token")));
    mAuth->setAuthorizationUrl(KTXServiceEndpoints::join(endpoint.signIn, QStringLiteral("/oauth/authorize")));
    mAuth->setTokenCredentialsUrl(KTXServiceEndpoints::join(endpoint.signIn, QStringLiteral("/oauth/access_token")));

    if (mSignIn->isRunning()) {
        // The sign-in open in the browser answers this link as well.
        KTXLOG("Twitter sign-in under way in the browser answers this link");
        mLastQuery = lastQuery;
        mSignIn->raise();
        return;
    }
    if (!credentials.isEmpty())
        mCredentials = credentials;

    KTXLOG("Twitter Starting OAuth...");
    if (freshLogin)
        clearStoredTokens();

    mLastQuery = lastQuery;
    mTemporaryToken.clear();
    const QString token = mCredentials.value(key("token")).toString();
    const QString secret = mCredentials.value(key("tokensecret")).toString();
    if (!token.isEmpty() && !secret.isEmpty() && mCredentials.value(key("linked")).toString() == QLatin1String("1")) {
        mAuth->setTokenCredentials(token, secret);
        mAuth->setStatus(QAbstractOAuth::Status::Granted);
        mExtraTokens =
            QJsonDocument::fromJson(utf8(mCredentials.value(key("extratokens")).toString())).object().toVariantMap();
        mLinking = true;
        finishLink(true);
        return;
    }
    mAuth->setTokenCredentials(QString(), QString());
    mAuth->setStatus(QAbstractOAuth::Status::NotAuthenticated);
    if (!mSignInAllowed) {
        KTXLOG("Twitter needs a sign-in; no window opens without the user asking for it");
        emit linkingFailed();
        emit signInNeeded();
        return;
    }
    mLinking = true;
    if (!mSignIn->begin(QUrl(callbackAddress()), QStringLiteral("Twitter"))) {
        finishLink(false);
        return;
    }
    mAuth->grant();
}

void KTXTwitter::onTokensReceived(const QVariantMap& tokens)
{
    if (!mLinking || !mAuth)
        return;
    if (mTemporaryToken.isEmpty()) {
        // The temporary credentials: the token must come back in the callback.
        mTemporaryToken = tokens.value(QStringLiteral("oauth_token")).toString();
        return;
    }
    const QString token = tokens.value(QStringLiteral("oauth_token")).toString();
    const QString secret = tokens.value(QStringLiteral("oauth_token_secret")).toString();
    if (token.isEmpty() || secret.isEmpty()) {
        KTXLOG("Twitter sign-in answered without token credentials");
        finishLink(false);
        return;
    }
    QVariantMap extra = tokens;
    extra.remove(QStringLiteral("oauth_token"));
    extra.remove(QStringLiteral("oauth_token_secret"));
    mExtraTokens = extra;
    mCredentials.insert(key("token"), token);
    mCredentials.insert(key("tokensecret"), secret);
    mCredentials.insert(key("linked"), QStringLiteral("1"));
    mCredentials.insert(
        key("extratokens"),
        QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(extra)).toJson(QJsonDocument::Compact)));
    mAuth->setTokenCredentials(token, secret);
    onCloseBrowser();
    finishLink(true);
}

void KTXTwitter::finishLink(bool ok)
{
    if (!mLinking)
        return;
    mLinking = false;
    if (!ok) {
        onCloseBrowser();
        emit linkingFailed();
        return;
    }
    KTXLOG("Twitter Linked changed!");
    KTXAccountsSettingsMap settings;
    settings.insert(QStringLiteral("displayName"), mExtraTokens.value(QStringLiteral("screen_name")).toString());
    settings.insert(QStringLiteral("createTime"), QDateTime::currentMSecsSinceEpoch());
    settings.insert(QStringLiteral("userId"), mExtraTokens.value(QStringLiteral("user_id")).toString());
    settings.insert(QStringLiteral("token"), mCredentials);
    emit linkingSucceeded(mLastQuery, settings);
}

void KTXTwitter::onOpenBrowser(QUrl url)
{
    if (!mLinking || !mSignIn || !mSignIn->isRunning())
        return;
    mSignIn->openBrowser(url);
}

void KTXTwitter::onCloseBrowser()
{
    if (mSignIn && mSignIn->isRunning()) {
        KTXLOG("Twitter sign-in in the browser is over");
        mSignIn->end();
    }
}

void KTXTwitter::onSignInFailed(const QString& reason)
{
    KTXLOG("Twitter sign-in ended: %s", utf8(reason).constData());
    finishLink(false);
}

void KTXTwitter::onSignInRedirect(const QUrl& url)
{
    if (!mAuth || !mLinking)
        return;
    QMap<QString, QString> items;
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        items.insert(item.first.trimmed(), item.second.trimmed());
    const QString token = items.value(QStringLiteral("oauth_token"));
    const QString verifier = items.value(QStringLiteral("oauth_verifier"));
    // The request token stands for the sign-in's state: the callback must
    // name the one this sign-in was given.
    if (items.contains(QStringLiteral("denied")) || verifier.isEmpty() || mTemporaryToken.isEmpty() ||
        token != mTemporaryToken) {
        KTXLOG("Twitter sign-in refused: the callback is denied, lacks its verifier or names another token");
        finishLink(false);
        return;
    }
    mAuth->continueGrantWithVerifier(verifier);
}

void KTXTwitter::RepostLastMessage(const QVariant& lastMessage)
{
    const QString text = lastMessage.type() == QVariant::String ? lastMessage.toString() : QString();
    if (!text.isEmpty())
        ChangeName(text);
    else if (!lastMessage.toMap().isEmpty())
        postStatusUpdate(lastMessage);
}

int KTXTwitter::checkReady(const char* function)
{
    if (!mAuth) {
        const QString host = KTXServiceEndpoints::of(AccountTypeTwitter).api.host();
        const QHostInfo info = KTXServiceEndpoints::lookupHost(host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, "Twitter Can't find the host: %s, err str: %s",
                       utf8(host).constData(), utf8(info.errorString()).constData());
            return -1;
        }
        return KTXServiceResult::kUnreachableAtLink;
    }
    return isLinked() ? 0 : 89;
}

void KTXTwitter::postStatusUpdate(const QVariant& messageWithMedia)
{
    const int ready = checkReady("KTXTwitter::postStatusUpdate");
    if (ready != 0) {
        emit statusPosted(ready, messageWithMedia);
        return;
    }
    const QVariantMap message = messageWithMedia.toMap();
    const QString text = message.value(QStringLiteral("LastTweetMessage")).toString();
    QString path = message.value(QStringLiteral("UploadMediaPath")).toString();
    const QString uploadHost = KTXServiceEndpoints::of(AccountTypeTwitter).upload.host();
    const QHostInfo info = KTXServiceEndpoints::lookupHost(uploadHost);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        KTXLOG("Twitter Can't find the media upload host: %s, err str: %s", utf8(uploadHost).constData(),
               utf8(info.errorString()).constData());
        path.clear();
    }
    if (path.isEmpty())
        PostStatus(text, QString());
    else
        UploadMedia(text, path);
}

void KTXTwitter::ChangeName(const QString& name)
{
    const int ready = checkReady("KTXTwitter::ChangeName");
    if (ready != 0) {
        emit nameChanged(ready, name);
        return;
    }
    mOperation = OpName;
    QNetworkReply* reply = sendSigned(KTXServiceEndpoints::join(KTXServiceEndpoints::of(AccountTypeTwitter).api,
                                                                QStringLiteral("/1.1/account/update_profile.json")),
                                      {{QStringLiteral("name"), name}}, true, name);
    KTXSafeConnect::Connect(reply, &QNetworkReply::finished, this, [this, reply] { onNameChangedReply(reply); });
}

QNetworkReply* KTXTwitter::sendSigned(const QUrl& url, const QList<QPair<QString, QString>>& params, bool post,
                                      const QVariant& attribute)
{
    QVariantMap signing;
    QUrlQuery form;
    for (const auto& param : params) {
        signing.insert(param.first, param.second);
        form.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(param.first)),
                          QString::fromLatin1(QUrl::toPercentEncoding(param.second)));
    }
    QUrl target(url);
    if (!post)
        target.setQuery(form);
    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::User, attribute);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    mAuth->setup(&request, post ? signing : QVariantMap(),
                 post ? QNetworkAccessManager::PostOperation : QNetworkAccessManager::GetOperation);
    QNetworkReply* reply =
        post ? mNetwork->post(request, form.query(QUrl::FullyEncoded).toLatin1()) : mNetwork->get(request);
    return reply;
}

void KTXTwitter::PostStatus(const QString& text, const QString& mediaId)
{
    mOperation = OpStatus;
    QList<QPair<QString, QString>> params{{QStringLiteral("status"), text}};
    if (!mediaId.isEmpty())
        params.append({QStringLiteral("media_ids"), mediaId});
    QVariantMap message{{QStringLiteral("LastTweetMessage"), text}, {QStringLiteral("UploadMediaPath"), QString()}};
    QNetworkReply* reply = sendSigned(KTXServiceEndpoints::join(KTXServiceEndpoints::of(AccountTypeTwitter).api,
                                                                QStringLiteral("/1.1/statuses/update.json")),
                                      params, true, message);
    KTXSafeConnect::Connect(reply, &QNetworkReply::finished, this, [this, reply] { onTweetReplyDone(reply); });
}

bool KTXTwitter::CheckReplyForErrors(QNetworkReply* reply)
{
    if (reply->error() == QNetworkReply::NoError)
        return true;
    KTXLOG("ERROR: %s", utf8(reply->errorString()).constData());
    return false;
}

void KTXTwitter::resetUpload()
{
    mPendingMessage = QVariant();
    mMediaId.clear();
}

void KTXTwitter::HandleReplyError(QNetworkReply* reply, const QJsonObject& body)
{
    // The service's error code, else the reply's own error number; a failed
    // reply never reports 0.
    int number = 0;
    bool found = false;
    for (const QJsonValue& value : body.value(QStringLiteral("errors")).toArray()) {
        const QJsonObject error = value.toObject();
        if (!error.isEmpty() && error.contains(QStringLiteral("code"))) {
            number = error.value(QStringLiteral("code")).toInt();
            found = true;
            break;
        }
    }
    if (!found || number == 0)
        number = reply->error() != QNetworkReply::NoError ? int(reply->error()) : -1;
    KTXLOG("Twitter error %d", number);

    const QVariant attribute = attributeOf(reply);
    if (mOperation == OpName) {
        emit nameChanged(number, attribute.toString());
        if (number != 89)
            resetUpload();
    } else if (number == 89) {
        // Nothing is in flight any more: the next tweet may start.
        mOperation = OpStatus;
        emit statusPosted(89, attribute);
        resetUpload();
    } else if (mOperation == OpStatus) {
        emit statusPosted(number, attribute);
        resetUpload();
    } else {
        KTXLOG("Got Twitter error while trying to upload media %d", number);
        resetUpload();
        PostStatus(messageText(attribute), QString());
    }
}

void KTXTwitter::onTweetReplyDone(QNetworkReply* reply)
{
    reply->deleteLater();
    if (CheckReplyForErrors(reply)) {
        KTXLOG("Tweet posted successfully!");
        emit statusPosted(0, attributeOf(reply));
        return;
    }
    HandleReplyError(reply, bodyObject(reply));
}

void KTXTwitter::onNameChangedReply(QNetworkReply* reply)
{
    reply->deleteLater();
    if (CheckReplyForErrors(reply)) {
        KTXLOG("Twitter Name changed successfully!");
        emit nameChanged(0, attributeOf(reply).toString());
        return;
    }
    HandleReplyError(reply, bodyObject(reply));
}

// --- Media upload ----------------------------------------------------------

bool KTXTwitter::CheckMediaFile(const QString& path, QString* category, QString* mediaType)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString extension = name.mid(dot).toLower();
    if (!twitterMediaFileExtensions().contains(extension))
        return false;
    for (const MediaKind& kind : kMediaKinds) {
        if (extension != QLatin1String(kind.extension))
            continue;
        const QFileInfo info(path);
        if (!info.isFile() || info.size() > kind.limit)
            return false;
        *category = QString::fromLatin1(kind.category);
        *mediaType = QString::fromLatin1(kind.mediaType);
        return true;
    }
    return false;
}

void KTXTwitter::UploadMedia(const QString& text, const QString& path)
{
    QString chosen, category, mediaType;
    const QFileInfo info(path);
    if (info.isDir()) {
        struct Candidate
        {
            QString path, category, mediaType;
        };
        QList<Candidate> candidates;
        const QDir folder(path);
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            Candidate c;
            c.path = folder.filePath(name);
            if (CheckMediaFile(c.path, &c.category, &c.mediaType))
                candidates.append(c);
        }
        if (!candidates.isEmpty()) {
            const Candidate& c = candidates.at(int(OrvRandom_Get32() % uint32_t(candidates.size())));
            chosen = c.path;
            category = c.category;
            mediaType = c.mediaType;
        }
    } else if (info.isFile() && CheckMediaFile(path, &category, &mediaType)) {
        chosen = path;
    }

    QByteArray data;
    bool readable = false;
    if (!chosen.isEmpty()) {
        QFile file(chosen);
        if (file.open(QIODevice::ReadOnly)) {
            data = file.readAll();
            readable = file.error() == QFileDevice::NoError && data.size() == file.size();
        }
    }
    if (chosen.isEmpty() || !readable) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXTwitter::UploadMedia",
                   "Could not upload twitter attachment because of invalid file path: %s", utf8(path).constData());
        PostStatus(text, QString());
        return;
    }

    mOperation = OpUpload;
    mMediaBuffer = data;
    const QVariantMap message{{QStringLiteral("LastTweetMessage"), text}, {QStringLiteral("UploadMediaPath"), chosen}};
    QNetworkReply* reply = sendSigned(
        KTXServiceEndpoints::join(KTXServiceEndpoints::of(AccountTypeTwitter).upload, QString::fromLatin1(kUploadPath)),
        {{QStringLiteral("command"), QStringLiteral("INIT")},
         {QStringLiteral("total_bytes"), QString::number(mMediaBuffer.size())},
         {QStringLiteral("media_type"), mediaType},
         {QStringLiteral("media_category"), category}},
        true, message);
    KTXSafeConnect::Connect(reply, &QNetworkReply::finished, this, [this, reply] { onMediaUploadInitiated(reply); });
}

void KTXTwitter::sendAppend(const QVariant& attribute)
{
    const QByteArray segment = mMediaBuffer.left(kSegmentSize);
    QNetworkReply* reply = sendSigned(
        KTXServiceEndpoints::join(KTXServiceEndpoints::of(AccountTypeTwitter).upload, QString::fromLatin1(kUploadPath)),
        {{QStringLiteral("command"), QStringLiteral("APPEND")},
         {QStringLiteral("media_id"), mMediaId},
         {QStringLiteral("media_data"), QString::fromLatin1(segment.toBase64())},
         {QStringLiteral("segment_index"), QString::number(mSegmentIndex)}},
        true, attribute);
    KTXSafeConnect::Connect(reply, &QNetworkReply::finished, this, [this, reply] { onMediaUploadAppended(reply); });
    mMediaBuffer.remove(0, segment.size());
    ++mSegmentIndex;
    emit statusProgress(mSegmentIndex, mSegmentCount + 3, attribute);
}

void KTXTwitter::onMediaUploadInitiated(QNetworkReply* reply)
{
    reply->deleteLater();
    if (!CheckReplyForErrors(reply)) {
        HandleReplyError(reply, bodyObject(reply));
        return;
    }
    const QJsonObject body = bodyObject(reply);
    mMediaId = body.value(QStringLiteral("media_id_string")).toString();
    if (mMediaId.isEmpty()) {
        KTXLOG("Twitter media upload answered without a media id");
        mMediaBuffer.clear();
        HandleReplyError(reply, body);
        return;
    }
    mSegmentIndex = 0;
    mSegmentCount = (mMediaBuffer.size() + kSegmentSize - 1) / kSegmentSize;
    sendAppend(attributeOf(reply));
}

void KTXTwitter::onMediaUploadAppended(QNetworkReply* reply)
{
    reply->deleteLater();
    if (!CheckReplyForErrors(reply)) {
        mMediaBuffer.clear();
        HandleReplyError(reply, bodyObject(reply));
        return;
    }
    const QVariant attribute = attributeOf(reply);
    if (!mMediaBuffer.isEmpty()) {
        sendAppend(attribute);
        return;
    }
    QNetworkReply* next = sendSigned(
        KTXServiceEndpoints::join(KTXServiceEndpoints::of(AccountTypeTwitter).upload, QString::fromLatin1(kUploadPath)),
        {{QStringLiteral("command"), QStringLiteral("FINALIZE")}, {QStringLiteral("media_id"), mMediaId}}, true,
        attribute);
    KTXSafeConnect::Connect(next, &QNetworkReply::finished, this, [this, next] { onMediaUploadFinalized(next); });
    emit statusProgress(mSegmentCount + 1, mSegmentCount + 3, attribute);
}

void KTXTwitter::onMediaUploadFinalized(QNetworkReply* reply)
{
    reply->deleteLater();
    const QVariant attribute = attributeOf(reply);
    emit statusProgress(mSegmentIndex + 2, mSegmentCount + 3, attribute);
    if (!CheckReplyForErrors(reply)) {
        HandleReplyError(reply, bodyObject(reply));
        return;
    }
    const QJsonObject body = bodyObject(reply);
    if (!body.contains(QStringLiteral("processing_info"))) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXTwitter::onMediaUploadFinalized",
                   "Media uploaded synchronously!");
        PostStatus(messageText(attribute), mMediaId);
        return;
    }
    mPendingMessage = attribute;
    const int seconds =
        body.value(QStringLiteral("processing_info")).toObject().value(QStringLiteral("check_after_secs")).toInt();
    // No interval given: poll every second rather than in a tight loop.
    mStatusTimer->start(seconds > 0 ? seconds * 1000 : 1000);
}

int KTXTwitter::statusPollIntervalMs() const
{
    return mStatusTimer->isActive() ? mStatusTimer->interval() : -1;
}

void KTXTwitter::onWaitedForMediaUpload()
{
    QNetworkReply* reply = sendSigned(
        KTXServiceEndpoints::join(KTXServiceEndpoints::of(AccountTypeTwitter).upload, QString::fromLatin1(kUploadPath)),
        {{QStringLiteral("command"), QStringLiteral("STATUS")}, {QStringLiteral("media_id"), mMediaId}}, false,
        mPendingMessage);
    KTXSafeConnect::Connect(reply, &QNetworkReply::finished, this, [this, reply] { onMediaUploadChecked(reply); });
}

void KTXTwitter::onMediaUploadChecked(QNetworkReply* reply)
{
    reply->deleteLater();
    const QString text = messageText(attributeOf(reply));
    if (!CheckReplyForErrors(reply)) {
        mStatusTimer->stop();
        HandleReplyError(reply, bodyObject(reply));
        return;
    }
    const QJsonObject info = bodyObject(reply).value(QStringLiteral("processing_info")).toObject();
    const QString state = info.value(QStringLiteral("state")).toString();
    if (state == QLatin1String("succeeded")) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXTwitter::onMediaUploadChecked",
                   "Media uploaded asynchronously!");
        mStatusTimer->stop();
        PostStatus(text, mMediaId);
        resetUpload();
    } else if (state == QLatin1String("failed")) {
        mStatusTimer->stop();
        const QJsonObject error = info.value(QStringLiteral("error")).toObject();
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXTwitter::onMediaUploadChecked",
                   "Got Twitter error %s : %d  while getting media upload status with message  %s",
                   utf8(error.value(QStringLiteral("name")).toString()).constData(),
                   error.value(QStringLiteral("code")).toInt(),
                   utf8(error.value(QStringLiteral("message")).toString()).constData());
        PostStatus(text, QString());
        resetUpload();
    }
}
