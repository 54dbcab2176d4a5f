// What the Streamlabs OBS connection makes of the messages of Streamlabs
// OBS: the start-up chain against a scripted fake server, every row of the
// response and event tables, the scene, source and schema updates with
// their edge cases, the commands, and the collection switch that always
// ends.
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/slobs/KTXStreamlabsOBSTesting.h"
#include "foundation/Settings.h"
#include "support/FakeJsonRpcServer.h"
#include "support/ReservedPort.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QSettings>

#include <memory>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using Log = std::vector<std::string>;

// Stores the port where the manager looks for it. The manager reads it at each connection attempt,
// so call this before Create(), Init() or ReconnectIfNeeded(). A connection that already stands
// keeps its old port.
void setPort(quint16 port)
{
    // The temporary QSettings ends with this statement, so the value is handed over before the
    // next line can start a connection.
    QSettings(kSettingsOrganisation, kSettingsApplication).setValue(QStringLiteral("streamlabs_obs_port"), port);
}

// The schema of the fake Streamlabs OBS: two collections.
const char kSchema[] = R"([
  {"id": "c1", "name": "Main",
   "scenes": [{"id": "s1", "name": "Intro", "sceneItems": [{"sceneItemId": "i1", "sourceId": "cam", "visible": true}]},
              {"id": "s2", "name": "Game", "sceneItems": []}],
   "sources": [{"id": "mic", "name": "Mic", "type": "wasapi_input_capture", "muted": false, "audio": true},
               {"id": "cam", "name": "Camera", "type": "dshow_input", "muted": false, "audio": false},
               {"id": "desk", "name": "Desktop", "type": "wasapi_output_capture", "muted": true, "audio": true}]},
  {"id": "c2", "name": "Other",
   "scenes": [{"id": "t1", "name": "Talk", "sceneItems": []}],
   "sources": [{"id": "b-mic", "name": "Mic 2", "type": "x", "muted": false, "audio": true}]}
])";

// Its answer to "getScenes" for c1: nodes (a folder among them) for s1,
// items for s2.
const char kScenesOfC1[] = R"([
  {"id": "s1", "name": "Intro", "nodes": [
     {"sceneNodeType": "item", "sceneItemId": "i1", "sourceId": "cam", "visible": false},
     {"sceneNodeType": "folder", "sceneItemId": "f1", "sourceId": "", "visible": true}]},
  {"id": "s2", "name": "Game", "items": [{"sceneItemId": "i2", "sourceId": "mic", "visible": true}]}
])";

// The schema's sources of c1 plus "aux". The extra entry shows that an answer to request 10 was
// applied: with the schema alone the audio sources would be "desk,mic", with this list they are
// "aux,desk,mic".
const char kSourcesOfC1[] = R"([
  {"id": "mic", "name": "Mic", "type": "wasapi_input_capture", "muted": false, "audio": true},
  {"id": "cam", "name": "Camera", "type": "dshow_input", "muted": false, "audio": false},
  {"id": "desk", "name": "Desktop", "type": "wasapi_output_capture", "muted": true, "audio": true},
  {"id": "aux", "name": "Aux", "type": "wasapi_input_capture", "muted": false, "audio": true}
])";

// The result is raw JSON text, pasted in without quoting. A string result must bring its own
// quotes: "true" makes a boolean, R"("s2")" makes the string s2.
std::string response(int id, const std::string& result)
{
    return R"({"jsonrpc": "2.0", "id": )" + std::to_string(id) + R"(, "result": )" + result + "}";
}

// An event has a null id and is told apart by its resourceId, which this helper puts in quotes.
// The data is raw JSON, as in response(), and is an empty object when the test does not care about
// it.
std::string event(const std::string& resourceId, const std::string& data = "{}")
{
    return R"({"jsonrpc": "2.0", "id": null, "result": {"_type": "EVENT", "resourceId": ")" + resourceId +
           R"(", "data": )" + data + "}}";
}

// Flattens a scene list to one comparable string, such as "s1=Intro,s2=Game". The order is kept,
// so a comparison checks it too, and an empty list gives an empty string.
std::string scenesText(const std::vector<StreamlabsOBSSceneEntry>& scenes)
{
    std::string text;
    for (const StreamlabsOBSSceneEntry& scene : scenes)
        text += (text.empty() ? "" : ",") + scene.id + "=" + scene.name;
    return text;
}

