// The TipeeeStream scene relay: hidden pages loaded from the resources, on a
// private X server, running the bundled Socket.IO client against the
// Socket.IO peer under Node.js as the service's scene socket (it takes a
// client only with an "access_token"). The socket's address as the
// service's API names it ("/v2.0/site/socket"), and the fixed address when
// that answer fails; joining the room with the key and user name exactly as
// given, announcements coming back as SceneUpdated (a burst of them whole
// and in order), triggers with their optimistic update, the registry's
// keep, replace and remove rules, refused item ids, what the web channel
// offers the page, and a socket server that goes away (triggers then fail).
// The announcement parser and the socket-address answer alone, without a
// page.
#include "SocketIoPeer.h"

#include "services/TipeeeStreamSync.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/tipeeestream/KTXTipeeeStream.h"
#include "services/tipeeestream/TipeeeStreamSyncTesting.h"
#include "support/FakeHttpServer.h"
#include "support/QtMessageCapture.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace {

const int kPageMs = 60000;

using Update = std::tuple<uint, uint, bool>;

QList<Update> updatesOf(const QSignalSpy& spy)
{
    QList<Update> list;
    for (const QList<QVariant>& args : spy)
        list.append(Update(args.at(0).toUInt(), args.at(1).toUInt(), args.at(2).toBool()));
    return list;
}

QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A user name and a key that would end a script's string literal.
const QString kUser = QStringLiteral("tess\"); alert('x'); //\\ \u2028</script>");
const QString kKey = QStringLiteral("key-1\"+'\\n");

// The service's answer naming its socket at this port of 127.0.0.1, in
// the shape of its reference ("port" a text).
FakeHttpResponse siteSocketAnswer(int port)
{
    const QJsonObject datas{{"port", QString::number(port)}, {"host", "http://127.0.0.1"}};
    const QJsonObject answer{{"code", 200}, {"message", "success"}, {"datas", datas}};
    return FakeHttpResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

class TipeeeStreamRelay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X server for QtWebEngine";
        peer = std::make_unique<SocketIoPeer>();
        ASSERT_TRUE(peer->start()) << peer->error().toStdString();
        // The API names the peer as the socket's address; the fixed address
        // leads nowhere.
        ASSERT_TRUE(api.start());
        siteSocket = siteSocketAnswer(peer->url().port());
        api.route("GET", QStringLiteral("/v2.0/site/socket"), [this](const FakeHttpRequest&) { return siteSocket; });
        pointAt(QUrl(QStringLiteral("http://127.0.0.1:9")));
    }

    void TearDown() override
    {
        TipeeeStreamSync_DeleteForTesting();
        KTXServiceEndpoints_ResetForTesting();
        peer.reset();
    }

    // The service's endpoints: the API on the local server, the fixed socket
    // address as given.
    void pointAt(const QUrl& fixedSocket)
    {
        KTXServiceEndpoint endpoint;
        endpoint.api = api.url(QStringLiteral("/"));
        endpoint.socket = fixedSocket;
        KTXServiceEndpoints_SetForTesting(AccountTypeTipeeeStream, endpoint);
    }

    // The handshake queries of the clients the peer took.
    QList<QJsonObject> handshakes()
    {
        QList<QJsonObject> list;
        for (const QJsonObject& m : peer->messages()) {
            if (m.value("type") == "connect")
                list.append(m.value("query").toObject());
        }
        return list;
    }

    // Adds the user's connection and waits until its page joined the room.
    TipeeeStreamConnection* connect(const QString& user, const QString& key)
    {
        const int joined = peer->events("join-room").size();
        EXPECT_TRUE(TipeeeStreamSync::instance()->AddConnection(user, key, false));
        TipeeeStreamConnection* connection = TipeeeStreamSync::instance()->GetConnection(user);
        EXPECT_NE(connection, nullptr);
        EXPECT_TRUE(waitUntil([&] { return peer->events("join-room").size() > joined; }, kPageMs));
        return connection;
    }

    std::unique_ptr<SocketIoPeer> peer;
    FakeHttpServer api;
    FakeHttpResponse siteSocket;
};

