/*
 * Signs one account in through the desktop's browser (OAuth 2, authorization code with PKCE),
 * keeps its tokens in a key/value store, refreshes them and sends requests with or without the
 * access token. link() either answers from stored tokens or starts a sign-in, whose path is
 * onOpenBrowser(), onRedirect(), the token exchange in the reply handler, then
 * onLinkingSucceeded() or onLinkingFailed(). Results go out through requestFinished with the
 * caller's refCon: links, unlinks and authorized requests park it in mRefCons under an id, while
 * plain requests carry it on the reply. link() has to run before authorized requests, because it
 * creates the flow and the connection's own requestor. Refreshes run beside this and report
 * through settingsUpdated and the callbacks given to refreshAccessToken().
 */
#include "services/oauth/KTXOAuthConnection.h"

#include "foundation/DebugLog.h"
#include "services/oauth/AuthInMemorySettingsStore.h"
#include "services/oauth/KTXBrowserSignIn.h"
#include "services/oauth/KTXOAuthReplyHandler.h"
#include "services/oauth/KTXOAuthRequestor.h"
#include "services/oauth/KTXServiceEndpoints.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QOAuth2AuthorizationCodeFlow>
#include <QRandomGenerator>

ORV_DBG_MODULE("KTXOAuthConnection")

namespace {

// Patterns of the store's entries; key() puts the client id in place of %1, so client id "abc"
// keeps its token under "token.abc" and two clients can share a store without mixing their tokens.
const char kTokenKey[] = "token.%1";
const char kRefreshTokenKey[] = "refreshtoken.%1";
const char kExpiresKey[] = "expires.%1";
const char kLinkedKey[] = "linked.%1";
const char kExtraTokensKey[] = "extratokens.%1";

// A token this close to its expiry is refreshed before it is used.
constexpr qint64 kExpiryMarginSecs = 60;

// The count must be a multiple of 4, as the buffer starts uninitialized and is filled in whole
// 32-bit words: 24 bytes are 6 words and give 32 characters, 48 bytes are 12 words and give 64.
// The URL alphabet without padding lets the text stand in an address as it is, and 64 characters
// lie within the 43 to 128 that PKCE allows for a verifier.
QByteArray randomText(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    // system() draws from the operating system's generator; the state and the code verifier made
    // here must not be predictable.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(data.data()), bytes / 4);
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The store holds text, so the map is streamed to bytes and those are written as Base64.
// decodeExtraTokens() reverses exactly these steps, so the two must change together.
QString encodeExtraTokens(const QVariantMap& extras)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << extras;
    return QString::fromLatin1(bytes.toBase64());
}

// Text that is empty or cut short makes the stream report an error, and the result is then an
// empty map rather than the part that could be read.
QVariantMap decodeExtraTokens(const QString& text)
{
    QVariantMap extras;
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    QDataStream stream(bytes);
    stream >> extras;
    return stream.status() == QDataStream::Ok ? extras : QVariantMap();
}

// Every request of the connection (the token exchange, refreshes, plain
// requests and those carrying the token) ends in bounded time: after the
// request time-out without a byte moving, and after the request limit in
// all, however slowly its bytes keep coming. Either way it ends with
// OperationCanceledError.
class LimitedNetworkAccessManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    // QNetworkAccessManager passes its get, post and custom requests through this hook, so the
    // bounds also hold for requests that the OAuth flow sends by itself.
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* outgoingData) override
    {
        // Both bounds are taken as the request starts.
        QNetworkRequest timed(request);
        // Zero means that no time-out was set; one that the caller chose is kept.
        if (timed.transferTimeout() == 0)
            timed.setTransferTimeout(KTXServiceEndpoints::requestTimeoutMs());
        QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, timed, outgoingData);
        KTXServiceEndpoints::limitReply(reply);
        return reply;
    }
};

} // namespace

KTXOAuthConnection::KTXOAuthConnection(QObject* parent)
    : QObject(parent), mNetwork(new LimitedNetworkAccessManager(this)),
      mLocalhostPolicy(QStringLiteral("http://127.0.0.1:%1/")), mSignIn(new KTXBrowserSignIn(this))
{
    connect(mSignIn, &KTXBrowserSignIn::redirected, this, &KTXOAuthConnection::onRedirect);
    // A sign-in that fails on the browser's side ends like one the service refuses, so the link's
    // refCon is answered in both cases.
    connect(mSignIn, &KTXBrowserSignIn::failed, this, [this](const QString& reason) {
        KTXLOG("Sign-in failed: %s", reason.toUtf8().constData());
        onLinkingFailed();
    });
}

