// The XSplit client against the fake plugin: requests byte for byte, the
// answer caches, the polling until the plugin answers, the dispatch of every
// answer and event, and a stop in the middle of an answer.
#include "XSplitPeerProcess.h"

#include "bridges/xsplit/XSplit.h"
#include "bridges/xsplit/XSplitTesting.h"
#include "foundation/DebugLog.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string join(const std::vector<std::string>& values)
{
    std::string text;
    for (const std::string& value : values)
        text += (text.empty() ? "" : ",") + value;
    return text;
}

std::string sourcesText(const XSplitSources& sources)
{
    std::vector<std::string> entries;
    for (const XSplitSource& source : sources)
        entries.push_back(source.name + "/" + source.id);
    return join(entries);
}

const char* yes(bool value)
{
    return value ? "true" : "false";
}

// Every callback written down as one line, in order.
class Recorder
{
public:
    Recorder()
    {
        table.userData = this;
        table.running = [](XSplit*, bool on, void* self) { add(self, std::string("running(") + yes(on) + ")"); };
        table.scenesEnumeration = [](XSplit*, const XSplitScenes& scenes, void* self) {
            std::vector<std::string> entries;
            for (const XSplitScene& scene : scenes)
                entries.push_back(std::to_string(scene.index) + ":" + scene.name);
            add(self, "scenes(" + join(entries) + ")");
        };
        table.sceneStateChanged = [](XSplit*, uint32_t index, void* self) {
            add(self, "sceneState(" + std::to_string(index) + ")");
        };
        table.activeSceneAnswer = [](XSplit*, uint32_t index, void* self) {
            add(self, "activeScene(" + std::to_string(index) + ")");
        };
        table.sourcesEnumeration = [](XSplit*, const XSplitSources& sources, void* self) {
            add(self, "sources(" + sourcesText(sources) + ")");
        };
        table.linkedSourcesEnumeration = [](XSplit*, const std::string& source, const std::vector<std::string>& ids,
                                            void* self) { add(self, "linked(" + source + ";" + join(ids) + ")"); };
        table.sourceStateChanged = [](XSplit*, const std::string& id, bool on, void* self) {
            add(self, "sourceState(" + id + "," + yes(on) + ")");
        };
        table.sourceActiveAnswer = [](XSplit*, const std::string& id, bool on, void* self) {
            add(self, "sourceActive(" + id + "," + yes(on) + ")");
        };
        table.mediaSourcesEnumeration = [](XSplit*, const XSplitSources& sources, void* self) {
            add(self, "mediaSources(" + sourcesText(sources) + ")");
        };
        table.mediaSourceStateChanged = [](XSplit*, const std::string& id, bool on, void* self) {
            add(self, "mediaState(" + id + "," + yes(on) + ")");
        };
        table.microphoneStateChanged = [](XSplit*, bool on, void* self) {
            add(self, std::string("mic(") + yes(on) + ")");
        };
        table.speakerStateChanged = [](XSplit*, bool on, void* self) {
            add(self, std::string("speaker(") + yes(on) + ")");
        };
        table.outputsEnumeration = [](XSplit*, const std::vector<std::string>& names, void* self) {
            add(self, "outputs(" + join(names) + ")");
        };
        table.outputStateChanged = [](XSplit*, const std::string& name, bool on, void* self) {
            add(self, "outputState(" + name + "," + yes(on) + ")");
        };
        table.outputActiveAnswer = [](XSplit*, const std::string& name, bool on, void* self) {
            add(self, "outputActive(" + name + "," + yes(on) + ")");
        };
        table.pushToTalkStateChanged = [](XSplit*, bool on, void* self) {
            add(self, std::string("ptt(") + yes(on) + ")");
        };
        table.screenshot = [](XSplit*, const std::string& path, void* self) { add(self, "screenshot(" + path + ")"); };
    }

    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> taken;
        taken.swap(mEvents);
        return taken;
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }
    bool has(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return std::find(mEvents.begin(), mEvents.end(), event) != mEvents.end();
    }

    XSplitCallbackTable table;
    std::function<void(const std::string&)> onEvent;

private:
    static void add(void* self, const std::string& event)
    {
        auto* recorder = static_cast<Recorder*>(self);
        if (recorder->onEvent)
            recorder->onEvent(event);
        std::lock_guard<std::mutex> lock(recorder->mMutex);
        recorder->mEvents.push_back(event);
    }

    std::mutex mMutex;
    std::vector<std::string> mEvents;
};