// Ids only, in the order the manager returns them. kSourcesOfC1 lists mic, cam, desk, aux, and the
// expected text "aux,desk,mic" shows both the sorting by id and the missing non-audio "cam".
std::string sourcesText(const std::vector<StreamlabsOBSSource>& sources)
{
    std::string text;
    for (const StreamlabsOBSSource& source : sources)
        text += (text.empty() ? "" : ",") + source.id;
    return text;
}

// Keeps the manager's order, which must be that of the schema: "c3=Third,c1=Main" is a different
// result from "c1=Main,c3=Third".
std::string collectionsText(const std::vector<StreamlabsOBSSceneCollectionEntry>& collections)
{
    std::string text;
    for (const StreamlabsOBSSceneCollectionEntry& collection : collections)
        text += (text.empty() ? "" : ",") + collection.id + "=" + collection.name;
    return text;
}

// A manager whose signals and requests go into one log ("send:<id>").
class StreamlabsOBSStateTest : public ::testing::Test
{
protected:
    // The slots write into the log, which is declared after the manager and would therefore be
    // destroyed before it. Ending the manager here makes sure that no slot runs against a dead
    // log.
    void TearDown() override { manager.reset(); }

    // Needs an existing manager. The connections end with that manager, so each new one must be
    // watched again. They are direct calls, which puts signals into the log in the order of their
    // emission, mixed correctly with the recorded requests.
    void watch()
    {
        using M = KTXStreamlabsOBSConnectionManager;
        // Makes a slot that logs a fixed name. The name is captured as a pointer, which is fine
        // for string literals because they live as long as the program.
        auto note = [this](const char* name) { return [this, name] { log.push_back(name); }; };
        QObject::connect(manager.get(), &M::sceneCollectionsSchemaChanged, note("schemaChanged"));
        QObject::connect(manager.get(), &M::streamlabsOBS_Terminated, note("terminated"));
        QObject::connect(manager.get(), &M::streamingStarted, note("streamingStarted"));
        QObject::connect(manager.get(), &M::streamingStopped, note("streamingStopped"));
        QObject::connect(manager.get(), &M::recordingStarted, note("recordingStarted"));
        QObject::connect(manager.get(), &M::recordingStopped, note("recordingStopped"));
        // The id is logged with the signal, so that a switch to an empty id ("sceneSwitched:") can
        // be told from one to a real scene.
        QObject::connect(manager.get(), &M::sceneSwitched,
                         [this](std::string id) { log.push_back("sceneSwitched:" + id); });
        QObject::connect(manager.get(), &M::sceneItemsChanged, note("sceneItemsChanged"));
        QObject::connect(manager.get(), &M::sourcesChanged, note("sourcesChanged"));
        QObject::connect(manager.get(), &M::sceneSwitchingErrorReceived, note("sceneSwitchingError"));
        QObject::connect(manager.get(), &M::sourceVisibilityErrorReceived, note("visibilityError"));
        QObject::connect(manager.get(), &M::mixerSourceMutingErrorReceived, note("mutingError"));
    }

    // A manager with nobody to talk to: its requests are recorded.
    void createOffline()
    {
        // The port must be set before Create(), because the manager starts its first attempt while
        // it is being made.
        setPort(refusing.port());
        manager = KTXStreamlabsOBSTestAccess::Create();
        // Waits until the refused attempt is over. Only then are the recorder and the slots
        // attached, so nothing of that attempt gets into the log and every test starts with an
        // empty one.
        ASSERT_TRUE(waitUntil([&] { return KTXStreamlabsOBSTestAccess::Socket(manager.get()) == nullptr; }));
        // Only the id is kept, as "send:27". Parsing also checks the line: one that is no valid
        // JSON throws and fails the test.
        KTXStreamlabsOBSTestAccess::SetRequestRecorder(manager.get(), [this](const std::string& line) {
            log.push_back("send:" + std::to_string(json::parse(line)["id"].get<int>()));
        });
        watch();
    }

