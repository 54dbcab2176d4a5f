/*
 * Serves a local imitation of Twitter's HTTP interface that the program under test signs in to,
 * posts to and uploads media to. Creating the peer starts the server, registers its routes and
 * points the program's Twitter endpoints at it, and destroying the peer undoes the redirection.
 * The upload and tweet handlers check a request's shape first, then pass it to a shared step that
 * verifies its OAuth signature and returns an answer queued by the test or a default one.
 * Successful answers move the upload state from initialize through append to finalize and, for
 * video and GIF, a status poll, and a tweet may name the media only after that. A separate server
 * at the end sends a response body one byte at a time.
 */
#include "TwitterPeer.h"

#include "services/oauth/KTXBrowserSignIn.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>
#include <memory>

const QString kTwitterConsumerKey = QStringLiteral("tw-test-consumer");
const QString kStoredToken = QStringLiteral("stored-token-51a");
const QString kTwitterMediaId = QStringLiteral("1880028106020515840");

namespace {

// The callback address of the program's sign-in: on the port its sign-ins
// take the redirect on (a test's own, support/SignInPort.h).
QString signInCallback()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(KTXBrowserSignIn::redirectPort(8888));
}

const QString kConsumerSecret = QStringLiteral("tw-test-consumer-secret-e41");
const QString kStoredSecret = QStringLiteral("stored-secret-8c2");
const QString kMediaPrefix = QStringLiteral("/2/media/upload");

// The values the service's media upload knows.
const QStringList kMediaTypes{"video/mp4",  "video/webm",  "video/mp2t", "video/quicktime",   "text/srt",
                              "text/vtt",   "image/jpeg",  "image/gif",  "image/bmp",         "image/png",
                              "image/webp", "image/pjpeg", "image/tiff", "model/gltf-binary", "model/vnd.usdz+zip"};
const QStringList kMediaCategories{"amplify_video", "tweet_gif", "tweet_image", "tweet_video",
                                   "dm_gif",        "dm_image",  "dm_video",    "subtitles"};

// Encodes names and values the way OAuth signatures require, so a space becomes %20 and not a plus
// sign. Both the parameters and the finished base string go through it.
QByteArray enc(const QString& text)
{
    return QUrl::toPercentEncoding(text); // leaves exactly ALPHA, DIGIT, "-", ".", "_", "~"
}

// The token endpoints answer in form encoding, unlike the JSON of the /2/ calls.
FakeHttpResponse form(const QByteArray& body)
{
    FakeHttpResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    r.body = body;
    return r;
}

FakeHttpResponse unauthorized()
{
    return TwitterPeer::problem(401, QStringLiteral("Unauthorized"), QStringLiteral("Unauthorized"));
}

FakeHttpResponse jsonAnswer(int status, const QJsonObject& body)
{
    return FakeHttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Accepts 0 and 5 but refuses 2.5, -1, the string "5" and a missing field, since only a JSON
// number passes isDouble().
bool isWholeNumber(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() >= 0 && std::floor(value.toDouble()) == value.toDouble();
}

bool isSuccess(const FakeHttpResponse& response)
{
    return response.status >= 200 && response.status < 300;
}

// Whether an answer to finalize or a status poll lets the media be posted:
// a success that names no processing, or processing that succeeded.
bool answerMakesReady(const FakeHttpResponse& response, bool finalizing)
{
    if (!isSuccess(response))
        return false;
    const QJsonObject data = QJsonDocument::fromJson(response.body).object().value(QStringLiteral("data")).toObject();
    // Without processing_info the two calls differ: a finalize answer means there is nothing to
    // wait for, while a poll answer says nothing about success. A body that is not a JSON object
    // counts as having no processing_info.
    if (!data.contains(QStringLiteral("processing_info")))
        return finalizing;
    return data.value(QStringLiteral("processing_info")).toObject().value(QStringLiteral("state")).toString() ==
           QLatin1String("succeeded");
}

} // namespace

// Returns the decoded parameters of the Authorization header, or an empty map when the scheme is
// not OAuth. Splitting comes before decoding because a comma inside a value travels as %2C:
// oauth_nonce="a%2Cb" stays one part and then decodes to a,b. If a name is repeated, the last one
// wins.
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