class XSplitClientTest : public ::testing::Test
{
protected:
    void SetUp() override { client.SetCallbackTable(&recorder.table); }
    void TearDown() override { client.Stop(); }

    // The peer answers nothing unless told; both links are up afterwards.
    void startWithPeer(bool answerActiveScene)
    {
        ASSERT_TRUE(peer.start());
        peer.command("echo off");
        if (answerActiveScene) {
            peer.command("reply getActiveScene {\"activeScene\":\"3\"}");
            peer.command("reply GetDLLVersion {\"version\":\"1.2.3.4\"}");
            peer.command("reply getVersion {\"version\":\"5.6.7\"}");
        }
        ASSERT_TRUE(client.Start());
        ASSERT_TRUE(peer.waitForLine("accepted"));
        ASSERT_TRUE(peer.waitForLine("connected"));
        ASSERT_TRUE(waitUntil([&] { return client.IsPipeConnected(); }));
    }

    // Everything sent before has reached the peer once the marker has.
    void syncWithPeer()
    {
        const std::string marker = "marker" + std::to_string(++markers);
        ASSERT_TRUE(client.SendCommand(marker, ""));
        ASSERT_TRUE(peer.waitForLine("msg " + marker + "@@@@@"));
    }

    // Once the client runs (its polling has ended): the events are the
    // given ones, then one "activeScene(3)" for each active-scene answer
    // the peer wrote after the first `answeredBefore`, and there is one at
    // least.
    void expectEachPollAnsweredOnce(std::vector<std::string> events, int answeredBefore = 0)
    {
        syncWithPeer();
        const int answers = peer.countLines("answered getActiveScene") - answeredBefore;
        EXPECT_GE(answers, 1);
        events.insert(events.end(), size_t(std::max(answers, 0)), "activeScene(3)");
        EXPECT_TRUE(waitUntil([&] { return recorder.events().size() >= events.size(); }));
        EXPECT_EQ(recorder.events(), events);
    }

    // Hands a message to the client as the reader would.
    void answer(const std::string& text)
    {
        std::string message = text + std::string(1, '\0');
        client.HandleResponse(reinterpret_cast<const uint8_t*>(message.data()), uint32_t(message.size()));
    }

    PrivateRuntimeFolder runtime;
    XSplitPeerProcess peer;
    Recorder recorder;
    XSplit client;
    LogCapture log;
    int markers = 0;
};

