// The OAuth 2 connection of a streaming service: sign-in with the
// authorization-code flow of Qt Network Authorization in the desktop's
// browser (KTXBrowserSignIn), the tokens kept in an
// AuthInMemorySettingsStore, requests that carry the access token
// (KTXOAuthRequestor) and plain requests. Every operation carries an opaque
// refCon that comes back unchanged with its outcome in requestFinished:
//
//   0    link succeeded (data: the access token, extras: the other fields of
//        the token reply), unlink finished, or a request succeeded
//   204  link failed (refused, a return without a code, cancelled, timed
//        out, a busy port, another sign-in under way); a request answered
//        with HTTP 401 (authorised requests: after one token refresh and
//        one retry)
//   99   an authorised request refused at once: its requestor serves one
//        request at a time, and its line of waiting requests
//        (setRequestWaitingLimit) was full or is not kept
//   5    a request during which nothing moved for the request time-out
//        (KTXServiceEndpoints::requestTimeoutMs), that took longer in all
//        than the request limit (KTXServiceEndpoints::requestLimitMs), or
//        that waited in line past its deadline
//        (KTXOAuthRequestor::kWaitingDeadlineMs) or was dropped from the line
//        (dropWaitingRequests); these two were never sent
//   205  a request with a body whose connection closed before the answer:
//        it is not sent again (KTXOAuthRequestor::sendOnce), and whether the
//        service acted on it is unknown
//   else the reply's network error, with the reply body
//
// An access token whose stored expiry is near is refreshed before a request
// goes out with it, not only after a refusal.
//
// Each sign-in sends a fresh state and an S256 code challenge; the redirect
// is taken on the loopback address at the redirect address's port (the
// localhost policy filled with the local port), only with that state (a
// return without it is answered 404 and the sign-in waits on), and counts
// only with a code; the token request carries the verifier and the same
// redirect address. A link that needs a sign-in while sign-ins are not
// allowed fails and reports signInNeeded instead. Tokens and secrets never
// reach the log.
#pragma once

#include <QHash>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <functional>
#include <vector>

class AuthInMemorySettingsStore;
class KTXBrowserSignIn;
class KTXOAuthReplyHandler;
class KTXOAuthRequestor;
class QNetworkAccessManager;
class QOAuth2AuthorizationCodeFlow;

class KTXOAuthConnection : public QObject
{
    Q_OBJECT

public:
    explicit KTXOAuthConnection(QObject* parent = nullptr);
    ~KTXOAuthConnection() override;

    void link(AuthInMemorySettingsStore* store, bool freshLogin, const QVariant& refCon);
    void unlink(const QVariant& refCon);
    bool isLinked() const;
    QString token() const;
    // Whether the stored expiry of the access token is known and less than a
    // minute away (or past), with a refresh token to renew it: the token is
    // then refreshed before it is used.
    bool accessTokenExpiresSoon() const;

    // Whether a link may open a sign-in in the browser (it may unless told
    // otherwise); one that may not fails and emits signInNeeded.
    void setSignInAllowed(bool allowed) { mSignInAllowed = allowed; }
    // The service's name in the sign-in's box ("YouTube").
    void setServiceName(const QString& name) { mServiceName = name; }
    // The sign-in of this connection (running while the browser is open).
    KTXBrowserSignIn* browserSignIn() const { return mSignIn; }

    void authorizedGet(const QUrl& url, const QUrlQuery& query, const QVariantMap& headers, const QVariant& refCon);
    void authorizedGet(const QUrl& url, const QUrlQuery& query, const QVariant& refCon);
    void authorizedPost(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariantMap& headers,
                        const QVariant& refCon);
    void authorizedPost(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariant& refCon);
    void authorizedPut(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariantMap& headers,
                       const QVariant& refCon);
    void authorizedPut(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariant& refCon);
    // The same through another requestor of this connection.
    void authorizedGet(KTXOAuthRequestor* requestor, const QUrl& url, const QUrlQuery& query,
                       const QVariantMap& headers, const QVariant& refCon);
    void authorizedPost(KTXOAuthRequestor* requestor, const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                        const QVariantMap& headers, const QVariant& refCon);
    void authorizedPut(KTXOAuthRequestor* requestor, const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                       const QVariantMap& headers, const QVariant& refCon);
    // PATCH, through the own requestor or another one of this connection.
    void authorizedPatch(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariantMap& headers,
                         const QVariant& refCon);
    void authorizedPatch(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariant& refCon);
    void authorizedPatch(KTXOAuthRequestor* requestor, const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                         const QVariantMap& headers, const QVariant& refCon);

    void plainGet(const QUrl& url, const QUrlQuery& query, const QVariantMap& headers, const QVariant& refCon);
    void plainGet(const QUrl& url, const QUrlQuery& query, const QVariant& refCon);
    void plainPost(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariantMap& headers,
                   const QVariant& refCon);
    void plainPost(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariant& refCon);
    void plainPut(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariantMap& headers,
                  const QVariant& refCon);
    void plainPut(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariant& refCon);
    void plainPatch(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariantMap& headers,
                    const QVariant& refCon);
    void plainPatch(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariant& refCon);