QJsonObject TwitterPeer::json(const FakeHttpRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Maps each field name to its raw bytes, so binary media survives unchanged. The map is empty when
// the content type is not multipart or has no boundary, which callers see as missing fields.
QMap<QString, QByteArray> TwitterPeer::multipart(const FakeHttpRequest& request)
{
    QMap<QString, QByteArray> fields;
    const QByteArray type = request.header("content-type");
    const int at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data") || at < 0)
        return fields;
    QByteArray boundary = type.mid(at + 9).trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    int from = request.body.indexOf(delimiter);
    while (from >= 0) {
        from += delimiter.size();
        if (request.body.mid(from, 2) == "--")
            break; // the closing delimiter
        // The CRLF in front of a delimiter belongs to the delimiter, so it is searched for
        // together with it and left out of the content. A body that breaks off before the next
        // delimiter loses its unfinished part.
        const int next = request.body.indexOf("\r\n" + delimiter, from);
        if (next < 0)
            break;
        // With boundary B and the body --B CRLF H CRLF CRLF xy CRLF --B--, from is 3 and next is
        // 12, so the part is the 7 bytes from position 5. Its headers end at 1, and the content
        // from 1 + 4 on is xy.
        const QByteArray part = request.body.mid(from + 2, next - from - 2); // after the CRLF of the delimiter
        const int headersEnd = part.indexOf("\r\n\r\n");
        if (headersEnd >= 0) {
            const QByteArray headers = part.left(headersEnd);
            const int name = headers.indexOf("name=\"");
            if (name >= 0) {
                const int end = headers.indexOf('"', name + 6);
                fields.insert(QString::fromUtf8(headers.mid(name + 6, end - name - 6)), part.mid(headersEnd + 4));
            }
        }
        // Skips the CRLF so that from stands on the delimiter itself, as the start of the loop
        // expects. In the example above that is 14, then 17, where the closing dashes end the
        // loop.
        from = next + 2;
    }
    return fields;
}

FakeHttpResponse TwitterPeer::problem(int status, const QString& title, const QString& detail)
{
    FakeHttpResponse r = jsonAnswer(
        status,
        QJsonObject{{"title", title}, {"detail", detail}, {"type", QStringLiteral("about:blank")}, {"status", status}});
    // Assigned and not appended, so the answer carries a single content type whatever the JSON
    // helper had set.
    r.headers = {qMakePair(QByteArray("Content-Type"), QByteArray("application/problem+json"))};
    return r;
}

// Recomputes the HMAC-SHA1 signature from the request as received and compares it with the one
// sent. An unknown token fails, but a missing one passes if the signature fits, because the first
// sign-in request has none. Callers must therefore check the token themselves.
bool TwitterPeer::signatureValid(const FakeHttpServer& server, const FakeHttpRequest& request, QString* token) const
{
    const QMap<QString, QString> header = oauthHeader(request);
    if (header.value(QStringLiteral("oauth_consumer_key")) != kTwitterConsumerKey ||
        header.value(QStringLiteral("oauth_signature_method")) != QLatin1String("HMAC-SHA1"))
        return false;
    const QString tokenValue = header.value(QStringLiteral("oauth_token"));
    if (!tokenValue.isEmpty() && !tokenSecrets.contains(tokenValue))
        return false;
    // Filled in before the signature is compared, so the caller may rely on it only when the
    // result is true.
    if (token)
        *token = tokenValue;

    // The base string: the OAuth parameters, the query and a form body (a
    // JSON or multipart body takes no part).
    QList<QPair<QByteArray, QByteArray>> params;
    for (auto it = header.begin(); it != header.end(); ++it) {
        // The signature cannot cover itself, and OAuth leaves realm out of the signed parameters.
        if (it.key() != QLatin1String("oauth_signature") && it.key() != QLatin1String("realm"))
            params.append({enc(it.key()), enc(it.value())});
    }
    for (const auto& item : request.query.queryItems(QUrl::FullyDecoded))
        params.append({enc(item.first), enc(item.second)});
    if (request.header("content-type").startsWith("application/x-www-form-urlencoded")) {
        for (const auto& item : QUrlQuery(QString::fromLatin1(request.body)).queryItems(QUrl::FullyDecoded))
            params.append({enc(item.first), enc(item.second)});
    }
    // OAuth orders the parameters by encoded name and then by encoded value, so sorting has to
    // follow the encoding. Comparing pairs gives that order, also for repeated names.
    std::sort(params.begin(), params.end());
    QByteArray normalized;
    for (const auto& p : params)
        normalized += (normalized.isEmpty() ? "" : "&") + p.first + '=' + p.second;
    // The query's parameters are already in the normalized list, so the URL is signed without
    // them.
    QUrl base = server.url(request.path);
    base.setQuery(QString());
    // The parameters are encoded a second time here: a query value "a b" enters the list as a%20b
    // and the base string as a%2520b.
    const QByteArray baseString =
        request.method.toUpper() + '&' + enc(base.toString()) + '&' + enc(QString::fromLatin1(normalized));
    // The ampersand stays even when the request has no token and the second half of the key is
    // empty.
    const QByteArray key = enc(kConsumerSecret) + '&' + enc(tokenSecrets.value(tokenValue));
    const QByteArray expected = QMessageAuthenticationCode::hash(baseString, key, QCryptographicHash::Sha1).toBase64();
    return expected == header.value(QStringLiteral("oauth_signature")).toLatin1();
}

// The common last step of the upload and tweet handlers. A request without a token or with a wrong
// signature gets 401 and uses up no queued answer. Otherwise the oldest answer queued for the step
// is taken, and fallback runs only if there is none.
FakeHttpResponse TwitterPeer::signedAnswer(const FakeHttpRequest& request, const QString& step,
                                           const std::function<FakeHttpResponse()>& fallback)
{
    QString token;
    if (!signatureValid(api, request, &token) || token.isEmpty()) {
        ++badSignatures;
        return unauthorized();
    }
    QList<FakeHttpResponse>& queued = mQueued[step];
    return queued.isEmpty() ? fallback() : queued.takeFirst();
}

// Counts requests with a wrong shape or order separately from badSignatures, so a test can tell
// the two failures apart.
FakeHttpResponse TwitterPeer::refuse(int status, const QString& title, const QString& detail)
{
    ++refused;
    return problem(status, title, detail);
}

// Sets the answer to a coming request of a step, first in, first out. Steps that look here are
// "request_token", "tweet", "initialize", "append", "finalize" and "status". The upload state
// follows the queued answer too: a queued error leaves the step undone, so a retry can be tested.
void TwitterPeer::queue(const QString& step, const FakeHttpResponse& response)
{
    mQueued[step].append(response);
}

// The fields that the default finalize and status answers share; each of them adds its own
// processing_info where needed.
QJsonObject TwitterPeer::mediaData() const
{
    return QJsonObject{{"id", kTwitterMediaId},
                       {"media_key", QStringLiteral("3_") + kTwitterMediaId},
                       {"size", double(mTotalBytes)},
                       {"expires_after_secs", 86400}};
}

FakeHttpResponse TwitterPeer::tweet(const FakeHttpRequest& request)
{
    if (!request.header("content-type").startsWith("application/json"))
        return refuse(415, QStringLiteral("Unsupported Media Type"),
                      QStringLiteral("The request must be sent as application/json."));
    const QJsonObject body = json(request);
    // Text must be present even when media is attached, though an empty string is accepted.
    if (!body.value(QStringLiteral("text")).isString())
        return refuse(400, QStringLiteral("Invalid Request"),
                      QStringLiteral("One or more parameters to your request was invalid."));
    if (body.contains(QStringLiteral("media"))) {
        const QJsonArray ids =
            body.value(QStringLiteral("media")).toObject().value(QStringLiteral("media_ids")).toArray();
        // Exactly one id is accepted, and only once finalize or a status poll has made the media
        // ready. A tweet sent while processing is pending is refused.
        if (ids.size() != 1 || ids.first().toString() != kTwitterMediaId || !mReady)
            return refuse(400, QStringLiteral("Invalid Request"), QStringLiteral("Your media IDs are invalid."));
    }
    // Capturing body by reference is fine because signedAnswer calls the function before it
    // returns. The id is 1000 plus the number of recorded tweet requests, so 2 of them give 1002.
    return signedAnswer(request, QStringLiteral("tweet"), [this, &body] {
        return jsonAnswer(201, QJsonObject{{"data", QJsonObject{{"id", QString::number(1000 + tweets().size())},
                                                                {"text", body.value(QStringLiteral("text"))}}}});
    });
}

FakeHttpResponse TwitterPeer::initialize(const FakeHttpRequest& request)
{
    if (!request.header("content-type").startsWith("application/json"))
        return refuse(415, QStringLiteral("Unsupported Media Type"),
                      QStringLiteral("The request must be sent as application/json."));
    const QJsonObject body = json(request);
    // A missing field reads as an empty string or a non-number, so it is refused like an unknown
    // value.
    if (!kMediaTypes.contains(body.value(QStringLiteral("media_type")).toString()) ||
        !kMediaCategories.contains(body.value(QStringLiteral("media_category")).toString()) ||
        !isWholeNumber(body.value(QStringLiteral("total_bytes"))))
        return refuse(400, QStringLiteral("Invalid Request"),
                      QStringLiteral("One or more parameters to your request was invalid."));
    const FakeHttpResponse answer = signedAnswer(request, QStringLiteral("initialize"), [] {
        return jsonAnswer(200, QJsonObject{{"data", QJsonObject{{"id", kTwitterMediaId},
                                                                {"media_key", QStringLiteral("3_") + kTwitterMediaId},
                                                                {"expires_after_secs", 86400}}}});
    });
    // Only a successful answer starts a new upload and discards the previous one's segments. After
    // an error the earlier state stays as it was.
    if (isSuccess(answer)) {
        mTotalBytes = qint64(body.value(QStringLiteral("total_bytes")).toDouble());
        mCategory = body.value(QStringLiteral("media_category")).toString();
        mFinalized = false;
        mReady = false;
        appended.clear();
        segmentIndexes.clear();
    }
    return answer;
}

FakeHttpResponse TwitterPeer::append(const FakeHttpRequest& request)
{
    const QMap<QString, QByteArray> fields = multipart(request);
    if (!request.header("content-type").startsWith("multipart/form-data"))
        return refuse(415, QStringLiteral("Unsupported Media Type"),
                      QStringLiteral("The segment must be sent as multipart/form-data."));
    bool isNumber = false;
    const int index = fields.value(QStringLiteral("segment_index")).toInt(&isNumber);
    // A successful initialize stores a total of zero or more, so a negative one means that no
    // upload has begun. Nothing may be added after finalize. A missing segment_index fails the
    // number conversion and is refused here as well.
    if (mTotalBytes < 0 || mFinalized || !isNumber || index < 0 || index > 999 ||
        !fields.contains(QStringLiteral("media")))
        return refuse(400, QStringLiteral("Invalid Request"),
                      QStringLiteral("One or more parameters to your request was invalid."));
    const FakeHttpResponse answer = signedAnswer(request, QStringLiteral("append"), [] {
        return jsonAnswer(200, QJsonObject{{"data", QJsonObject{{"expires_at", 1900000000}}}});
    });
    if (isSuccess(answer)) {
        // Bytes are joined in order of arrival, not by index; segmentIndexes keeps the order for a
        // test to compare. A failed append adds nothing, so sending the segment again does not
        // double its bytes.
        appended += fields.value(QStringLiteral("media"));
        segmentIndexes.append(index);
    }
    return answer;
}

FakeHttpResponse TwitterPeer::finalize(const FakeHttpRequest& request)
{
    // The bytes received must match the announced total exactly. With a total of 10, segments of 6
    // and 4 pass, while 6 alone is refused.
    if (mTotalBytes < 0 || mFinalized || appended.size() != mTotalBytes)
        return refuse(400, QStringLiteral("Invalid Request"),
                      QStringLiteral("The media's segments do not add up to its total_bytes."));
    const FakeHttpResponse answer = signedAnswer(request, QStringLiteral("finalize"), [this] {
        QJsonObject data = mediaData();
        // Videos and GIFs begin as pending and need a status poll before they can be posted. Other
        // categories get no processing_info and are ready at once.
        if (mCategory == QLatin1String("tweet_video") || mCategory == QLatin1String("tweet_gif"))
            data.insert(QStringLiteral("processing_info"), QJsonObject{{"state", "pending"}, {"check_after_secs", 1}});
        return jsonAnswer(200, QJsonObject{{"data", data}});
    });
    // A failed finalize leaves the upload open, so it can be repeated without sending the segments
    // again.
    if (isSuccess(answer))
        mFinalized = true;
    mReady = answerMakesReady(answer, true);
    return answer;
}

FakeHttpResponse TwitterPeer::status(const FakeHttpRequest& request)
{
    // Polling makes sense only after a successful finalize, so an earlier poll is refused.
    if (request.query.queryItemValue(QStringLiteral("command")) != QLatin1String("STATUS") ||
        request.query.queryItemValue(QStringLiteral("media_id")) != kTwitterMediaId || !mFinalized)
        return refuse(400, QStringLiteral("Invalid Request"),
                      QStringLiteral("One or more parameters to your request was invalid."));
    const FakeHttpResponse answer = signedAnswer(request, QStringLiteral("status"), [this] {
        QJsonObject data = mediaData();
        data.insert(QStringLiteral("processing_info"), QJsonObject{{"state", "succeeded"}, {"progress_percent", 100}});
        return jsonAnswer(200, QJsonObject{{"data", data}});
    });
    // Readiness is kept once reached: a later poll that fails or reports pending does not take it
    // back.
    mReady = mReady || answerMakesReady(answer, false);
    return answer;
}

QList<FakeHttpRequest> TwitterPeer::mediaRequests() const
{
    QList<FakeHttpRequest> result;
    for (const FakeHttpRequest& request : api.requests()) {
        if (request.path.startsWith(kMediaPrefix))
            result.append(request);
    }
    return result;
}

// Names the upload calls for comparison with an expected sequence, such as initialize, append,
// finalize, status. Polls go to the bare upload path and are recognised by their method, while the
// others are named by the last part of their path. Refused calls are listed too.
QStringList TwitterPeer::mediaSteps() const
{
    QStringList steps;
    for (const FakeHttpRequest& request : mediaRequests())
        steps.append(request.method == "GET" ? QStringLiteral("status") : request.path.section(QLatin1Char('/'), -1));
    return steps;
}

QList<FakeHttpRequest> TwitterPeer::tweets() const
{
    return api.requestsTo(QStringLiteral("/2/tweets"));
}

TwitterPeer::TwitterPeer()
{
    mStarted = api.start();
    // Makes the token from storedCredentials() known, so a test can post without signing in first.
    tokenSecrets.insert(kStoredToken, kStoredSecret);

    api.route("POST", QStringLiteral("/oauth/request_token"), [this](const FakeHttpRequest& request) {
        const QMap<QString, QString> header = oauthHeader(request);
        // The first leg has no token yet, so one that carries a token is rejected, as is a
        // callback other than the program's own. Both count as bad signatures.
        if (!signatureValid(api, request) || !header.value(QStringLiteral("oauth_token")).isEmpty() ||
            header.value(QStringLiteral("oauth_callback")) != signInCallback()) {
            ++badSignatures;
            return unauthorized();
        }
        QList<FakeHttpResponse>& queued = mQueued[QStringLiteral("request_token")];
        if (!queued.isEmpty())
            return queued.takeFirst();
        // The temporary secret must be known by the next leg, whose signature is made with it. A
        // queued answer skips this, so the exchange then fails unless the token was registered
        // before.
        tokenSecrets.insert(QStringLiteral("temp-1"), QStringLiteral("temp-secret-1"));
        return form("oauth_token=temp-1&oauth_token_secret=temp-secret-1&oauth_callback_confirmed=true");
    });
    // Plays the user's consent by redirecting straight to the program's callback with a verifier.
    // A non-empty lastCallbackToken replaces the requested token, which lets a test return one
    // that does not match.
    api.route("GET", QStringLiteral("/oauth/authorize"), [this](const FakeHttpRequest& request) {
        QUrl back(signInCallback() + QLatin1Char('/'));
        const QString token = lastCallbackToken.isEmpty() ? request.query.queryItemValue(QStringLiteral("oauth_token"))
                                                          : lastCallbackToken;
        back.setQuery(QStringLiteral("oauth_token=%1&oauth_verifier=verifier-1").arg(token));
        return FakeHttpResponse::redirect(back);
    });
    api.route("POST", QStringLiteral("/oauth/access_token"), [this](const FakeHttpRequest& request) {
        QString token;
        // The exchange must be signed with the temporary token and carry the verifier that the
        // redirect handed out.
        if (!signatureValid(api, request, &token) || token != QLatin1String("temp-1") ||
            oauthHeader(request).value(QStringLiteral("oauth_verifier")) != QLatin1String("verifier-1")) {
            ++badSignatures;
            return unauthorized();
        }
        // From here on, requests signed with the access token pass signatureValid().
        tokenSecrets.insert(QStringLiteral("access-1"), QStringLiteral("access-secret-1"));
        return form("oauth_token=access-1&oauth_token_secret=access-secret-1&screen_name=tess_ter&user_id=4242");
    });

    api.route("POST", QStringLiteral("/2/tweets"), [this](const FakeHttpRequest& request) { return tweet(request); });
    api.route("POST", kMediaPrefix + QStringLiteral("/initialize"),
              [this](const FakeHttpRequest& request) { return initialize(request); });
    api.route("POST", kMediaPrefix + QLatin1Char('/') + kTwitterMediaId + QStringLiteral("/append"),
              [this](const FakeHttpRequest& request) { return append(request); });
    api.route("POST", kMediaPrefix + QLatin1Char('/') + kTwitterMediaId + QStringLiteral("/finalize"),
              [this](const FakeHttpRequest& request) { return finalize(request); });
    api.route("GET", kMediaPrefix, [this](const FakeHttpRequest& request) { return status(request); });

    // Done last, when the server and its routes are in place.
    KTXServiceEndpoints_SetForTesting(AccountTypeTwitter, endpoint());
}

TwitterPeer::~TwitterPeer()
{
    KTXServiceEndpoints_ResetForTesting();
}

// Sign-in, API and upload share one server root; the paths alone tell them apart.
KTXServiceEndpoint TwitterPeer::endpoint() const
{
    KTXServiceEndpoint endpoint;
    endpoint.api = api.url(QStringLiteral("/"));
    endpoint.signIn = endpoint.api;
    endpoint.upload = endpoint.api;
    endpoint.clientId = kTwitterConsumerKey;
    endpoint.clientSecret = kConsumerSecret;
    return endpoint;
}

// What the program would have stored after an earlier sign-in. The keys end in the consumer key,
// and the token and secret must match the pair registered in the constructor, or signed requests
// get 401.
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

// --- The trickling peer ------------------------------------------------------

namespace {

// The body that is announced; at a byte per interval it never ends while a
// test runs, and the trickle stops with it at the latest.
constexpr int kTrickledBodyBytes = 100000;

} // namespace

TricklingServer::TricklingServer(int intervalMs) : mIntervalMs(intervalMs) {}

bool TricklingServer::start()
{
    // Port 0 lets the system choose a free port, so url() is meaningful only after this has
    // succeeded.
    return listen(QHostAddress::LocalHost, 0);
}

QUrl TricklingServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(serverPort()));
}

