// The XSplit keys on the simulated keypad against the fake XSplit plugin (a
// program of its own that prints every message it receives): the requests
// of each press, the subscriptions and their order whenever a key learns its
// state, answers applied once, the output answers as the client maps them,
// the linked sources, the screenshot result, a plugin that goes away, and
// bad input.
#include "BuildPaths.h"
#include "ProgramKeysSupport.h"

#include "actions/KTXActionCreator.h"
#include "actions/integrations/KA_XSplit.h"
#include "bridges/xsplit/XSplitQt.h"
#include "bridges/xsplit/XSplitTesting.h"
#include "profiles/KTXProfileActionSettings.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>

using namespace actionstest;
using namespace programkeys;

namespace {

const std::string P = "com.korvain.tessalypad.xsplit.";

// Before main: the sockets of the program and the plugin meet in a private
// runtime folder, which the client, once started, keeps for the process.
struct PrivateRuntimeFolder
{
    QTemporaryDir folder;
    PrivateRuntimeFolder() { qputenv("XDG_RUNTIME_DIR", folder.path().toUtf8()); }
};
const PrivateRuntimeFolder gRuntimeFolder;

// The fake plugin as a child process; what it prints is collected while the
// test waits.
class PluginPeer
{
public:
    PluginPeer()
    {
        QObject::connect(&mProcess, &QProcess::readyReadStandardOutput, [this] { collect(); });
        mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~PluginPeer() { kill(); }

    // The commands run before the plugin listens.
    bool start(const std::vector<std::string>& commands)
    {
        mLines.clear();
        mMessages.clear();
        mPartial.clear();
        QStringList arguments;
        for (const std::string& line : commands)
            arguments << QString::fromStdString(line);
        mProcess.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        mProcess.start(QStringLiteral(TP_XSPLIT_PLUGIN_PEER), arguments);
        return mProcess.waitForStarted(10000) && waitUntil([this] { return has("ready"); });
    }
    // Runs one command and waits until the plugin has done it.
    void command(const std::string& line)
    {
        const std::string mark = "mark " + std::to_string(++mMarks);
        mProcess.write(QByteArray::fromStdString(line + "\n" + mark + "\n"));
        mProcess.waitForBytesWritten(1000);
        EXPECT_TRUE(waitUntil([&] { return has(mark); })) << line;
    }
    // Answers every request of the command with the payload.
    void reply(const std::string& command, const std::string& payload)
    {
        this->command("reply " + command + " " + payload);
    }
    // Sends one message to the program.
    void send(const std::string& command, const std::string& payload)
    {
        this->command("send " + command + "@@@@@" + payload);
    }
    // The messages received since the last take, in order.
    std::vector<std::string> take()
    {
        collect();
        std::vector<std::string> messages;
        messages.swap(mMessages);
        return messages;
    }
    // Waits until that many messages arrived (taken or not since the last take).
    bool waitForMessages(size_t count)
    {
        return waitUntil([&] {
            collect();
            return mMessages.size() >= count;
        });
    }
    // Waits until the message arrived (taken or not since the last take).
    bool waitForMessage(const std::string& message)
    {
        return waitUntil([&] {
            collect();
            return std::find(mMessages.begin(), mMessages.end(), message) != mMessages.end();
        });
    }
    void kill()
    {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(10000);
        }
    }

private:
    bool has(const std::string& line)
    {
        collect();
        return std::find(mLines.begin(), mLines.end(), line) != mLines.end();
    }
    void collect()
    {
        mPartial.append(mProcess.readAllStandardOutput());
        for (int end; (end = mPartial.indexOf('\n')) >= 0;) {
            const std::string line = mPartial.left(end).toStdString();
            mPartial.remove(0, end + 1);
            mLines.push_back(line);
            if (line.rfind("msg ", 0) == 0)
                mMessages.push_back(line.substr(4));
        }
    }