// The sign-in, the requestors and the flow go before the network manager, because the requestors
// and the flow were built on it. Requestors handed out by createRequestor() belong to the
// connection and end here too.
KTXOAuthConnection::~KTXOAuthConnection()
{
    delete mSignIn;
    delete mRequestor;
    for (KTXOAuthRequestor* requestor : mRequestors)
        delete requestor;
    delete mFlow;
    delete mNetwork;
}

QString KTXOAuthConnection::redirectUri()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(mLocalPort);
}

// An empty hook that link() calls each time, before it copies the addresses, scope and client data
// to the flow; values set from here therefore count for that same link.
void KTXOAuthConnection::configure() {}

// Kept in a member until the next link() hands it to the flow; a sign-in already open is not
// changed. The token address, scope, client id and client secret reach the flow in the same way.
void KTXOAuthConnection::setAuthorizationUrl(const QUrl& url)
{
    mAuthorizationUrl = url;
}
void KTXOAuthConnection::setTokenUrl(const QUrl& url)
{
    mTokenUrl = url;
}
// Read at each refresh, so a change counts from the next one. Without a valid address
// accessTokenExpiresSoon() stays false and refreshAccessToken() fails.
void KTXOAuthConnection::setRefreshTokenUrl(const QUrl& url)
{
    mRefreshTokenUrl = url;
}
void KTXOAuthConnection::setRefreshTokenFallbackUrl(const QUrl& url)
{
    mRefreshFallbackUrl = url;
}
void KTXOAuthConnection::setScope(const QString& scope)
{
    mScope = scope;
}
// The client id is also part of the store's keys: once it changes, tokens saved under the former
// id are no longer found, and clearStoredTokens() does not remove them.
void KTXOAuthConnection::setClientId(const QString& clientId)
{
    mClientId = clientId;
}
void KTXOAuthConnection::setClientSecret(const QString& clientSecret)
{
    mClientSecret = clientSecret;
}
// A pattern whose %1 receives the port. The result serves both as the address listened on and as
// the one sent to the service.
void KTXOAuthConnection::setLocalhostPolicy(const QString& policy)
{
    mLocalhostPolicy = policy;
}
void KTXOAuthConnection::setLocalPort(int port)
{
    mLocalPort = port;
}
void KTXOAuthConnection::setExtraRequestParams(const QVariantMap& params)
{
    mExtraRequestParams = params;
}
// Reaches the connection's own requestor at once; those from createRequestor() keep the format
// they were created with.
void KTXOAuthConnection::setAccessTokenHeaderFormat(const QString& format)
{
    mHeaderFormat = format;
    if (mRequestor)
        mRequestor->setAccessTokenInAuthenticationHTTPHeaderFormat(format);
}
void KTXOAuthConnection::setRequestWaitingLimit(int limit)
{
    mWaitingLimit = limit;
    if (mRequestor)
        mRequestor->setWaitingLimit(limit);
}

QString KTXOAuthConnection::key(const char* pattern) const
{
    return QString::fromLatin1(pattern).arg(mClientId);
}

// Null until the first link(). unlink() leaves the requestor in place.
KTXOAuthRequestor* KTXOAuthConnection::requestor() const
{
    return mRequestor;
}

// The answers of all requestors meet in onOAuthRequestFinished(), and mRefCons is keyed by the id
// alone, so ids must differ between requestors that are in use together.
KTXOAuthRequestor* KTXOAuthConnection::createRequestor(const QString& headerFormat)
{
    auto* requestor = new KTXOAuthRequestor(mNetwork, this, nullptr);
    requestor->setAccessTokenInAuthenticationHTTPHeaderFormat(headerFormat);
    connect(requestor, &KTXOAuthRequestor::finished, this, &KTXOAuthConnection::onOAuthRequestFinished);
    mRequestors.push_back(requestor);
    return requestor;
}

void KTXOAuthConnection::dropWaitingRequests()
{
    // Each requestor answers its own line; an answer may end this connection.
    QList<QPointer<KTXOAuthRequestor>> requestors;
    if (mRequestor)
        requestors << mRequestor;
    for (KTXOAuthRequestor* requestor : mRequestors)
        requestors << requestor;
    for (const QPointer<KTXOAuthRequestor>& requestor : requestors) {
        // The loop walks a local list and touches no member, so it can go on when an answer
        // deletes the connection; the pointers of requestors deleted with it have then turned
        // null.
        if (requestor)
            requestor->dropWaiting("the account was removed");
    }
}

