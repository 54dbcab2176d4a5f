// The Streamlabs OBS connection against a local JSON-RPC server: the request
// lines byte for byte, the connection's life (connect, close, refusal,
// reconnection by timer, request or call), the line framing, and the
// connections it refuses to keep (a replaced socket, an endless line, a
// server of another user). The process check of the timer is a seam here;
// StreamlabsOBSPresenceTest.cpp runs it against real processes.
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/slobs/KTXStreamlabsOBSTesting.h"
#include "foundation/Settings.h"
#include "support/FakeJsonRpcServer.h"
#include "support/ReservedPort.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <set>
#include <unistd.h>

namespace {

// Before main: the settings must not see the user's own folder.
struct PrivateConfig
{
    QTemporaryDir folder;
    PrivateConfig() { qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8()); }
};
const PrivateConfig gPrivateConfig;

// Every request, as the server must see it (ids as given to the calls
// below: collection "c1", scene "s1", scene item "i1", source "src1").
const std::map<int, std::string> kGolden = {
    {1,
     R"({"jsonrpc": "2.0", "id": 1, "method": "startStreaming", "params": {   "resource": "StreamingService"   } })"},
    {2, R"({"jsonrpc": "2.0", "id": 2, "method": "stopStreaming", "params": {   "resource": "StreamingService"   } })"},
    {3,
     R"({"jsonrpc": "2.0", "id": 3, "method": "startRecording", "params": {   "resource": "StreamingService"   } })"},
    {4, R"({"jsonrpc": "2.0", "id": 4, "method": "stopRecording", "params": {   "resource": "StreamingService"   } })"},
    {6,
     R"({"jsonrpc": "2.0", "id": 6, "method": "load", "params": {   "resource": "SceneCollectionsService", "args": ["c1"]   } })"},
    {8,
     R"({"jsonrpc": "2.0", "id": 8, "method": "fetchSceneCollectionsSchema", "params": {   "resource": "SceneCollectionsService", "args": []} })"},
    {9,
     R"({"jsonrpc": "2.0", "id": 9, "method": "getScenes", "params": {   "resource": "ScenesService", "args": []   } })"},
    {10,
     R"({"jsonrpc": "2.0", "id": 10, "method": "getSources", "params": {   "resource": "SourcesService", "args": []   } })"},
    {11,
     R"({"jsonrpc": "2.0", "id": 11, "method": "makeSceneActive", "params": {   "resource": "ScenesService", "args": ["s1"]   } })"},
    {12,
     R"({"jsonrpc": "2.0", "id": 12, "method": "activeSceneId", "params": {   "resource": "ScenesService", "args": []   } })"},
    {13,
     R"({"jsonrpc": "2.0", "id": 13, "method": "setMuted", "params": {   "resource": "AudioSource[\"src1\"]", "args": [true]   } })"},
    {14,
     R"({"jsonrpc": "2.0", "id": 14, "method": "setMuted", "params": {   "resource": "AudioSource[\"src1\"]", "args": [false]   } })"},
    {15,
     R"({"jsonrpc": "2.0", "id": 15, "method": "setVisibility", "params": {   "resource": "SceneItem[\"s1\",\"i1\",\"src1\"]", "args": [false]   } })"},
    {16,
     R"({"jsonrpc": "2.0", "id": 16, "method": "setVisibility", "params": {   "resource": "SceneItem[\"s1\",\"i1\",\"src1\"]", "args": [true]   } })"},
    {17,
     R"({"jsonrpc": "2.0", "id": 17, "method": "sceneSwitched", "params": {   "resource": "ScenesService", "args": []} })"},
    {18,
     R"({"jsonrpc": "2.0", "id": 18, "method": "sceneAdded", "params": {   "resource": "ScenesService", "args": []} })"},
    {19,
     R"({"jsonrpc": "2.0", "id": 19, "method": "sceneRemoved", "params": {   "resource": "ScenesService", "args": []} })"},
    {20,
     R"({"jsonrpc": "2.0", "id": 20, "method": "sourceAdded", "params": {   "resource": "SourcesService", "args": []} })"},
    {21,
     R"({"jsonrpc": "2.0", "id": 21, "method": "sourceRemoved", "params": {   "resource": "SourcesService", "args": []} })"},
    {22,
     R"({"jsonrpc": "2.0", "id": 22, "method": "sourceUpdated", "params": {   "resource": "SourcesService", "args": []} })"},
    {23,
     R"({"jsonrpc": "2.0", "id": 23, "method": "itemAdded", "params": {   "resource": "ScenesService", "args": []} })"},
    {24,
     R"({"jsonrpc": "2.0", "id": 24, "method": "itemRemoved", "params": {   "resource": "ScenesService", "args": []} })"},
    {25,
     R"({"jsonrpc": "2.0", "id": 25, "method": "itemUpdated", "params": {   "resource": "ScenesService", "args": []} })"},
    {26,
     R"({"jsonrpc": "2.0", "id": 26, "method": "streamingStateChange", "params": {   "resource": "StreamingService", "args": []} })"},
    {27,
     R"({"jsonrpc": "2.0", "id": 27, "method": "activeCollection", "params": {   "resource": "SceneCollectionsService", "args": []   } })"},
    {28,
     R"({"jsonrpc": "2.0", "id": 28, "method": "collectionAdded", "params": {   "resource": "SceneCollectionsService", "args": []   } })"},
    {29,
     R"({"jsonrpc": "2.0", "id": 29, "method": "collectionRemoved", "params": {   "resource": "SceneCollectionsService", "args": []   } })"},
    {30,
     R"({"jsonrpc": "2.0", "id": 30, "method": "collectionSwitched", "params": {   "resource": "SceneCollectionsService", "args": []   } })"},
    {31, R"({"jsonrpc": "2.0", "id": 31, "method": "getModel", "params": {   "resource": "StreamingService"   } })"},
    {32,
     R"({"jsonrpc": "2.0", "id": 32, "method": "collectionUpdated", "params": {   "resource": "SceneCollectionsService", "args": []   } })"},
};

