// The bridge: its state reports, its commands with their gates and errors,
// the callback record it hands over, and callbacks that arrive from the
// library's own thread.
#include "CaptureTestSupport.h"

#include "support/TestSupport.h"

#include <QCoreApplication>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// The seven signals of a report while the application is closed, in the order they must come. The
// scene is -1 shown as an unsigned 32-bit number, 4294967295.
const std::vector<std::string> kClosedReport = {
    "softwareClosed()",
    "capabilitiesChanged(0)",
    "sceneChanged(4294967295)",
    "recordingStateChanged(false)",
    "streamingStateChanged(false)",
    "commentaryStateChanged(false)",
    "numScenesChanged(0)",
};

// Picks the bridge's own lines out of the raw log and cuts each down to its message: a line with
// "RekordoVueSync::selectScene(): KRDAPILite_ErrorCode: 2" gives "KRDAPILite_ErrorCode: 2". A line
// that names the class must also contain "(): ".
std::vector<std::string> rekordoVueMessages(const LogCapture& log)
{
    std::vector<std::string> messages;
    for (const std::string& line : log.lines()) {
        const size_t at = line.find("RekordoVueSync::");
        if (at == std::string::npos)
            continue;
        // Searched from the class name onwards, so the same characters earlier in the line are not
        // mistaken for the end of the function name.
        const size_t field = line.find("(): ", at);
        // The 4 is the length of "(): "; blanks that pad the column are skipped after it.
        size_t start = line.find_first_not_of(' ', field + 4);
        // The length runs up to the last character that is not a line end: with start 10 and that
        // character at 14 it is 5.
        messages.push_back(line.substr(start, line.find_last_not_of("\r\n") + 1 - start));
    }
    return messages;
}

// Shortens the tables below by adding the common prefix. It suits calls without an argument; those
// with one are written out with it.
std::vector<std::string> calls(std::initializer_list<const char*> names)
{
    std::vector<std::string> texts;
    for (const char* name : names)
        texts.push_back(std::string("KRDAPILite_") + name);
    return texts;
}

} // namespace

class RekordoVueSyncTest : public CaptureTest
{
protected:
    // A bridge on the full test library; the calls of its start are dropped.
    std::unique_ptr<RekordoVueSync> bridgeOnLibrary(TestCaptureLibrary& library)
    {
        // Has to come before the bridge is built, because its constructor loads and initializes
        // the library.
        CaptureEnvironment::setExePath(library.folder());
        auto bridge = std::make_unique<RekordoVueSync>();
        // Drops the Initialize line, so a test sees only the calls it causes itself.
        library.takeCalls();
        return bridge;
    }
};

// Three different causes, no library, an idle application and a failed Initialize, must look alike
// to a receiver of the signals.
TEST_F(RekordoVueSyncTest, TheClosedStateIsReportedInOrder)
{
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
    };
    // The second row needs nothing but the path: the library loads, and IsRunning answers 0 until
    // told otherwise.
    const std::vector<Case> cases = {
        {"no library", [] {}},
        {"the application not running", [&] { CaptureEnvironment::setExePath(env.full().folder()); }},
        {"Initialize failed",
         [&] {
             // Path and Initialize answer are both set here because the bridge's constructor uses
             // them.
             CaptureEnvironment::setExePath(env.full().folder());
             env.full().setResult("KRDAPILite_Initialize", 5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset and empty path come before prepare, so that a row keeps its own settings and
        // inherits none from the row before.
        env.full().reset();
        CaptureEnvironment::setExePath(std::string());
        c.prepare();
        // What the library would answer, were it asked beyond IsRunning.
        env.full().setCapabilities(0x12);
        // 2 and 5 differ from the -1 and 0 of the closed report, so a bridge that passed on the
        // library's values would be noticed.
        env.full().setResult("KRDAPILite_GetCurrentScene", 2);
        env.full().setResult("KRDAPILite_GetNumScenes", 5);
        RekordoVueSync bridge;
        // Attached after construction, so only the signals of the report below are compared.
        BridgeSignals seen(&bridge);
        bridge.reportCurrentState();
        EXPECT_EQ(seen.take(), kClosedReport);
        EXPECT_FALSE(bridge.isRunning());
        // The same "no scene" that the signal carries as 4294967295 is a signed -1 in the query.
        EXPECT_EQ(bridge.currentScene(), -1);
        EXPECT_EQ(bridge.numScenes(), 0u);
    }
}

TEST_F(RekordoVueSyncTest, TheRunningStateIsReportedInOrderWithTheLibrarysValues)
{
    auto bridge = bridgeOnLibrary(env.full());
    TestCaptureLibrary& lib = env.full();
    // Set after the bridge was built, so the report has to ask the library anew and cannot rely on
    // what held at the start.
    lib.setRunning(true);
    // 0x112, or 274 in the report. The extra bit 0x100 is none that the command tests use and must
    // still be passed on.
    lib.setCapabilities(0x12 | 0x100);
    lib.setResult("KRDAPILite_GetCurrentScene", 3);
    // Recording and commentary are on while streaming stays at its default of false, so a
    // streaming flag swapped with either of the others would show.
    lib.setResult("KRDAPILite_IsRecording", 1);
    lib.setResult("KRDAPILite_IsCommentaryActive", 1);
    lib.setResult("KRDAPILite_GetNumScenes", 6);
    BridgeSignals seen(bridge.get());
    bridge->reportCurrentState();
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"softwareStarted()", "capabilitiesChanged(274)", "sceneChanged(3)",
                                                     "recordingStateChanged(true)", "streamingStateChanged(false)",
                                                     "commentaryStateChanged(true)", "numScenesChanged(6)"}));
    EXPECT_TRUE(bridge->isRunning());
    EXPECT_EQ(bridge->currentScene(), 3);
    EXPECT_EQ(bridge->numScenes(), 6u);

    // The application closes: the same report turns into the closed one.
    lib.setRunning(false);
    // Scene 3, the six scenes and the flags are still set in the library; only IsRunning has
    // changed, so the closed values must come from the bridge.
    bridge->reportCurrentState();
    EXPECT_EQ(seen.take(), kClosedReport);
}

