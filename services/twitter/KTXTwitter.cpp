#include "services/twitter/KTXTwitter.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/orv/OrvRandom.h"
#include "gui/TwitterMediaFiles.h"
#include "services/oauth/KTXBrowserSignIn.h"
#include "services/oauth/KTXOAuthRequestor.h"
#include "services/oauth/KTXServiceEndpoints.h"
#include "services/twitter/KTXTwitterTesting.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QOAuth1>
#include <QOAuthOobReplyHandler>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>

ORV_DBG_MODULE("KTXTwitter")

namespace {

const char kLoopback[] = "127.0.0.1";
const int kCallbackPort = 8888;
const char kTweetsPath[] = "/2/tweets";
const char kMediaUploadPath[] = "/2/media/upload";
// How long the service may process an upload, from the finalize answer
// that asked for status polls: a poll planned past it is not made.
constexpr int kProcessingLimitMs = 10 * 60 * 1000;

std::atomic<int> gTestProcessingLimitMs{0};

int processingLimitMs()
{
    const int limit = gTestProcessingLimitMs;
    return limit > 0 ? limit : kProcessingLimitMs;
}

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
    {".mp4", "video/mp4", "tweet_video", 15728640},  {".mov", "video/quicktime", "tweet_video", 15728640},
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

int httpStatus(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool succeeded(QNetworkReply* reply)
{
    const int status = httpStatus(reply);
    return status >= 200 && status < 300;
}

// The number a failed request reports: 89 when the service no longer
// accepts the account's tokens, else the HTTP status of its answer, else the
// reply's network error (a request that never got an answer, or one that
// ended at the overall limit while its answer still came in).
int failureNumber(QNetworkReply* reply)
{
    if (KTXServiceEndpoints::replyReachedLimit(reply))
        return int(QNetworkReply::OperationCanceledError);
    const int status = httpStatus(reply);
    if (status == 401)
        return 89;
    if (status >= 300)
        return status;
    return reply->error() != QNetworkReply::NoError ? int(reply->error()) : KTXTwitter::kUnexpectedReply;
}

// What the service's problem object says went wrong: its "detail", else its
// "title", else the message of its first error.
QString problemText(const QJsonObject& body)
{
    for (const char* key : {"detail", "title"}) {
        const QString text = body.value(QLatin1String(key)).toString();
        if (!text.isEmpty())
            return text;
    }
    return body.value(QStringLiteral("errors"))
        .toArray()
        .first()
        .toObject()
        .value(QStringLiteral("message"))
        .toString();
}

// A media id as the service makes them: 1 to 19 digits.
bool isMediaId(const QString& id)
{
    if (id.isEmpty() || id.size() > 19)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

void logProcessingFailure(const char* function, const QJsonObject& processingInfo)
{
    const QJsonObject error = processingInfo.value(QStringLiteral("error")).toObject();
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function,
               "Got Twitter error %s : %d  while getting media upload status with message  %s",
               utf8(error.value(QStringLiteral("name")).toString()).constData(),
               error.value(QStringLiteral("code")).toInt(),
               utf8(error.value(QStringLiteral("message")).toString()).constData());
}

// The service's network access: every request it starts, the sign-in's
// among them, ends at the overall limit however slowly its answer trickles
// in.
class KTXTwitterNetwork : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* outgoingData) override
    {
        QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, outgoingData);
        KTXServiceEndpoints::limitReply(reply);
        return reply;
    }
};

} // namespace

void KTXTwitter_SetProcessingLimitForTesting(int limitMs)
{
    gTestProcessingLimitMs = limitMs;
}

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
    : KTXServiceInstance(linkingOnly), mNetwork(new KTXTwitterNetwork(this)), mStatusTimer(new QTimer(this))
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
    // The link goes on from the lookup's answer, as it was asked for; the
    // GUI thread never waits for the name server.
    const QString host = KTXServiceEndpoints::of(AccountTypeTwitter).api.host();
    const bool signInAllowed = mSignInAllowed;
    KTXServiceEndpoints::lookupHost(host, this, [=](const QHostInfo& info) {
        if (!KTXServiceEndpoints::hostFound(info)) {
            KTXLOG("Twitter Can't find the host: %s, err str: %s", utf8(host).constData(),
                   utf8(info.errorString()).constData());
            emit linkingFailed();
            return;
        }
        linkWithHostFound(lastQuery, credentials, freshLogin, signInAllowed);
    });
}