TEST_F(TipeeeStreamRelay, JoinsTheRoomRelaysAnnouncementsAndTriggers)
{
    TipeeeStreamConnection* connection = connect(kUser, kKey);
    ASSERT_NE(connection, nullptr);
    // The key and the user name arrive as they are: not cut, not run.
    ASSERT_EQ(peer->events("join-room").size(), 1);
    EXPECT_EQ(peer->events("join-room")[0], QJsonArray{QJsonObject({{"room", kKey}, {"username", kUser}})});
    // At the address the API named, with the key as the socket's access token.
    ASSERT_EQ(handshakes().size(), 1);
    EXPECT_EQ(handshakes()[0].value("access_token").toString(), kKey);
    EXPECT_EQ(connection->socketAddress(), peer->url().toString());
    ASSERT_EQ(api.requestsTo("/v2.0/site/socket").size(), 1);
    EXPECT_EQ(api.requestsTo("/v2.0/site/socket")[0].method, "GET");

    QSignalSpy updates(connection, &TipeeeStreamConnection::SceneUpdated);
    ASSERT_TRUE(peer->emitToAll("scene-updated",
                                QJsonArray{parse(R"({"scene":{"id":5},"items-toggled":[{"itemId":"12","isShown":true},)"
                                                 R"({"itemId":-1,"isShown":true},{"itemId":13}]})")}));
    ASSERT_TRUE(waitUntil([&] { return updates.count() == 2; }, kPageMs));
    EXPECT_EQ(updatesOf(updates), (QList<Update>{{5, 12, true}, {5, 13, false}}));

    // Malformed announcements are dropped; the page goes on.
    updates.clear();
    ASSERT_TRUE(peer->emitToAll("scene-updated", QJsonArray{QStringLiteral("items-toggled")}));
    ASSERT_TRUE(peer->emitToAll("scene-updated", QJsonArray{parse(R"({"items-toggled":"12"})")}));
    ASSERT_TRUE(peer->emitToAll("scene-updated", QJsonArray{parse(R"({"scene":{"id":6}})")}));
    ASSERT_TRUE(
        peer->emitToAll("scene-updated", QJsonArray{parse(R"({"items-toggled":[{"itemId":7,"isShown":true}]})")}));
    ASSERT_TRUE(waitUntil([&] { return updates.count() == 1; }, kPageMs));
    EXPECT_EQ(updatesOf(updates), (QList<Update>{{4294967295u, 7, true}}));

    // A trigger: reported at once with the requested state, and sent with the
    // item id as a number and the key as given.
    updates.clear();
    EXPECT_TRUE(TipeeeStreamSync::instance()->TriggerSceneRemoteEvent(kUser, "5", "12", true));
    ASSERT_TRUE(
        waitUntil([&] { return updates.count() == 1 && peer->events("scene-remote-event").size() == 1; }, kPageMs));
    EXPECT_EQ(updatesOf(updates), (QList<Update>{{5, 12, true}}));
    EXPECT_EQ(
        peer->events("scene-remote-event")[0],
        (QJsonArray{QJsonObject{{"event", QJsonObject{{"action", "trigger"}, {"target_id", 12}}}, {"appKey", kKey}}}));
}

