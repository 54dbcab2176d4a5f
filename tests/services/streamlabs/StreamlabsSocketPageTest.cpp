// The Streamlabs alert-socket page on the suite's private X server, against
// the Socket.IO peer (server 2.0.3 under Node.js, tests/peers/socketio/
// streamlabs) that takes websockets only, checks the handshake's token and
// pushes "event" messages: pause and mute events reaching the client's
// signals over a websocket from the start, the event
// table, the socket token as a script string, one page per connection,
// an empty or refused token, a server that goes away, the page resource's
// form and what the web channel offers the page.
#include "BuildPaths.h"
#include "StreamlabsFixture.h"
#include "services/tipeeestream/SocketIoPeer.h"
#include "support/QtMessageCapture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWebEnginePage>

using namespace streamlabs_test;

namespace {

const int kPageMs = 60000;

class StreamlabsSocketPage : public StreamlabsFixture
{
protected:
    // Starts the peer, which takes only the given token.
    void startPeer(const QString& token)
    {
        ScopedEnv env("TP_SOCKETIO_TOKEN", token.toUtf8().constData());
        ASSERT_TRUE(peer.start()) << peer.error().toStdString();
        setSocketServer(peer.url());
    }

    // The handshake queries the peer saw: accepted ("connect") or refused.
    QList<QJsonObject> handshakes(const char* type)
    {
        QList<QJsonObject> list;
        for (const QJsonObject& m : peer.messages()) {
            if (m.value("type") == QLatin1String(type))
                list.append(m.value("query").toObject());
        }
        return list;
    }

    bool emitEvent(const QJsonValue& data) { return peer.emitToAll("event", QJsonArray{data}); }

    SocketIoPeer peer;
};

TEST_F(StreamlabsSocketPage, PauseAndMuteEventsFromTheSocketReachTheClient)
{
    // A token from the service's reply reaches the page as a string literal
    // and the server as the handshake's "token", whatever it holds.
    const QString token = QStringLiteral("s\"ock'\\et</script>&token=1 \u2028x");
    startPeer(token);
    socketReply = json(QJsonDocument(QJsonObject{{"socket_token", token}}).toJson(QJsonDocument::Compact));
    makeService();
    link();
    ASSERT_EQ(linked.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1; }, kPageMs));
    ASSERT_EQ(handshakes("connect").size(), 1);
    EXPECT_EQ(handshakes("connect")[0].value("token").toString(), token);
    // Straight over a websocket: the page never asks for long polling.
    EXPECT_TRUE(handshakes("refusedTransport").isEmpty());

    ASSERT_TRUE(emitEvent(QJsonObject{{"type", "pauseQueue"}}));
    ASSERT_TRUE(waitForResults(1));
    // Names that differ from the table's, and events without a type, emit
    // nothing; the event after them shows they were handled.
    for (const QJsonValue& ignored :
         {QJsonValue(QJsonObject{{"type", "PauseQueue"}}), QJsonValue(QJsonObject{{"type", "pauseQueue "}}),
          QJsonValue(QJsonObject{{"type", "MUTEVOLUME"}}), QJsonValue(QJsonObject{{"type", "donation"}}),
          QJsonValue(QJsonObject{{"message", QJsonArray{}}}), QJsonValue(QJsonObject{{"type", 5}}),
          QJsonValue(QStringLiteral("pauseQueue")), QJsonValue(QJsonArray{})})
        ASSERT_TRUE(emitEvent(ignored));
    for (const char* type : {"unmuteVolume", "muteVolume", "unpauseQueue"})
        ASSERT_TRUE(emitEvent(QJsonObject{{"type", type}}));
    ASSERT_TRUE(waitForResults(4));
    settle();
    ASSERT_EQ(results.size(), 4);
    const std::pair<const char*, bool> expected[] = {{"socketAlertsPaused", true},
                                                     {"socketAlertsMuted", false},
                                                     {"socketAlertsMuted", true},
                                                     {"socketAlertsPaused", false}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i].signal, expected[i].first) << i;
        EXPECT_EQ(results[i].flag, expected[i].second) << i;
    }
    // A burst of events arrives whole and in order.
    results.clear();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(emitEvent(QJsonObject{{"type", i % 2 ? "unmuteVolume" : "muteVolume"}}));
    ASSERT_TRUE(waitForResults(20));
    settle();
    ASSERT_EQ(results.size(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(results[i].signal, "socketAlertsMuted") << i;
        EXPECT_EQ(results[i].flag, i % 2 == 0) << i;
    }

    // One socket for the page.
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(service->streamlabsConnection()->socketConnectCount(), 1);

    // The server goes away: nothing is reported, nothing breaks.
    ASSERT_TRUE(peer.command(QJsonObject{{"cmd", "close"}}));
    settle(300);
    EXPECT_EQ(results.size(), 20);
    service.reset();
    EXPECT_EQ(socketViewCount(), 0);
}

