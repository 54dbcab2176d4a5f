// The Twitch service against local peers: linking from stored tokens with
// the identity reply, game and title, clips, the answers without a
// connection, the viewer count over libcurl with its repeater, reposts after
// a relink and token refreshes.
#include "TwitchFixture.h"

#include "services/oauth/AuthInMemorySettingsStore.h"
#include "services/twitch/KTXTwitchConnection.h"
#include "services/twitch/KTXTwitchNetworking.h"
#include "support/FakeOAuthServer.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <curl/curl.h>

#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>

namespace {

FakeHttpResponse json(int status, const char* body)
{
    return FakeHttpResponse::json(status, QByteArray(body));
}

QHostInfo failedLookup(const QString& host)
{
    QHostInfo info;
    info.setHostName(host);
    info.setError(QHostInfo::HostNotFound);
    info.setErrorString(QStringLiteral("Host not found"));
    return info;
}

class Twitch : public TwitchFixture
{
};

bool hasCommand(const QList<QByteArray>& lines, const QByteArray& verb)
{
    for (const QByteArray& line : lines) {
        if (line == verb || line.startsWith(verb + ' '))
            return true;
    }
    return false;
}

TEST_F(Twitch, LinksFromStoredTokensFillsTheSettingsAndJoinsTheChat)
{
    QtMessageCapture capture;
    LogCapture log;
    const QVariantMap repost{{"RepostTypeKey", 2}};
    makeService();
    EXPECT_EQ(service->accountType(), AccountTypeTwitch);
    EXPECT_EQ(service->networkingThread()->objectName(), "TwitchNetworking");
    EXPECT_TRUE(service->networkingThread()->isRunning());
    service->linkAccount(repost, KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
    settle(1);
    ASSERT_EQ(results.linkedQueries.size(), 1);
    EXPECT_EQ(results.linkedQueries[0], QVariant(repost));
    const KTXAccountsSettingsMap s = results.linkedSettings[0];
    EXPECT_EQ(s.value("displayName"), "Tess");
    EXPECT_EQ(s.value("id"), kUserId);
    EXPECT_EQ(s.value("name"), kLogin);
    EXPECT_EQ(s.value("email"), "tess@example.com");
    EXPECT_EQ(s.value("logo"), "https://img/tess.png");
    EXPECT_EQ(s.value("twitchAccountCreationDate"), "2016-01-02T03:04:05Z");
    EXPECT_EQ(s.value("isPartner"), true);
    EXPECT_EQ(s.value("isEmailVerified"), false);
    EXPECT_EQ(s.value("token").toMap(), storedCredentials());
    EXPECT_GT(s.value("createTime").toLongLong(), 0);
    EXPECT_EQ(s.size(), 10);

    // The identity request carries the token in its header only.
    const auto requests = rest->http.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/kraken/user");
    EXPECT_EQ(requests[0].header("authorization"), "OAuth " + kStoredAccess.toUtf8());
    EXPECT_EQ(requests[0].header("accept"), "application/vnd.twitchtv.v5+json");
    EXPECT_EQ(requests[0].header("client-id"), kClientId.toUtf8());
    EXPECT_TRUE(requests[0].query.isEmpty());

    // The chat registers with the token as password and joins the channel
    // once the server has welcomed it.
    ASSERT_TRUE(waitUntil([&] { return irc->commands("JOIN").size() == 1; }));
    EXPECT_EQ(irc->commands("PASS"), QList<QByteArray>{"PASS :oauth:" + kStoredAccess.toUtf8()});
    EXPECT_EQ(irc->commands("NICK"), QList<QByteArray>{"NICK tess"});
    ASSERT_EQ(irc->commands("USER").size(), 1);
    EXPECT_TRUE(irc->commands("USER")[0].startsWith("USER tess ")) << irc->commands("USER")[0].toStdString();
    EXPECT_EQ(irc->commands("JOIN"), QList<QByteArray>{"JOIN #tess"});
    EXPECT_TRUE(waitUntil([&] { return logged(log, "IrcClient::onConnected", "Twitch just connected"); }));

    // Neither the traces nor the log carry the token.
    bool sawLinkTrace = false;
    for (const QString& line : capture.lines()) {
        EXPECT_FALSE(line.contains(kStoredAccess)) << line.toStdString();
        sawLinkTrace = sawLinkTrace || line == "### Twitch RESP(REF: 1971, ERR: 0): ***";
    }
    EXPECT_TRUE(sawLinkTrace);
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find(kStoredAccess.toStdString()), std::string::npos) << line;
}

TEST_F(Twitch, IdentityRepliesOfTheWrongKindsFailTheLinking)
{
    struct Case
    {
        const char* name;
        FakeHttpResponse reply;
    } cases[] = {
        {"no e-mail", json(200, R"({"_id":"4711","name":"tess","display_name":"Tess"})")},
        {"e-mail null", json(200, R"({"email":null,"_id":"4711","name":"tess","display_name":"Tess"})")},
        {"name a number ends the reading", json(200, R"({"email":"t@e","name":5,"display_name":"Tess","_id":"4711"})")},
        {"id a number", json(200, R"({"email":"t@e","name":"tess","display_name":"Tess","_id":4711})")},
        {"not json", json(200, "<html>")},
        {"an array", json(200, R"([{"email":"t@e"}])")},
        {"refused", json(401, R"({"status":401})")},
        {"server error", json(500, "{}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rest->script("GET /kraken/user", {c.reply});
        makeService();
        service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
        settle(1);
        EXPECT_EQ(results.failed, 1);
        EXPECT_TRUE(results.reconnects.isEmpty());
    }
    EXPECT_EQ(irc->connections(), 0);

    // A wrong kind after the four needed fields ends the reading there: the
    // account links with the later fields left empty.
    rest->script("GET /kraken/user", {json(200, R"({"email":"t@e","name":"tess","display_name":"Tess","_id":"4711",)"
                                                R"("partnered":"yes","created_at":"2016","logo":"l"})")});
    makeService();
    service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
    settle(1);
    ASSERT_EQ(results.linkedSettings.size(), 1);
    EXPECT_EQ(results.linkedSettings[0].value("isPartner"), false);
    EXPECT_EQ(results.linkedSettings[0].value("twitchAccountCreationDate"), "");
    EXPECT_EQ(results.linkedSettings[0].value("logo"), "");
}

TEST_F(Twitch, GameAndTitleBodies)
{
    struct Case
    {
        const char* game;
        const char* title;
        const char* body;
    } cases[] = {
        {"", "Live", R"({"channel":{"status": "Live"  }})"},
        {"Chess", "Live", R"({"channel":{"status": "Live" , "game": "Chess"}})"},
        {"Chess", "", R"({"channel":{  "game": "Chess"}})"},
        {"", "", R"({"channel":{  }})"},
        {"", R"(Say "hi")", R"({"channel":{"status": "Say \"hi\""  }})"},
        {R"(C:\games)", "", R"({"channel":{  "game": "C:\\games"}})"},
        {"%2", "100% %1", R"({"channel":{"status": "100% %1" , "game": "%2"}})"},
        {"", "a\nb\tc\x01", R"({"channel":{"status": "a\nb\tc\u0001"  }})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const QByteArray body = KTXTwitch::gameAndStatusBody(QString::fromUtf8(c.game), QString::fromUtf8(c.title));
        EXPECT_EQ(body, QByteArray(c.body));
        // Whatever the texts hold, the body is JSON with them as they were.
        const QJsonObject channel = QJsonDocument::fromJson(body).object().value("channel").toObject();
        EXPECT_EQ(channel.value("status").toString(), QString::fromUtf8(c.title));
        EXPECT_EQ(channel.value("game").toString(), QString::fromUtf8(c.game));
    }
    EXPECT_EQ(KTXTwitch::gameAndStatusBody(QStringLiteral("Schach"), QStringLiteral("Grüße")),
              QStringLiteral(R"({"channel":{"status": "Grüße" , "game": "Schach"}})").toUtf8());
}

TEST_F(Twitch, SetsGameAndTitleWithTheHeadersAndAnswersOneOnAnyError)
{
    linkStored(false);
    service->setGameAndStatus(QStringLiteral("Chess"), QStringLiteral("Live"));
    settle(1);
    EXPECT_EQ(results.all[0].signal, "game");
    EXPECT_EQ(results.all[0].number, 0);
    const auto requests = rest->http.requestsTo("/kraken/channels/4711");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].body, R"({"channel":{"status": "Live" , "game": "Chess"}})");
    EXPECT_EQ(requests[0].header("authorization"), "OAuth " + kStoredAccess.toUtf8());
    EXPECT_EQ(requests[0].header("content-type"), "application/json;charset=utf-8");
    EXPECT_EQ(requests[0].header("accept"), "application/vnd.twitchtv.v5+json");
    EXPECT_EQ(requests[0].header("client-id"), kClientId.toUtf8());
    EXPECT_TRUE(requests[0].query.isEmpty());