void KTXTwitter::linkWithHostFound(const QVariant& lastQuery, const KTXAccountsSettingsMap& credentials,
                                   bool freshLogin, bool signInAllowed)
{
    const KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTwitter);
    if (!mSignIn) {
        mSignIn = new KTXBrowserSignIn(this);
        KTXSafeConnect::Connect(mSignIn, &KTXBrowserSignIn::redirected, this, &KTXTwitter::onSignInRedirect);
        KTXSafeConnect::Connect(mSignIn, &KTXBrowserSignIn::failed, this, &KTXTwitter::onSignInFailed);
    }
    if (mSignIn->isRunning()) {
        // The sign-in open in the browser answers this link as well.
        KTXLOG("Twitter sign-in under way in the browser answers this link");
        mLastQuery = lastQuery;
        mSignIn->raise();
        return;
    }
    createAuth(endpoint);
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
    if (!signInAllowed) {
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
    // The request for a request token may take its whole time (2 minutes)
    // before the browser can open: the box with Cancel shows meanwhile.
    mSignIn->showBox();
    mAuth->grant();
}

void KTXTwitter::createAuth(const KTXServiceEndpoint& endpoint)
{
    // A new client for every link: what the one before still waits for (the
    // request token of a sign-in given up before it came) reaches nobody,
    // and can never be taken for the answer of the next sign-in.
    if (mAuth) {
        mAuth->disconnect(this);
        mReplyHandler->disconnect(this);
        mAuth->deleteLater();
        mReplyHandler->deleteLater();
    }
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
    mAuth->setClientCredentials(endpoint.clientId, endpoint.clientSecret);
    mAuth->setTemporaryCredentialsUrl(
        KTXServiceEndpoints::join(endpoint.signIn, QStringLiteral("/oauth/request_token")));
    mAuth->setAuthorizationUrl(KTXServiceEndpoints::join(endpoint.signIn, QStringLiteral("/oauth/authorize")));
    mAuth->setTokenCredentialsUrl(KTXServiceEndpoints::join(endpoint.signIn, QStringLiteral("/oauth/access_token")));
}