TEST_F(StreamlabsSocketPage, OpeningTwiceLeavesOneViewThatConnectsWithTheSecondToken)
{
    startPeer(QStringLiteral("second"));
    KTXStreamlabsConnection connection;
    ASSERT_TRUE(connection.openSocketPage(QStringLiteral("first")));
    ASSERT_TRUE(connection.openSocketPage(QStringLiteral("second")));
    EXPECT_EQ(socketViewCount(), 1);
    EXPECT_NE(connection.socketView(), nullptr);
    EXPECT_EQ(connection.socketView()->objectName(), "mWebEngineView");
    EXPECT_FALSE(connection.socketView()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1; }, kPageMs));
    settle(500);
    EXPECT_EQ(handshakes("connect")[0].value("token").toString(), "second");
    EXPECT_TRUE(handshakes("refused").isEmpty());
    EXPECT_EQ(connection.socketConnectCount(), 1);

    // Closing twice, and closing what was never opened, does nothing more.
    connection.closeSocketPage();
    connection.closeSocketPage();
    EXPECT_EQ(socketViewCount(), 0);
    KTXStreamlabsConnection never;
    never.closeSocketPage();
}

TEST_F(StreamlabsSocketPage, AnEmptyOrRefusedTokenStillConnectsAndReportsNothing)
{
    startPeer(QStringLiteral("the-right-one"));
    KTXStreamlabsConnection connection;
    QSignalSpy paused(&connection, &KTXStreamlabsConnection::onSocketPauseQueue);
    ASSERT_TRUE(connection.openSocketPage(QString()));
    ASSERT_TRUE(waitUntil([&] { return !handshakes("refused").isEmpty(); }, kPageMs));
    EXPECT_EQ(handshakes("refused")[0].value("token").toString(), QString());
    EXPECT_EQ(connection.socketConnectCount(), 1);
    ASSERT_TRUE(emitEvent(QJsonObject{{"type", "pauseQueue"}}));
    settle(300);
    EXPECT_EQ(paused.count(), 0);
    EXPECT_EQ(peer.connections(), 0);
}

// A server that refuses the websocket: the browser's console message names
// the whole address with the token. The page keeps its console to itself:
// the message reaches the program's log with the token masked, and neither
// Qt's output (standard error) nor the log holds the token. The page does
// not fall back to long polling.
TEST_F(StreamlabsSocketPage, ARefusedWebsocketLeavesTheTokenInNoOutputAndNoLog)
{
    const QString token = QStringLiteral("sock-secret-4711");
    {
        ScopedEnv refuse("TP_SOCKETIO_REFUSE_UPGRADE", "1");
        startPeer(token);
    }
    QtMessageCapture output;
    LogCapture log;
    KTXStreamlabsConnection connection;
    ASSERT_TRUE(connection.openSocketPage(token));
    ASSERT_TRUE(waitUntil([&] { return log.contains("WebSocket connection to"); }, kPageMs));
    bool masked = false;
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(token.toStdString()), std::string::npos) << line;
        if (line.find("Streamlabs socket page console error") != std::string::npos &&
            line.find("token=***") != std::string::npos)
            masked = true;
    }
    EXPECT_TRUE(masked);
    for (const QString& line : output.lines())
        EXPECT_FALSE(line.contains(token)) << line.toStdString();
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_TRUE(handshakes("refusedTransport").isEmpty());
}

TEST_F(StreamlabsSocketPage, ThePageReachesOnlyTheSocketEventThroughTheChannel)
{
    startPeer(QStringLiteral("t"));
    KTXStreamlabsConnection connection;
    ASSERT_TRUE(connection.openSocketPage(QStringLiteral("t")));
    ASSERT_TRUE(waitUntil([&] { return connection.socketConnectCount() == 1; }, kPageMs));
    QWebEnginePage* page = qobject_cast<QWebEngineView*>(connection.socketView())->page();
    QString offered;
    ASSERT_TRUE(waitUntil(
        [&] {
            page->runJavaScript(QStringLiteral("connection === null ? '' : Object.keys(connection).filter("
                                               "function (k) { return typeof connection[k] === 'function'; })"
                                               ".sort().join(',')"),
                                [&](const QVariant& v) { offered = v.toString(); });
            return !offered.isEmpty();
        },
        kPageMs));
    const QStringList names = offered.split(',');
    EXPECT_TRUE(names.contains("OnSocketEvent")) << offered.toStdString();
    for (const char* hidden : {"openSocketPage", "closeSocketPage", "LoadFinished", "configure", "redirectUri",
                               "onSocketPauseQueue", "link", "onRedirect"})
        EXPECT_FALSE(names.contains(hidden)) << hidden << " in " << offered.toStdString();

    // And the page's own call arrives as the event.
    QSignalSpy muted(&connection, &KTXStreamlabsConnection::onSocketVolumeMute);
    page->runJavaScript(QStringLiteral("connection.OnSocketEvent('{\"type\":\"muteVolume\"}');"));
    ASSERT_TRUE(waitUntil([&] { return muted.count() == 1; }, kPageMs));
    EXPECT_EQ(muted[0][0].toBool(), true);
}