// What a new connection sends, in order.
std::vector<std::string> openingLines()
{
    std::vector<std::string> lines;
    for (int id : {26, 30, 28, 29, 32, 17, 18, 19, 20, 21, 22, 23, 24, 25, 8, 31})
        lines.push_back(kGolden.at(id));
    return lines;
}

void setPort(quint16 port)
{
    QSettings(kSettingsOrganisation, kSettingsApplication).setValue(QStringLiteral("streamlabs_obs_port"), port);
}

class StreamlabsOBSConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        setPort(server.port());
        KTXStreamlabsOBS_SetProcessLookupForTesting([this](const std::string& name) {
            asked.push_back(name);
            return running.count(name) > 0;
        });
    }

    void TearDown() override
    {
        manager.reset();
        KTXStreamlabsOBS_SetProcessLookupForTesting(nullptr);
        KTXStreamlabsOBS_SetServerUidLookupForTesting(nullptr);
    }

    void create()
    {
        manager = KTXStreamlabsOBSTestAccess::Create();
        KTXStreamlabsOBSTestAccess::SetMessageObserver(
            manager.get(), [this](const nlohmann::json& message) { messages.push_back(message.dump()); });
        terminated =
            std::make_unique<QSignalSpy>(manager.get(), &KTXStreamlabsOBSConnectionManager::streamlabsOBS_Terminated);
    }

    // Creates the manager and waits until the server has the opening lines.
    void connectToServer()
    {
        create();
        ASSERT_TRUE(server.waitForLines(0, 16));
        ASSERT_TRUE(manager->IsConnected());
    }

    void tick() { QMetaObject::invokeMethod(manager.get(), "AttemptConnectingToSocket"); }
    QTcpSocket* socket() { return KTXStreamlabsOBSTestAccess::Socket(manager.get()); }

    FakeJsonRpcServer server;
    // A port where nobody listens for the test's whole life.
    ReservedPort refusing;
    std::set<std::string> running;
    std::vector<std::string> asked;
    std::unique_ptr<KTXStreamlabsOBSConnectionManager> manager;
    std::vector<std::string> messages;
    std::unique_ptr<QSignalSpy> terminated;
};

