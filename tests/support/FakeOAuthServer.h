// An OAuth 2 authorization server on a FakeHttpServer, for one client:
//   GET  /authorize  checks client_id, redirect_uri, response_type and the
//                    S256 challenge, then sends the browser to the redirect
//                    URI with a code and the state (a 302, a page that sets
//                    location.href, a page whose link opens a popup that
//                    redirects, or "error=access_denied")
//   POST /token      grant_type authorization_code (checks code, redirect_uri,
//                    client id and secret, the PKCE verifier) or
//                    refresh_token; answers a JSON token reply
//   GET  /api/me     answers {"user":"tester"} to a valid access token (in
//                    "Authorization: Bearer" or "OAuth", or the query item
//                    "access_token"), 401 otherwise
// Tokens are "access-<n>" and "refresh-<n>"; each keeps the scopes its
// sign-in asked for (a refresh keeps them too).
#pragma once

#include "support/FakeHttpServer.h"

#include <QHash>
#include <QSet>
#include <QStringList>

class FakeOAuthServer
{
public:
    enum class Authorize
    {
        Redirect302,
        ScriptRedirect,
        PopupRedirect,
        Deny,
    };

    FakeOAuthServer(FakeHttpServer& http, const QString& clientId, const QString& clientSecret,
                    const QString& redirectUri);

    void setAuthorize(Authorize mode) { mMode = mode; }
    // The client's registered redirect address from now on (a test's
    // sign-ins take it on a port of their own, support/SignInPort.h).
    void setRedirectUri(const QString& redirectUri) { mRedirectUri = redirectUri; }
    QString redirectUri() const { return mRedirectUri; }
    // Serves the sign-in page and the token endpoint at further paths too
    // (a service's own paths).
    void alsoServe(const QString& authorizePath, const QString& tokenPath);
    // The next token replies (either grant), in order; afterwards the real ones.
    void scriptTokenReplies(const QList<FakeHttpResponse>& replies) { mScripted = replies; }
    // Expires every access token issued so far: the API answers 401.
    void expireTokens() { mValidTokens.clear(); }
    // Refresh tokens are refused from now on.
    void refuseRefresh(bool refuse) { mRefuseRefresh = refuse; }
    // Token replies give "scope" as a JSON array of the granted scopes (as
    // Twitch does) instead of the text "read".
    void setScopeList(bool list) { mScopeList = list; }
    // Whether an access token was issued and has not expired.
    bool isValidToken(const QString& token) const { return mValidTokens.contains(token); }
    // The scopes an issued token was granted (the sign-in's "scope" split at
    // the blanks).
    QStringList scopesOf(const QString& token) const { return mScopes.value(token); }

    QUrl authorizeUrl() const { return mHttp.url(QStringLiteral("/authorize")); }
    QUrl tokenUrl() const { return mHttp.url(QStringLiteral("/token")); }
    QUrl apiUrl() const { return mHttp.url(QStringLiteral("/api/me")); }

    // What the browser is sent to for an authorize URL (also without HTTP),
    // or an empty URL with the reason when the request is wrong.
    QUrl redirectFor(const QUrl& authorizeUrl, QString* problem = nullptr);
    // Why the last token request was refused ("" when it was not).
    QString lastTokenProblem() const { return mLastProblem; }
    int issuedTokens() const { return mIssued; }

private:
    FakeHttpResponse onAuthorize(const FakeHttpRequest& request);
    FakeHttpResponse onToken(const FakeHttpRequest& request);
    FakeHttpResponse issue(const QStringList& scopes);
    FakeHttpResponse refuse(const QString& problem);

    FakeHttpServer& mHttp;
    QString mClientId;
    QString mClientSecret;
    QString mRedirectUri;
    Authorize mMode = Authorize::Redirect302;
    QList<FakeHttpResponse> mScripted;
    bool mRefuseRefresh = false;
    bool mScopeList = false;
    QHash<QString, QString> mCodeChallenges; // code -> challenge
    QHash<QString, QStringList> mScopes;     // code, access or refresh token -> scopes
    QSet<QString> mValidTokens;
    QSet<QString> mRefreshTokens;
    QString mPendingRedirect;
    QString mLastProblem;
    int mIssued = 0;
    int mCodes = 0;
};