TEST_F(XSplitClientTest, RequestsAreSentByteForByte)
{
    startWithPeer(false);
    peer.command("silent on");
    struct Row
    {
        std::function<bool(XSplit&)> request;
        std::string sent;
    };
    const Row rows[] = {
        {[](XSplit& c) { return c.ChangeScene(4); }, "changeScene@@@@@4"},
        {[](XSplit& c) { return c.EnumerateScenes(); }, "enumerateScenes@@@@@"},
        {[](XSplit& c) { return c.EnumerateSources(2); }, "enumerateSources@@@@@2"},
        {[](XSplit& c) { return c.EnumerateMediaSources(5); }, "enumerateMediaSources@@@@@5"},
        {[](XSplit& c) { return c.EnumerateLinkedSources("{id-1}"); }, "enumerateLinkedSources@@@@@{id-1}"},
        {[](XSplit& c) { return c.EnumerateOutputs(); }, "enumerateOutputs@@@@@"},
        {[](XSplit& c) { return c.IsSourceEnabled("s1"); }, "isSourceEnabled@@@@@s1"},
        {[](XSplit& c) { return c.ToggleSource("s1"); }, "toggleSource@@@@@s1"},
        {[](XSplit& c) { return c.SubscribeSourceEnabled("s1", true); },
         "subscribeSourceEnabled@@@@@{\"source\": \"s1\",\"subscribe\":true}"},
        {[](XSplit& c) { return c.IsSourcePlaying("m1"); }, "isSourcePlaying@@@@@m1"},
        {[](XSplit& c) { return c.ToggleSourcePlaying("m1"); }, "toggleSourcePlaying@@@@@m1"},
        {[](XSplit& c) { return c.StopSourcePlaying("m1"); }, "stopSourcePlaying@@@@@m1"},
        {[](XSplit& c) { return c.SubscribeSourcePlaying("m1", false); },
         "subscribeSourcePlaying@@@@@{\"source\": \"m1\",\"subscribe\":false}"},
        {[](XSplit& c) { return c.CheckOutputActive("Local Recording"); }, "checkOutputActive@@@@@Local Recording"},
        {[](XSplit& c) { return c.ToggleOutput("Twitch"); }, "toggleOutput@@@@@Twitch"},
        {[](XSplit& c) { return c.SubscribeOutputStatus("Twitch", true); },
         "subscribeOutputStatus@@@@@{\"output\": \"Twitch\",\"subscribe\":true}"},
        {[](XSplit& c) { return c.IsAudioMicEnabled(); }, "isAudioMicEnabled@@@@@"},
        {[](XSplit& c) { return c.ToggleAudioMic(); }, "toggleAudioMic@@@@@"},
        {[](XSplit& c) { return c.SubscribeMicrophoneEnabled(true); }, "subscribeMicrophoneEnabled@@@@@true"},
        {[](XSplit& c) { return c.IsAudioSpeakerEnabled(); }, "isAudioSpeakerEnabled@@@@@"},
        {[](XSplit& c) { return c.ToggleAudioSpeaker(); }, "toggleAudioSpeaker@@@@@"},
        {[](XSplit& c) { return c.SubscribeSpeakerEnabled(false); }, "subscribeSpeakerEnabled@@@@@false"},
        {[](XSplit& c) { return c.SubscribeSceneChange(true); }, "subscribeSceneChange@@@@@true"},
        {[](XSplit& c) { return c.PushToTalk(false); }, "pushToTalk@@@@@false"},
        {[](XSplit& c) { return c.Screenshot(); }, "screenshot@@@@@"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sent);
        EXPECT_TRUE(row.request(client));
        EXPECT_TRUE(peer.waitForLine("msg " + row.sent));
    }
    // getActiveScene, the 26th, goes out from the polling thread.
    EXPECT_TRUE(peer.waitForLine("msg getActiveScene@@@@@"));

    // An empty id or name sends nothing.
    const std::function<bool(XSplit&)> empty[] = {
        [](XSplit& c) { return c.EnumerateLinkedSources(""); },
        [](XSplit& c) { return c.IsSourceEnabled(""); },
        [](XSplit& c) { return c.ToggleSource(""); },
        [](XSplit& c) { return c.SubscribeSourceEnabled("", true); },
        [](XSplit& c) { return c.IsSourcePlaying(""); },
        [](XSplit& c) { return c.ToggleSourcePlaying(""); },
        [](XSplit& c) { return c.StopSourcePlaying(""); },
        [](XSplit& c) { return c.SubscribeSourcePlaying("", true); },
        [](XSplit& c) { return c.CheckOutputActive(""); },
        [](XSplit& c) { return c.ToggleOutput(""); },
        [](XSplit& c) { return c.SubscribeOutputStatus("", false); },
    };
    for (const auto& request : empty)
        EXPECT_FALSE(request(client));
    syncWithPeer();
    EXPECT_EQ(peer.countLines("msg isSourceEnabled@@@@@"), 0);
    EXPECT_EQ(peer.countLines("msg toggleOutput@@@@@"), 0);
    EXPECT_EQ(peer.countLines("msg subscribeSourceEnabled@@@@@{\"source\": \"\",\"subscribe\":true}"), 0);
}