// While the application does not run no command calls anything but
// IsRunning, and none writes a log line.
TEST_F(RekordoVueSyncTest, CommandsFailSilentlyWhileTheApplicationDoesNotRun)
{
    // Both capability bits are set just below, so that a refusal can only come from the
    // application not running.
    auto bridge = bridgeOnLibrary(env.full());
    env.full().setCapabilities(0x12);
    // Opened after the bridge was built, which keeps its start-up message out of the check for
    // silence.
    LogCapture log;
    EXPECT_FALSE(bridge->selectScene(1));
    EXPECT_FALSE(bridge->saveBacksnapBuffer(30));
    EXPECT_FALSE(bridge->takeScreenshot());
    EXPECT_FALSE(bridge->toggleCommentary());
    EXPECT_FALSE(bridge->toggleRecording());
    EXPECT_FALSE(bridge->toggleStreaming());
    // Six copies, one for each command: every command asks once and stops there.
    EXPECT_EQ(env.full().takeCalls(), std::vector<std::string>(6, "KRDAPILite_IsRunning"));
    EXPECT_TRUE(rekordoVueMessages(log).empty());
}

TEST_F(RekordoVueSyncTest, CommandsCallTheirEntryPointsBehindTheirGates)
{
    // One command on a running application: what the library answers, and the exact calls, result
    // and log lines that must follow.
    struct Case
    {
        const char* name;
        // Bit 0x2 allows toggling the recording and bit 0x10 the streaming; 0x12 allows both.
        uint32_t capabilities;
        // Entry points not listed answer 0, which means "no" for a query and success for a
        // command.
        std::vector<std::pair<const char*, int64_t>> answers;
        std::function<bool(RekordoVueSync&)> command;
        bool result;
        std::vector<std::string> calls; // after IsRunning
        // Messages from the bridge alone; an empty list demands that the command logs nothing.
        std::vector<std::string> log;
    };
    // The index is captured by value, because the inner lambda outlives the call that made it.
    const auto selectScene = [](uint index) { return [=](RekordoVueSync& b) { return b.selectScene(index); }; };
    const auto recording = [](RekordoVueSync& b) { return b.toggleRecording(); };
    const auto streaming = [](RekordoVueSync& b) { return b.toggleStreaming(); };
    const auto commentary = [](RekordoVueSync& b) { return b.toggleCommentary(); };
    // Only recording and streaming ask for capabilities; the other commands succeed with none.
    // Where the capability is missing, the state is not even asked for. Each toggle reads the
    // current state and then starts or stops. Any nonzero code is a failure, also a negative one
    // such as -3. The index uint(-1) goes through unchanged as 4294967295.
    const std::vector<Case> cases = {
        {"select a scene", 0, {}, selectScene(4), true, {"KRDAPILite_SelectScene(4)"}, {}},
        {"select the current scene again",
         0,
         {},
         selectScene(uint(-1)),
         true,
         {"KRDAPILite_SelectScene(4294967295)"},
         {}},
        {"save the Backsnap buffer",
         0,
         {},
         [](RekordoVueSync& b) { return b.saveBacksnapBuffer(15); },
         true,
         {"KRDAPILite_SaveBacksnapBuffer(15)"},
         {}},
        {"take a screenshot",
         0,
         {},
         [](RekordoVueSync& b) { return b.takeScreenshot(); },
         true,
         {"KRDAPILite_SaveScreenshot"},
         {}},
        {"commentary off: activate", 0, {}, commentary, true, calls({"IsCommentaryActive", "ActivateCommentary"}), {}},
        {"commentary on: deactivate",
         0,
         {{"KRDAPILite_IsCommentaryActive", 1}},
         commentary,
         true,
         calls({"IsCommentaryActive", "DeactivateCommentary"}),
         {}},
        {"recording: start", 0x2, {}, recording, true, calls({"GetCapabilities", "IsRecording", "StartRecording"}), {}},
        {"recording: stop",
         0x12,
         {{"KRDAPILite_IsRecording", 1}},
         recording,
         true,
         calls({"GetCapabilities", "IsRecording", "StopRecording"}),
         {}},
        {"recording with streaming capability only",
         0x10,
         {{"KRDAPILite_IsRecording", 1}},
         recording,
         false,
         calls({"GetCapabilities"}),
         {"RK has not the capability to toggle recording"}},
        {"streaming: start",
         0x10,
         {},
         streaming,
         true,
         calls({"GetCapabilities", "IsStreaming", "StartStreaming"}),
         {}},
        {"streaming: stop",
         0x12,
         {{"KRDAPILite_IsStreaming", 1}},
         streaming,
         true,
         calls({"GetCapabilities", "IsStreaming", "StopStreaming"}),
         {}},
        {"streaming with recording capability only",
         0x2,
         {},
         streaming,
         false,
         calls({"GetCapabilities"}),
         {"RK has not the capability to toggle streaming"}},
        {"a refused screenshot",
         0,
         {{"KRDAPILite_SaveScreenshot", 5}},
         [](RekordoVueSync& b) { return b.takeScreenshot(); },
         false,
         {"KRDAPILite_SaveScreenshot"},
         {"KRDAPILite_ErrorCode: 5"}},
        {"a refused recording start",
         0x2,
         {{"KRDAPILite_StartRecording", 5}},
         recording,
         false,
         calls({"GetCapabilities", "IsRecording", "StartRecording"}),
         {"KRDAPILite_ErrorCode: 5"}},
        {"a refused scene",
         0,
         {{"KRDAPILite_SelectScene", -3}},
         selectScene(0),
         false,
         {"KRDAPILite_SelectScene(0)"},
         {"KRDAPILite_ErrorCode: -3"}},
    };
    // One bridge serves all rows, so a command must not depend on what an earlier one left behind.
    auto bridge = bridgeOnLibrary(env.full());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the previous row's answers, IsRunning included, which is why it is set again
        // next.
        env.full().reset();
        env.full().setRunning(true);
        env.full().setCapabilities(c.capabilities);
        for (const auto& [entryPoint, value] : c.answers)
            env.full().setResult(entryPoint, value);
        LogCapture log;
        EXPECT_EQ(c.command(*bridge), c.result);
        // Every command asks this first and exactly once, so the rows leave it out.
        std::vector<std::string> expected{"KRDAPILite_IsRunning"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        // The lists are compared whole, so the order of the calls and the absence of others are
        // checked too.
        EXPECT_EQ(env.full().takeCalls(), expected);
        EXPECT_EQ(rekordoVueMessages(log), c.log);
    }
}