TEST_F(StreamlabsOBSConnectionTest, EveryRequestIsItsLineByteForByte)
{
    create();
    std::vector<std::string> sent;
    KTXStreamlabsOBSTestAccess::SetRequestRecorder(manager.get(),
                                                   [&](const std::string& line) { sent.push_back(line); });
    KTXStreamlabsOBSConnectionManager& m = *manager;
    const std::vector<std::pair<int, std::function<void()>>> calls = {
        {1, [&] { m.StartStreaming(); }},
        {2, [&] { m.StopStreaming(); }},
        {3, [&] { m.StartRecording(); }},
        {4, [&] { m.StopRecording(); }},
        {6, [&] { m.LoadSceneCollection("c1"); }},
        {8, [&] { m.FetchSceneCollectionsSchema(); }},
        {9, [&] { m.RequestScenes(); }},
        {10, [&] { m.RequestSources(); }},
        {11, [&] { m.RequestMakeSceneActive("s1"); }},
        {12, [&] { m.RequestActiveSceneId(); }},
        {13, [&] { m.MuteSource("src1"); }},
        {14, [&] { m.UnmuteSource("src1"); }},
        {15, [&] { m.HideSceneItem("s1", "i1", "src1"); }},
        {16, [&] { m.ShowSceneItem("s1", "i1", "src1"); }},
        {17, [&] { m.SubscribeSceneSwitched(); }},
        {18, [&] { m.SubscribeSceneAdded(); }},
        {19, [&] { m.SubscribeSceneRemoved(); }},
        {20, [&] { m.SubscribeSourceAdded(); }},
        {21, [&] { m.SubscribeSourceRemoved(); }},
        {22, [&] { m.SubscribeSourceUpdated(); }},
        {23, [&] { m.SubscribeItemAdded(); }},
        {24, [&] { m.SubscribeItemRemoved(); }},
        {25, [&] { m.SubscribeItemUpdated(); }},
        {26, [&] { m.SubscribeStreamingStateChange(); }},
        {27, [&] { m.RequestActiveCollection(); }},
        {28, [&] { m.SubscribeCollectionAdded(); }},
        {29, [&] { m.SubscribeCollectionRemoved(); }},
        {30, [&] { m.SubscribeCollectionSwitched(); }},
        {31, [&] { m.RequestStreamingModel(); }},
        {32, [&] { m.SubscribeCollectionUpdated(); }},
    };
    ASSERT_EQ(calls.size(), kGolden.size());
    for (const auto& [id, call] : calls) {
        sent.clear();
        call();
        ASSERT_EQ(sent.size(), 1u) << id;
        EXPECT_EQ(sent[0], kGolden.at(id) + "\n") << id;
    }

    // "load" of an empty id still sends one empty argument.
    sent.clear();
    m.LoadSceneCollection("");
    EXPECT_EQ(
        sent.at(0),
        R"({"jsonrpc": "2.0", "id": 6, "method": "load", "params": {   "resource": "SceneCollectionsService", "args": [""]   } })"
        "\n");
}