    // A server error and a refused token (after the refresh the requestor
    // tries, which fails and forgets the token) both answer 1.
    for (const FakeHttpResponse& reply : {json(500, "{}"), json(401, R"({"status":401})")}) {
        results.clear();
        rest->script("PUT /kraken/channels/4711", {reply, reply});
        service->setGameAndStatus(QString(), QStringLiteral("Live"));
        settle(1);
        EXPECT_EQ(results.all[0].number, 1);
    }
}

TEST_F(Twitch, ClipRepliesAndErrors)
{
    linkStored(false);
    struct Case
    {
        const char* name;
        FakeHttpResponse reply;
        int number;
        const char* clip;
    } cases[] = {
        {"first non-empty edit_url",
         json(202, R"({"data":[{"id":"a","edit_url":""},{"id":"b"},{"id":"c","edit_url":"https://c/edit"}]})"), 0,
         "https://c/edit"},
        {"data not an array", json(202, R"({"data":{"edit_url":"https://x"}})"), 0, ""},
        {"empty data", json(202, R"({"data":[]})"), 0, ""},
        {"not json", json(202, "clip made"), 0, ""},
        {"other error", json(503, R"({"status":503})"), 1, ""},
        {"error without status", json(400, "bad"), 1, ""},
        // Last: the failed refresh after a 401 forgets the token.
        {"refused token", json(401, R"({"error":"Unauthorized","status":401})"), 204, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        rest->http.clearRequests();
        // A 401 is retried once after a refresh attempt: the same answer twice.
        rest->script("POST /helix/clips", {c.reply, c.reply});
        service->createClip();
        settle(1);
        ASSERT_EQ(results.all.size(), 1);
        EXPECT_EQ(results.all[0].signal, "clip");
        EXPECT_EQ(results.all[0].number, c.number);
        EXPECT_EQ(results.all[0].text, c.clip);
    }
    rest->http.clearRequests();
    results.clear();
    linkStored(false);
    service->createClip();
    settle(1);
    const auto requests = rest->http.requestsTo("/helix/clips");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].query.toString(), "broadcaster_id=4711");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kStoredAccess.toUtf8());
    EXPECT_EQ(requests[0].header("client-id"), kClientId.toUtf8());
    EXPECT_TRUE(requests[0].body.isEmpty());
}

TEST_F(Twitch, EachRequestorServesOneRequestAtATime)
{
    linkStored(false);
    FakeHttpResponse slow = json(200, "{}");
    slow.delayMs = 300;
    rest->script("PUT /kraken/channels/4711", {slow});
    service->setGameAndStatus(QStringLiteral("Chess"), QStringLiteral("Live"));
    service->setGameAndStatus(QStringLiteral("Go"), QStringLiteral("Live"));
    service->createClip(); // the bearer requestor is free
    settle(3, 400);
    ASSERT_EQ(results.all.size(), 3);
    EXPECT_EQ(results.all[0].signal, "game"); // refused at once
    EXPECT_EQ(results.all[0].number, 1);
    EXPECT_EQ(results.all[1].signal, "clip");
    EXPECT_EQ(results.all[1].number, 0);
    EXPECT_EQ(results.all[2].signal, "game");
    EXPECT_EQ(results.all[2].number, 0);
    EXPECT_EQ(rest->http.requestsTo("/kraken/channels/4711").size(), 1);
}

TEST_F(Twitch, WithoutAConnectionRequestsAnswer1235OrThreeAndSendNothing)
{
    for (const bool resolves : {true, false}) {
        SCOPED_TRACE(resolves ? "host resolves" : "host unknown");
        if (!resolves)
            KTXServiceEndpoints_SetHostLookupForTesting(&failedLookup);
        makeService();
        service->postChatMessage(QStringLiteral("hello"));
        service->setGameAndStatus(QStringLiteral("Chess"), QStringLiteral("Live"));
        service->createClip();
        settle(3);
        const int number = resolves ? 1235 : 3;
        ASSERT_EQ(results.all.size(), 3);
        EXPECT_EQ(results.all[0].signal, "chat");
        EXPECT_EQ(results.all[0].number, number);
        EXPECT_EQ(results.all[0].last, "hello");
        if (resolves)
            EXPECT_EQ(results.all[0].text, "NOT AUTHORIZED, WAS UNREACHABLE");
        else
            EXPECT_EQ(results.all[0].text, "Can't find the host: 127.0.0.1, err str: Host not found");
        EXPECT_EQ(results.all[1].number, number);
        EXPECT_EQ(results.all[2].number, number);
        EXPECT_EQ(results.all[2].text, "");
    }
    EXPECT_TRUE(rest->http.requests().isEmpty());
    EXPECT_EQ(irc->connections(), 0);

    // Linking fails at once when the API host does not resolve.
    makeService();
    service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
    settle(1);
    EXPECT_EQ(results.failed, 1);
}

TEST_F(Twitch, ViewerRepliesOverLibcurlAndTheRepeatersInterval)
{
    linkStored(false);
    QObject action;
    service->startRepeater(QStringLiteral("viewers"), &action, 10000, QStringLiteral("key 3"));
    const QTimer* timer = service->repeater(QStringLiteral("viewers"))->timer();
    EXPECT_EQ(timer->interval(), 10000);
    struct Case
    {
        const char* name;
        FakeHttpResponse reply;
        int viewers;
        int rearmMs;
    } cases[] = {
        {"live", json(200, R"({"stream":{"viewers":5,"game":"Chess"}})"), 5, 60000},
        {"one", json(200, R"({"stream":{"viewers":1}})"), 1, 60000},
        {"no viewers", json(200, R"({"stream":{"viewers":0}})"), 0, 120000},
        {"offline", json(200, R"({"stream":null})"), -1, 120000},
        {"no stream", json(200, R"({})"), -1, 120000},
        {"viewers missing", json(200, R"({"stream":{}})"), -1, 120000},
        {"viewers a text", json(200, R"({"stream":{"viewers":"5"}})"), -1, 120000},
        {"not json", json(200, "<html>"), -1, 120000},
        {"server error", json(500, R"({"error":"x"})"), -1, 120000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        rest->http.clearRequests();
        rest->script("GET /kraken/streams/4711", {c.reply});
        emit service->repeaterTimeout(QStringLiteral("viewers"),
                                      service->repeater(QStringLiteral("viewers"))->refCons());
        settle(1);
        ASSERT_EQ(results.all.size(), 1);
        EXPECT_EQ(results.all[0].signal, "viewers");
        EXPECT_EQ(results.all[0].number, c.viewers);
        EXPECT_EQ(results.all[0].text, "");
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), c.rearmMs);
    }
    // libcurl sends the two header lines and no token.
    const auto requests = rest->http.requestsTo("/kraken/streams/4711");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("accept"), "application/vnd.twitchtv.v5+json");
    EXPECT_EQ(requests[0].header("client-id"), kClientId.toUtf8());
    EXPECT_TRUE(requests[0].header("authorization").isEmpty());
    EXPECT_TRUE(requests[0].query.isEmpty());

    // Other repeater names are not the viewer count.
    results.clear();
    emit service->repeaterTimeout(QStringLiteral("other"), KTXRepeaterRefCons());
    settle(0);
}