TEST_F(TipeeeStreamRelay, TriggersWithAnItemIdThatIsNotAnUnsignedNumberAreRefused)
{
    TipeeeStreamConnection* connection = connect("tess", "key");
    ASSERT_NE(connection, nullptr);
    QSignalSpy updates(connection, &TipeeeStreamConnection::SceneUpdated);
    LogCapture log;
    for (const char* id : {"12); socket.emit('x'", "-1", "", "1e3", " 12", "0x10", "4294967296", "１２"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(TipeeeStreamSync::instance()->TriggerSceneRemoteEvent("tess", "5", QString::fromUtf8(id), true));
    }
    EXPECT_TRUE(log.contains("not an unsigned number"));
    EXPECT_FALSE(TipeeeStreamSync::instance()->TriggerSceneRemoteEvent("nobody", "5", "12", true));
    // The largest id goes through; nothing of the refused ones was sent.
    EXPECT_TRUE(TipeeeStreamSync::instance()->TriggerSceneRemoteEvent("tess", "5", "4294967295", false));
    ASSERT_TRUE(waitUntil([&] { return peer->events("scene-remote-event").size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return updates.count() == 1; }, kPageMs));
    EXPECT_EQ(updatesOf(updates), (QList<Update>{{5, 4294967295u, false}}));
    EXPECT_EQ(peer->events("scene-remote-event")[0].at(0).toObject().value("event").toObject().value("target_id"),
              QJsonValue(4294967295.0));
    EXPECT_EQ(peer->events("scene-remote-event").size(), 1);
}

// When the API does not name the socket's address, the page goes to the
// fixed one.
TEST_F(TipeeeStreamRelay, WithoutTheServicesSocketAddressThePageUsesTheFixedOne)
{
    pointAt(peer->url());
    KTXServiceEndpoints_SetRequestTimeoutForTesting(500);
    FakeHttpResponse stalled = siteSocket;
    stalled.delayMs = 20000;
    const std::pair<const char*, FakeHttpResponse> cases[] = {
        {"server error", FakeHttpResponse::json(500, R"({"code":500,"message":"error"})")},
        {"not found", FakeHttpResponse::json(404, "{}")},
        {"not JSON", FakeHttpResponse::json(200, "<html>")},
        {"no datas", FakeHttpResponse::json(200, R"({"code":200,"message":"success"})")},
        {"another code", FakeHttpResponse::json(200, R"({"code":403,"datas":{"port":"1","host":"http://127.0.0.1"}})")},
        {"no port", FakeHttpResponse::json(200, R"({"datas":{"host":"http://127.0.0.1"}})")},
        {"a port out of range", FakeHttpResponse::json(200, R"({"datas":{"port":"70000","host":"http://127.0.0.1"}})")},
        {"another scheme", FakeHttpResponse::json(200, R"({"datas":{"port":"9","host":"ftp://127.0.0.1"}})")},
        {"a silent API", stalled},
    };
    int joined = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        siteSocket = c.second;
        LogCapture log;
        const QString user = QStringLiteral("user ") + QString::fromLatin1(c.first);
        TipeeeStreamConnection* connection = connect(user, QStringLiteral("key ") + QString::fromLatin1(c.first));
        ASSERT_NE(connection, nullptr);
        ++joined;
        EXPECT_EQ(peer->events("join-room").size(), joined);
        EXPECT_EQ(connection->socketAddress(), peer->url().toString());
        EXPECT_TRUE(log.contains("TipeeeStream did not name its socket's address"));
        EXPECT_TRUE(TipeeeStreamSync::instance()->RemoveConnection(user));
    }
}

TEST(TipeeeStreamSocketAddress, IsTakenFromTheServicesAnswerOnlyWhenItNamesOne)
{
    const struct
    {
        const char* answer;
        const char* apiScheme;
        const char* address; // "" none
    } cases[] = {
        {R"({"code":200,"message":"success","datas":{"port":"443","host":"https://sso-cf.tipeeestream.com"}})", "https",
         "https://sso-cf.tipeeestream.com:443"},
        {R"({"datas":{"port":4242,"host":"https://sso.example/"}})", "https", "https://sso.example:4242"},
        {R"({"datas":{"port":"8443","host":"HTTPS://Sso.Example"}})", "https", "https://sso.example:8443"},
        {R"({"datas":{"port":"8080","host":"http://127.0.0.1"}})", "http", "http://127.0.0.1:8080"},
        // The key never goes to a plain-text address the API did not use itself.
        {R"({"datas":{"port":"80","host":"http://sso.example"}})", "https", ""},
        {R"({"datas":{"port":"443","host":"wss://sso.example"}})", "https", ""},
        {R"({"datas":{"port":"443","host":"javascript:void 0"}})", "https", ""},
        {R"({"datas":{"port":"443","host":"https://user:pw@sso.example"}})", "https", ""},
        {R"({"datas":{"port":"443","host":"https://sso.example/path?x=1"}})", "https", ""},
        {R"({"datas":{"port":"443","host":"sso.example"}})", "https", ""},
        {R"({"datas":{"port":"443x","host":"https://sso.example"}})", "https", ""},
        {R"({"datas":{"port":"0","host":"https://sso.example"}})", "https", ""},
        {R"({"datas":{"port":true,"host":"https://sso.example"}})", "https", ""},
        {R"({"datas":{"host":"https://sso.example"}})", "https", ""},
        {R"({"datas":{"port":"443","host":5}})", "https", ""},
        {R"({"code":500,"datas":{"port":"443","host":"https://sso.example"}})", "https", ""},
        {R"({"datas":[]})", "https", ""},
        {R"([{"datas":{}}])", "https", ""},
        {"", "https", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(TipeeeStreamConnection::socketAddressOf(QByteArray(c.answer), QString::fromLatin1(c.apiScheme)),
                  QString::fromLatin1(c.address));
    }
}

TEST_F(TipeeeStreamRelay, TheRegistryKeepsReplacesAndRemovesConnections)
{
    TipeeeStreamSync* sync = TipeeeStreamSync::instance();
    TipeeeStreamConnection* first = connect("tess", "key-a");
    ASSERT_NE(first, nullptr);

    // Same key: kept, no new page.
    EXPECT_TRUE(sync->AddConnection("tess", "key-a", false));
    EXPECT_EQ(sync->GetConnection("tess"), first);

    // Another key: a new page joins the new room.
    EXPECT_TRUE(sync->AddConnection("tess", "key-b", false));
    TipeeeStreamConnection* second = sync->GetConnection("tess");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->apiKey(), "key-b");
    ASSERT_TRUE(waitUntil([&] { return peer->events("join-room").size() == 2; }, kPageMs));
    EXPECT_EQ(peer->events("join-room")[1].at(0).toObject().value("room"), "key-b");

    // Forced with the same key: replaced as well.
    EXPECT_TRUE(sync->AddConnection("tess", "key-b", true));
    ASSERT_TRUE(waitUntil([&] { return peer->events("join-room").size() == 3; }, kPageMs));

    // A second user beside it.
    ASSERT_NE(connect("other", "key-o"), nullptr);

    // An empty key removes the user's connection.
    EXPECT_FALSE(sync->AddConnection("tess", QString(), false));
    EXPECT_EQ(sync->GetConnection("tess"), nullptr);
    EXPECT_FALSE(sync->TriggerSceneRemoteEvent("tess", "1", "2", true));
    EXPECT_FALSE(sync->AddConnection("nobody", QString(), false));

    EXPECT_TRUE(sync->RemoveConnection("other"));
    EXPECT_FALSE(sync->RemoveConnection("other"));
    EXPECT_EQ(sync->GetConnection("other"), nullptr);
}

TEST_F(TipeeeStreamRelay, ThePageReachesOnlyTheAnnouncementThroughTheWebChannel)
{
    ASSERT_NE(connect("tess", "key"), nullptr);
    QWebEngineView* view = nullptr;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == "mWebEngineView")
            view = qobject_cast<QWebEngineView*>(widget);
    }
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isVisible());
    // Of the connection's slots and signals only the announcement is offered.
    view->page()->runJavaScript("new QWebChannel(qt.webChannelTransport, function (c) {"
                                "  var o = c.objects.TipeeeStreamConnection;"
                                "  window.offered = ['OnSceneUpdated', 'TriggerSceneRemoteEvent', 'LoadFinished',"
                                "    'SceneUpdated', 'openSocketPage', 'closeSocketPage', 'userName', 'apiKey']"
                                "    .filter(function (k) { return o[k] !== undefined; }).join(','); });");
    // The answers may come after the test: they write into a shared text.
    auto offered = std::make_shared<QString>();
    ASSERT_TRUE(waitUntil([&] {
        view->page()->runJavaScript("window.offered || ''", [offered](const QVariant& v) { *offered = v.toString(); });
        return !offered->isEmpty();
    }));
    EXPECT_EQ(offered->toStdString(), "OnSceneUpdated");
}

// A socket server that goes away leaves the page; a trigger then does not go
// out and says so (SceneTriggerFailed) instead of reporting the requested
// state, and nothing is held back to be sent later.
TEST_F(TipeeeStreamRelay, ATriggerWhileTheSocketIsDownFailsAndReportsNoState)
{
    TipeeeStreamConnection* connection = connect("tess", "key");
    ASSERT_NE(connection, nullptr);
    QSignalSpy updates(connection, &TipeeeStreamConnection::SceneUpdated);
    QSignalSpy failures(connection, &TipeeeStreamConnection::SceneTriggerFailed);
    ASSERT_TRUE(peer->command(QJsonObject{{"cmd", "close"}}));
    ASSERT_TRUE(waitUntil([&] { return !socketPageConnected(); }, kPageMs));
    LogCapture log;
    EXPECT_TRUE(TipeeeStreamSync::instance()->TriggerSceneRemoteEvent("tess", "3", "4", false));
    ASSERT_TRUE(waitUntil([&] { return failures.count() == 1; }, kPageMs));
    EXPECT_EQ(failures.at(0).at(0).toUInt(), 3u);
    EXPECT_EQ(failures.at(0).at(1).toUInt(), 4u);
    EXPECT_TRUE(log.contains("The trigger of item 4 did not go out: the scene socket is not connected"));
    peer.reset(); // the server process ends
    EXPECT_TRUE(TipeeeStreamSync::instance()->TriggerSceneRemoteEvent("tess", "3", "4", true));
    ASSERT_TRUE(waitUntil([&] { return failures.count() == 2; }, kPageMs));
    EXPECT_EQ(updates.count(), 0);
    EXPECT_TRUE(TipeeeStreamSync::instance()->RemoveConnection("tess"));
}

// Removing an account closes its scene page, whichever way the account was
// linked; another user's page stays.
TEST_F(TipeeeStreamRelay, RemovingTheAccountClosesItsScenePage)
{
    ASSERT_NE(connect("tess", "key"), nullptr);
    ASSERT_NE(connect("other", "key-2"), nullptr);
    KTXTipeeeStream service(true);
    service.mAccountUniqueId = QStringLiteral("acc-1");
    QSignalSpy linked(&service, &KTXServiceInstance::linkingSucceeded);
    service.linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"name", "tess"}},
                        KTXAccountsSettingsMap{{"apiKey", "key"}}, false);
    ASSERT_EQ(linked.count(), 1);
    LogCapture log;
    service.accountRemoved();
    EXPECT_EQ(TipeeeStreamSync::instance()->GetConnection("tess"), nullptr);
    EXPECT_NE(TipeeeStreamSync::instance()->GetConnection("other"), nullptr);
    EXPECT_TRUE(log.contains("the removed account's scene page is closed"));
    EXPECT_FALSE(TipeeeStreamSync::instance()->TriggerSceneRemoteEvent("tess", "3", "4", true));
}

// Announcements that arrive in a burst all reach the program, in order:
// the page has one web channel, and what comes before it is ready waits.
TEST_F(TipeeeStreamRelay, TwentyAnnouncementsInABurstAllArriveInOrder)
{
    TipeeeStreamConnection* connection = connect("tess", "key");
    ASSERT_NE(connection, nullptr);
    QSignalSpy updates(connection, &TipeeeStreamConnection::SceneUpdated);
    QList<Update> expected;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        QList<QJsonArray> burst;
        for (int item = 1; item <= 20; ++item) {
            const int id = round * 100 + item;
            burst << QJsonArray{
                QJsonObject{{"scene", QJsonObject{{"id", 9}}},
                            {"items-toggled", QJsonArray{QJsonObject{{"itemId", id}, {"isShown", item % 2 == 0}}}}}};
            expected << Update(9, uint(id), item % 2 == 0);
        }
        ASSERT_TRUE(peer->emitBurst("scene-updated", burst));
        ASSERT_TRUE(waitUntil([&] { return updates.count() >= expected.size(); }, kPageMs));
    }
    EXPECT_EQ(updatesOf(updates), expected);
}

TEST_F(TipeeeStreamRelay, AKeyMayReplaceTheConnectionWhileItReportsAnUpdate)
{
    TipeeeStreamSync* sync = TipeeeStreamSync::instance();
    TipeeeStreamConnection* connection = connect("tess", "key");
    ASSERT_NE(connection, nullptr);
    int updates = 0;
    QObject::connect(connection, &TipeeeStreamConnection::SceneUpdated, [&] {
        ++updates;
        sync->AddConnection("tess", "key", true); // deletes the connection that reports
    });
    ASSERT_TRUE(peer->emitToAll(
        "scene-updated", QJsonArray{parse(R"({"scene":{"id":1},"items-toggled":[{"itemId":2},{"itemId":3}]})")}));
    ASSERT_TRUE(waitUntil([&] { return peer->events("join-room").size() == 2; }, kPageMs));
    EXPECT_EQ(updates, 1);

    // The same from a trigger's own report.
    TipeeeStreamConnection* second = sync->GetConnection("tess");
    ASSERT_NE(second, nullptr);
    QObject::connect(second, &TipeeeStreamConnection::SceneUpdated, [&] {
        ++updates;
        sync->AddConnection("tess", "key", true);
    });
    EXPECT_TRUE(sync->TriggerSceneRemoteEvent("tess", "1", "2", true));
    ASSERT_TRUE(waitUntil([&] { return peer->events("join-room").size() == 3; }, kPageMs));
    EXPECT_EQ(updates, 2);
}

TEST(TipeeeStreamAnnouncements, AreReadAsTheServiceSendsThem)
{
    struct Case
    {
        const char* text;
        QList<Update> expected;
    } cases[] = {
        {R"({"scene":{"id":5},"items-toggled":[{"itemId":"12","isShown":true}]})", {{5, 12, true}}},
        {R"({"items-toggled":[{"itemId":"12","isShown":true}]})", {{4294967295u, 12, true}}},
        {R"({"scene":{"id":"5"},"items-toggled":[{"itemId":12}]})", {{4294967295u, 12, false}}},
        {R"({"scene":{"id":null},"items-toggled":[{"itemId":12,"isShown":false}]})", {{4294967295u, 12, false}}},
        {R"({"scene":5,"items-toggled":[{"itemId":12,"isShown":true}]})", {{4294967295u, 12, true}}},
        {R"({"scene":{"id":5},"items-toggled":[{"itemId":-1,"isShown":true},{"itemId":"-1"},{"itemId":3}]})",
         {{5, 3, false}}},
        {R"({"scene":{"id":5},"items-toggled":[{"itemId":"abc","isShown":true},{"isShown":true},{"itemId":true}]})",
         {{5, 0, true}, {5, 0, true}, {5, 0, false}}},
        {R"({"scene":{"id":5},"items-toggled":[{"itemId":null,"isShown":true},{},[],7,"x"]})", {}},
        {R"({"scene":{"id":5},"items-toggled":[]})", {}},
        {R"({"scene":{"id":5},"items-toggled":{"itemId":1}})", {}},
        {R"({})", {}},
        {R"([{"itemId":1}])", {}},
        {"not json", {}},
        {"", {}},
    };
    TipeeeStreamConnection connection("tess", "key");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QSignalSpy updates(&connection, &TipeeeStreamConnection::SceneUpdated);
        connection.OnSceneUpdated(QString::fromUtf8(c.text));
        EXPECT_EQ(updatesOf(updates), c.expected);
    }
    // Without a page there is nothing to trigger through; a page that did
    // not load is logged and left as it is.
    EXPECT_FALSE(connection.TriggerSceneRemoteEvent("5", "12", true));
    LogCapture log;
    connection.LoadFinished(false);
    EXPECT_TRUE(log.contains("The socket page of tess did not load"));
}

} // namespace
