#include "TwitterPeer.h"

#include "services/oauth/KTXBrowserSignIn.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

const QString kTwitterConsumerKey = QStringLiteral("tw-test-consumer");
const QString kStoredToken = QStringLiteral("stored-token-51a");

namespace {

// The callback address of the program's sign-in: on the port its sign-ins
// take the redirect on (a test's own, support/SignInPort.h).
QString signInCallback()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(KTXBrowserSignIn::redirectPort(8888));
}

const QString kConsumerSecret = QStringLiteral("tw-test-consumer-secret-e41");
const QString kStoredSecret = QStringLiteral("stored-secret-8c2");

QByteArray enc(const QString& text)
{
    return QUrl::toPercentEncoding(text); // leaves exactly ALPHA, DIGIT, "-", ".", "_", "~"
}

FakeHttpResponse unauthorized()
{
    return FakeHttpResponse::json(401, R"({"errors":[{"code":89,"message":"Invalid or expired token."}]})");
}

FakeHttpResponse form(const QByteArray& body)
{
    FakeHttpResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    r.body = body;
    return r;
}

} // namespace

QMap<QString, QString> TwitterPeer::oauthHeader(const FakeHttpRequest& request)
{
    QMap<QString, QString> result;
    QByteArray header = request.header("authorization").trimmed();
    if (!header.startsWith("OAuth "))
        return result;
    for (const QByteArray& part : header.mid(6).split(',')) {
        const int eq = part.indexOf('=');
        if (eq < 0)
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        if (value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        result.insert(QString::fromLatin1(QByteArray::fromPercentEncoding(part.left(eq).trimmed())),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return result;
}

bool TwitterPeer::signatureValid(const FakeHttpServer& server, const FakeHttpRequest& request, QString* token) const
{
    const QMap<QString, QString> header = oauthHeader(request);
    if (header.value(QStringLiteral("oauth_consumer_key")) != kTwitterConsumerKey ||
        header.value(QStringLiteral("oauth_signature_method")) != QLatin1String("HMAC-SHA1"))
        return false;
    const QString tokenValue = header.value(QStringLiteral("oauth_token"));
    if (!tokenValue.isEmpty() && !tokenSecrets.contains(tokenValue))
        return false;
    if (token)
        *token = tokenValue;

    QList<QPair<QByteArray, QByteArray>> params;
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (it.key() != QLatin1String("oauth_signature") && it.key() != QLatin1String("realm"))
            params.append({enc(it.key()), enc(it.value())});
    }
    for (const auto& item : request.query.queryItems(QUrl::FullyDecoded))
        params.append({enc(item.first), enc(item.second)});
    if (request.header("content-type").startsWith("application/x-www-form-urlencoded")) {
        for (const auto& item : QUrlQuery(QString::fromLatin1(request.body)).queryItems(QUrl::FullyDecoded))
            params.append({enc(item.first), enc(item.second)});
    }
    std::sort(params.begin(), params.end());
    QByteArray normalized;
    for (const auto& p : params)
        normalized += (normalized.isEmpty() ? "" : "&") + p.first + '=' + p.second;
    QUrl base = server.url(request.path);
    base.setQuery(QString());
    const QByteArray baseString =
        request.method.toUpper() + '&' + enc(base.toString()) + '&' + enc(QString::fromLatin1(normalized));
    const QByteArray key = enc(kConsumerSecret) + '&' + enc(tokenSecrets.value(tokenValue));
    const QByteArray expected = QMessageAuthenticationCode::hash(baseString, key, QCryptographicHash::Sha1).toBase64();
    return expected == header.value(QStringLiteral("oauth_signature")).toLatin1();
}

FakeHttpResponse TwitterPeer::signedAnswer(FakeHttpServer& server, const FakeHttpRequest& request, const QString& key,
                                           const std::function<FakeHttpResponse()>& fallback)
{
    QString token;
    if (!signatureValid(server, request, &token) || token.isEmpty()) {
        ++badSignatures;
        return unauthorized();
    }
    QList<FakeHttpResponse>& queued = mQueued[key];
    return queued.isEmpty() ? fallback() : queued.takeFirst();
}

void TwitterPeer::queue(const QString& pathOrCommand, const FakeHttpResponse& response)
{
    mQueued[pathOrCommand].append(response);
}

TwitterPeer::TwitterPeer()
{
    mStarted = api.start() && upload.start();
    tokenSecrets.insert(kStoredToken, kStoredSecret);

    api.route("POST", QStringLiteral("/oauth/request_token"), [this](const FakeHttpRequest& request) {
        const QMap<QString, QString> header = oauthHeader(request);
        if (!signatureValid(api, request) || !header.value(QStringLiteral("oauth_token")).isEmpty() ||
            header.value(QStringLiteral("oauth_callback")) != signInCallback()) {
            ++badSignatures;
            return unauthorized();
        }
        tokenSecrets.insert(QStringLiteral("temp-1"), QStringLiteral("temp-secret-1"));
        return form("oauth_token=temp-1&oauth_token_secret=temp-secret-1&oauth_callback_confirmed=true");
    });
    api.route("GET", QStringLiteral("/oauth/authorize"), [this](const FakeHttpRequest& request) {
        QUrl back(signInCallback() + QLatin1Char('/'));
        const QString token = lastCallbackToken.isEmpty() ? request.query.queryItemValue(QStringLiteral("oauth_token"))
                                                          : lastCallbackToken;
        back.setQuery(QStringLiteral("oauth_token=%1&oauth_verifier=verifier-1").arg(token));
        return FakeHttpResponse::redirect(back);
    });
    api.route("POST", QStringLiteral("/oauth/access_token"), [this](const FakeHttpRequest& request) {
        QString token;
        if (!signatureValid(api, request, &token) || token != QLatin1String("temp-1") ||
            oauthHeader(request).value(QStringLiteral("oauth_verifier")) != QLatin1String("verifier-1")) {
            ++badSignatures;
            return unauthorized();
        }
        tokenSecrets.insert(QStringLiteral("access-1"), QStringLiteral("access-secret-1"));
        return form("oauth_token=access-1&oauth_token_secret=access-secret-1&screen_name=tess_ter&user_id=4242");
    });
    for (const char* path : {"/1.1/statuses/update.json", "/1.1/account/update_profile.json"}) {
        const QString p = QString::fromLatin1(path);
        api.route("POST", p, [this, p](const FakeHttpRequest& request) {
            return signedAnswer(api, request, p, [] { return FakeHttpResponse::json(200, R"({"id_str":"1"})"); });
        });
    }
    const QString media = QStringLiteral("/1.1/media/upload.json");
    auto uploadHandler = [this](const FakeHttpRequest& request) {
        const QString command = request.method == "GET" ? request.query.queryItemValue(QStringLiteral("command"))
                                                        : request.formValue(QStringLiteral("command"));
        return signedAnswer(upload, request, command, [this, &request, command] {
            if (command == QLatin1String("INIT"))
                return FakeHttpResponse::json(200, R"({"media_id":7,"media_id_string":"7"})");
            if (command == QLatin1String("APPEND")) {
                appended += QByteArray::fromBase64(request.formValue(QStringLiteral("media_data")).toLatin1());
                segmentIndexes.append(request.formValue(QStringLiteral("segment_index")).toInt());
                FakeHttpResponse r;
                r.status = 204;
                return r;
            }
            if (command == QLatin1String("FINALIZE"))
                return FakeHttpResponse::json(200, R"({"media_id_string":"7"})");
            return FakeHttpResponse::json(200, R"({"processing_info":{"state":"succeeded"}})");
        });
    };
    upload.route("POST", media, uploadHandler);
    upload.route("GET", media, uploadHandler);

    KTXServiceEndpoint endpoint;
    endpoint.api = api.url(QStringLiteral("/"));
    endpoint.signIn = endpoint.api;
    endpoint.upload = upload.url(QStringLiteral("/"));
    endpoint.clientId = kTwitterConsumerKey;
    endpoint.clientSecret = kConsumerSecret;
    KTXServiceEndpoints_SetForTesting(AccountTypeTwitter, endpoint);
}

TwitterPeer::~TwitterPeer()
{
    KTXServiceEndpoints_ResetForTesting();
}

QVariantMap TwitterPeer::storedCredentials() const
{
    return QVariantMap{
        {QStringLiteral("token.") + kTwitterConsumerKey, kStoredToken},
        {QStringLiteral("tokensecret.") + kTwitterConsumerKey, kStoredSecret},
        {QStringLiteral("linked.") + kTwitterConsumerKey, QStringLiteral("1")},
        {QStringLiteral("extratokens.") + kTwitterConsumerKey,
         QStringLiteral(R"({"screen_name":"tess_ter","user_id":"4242"})")},
    };
}