    QProcess mProcess;
    QByteArray mPartial;
    std::vector<std::string> mLines;
    std::vector<std::string> mMessages;
    int mMarks = 0;
};

std::string xkey(const std::string& kind, const std::string& settings)
{
    return actionstest::key(P + kind, kind, settings);
}

std::string sourceSubscription(const std::string& id)
{
    return R"({"source": ")" + id + R"(","subscribe":true})";
}

std::string outputSubscription(const std::string& name)
{
    return R"({"output": ")" + name + R"(","subscribe":true})";
}

// A page of every kind (row by row): scene 2, source with its linked
// sources, media source, recording, screenshot; output "Twitch",
// push-to-talk microphone, speakers, toggled microphone.
std::string everyKind()
{
    return "{\"" + cell(0, 0) + "\":" + xkey("scene", R"({"sceneName":"Intro","sceneIndex":2})") + ",\"" + cell(1, 0) +
           "\":" + xkey("source", R"({"sourceName":"Cam","sourceID":"{cam}","toggleLinkedSources":true})") + ",\"" +
           cell(2, 0) + "\":" + xkey("mediasource", R"({"sourceName":"Clip","sourceID":"{clip}"})") + ",\"" +
           cell(3, 0) + "\":" + xkey("record", R"({"outputName":"Local Recording"})") + ",\"" + cell(4, 0) +
           "\":" + xkey("screenshot", "{}") + ",\"" + cell(0, 1) +
           "\":" + xkey("output", R"({"outputName":"Twitch"})") + ",\"" + cell(1, 1) +
           "\":" + xkey("microphone", R"({"pushToTalk":true})") + ",\"" + cell(2, 1) + "\":" + xkey("speakers", "{}") +
           ",\"" + cell(3, 1) + "\":" + xkey("microphone", "{}") + "}";
}

// What the page of every kind asks when its keys learn their state.
const std::vector<std::string> kEveryKindSubscriptions = {
    "subscribeSceneChange@@@@@true",
    "getActiveScene@@@@@",
    "enumerateLinkedSources@@@@@{cam}",
    "subscribeSourceEnabled@@@@@" + sourceSubscription("{cam}"),
    "isSourceEnabled@@@@@{cam}",
    "subscribeSourceEnabled@@@@@" + sourceSubscription("{clip}"),
    "subscribeSourcePlaying@@@@@" + sourceSubscription("{clip}"),
    "isSourcePlaying@@@@@{clip}",
    "subscribeOutputStatus@@@@@" + outputSubscription("Local Recording"),
    "checkOutputActive@@@@@Local Recording",
    "subscribeOutputStatus@@@@@" + outputSubscription("Twitch"),
    "checkOutputActive@@@@@Twitch",
    "subscribeMicrophoneEnabled@@@@@true",
    "isAudioMicEnabled@@@@@",
    "subscribeSpeakerEnabled@@@@@true",
    "isAudioSpeakerEnabled@@@@@",
    "subscribeMicrophoneEnabled@@@@@true",
    "isAudioMicEnabled@@@@@",
};

// The plugin of every test: no echo, and XSplit's active scene is 2.
const std::vector<std::string> kQuietPlugin = {"echo off", R"(reply getActiveScene {"activeScene":"2"})"};

// The answers that set the page of every kind: scene 2 active, source
// enabled with two linked sources, media source playing, recording started,
// "Twitch" started, microphone on, speakers off.
const std::vector<std::string> kEveryKindAnswers = {
    R"(reply isSourceEnabled {"source":"{cam}","enabled":true})",
    R"(reply enumerateLinkedSources {"source":"{cam}","itemList":["{a}","{b}"]})",
    R"(reply isSourcePlaying {"source":"{clip}","state":"playing"})",
    R"(reply subscribeOutputStatus {"output":"Local Recording","state":"started"})",
    R"(reply checkOutputActive {"output":"Twitch","state":"started"})",
    R"(reply isAudioMicEnabled {"enabled":true})",
    R"(reply isAudioSpeakerEnabled {"enabled":false})",
};

std::vector<std::string> without(std::vector<std::string> messages, const std::string& message)
{
    messages.erase(std::remove(messages.begin(), messages.end(), message), messages.end());
    return messages;
}

class XSplitKeysTest : public ProgramKeysTest
{
protected:
    void SetUp() override
    {
        ProgramKeysTest::SetUp();
        client = XSplitQt::GetInstance();
        ASSERT_NE(client, nullptr);
        // A peer of an earlier test in this process is gone.
        ASSERT_TRUE(waitFor([&] { return !client->IsRunning(); }));
        ASSERT_TRUE(plugin.start(kQuietPlugin));
        ASSERT_TRUE(waitFor([&] { return client->IsRunning(); }));
        // The client's own first requests end with the script version.
        ASSERT_TRUE(plugin.waitForMessage("getVersion@@@@@"));
        settle();
        plugin.take();
        freshCaches();
    }

