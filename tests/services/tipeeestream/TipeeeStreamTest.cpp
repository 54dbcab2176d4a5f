// The TipeeeStream service against a local REST server: linking from stored
// tokens (identity, then API key) with its failures and the provider-id
// rule, a stored API key, token refreshes, and the scene and item lists that
// the worker reads through libcurl, with their error numbers, the addresses'
// encoding, the character references in names, stale item answers,
// stalled or dropped transfers, and the service's end while a request waits
// on a name server that never answers.
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/tipeeestream/KTXCharacterReferences.h"
#include "services/tipeeestream/KTXTipeeeStream.h"
#include "services/tipeeestream/KTXTipeeeStreamNetworkingTesting.h"
#include "support/FakeHttpServer.h"
#include "support/QtMessageCapture.h"
#include "support/ReservedPort.h"
#include "support/SilentNameServer.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>

namespace {

// libcurl's global set-up, which the main window makes in the program.
class CurlEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
    void TearDown() override { curl_global_cleanup(); }
};
const auto* const kCurlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

const QString kClientId = QStringLiteral("tipeee-test-client");
const QString kAccess = QStringLiteral("tipeee-access-7f3a");
const QString kApiKey = QStringLiteral("k3y&x=1 +/é");

QVariantMap storedCredentials()
{
    return QVariantMap{
        {QStringLiteral("token.") + kClientId, kAccess},
        {QStringLiteral("refreshtoken.") + kClientId, QStringLiteral("tipeee-refresh-91b")},
        {QStringLiteral("expires.") + kClientId, QString()},
        {QStringLiteral("linked.") + kClientId, QStringLiteral("1")},
        {QStringLiteral("extratokens.") + kClientId, QString()},
    };
}

FakeHttpResponse json(const QByteArray& body, int status = 200)
{
    return FakeHttpResponse::json(status, body);
}

const QByteArray kUser = R"({"id":4711,"username":"tess","pseudo":"Tess O.","created_at":"2019-03-01T10:00:00+0100",)"
                         R"("providers":[{"code":"twitch","id":"900"},{"code":"youtube","id":"901"}]})";

class TipeeeStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(http.start());
        KTXServiceEndpoint endpoint;
        endpoint.api = http.url(QStringLiteral("/"));
        endpoint.signIn = endpoint.api;
        endpoint.clientId = kClientId;
        endpoint.clientSecret = QStringLiteral("tipeee-test-secret");
        KTXServiceEndpoints_SetForTesting(AccountTypeTipeeeStream, endpoint);
        // Only a request that carries the stored token is answered.
        serve("/v1.0/me", json(kUser));
        serve("/v1.0/me/api", json(R"({"apiKey":"the-api-key-55"})"));
    }

    void TearDown() override
    {
        service.reset();
        KTXTipeeeStreamNetworking_SetTimeoutsForTesting(0, 0);
        KTXServiceEndpoints_ResetForTesting();
    }

    void serve(const QString& path, const FakeHttpResponse& reply)
    {
        http.route("GET", path, [reply](const FakeHttpRequest& request) {
            if (request.query.queryItemValue(QStringLiteral("access_token")) != kAccess)
                return FakeHttpResponse::json(401, R"({"message":"Unauthorized"})");
            return reply;
        });
    }

    void makeService(bool linkingOnly = false)
    {
        service = std::make_unique<KTXTipeeeStream>(linkingOnly);
        service->mAccountUniqueId = QStringLiteral("acc-1");
        succeeded.clear();
        failed = 0;
        QObject::connect(service.get(), &KTXServiceInstance::linkingSucceeded,
                         [this](QVariant q, KTXAccountsSettingsMap s) {
                             succeeded.append({q, s});
                         });
        QObject::connect(service.get(), &KTXServiceInstance::linkingFailed, [this] { ++failed; });
    }

    // Links (the credentials count only beside stored settings) and waits
    // for the one result, then a moment longer, so that a
    // second result would show. The wait is long: beside 20 copies of the
    // suite, each with its web pages, and a busy loop on every core
    // (scripts/stress), a link's two requests took over 10 s once.
    void link(const KTXAccountsSettingsMap& settings, const KTXAccountsSettingsMap& credentials)
    {
        service->linkAccount(QStringLiteral("last query"), settings, credentials, false);
        ASSERT_TRUE(waitUntil([&] { return succeeded.size() + failed > 0; }, 60000));
        QElapsedTimer quiet;
        quiet.start();
        waitUntil([&] { return quiet.elapsed() > 100; }, 1000);
        EXPECT_EQ(succeeded.size() + failed, 1);
    }

    QStringList paths() const
    {
        QStringList list;
        for (const FakeHttpRequest& r : http.requests())
            list << r.path;
        return list;
    }

    FakeHttpServer http;
    std::unique_ptr<KTXTipeeeStream> service;
    QList<QPair<QVariant, KTXAccountsSettingsMap>> succeeded;
    int failed = 0;
};