// Ids come from profile files: whatever they hold, each request stays one
// line of one JSON document that gives the ids back.
TEST_F(StreamlabsOBSConnectionTest, IdsAreEscapedSoThatNoRequestCanBeInjected)
{
    create();
    std::vector<std::string> sent;
    KTXStreamlabsOBSTestAccess::SetRequestRecorder(manager.get(),
                                                   [&](const std::string& line) { sent.push_back(line); });
    const std::vector<std::string> ids = {
        "x\"]   } }\n{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"startStreaming\"",
        "back\\slash\\",
        "\\\"",
        std::string("ctl\x01\t\r\x7f", 7),
        "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93",
        "a\",\"b",
    };
    for (const std::string& id : ids) {
        sent.clear();
        manager->LoadSceneCollection(id);
        manager->RequestMakeSceneActive(id);
        manager->MuteSource(id);
        manager->UnmuteSource(id);
        manager->HideSceneItem(id, id + "i", id + "s");
        manager->ShowSceneItem(id, id + "i", id + "s");
        ASSERT_EQ(sent.size(), 6u);
        for (const std::string& line : sent) {
            ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
            const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(message.is_discarded()) << line;
            const nlohmann::json& params = message["params"];
            const int requestId = message["id"].get<int>();
            const std::string resource = params["resource"].get<std::string>();
            if (requestId == 6 || requestId == 11) {
                EXPECT_EQ(params["args"], nlohmann::json::array({id})) << line;
            } else if (requestId == 13 || requestId == 14) {
                ASSERT_EQ(resource.rfind("AudioSource", 0), 0u);
                EXPECT_EQ(nlohmann::json::parse(resource.substr(11)), nlohmann::json::array({id})) << line;
                EXPECT_EQ(params["args"], nlohmann::json::array({requestId == 13}));
            } else {
                ASSERT_EQ(resource.rfind("SceneItem", 0), 0u);
                EXPECT_EQ(nlohmann::json::parse(resource.substr(9)), nlohmann::json::array({id, id + "i", id + "s"}))
                    << line;
                EXPECT_EQ(params["args"], nlohmann::json::array({requestId == 16}));
            }
        }
    }
    // Malformed UTF-8 cannot travel in JSON: it is replaced, and the line
    // still parses.
    sent.clear();
    manager->MuteSource("bad\xff\xfe");
    EXPECT_FALSE(nlohmann::json::parse(sent.at(0), nullptr, false).is_discarded());
}

TEST_F(StreamlabsOBSConnectionTest, ConnectingSendsTheSubscriptionsThenSchemaAndModel)
{
    connectToServer();
    EXPECT_EQ(server.linesOf(0), openingLines());
    EXPECT_EQ(server.connectionCount(), 1);
    // The constructor connects without asking for the process.
    EXPECT_TRUE(asked.empty());
    // A tick while connected does nothing.
    tick();
    EXPECT_TRUE(asked.empty());
}

TEST_F(StreamlabsOBSConnectionTest, ServerCloseTerminatesAndTheTimerReconnectsWhileTheProgramRuns)
{
    connectToServer();
    // Half a line, then the end of the connection: the half is never handled.
    server.sendRaw(R"({"jsonrpc": "2.0", "id": 9, "res)");
    server.closeConnection();
    ASSERT_TRUE(waitUntil([&] { return terminated->count() == 1; }));
    EXPECT_FALSE(manager->IsConnected());
    EXPECT_EQ(socket(), nullptr);
    EXPECT_TRUE(messages.empty());

    // Nothing runs: the tick asks for both names and stays away.
    tick();
    EXPECT_EQ(asked, (std::vector<std::string>{"Streamlabs OBS", "Streamlabs OBS Preview"}));
    EXPECT_EQ(socket(), nullptr);

    // The preview alone is enough.
    asked.clear();
    running = {"Streamlabs OBS Preview"};
    tick();
    ASSERT_TRUE(server.waitForLines(1, 16));
    EXPECT_EQ(server.linesOf(1), openingLines());
    EXPECT_TRUE(manager->IsConnected());

    // The main program's name is asked first and is enough.
    server.closeConnection();
    ASSERT_TRUE(waitUntil([&] { return terminated->count() == 2; }));
    asked.clear();
    running = {"Streamlabs OBS"};
    tick();
    EXPECT_EQ(asked, std::vector<std::string>{"Streamlabs OBS"});
    ASSERT_TRUE(server.waitForLines(2, 16));
    EXPECT_EQ(server.linesOf(2), openingLines());
    EXPECT_EQ(terminated->count(), 2);
}

TEST_F(StreamlabsOBSConnectionTest, RefusalIsLoggedWithoutTerminatedAndCallsConnectWithoutAskingForTheProcess)
{
    setPort(refusing.port());
    LogCapture log;
    create();
    ASSERT_TRUE(waitUntil([&] { return log.contains("Streamlabs OBS returned error Connection refused"); }));
    EXPECT_EQ(socket(), nullptr);
    EXPECT_FALSE(manager->IsConnected());

    // ReconnectIfNeeded tries again at once.
    manager->ReconnectIfNeeded();
    EXPECT_NE(socket(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return socket() == nullptr; }));
    EXPECT_EQ(terminated->count(), 0);

    // A request connects (to the port now set) and goes out ahead of the
    // opening lines.
    setPort(server.port());
    manager->RequestScenes();
    ASSERT_TRUE(server.waitForLines(0, 17));
    std::vector<std::string> expected = {kGolden.at(9)};
    for (const std::string& line : openingLines())
        expected.push_back(line);
    EXPECT_EQ(server.linesOf(0), expected);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(terminated->count(), 0);

    // ReconnectIfNeeded leaves a standing connection alone.
    manager->ReconnectIfNeeded();
    EXPECT_EQ(server.connectionCount(), 1);
}