TEST_F(RekordoVueSyncTest, WithoutSelectSceneTheSceneCommandFailsWithError2)
{
    auto bridge = bridgeOnLibrary(env.noSelect());
    // Without this the command would stop at its first gate, silently, and never get to the
    // missing entry point.
    env.noSelect().setRunning(true);
    LogCapture log;
    EXPECT_FALSE(bridge->selectScene(1));
    // The 2 is the fixed answer for a missing entry point, logged just like a code returned by the
    // library.
    EXPECT_EQ(rekordoVueMessages(log), std::vector<std::string>{"KRDAPILite_ErrorCode: 2"});
    // The line must be attributed to the command itself, so the log shows which one failed.
    ASSERT_EQ(log.LinesOf("RekordoVueSync::selectScene").size(), 1u);
    EXPECT_EQ(env.noSelect().takeCalls(), std::vector<std::string>{"KRDAPILite_IsRunning"});
}

// The record: 576 bytes, eight distinct callbacks in front, zeros behind,
// the bridge as context; the library keeps its copy until Uninitialize.
TEST_F(RekordoVueSyncTest, TheCallbackRecordCarriesEightCallbacksAndTheBridge)
{
    // The helper for building a bridge is not used here, because it throws away the Initialize
    // call that this test checks.
    CaptureEnvironment::setExePath(env.full().folder());
    LogCapture log;
    auto bridge = std::make_unique<RekordoVueSync>();
    EXPECT_EQ(rekordoVueMessages(log), std::vector<std::string>{"Successfully loaded Rekordo Vue library."});
    EXPECT_EQ(env.full().takeCalls(), std::vector<std::string>{"KRDAPILite_Initialize"});

    const std::vector<unsigned char> record = env.full().record();
    // An empty record would mean that none was handed over. The size must hold before the copy
    // below, which fills 72 words of 8 bytes, 576 in all.
    ASSERT_EQ(record.size(), 576u);
    std::vector<void*> words(72);
    // Copied rather than cast, since a byte buffer need not be aligned for pointers.
    std::memcpy(words.data(), record.data(), record.size());
    // Each slot is compared with those before it, 28 pairs in all. Two equal slots would make two
    // events arrive as the same signal.
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_NE(words[slot], nullptr) << slot;
        for (int other = 0; other < slot; ++other)
            EXPECT_NE(words[slot], words[other]) << slot << " " << other;
    }
    for (int slot = 8; slot < 72; ++slot)
        EXPECT_EQ(words[slot], nullptr) << slot;
    // The library passes this pointer back with each callback, which is how a plain function finds
    // its bridge.
    EXPECT_EQ(env.full().context(), bridge.get());

    // Destroying the bridge must say goodbye to the library, or the library would keep callbacks
    // with a context that no longer exists.
    bridge.reset();
    EXPECT_EQ(env.full().takeCalls(), std::vector<std::string>{"KRDAPILite_Uninitialize"});
    // The test library forgets its copy in Uninitialize, so an empty record confirms that the call
    // had its effect.
    EXPECT_TRUE(env.full().record().empty());
}