    // Hands a message to the manager without a socket. It is handled before this returns, so the
    // log can be checked at once. The text must be valid JSON, as parse() throws otherwise.
    void dispatch(const std::string& text) { KTXStreamlabsOBSTestAccess::Dispatch(manager.get(), json::parse(text)); }
    // Returns the log and empties it, so an expectation covers just what happened since the last
    // take().
    Log take()
    {
        Log taken;
        taken.swap(log);
        return taken;
    }
    bool pending() { return KTXStreamlabsOBSTestAccess::IsCollectionSwitchPending(manager.get()); }

    // Schema, active collection c1, its scenes and sources, active scene s2.
    void fill()
    {
        // The answer to request 8 holds no schema. It only names the resourceId under which the
        // schema event will come, so it has to precede that event.
        dispatch(response(8, R"({"resourceId": "schema-1"})"));
        dispatch(event("schema-1", kSchema));
        // The active collection must be known before the lists arrive, because answers 9 and 10 do
        // not say which collection they describe and are applied to the active one.
        dispatch(response(27, R"({"id": "c1"})"));
        dispatch(response(9, kScenesOfC1));
        dispatch(response(10, kSourcesOfC1));
        dispatch(response(12, R"("s2")"));
        // Drops the signals and requests of the filling, so that a test sees only its own.
        take();
    }

    // A port where nobody listens for the test's whole life.
    ReservedPort refusing;
    std::unique_ptr<KTXStreamlabsOBSConnectionManager> manager;
    Log log;
};

// Follows the chain through a real socket. Response 8 names the schema event, the event triggers
// request 27, and answer 27 triggers 9, 10 and 12. Each answer fills one part of the state that
// the queries then read.
TEST_F(StreamlabsOBSStateTest, TheStartUpChainAgainstTheFakeServerFillsEveryQueryAndADisconnectKeepsIt)
{
    FakeJsonRpcServer server;
    server.setResult(31, R"({"isStreaming": true, "isRecording": false})");
    server.setResult(8, R"({"resourceId": "schema-1"})");
    server.setResult(27, R"({"id": "c1"})");
    server.setResult(9, kScenesOfC1);
    server.setResult(10, kSourcesOfC1);
    server.setResult(12, R"("s2")");
    // The schema is pushed as an event on request 8, under the same id that the result of 8
    // announces. Under another id it would be ignored and the chain would stop before request 27.
    server.setOnRequest([&](int, int id) {
        if (id == 8)
            server.pushEvent("schema-1", kSchema);
    });
    setPort(server.port());
    // Attaching the slots after Create() misses nothing: the answers are read only once
    // waitUntil() lets the event loop run.
    manager = KTXStreamlabsOBSTestAccess::Create();
    watch();
    // Request 12 is the last of the chain, so its result marks the point where everything before
    // it has been answered.
    ASSERT_TRUE(waitUntil([&] { return manager->GetActiveSceneId() == "s2"; }));
    // The requests after the opening sixteen follow the answers.
    ASSERT_TRUE(server.waitForLines(0, 20));
    const std::vector<std::string> lines = server.linesOf(0);
    std::vector<int> ids;
    // Indexes 0 to 15 are the opening lines; the follow-up requests are at 16 to 19.
    for (size_t i = 16; i < lines.size(); ++i)
        ids.push_back(json::parse(lines[i])["id"].get<int>());
    EXPECT_EQ(ids, (std::vector<int>{27, 9, 10, 12}));
    // The schema event follows response 8, which comes before response 31.
    EXPECT_EQ(log, (Log{"schemaChanged", "streamingStarted", "sceneItemsChanged", "schemaChanged", "sourcesChanged",
                        "schemaChanged", "sceneSwitched:s2"}));

    // Run once while connected and once after the disconnect, so both must give exactly the same
    // answers.
    auto check = [&] {
        EXPECT_TRUE(manager->IsStreaming());
        EXPECT_FALSE(manager->IsRecording());
        EXPECT_EQ(collectionsText(manager->GetSceneCollections()), "c1=Main,c2=Other");
        EXPECT_EQ(manager->GetActiveSceneCollection(), "c1");
        EXPECT_EQ(manager->GetActiveSceneId(), "s2");
        EXPECT_EQ(scenesText(manager->GetScenes("c1")), "s1=Intro,s2=Game");
        EXPECT_EQ(scenesText(manager->GetScenes("c2")), "t1=Talk");
        // Audio sources by id; the muted one too.
        EXPECT_EQ(sourcesText(manager->GetAudioSources("c1")), "aux,desk,mic");
        EXPECT_EQ(sourcesText(manager->GetAudioSources("c2")), "b-mic");
        EXPECT_TRUE(manager->CollectionContainsScene("c2", "t1"));
        EXPECT_FALSE(manager->CollectionContainsScene("c1", "t1"));
        EXPECT_TRUE(manager->HasSource("b-mic"));
        EXPECT_FALSE(manager->IsSourceUnmuted("desk"));
        EXPECT_TRUE(manager->IsSourceUnmuted("mic"));
        // The scene list overrides the schema's items; the folder is left out.
        const std::vector<StreamlabsOBSSceneItemSource> items = manager->GetSceneItems("s1");
        // Guards the access to items[0] below. Two items here would mean that the folder node was
        // taken for a scene item.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].name, "Camera");
        EXPECT_EQ(items[0].id, "cam");
        EXPECT_EQ(items[0].type, "dshow_input");
        // The messages carry "muted" and the entry holds the opposite: "muted": false for cam
        // becomes unmuted = true.
        EXPECT_TRUE(items[0].unmuted);
        EXPECT_FALSE(items[0].audio);
        EXPECT_EQ(items[0].sceneItemId, "i1");
        EXPECT_TRUE(manager->SceneHasItem("s1", "i1", "cam"));
        EXPECT_FALSE(manager->SceneHasItem("s1", "f1", ""));
        // The schema has i1 visible, the later scene list has it hidden. The list wins.
        EXPECT_FALSE(manager->IsSceneItemVisible("s1", "i1", "cam"));
        EXPECT_TRUE(manager->IsSceneItemVisible("s2", "i2", "mic"));
    };
    check();

    server.closeConnection();
    // The seven entries checked above are still in the log, so back() is valid here.
    ASSERT_TRUE(waitUntil([&] { return !manager->IsConnected() && log.back() == "terminated"; }));
    check();
}