// The port is read at each connection; the connection replaced by Init is
// closed, and its late end neither drops the new one nor reports an end.
TEST_F(StreamlabsOBSConnectionTest, InitReadsThePortAgainAndClosesTheConnectionItReplaces)
{
    connectToServer();
    FakeJsonRpcServer other;
    setPort(other.port());
    manager->Init();
    ASSERT_TRUE(other.waitForLines(0, 16));
    EXPECT_EQ(other.linesOf(0), openingLines());
    ASSERT_TRUE(waitUntil([&] { return !server.isOpen(0); }));
    EXPECT_EQ(terminated->count(), 0);
    EXPECT_TRUE(manager->IsConnected());

    // Only the new connection's messages are handled.
    other.sendLine(R"({"jsonrpc": "2.0", "id": 12, "result": "s2"})");
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages[0], R"({"id":12,"jsonrpc":"2.0","result":"s2"})");

    // A replacement while still connecting, twice over: one connection
    // stays, and it is the last one.
    manager->Init();
    manager->Init();
    ASSERT_TRUE(waitUntil([&] { return other.lines().size() >= 32; }));
    ASSERT_TRUE(waitUntil([&] { return !other.isOpen(0); }));
    int spoken = 0;
    for (int connection = 1; connection < other.connectionCount(); ++connection) {
        if (other.linesOf(connection).empty())
            continue;
        ++spoken;
        EXPECT_EQ(other.linesOf(connection), openingLines());
    }
    EXPECT_EQ(spoken, 1);
    EXPECT_EQ(terminated->count(), 0);
    EXPECT_TRUE(manager->IsConnected());
}

TEST_F(StreamlabsOBSConnectionTest, LinesAreHandledWholeAndInOrderWhateverTheReadsHold)
{
    connectToServer();
    LogCapture log;
    const std::string first = R"({"jsonrpc": "2.0", "id": 27, "result": {"id": "c1"}})";
    const std::string second = R"({"jsonrpc": "2.0", "id": null, "result": {"_type": "EVENT", "resourceId": "x"}})";
    const std::string third = R"({"jsonrpc": "2.0", "id": 12, "result": "scene"})";
    server.sendRaw(first + "\n" + second + "\n" + third.substr(0, 20));
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages[0], nlohmann::json::parse(first).dump());
    EXPECT_EQ(messages[1], nlohmann::json::parse(second).dump());
    server.sendRaw(third.substr(20) + "\n");
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 3; }));
    EXPECT_EQ(messages[2], nlohmann::json::parse(third).dump());

    // A line that does not parse is logged; the lines after it are handled.
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    server.sendRaw("{\"id\": 1,\nnot json at all\n" + deep + "\n{\"id\": 2}\n\n{\"id\": 3}\n");
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 5; }));
    EXPECT_EQ(messages[3], R"({"id":2})");
    EXPECT_EQ(messages[4], R"({"id":3})");
    EXPECT_TRUE(log.contains("Could not parse data {\"id\": 1,"));
    EXPECT_TRUE(log.contains("Could not parse data not json at all"));
    EXPECT_TRUE(log.contains("Could not parse data [[[["));
    EXPECT_TRUE(manager->IsConnected());

    // Bytes that are not printable reach the log escaped: no escape
    // sequence of a terminal, no NUL cutting the line short.
    const char raw[] = "bad\x1b[31mred\0\xff\\end\r\n{\"id\": 4}\n";
    server.sendRaw(std::string(raw, sizeof raw - 1));
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 6; }));
    EXPECT_TRUE(log.contains("Could not parse data bad\\x1b[31mred\\x00\\xff\\\\end\\x0d"));
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