TEST_F(TipeeeStream, LinksFromStoredTokensReadsIdentityAndApiKeyAndMasksBothInTraces)
{
    QtMessageCapture capture;
    LogCapture log;
    makeService();
    EXPECT_EQ(service->accountType(), AccountTypeTipeeeStream);
    link(KTXAccountsSettingsMap{{"name", "old"}}, storedCredentials());
    ASSERT_EQ(succeeded.size(), 1);
    EXPECT_EQ(succeeded[0].first, QVariant(QStringLiteral("last query")));
    const KTXAccountsSettingsMap s = succeeded[0].second;
    EXPECT_EQ(s.value("displayName"), "tess");
    EXPECT_EQ(s.value("name"), "tess");
    EXPECT_EQ(s.value("id"), "4711");
    EXPECT_EQ(s.value("pseudo"), "Tess O.");
    EXPECT_EQ(s.value("tipeeeStreamAccountCreationDate"), "2019-03-01T10:00:00+0100");
    EXPECT_GT(s.value("createTime").toLongLong(), 0);
    QVariantMap token = storedCredentials();
    token.insert("apiKey", "the-api-key-55");
    EXPECT_EQ(s.value("token").toMap(), token);
    EXPECT_EQ(s.size(), 7);
    EXPECT_EQ(paths(), (QStringList{"/v1.0/me", "/v1.0/me/api"}));

    // The reply traces are in the log, without the secrets.
    for (const QString& line : capture.lines()) {
        EXPECT_FALSE(line.contains(kAccess)) << line.toStdString();
        EXPECT_FALSE(line.contains("the-api-key-55")) << line.toStdString();
    }
    std::vector<std::string> traces;
    for (const LogCapture::Line& line : log.LinesOf("KTXTipeeeStream::onRequestFinished"))
        traces.push_back(line.message);
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(kAccess.toStdString()), std::string::npos) << line;
        EXPECT_EQ(line.find("the-api-key-55"), std::string::npos) << line;
    }
    EXPECT_THAT(traces, ::testing::Contains(R"(TipeeeStream RESP(REF: 1973, ERR: 0): {"apiKey":"***"})"));
    EXPECT_THAT(traces, ::testing::Contains("TipeeeStream RESP(REF: 1971, ERR: 0): ***"));
}

TEST_F(TipeeeStream, AStoredApiKeyLinksAtOnceWithoutARequest)
{
    makeService(true);
    QVariantMap credentials = storedCredentials();
    credentials.insert("apiKey", "stored-key");
    service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"name", "tess"}}, credentials, false);
    // At once, inside the call.
    ASSERT_EQ(succeeded.size(), 1);
    EXPECT_EQ(succeeded[0].first, QVariant(QStringLiteral("q")));
    EXPECT_TRUE(succeeded[0].second.isEmpty());
    EXPECT_TRUE(http.requests().isEmpty());
}