TEST_F(Twitch, AnAccountWithoutIdAnswersMinusOneWithoutARequest)
{
    makeService(); // never linked: its settings hold no id
    QObject action;
    service->startRepeater(QStringLiteral("viewers"), &action, 10000, QVariant());
    service->queryViewers();
    settle(1);
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[0].text, "ERROR");
    EXPECT_EQ(service->repeater(QStringLiteral("viewers"))->timer()->interval(), 120000);
    EXPECT_TRUE(rest->http.requests().isEmpty());
}

TEST_F(Twitch, AStalledViewerRequestGivesUpAndTheWorkerStaysResponsive)
{
    linkStored();
    LogCapture log;
    KTXTwitchNetworking_SetViewerTimeoutForTesting(300);
    FakeHttpResponse stalled = json(200, R"({"stream":{"viewers":5}})");
    stalled.delayMs = 5000;
    rest->script("GET /kraken/streams/4711", {stalled});
    service->queryViewers();
    service->postChatMessage(QStringLiteral("after the stall"));
    settle(2);
    ASSERT_EQ(results.all.size(), 2);
    EXPECT_EQ(results.all[0].signal, "viewers");
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[1].signal, "chat");
    EXPECT_EQ(results.all[1].number, 0);
    EXPECT_TRUE(logged(log, "KTXTwitchNetworking::doQueryViewers", "curl_easy_perform() failed: "));
}