TEST(StreamlabsSocketEvents, OnlyTheFourExactTypesEmit)
{
    KTXStreamlabsConnection connection;
    QList<QPair<QString, bool>> emitted;
    QObject::connect(&connection, &KTXStreamlabsConnection::onSocketPauseQueue, [&](bool on) {
        emitted.append({"pause", on});
    });
    QObject::connect(&connection, &KTXStreamlabsConnection::onSocketVolumeMute, [&](bool on) {
        emitted.append({"mute", on});
    });
    const struct
    {
        const char* data;
        const char* signal; // nullptr: nothing
        bool flag;
    } cases[] = {
        {R"({"type":"pauseQueue"})", "pause", true},   {R"({"type":"unpauseQueue","for":"x"})", "pause", false},
        {R"({"type":"muteVolume"})", "mute", true},    {R"({"type":"unmuteVolume"})", "mute", false},
        {R"({"type":"PauseQueue"})", nullptr, false},  {R"({"type":"muteVolume "})", nullptr, false},
        {R"({"type":" muteVolume"})", nullptr, false}, {R"({"type":"donation"})", nullptr, false},
        {R"({"type":true})", nullptr, false},          {R"({"message":[]})", nullptr, false},
        {R"(["pauseQueue"])", nullptr, false},         {"pauseQueue", nullptr, false},
        {"{\"type\":\"pauseQueue\"", nullptr, false},  {"", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        emitted.clear();
        connection.OnSocketEvent(QString::fromUtf8(c.data));
        if (!c.signal) {
            EXPECT_TRUE(emitted.isEmpty());
            continue;
        }
        ASSERT_EQ(emitted.size(), 1);
        EXPECT_EQ(emitted[0].first, c.signal);
        EXPECT_EQ(emitted[0].second, c.flag);
    }
}

TEST(StreamlabsSocketEvents, APageThatDidNotLoadRunsNoScript)
{
    KTXStreamlabsConnection connection;
    connection.LoadFinished(true); // no page
    ASSERT_TRUE(connection.openSocketPage(QStringLiteral("x")));
    connection.LoadFinished(false);
    EXPECT_EQ(connection.socketConnectCount(), 0);
    connection.closeSocketPage();
    connection.LoadFinished(true);
    EXPECT_EQ(connection.socketConnectCount(), 0);
}

TEST(StreamlabsSocketEvents, TheScriptTakesTheTokenAndServerAsStringLiterals)
{
    EXPECT_EQ(KTXStreamlabsConnection::connectScript(QStringLiteral("a\"b\\c"), QStringLiteral("https://h")),
              R"(connectSocket("a\"b\\c", "https://h");)");
    EXPECT_EQ(KTXStreamlabsConnection::connectScript(QString(), QStringLiteral("https://h")),
              R"(connectSocket("", "https://h");)");
    EXPECT_EQ(KTXStreamlabsConnection::connectScript(QStringLiteral("x\");alert(1);//\n"), QString()),
              R"(connectSocket("x\");alert(1);//\n", "");)");
}

TEST(StreamlabsSocketEvents, ThePageResourceKeepsItsFormAndBundlesTheClient)
{
    KTXStreamlabsConnection connection; // the resources are registered with the first connection
    QFile page(QStringLiteral(":/streamlabs/KTXStreamlabsSocket.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray bytes = page.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));
    EXPECT_TRUE(bytes.endsWith("</script>\r\n"));
    EXPECT_EQ(bytes.count("<script"), 3);
    EXPECT_EQ(bytes.count("</script>"), 3);
    EXPECT_EQ(bytes.mid(3).trimmed().indexOf("<script"), 0);
    EXPECT_FALSE(bytes.contains("<head") || bytes.contains("<body") || bytes.contains("<html"));
    EXPECT_TRUE(bytes.contains(R"(<script src="qrc:///streamlabs/socket.io.js"></script>)"));
    EXPECT_TRUE(bytes.contains(R"(<script src="qrc:///qtwebchannel/qwebchannel.js"></script>)"));
    EXPECT_FALSE(bytes.contains("https:")) << "nothing is loaded from elsewhere";

    // The client is the pinned package's, compiled in.
    QFile client(QStringLiteral(":/streamlabs/socket.io.js"));
    ASSERT_TRUE(client.open(QIODevice::ReadOnly));
    const QString installed = QStringLiteral(TP_STREAMLABS_WEB_DIR "/node_modules/socket.io-client/");
    EXPECT_EQ(client.readAll(), QByteArray::fromStdString(readFile((installed + "dist/socket.io.js").toStdString())));
    const QJsonDocument package =
        QJsonDocument::fromJson(QByteArray::fromStdString(readFile((installed + "package.json").toStdString())));
    EXPECT_EQ(package.object().value("version").toString(), "2.0.3");
}

} // namespace