// Ends in one of three ways: it joins a sign-in that is already open, answers at once from stored
// tokens, or opens a new sign-in that is answered later. A store that is passed in becomes the
// connection's property. The answer can come before link() returns, so the caller must be ready
// for requestFinished during the call.
void KTXOAuthConnection::link(AuthInMemorySettingsStore* store, bool freshLogin, const QVariant& refCon)
{
    // The flow and its handler are built once and reused by later links; unlink() drops them, and
    // the next link() connects a new pair.
    if (!mFlow) {
        mFlow = new QOAuth2AuthorizationCodeFlow(mNetwork, this);
        mReplyHandler = new KTXOAuthReplyHandler(mFlow);
        mFlow->setReplyHandler(mReplyHandler);
        connect(mFlow, &QAbstractOAuth::authorizeWithBrowser, this, &KTXOAuthConnection::onOpenBrowser);
        connect(mFlow, &QAbstractOAuth::granted, this, &KTXOAuthConnection::onLinkingSucceeded);
        connect(mFlow, &QAbstractOAuth2::error, this, [this] { failLink("the service refused the sign-in"); });
        connect(mReplyHandler, &KTXOAuthReplyHandler::tokenRequestFailed, this, [this](const QString& reason) {
            KTXLOG("Sign-in failed: %s", reason.toUtf8().constData());
            onLinkingFailed();
        });
        // Adds PKCE to the flow. The browser's address carries just the SHA-256 hash of
        // mCodeVerifier, and the token request carries the verifier itself, so the service can
        // tell that both come from the same program. The function reads mCodeVerifier when it
        // runs, which is why link() sets it before grant().
        mFlow->setModifyParametersFunction([this](QAbstractOAuth::Stage stage, QVariantMap* parameters) {
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                // The extra parameters go in first, so the challenge fields replace extras of the
                // same name.
                for (auto it = mExtraRequestParams.constBegin(); it != mExtraRequestParams.constEnd(); ++it)
                    parameters->insert(it.key(), it.value());
                const QByteArray challenge =
                    QCryptographicHash::hash(mCodeVerifier, QCryptographicHash::Sha256)
                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
                parameters->insert(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
                parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                parameters->insert(QStringLiteral("code_verifier"), QString::fromLatin1(mCodeVerifier));
            }
        });
    }
    if (!mRequestor) {
        mRequestor = new KTXOAuthRequestor(mNetwork, this, nullptr);
        connect(mRequestor, &KTXOAuthRequestor::finished, this, &KTXOAuthConnection::onOAuthRequestFinished);
    }
    configure();
    mFlow->setAuthorizationUrl(mAuthorizationUrl);
    mFlow->setAccessTokenUrl(mTokenUrl);
    mFlow->setScope(mScope);
    mFlow->setClientIdentifier(mClientId);
    mFlow->setClientIdentifierSharedKey(mClientSecret);
    mRequestor->setAccessTokenInAuthenticationHTTPHeaderFormat(mHeaderFormat);
    mRequestor->setWaitingLimit(mWaitingLimit);

    // Replacing the store deletes the former one, so callers must not keep a pointer to it.
    // Without a store in the call the current one stays, and where there is none yet a store over
    // mOwnCredentials is made.
    if (store && store != mStore) {
        delete mStore;
        store->setParent(this);
        mStore = store;
    } else if (!mStore) {
        mStore = new AuthInMemorySettingsStore(&mOwnCredentials, QString(), this);
    }

    {
        QMutexLocker lock(&mMutex);
        // Also forgets authorized requests still under way: their answers find no refCon later and
        // are passed over. The link waits under -2 and an unlink under -3; ids of requests are 0
        // or more, so they cannot meet these two.
        mRefCons.clear();
        mRefCons.insert(-2, refCon);
    }
    if (mSignIn->isRunning()) {
        // This connection's sign-in is open in the browser: the link waits
        // for it, and its outcome answers this refCon. No second page opens.
        KTXLOG("The sign-in under way in the browser answers this link");
        mSignIn->raise();
        return;
    }
    mExpectedState.clear();
    // Without stored tokens isLinked() is false below, which forces a browser sign-in. This comes
    // after the check for a running sign-in, so joining one clears nothing.
    if (freshLogin)
        clearStoredTokens();

    // The expiry is not looked at here: an expired token still counts as linked, and
    // accessTokenExpiresSoon() tells when to refresh it.
    if (isLinked()) {
        // Stored tokens: linked at once, without a request.
        mFlow->setToken(mStore->value(key(kTokenKey)));
        mFlow->setRefreshToken(mStore->value(key(kRefreshTokenKey)));
        QVariant pending;
        if (takeRefCon(-2, &pending)) {
            emit requestFinished(QNetworkReply::NoError, mStore->value(key(kTokenKey)).toUtf8(),
                                 decodeExtraTokens(mStore->value(key(kExtraTokensKey))), pending);
        }
        return;
    }

    // Removes what a partial set of entries may have left, such as a refresh token without an
    // access token, so the new sign-in starts from an empty state.
    clearStoredTokens();
    if (!mSignInAllowed) {
        failLink("a sign-in is needed, and none opens without the user asking for it");
        emit signInNeeded();
        return;
    }
    // The redirect address is sent with the sign-in and with the token
    // request alike, and listened on (the port moved only by tests).
    const QString redirect = mLocalhostPolicy.arg(KTXBrowserSignIn::redirectPort(mLocalPort));
    mReplyHandler->setCallback(redirect);
    // Listening starts before the browser opens, so the redirect finds someone to take it; when
    // that fails, no page has been opened yet.
    if (!mSignIn->begin(QUrl(redirect), mServiceName)) {
        failLink("the sign-in cannot start");
        return;
    }
    // State and verifier are new for each sign-in, so a redirect left over from an earlier one
    // does not match.
    mExpectedState = QString::fromLatin1(randomText(24));
    mCodeVerifier = randomText(48);
    // Given to the flow so that it sends this state instead of making one of its own.
    mFlow->setState(mExpectedState);
    // Must come before grant(), since the listener takes no redirect until it knows the state to
    // look for. The three names are the ones onRedirect() reads.
    mSignIn->expectReturn({QStringLiteral("state")}, mExpectedState, QStringLiteral("code"), {QStringLiteral("error")});
    // grant() returns no result. When it can start, it asks for the browser during the call and
    // onOpenBrowser() sets this flag; if the flag is still false afterwards, the link is failed
    // here, as no redirect would come to answer it.
    mAuthorizationAsked = false;
    mFlow->grant();
    if (!mAuthorizationAsked && mSignIn->isRunning()) {
        mSignIn->end();
        failLink("the sign-in could not start (no authorization or token address)");
    }
}

