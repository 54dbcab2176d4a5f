#include "support/FakeOAuthServer.h"

#include <QCryptographicHash>

FakeOAuthServer::FakeOAuthServer(FakeHttpServer& http, const QString& clientId, const QString& clientSecret,
                                 const QString& redirectUri)
    : mHttp(http), mClientId(clientId), mClientSecret(clientSecret), mRedirectUri(redirectUri)
{
    mHttp.route("GET", QStringLiteral("/authorize"), [this](const FakeHttpRequest& r) { return onAuthorize(r); });
    mHttp.route("GET", QStringLiteral("/popup"), [this](const FakeHttpRequest&) {
        return FakeHttpResponse::html("<html><body>Signing in<script>setTimeout(function(){location.href='" +
                                      mPendingRedirect.toUtf8() + "';}, 50);</script></body></html>");
    });
    mHttp.route("POST", QStringLiteral("/token"), [this](const FakeHttpRequest& r) { return onToken(r); });
    mHttp.route("GET", QStringLiteral("/api/me"), [this](const FakeHttpRequest& r) {
        QString token = r.query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
        const QByteArray authorization = r.header("authorization");
        if (authorization.startsWith("Bearer ") || authorization.startsWith("OAuth "))
            token = QString::fromUtf8(authorization.mid(authorization.indexOf(' ') + 1));
        if (!mValidTokens.contains(token))
            return FakeHttpResponse::json(401, R"({"error":"invalid_token"})");
        return FakeHttpResponse::json(200, R"({"user":"tester"})");
    });
}

void FakeOAuthServer::alsoServe(const QString& authorizePath, const QString& tokenPath)
{
    mHttp.route("GET", authorizePath, [this](const FakeHttpRequest& r) { return onAuthorize(r); });
    mHttp.route("POST", tokenPath, [this](const FakeHttpRequest& r) { return onToken(r); });
}

QUrl FakeOAuthServer::redirectFor(const QUrl& authorizeUrl, QString* problem)
{
    const QUrlQuery query(authorizeUrl);
    const auto value = [&query](const char* name) {
        return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    };
    QString wrong;
    if (value("client_id") != mClientId)
        wrong = QStringLiteral("client_id");
    else if (value("redirect_uri") != mRedirectUri)
        wrong = QStringLiteral("redirect_uri");
    else if (value("response_type") != QLatin1String("code"))
        wrong = QStringLiteral("response_type");
    else if (value("code_challenge_method") != QLatin1String("S256") || value("code_challenge").size() != 43)
        wrong = QStringLiteral("code_challenge");
    else if (value("state").isEmpty())
        wrong = QStringLiteral("state");
    if (problem)
        *problem = wrong;
    if (!wrong.isEmpty())
        return QUrl();
    QUrl redirect(mRedirectUri);
    QUrlQuery answer;
    if (mMode == Authorize::Deny) {
        answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
    } else {
        const QString code = QStringLiteral("code-%1").arg(++mCodes);
        mCodeChallenges.insert(code, value("code_challenge"));
        mScopes.insert(code, value("scope").split(QLatin1Char(' '), Qt::SkipEmptyParts));
        answer.addQueryItem(QStringLiteral("code"), code);
    }
    answer.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(value("state"))));
    redirect.setQuery(answer);
    return redirect;
}

FakeHttpResponse FakeOAuthServer::onAuthorize(const FakeHttpRequest& request)
{
    QUrl url = mHttp.url(request.path);
    url.setQuery(request.query);
    QString problem;
    const QUrl redirect = redirectFor(url, &problem);
    if (redirect.isEmpty())
        return FakeHttpResponse::json(400, "{\"error\":\"invalid_request\",\"field\":\"" + problem.toUtf8() + "\"}");
    const QByteArray target = redirect.toEncoded();
    switch (mMode) {
    case Authorize::ScriptRedirect:
        return FakeHttpResponse::html("<html><body>Granting access<script>setTimeout(function(){location.href='" +
                                      target + "';}, 50);</script></body></html>");
    case Authorize::PopupRedirect:
        mPendingRedirect = QString::fromUtf8(target);
        return FakeHttpResponse::html("<html><body><a id='popup' href='/popup' target='_blank'>Sign in</a>"
                                      "</body></html>");
    case Authorize::Redirect302:
    case Authorize::Deny:
        break;
    }
    return FakeHttpResponse::redirect(redirect);
}

FakeHttpResponse FakeOAuthServer::refuse(const QString& problem)
{
    mLastProblem = problem;
    return FakeHttpResponse::json(400,
                                  "{\"error\":\"invalid_grant\",\"error_description\":\"" + problem.toUtf8() + "\"}");
}

FakeHttpResponse FakeOAuthServer::issue(const QStringList& scopes)
{
    mLastProblem.clear();
    ++mIssued;
    const QString access = QStringLiteral("access-%1").arg(mIssued);
    const QString refresh = QStringLiteral("refresh-%1").arg(mIssued);
    mValidTokens.insert(access);
    mRefreshTokens.insert(refresh);
    mScopes.insert(access, scopes);
    mScopes.insert(refresh, scopes);
    QByteArray scope = "\"read\"";
    if (mScopeList) {
        QStringList quoted;
        for (const QString& name : scopes)
            quoted << QLatin1Char('"') + name + QLatin1Char('"');
        scope = "[" + quoted.join(QLatin1Char(',')).toUtf8() + "]";
    }
    return FakeHttpResponse::json(200, QStringLiteral("{\"access_token\":\"%1\",\"refresh_token\":\"%2\","
                                                      "\"expires_in\":3600,\"token_type\":\"bearer\","
                                                      "\"scope\":%3,\"user_name\":\"tester\"}")
                                           .arg(access, refresh, QString::fromUtf8(scope))
                                           .toUtf8());
}

FakeHttpResponse FakeOAuthServer::onToken(const FakeHttpRequest& request)
{
    if (!mScripted.isEmpty())
        return mScripted.takeFirst();
    if (request.formValue(QStringLiteral("client_id")) != mClientId ||
        request.formValue(QStringLiteral("client_secret")) != mClientSecret)
        return refuse(QStringLiteral("client"));
    const QString grant = request.formValue(QStringLiteral("grant_type"));
    if (grant == QLatin1String("refresh_token")) {
        const QString refresh = request.formValue(QStringLiteral("refresh_token"));
        if (mRefuseRefresh || !mRefreshTokens.remove(refresh))
            return refuse(QStringLiteral("refresh_token"));
        return issue(mScopes.value(refresh));
    }
    if (grant != QLatin1String("authorization_code"))
        return refuse(QStringLiteral("grant_type"));
    const QString code = request.formValue(QStringLiteral("code"));
    if (!mCodeChallenges.contains(code))
        return refuse(QStringLiteral("code"));
    const QString challenge = mCodeChallenges.take(code);
    if (request.formValue(QStringLiteral("redirect_uri")) != mRedirectUri)
        return refuse(QStringLiteral("redirect_uri"));
    const QByteArray verifier = request.formValue(QStringLiteral("code_verifier")).toLatin1();
    const QByteArray expected = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (verifier.isEmpty() || QString::fromLatin1(expected) != challenge)
        return refuse(QStringLiteral("code_verifier"));
    return issue(mScopes.take(code));
}