void KTXTwitter::onTokensReceived(const QVariantMap& tokens)
{
    if (!mLinking || !mAuth)
        return;
    if (mTemporaryToken.isEmpty()) {
        // The temporary credentials: the token must come back in the
        // callback, with the verifier, or as the one the user denied.
        mTemporaryToken = tokens.value(QStringLiteral("oauth_token")).toString();
        if (mSignIn)
            mSignIn->expectReturn({QStringLiteral("oauth_token"), QStringLiteral("denied")}, mTemporaryToken,
                                  QStringLiteral("oauth_verifier"), {QStringLiteral("denied")});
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

void KTXTwitter::endSignInRequests()
{
    if (!mAuth)
        return;
    const QUrl temporary = mAuth->temporaryCredentialsUrl().adjusted(QUrl::RemoveQuery);
    const QUrl credentials = mAuth->tokenCredentialsUrl().adjusted(QUrl::RemoveQuery);
    for (QNetworkReply* reply : mNetwork->findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QUrl url = reply->url().adjusted(QUrl::RemoveQuery);
        if (!reply->isRunning() || (url != temporary && url != credentials))
            continue;
        KTXLOG("Twitter sign-in request given up");
        // Its end reaches the client, which reports it to nobody: the
        // sign-in it was for is over.
        reply->abort();
    }
}

void KTXTwitter::finishLink(bool ok)
{
    if (!mLinking)
        return;
    mLinking = false;
    if (!ok) {
        // A sign-in given up (Cancel among others) ends the request it
        // waits for, rather than leaving it to run its time. Not linking
        // any more, the service hears nothing of that end.
        endSignInRequests();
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

bool KTXTwitter::notReady(const char* function, const std::function<void()>& retry,
                          const std::function<void(int)>& refused) const
{
    if (mAuth) {
        if (isLinked())
            return false;
        refused(89);
        return true;
    }
    const QString host = KTXServiceEndpoints::of(AccountTypeTwitter).api.host();
    KTXServiceEndpoints::lookupHost(host, this, [this, function, host, retry, refused](const QHostInfo& info) {
        // A link that went on meanwhile made the client: the request asks
        // again.
        if (mAuth) {
            retry();
            return;
        }
        if (!KTXServiceEndpoints::hostFound(info)) {
            dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, "Twitter Can't find the host: %s, err str: %s",
                       utf8(host).constData(), utf8(info.errorString()).constData());
            refused(-1);
            return;
        }
        refused(KTXServiceResult::kUnreachableAtLink);
    });
    return true;
}

void KTXTwitter::postStatusUpdate(const QVariant& messageWithMedia)
{
    if (notReady(
            "KTXTwitter::postStatusUpdate", [=] { postStatusUpdate(messageWithMedia); },
            [=](int refusal) { emit statusPosted(refusal, messageWithMedia); }))
        return;
    const QVariantMap message = messageWithMedia.toMap();
    const QString text = message.value(QStringLiteral("LastTweetMessage")).toString();
    const QString path = message.value(QStringLiteral("UploadMediaPath")).toString();
    // An upload host that cannot be found fails the upload's first request,
    // and with it the tweet: the text never goes out without its attachment.
    if (path.isEmpty())
        PostStatus(text, QString(), messageWithMedia);
    else
        UploadMedia(text, path);
}

void KTXTwitter::ChangeName(const QString& name)
{
    // The profile's display name can only be changed through an endpoint
    // that X refuses to applications of the self-serve access levels, and
    // its current interface has none: nothing is sent, whatever the state of
    // the sign-in, so that no sign-in is asked for in vain either.
    KTXLOG("Twitter name not changed: X offers applications no way to change the profile's display name");
    emit nameChanged(kNameChangeUnavailable, name);
}

QNetworkRequest KTXTwitter::signedRequest(const QUrl& url, QNetworkAccessManager::Operation operation,
                                          const QVariant& attribute)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::User, attribute);
    // Only a form body takes part in an OAuth 1.0a signature; these requests
    // carry JSON or multipart bodies, or their parameters in the query (which
    // QOAuth1 signs from the address).
    mAuth->setup(&request, QVariantMap(), operation);
    // QOAuth1 declares a form body; each request names its own.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    return request;
}

QNetworkReply* KTXTwitter::postJson(const QUrl& url, const QJsonObject& body, const QVariant& attribute)
{
    QNetworkRequest request = signedRequest(url, QNetworkAccessManager::PostOperation, attribute);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Sent once: a post whose connection closes before the answer is not
    // posted again by the network layer, it fails (whether it went out is
    // unknown).
    return KTXOAuthRequestor::sendOnce(mNetwork, request, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QUrl KTXTwitter::mediaUrl(const QString& step) const
{
    return KTXServiceEndpoints::join(KTXServiceEndpoints::of(AccountTypeTwitter).upload,
                                     QString::fromLatin1(kMediaUploadPath) + step);
}

void KTXTwitter::PostStatus(const QString& text, const QString& mediaId, const QVariant& messageWithMedia)
{
    mOperation = OpStatus;
    QJsonObject body{{QStringLiteral("text"), text}};
    if (!mediaId.isEmpty())
        body.insert(QStringLiteral("media"), QJsonObject{{QStringLiteral("media_ids"), QJsonArray{mediaId}}});
    // The request keeps the message with its attachment path: a new sign-in
    // that posts it again uploads the attachment again rather than posting
    // the text alone.
    QNetworkReply* reply = postJson(
        KTXServiceEndpoints::join(KTXServiceEndpoints::of(AccountTypeTwitter).api, QString::fromLatin1(kTweetsPath)),
        body, messageWithMedia);
    KTXSafeConnect::Connect(reply, &QNetworkReply::finished, this, [this, reply] { onTweetReplyDone(reply); });
}

bool KTXTwitter::CheckReplyForErrors(QNetworkReply* reply)
{
    if (reply->error() == QNetworkReply::NoError && succeeded(reply))
        return true;
    if (reply->error() != QNetworkReply::NoError)
        KTXLOG("ERROR: %s", utf8(reply->errorString()).constData());
    else
        KTXLOG("ERROR: the service answered with HTTP status %d", httpStatus(reply));
    return false;
}

void KTXTwitter::resetUpload()
{
    mStatusTimer->stop();
    mPendingMessage = QVariant();
    mMediaId.clear();
    mMediaBuffer.clear();
}

void KTXTwitter::failTweet(int errNo, const QVariant& messageWithMedia)
{
    const bool uploading = mOperation == OpUpload;
    if (uploading && errNo != 89)
        KTXLOG("Got Twitter error while trying to upload media %d", errNo);
    // Nothing is in flight any more: the next tweet may start.
    mOperation = OpStatus;
    resetUpload();
    emit statusPosted(errNo, messageWithMedia);
}

void KTXTwitter::HandleReplyError(QNetworkReply* reply, const QJsonObject& body)
{
    const int number = failureNumber(reply);
    if (KTXServiceEndpoints::replyReachedLimit(reply)) {
        KTXLOG("Twitter request ended: no answer within %d ms", KTXServiceEndpoints::requestLimitMs());
    } else {
        const QString why = problemText(body);
        KTXLOG("Twitter error %d%s%s", number, why.isEmpty() ? "" : ": ", utf8(why).constData());
    }
    failTweet(number, attributeOf(reply));
}

void KTXTwitter::onTweetReplyDone(QNetworkReply* reply)
{
    reply->deleteLater();
    if (!CheckReplyForErrors(reply)) {
        HandleReplyError(reply, bodyObject(reply));
        return;
    }
    const QJsonObject data = bodyObject(reply).value(QStringLiteral("data")).toObject();
    if (data.value(QStringLiteral("id")).toString().isEmpty()) {
        KTXLOG("Twitter answered the post without its id");
        failTweet(kUnexpectedReply, attributeOf(reply));
        return;
    }
    KTXLOG("Tweet posted successfully!");
    emit statusPosted(0, attributeOf(reply));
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
    const QVariantMap message{{QStringLiteral("LastTweetMessage"), text}, {QStringLiteral("UploadMediaPath"), path}};
    if (chosen.isEmpty() || !readable) {
        // The user asked for an attachment: a tweet without it would be
        // reported as the tweet asked for.
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXTwitter::UploadMedia",
                   "Could not upload twitter attachment because of invalid file path: %s", utf8(path).constData());
        emit statusPosted(kAttachmentUnusable, message);
        return;
    }

    mOperation = OpUpload;
    resetUpload();
    mMediaBuffer = data;
    QNetworkReply* reply =
        postJson(mediaUrl(QStringLiteral("/initialize")),
                 QJsonObject{{QStringLiteral("media_type"), mediaType},
                             {QStringLiteral("total_bytes"), double(mMediaBuffer.size())},
                             {QStringLiteral("media_category"), category}},
                 QVariantMap{{QStringLiteral("LastTweetMessage"), text}, {QStringLiteral("UploadMediaPath"), chosen}});
    KTXSafeConnect::Connect(reply, &QNetworkReply::finished, this, [this, reply] { onMediaUploadInitiated(reply); });
}

void KTXTwitter::sendAppend(const QVariant& attribute)
{
    const QByteArray segment = mMediaBuffer.left(kSegmentSize);
    // The segment goes as raw bytes in a multipart form ("segment_index",
    // "media"), which keeps it out of the signature.
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart index;
    index.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"segment_index\""));
    index.setBody(QByteArray::number(mSegmentIndex));
    form->append(index);
    QHttpPart media;
    media.setHeader(QNetworkRequest::ContentDispositionHeader,
                    QStringLiteral("form-data; name=\"media\"; filename=\"segment\""));
    media.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    media.setBody(segment);
    form->append(media);
    QNetworkRequest request = signedRequest(mediaUrl(QLatin1Char('/') + mMediaId + QStringLiteral("/append")),
                                            QNetworkAccessManager::PostOperation, attribute);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=") + form->boundary());
    QNetworkReply* reply = mNetwork->post(request, form);
    form->setParent(reply);
    KTXSafeConnect::Connect(reply, &QNetworkReply::finished, this, [this, reply] { onMediaUploadAppended(reply); });
    mMediaBuffer.remove(0, segment.size());
    ++mSegmentIndex;
    emit statusProgress(mSegmentIndex, mSegmentCount + 3, attribute);
}