// The tokens are cleared before the answer goes out, so a slot that asks isLinked() or token()
// already sees the unlinked state.
void KTXOAuthConnection::unlink(const QVariant& refCon)
{
    if (mFlow && isLinked()) {
        {
            QMutexLocker lock(&mMutex);
            mRefCons.clear();
            mRefCons.insert(-3, refCon);
        }
        clearStoredTokens();
        QVariant pending;
        if (takeRefCon(-3, &pending))
            emit requestFinished(QNetworkReply::NoError, QByteArray(), QVariantMap(), pending);
    }
    // A sign-in under way goes with the flow: its link fails.
    if (mSignIn->isRunning())
        failLink("the connection was unlinked");
    // An unlink may be called from a slot that runs inside one of the flow's own signals, so the
    // flow is disconnected now and deleted later from the event loop. The reply handler is a child
    // of the flow and goes with it, hence its pointer is cleared too.
    if (mFlow) {
        mFlow->disconnect(this);
        mFlow->deleteLater();
        mFlow = nullptr;
        mReplyHandler = nullptr;
        mExpectedState.clear();
    }
}

// Needs a flow, so it is false before the first link() and after unlink() whatever the store
// holds. The flag is text: empty, "false" and "0" mean not linked, and a set flag without an
// access token does not count either.
bool KTXOAuthConnection::isLinked() const
{
    if (!mFlow || !mStore)
        return false;
    const QString linked = mStore->value(key(kLinkedKey));
    return !linked.isEmpty() && linked != QLatin1String("false") && linked != QLatin1String("0") &&
           !mStore->value(key(kTokenKey)).isEmpty();
}

// True only when a refresh is due and can be tried: a refresh address, a refresh token and a known
// expiry must all be there. An empty expiry entry means unknown and gives false.
bool KTXOAuthConnection::accessTokenExpiresSoon() const
{
    if (!mFlow || !mStore || !mRefreshTokenUrl.isValid() || mStore->value(key(kRefreshTokenKey)).isEmpty())
        return false;
    bool ok = false;
    const qint64 expires = mStore->value(key(kExpiresKey)).toLongLong(&ok);
    if (!ok || expires <= 0)
        return false;
    // With an expiry of 10000 this turns true at 9940, as 9940 + 60 >= 10000, and is still false
    // at 9939.
    return QDateTime::currentSecsSinceEpoch() + kExpiryMarginSecs >= expires;
}

QString KTXOAuthConnection::token() const
{
    if (!mFlow || !mStore)
        return QString();
    return mStore->value(key(kTokenKey));
}

// The tokens exist twice, in the store and in the flow, and both copies must go together; the
// store loses just the entries of the current client id.
void KTXOAuthConnection::clearStoredTokens()
{
    if (mStore) {
        for (const char* pattern : {kTokenKey, kRefreshTokenKey, kExpiresKey, kLinkedKey, kExtraTokensKey})
            mStore->remove(key(pattern));
    }
    if (mFlow) {
        mFlow->setToken(QString());
        mFlow->setRefreshToken(QString());
    }
}