TEST_F(XSplitClientTest, SubscriptionTextsEscapeTheIdAsJsonContent)
{
    struct Row
    {
        std::string id;
        bool on;
        std::string source;
    };
    const Row rows[] = {
        {"{5D6B4A2E-0C1F-4B7A-9E3D-2A1B0C9D8E7F}", true,
         "{\"source\": \"{5D6B4A2E-0C1F-4B7A-9E3D-2A1B0C9D8E7F}\",\"subscribe\":true}"},
        {"plain", false, "{\"source\": \"plain\",\"subscribe\":false}"},
        {"a\",\"subscribe\":false,\"x\":\"", true,
         "{\"source\": \"a\\\",\\\"subscribe\\\":false,\\\"x\\\":\\\"\",\"subscribe\":true}"},
        {"back\\slash\nline", true, "{\"source\": \"back\\\\slash\\nline\",\"subscribe\":true}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(XSplit::SourceSubscriptionText(row.id, row.on), row.source);
        std::string output = row.source;
        output.replace(2, 6, "output");
        EXPECT_EQ(XSplit::OutputSubscriptionText(row.id, row.on), output);
    }
    // Invalid UTF-8 is replaced, not thrown at.
    EXPECT_EQ(XSplit::SourceSubscriptionText("\xff", true), "{\"source\": \"\xef\xbf\xbd\",\"subscribe\":true}");
}

TEST_F(XSplitClientTest, RequestsWithoutLinkReturnFalse)
{
    EXPECT_FALSE(client.IsAudioMicEnabled());
    EXPECT_FALSE(client.SendCommand("getVersion", ""));
    ASSERT_TRUE(client.Start()); // no plugin
    EXPECT_FALSE(client.ChangeScene(1));
    EXPECT_FALSE(client.IsRunning());
}

TEST_F(XSplitClientTest, CachesAnswerRepeatsWithinASecond)
{
    startWithPeer(false);
    peer.command("silent on");

    // Scenes: one request within a second; the stored answer once it came.
    EXPECT_TRUE(client.EnumerateScenes());
    EXPECT_TRUE(client.EnumerateScenes());
    EXPECT_TRUE(recorder.take().empty()) << "no answer stored yet";
    answer("enumerateScenes@@@@@{\"scenes\":[\"A\",\"\",\"B\"]}");
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"scenes(0:A,2:B)"});
    EXPECT_TRUE(client.EnumerateScenes());
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"scenes(0:A,2:B)"});
    syncWithPeer();
    EXPECT_EQ(peer.countLines("msg enumerateScenes@@@@@"), 1);

    // Sources: a new key sends at once; the same key again reports what is
    // stored, which is still the answer for the first key.
    EXPECT_TRUE(client.EnumerateSources(1));
    answer("enumerateSources@@@@@{\"sources\":[{\"name\":\"Cam\",\"id\":\"c1\"}]}");
    EXPECT_TRUE(client.EnumerateSources(2));
    recorder.take();
    EXPECT_TRUE(client.EnumerateSources(2));
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"sources(Cam/c1)"});
    syncWithPeer();
    EXPECT_EQ(peer.countLines("msg enumerateSources@@@@@1"), 1);
    EXPECT_EQ(peer.countLines("msg enumerateSources@@@@@2"), 1);

    // Linked sources keyed by the source id, outputs without a key.
    EXPECT_TRUE(client.EnumerateLinkedSources("s1"));
    EXPECT_TRUE(client.EnumerateLinkedSources("s1"));
    EXPECT_TRUE(client.EnumerateOutputs());
    EXPECT_TRUE(client.EnumerateOutputs());
    syncWithPeer();
    EXPECT_EQ(peer.countLines("msg enumerateLinkedSources@@@@@s1"), 1);
    EXPECT_EQ(peer.countLines("msg enumerateOutputs@@@@@"), 1);

    // Stale after 1000 ms: asked again.
    XSplitTesting_AdvanceClock(1001);
    EXPECT_TRUE(client.EnumerateScenes());
    EXPECT_TRUE(client.EnumerateSources(2));
    syncWithPeer();
    EXPECT_EQ(peer.countLines("msg enumerateScenes@@@@@"), 2);
    EXPECT_EQ(peer.countLines("msg enumerateSources@@@@@2"), 2);
}

// The cache lets the request out only after 1000 ms, and the poll comes
// every 500 ms: the third request comes at least 2000 ms after the start
// (a clock started before the client, so that no delay of the test's own
// can shorten the span), and not much later than that.
TEST_F(XSplitClientTest, PollsAboutOnceASecondUntilAnswered)
{
    ASSERT_TRUE(peer.start());
    peer.command("silent on");
    peer.command("mark silent");
    ASSERT_TRUE(peer.waitForLine("mark silent"));
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(peer.waitForLine("msg getActiveScene@@@@@", 1));
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    ASSERT_TRUE(peer.waitForLine("msg getActiveScene@@@@@", 3));
    EXPECT_GE(sinceStart.elapsed(), 2000);
    EXPECT_LE(sinceFirst.elapsed(), 6000);
    EXPECT_FALSE(client.IsRunning());
    EXPECT_TRUE(recorder.events().empty());
}