// One message and the complete log it must cause, in order. An empty list means that the message
// is ignored without a signal or a request.
struct Row
{
    std::string message;
    Log expected;
};

TEST_F(StreamlabsOBSStateTest, EveryResponseAndEventDoesWhatItsRowSays)
{
    // Some rows differ in one detail only. Response 11 succeeds with the boolean true alone: the
    // string "true", a missing result and an error all count as a failed switch. Response 13 fails
    // only on an error, so null is fine. The id 18446744073709551615 is 2^64 - 1, which fits no
    // int and must not be narrowed into one.
    const std::vector<Row> rows = {
        {response(1, "{}"), {"streamingStarted"}},
        {response(2, "{}"), {"streamingStopped"}},
        {response(3, "null"), {"recordingStarted"}},
        {R"({"id": 4, "error": {"message": "no"}})", {"recordingStopped"}},
        {response(6, "true"), {"send:27"}},
        {response(8, R"({"resourceId": "r"})"), {}},
        {response(9, "[]"), {"sceneItemsChanged", "schemaChanged"}},
        {response(9, "{}"), {}},
        {response(10, "[]"), {"sourcesChanged", "schemaChanged"}},
        {response(11, "true"), {}},
        {response(11, "false"), {"sceneSwitchingError"}},
        {response(11, R"("true")"), {"sceneSwitchingError"}},
        {R"({"id": 11})", {"sceneSwitchingError"}},
        {R"({"id": 11, "error": {"message": "no such scene"}})", {"sceneSwitchingError"}},
        {response(12, R"("s9")"), {"sceneSwitched:s9"}},
        {response(12, "{}"), {"sceneSwitched:"}},
        {response(13, "null"), {}},
        {R"({"id": 14, "error": {"message": "denied"}})", {"mutingError"}},
        {R"({"id": 15, "error": {"message": "gone"}})", {"visibilityError"}},
        {R"({"id": 16, "error": "not an object"})", {}},
        {response(27, R"({"id": "c5"})"), {"send:9", "send:10", "send:12"}},
        {response(27, R"("c5")"), {}},
        {response(31, R"({"isStreaming": true, "isRecording": true})"), {"streamingStarted", "recordingStarted"}},
        {response(31, R"({"isStreaming": "yes", "isRecording": 1})"), {}},
        // Ids that are no request's.
        {response(5, "{}"), {}},
        {response(7, "{}"), {}},
        {response(33, "{}"), {}},
        {response(-1, "{}"), {}},
        {response(0, "{}"), {}},
        {R"({"id": 18446744073709551615, "result": {}})", {}},
        {R"({"id": "1", "result": {}})", {}},
        {R"({"id": 1.0, "result": {}})", {}},
        {"[1, 2]", {}},
        {"\"text\"", {}},
        // Events.
        {event("StreamingService.streamingStateChange", R"({"isStreaming": true, "isRecording": false})"),
         {"streamingStarted"}},
        {event("StreamingService.streamingStateChange", "[]"), {}},
        {event("SceneCollectionsService.collectionSwitched", R"({"id": "c2"})"), {"send:8"}},
        {event("SceneCollectionsService.collectionSwitched", "null"), {}},
        {event("SceneCollectionsService.collectionAdded"), {"send:8"}},
        {event("SceneCollectionsService.collectionRemoved"), {"send:8"}},
        {event("SceneCollectionsService.collectionUpdated", R"({"id": "c1", "name": "X"})"), {"schemaChanged"}},
        {event("ScenesService.sceneSwitched", R"({"id": "s3"})"), {"sceneSwitched:s3"}},
        {event("ScenesService.sceneSwitched", "7"), {}},
        {event("ScenesService.sceneAdded"), {"send:9"}},
        {event("ScenesService.sceneRemoved"), {"send:9"}},
        {event("ScenesService.itemAdded"), {"send:9"}},
        {event("ScenesService.itemRemoved"), {"send:9"}},
        {event("ScenesService.itemUpdated"), {"send:9"}},
        {event("SourcesService.sourceAdded"), {"send:9", "send:10"}},
        {event("SourcesService.sourceRemoved"), {"send:9", "send:10"}},
        {event("SourcesService.sourceUpdated"), {"send:9", "send:10"}},
        {event("ScenesService.unknown"), {}},
        {R"({"id": null, "result": {"_type": "RESULT", "resourceId": "ScenesService.sceneAdded"}})", {}},
        // A response whose result is an event runs through both.
        {R"({"id": 12, "result": {"_type": "EVENT", "resourceId": "ScenesService.sceneSwitched", "data": {"id": "x"}}})",
         {"sceneSwitched:", "sceneSwitched:x"}},
    };
    for (const Row& row : rows) {
        // Each row gets a new manager, since state would change the outcome: the signals of
        // response 31 depend on the flags being false at first, and a schema id left by one row
        // could match in another.
        createOffline();
        dispatch(row.message);
        EXPECT_EQ(take(), row.expected) << row.message;
        manager.reset();
    }
}