// Waits for the end of the request's headers, sends the response headers at once and then one byte
// per interval. A client that only watches for silence longer than the interval keeps waiting; a
// limit on the whole request is what ends it.
void TricklingServer::incomingConnection(qintptr descriptor)
{
    struct Trickle
    {
        QByteArray head;
        bool answered = false;
        int sent = 0;
    };
    // Shared by both handlers below, which outlive this function, and freed when the socket and
    // its connections go.
    auto state = std::make_shared<Trickle>();
    auto* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    // As a child of the socket the timer goes with it, so no tick can reach a deleted socket.
    auto* timer = new QTimer(socket);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(timer, &QTimer::timeout, socket, [socket, timer, state] {
        // The count rises before the test, so tick 100000 still writes and tick 100001 stops the
        // timer. The bytes sent thus match the announced length.
        if (++state->sent > kTrickledBodyBytes) {
            timer->stop();
            return;
        }
        socket->write(" ");
    });
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, timer, state] {
        const QByteArray data = socket->readAll();
        if (state->answered)
            return; // the rest of the request's body
        // The blank line may be split between two reads, so the search covers everything received
        // so far.
        state->head += data;
        if (!state->head.contains("\r\n\r\n"))
            return;
        state->answered = true;
        socket->write("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(kTrickledBodyBytes) + "\r\n\r\n");
        // Started only after the response headers are written, so no body byte can precede them.
        timer->start(mIntervalMs);
    });
}