TEST_F(TipeeeStream, LinkingFails)
{
    struct Case
    {
        const char* name;
        const char* path;
        FakeHttpResponse reply;
    } cases[] = {
        {"id as text", "/v1.0/me", json(R"({"id":"4711","username":"tess"})")},
        {"negative id", "/v1.0/me", json(R"({"id":-4711,"username":"tess"})")},
        {"no id", "/v1.0/me", json(R"({"username":"tess"})")},
        {"no user name", "/v1.0/me", json(R"({"id":4711})")},
        {"identity not JSON", "/v1.0/me", json("<html>")},
        {"identity an array", "/v1.0/me", json("[1]")},
        {"identity refused", "/v1.0/me", json(R"({"message":"nope"})", 500)},
        {"no API key", "/v1.0/me/api", json(R"({"key":"x"})")},
        {"empty API key", "/v1.0/me/api", json(R"({"apiKey":""})")},
        {"API key not JSON", "/v1.0/me/api", json("apiKey")},
        {"API key refused", "/v1.0/me/api", json(R"({"apiKey":"leaked-key"})", 403)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve("/v1.0/me", json(kUser));
        serve("/v1.0/me/api", json(R"({"apiKey":"the-api-key-55"})"));
        serve(QString::fromLatin1(c.path), c.reply);
        LogCapture log;
        makeService();
        link(KTXAccountsSettingsMap{{"name", "old"}}, storedCredentials());
        EXPECT_EQ(failed, 1);
        EXPECT_FALSE(log.contains("leaked-key"));
    }
}

TEST_F(TipeeeStream, LinkingFailsWithoutAResolvableHost)
{
    KTXServiceEndpoints_SetHostLookupForTesting([](const QString& name) {
        QHostInfo info;
        info.setHostName(name);
        info.setError(QHostInfo::HostNotFound);
        info.setErrorString(QStringLiteral("Host not found"));
        return info;
    });
    makeService();
    service->linkAccount(QStringLiteral("q"), {}, storedCredentials(), false);
    // Once the host lookup has answered.
    ASSERT_TRUE(waitUntil([&] { return failed > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(http.requests().isEmpty());
}

TEST_F(TipeeeStream, AStoredIdIsKeptOnlyWhenItIsTheLastProvidersId)
{
    struct Case
    {
        const char* stored;
        const char* expected;
    } cases[] = {
        {"901", "901"},   // the last provider's id
        {"900", "4711"},  // an earlier provider's id
        {"1234", "4711"}, // anything else
        {"", "4711"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        makeService();
        link(KTXAccountsSettingsMap{{"id", c.stored}, {"name", "old"}}, storedCredentials());
        ASSERT_EQ(succeeded.size(), 1);
        EXPECT_EQ(succeeded[0].second.value("id"), c.expected);
        EXPECT_EQ(succeeded[0].second.value("name"), "tess");
    }
}

TEST_F(TipeeeStream, TokenRefreshesOfZero204And302StoreTheCredentials)
{
    makeService();
    link(KTXAccountsSettingsMap{{"name", "old"}}, storedCredentials());
    QList<KTXAccountsSettingsMap> updated;
    QObject::connect(service.get(), &KTXServiceInstance::settingsUpdated,
                     [&](KTXAccountsSettingsMap s) { updated.append(s); });
    for (int error : {0, 204, 302, 5, 299}) {
        SCOPED_TRACE(error);
        updated.clear();
        service->onSettingsUpdated(QNetworkReply::NetworkError(error));
        if (error == 0 || error == 204 || error == 302) {
            ASSERT_EQ(updated.size(), 1);
            EXPECT_EQ(updated[0].value("token").toMap().value("apiKey"), "the-api-key-55");
            EXPECT_EQ(updated[0].value("name"), "tess");
        } else {
            EXPECT_TRUE(updated.isEmpty());
        }
    }
}

// The service answers refreshes at "/oauth/v2/refresh-token": a refresh the
// token address refuses is sent there, with the client's id and secret and
// the refresh token, and its token reads the identity. Refused there too,
// the sign-in ends after one try at each address.
TEST_F(TipeeeStream, ARefreshTheTokenAddressRefusesIsTriedAtTheRefreshAddress)
{
    const QString fresh = QStringLiteral("tipeee-fresh-22");
    bool refreshTaken = true;
    http.route("POST", QStringLiteral("/oauth/v2/token"),
               json(R"({"error":"invalid_grant","error_description":"Invalid grant_type parameter"})", 400));
    http.route("POST", QStringLiteral("/oauth/v2/refresh-token"), [&](const FakeHttpRequest& request) {
        if (!refreshTaken || request.formValue(QStringLiteral("client_id")) != kClientId ||
            request.formValue(QStringLiteral("client_secret")) != QLatin1String("tipeee-test-secret") ||
            request.formValue(QStringLiteral("refresh_token")) != QLatin1String("tipeee-refresh-91b"))
            return json(R"({"error":"invalid_grant"})", 400);
        return json(
            QJsonDocument(
                QJsonObject{{"access_token", fresh}, {"refresh_token", "tipeee-refresh-92c"}, {"scope", QJsonValue()}})
                .toJson(QJsonDocument::Compact));
    });
    for (const char* path : {"/v1.0/me", "/v1.0/me/api"}) {
        const FakeHttpResponse reply = QByteArray(path) == "/v1.0/me" ? json(kUser) : json(R"({"apiKey":"k-55"})");
        http.route("GET", QString::fromLatin1(path), [fresh, reply](const FakeHttpRequest& request) {
            if (request.query.queryItemValue(QStringLiteral("access_token")) != fresh)
                return json(R"({"message":"Unauthorized"})", 401);
            return reply;
        });
    }
    // The stored token has expired: it is refreshed before it is used.
    QVariantMap credentials = storedCredentials();
    credentials.insert(QStringLiteral("expires.") + kClientId,
                       QString::number(QDateTime::currentSecsSinceEpoch() - 60));

    makeService();
    link(KTXAccountsSettingsMap{{"name", "old"}}, credentials);
    ASSERT_EQ(succeeded.size(), 1);
    EXPECT_EQ(succeeded[0].second.value("token").toMap().value(QStringLiteral("token.") + kClientId), fresh);
    EXPECT_EQ(succeeded[0].second.value("token").toMap().value(QStringLiteral("refreshtoken.") + kClientId),
              "tipeee-refresh-92c");
    EXPECT_EQ(paths(), (QStringList{"/oauth/v2/token", "/oauth/v2/refresh-token", "/v1.0/me", "/v1.0/me/api"}));

    // Refused at both addresses: no identity, the link fails, one try each.
    refreshTaken = false;
    http.clearRequests();
    makeService();
    link(KTXAccountsSettingsMap{{"name", "old"}}, credentials);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(paths(), (QStringList{"/oauth/v2/token", "/oauth/v2/refresh-token"}));
}

// --- Lists -------------------------------------------------------------------

class TipeeeStreamLists : public TipeeeStream
{
protected:
    void SetUp() override
    {
        TipeeeStream::SetUp();
        makeService();
        sceneSpy = std::make_unique<QSignalSpy>(service.get(), &KTXTipeeeStream::sceneInfoListUpdated);
        sourceSpy = std::make_unique<QSignalSpy>(service.get(), &KTXTipeeeStream::sourceInfoListUpdated);
        QObject::connect(service.get(), &KTXTipeeeStream::sceneInfoListUpdated,
                         [this] { statesAtSceneAnswer.append(service->queryState); });
    }

    void TearDown() override
    {
        sceneSpy.reset();
        sourceSpy.reset();
        TipeeeStream::TearDown();
    }

    // Routes the lists of the scene and item addresses; the key must be the
    // one the test gives.
    void serveList(const QString& path, const FakeHttpResponse& reply, const QString& key = kApiKey)
    {
        http.route("GET", path, [reply, key](const FakeHttpRequest& request) {
            if (request.query.queryItemValue(QStringLiteral("apiKey"), QUrl::FullyDecoded) != key ||
                request.query.queryItems().size() != 1)
                return FakeHttpResponse::json(403, R"({"message":"bad key"})");
            return reply;
        });
    }

    std::unique_ptr<QSignalSpy> sceneSpy;
    std::unique_ptr<QSignalSpy> sourceSpy;
    QList<int> statesAtSceneAnswer;
};

const QByteArray kScenes =
    R"({"data":{"scenes":[{"id":11,"token":"tok/1?a","name":"Main &amp; more"},{"id":12,"token":"t2","name":"Second"}]}})";
const QByteArray kItems =
    R"({"data":{"items":[)"
    R"({"id":1,"remote_allowed":true,"name":"Rock &amp; Roll","type":"image",)"
    R"("active":true,"remote_actions":[{"code":"hide"},{"code":"trigger"}]},)"
    R"({"id":2,"remote_allowed":false,"name":"hidden","type":"text","remote_actions":[{"code":"trigger"}]},)"
    R"({"id":3,"remote_allowed":true,"name":"a <b> c  d &lt;e&gt; &#233;&#x1F600;","type":"text &quot;x&quot;",)"
    R"("remote_actions":[{"code":"hide"}]},)"
    R"({"id":4,"remote_allowed":true,"name":"no actions","type":"video","active":false},)"
    R"({"id":5,"name":"not allowed either"},"not an object"]}})";

TEST_F(TipeeeStreamLists, ASceneListWithScenesAsksForTheFirstScenesItemsAtOnce)
{
    // The lists cross threads under their registered names.
    EXPECT_NE(QMetaType::type("QList<KTXTipeeeStreamSceneInfo>"), int(QMetaType::UnknownType));
    EXPECT_NE(QMetaType::type("QList<KTXTipeeeStreamSourceInfo>"), int(QMetaType::UnknownType));
    serveList("/v1.0/scenes/remote", json(kScenes));
    // The token as the service gave it, in one path segment.
    serveList("/v1.0/scenes/tok/1?a", json(kItems));
    service->requestSceneList(kApiKey);
    EXPECT_EQ(service->queryState, 1);
    ASSERT_TRUE(waitUntil([&] { return sourceSpy->count() == 1; }));
    EXPECT_EQ(sceneSpy->count(), 1);
    EXPECT_EQ(sceneSpy->at(0).at(0).toString(), "acc-1");
    EXPECT_EQ(statesAtSceneAnswer, QList<int>{0});
    EXPECT_EQ(service->queryState, 0);
    EXPECT_EQ(service->sourceListSceneToken(), "tok/1?a");

    const auto& scenes = service->sceneInfoList();
    ASSERT_EQ(scenes.size(), 2);
    EXPECT_EQ(scenes[0].id, 11u);
    EXPECT_EQ(scenes[0].token, "tok/1?a");
    EXPECT_EQ(scenes[0].name, "Main &amp; more"); // scene names are shown as sent
    EXPECT_EQ(scenes[1].id, 12u);

    const auto& items = service->sourceInfoList();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].id, 1u);
    EXPECT_EQ(items[0].name, "Rock & Roll");
    EXPECT_EQ(items[0].type, "image");
    EXPECT_TRUE(items[0].triggerable);
    EXPECT_TRUE(items[0].active);
    EXPECT_EQ(items[1].id, 3u);
    EXPECT_EQ(items[1].name, QStringLiteral("a <b> c  d <e> \u00e9") + QString::fromUcs4(U"\U0001F600"));
    EXPECT_EQ(items[1].type, "text \"x\"");
    EXPECT_FALSE(items[1].triggerable);
    EXPECT_FALSE(items[1].active);
    EXPECT_EQ(items[2].id, 4u);
    EXPECT_FALSE(items[2].triggerable);

    EXPECT_EQ(paths(), (QStringList{"/v1.0/scenes/remote", "/v1.0/scenes/tok/1?a"}));
}

TEST_F(TipeeeStreamLists, ListErrorsAndUnreadableReplies)
{
    // A port where nobody listens while the test runs.
    const ReservedPort closed;
    ASSERT_TRUE(closed.isValid());
    const quint16 closedPort = closed.port();

    struct Case
    {
        const char* name;
        FakeHttpResponse reply;
        int expectedError;
    } cases[] = {
        {"not JSON", json("<html>oops</html>"), 0},
        {"data an array", json(R"({"data":[]})"), 0},
        {"scenes an object", json(R"({"data":{"scenes":{"id":1}}})"), 0},
        {"empty", json(R"({"data":{"scenes":[]}})"), 0},
        {"server error page", json("{}", 500), 0},
        {"dropped",
         [] {
             FakeHttpResponse r = FakeHttpResponse::json(200, kScenes);
             r.dropMidBody = true;
             return r;
         }(),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serveList("/v1.0/scenes/remote", c.reply);
        sceneSpy->clear();
        sourceSpy->clear();
        service->requestSceneList(kApiKey);
        ASSERT_TRUE(waitUntil([&] { return sceneSpy->count() == 1; }));
        EXPECT_EQ(service->queryState, 0);
        EXPECT_TRUE(service->sceneInfoList().isEmpty());
        EXPECT_TRUE(service->sourceInfoList().isEmpty());
        EXPECT_EQ(sourceSpy->count(), 0);
    }

    // No API key: answered at once with no request; no server at all.
    http.clearRequests();
    sceneSpy->clear();
    service->requestSceneList(QString());
    ASSERT_TRUE(waitUntil([&] { return sceneSpy->count() == 1; }));
    EXPECT_TRUE(http.requests().isEmpty());
    KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTipeeeStream);
    endpoint.api.setPort(closedPort);
    KTXServiceEndpoints_SetForTesting(AccountTypeTipeeeStream, endpoint);
    LogCapture log;
    sceneSpy->clear();
    service->requestSceneList(kApiKey);
    ASSERT_TRUE(waitUntil([&] { return sceneSpy->count() == 1; }));
    EXPECT_TRUE(log.contains("KTXTipeeeStreamNetworking::doQuerySceneList"));
    EXPECT_TRUE(log.contains("The request failed: "));
}

TEST_F(TipeeeStreamLists, ItemListsWithoutKeyOrTokenAndFromBrokenReplies)
{
    serveList("/v1.0/scenes/s1", json(R"({"data":{"items":"none"}})"));
    for (const auto& c : {std::make_pair(QString(), QString("s1")), std::make_pair(kApiKey, QString()),
                          std::make_pair(kApiKey, QString("s1"))}) {
        sourceSpy->clear();
        service->requestSourceList(c.second, c.first);
        EXPECT_EQ(service->queryState, 2);
        ASSERT_TRUE(waitUntil([&] { return sourceSpy->count() == 1; }));
        EXPECT_EQ(service->queryState, 0);
        EXPECT_TRUE(service->sourceInfoList().isEmpty());
        EXPECT_EQ(service->sourceListSceneToken(), c.second);
    }
    EXPECT_EQ(paths(), QStringList{"/v1.0/scenes/s1"});
}

TEST_F(TipeeeStreamLists, AnItemAnswerForAnotherSceneThanTheOneAskedForLastIsDropped)
{
    FakeHttpResponse slow = json(R"({"data":{"items":[{"id":1,"remote_allowed":true,"name":"of A"}]}})");
    slow.delayMs = 300;
    serveList("/v1.0/scenes/A", slow);
    serveList("/v1.0/scenes/B", json(R"({"data":{"items":[{"id":2,"remote_allowed":true,"name":"of B"}]}})"));
    LogCapture log;
    service->requestSourceList(QStringLiteral("A"), kApiKey);
    service->requestSourceList(QStringLiteral("B"), kApiKey);
    ASSERT_TRUE(waitUntil([&] { return sourceSpy->count() == 1; }));
    // The worker answers in order: A's answer came first and was dropped.
    EXPECT_EQ(paths(), (QStringList{"/v1.0/scenes/A", "/v1.0/scenes/B"}));
    EXPECT_TRUE(log.contains("Dropped the items of a scene that is no longer asked for"));
    EXPECT_EQ(service->sourceListSceneToken(), "B");
    ASSERT_EQ(service->sourceInfoList().size(), 1);
    EXPECT_EQ(service->sourceInfoList()[0].name, "of B");

    // A scene list asked for meanwhile: the late items of B are not cached
    // under the first scene.
    sourceSpy->clear();
    FakeHttpResponse slowB = json(R"({"data":{"items":[{"id":2,"remote_allowed":true,"name":"of B"}]}})");
    slowB.delayMs = 300;
    serveList("/v1.0/scenes/B", slowB);
    serveList("/v1.0/scenes/remote", json(R"({"data":{"scenes":[{"id":1,"token":"A","name":"A"}]}})"));
    service->requestSourceList(QStringLiteral("B"), kApiKey);
    service->requestSceneList(kApiKey);
    ASSERT_TRUE(waitUntil([&] { return sourceSpy->count() == 1; }));
    EXPECT_EQ(service->sourceListSceneToken(), "A");
    ASSERT_EQ(service->sourceInfoList().size(), 1);
    EXPECT_EQ(service->sourceInfoList()[0].name, "of A");
}

// An HTTP server on 127.0.0.1 that answers every request with a long body,
// one byte every intervalMs: never silent long enough for a silence
// time-out, and done only after bytes * intervalMs.
class TrickleServer : public QTcpServer
{
public:
    TrickleServer(int bytes, int intervalMs) : mBytes(bytes), mIntervalMs(intervalMs) {}

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(serverPort())); }
    int bytesSent() const { return mSent; }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        auto* timer = new QTimer(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, timer] {
            socket->readAll();
            if (timer->isActive())
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(mBytes) + "\r\n\r\n");
            timer->start(mIntervalMs);
        });
        int* left = new int(mBytes);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, left] {
            if (*left == 0 || socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            // A body that would read as a list: the answer must not arrive.
            socket->write(*left == mBytes ? "{" : *left == 1 ? "}" : " ");
            --*left;
            ++mSent;
        });
        QObject::connect(socket, &QObject::destroyed, [left] { delete left; });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    const int mBytes;
    const int mIntervalMs;
    int mSent = 0;
};