TEST_F(StreamlabsOBSStateTest, RefusalsAreLoggedWithTheirMessages)
{
    createOffline();
    LogCapture capture;
    // Muting (13) and unmuting (14) share one error signal and one log text; hiding (15) and
    // showing (16) share another pair.
    dispatch(R"({"id": 13, "error": {"code": -32600, "message": "muting refused"}})");
    dispatch(R"({"id": 16, "error": {"message": "visibility refused"}})");
    dispatch(R"({"id": 15, "error": {"message": 42}})");
    EXPECT_EQ(take(), (Log{"mutingError", "visibilityError", "visibilityError"}));
    EXPECT_TRUE(capture.contains("Got error message, when muting or unmuting mixer source: muting refused"));
    EXPECT_TRUE(capture.contains("Got error message, when changing visibility of source: visibility refused"));
    // Counts the lines because contains() is already satisfied by the first refusal. Two lines
    // show that the refusal whose message is the number 42 is logged as well, and not only
    // signalled.
    int visibilityLines = 0;
    for (const std::string& line : capture.lines())
        visibilityLines += line.find("Got error message, when changing visibility of source:") != std::string::npos;
    EXPECT_EQ(visibilityLines, 2);
}

TEST_F(StreamlabsOBSStateTest, SceneAndSourceListsReplaceWhatTheActiveCollectionHad)
{
    createOffline();
    fill();
    // s1 vanished: its name and items go, s2 keeps its items when the
    // element has neither "nodes" nor "items".
    dispatch(response(9, R"([{"id": "s2", "name": "Game 2"}, {"id": "s3", "name": "New", "items": []}])"));
    EXPECT_EQ(scenesText(manager->GetScenes("c1")), "s2=Game 2,s3=New");
    EXPECT_TRUE(manager->GetSceneItems("s1").empty());
    EXPECT_FALSE(manager->SceneHasItem("s1", "i1", "cam"));
    EXPECT_TRUE(manager->SceneHasItem("s2", "i2", "mic"));
    // A source that vanished is forgotten; the other collection's stay.
    dispatch(response(10, R"([{"id": "mic", "name": "Mic", "muted": true, "audio": true}])"));
    // The new list names only mic, so desk and aux are gone. It also sets mic to muted, which the
    // query below must reflect.
    EXPECT_EQ(sourcesText(manager->GetAudioSources("c1")), "mic");
    EXPECT_FALSE(manager->HasSource("desk"));
    EXPECT_TRUE(manager->HasSource("b-mic"));
    EXPECT_FALSE(manager->IsSourceUnmuted("mic"));
    EXPECT_EQ(take(), (Log{"sceneItemsChanged", "schemaChanged", "sourcesChanged", "schemaChanged"}));

    // A list that arrives while one is being applied (from a slot of its
    // signal) is skipped.
    int nested = 0;
    // Sends a second list from inside the handling of the first. The counter lets only the first
    // emission do so; without it an applied nested list would dispatch itself again without end.
    QObject::connect(manager.get(), &KTXStreamlabsOBSConnectionManager::sceneItemsChanged, [&] {
        if (nested++ == 0)
            dispatch(response(9, R"([{"id": "s9", "name": "Nested"}])"));
    });
    dispatch(response(9, R"([{"id": "s2", "name": "Game"}])"));
    // An applied nested list would have emitted the signal again and made this 2.
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(scenesText(manager->GetScenes("c1")), "s2=Game");
}