// Finding and removing happen under one lock, so a refCon is handed out once and a second outcome
// of the same operation emits nothing. The lock is released before the caller emits, so a slot may
// start another request, which locks mMutex again.
bool KTXOAuthConnection::takeRefCon(int id, QVariant* refCon)
{
    QMutexLocker lock(&mMutex);
    const auto it = mRefCons.find(id);
    if (it == mRefCons.end())
        return false;
    *refCon = it.value();
    mRefCons.erase(it);
    return true;
}

// Checks the redirect before a token request is made: a sign-in must be waiting, the service must
// report no error, the state must match, and there must be a code. A failed check ends the link
// through failLink().
void KTXOAuthConnection::onRedirect(const QUrl& url)
{
    if (!mFlow)
        return;
    const QUrlQuery query(url);
    // Repeated names are kept: each value reaches the flow.
    QMultiMap<QString, QVariant> parameters;
    // The query is split while still encoded and each part is decoded afterwards, so an encoded
    // "&" or "=" inside a value does not cut it: "code=4%2Fa%26b" gives the one value "4/a&b".
    for (const auto& item : query.queryItems(QUrl::FullyEncoded)) {
        const QString name = QUrl::fromPercentEncoding(item.first.trimmed().toLatin1());
        const QString value = QUrl::fromPercentEncoding(item.second.trimmed().toLatin1());
        parameters.insert(name, value);
    }
    // Has to precede the comparison below, where an empty expected state would equal an empty
    // "state=".
    if (mExpectedState.isEmpty()) {
        failLink("the redirect came when no sign-in waited for one");
        return;
    }
    if (parameters.contains(QStringLiteral("error"))) {
        // The text comes from outside, so at most 64 characters of it reach the log.
        KTXLOG("The service answered the sign-in with the error \"%s\"",
               parameters.value(QStringLiteral("error")).toString().left(64).toUtf8().constData());
        failLink("the sign-in was refused");
        return;
    }
    const QVariantList states = parameters.values(QStringLiteral("state"));
    // Two states fail even when one of them is right, since it would be unclear which one counts.
    if (states.size() != 1 || states.first().toString() != mExpectedState) {
        failLink("the redirect does not carry the state of this sign-in");
        return;
    }
    bool hasCode = false;
    // Several codes may come; one that is not empty is enough, while "code=" alone counts as no
    // code.
    for (const QVariant& code : parameters.values(QStringLiteral("code")))
        hasCode = hasCode || !code.toString().isEmpty();
    if (!hasCode) {
        failLink("the redirect carries no code");
        return;
    }
    // Cleared before the exchange starts, so one state leads to one token request; a further
    // redirect stops at the check for an empty state above.
    mExpectedState.clear();
    // The token exchange follows; the sign-in (and its box) ends with it.
    mReplyHandler->deliverRedirect(parameters);
}

// The reason goes to the log alone; the caller of link() sees AuthenticationRequiredError whatever
// the cause.
void KTXOAuthConnection::failLink(const char* reason)
{
    KTXLOG("Sign-in failed: %s", reason);
    onLinkingFailed();
}

// Works only as a slot of the flow's signal: called directly, sender() is null and it returns. The
// same test passes over a signal from a flow that is no longer the current one.
void KTXOAuthConnection::onLinkingSucceeded()
{
    if (!mFlow || sender() != mFlow)
        return;
    const QVariantMap tokens = mReplyHandler->lastTokens();
    const QString token = tokens.value(QStringLiteral("access_token")).toString();
    if (token.isEmpty())
        return;
    // What remains are the service's additional fields: a reply with access_token, expires_in,
    // scope and token_type leaves scope and token_type.
    QVariantMap extras = tokens;
    extras.remove(QStringLiteral("access_token"));
    extras.remove(QStringLiteral("refresh_token"));
    extras.remove(QStringLiteral("expires_in"));
    mStore->setValue(key(kTokenKey), token);
    // A missing refresh token is stored as empty, so one from an earlier sign-in does not live on;
    // onRefreshReply() instead keeps the old one.
    mStore->setValue(key(kRefreshTokenKey), tokens.value(QStringLiteral("refresh_token")).toString());
    bool ok = false;
    const qint64 expiresIn = tokens.value(QStringLiteral("expires_in")).toLongLong(&ok);
    // The service sends a duration, the store keeps a point in time: 3600 received at second 1000
    // is stored as 4600, and accessTokenExpiresSoon() is true from 4540 on. A missing, unreadable
    // or non-positive duration is stored as empty, which means unknown.
    mStore->setValue(key(kExpiresKey),
                     ok && expiresIn > 0 ? QString::number(QDateTime::currentSecsSinceEpoch() + expiresIn) : QString());
    mStore->setValue(key(kExtraTokensKey), encodeExtraTokens(extras));
    mStore->setValue(key(kLinkedKey), QStringLiteral("1"));
    mExpectedState.clear();
    mSignIn->end();
    // Answered last, when the store is complete and the sign-in has ended, so a slot can use the
    // new token at once.
    QVariant pending;
    if (takeRefCon(-2, &pending))
        emit requestFinished(QNetworkReply::NoError, token.toUtf8(), extras, pending);
}