// A reply that trickles in a byte at a time never falls silent, yet it ends
// at the services' overall limit (shortened here), and the next request of
// the worker goes out.
TEST_F(TipeeeStreamLists, ATricklingReplyEndsAtTheOverallLimit)
{
    TrickleServer trickle(600, 50); // 30 s in all
    ASSERT_TRUE(trickle.listen(QHostAddress::LocalHost));
    KTXServiceEndpoint endpoint;
    endpoint.api = trickle.url();
    KTXServiceEndpoints_SetForTesting(AccountTypeTipeeeStream, endpoint);
    KTXServiceEndpoints_SetRequestLimitForTesting(1500);
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    service->requestSceneList(kApiKey);
    ASSERT_TRUE(waitUntil([&] { return sceneSpy->count() == 1; }, 15000));
    EXPECT_GE(timer.elapsed(), 1400);
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_EQ(sceneSpy->at(0).at(0).toString(), "acc-1");
    EXPECT_GT(trickle.bytesSent(), 5); // it did keep coming
    EXPECT_TRUE(log.contains("The request failed: Timeout was reached"));
    EXPECT_TRUE(service->sceneInfoList().isEmpty());
    EXPECT_EQ(service->queryState, 0);

    // The worker is free again.
    serveList("/v1.0/scenes/remote", json(kScenes));
    endpoint.api = http.url(QStringLiteral("/"));
    KTXServiceEndpoints_SetForTesting(AccountTypeTipeeeStream, endpoint);
    service->requestSceneList(kApiKey);
    ASSERT_TRUE(waitUntil([&] { return sceneSpy->count() == 2; }));
    EXPECT_EQ(service->sceneInfoList().size(), 2);
}