TEST_F(StreamlabsOBSStateTest, TheSchemaSetsCollectionsInItsOrderAndForgetsVanishedOnes)
{
    createOffline();
    fill();
    // Announces a new schema id. From here on only an event under "schema-2" is accepted as a
    // schema.
    dispatch(response(8, R"({"resourceId": "schema-2"})"));
    // An event under another id is no schema.
    dispatch(event("schema-x", R"([{"id": "zz", "name": "Wrong"}])"));
    EXPECT_EQ(collectionsText(manager->GetSceneCollections()), "c1=Main,c2=Other");
    take();
    dispatch(event("schema-2", R"([{"id": "c3", "name": "Third", "scenes": [{"id": "u1", "name": "U"}]},
                                   {"id": "c1", "name": "Main"}])"));
    // A schema is followed by request 27, because the active collection may have changed along
    // with the list.
    EXPECT_EQ(take(), (Log{"schemaChanged", "send:27"}));
    EXPECT_EQ(collectionsText(manager->GetSceneCollections()), "c3=Third,c1=Main");
    EXPECT_TRUE(manager->GetScenes("c2").empty());
    EXPECT_TRUE(manager->GetAudioSources("c2").empty());
    EXPECT_FALSE(manager->CollectionContainsScene("c2", "t1"));
    // c1 had no lists in this schema: its lists stay.
    EXPECT_EQ(scenesText(manager->GetScenes("c1")), "s1=Intro,s2=Game");
    EXPECT_EQ(scenesText(manager->GetScenes("c3")), "u1=U");
    // The schema request id is used once.
    dispatch(event("schema-2", "[]"));
    // The second event carried an empty list under the same id. Had the id still been valid, all
    // collections would have been removed.
    EXPECT_EQ(collectionsText(manager->GetSceneCollections()), "c3=Third,c1=Main");

    // A rename needs no new schema.
    dispatch(event("SceneCollectionsService.collectionUpdated", R"({"id": "c3", "name": "Renamed"})"));
    EXPECT_EQ(collectionsText(manager->GetSceneCollections()), "c3=Renamed,c1=Main");

    // Scenes of a collection that the schema does not list.
    dispatch(response(27, R"({"id": "cX"})"));
    dispatch(response(9, R"([{"id": "x1", "name": "X"}])"));
    // Answer 27 made cX active, so the scene list was stored under it although no schema knows cX.
    // GetScenes() finds the scene, while CollectionContainsScene() below does not.
    EXPECT_EQ(scenesText(manager->GetScenes("cX")), "x1=X");
    EXPECT_FALSE(manager->CollectionContainsScene("cX", "x1"));
}