TEST_F(RekordoVueSyncTest, AFailingInitializeIsLoggedAndQueriesStillWork)
{
    CaptureEnvironment::setExePath(env.full().folder());
    // Set before the bridge is built, as Initialize is called in the constructor.
    env.full().setResult("KRDAPILite_Initialize", 5);
    LogCapture log;
    RekordoVueSync bridge;
    EXPECT_EQ(rekordoVueMessages(log), std::vector<std::string>{"Error: Unable to initialize Rekordo Vue library."});
    // The failed Initialize leaves the library loaded. No callbacks are registered, but direct
    // queries still get its answers.
    env.full().setRunning(true);
    env.full().setResult("KRDAPILite_GetNumScenes", 4);
    EXPECT_TRUE(bridge.isRunning());
    EXPECT_EQ(bridge.numScenes(), 4u);
}

// Each callback, called on the library's own thread, emits its signal there;
// a receiver on the GUI thread gets it queued, with its value.
TEST_F(RekordoVueSyncTest, CallbacksFromTheLibrarysThreadReachTheGuiThread)
{
    // The position in the list is the slot number. Slots 0 and 1 get no value, slots 4 to 6 get it
    // as a bool, the others as 32 bits. 4000000000 is beyond the signed range and would print as a
    // negative number if it were carried as an int.
    const std::vector<std::pair<uint32_t, std::string>> callbacks = {
        {0, "softwareStarted()"},
        {0, "softwareClosed()"},
        {0x12, "capabilitiesChanged(18)"},
        {4000000000u, "sceneChanged(4000000000)"},
        {1, "recordingStateChanged(true)"},
        {1, "streamingStateChanged(true)"},
        {0, "commentaryStateChanged(false)"},
        {9, "numScenesChanged(9)"},
    };
    auto bridge = bridgeOnLibrary(env.full());
    BridgeSignals seen(bridge.get());
    QThread* gui = QCoreApplication::instance()->thread();
    for (int slot = 0; slot < 8; ++slot) {
        SCOPED_TRACE(slot);
        // Returns only when the callback has returned, so the signal has been emitted by the time
        // of the next line.
        ASSERT_TRUE(env.full().fire(slot, callbacks[size_t(slot)].first));
        // The emitting thread can be checked at once, without waiting for the queued delivery.
        ASSERT_EQ(seen.emitterThreads.size(), 1u);
        EXPECT_NE(seen.emitterThreads[0], gui);
        // Delivery needs the GUI thread to process its events, so it is waited for instead of
        // being expected immediately.
        ASSERT_TRUE(waitUntil([&] { return seen.count() == 1; }));
        ASSERT_EQ(seen.receiverThreads.size(), 1u);
        EXPECT_EQ(seen.receiverThreads[0], gui);
        // Also clears what was seen, so the next slot again starts from nothing and can expect
        // exactly one signal.
        EXPECT_EQ(seen.take(), std::vector<std::string>{callbacks[size_t(slot)].second});
    }
}

// No library path is set here; the test concerns only the identity of the object, not whether it
// found a library.
TEST_F(RekordoVueSyncTest, GetInstanceGivesOneBridge)
{
    RekordoVueSync* bridge = RekordoVueSync::GetInstance();
    // Without this check two null pointers would pass the comparison below.
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(RekordoVueSync::GetInstance(), bridge);
}