    // The connection's own requestor (null before the first link).
    KTXOAuthRequestor* requestor() const;
    // A further requestor over this connection's tokens, owned by it.
    KTXOAuthRequestor* createRequestor(const QString& headerFormat);
    // Ends the requests waiting in line behind every requestor of the
    // connection, unsent, with 5 (the account they were made for was
    // removed); the pending ones go on.
    void dropWaitingRequests();

    // Refreshes the access token with the refresh token; done(true) once the
    // new token is stored. Refreshes asked for meanwhile share the running
    // one. A refresh the service refused clears the stored tokens; one that
    // did not reach it (no network, a time-out) keeps them. settingsUpdated
    // reports every finished refresh.
    void refreshAccessToken(std::function<void(bool)> done);

signals:
    void requestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras, QVariant refCon);
    void settingsUpdated(QNetworkReply::NetworkError error);
    // A link needed a sign-in that it was not allowed to open; emitted right
    // after that link's requestFinished.
    void signInNeeded();

public slots:
    // The redirect address registered with the service (port 8888).
    virtual QString redirectUri();
    // Sets the service's OAuth values (the set... operations below); called
    // at the start of every link.
    virtual void configure();

protected:
    void setAuthorizationUrl(const QUrl& url);
    void setTokenUrl(const QUrl& url);
    void setRefreshTokenUrl(const QUrl& url);
    // Where a refresh goes once the refresh address refused it (a service
    // that answers refreshes at an address of their own); none when empty.
    void setRefreshTokenFallbackUrl(const QUrl& url);
    void setScope(const QString& scope);
    void setClientId(const QString& clientId);
    void setClientSecret(const QString& clientSecret);
    // "http://127.0.0.1:%1/" unless set; filled with the local port, it is
    // the redirect address sent to the service and listened on.
    void setLocalhostPolicy(const QString& policy);
    void setLocalPort(int port);
    void setExtraRequestParams(const QVariantMap& params);
    // How the own requestor carries the token ("Bearer %1"); empty: in the
    // query item "access_token".
    void setAccessTokenHeaderFormat(const QString& format);
    // How many requests may wait in line behind the own requestor's pending
    // one (KTXOAuthRequestor::setWaitingLimit); 0 unless set: a request made
    // while one is pending is refused with 99.
    void setRequestWaitingLimit(int limit);

private slots:
    void onLinkingSucceeded();
    void onLinkingFailed();
    void onOpenBrowser(const QUrl& url);
    void onRedirect(const QUrl& url);
    void onOAuthRequestFinished(int id, QNetworkReply::NetworkError error, const QByteArray& data);

private:
    friend class KTXOAuthRequestor;
    QNetworkRequest buildRequest(const QUrl& url, const QUrlQuery& query, const QVariantMap& headers) const;
    void startAuthorized(KTXOAuthRequestor* requestor, const QByteArray& verb, const QUrl& url, const QUrlQuery& query,
                         const QByteArray& body, const QVariantMap& headers, const QVariant& refCon);
    void startPlain(const QByteArray& verb, const QNetworkRequest& request, const QByteArray& body,
                    const QVariant& refCon);
    void failLink(const char* reason);
    bool takeRefCon(int id, QVariant* refCon);
    QString key(const char* pattern) const;
    void clearStoredTokens();
    void postRefresh(const QUrl& url, const QString& refreshToken);
    void onRefreshReply(QNetworkReply* reply);
    void finishRefresh(bool ok, QNetworkReply::NetworkError error);

    QNetworkAccessManager* mNetwork;
    QOAuth2AuthorizationCodeFlow* mFlow = nullptr;
    KTXOAuthReplyHandler* mReplyHandler = nullptr;
    KTXOAuthRequestor* mRequestor = nullptr;
    std::vector<KTXOAuthRequestor*> mRequestors;
    AuthInMemorySettingsStore* mStore = nullptr;
    QVariantMap mOwnCredentials;
    QMutex mMutex;
    QHash<int, QVariant> mRefCons;
    int mNextRequestId = 0;

    // OAuth values of the service.
    QUrl mAuthorizationUrl;
    QUrl mTokenUrl;
    QUrl mRefreshTokenUrl;
    QUrl mRefreshFallbackUrl;
    QString mScope;
    QString mClientId;
    QString mClientSecret;
    QString mLocalhostPolicy;
    int mLocalPort = 8888;
    QVariantMap mExtraRequestParams;
    QString mHeaderFormat;
    int mWaitingLimit = 0;

    // The sign-in under way.
    KTXBrowserSignIn* mSignIn;
    bool mSignInAllowed = true;
    QString mServiceName;
    QString mExpectedState;
    QByteArray mCodeVerifier;
    bool mAuthorizationAsked = false; // the flow asked for the sign-in page

    // The refresh under way.
    QPointer<QNetworkReply> mRefreshReply;
    std::vector<std::function<void(bool)>> mRefreshWaiters;
};