TEST_F(Twitch, ViewerRequestsEncodeTheIdAndCheckCertificates)
{
    // One path segment whatever the id holds.
    EXPECT_TRUE(KTXTwitchNetworking::viewersUrl(QStringLiteral("../a/b?c#d"))
                    .endsWith("/kraken/streams/%2E%2E%2Fa%2Fb%3Fc%23d"));
    QThread thread;
    KTXTwitchNetworking worker;
    worker.moveToThread(&thread);
    thread.start();
    QList<int> counts;
    QObject::connect(
        &worker, &KTXTwitchNetworking::viewersQueried, &worker, [&](int n, QString) { counts << n; },
        Qt::DirectConnection);
    QMetaObject::invokeMethod(&worker, "doQueryViewers", Q_ARG(QString, QStringLiteral("../x?y")));
    ASSERT_TRUE(waitUntil([&] { return counts.size() == 1; }));
    EXPECT_EQ(counts[0], -1);
    const auto requests = rest->http.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path, "/kraken/streams/../x?y"); // decoded by the server: one segment as sent
    EXPECT_TRUE(requests[0].query.isEmpty());

    // HTTPS to a server whose certificate nobody trusts: no answer read.
    FakeHttpServer tls;
    ASSERT_TRUE(tls.startTls());
    tls.route("GET", "/kraken/streams/4711", json(200, R"({"stream":{"viewers":5}})"));
    KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTwitch);
    endpoint.api = tls.url(QStringLiteral("/"));
    KTXServiceEndpoints_SetForTesting(AccountTypeTwitch, endpoint);
    LogCapture log;
    QMetaObject::invokeMethod(&worker, "doQueryViewers", Q_ARG(QString, kUserId));
    ASSERT_TRUE(waitUntil([&] { return counts.size() == 2; }));
    EXPECT_EQ(counts[1], -1);
    EXPECT_TRUE(tls.requests().isEmpty());
    EXPECT_TRUE(
        logged(log, "KTXTwitchNetworking::doQueryViewers",
               std::string("curl_easy_perform() failed: ") + curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)));
    thread.quit();
    thread.wait();
    worker.moveToThread(QThread::currentThread());
}