    void TearDown() override
    {
        plugin.kill();
        waitFor([&] { return !client->IsRunning(); });
        ProgramKeysTest::TearDown();
    }

    // The client answers list questions from its caches for a second: let
    // them go stale so that every request reaches the plugin.
    static void freshCaches() { XSplitTesting_AdvanceClock(5000); }

    // Waits for count messages and returns them (and checks nothing else
    // follows).
    std::vector<std::string> messages(size_t count)
    {
        EXPECT_TRUE(plugin.waitForMessages(count));
        settle();
        return plugin.take();
    }

    void answerEveryKind()
    {
        for (const std::string& line : kEveryKindAnswers)
            plugin.command(line);
    }

    // The states of the page of every kind, row by row.
    std::vector<int> everyKindStates() const
    {
        std::vector<int> states;
        for (int index = 0; index < 9; ++index)
            states.push_back(stateAt(index % 5, index / 5));
        return states;
    }
    bool waitForStates(const std::vector<int>& states)
    {
        return waitFor([&] { return everyKindStates() == states; });
    }

    XSplitQt* client = nullptr;
    PluginPeer plugin;
};

} // namespace

TEST_F(XSplitKeysTest, ShownPageSubscribesInOrderAndTakesTheAnswers)
{
    answerEveryKind();
    showPage(everyKind());
    EXPECT_EQ(messages(kEveryKindSubscriptions.size()), kEveryKindSubscriptions);
    ASSERT_TRUE(waitForStates({0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(at<KA_XSplit>(1, 0)->GetLinkedSources(), (std::vector<std::string>{"{a}", "{b}", "{cam}"}));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(savedStateAt(2, 1), 1);
    EXPECT_EQ(savedStateAt(0, 0), 0);
}

TEST_F(XSplitKeysTest, EachPressSendsItsRequests)
{
    // The media source is neither playing nor enabled.
    plugin.reply("isSourcePlaying", R"({"source":"{clip}","state":"stopped"})");
    plugin.reply("enumerateLinkedSources", R"({"source":"{cam}","itemList":["{a}","{b}"]})");
    showPage(everyKind());
    messages(kEveryKindSubscriptions.size());
    ASSERT_TRUE(waitFor([&] { return at<KA_XSplit>(1, 0)->GetLinkedSources().size() == 3; }));
    const std::vector<int> states = everyKindStates();

    struct Case
    {
        int column, row;
        std::vector<std::string> onPress, onRelease;
    };
    const Case cases[] = {
        {0, 0, {"changeScene@@@@@2"}, {}},
        {1, 0, {"toggleSource@@@@@{a}", "toggleSource@@@@@{b}", "toggleSource@@@@@{cam}"}, {}},
        {2, 0, {"stopSourcePlaying@@@@@{clip}", "toggleSource@@@@@{clip}", "toggleSourcePlaying@@@@@{clip}"}, {}},
        {3, 0, {"toggleOutput@@@@@Local Recording"}, {}},
        {4, 0, {"screenshot@@@@@"}, {}},
        {0, 1, {"toggleOutput@@@@@Twitch"}, {}},
        {1, 1, {"pushToTalk@@@@@true"}, {"pushToTalk@@@@@false"}},
        {2, 1, {"toggleAudioSpeaker@@@@@"}, {}},
        {3, 1, {"toggleAudioMic@@@@@"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(cell(c.column, c.row));
        ASSERT_TRUE(pad->press(c.column, c.row));
        EXPECT_EQ(messages(c.onPress.size()), c.onPress);
        ASSERT_TRUE(pad->release(c.column, c.row));
        if (c.onRelease.empty())
            settle();
        EXPECT_EQ(messages(c.onRelease.size()), c.onRelease);
        ASSERT_TRUE(waitIdle());
        EXPECT_FALSE(showsMark(c.column, c.row, "alert_symbol"));
    }
    // No press changed a state by itself.
    EXPECT_EQ(everyKindStates(), states);
}

TEST_F(XSplitKeysTest, AwaitedAnswersApplyOnceAndEventsKeepFollowing)
{
    answerEveryKind();
    showPage(everyKind());
    messages(kEveryKindSubscriptions.size());
    ASSERT_TRUE(waitForStates({0, 0, 0, 0, 0, 0, 0, 1, 0}));

    // Second answers to the scene, source and output questions.
    plugin.send("getActiveScene", R"({"activeScene":"0"})");
    plugin.send("isSourceEnabled", R"({"source":"{cam}","enabled":false})");
    plugin.send("checkOutputActive", R"({"output":"Twitch","state":"stopped"})");
    // Answers and events for other ids and names, unknown and broken answers.
    plugin.send("EventSourceEnabled", R"({"source":"{other}","enabled":false})");
    plugin.send("EventOutputStatus", R"({"output":"Other","state":"stopped"})");
    plugin.send("subscribeOutputStatus", R"({"output":"Local","state":"stopped"})");
    plugin.send("EventSourcePlaying", R"({"source":"{cam}","state":"stopped"})");
    plugin.send("somethingNew", R"({"activeScene":"0"})");
    plugin.send("EventSceneLoaded", "not json");
    settle();
    EXPECT_EQ(everyKindStates(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 1, 0}));

    // The change reports still reach every key.
    plugin.send("EventSceneLoaded", R"({"activeScene":"1"})");
    plugin.send("EventSourceEnabled", R"({"source":"{cam}","enabled":false})");
    plugin.send("EventSourcePlaying", R"({"source":"{clip}","state":"stopped"})");
    plugin.send("EventOutputStatus", R"({"output":"Local Recording","state":"stopped"})");
    plugin.send("EventOutputStatus", R"({"output":"Twitch","state":"stopped"})");
    plugin.send("EventMicrophoneEnabled", R"({"enabled":false})");
    plugin.send("EventSpeakerEnabled", R"({"enabled":true})");
    ASSERT_TRUE(waitForStates({1, 1, 1, 1, 0, 1, 1, 0, 1}));
}

// The client maps the answer to "checkOutputActive" to the awaited answer
// and "EventOutputStatus" to the change report: an output key waits for
// the former, a recording key takes its first state from the answer to its
// subscription and never from the check.
TEST_F(XSplitKeysTest, OutputAnswersAsTheClientMapsThem)
{
    plugin.reply("subscribeOutputStatus", R"({"output":"Local Recording","state":"started"})");
    plugin.reply("checkOutputActive", R"({"output":"Local Recording","state":"stopped"})");
    showPage("{\"" + cell(0, 0) + "\":" + xkey("record", R"({"outputName":"Local Recording"})") + ",\"" + cell(1, 0) +
             "\":" + xkey("output", R"({"outputName":"Twitch"})") + "}");
    EXPECT_EQ(messages(4), (std::vector<std::string>{
                               "subscribeOutputStatus@@@@@" + outputSubscription("Local Recording"),
                               "checkOutputActive@@@@@Local Recording",
                               "subscribeOutputStatus@@@@@" + outputSubscription("Twitch"),
                               "checkOutputActive@@@@@Twitch",
                           }));
    // The check answers came last and changed neither key: the recording
    // key follows only the state reports, and no answer named "Twitch".
    ASSERT_TRUE(waitForState(0, 0, 0));
    settle();
    EXPECT_EQ(stateAt(0, 0), 0);
    EXPECT_EQ(stateAt(1, 0), 1);

    plugin.send("checkOutputActive", R"({"output":"Twitch","state":"started"})");
    ASSERT_TRUE(waitForState(1, 0, 0));
    plugin.send("EventOutputStatus", R"({"output":"Twitch","state":"stopped"})");
    ASSERT_TRUE(waitForState(1, 0, 1));
    plugin.send("EventOutputStatus", R"({"output":"Local Recording","state":"stopped"})");
    ASSERT_TRUE(waitForState(0, 0, 1));
    plugin.send("toggleOutput", R"({"output":"Local Recording","state":"started"})");
    ASSERT_TRUE(waitForState(0, 0, 0));
    EXPECT_EQ(stateAt(1, 0), 1);
}

// Setters that change what the key follows, and the end of editing, ask
// again; other edits and unchanged values send nothing.
TEST_F(XSplitKeysTest, SettersAndTheEndOfEditingSubscribeAgain)
{
    showPage(everyKind());
    messages(kEveryKindSubscriptions.size());
    KA_XSplit* scene = at<KA_XSplit>(0, 0);
    KA_XSplit* source = at<KA_XSplit>(1, 0);
    KA_XSplit* output = at<KA_XSplit>(0, 1);
    KA_XSplit* microphone = at<KA_XSplit>(1, 1);
    ASSERT_TRUE(scene && source && output && microphone);

    struct Case
    {
        const char* name;
        std::function<void()> edit;
        std::vector<std::string> sent;
    };
    const std::vector<std::string> sourceRequests = {"enumerateLinkedSources@@@@@{cam2}",
                                                     "subscribeSourceEnabled@@@@@" + sourceSubscription("{cam2}"),
                                                     "isSourceEnabled@@@@@{cam2}"};
    const std::vector<Case> cases = {
        {"scene index", [&] { scene->SetSceneIndex(4); }, {"subscribeSceneChange@@@@@true", "getActiveScene@@@@@"}},
        {"same scene index", [&] { scene->SetSceneIndex(4); }, {}},
        {"scene name", [&] { scene->SetSceneName("Outro"); }, {}},
        {"source id", [&] { source->SetSourceID("{cam2}"); }, sourceRequests},
        {"source name", [&] { source->SetSourceName("Cam 2"); }, {}},
        {"linked sources", [&] { source->SetToggleLinkedSources(false); }, sourceRequests},
        {"output name",
         [&] { output->SetOutputName("YouTube"); },
         {"subscribeOutputStatus@@@@@" + outputSubscription("YouTube"), "checkOutputActive@@@@@YouTube"}},
        {"push to talk", [&] { microphone->SetPushToTalk(false); }, {}},
        {"form opens", [&] { microphone->SetBeingEdited(true); }, {}},
        {"form closes",
         [&] { microphone->SetBeingEdited(false); },
         {"subscribeMicrophoneEnabled@@@@@true", "isAudioMicEnabled@@@@@"}},
        {"form closed again", [&] { microphone->SetBeingEdited(false); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCaches();
        c.edit();
        if (c.sent.empty())
            settle();
        EXPECT_EQ(messages(c.sent.size()), c.sent);
    }
    EXPECT_EQ(scene->GetSceneName(), "Outro");
    EXPECT_EQ(source->GetSourceName(), "Cam 2");
    EXPECT_FALSE(microphone->GetPushToTalk());
    EXPECT_EQ(output->getSettings(), (nlohmann::json{{"sceneName", ""},
                                                     {"sceneIndex", 0},
                                                     {"sourceName", ""},
                                                     {"sourceID", ""},
                                                     {"toggleLinkedSources", false},
                                                     {"outputName", "YouTube"},
                                                     {"pushToTalk", false}}));
}

TEST_F(XSplitKeysTest, LinkedSourcesHoldTheOwnIdOnce)
{
    // What the plugin lists for "{cam}", and which toggles a press sends.
    struct Case
    {
        const char* name;
        std::string itemList;
        std::vector<std::string> linked;
        std::vector<std::string> toggled;
    };
    const std::vector<Case> cases = {
        {"own id among them",
         R"(["{a}","{cam}","{b}"])",
         {"{a}", "{cam}", "{b}"},
         {"toggleSource@@@@@{a}", "toggleSource@@@@@{cam}", "toggleSource@@@@@{b}"}},
        {"own id appended", R"(["{a}"])", {"{a}", "{cam}"}, {"toggleSource@@@@@{a}", "toggleSource@@@@@{cam}"}},
        {"only the own id", R"([])", {"{cam}"}, {"toggleSource@@@@@{cam}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCaches();
        plugin.reply("enumerateLinkedSources", R"({"source":"{cam}","itemList":)" + c.itemList + "}");
        showPage("{\"" + cell(0, 0) +
                 "\":" + xkey("source", R"({"sourceName":"Cam","sourceID":"{cam}","toggleLinkedSources":true})") + "}");
        messages(3);
        KA_XSplit* source = at<KA_XSplit>(0, 0);
        ASSERT_TRUE(waitFor([&] { return source->GetLinkedSources() == c.linked; }));
        tap(0, 0);
        EXPECT_EQ(messages(c.toggled.size()), c.toggled);
    }

    // A list that does not hold the source's id (it changed since) is not
    // used: the source alone is toggled.
    plugin.reply("enumerateLinkedSources", R"({"source":"{cam}","itemList":["{a}","{b}"]})");
    freshCaches();
    showPage("{\"" + cell(0, 0) +
             "\":" + xkey("source", R"({"sourceName":"Cam","sourceID":"{cam}","toggleLinkedSources":true})") + "}");
    messages(3);
    KA_XSplit* source = at<KA_XSplit>(0, 0);
    ASSERT_TRUE(waitFor([&] { return source->GetLinkedSources().size() == 3; }));
    plugin.reply("enumerateLinkedSources", R"({"source":"{elsewhere}","itemList":[]})");
    freshCaches();
    source->SetSourceID("{new}");
    messages(3);
    tap(0, 0);
    EXPECT_EQ(messages(1), std::vector<std::string>{"toggleSource@@@@@{new}"});
    // Without the option the list is not used either.
    source->SetSourceID("{cam}");
    source->SetToggleLinkedSources(false);
    settle();
    plugin.take();
    tap(0, 0);
    EXPECT_EQ(messages(1), std::vector<std::string>{"toggleSource@@@@@{cam}"});
}

TEST_F(XSplitKeysTest, ScreenshotAnswerShowsSuccessOrAlert)
{
    showPage("{\"" + cell(4, 0) + "\":" + xkey("screenshot", "{}") + "}");
    plugin.send("screenshot", R"({"screenshot":"/home/user/shot.png"})");
    EXPECT_TRUE(waitForMark(4, 0, "ok_2_green_symbol"));
    plugin.send("screenshot", R"({"screenshot":""})");
    EXPECT_TRUE(waitForMark(4, 0, "alert_symbol"));
    EXPECT_EQ(stateAt(4, 0), 0);
}

// The plugin goes away: every key inactive (a one-state key stays at 0) and
// presses show the alert without sending; it comes back: the keys
// subscribe again.
TEST_F(XSplitKeysTest, PluginThatVanishesAndComesBack)
{
    answerEveryKind();
    showPage(everyKind());
    messages(kEveryKindSubscriptions.size());
    ASSERT_TRUE(waitForStates({0, 0, 0, 0, 0, 0, 0, 1, 0}));

    plugin.kill();
    ASSERT_TRUE(waitForStates({1, 1, 1, 1, 0, 1, 1, 1, 1}));
    EXPECT_FALSE(at<KA_XSplit>(4, 0)->isConfigured());
    tap(0, 0);
    EXPECT_TRUE(waitForMark(0, 0, "alert_symbol"));

    std::vector<std::string> commands = kQuietPlugin;
    commands.insert(commands.end(), kEveryKindAnswers.begin(), kEveryKindAnswers.end());
    ASSERT_TRUE(plugin.start(commands));
    // The link comes up: each key subscribes (its active scene may come from
    // the client's cache of the first answer).
    ASSERT_TRUE(waitFor([&] { return client->IsRunning(); }));
    ASSERT_TRUE(plugin.waitForMessages(kEveryKindSubscriptions.size() - 1 + 3));
    settle();
    std::vector<std::string> sent = plugin.take();
    for (const char* own : {"getActiveScene@@@@@", "GetDLLVersion@@@@@", "getVersion@@@@@"})
        sent = without(sent, own);
    EXPECT_EQ(sent, without(kEveryKindSubscriptions, "getActiveScene@@@@@"));
    EXPECT_TRUE(waitForStates({0, 0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST_F(XSplitKeysTest, NewKeysAndBadSettings)
{
    struct Case
    {
        const char* kind;
        const char* settings; // null: a new key from the catalogue
        bool configured;
    };
    const Case cases[] = {
        {"record", nullptr, true},
        {"output", nullptr, false},
        {"screenshot", nullptr, true},
        {"scene", nullptr, false},
        {"source", nullptr, false},
        // A stored recording key without an output name has none.
        {"record", "{}", false},
        {"source", R"({"sourceName":"Cam","sourceID":""})", false},
        {"mediasource", R"({"sourceName":"Clip","sourceID":7})", false},
        {"scene", R"({"sceneName":"Intro","sceneIndex":-2})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.settings ? c.settings : " new"));
        auto record = KTXProfileActionSettings::Create(P + c.kind, "", c.kind == std::string("screenshot") ? 1 : 2);
        if (c.settings)
            record->Settings = nlohmann::json::parse(c.settings);
        std::unique_ptr<KTXAction> action(KTXActionCreator::CreateNewAction(P + c.kind, record.release()));
        auto* xsplit = dynamic_cast<KA_XSplit*>(action.get());
        ASSERT_NE(xsplit, nullptr);
        EXPECT_EQ(xsplit->isConfigured(), c.configured);
        // Inactive until XSplit reports; a one-state key has no state 1.
        EXPECT_EQ(xsplit->GetCurrentStateIndex(), c.kind == std::string("screenshot") ? 0 : 1);
        if (!c.configured) {
            EXPECT_FALSE(xsplit->ProcessKeyDown());
        }
    }
    auto record = KTXActionCreator::CreateActionWithDefaultSettings(P + "record", "rec");
    EXPECT_EQ(dynamic_cast<KA_XSplit&>(*record).GetOutputName(), "Local Recording");
    delete record;
    // Nothing reached the plugin.
    settle();
    EXPECT_TRUE(plugin.take().empty());

    // Keys without a source id or output name on a shown page: not
    // subscribed, and a press shows the alert without sending anything.
    showPage("{\"" + cell(0, 0) + "\":" + xkey("source", R"({"sourceName":"Cam"})") + ",\"" + cell(1, 0) +
             "\":" + xkey("output", "{}") + "}");
    settle();
    EXPECT_TRUE(plugin.take().empty());
    tap(0, 0);
    tap(1, 0);
    EXPECT_TRUE(waitForMark(0, 0, "alert_symbol"));
    EXPECT_TRUE(waitForMark(1, 0, "alert_symbol"));
    settle();
    EXPECT_TRUE(plugin.take().empty());
}