// The polling asks again each second until an answer comes: a peer slower
// than that (or one whose answers could not be written yet) gets two polls
// or more, and each answer it writes is reported once (the next case).
TEST_F(XSplitClientTest, FirstActiveSceneAnswerMakesItRunningAndAsksVersionsOncePerConnection)
{
    dbgcommand("XSplit INF:1");
    startWithPeer(true);
    ASSERT_TRUE(waitUntil([&] { return recorder.has("running(true)"); }));
    EXPECT_TRUE(client.IsRunning());
    expectEachPollAnsweredOnce({"running(true)"});
    ASSERT_TRUE(waitUntil([&] { return client.GetScriptVersion() == "5.6.7"; }));
    EXPECT_EQ(client.GetPluginVersion(), "1.2.3.4");
    ASSERT_TRUE(waitUntil([&] { return log.LinesOf("XSplit::HandleResponse").size() == 2; }));
    const auto versions = log.LinesOf("XSplit::HandleResponse");
    EXPECT_EQ(versions[0].level, kDbgLevelInfo);
    EXPECT_NE(versions[0].text.find("XSplit DLL version:        1.2.3.4"), std::string::npos);
    EXPECT_NE(versions[1].text.find("XSplit JavaScript version: 5.6.7"), std::string::npos);

    // Another active-scene answer is only an answer.
    EXPECT_TRUE(client.ChangeScene(1));
    peer.command("send getActiveScene@@@@@{\"activeScene\":\"4\"}");
    ASSERT_TRUE(waitUntil([&] { return recorder.has("activeScene(4)"); }));
    syncWithPeer();
    EXPECT_EQ(peer.countLines("msg GetDLLVersion@@@@@"), 1);
    EXPECT_EQ(peer.countLines("msg getVersion@@@@@"), 1);

    // A new connection: running false, then polling and the versions again.
    // The answers of the lost connection go with it: the active scene, asked
    // for just before the loss and fresh in the cache, is not reported again
    // (neither to a request nor to the new connection's polling).
    XSplitTesting_AdvanceClock(1001);
    recorder.take();
    ASSERT_TRUE(client.GetActiveScene());
    ASSERT_TRUE(waitUntil([&] { return recorder.has("activeScene(3)"); }));
    recorder.take();
    peer.command("close");
    ASSERT_TRUE(waitUntil([&] { return recorder.has("running(false)"); }));
    EXPECT_FALSE(client.IsRunning());
    EXPECT_FALSE(client.GetActiveScene()) << "no link, and nothing kept";
    // Every line the peer wrote before its close has been read.
    ASSERT_TRUE(peer.waitForLine("closed"));
    const int answeredBefore = peer.countLines("answered getActiveScene");
    peer.command("reopen");
    ASSERT_TRUE(waitUntil([&] { return recorder.has("running(true)"); }));
    ASSERT_TRUE(peer.waitForLine("msg getVersion@@@@@", 2));
    EXPECT_EQ(peer.countLines("msg GetDLLVersion@@@@@"), 2);
    expectEachPollAnsweredOnce({"running(false)", "running(true)"}, answeredBefore);
    dbgcommand("XSplit INF:0");
}

// A plugin that answers later than a second is asked again: both answers
// are reported, as answers to two requests, and only the first makes the
// client running and asks for the versions.
TEST_F(XSplitClientTest, APollAskedAgainBeforeTheSlowAnswerAsksForTheVersionsOnce)
{
    startWithPeer(false);
    ASSERT_TRUE(peer.waitForLine("msg getActiveScene@@@@@", 1));
    XSplitTesting_AdvanceClock(1001);
    ASSERT_TRUE(peer.waitForLine("msg getActiveScene@@@@@", 2));
    answer("getActiveScene@@@@@{\"activeScene\":\"3\"}");
    answer("getActiveScene@@@@@{\"activeScene\":\"3\"}");
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"running(true)", "activeScene(3)", "activeScene(3)"}));
    EXPECT_TRUE(client.IsRunning());
    syncWithPeer();
    EXPECT_EQ(peer.countLines("msg GetDLLVersion@@@@@"), 1);
    EXPECT_EQ(peer.countLines("msg getVersion@@@@@"), 1);
}