TEST_F(StreamlabsOBSStateTest, StreamingStateSignalsOnlyChangesStreamingFirst)
{
    createOffline();
    // Both flags start as false, so only streaming is a change here.
    dispatch(response(31, R"({"isStreaming": true, "isRecording": false})"));
    EXPECT_EQ(take(), Log{"streamingStarted"});
    dispatch(response(31, R"({"isStreaming": true, "isRecording": false})"));
    EXPECT_TRUE(take().empty());
    dispatch(response(31, R"({"isStreaming": false, "isRecording": true})"));
    EXPECT_EQ(take(), (Log{"streamingStopped", "recordingStarted"}));
    // A flag missing from the object counts as false. Recording was on and ends; streaming was
    // already off and stays silent.
    dispatch(event("StreamingService.streamingStateChange", "{}"));
    EXPECT_EQ(take(), Log{"recordingStopped"});
}

TEST_F(StreamlabsOBSStateTest, CommandsSendWhatTheStateCalls)
{
    createOffline();
    fill();
    manager->ToggleStreaming();
    manager->ToggleRecording();
    // The answers to 1 and 3 turn both states on, so the same two toggles below must now send the
    // stop requests 2 and 4.
    dispatch(response(1, "true"));
    dispatch(response(3, "true"));
    take();
    manager->ToggleStreaming();
    manager->ToggleRecording();
    manager->ToggleMute("mic");     // unmuted
    manager->ToggleMute("desk");    // muted
    // A source that is not known counts as muted, so the toggle unmutes it (14).
    manager->ToggleMute("unknown"); // never seen
    // i2 is visible and gets hidden (15). i1 is hidden by the scene list and gets shown (16). i9
    // does not exist, counts as not visible and is shown as well (16).
    manager->ToggleSceneItemVisibility("s2", "i2", "mic");
    manager->ToggleSceneItemVisibility("s1", "i1", "cam");
    manager->ToggleSceneItemVisibility("s2", "i9", "mic");
    EXPECT_EQ(take(), (Log{"send:2", "send:4", "send:13", "send:14", "send:14", "send:15", "send:16", "send:16"}));
    // In the active collection only the scene switch is sent.
    manager->MakeSceneActive("c1", "s1");
    EXPECT_EQ(take(), Log{"send:11"});
    EXPECT_FALSE(pending());
}