TEST_F(TipeeeStreamLists, AStalledTransferTimesOutAndShutdownEndsARunningOne)
{
    KTXTipeeeStreamNetworking_SetTimeoutsForTesting(2000, 300);
    FakeHttpResponse stalled = json(kScenes);
    stalled.delayMs = 20000;
    serveList("/v1.0/scenes/remote", stalled);
    QElapsedTimer timer;
    timer.start();
    service->requestSceneList(kApiKey);
    ASSERT_TRUE(waitUntil([&] { return sceneSpy->count() == 1; }));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(service->sceneInfoList().isEmpty());

    // Default time-outs; the shutdown does not wait for the server.
    KTXTipeeeStreamNetworking_SetTimeoutsForTesting(0, 0);
    http.clearRequests();
    service->requestSceneList(kApiKey);
    ASSERT_TRUE(waitUntil([&] { return !http.requests().isEmpty(); }));
    timer.restart();
    service->shutdown();
    EXPECT_LT(timer.elapsed(), 5000);
    service.reset();
}

TEST(TipeeeStreamText, CharacterReferencesAreDecodedAndEverythingElseStays)
{
    struct Case
    {
        const char* in;
        QString out;
    } cases[] = {
        {"Rock &amp; Roll", "Rock & Roll"},
        {"&lt;b&gt;", "<b>"},
        {"<b>  two  blanks</b>", "<b>  two  blanks</b>"},
        {"&#233;&#xE9;&#XE9;", QStringLiteral("\u00e9\u00e9\u00e9")},
        {"&eacute;&Eacute;&apos;&nbsp;", QStringLiteral("\u00e9\u00c9'\u00a0")},
        {"&unknown; &amp &#xD800; &#0; &#1114112; &#; &; a&b", "&unknown; &amp &#xD800; &#0; &#1114112; &#; &; a&b"},
        {"&amp;amp;", "&amp;"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(KTXDecodeCharacterReferences(QString::fromUtf8(c.in)), c.out);
    }
}

// Run in the child below, whose host lookups all go to a name server that
// never answers (the resolver gives up after 10 s there): the end of the
// service (a shutdown, then its deletion, or the deletion alone: removing
// the account, quitting) does not wait for the lookup of a request under
// way.
TEST(TipeeeStreamSilentNameServer, DISABLED_TheEndOfTheServiceEndsARequestWaitingOnTheNameServer)
{
    for (const bool shutdownFirst : {true, false}) {
        SCOPED_TRACE(shutdownFirst ? "shut down, then deleted" : "deleted");
        // A host of its own for each case: the lookup of the case before
        // still asks for its own.
        const std::string host = shutdownFirst ? "shut-down.stand-in.test" : "deleted.stand-in.test";
        KTXServiceEndpoint endpoint;
        endpoint.api = QUrl(QStringLiteral("https://%1/").arg(QString::fromStdString(host)));
        endpoint.signIn = endpoint.api;
        endpoint.clientId = kClientId;
        KTXServiceEndpoints_SetForTesting(AccountTypeTipeeeStream, endpoint);
        auto service = std::make_unique<KTXTipeeeStream>(false);
        LogCapture log;
        service->requestSceneList(kApiKey);
        ASSERT_TRUE(waitUntil([&] { return silentNameServerAsked(host); }));
        QElapsedTimer clock;
        clock.start();
        if (shutdownFirst)
            service->shutdown();
        service.reset();
        // A few milliseconds; room for a loaded machine, far below the
        // lookup's 10 s.
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_TRUE(log.contains("The request failed: the client is shutting down"));
    }
}

} // namespace

TP_TEST_CHILD(TipeeeStreamSilentNameServer)
{
    return runTestsBehindSilentNameServer("TipeeeStreamSilentNameServer.*", argc, argv);
}

namespace {

TEST(TipeeeStreamSilentNameServers, HoldNoEndOfTheService)
{
    expectTestsPassBehindSilentNameServer("TipeeeStreamSilentNameServer");
}

} // namespace