void KTXTwitter::sendFinalize(const QVariant& attribute)
{
    const QNetworkRequest request = signedRequest(mediaUrl(QLatin1Char('/') + mMediaId + QStringLiteral("/finalize")),
                                                  QNetworkAccessManager::PostOperation, attribute);
    QNetworkReply* reply = mNetwork->post(request, QByteArray());
    KTXSafeConnect::Connect(reply, &QNetworkReply::finished, this, [this, reply] { onMediaUploadFinalized(reply); });
    emit statusProgress(mSegmentCount + 1, mSegmentCount + 3, attribute);
}

void KTXTwitter::onMediaUploadInitiated(QNetworkReply* reply)
{
    reply->deleteLater();
    if (!CheckReplyForErrors(reply)) {
        HandleReplyError(reply, bodyObject(reply));
        return;
    }
    // The id becomes part of the next addresses: only the digits the
    // service's ids are made of.
    const QString id =
        bodyObject(reply).value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    if (!isMediaId(id)) {
        KTXLOG("Twitter media upload answered without a usable media id");
        failTweet(kUnexpectedReply, attributeOf(reply));
        return;
    }
    mMediaId = id;
    mSegmentIndex = 0;
    mSegmentCount = (mMediaBuffer.size() + kSegmentSize - 1) / kSegmentSize;
    sendAppend(attributeOf(reply));
}