TEST_F(StreamlabsOBSStateTest, ASwitchToAnotherCollectionLoadsItThenSwitchesOnItsEvent)
{
    createOffline();
    fill();
    // c2 is not the active collection, so only the load (6) goes out. The scene t1 is remembered
    // until the collection has really switched.
    manager->SelectSceneInCollection("c2", "t1");
    EXPECT_EQ(take(), Log{"send:6"});
    EXPECT_TRUE(pending());
    // An answer to the load does not end the switch; it only asks for the active collection (27).
    dispatch(response(6, "null"));
    EXPECT_EQ(take(), Log{"send:27"});
    dispatch(response(27, R"({"id": "c2"})"));
    EXPECT_EQ(take(), (Log{"send:9", "send:10", "send:12"}));
    // While the switch is pending, lists change nothing; the active scene
    // does.
    dispatch(response(9, R"([{"id": "t9", "name": "Early"}])"));
    dispatch(response(10, R"([{"id": "early", "audio": true}])"));
    dispatch(response(12, R"("t0")"));
    EXPECT_EQ(take(), Log{"sceneSwitched:t0"});
    // Still the scene from the schema: the list with t9 was dropped, although c2 is already the
    // active collection.
    EXPECT_EQ(scenesText(manager->GetScenes("c2")), "t1=Talk");
    EXPECT_FALSE(manager->HasSource("early"));

    dispatch(event("SceneCollectionsService.collectionSwitched", R"({"id": "c2"})"));
    // The remembered scene is activated first (11), then the schema is asked for again (8).
    EXPECT_EQ(take(), (Log{"send:11", "send:8"}));
    EXPECT_FALSE(pending());
    EXPECT_EQ(manager->GetActiveSceneCollection(), "c2");
    // The scene is used once.
    dispatch(event("SceneCollectionsService.collectionSwitched", R"({"id": "c2"})"));
    EXPECT_EQ(take(), Log{"send:8"});
    // Lists apply again.
    dispatch(response(10, R"([{"id": "b-mic", "audio": true}, {"id": "late", "audio": true}])"));
    EXPECT_EQ(sourcesText(manager->GetAudioSources("c2")), "b-mic,late");
}

// A switch that cannot finish must not block every later list.
TEST_F(StreamlabsOBSStateTest, APendingSwitchEndsOnRefusalDisconnectOrTimeOut)
{
    createOffline();
    fill();
    // Refused "load": the action hears of it; the scene is forgotten.
    manager->SelectSceneInCollection("c2", "t1");
    LogCapture capture;
    dispatch(R"({"id": 6, "error": {"message": "no such collection"}})");
    // Includes the load itself, as the log was not taken after the selection.
    EXPECT_EQ(take(), (Log{"send:6", "sceneSwitchingError"}));
    EXPECT_FALSE(pending());
    EXPECT_TRUE(capture.contains("no such collection"));
    // Makes c2 the active collection. Since the scene was forgotten, no request 11 goes out with
    // it.
    dispatch(event("SceneCollectionsService.collectionSwitched", R"({"id": "c2"})"));
    EXPECT_EQ(take(), Log{"send:8"});

    // No switched event within 10 s: the reconnect tick ends it. (The
    // switch ages in real time too: the first step stays far from 10 s.)
    manager->SelectSceneInCollection("c1", "s1");
    take();
    // The ages add up in milliseconds: 1000 is well below the limit and the tick leaves the switch
    // alone, 1000 + 9000 reaches 10 s and the next tick ends it.
    KTXStreamlabsOBSTestAccess::AgeCollectionSwitch(manager.get(), 1000);
    QMetaObject::invokeMethod(manager.get(), "AttemptConnectingToSocket");
    EXPECT_TRUE(pending());
    KTXStreamlabsOBSTestAccess::AgeCollectionSwitch(manager.get(), 9000);
    QMetaObject::invokeMethod(manager.get(), "AttemptConnectingToSocket");
    EXPECT_FALSE(pending());
    dispatch(response(9, R"([{"id": "t5", "name": "Applied"}])"));
    // The list is applied again, and to c2, because the load of c1 was never confirmed.
    EXPECT_EQ(scenesText(manager->GetScenes("c2")), "t5=Applied");
    take();

    // A lost connection ends it too.
    FakeJsonRpcServer server;
    // The port must be changed before ReconnectIfNeeded(), which otherwise would try the refusing
    // one again.
    setPort(server.port());
    // Requests no longer go into the log; from here on they are counted at the server.
    KTXStreamlabsOBSTestAccess::SetRequestRecorder(manager.get(), nullptr);
    manager->ReconnectIfNeeded();
    ASSERT_TRUE(server.waitForLines(0, 16));
    manager->SelectSceneInCollection("c1", "s1");
    // Sixteen opening lines and the load make 17. Waiting for it makes sure that the request was
    // out before the connection is closed.
    ASSERT_TRUE(server.waitForLines(0, 17));
    EXPECT_TRUE(pending());
    server.closeConnection();
    // This happens without a tick and without ageing the switch, so it is the disconnect that ends
    // it.
    ASSERT_TRUE(waitUntil([&] { return !pending(); }));
    EXPECT_EQ(log.back(), "terminated");
}

} // namespace