TEST_F(Twitch, ViewerRequestsGoOverHttpOnly)
{
    // A file that would answer if libcurl read local files.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("kraken/streams")));
    writeFile(dir.filePath(QStringLiteral("kraken/streams/4711")).toStdString(), R"({"stream":{"viewers":5}})");
    KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTwitch);
    endpoint.api = QUrl::fromLocalFile(dir.path());
    KTXServiceEndpoints_SetForTesting(AccountTypeTwitch, endpoint);
    QThread thread;
    KTXTwitchNetworking worker;
    worker.moveToThread(&thread);
    thread.start();
    QList<int> counts;
    QObject::connect(
        &worker, &KTXTwitchNetworking::viewersQueried, &worker, [&](int n, QString) { counts << n; },
        Qt::DirectConnection);
    QMetaObject::invokeMethod(&worker, "doQueryViewers", Q_ARG(QString, kUserId));
    ASSERT_TRUE(waitUntil([&] { return counts.size() == 1; }));
    EXPECT_EQ(counts[0], -1);
    thread.quit();
    thread.wait();
    worker.moveToThread(QThread::currentThread());
}

TEST_F(Twitch, SignInThroughTheConnectionWithBothRequestors)
{
    FakeOAuthServer oauth(rest->http, kClientId, QStringLiteral("twitch-test-secret"),
                          QStringLiteral("http://127.0.0.1:8888"));
    oauth.alsoServe(QStringLiteral("/kraken/oauth2/authorize"), QStringLiteral("/kraken/oauth2/token"));
    QVariantMap credentials;
    KTXTwitchConnection connection;
    EXPECT_EQ(connection.redirectUri(), "http://127.0.0.1:8888");
    QList<QUrl> browser;
    QList<QVariantList> finished;
    QObject::connect(&connection, &KTXOAuthConnection::doBrowser, [&](QUrl url, bool dismissed) {
        if (!dismissed)
            browser << url;
    });
    QObject::connect(&connection, &KTXOAuthConnection::requestFinished,
                     [&](QNetworkReply::NetworkError e, QByteArray data, QVariantMap, QVariant refCon) {
                         finished << QVariantList{int(e), data, refCon};
                     });
    connection.link(new AuthInMemorySettingsStore(&credentials, QStringLiteral("90517063")), true,
                    QVariantMap{{"type", 1971}});
    ASSERT_TRUE(waitUntil([&] { return browser.size() == 1; }));
    const QUrlQuery asked(browser[0]);
    EXPECT_EQ(browser[0].path(), "/kraken/oauth2/authorize");
    EXPECT_EQ(asked.queryItemValue("scope", QUrl::FullyDecoded), "user_read chat_login channel_editor clips:edit");
    EXPECT_EQ(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded), "http://127.0.0.1:8888");
    EXPECT_EQ(asked.queryItemValue("client_id"), kClientId);
    QString problem;
    const QUrl redirect = oauth.redirectFor(browser[0], &problem);
    ASSERT_FALSE(redirect.isEmpty()) << problem.toStdString();
    connection.onRedirect(redirect.toString());
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; })) << oauth.lastTokenProblem().toStdString();
    EXPECT_EQ(finished[0][0], 0);
    EXPECT_EQ(finished[0][2].toMap().value("type"), 1971);
    const QString token = connection.token();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(credentials.value("token." + kClientId), token);

    // The base requestor signs "OAuth <token>", the bearer one "Bearer <token>".
    ASSERT_NE(connection.bearerRequestor(), nullptr);
    rest->validTokens << token;
    connection.authorizedGet(rest->http.url(QStringLiteral("/kraken/user")), QUrlQuery(), QVariantMap(),
                             QVariantMap{{"type", 1972}});
    connection.bearerPost(rest->http.url(QStringLiteral("/helix/clips")), QUrlQuery(), QByteArray(), QVariantMap(),
                          QVariantMap{{"type", 1974}});
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 3; }));
    EXPECT_EQ(finished[1][0], 0);
    EXPECT_EQ(finished[2][0], 0);
    EXPECT_EQ(rest->http.requestsTo("/kraken/user")[0].header("authorization"), "OAuth " + token.toUtf8());
    EXPECT_EQ(rest->http.requestsTo("/helix/clips")[0].header("authorization"), "Bearer " + token.toUtf8());
    EXPECT_TRUE(rest->http.requestsTo("/helix/clips")[0].query.isEmpty());
}