void KTXTwitter::onMediaUploadAppended(QNetworkReply* reply)
{
    reply->deleteLater();
    if (!CheckReplyForErrors(reply)) {
        HandleReplyError(reply, bodyObject(reply));
        return;
    }
    if (!mMediaBuffer.isEmpty())
        sendAppend(attributeOf(reply));
    else
        sendFinalize(attributeOf(reply));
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
    const QJsonObject data = bodyObject(reply).value(QStringLiteral("data")).toObject();
    const QJsonObject info = data.value(QStringLiteral("processing_info")).toObject();
    const QString state = info.value(QStringLiteral("state")).toString();
    if (!data.contains(QStringLiteral("processing_info")) || state == QLatin1String("succeeded")) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXTwitter::onMediaUploadFinalized",
                   "Media uploaded synchronously!");
        const QString mediaId = mMediaId;
        resetUpload();
        PostStatus(messageText(attribute), mediaId, attribute);
        return;
    }
    if (state == QLatin1String("failed")) {
        logProcessingFailure("KTXTwitter::onMediaUploadFinalized", info);
        failTweet(kMediaProcessingFailed, attribute);
        return;
    }
    mPendingMessage = attribute;
    mProcessingClock.start();
    scheduleStatusPoll(info);
}

void KTXTwitter::scheduleStatusPoll(const QJsonObject& processingInfo)
{
    // The service says when to ask again; without a time, once a second
    // rather than in a tight loop. One poll at a time: the next is planned
    // when the answer to the last has come.
    const double seconds = processingInfo.value(QStringLiteral("check_after_secs")).toDouble();
    const qint64 limitMs = processingLimitMs();
    // A time past the limit stays past it, however large its number.
    const qint64 intervalMs = seconds >= 1 ? qint64(std::min(seconds * 1000, double(limitMs) + 1)) : 1000;
    // Processing that would take longer than the limit fails now, not once
    // the limit has passed: the account's keys wait for it meanwhile.
    if (mProcessingClock.elapsed() + intervalMs > limitMs) {
        KTXLOG("Twitter media processing did not finish within %lld ms; the tweet is not posted", limitMs);
        const QVariant message = mPendingMessage;
        failTweet(kMediaProcessingTimedOut, message);
        return;
    }
    mStatusTimer->setSingleShot(true);
    mStatusTimer->start(int(intervalMs));
}

int KTXTwitter::statusPollIntervalMs() const
{
    return mStatusTimer->isActive() ? mStatusTimer->interval() : -1;
}

void KTXTwitter::onWaitedForMediaUpload()
{
    QUrl url = mediaUrl(QString());
    url.setQuery(QStringLiteral("media_id=%1&command=STATUS").arg(mMediaId));
    const QNetworkRequest request = signedRequest(url, QNetworkAccessManager::GetOperation, mPendingMessage);
    QNetworkReply* reply = mNetwork->get(request);
    KTXSafeConnect::Connect(reply, &QNetworkReply::finished, this, [this, reply] { onMediaUploadChecked(reply); });
}

void KTXTwitter::onMediaUploadChecked(QNetworkReply* reply)
{
    reply->deleteLater();
    const QVariant attribute = attributeOf(reply);
    if (!CheckReplyForErrors(reply)) {
        HandleReplyError(reply, bodyObject(reply));
        return;
    }
    const QJsonObject info =
        bodyObject(reply).value(QStringLiteral("data")).toObject().value(QStringLiteral("processing_info")).toObject();
    const QString state = info.value(QStringLiteral("state")).toString();
    if (state == QLatin1String("succeeded")) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXTwitter::onMediaUploadChecked",
                   "Media uploaded asynchronously!");
        const QString mediaId = mMediaId;
        resetUpload();
        PostStatus(messageText(attribute), mediaId, attribute);
    } else if (state == QLatin1String("failed")) {
        logProcessingFailure("KTXTwitter::onMediaUploadChecked", info);
        failTweet(kMediaProcessingFailed, attribute);
    } else {
        scheduleStatusPoll(info);
    }
}