// An answer that is no JSON still shows that the plugin is there; only its
// dispatch is skipped, so that no made-up scene goes out.
TEST_F(XSplitClientTest, ActiveSceneAnswerWithoutJsonStillMakesItRunning)
{
    ASSERT_TRUE(peer.start());
    peer.command("echo off");
    peer.command("reply getActiveScene");
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(waitUntil([&] { return recorder.has("running(true)"); }));
    ASSERT_TRUE(peer.waitForLine("msg getVersion@@@@@"));
    // The skipped dispatch is logged after the running report.
    EXPECT_TRUE(waitUntil(
        [&] { return log.contains("Ignored the XSplit plugin's \"getActiveScene\" answer: its payload is no JSON"); }));
    EXPECT_EQ(recorder.events(), std::vector<std::string>{"running(true)"});
}

TEST_F(XSplitClientTest, EveryAnswerAndEventReachesItsCallback)
{
    startWithPeer(true);
    ASSERT_TRUE(waitUntil([&] { return recorder.has("activeScene(3)"); }));
    struct Row
    {
        std::string message;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"enumerateScenes@@@@@{\"scenes\":[\"A\",\"\",\"B\",5,\"C\"]}", {"scenes(0:A,2:B,4:C)"}},
        {"changeScene@@@@@{\"activeScene\":\"4\"}", {"sceneState(4)"}},
        {"getActiveScene@@@@@{\"activeScene\":\"7\"}", {"activeScene(7)"}},
        {"EventSceneLoaded@@@@@{\"activeScene\":\"12\"}", {"sceneState(12)"}},
        {"EventSceneLoaded@@@@@{\"activeScene\":\"4294967295\"}", {"sceneState(4294967295)"}},
        {"EventSceneLoaded@@@@@{\"activeScene\":\"4294967296\"}", {"sceneState(0)"}},
        {"EventSceneLoaded@@@@@{\"activeScene\":\"-1\"}", {"sceneState(0)"}},
        {"EventSceneLoaded@@@@@{\"activeScene\":5}", {"sceneState(0)"}},
        {"EventSceneLoaded@@@@@{}", {"sceneState(0)"}},
        {"enumerateSources@@@@@{\"sources\":[{\"name\":\"N\",\"id\":\"I\"},{\"name\":\"\",\"id\":\"J\"},{\"id\":\"K\"},"
         "{\"name\":\"M\"},{\"name\":\"P\",\"id\":3}]}",
         {"sources(N/I)"}},
        {"enumerateMediaSources@@@@@{\"sources\":[{\"name\":\"Clip\",\"id\":\"v1\"}]}", {"mediaSources(Clip/v1)"}},
        {"enumerateLinkedSources@@@@@{\"source\":\"S\",\"itemList\":[\"a\",\"\",\"b\"]}", {"linked(S;a,b)"}},
        {"enumerateLinkedSources@@@@@{\"itemList\":[\"a\"]}", {"linked(;)"}},
        {"toggleSource@@@@@{\"source\":\"S\",\"enabled\":\"true\"}", {"sourceState(S,true)"}},
        {"isSourceEnabled@@@@@{\"source\":\"S\",\"enabled\":true}", {"sourceActive(S,true)"}},
        {"EventSourceEnabled@@@@@{\"source\":\"S\",\"enabled\":1}", {"sourceState(S,false)"}},
        {"isSourcePlaying@@@@@{\"source\":\"M\",\"state\":\"playing\"}", {"mediaState(M,true)"}},
        {"toggleSourcePlaying@@@@@{\"source\":\"M\",\"state\":\"true\"}", {"mediaState(M,true)"}},
        {"stopSourcePlaying@@@@@{\"source\":\"M\",\"state\":\"stopped\"}", {"mediaState(M,false)"}},
        {"EventSourcePlaying@@@@@{\"source\":\"M\",\"state\":true}", {"mediaState(M,true)"}},
        {"enumerateOutputs@@@@@{\"outputs\":[\"Local\",\"\",3,\"Twitch\"]}", {"outputs(Local,Twitch)"}},
        {"checkOutputActive@@@@@{\"output\":\"O\",\"state\":\"started\"}", {"outputActive(O,true)"}},
        {"toggleOutput@@@@@{\"output\":\"O\",\"state\":\"stopped\"}", {"outputState(O,false)"}},
        {"EventOutputStatus@@@@@{\"output\":\"O\",\"state\":true}", {"outputState(O,true)"}},
        {"subscribeOutputStatus@@@@@{\"output\":\"O\",\"state\":\"true\"}", {"outputState(O,true)"}},
        {"toggleAudioMic@@@@@{\"audioDevice\":\"d\",\"enabled\":\"true\"}", {"mic(true)"}},
        {"isAudioMicEnabled@@@@@{\"enabled\":true}", {"mic(true)"}},
        {"EventMicrophoneEnabled@@@@@{\"enabled\":1}", {"mic(false)"}},
        {"toggleAudioSpeaker@@@@@{\"enabled\":\"false\"}", {"speaker(false)"}},
        {"isAudioSpeakerEnabled@@@@@{\"enabled\":\"true\"}", {"speaker(true)"}},
        {"EventSpeakerEnabled@@@@@{\"enabled\":true}", {"speaker(true)"}},
        {"pushToTalk@@@@@{\"ptt\":\"true\"}", {"ptt(true)"}},
        {"screenshot@@@@@{\"screenshot\":\"/home/u/shot.png\"}", {"screenshot(/home/u/shot.png)"}},
        // Ignored: other subscription answers, unknown commands, no
        // separator, an empty command, payloads that are no JSON.
        {"subscribeSceneChange@@@@@{\"activeScene\":\"1\"}", {}},
        {"somethingNew@@@@@{\"enabled\":true}", {}},
        {"isAudioMicEnabled{\"enabled\":true}", {}},
        {"@@@@@{\"enabled\":true}", {}},
        {"isAudioMicEnabled@@@@@", {}},
        {"isAudioMicEnabled@@@@@{\"enabled\":", {}},
        {"enumerateScenes@@@@@[\"A\"]", {"scenes()"}},
    };
    recorder.take();
    int marker = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        peer.command("send " + row.message);
        const std::string end = "screenshot(#" + std::to_string(++marker) + ")";
        peer.command("send screenshot@@@@@{\"screenshot\":\"#" + std::to_string(marker) + "\"}");
        ASSERT_TRUE(waitUntil([&] { return recorder.has(end); }));
        std::vector<std::string> events = recorder.take();
        events.pop_back();
        EXPECT_EQ(events, row.events);
    }
    EXPECT_TRUE(log.contains("Ignored the XSplit plugin's \"isAudioMicEnabled\" answer: its payload is no JSON"));
}