TEST_F(Twitch, RepostsAfterARelink)
{
    linkStored(false);
    struct Case
    {
        const char* name;
        QVariant last;
        const char* signal;
    } cases[] = {
        {"game and title", QVariantMap{{"RepostTypeKey", 1}, {"GameNameKey", "Chess"}, {"StatusKey", "Live"}}, "game"},
        {"game and title as the enumeration",
         QVariantMap{{"RepostTypeKey", QVariant::fromValue(RepostGameAndStatus)}, {"StatusKey", "Live"}}, "game"},
        {"clip", QVariantMap{{"RepostTypeKey", 2}}, "clip"},
        {"clip as a text", QVariantMap{{"RepostTypeKey", "2"}}, "clip"},
        {"unknown kind", QVariantMap{{"RepostTypeKey", 7}}, nullptr},
        {"no kind", QVariantMap{{"GameNameKey", "Chess"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        results.clear();
        rest->http.clearRequests();
        service->RepostLastMessage(c.last);
        if (c.signal) {
            settle(1);
            ASSERT_EQ(results.all.size(), 1);
            EXPECT_EQ(results.all[0].signal, c.signal);
            EXPECT_EQ(results.all[0].number, 0);
            EXPECT_EQ(rest->http.requests().size(), 1);
        } else {
            settle(0);
            EXPECT_TRUE(rest->http.requests().isEmpty());
            EXPECT_TRUE(
                logged(log, "KTXTwitch::RepostLastMessage", "Twitch RepostLastMessage received invalid last message"));
        }
    }
    EXPECT_NE(QMetaType::type("RepostType"), 0); // registered on first use
    results.clear();
    rest->http.clearRequests();
    service->RepostLastMessage(QVariantMap{{"RepostTypeKey", 1}, {"GameNameKey", "Chess"}, {"StatusKey", "Live"}});
    settle(1);
    ASSERT_EQ(rest->http.requestsTo("/kraken/channels/4711").size(), 1);
    EXPECT_EQ(rest->http.requestsTo("/kraken/channels/4711")[0].body,
              R"({"channel":{"status": "Live" , "game": "Chess"}})");
}

TEST_F(Twitch, TokenRefreshesStoreTheTokenAndReconnectTheChat)
{
    linkStored();
    for (const int error : {0, 204, 302}) {
        SCOPED_TRACE(error);
        results.clear();
        const int connectionsBefore = irc->connections();
        service->onSettingsUpdated(QNetworkReply::NetworkError(error));
        settle(1);
        ASSERT_EQ(results.updated.size(), 1);
        EXPECT_EQ(results.updated[0].value("token").toMap(), storedCredentials());
        EXPECT_EQ(results.updated[0].value("name"), kLogin);
        ASSERT_EQ(results.reconnects.size(), 1);
        EXPECT_EQ(results.reconnects[0], qMakePair(kLogin, kStoredAccess));
        // The connected chat quits and registers again.
        ASSERT_TRUE(waitUntil([&] { return irc->connections() == connectionsBefore + 1; }));
        ASSERT_TRUE(waitUntil([&] { return irc->lines(connectionsBefore).contains("JOIN #tess"); }));
        EXPECT_TRUE(hasCommand(irc->lines(connectionsBefore - 1), "QUIT"));
    }
    results.clear();
    const int connections = irc->connections();
    service->onSettingsUpdated(QNetworkReply::NetworkError(3));
    settle(0, 300);
    EXPECT_TRUE(results.reconnects.isEmpty());
    EXPECT_EQ(irc->connections(), connections);
}

// A token whose stored expiry has passed is refreshed before it is used: the
// identity request and the chat's login carry the new one, although the
// service would still take the old one for a REST request (the chat does
// not).
TEST_F(Twitch, AnExpiredTokenIsRefreshedBeforeTheIdentityAndTheChatLogin)
{
    const QString fresh = QStringLiteral("twitch-fresh-token");
    rest->validTokens << fresh;
    rest->http.route("POST", QStringLiteral("/kraken/oauth2/token"), [](const FakeHttpRequest& request) {
        if (request.formValue(QStringLiteral("grant_type")) != QLatin1String("refresh_token"))
            return json(400, R"({"error":"unsupported_grant_type"})");
        return json(200,
                    R"({"access_token":"twitch-fresh-token","refresh_token":"twitch-refresh-2","expires_in":3600})");
    });
    QVariantMap credentials = storedCredentials();
    credentials.insert(QStringLiteral("expires.") + kClientId,
                       QString::number(QDateTime::currentSecsSinceEpoch() - 60));
    makeService();
    service->linkAccount(QVariant(), KTXAccountsSettingsMap{{"id", kUserId}, {"name", kLogin}}, credentials, false);
    ASSERT_TRUE(waitUntil([&] { return results.linkedQueries.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return irc->commands("JOIN").size() >= 1; }));

    QStringList paths;
    for (const FakeHttpRequest& request : rest->http.requests())
        paths << request.path;
    EXPECT_EQ(paths, (QStringList{"/kraken/oauth2/token", "/kraken/user"}));
    EXPECT_EQ(rest->http.requestsTo("/kraken/user")[0].header("authorization"), "OAuth " + fresh.toUtf8());
    ASSERT_FALSE(irc->commands("PASS").isEmpty());
    for (const QByteArray& pass : irc->commands("PASS"))
        EXPECT_EQ(pass, "PASS :oauth:" + fresh.toUtf8());
    // The refreshed token is stored with the account.
    ASSERT_FALSE(results.updated.isEmpty());
    EXPECT_EQ(results.updated.last().value("token").toMap().value("token." + kClientId), fresh);
}

} // namespace