TEST_F(StreamlabsOBSConnectionTest, AnEndlessLineDropsTheConnectionAndARequestReconnects)
{
    connectToServer();
    LogCapture log;
    // 16 MiB of one line is still read; one byte more without a line feed
    // ends the connection.
    const std::string chunk(1024 * 1024, 'x');
    for (int i = 0; i < 16; ++i)
        server.sendRaw(chunk);
    server.sendRaw("x");
    ASSERT_TRUE(waitUntil([&] { return !server.isOpen(0); }, 30000));
    EXPECT_TRUE(log.contains("without its end; closing the connection"));
    EXPECT_EQ(socket(), nullptr);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(terminated->count(), 0);

    manager->RequestActiveSceneId();
    ASSERT_TRUE(server.waitForLines(1, 17));
    EXPECT_EQ(server.linesOf(1).front(), kGolden.at(12));
}

TEST_F(StreamlabsOBSConnectionTest, ALineOfSixteenMebibytesIsStillHandled)
{
    connectToServer();
    const std::string text(16 * 1024 * 1024 - 12, 'y');
    server.sendRaw("{\"t\": \"" + text + "\"}\n");
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }, 30000));
    EXPECT_TRUE(manager->IsConnected());
}

// A listener of another user on the port (one that took it while Streamlabs
// OBS was down) is left at once; not even a request written while
// connecting reaches it.
TEST_F(StreamlabsOBSConnectionTest, AServerOfAnotherUserIsDropped)
{
    std::vector<std::pair<uint16_t, uint16_t>> lookups;
    KTXStreamlabsOBS_SetServerUidLookupForTesting([&](uint16_t serverPort, uint16_t clientPort) {
        lookups.emplace_back(serverPort, clientPort);
        return std::optional<uid_t>(getuid() + 1);
    });
    LogCapture log;
    create();
    manager->RequestMakeSceneActive("secret");
    ASSERT_TRUE(server.waitForConnections(1));
    ASSERT_TRUE(waitUntil([&] { return !server.isOpen(0); }));
    EXPECT_TRUE(server.lines().empty());
    EXPECT_TRUE(log.contains("not by this user; not talking to it"));
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].first, server.port());
    EXPECT_EQ(socket(), nullptr);
    EXPECT_EQ(terminated->count(), 0);

    // An owner that cannot be found counts the same.
    KTXStreamlabsOBS_SetServerUidLookupForTesting([](uint16_t, uint16_t) { return std::optional<uid_t>(); });
    manager->ReconnectIfNeeded();
    ASSERT_TRUE(server.waitForConnections(2));
    ASSERT_TRUE(waitUntil([&] { return !server.isOpen(1); }));
    EXPECT_TRUE(server.lines().empty());

    // The real lookup finds the test's own server (as in every other test).
    KTXStreamlabsOBS_SetServerUidLookupForTesting(nullptr);
    manager->ReconnectIfNeeded();
    ASSERT_TRUE(server.waitForLines(2, 16));
}

TEST_F(StreamlabsOBSConnectionTest, TheTimerTriesAgainEveryTenSeconds)
{
    server.stopListening();
    running = {"Streamlabs OBS"};
    create();
    ASSERT_TRUE(waitUntil([&] { return socket() == nullptr; }));
    ASSERT_TRUE(server.listen());
    ASSERT_TRUE(server.waitForLines(0, 16, 15000));
    EXPECT_EQ(asked, std::vector<std::string>{"Streamlabs OBS"});
}

TEST_F(StreamlabsOBSConnectionTest, GetInstanceMakesOneManager)
{
    KTXStreamlabsOBSConnectionManager* instance = KTXStreamlabsOBSConnectionManager::GetInstance();
    ASSERT_NE(instance, nullptr);
    // The process-wide manager and its reconnect timer end with the test.
    const std::unique_ptr<KTXStreamlabsOBSConnectionManager> ends(instance);
    EXPECT_EQ(KTXStreamlabsOBSConnectionManager::GetInstance(), instance);
    EXPECT_EQ(instance->parent(), nullptr);
    ASSERT_TRUE(server.waitForLines(0, 16));
    EXPECT_TRUE(instance->IsConnected());
}

} // namespace