// The common end of failed links. It also runs when no sign-in was opened, and when it runs twice
// the second pass finds no refCon and emits nothing.
void KTXOAuthConnection::onLinkingFailed()
{
    mExpectedState.clear();
    mSignIn->end();
    QVariant pending;
    if (takeRefCon(-2, &pending))
        emit requestFinished(QNetworkReply::AuthenticationRequiredError, QByteArray(), QVariantMap(), pending);
}

void KTXOAuthConnection::onOpenBrowser(const QUrl& url)
{
    mAuthorizationAsked = true;
    mSignIn->openBrowser(url);
}

// A query that is not empty replaces the one in the address: "a?x=1" with y=2 becomes "a?y=2". An
// empty one leaves the address as it is.
QNetworkRequest KTXOAuthConnection::buildRequest(const QUrl& url, const QUrlQuery& query,
                                                 const QVariantMap& headers) const
{
    QUrl full(url);
    if (!query.isEmpty())
        full.setQuery(query);
    QNetworkRequest request(full);
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        request.setRawHeader(it.key().toLatin1(), it.value().toByteArray());
    return request;
}

// A missing requestor (before the first link()) and a request that is not taken are both answered
// with UnknownNetworkError, and that during the call, before it returns.
void KTXOAuthConnection::startAuthorized(KTXOAuthRequestor* requestor, const QByteArray& verb, const QUrl& url,
                                         const QUrlQuery& query, const QByteArray& body, const QVariantMap& headers,
                                         const QVariant& refCon)
{
    const int id = requestor ? requestor->start(verb, buildRequest(url, query, headers), body) : -1;
    if (id < 0) {
        emit requestFinished(QNetworkReply::UnknownNetworkError, QByteArray(), QVariantMap(), refCon);
        return;
    }
    // The id is known only once start() has returned, so the refCon is stored afterwards; a
    // finished signal sent from inside start() would find none.
    QMutexLocker lock(&mMutex);
    mRefCons.insert(id, refCon);
}

void KTXOAuthConnection::onOAuthRequestFinished(int id, QNetworkReply::NetworkError error, const QByteArray& data)
{
    // Negative ids are turned away so that no request can take the link's or the unlink's entry.
    if (id < 0)
        return;
    QVariant refCon;
    if (takeRefCon(id, &refCon))
        emit requestFinished(error, data, QVariantMap(), refCon);
}

// This and the other authorized calls differ just in verb, body and headers. Those without a
// requestor parameter use the connection's own, and the answer comes through requestFinished with
// refCon.
void KTXOAuthConnection::authorizedGet(const QUrl& url, const QUrlQuery& query, const QVariantMap& headers,
                                       const QVariant& refCon)
{
    startAuthorized(mRequestor, "GET", url, query, QByteArray(), headers, refCon);
}
void KTXOAuthConnection::authorizedGet(const QUrl& url, const QUrlQuery& query, const QVariant& refCon)
{
    startAuthorized(mRequestor, "GET", url, query, QByteArray(), QVariantMap(), refCon);
}
void KTXOAuthConnection::authorizedPost(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                        const QVariantMap& headers, const QVariant& refCon)
{
    startAuthorized(mRequestor, "POST", url, query, body, headers, refCon);
}
void KTXOAuthConnection::authorizedPost(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                        const QVariant& refCon)
{
    startAuthorized(mRequestor, "POST", url, query, body, QVariantMap(), refCon);
}
void KTXOAuthConnection::authorizedPut(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                       const QVariantMap& headers, const QVariant& refCon)
{
    startAuthorized(mRequestor, "PUT", url, query, body, headers, refCon);
}
void KTXOAuthConnection::authorizedPut(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                       const QVariant& refCon)
{
    startAuthorized(mRequestor, "PUT", url, query, body, QVariantMap(), refCon);
}
// The overloads with a requestor send through one from createRequestor(), with its own header
// format; a null one is answered with an error, not replaced by the connection's own.
void KTXOAuthConnection::authorizedGet(KTXOAuthRequestor* requestor, const QUrl& url, const QUrlQuery& query,
                                       const QVariantMap& headers, const QVariant& refCon)
{
    startAuthorized(requestor, "GET", url, query, QByteArray(), headers, refCon);
}
void KTXOAuthConnection::authorizedPost(KTXOAuthRequestor* requestor, const QUrl& url, const QUrlQuery& query,
                                        const QByteArray& body, const QVariantMap& headers, const QVariant& refCon)
{
    startAuthorized(requestor, "POST", url, query, body, headers, refCon);
}
void KTXOAuthConnection::authorizedPut(KTXOAuthRequestor* requestor, const QUrl& url, const QUrlQuery& query,
                                       const QByteArray& body, const QVariantMap& headers, const QVariant& refCon)
{
    startAuthorized(requestor, "PUT", url, query, body, headers, refCon);
}
void KTXOAuthConnection::authorizedPatch(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                         const QVariantMap& headers, const QVariant& refCon)
{
    startAuthorized(mRequestor, "PATCH", url, query, body, headers, refCon);
}
void KTXOAuthConnection::authorizedPatch(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                         const QVariant& refCon)
{
    startAuthorized(mRequestor, "PATCH", url, query, body, QVariantMap(), refCon);
}
void KTXOAuthConnection::authorizedPatch(KTXOAuthRequestor* requestor, const QUrl& url, const QUrlQuery& query,
                                         const QByteArray& body, const QVariantMap& headers, const QVariant& refCon)
{
    startAuthorized(requestor, "PATCH", url, query, body, headers, refCon);
}