TEST_F(XSplitClientTest, MessagesAreReadOnlyUpToTheirLength)
{
    // No NUL inside the length: ignored, nothing read beyond it.
    const std::string text = "isAudioMicEnabled@@@@@{\"enabled\":true}";
    std::vector<uint8_t> exact(text.begin(), text.end());
    client.HandleResponse(exact.data(), uint32_t(exact.size()));
    client.HandleResponse(nullptr, 4);
    client.HandleResponse(exact.data(), 0);
    EXPECT_TRUE(recorder.events().empty());
    // A NUL inside ends the message there.
    answer("isAudioMicEnabled@@@@@{\"enabled\":true}" + std::string(1, '\0') + "tail");
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"mic(true)"});
}

// Stop while the reader is inside an answer and wants to send: the pipes are
// taken out under the send mutex and stopped outside it, so the reader's
// send ends (false) and the stop does not wait for it.
TEST_F(XSplitClientTest, StopInTheMiddleOfAnAnswer)
{
    std::atomic<bool> inCallback{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> sendResult{-1};
    recorder.onEvent = [&](const std::string& event) {
        if (event != "mic(true)")
            return;
        inCallback = true;
        for (int i = 0; i < 500 && !stopping; ++i)
            QThread::msleep(1);
        // Until the pipes are taken out (under the send mutex, which a stop
        // that held it while joining this thread would never give up).
        for (int i = 0; i < 2000 && client.IsPipeConnected(); ++i)
            QThread::msleep(1);
        sendResult = client.SendCommand("toggleAudioMic", "") ? 1 : 0;
    };
    startWithPeer(false);
    peer.command("send isAudioMicEnabled@@@@@{\"enabled\":true}");
    ASSERT_TRUE(waitUntil([&] { return inCallback.load(); }));
    QElapsedTimer timer;
    timer.start();
    stopping = true;
    client.Stop();
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(sendResult.load(), 0);
    EXPECT_FALSE(client.IsPipeConnected());
    // Started again, it works as before.
    recorder.onEvent = nullptr;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(waitUntil([&] { return client.IsPipeConnected(); }));
}

} // namespace