// Sends without the access token and needs no link(). The refCon travels as a property of the
// reply, so a link() or unlink() that empties mRefCons does not lose it.
void KTXOAuthConnection::startPlain(const QByteArray& verb, const QNetworkRequest& request, const QByteArray& body,
                                    const QVariant& refCon)
{
    QNetworkReply* reply = KTXOAuthRequestor::sendOnce(mNetwork, request, verb, body);
    reply->setProperty("refCon", refCon);
    // Reported once, from finished (which follows any error).
    QPointer<QNetworkReply> guarded(reply);
    // Queued, so the answer comes from the event loop after the call has returned, even for a
    // reply that finishes at once. The reply may be deleted in between, which the guarded pointer
    // shows.
    connect(
        reply, &QNetworkReply::finished, this,
        [this, guarded] {
            if (!guarded)
                return;
            QNetworkReply* done = guarded.data();
            done->disconnect(this);
            // Read on errors too, so the caller gets the text a service sends along with a
            // refusal.
            const QByteArray data = done->readAll();
            // A reply past the request limit ends as one that timed out.
            const QNetworkReply::NetworkError error =
                KTXServiceEndpoints::replyReachedLimit(done) ? QNetworkReply::OperationCanceledError : done->error();
            // Everything the signal needs is taken from the reply before emitting, because a slot
            // may delete the connection; nothing is touched after the signal.
            const QVariant pending = done->property("refCon");
            done->deleteLater();
            emit requestFinished(error, data, QVariantMap(), pending);
        },
        Qt::QueuedConnection);
}

void KTXOAuthConnection::plainGet(const QUrl& url, const QUrlQuery& query, const QVariantMap& headers,
                                  const QVariant& refCon)
{
    startPlain("GET", buildRequest(url, query, headers), QByteArray(), refCon);
}
void KTXOAuthConnection::plainGet(const QUrl& url, const QUrlQuery& query, const QVariant& refCon)
{
    plainGet(url, query, QVariantMap(), refCon);
}
void KTXOAuthConnection::plainPost(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                   const QVariantMap& headers, const QVariant& refCon)
{
    startPlain("POST", buildRequest(url, query, headers), body, refCon);
}
void KTXOAuthConnection::plainPost(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                   const QVariant& refCon)
{
    plainPost(url, query, body, QVariantMap(), refCon);
}
void KTXOAuthConnection::plainPut(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                  const QVariantMap& headers, const QVariant& refCon)
{
    startPlain("PUT", buildRequest(url, query, headers), body, refCon);
}
void KTXOAuthConnection::plainPut(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                  const QVariant& refCon)
{
    plainPut(url, query, body, QVariantMap(), refCon);
}
void KTXOAuthConnection::plainPatch(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                    const QVariantMap& headers, const QVariant& refCon)
{
    QNetworkRequest request = buildRequest(url, query, headers);
    request.setRawHeader("HTTP", "PATCH");
    startPlain("PATCH", request, body, refCon);
}
void KTXOAuthConnection::plainPatch(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                    const QVariant& refCon)
{
    plainPatch(url, query, body, QVariantMap(), refCon);
}

// Calls made while a refresh is under way join it: one request is sent, and its outcome answers
// every waiting callback. Without a refresh token or a valid address the callback runs before this
// returns.
void KTXOAuthConnection::refreshAccessToken(std::function<void(bool)> done)
{
    mRefreshWaiters.push_back(std::move(done));
    if (mRefreshReply)
        return;
    const QString refreshToken = mStore ? mStore->value(key(kRefreshTokenKey)) : QString();
    if (refreshToken.isEmpty() || !mRefreshTokenUrl.isValid()) {
        KTXLOG("Cannot refresh the access token: no refresh token");
        // Nothing can renew the access token any more, so the connection becomes unlinked and the
        // next link() needs a sign-in.
        clearStoredTokens();
        finishRefresh(false, QNetworkReply::AuthenticationRequiredError);
        return;
    }
    postRefresh(mRefreshTokenUrl, refreshToken);
}

void KTXOAuthConnection::postRefresh(const QUrl& url, const QString& refreshToken)
{
    QUrlQuery form;
    // The values are percent-encoded here because QUrlQuery leaves "+" as it is and a form reader
    // takes that for a space: "a+b" is sent as "a%2Bb".
    const auto add = [&form](const QString& name, const QString& value) {
        form.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    add(QStringLiteral("refresh_token"), refreshToken);
    add(QStringLiteral("client_id"), mClientId);
    // An empty secret is left out altogether rather than sent as an empty field.
    if (!mClientSecret.isEmpty())
        add(QStringLiteral("client_secret"), mClientSecret);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = mNetwork->post(request, form.toString(QUrl::FullyEncoded).toLatin1());
    // Marks the refresh as under way, so refreshAccessToken() starts no second one, and lets
    // onRefreshReply() tell the current reply from others.
    mRefreshReply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onRefreshReply(reply); });
}

void KTXOAuthConnection::onRefreshReply(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply != mRefreshReply)
        return;
    // Cleared before the outcome is handled, so that a callback which asks for another refresh can
    // start one.
    mRefreshReply = nullptr;
    QVariantMap tokens;
    QString reason;
    if (!KTXReadTokenReply(reply, &tokens, &reason) || !mStore) {
        KTXLOG("The token refresh failed: %s", reason.toUtf8().constData());
        // An answer can fail to yield tokens although the transfer itself reports no error; it is
        // then reported as AuthenticationRequiredError, so a failure does not go out as NoError.
        const QNetworkReply::NetworkError error =
            reply->error() != QNetworkReply::NoError ? reply->error() : QNetworkReply::AuthenticationRequiredError;
        // Only a refresh the service answered and refused ends the sign-in. One
        // that never reached it (no network) or whose answer did not come in
        // time (a time-out, the request limit) keeps the tokens for the next
        // try.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
                              reply->error() != QNetworkReply::OperationCanceledError;
        // The fallback is tried once: the second reply's request address equals the fallback, so
        // it does not come here again. The callbacks stay queued meanwhile and get the second
        // outcome.
        if (answered && mRefreshFallbackUrl.isValid() && reply->request().url() != mRefreshFallbackUrl && mStore) {
            KTXLOG("The refresh address refused the refresh; trying the fallback address");
            postRefresh(mRefreshFallbackUrl, mStore->value(key(kRefreshTokenKey)));
            return;
        }
        if (answered)
            clearStoredTokens();
        else
            KTXLOG("The service was not reached; the tokens are kept");
        finishRefresh(false, error);
        return;
    }
    const QString token = tokens.value(QStringLiteral("access_token")).toString();
    mStore->setValue(key(kTokenKey), token);
    // A service may leave the refresh token out when the old one stays in use, so an absent one
    // must not overwrite the stored one. The extra tokens also stay as the sign-in saved them.
    if (!tokens.value(QStringLiteral("refresh_token")).toString().isEmpty())
        mStore->setValue(key(kRefreshTokenKey), tokens.value(QStringLiteral("refresh_token")).toString());
    bool ok = false;
    const qint64 expiresIn = tokens.value(QStringLiteral("expires_in")).toLongLong(&ok);
    mStore->setValue(key(kExpiresKey),
                     ok && expiresIn > 0 ? QString::number(QDateTime::currentSecsSinceEpoch() + expiresIn) : QString());
    mStore->setValue(key(kLinkedKey), QStringLiteral("1"));
    if (mFlow)
        mFlow->setToken(token);
    finishRefresh(true, QNetworkReply::NoError);
}

// Ends a refresh for everyone: settingsUpdated goes out first, when the store is already up to
// date, then the callbacks run in the order they came.
void KTXOAuthConnection::finishRefresh(bool ok, QNetworkReply::NetworkError error)
{
    emit settingsUpdated(error);
    std::vector<std::function<void(bool)>> waiters;
    // Swapped into a local list because a callback may call refreshAccessToken() again; its new
    // entry lands in the emptied member and not in the list being walked.
    waiters.swap(mRefreshWaiters);
    for (auto& waiter : waiters)
        waiter(ok);
}
