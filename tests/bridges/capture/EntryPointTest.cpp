// The 20 entry points of the interface library: each call reaches its own
// entry point with its argument and hands its answer back; a missing entry
// point gives its fixed answer and calls nothing.
#include "CaptureTestSupport.h"

#include "bridges/capture/KRDAPILiteDLL.h"
#include "support/TestSupport.h"

#include <functional>

namespace {

// One row of the table that both table tests walk: the first sets the answer and expects it back
// with callText in the call log, the second expects whenMissing. Answers are held as int64_t so
// that bool, int32_t and uint32_t results fit one type, with -1 and 0xffffffff kept apart.
struct EntryPoint
{
    // Also the key under which the test library looks up its answer, so it must match the exported
    // name exactly.
    const char* name;
    // For the yes/no calls this must be 0 or 1: the library reduces its answer to a bool, so a 7
    // would come back as 1.
    int64_t answer; // what the test library is told to answer
    std::function<int64_t(KRDAPILiteDLL&)> call;
    // Equal to name except for the two calls with an argument, which the library appends in
    // parentheses, as in "KRDAPILite_SaveBacksnapBuffer(1800)".
    std::string callText; // as the test library writes the call down
    // 2 for the calls that return a result code, -1 for the current scene, 0 for the other
    // queries.
    int64_t whenMissing;
};

// Gives Initialize a real record to point at. Its row answers 7, and the test library copies a
// record only when it answers 0, so the contents are not read.
const KRDAPILiteCallbacks kNoCallbacks;

// Some answers coincide, such as the 1 of the four yes/no queries, so the answer alone would not
// show a call wired to the wrong entry point; callText does.
std::vector<EntryPoint> entryPoints()
{
    return {
        {"KRDAPILite_Initialize", 7, [](KRDAPILiteDLL& d) { return d.Initialize(&kNoCallbacks, nullptr); },
         "KRDAPILite_Initialize", 2},
        {"KRDAPILite_Uninitialize", 0,
         [](KRDAPILiteDLL& d) {
             // This call returns nothing, so the lambda supplies the 0 for both expectations, and
             // only the call log tells whether the library was reached.
             d.Uninitialize();
             return int64_t(0);
         },
         "KRDAPILite_Uninitialize", 0},
        {"KRDAPILite_GetAPIVersion", 3, [](KRDAPILiteDLL& d) { return d.GetAPIVersion(); }, "KRDAPILite_GetAPIVersion",
         0},
        {"KRDAPILite_GetSupportedFeatures", 0xff, [](KRDAPILiteDLL& d) { return d.GetSupportedFeatures(); },
         "KRDAPILite_GetSupportedFeatures", 0},
        {"KRDAPILite_GetCapabilities", 0x12, [](KRDAPILiteDLL& d) { return d.GetCapabilities(); },
         "KRDAPILite_GetCapabilities", 0},
        {"KRDAPILite_IsRunning", 1, [](KRDAPILiteDLL& d) { return d.IsRunning(); }, "KRDAPILite_IsRunning", 0},
        {"KRDAPILite_GetNumScenes", 12, [](KRDAPILiteDLL& d) { return d.GetNumScenes(); }, "KRDAPILite_GetNumScenes",
         0},
        {"KRDAPILite_GetCurrentScene", 4, [](KRDAPILiteDLL& d) { return d.GetCurrentScene(); },
         "KRDAPILite_GetCurrentScene", -1},
        {"KRDAPILite_SelectScene", 9, [](KRDAPILiteDLL& d) { return d.SelectScene(4000000000u); },
         "KRDAPILite_SelectScene(4000000000)", 2},
        {"KRDAPILite_IsRecording", 1, [](KRDAPILiteDLL& d) { return d.IsRecording(); }, "KRDAPILite_IsRecording", 0},
        {"KRDAPILite_StartRecording", 11, [](KRDAPILiteDLL& d) { return d.StartRecording(); },
         "KRDAPILite_StartRecording", 2},
        {"KRDAPILite_StopRecording", 12, [](KRDAPILiteDLL& d) { return d.StopRecording(); }, "KRDAPILite_StopRecording",
         2},
        {"KRDAPILite_SaveScreenshot", 13, [](KRDAPILiteDLL& d) { return d.SaveScreenshot(); },
         "KRDAPILite_SaveScreenshot", 2},
        {"KRDAPILite_SaveBacksnapBuffer", 14, [](KRDAPILiteDLL& d) { return d.SaveBacksnapBuffer(1800); },
         "KRDAPILite_SaveBacksnapBuffer(1800)", 2},
        {"KRDAPILite_IsStreaming", 1, [](KRDAPILiteDLL& d) { return d.IsStreaming(); }, "KRDAPILite_IsStreaming", 0},
        {"KRDAPILite_StartStreaming", 16, [](KRDAPILiteDLL& d) { return d.StartStreaming(); },
         "KRDAPILite_StartStreaming", 2},
        {"KRDAPILite_StopStreaming", 17, [](KRDAPILiteDLL& d) { return d.StopStreaming(); }, "KRDAPILite_StopStreaming",
         2},
        {"KRDAPILite_IsCommentaryActive", 1, [](KRDAPILiteDLL& d) { return d.IsCommentaryActive(); },
         "KRDAPILite_IsCommentaryActive", 0},
        {"KRDAPILite_ActivateCommentary", 19, [](KRDAPILiteDLL& d) { return d.ActivateCommentary(); },
         "KRDAPILite_ActivateCommentary", 2},
        {"KRDAPILite_DeactivateCommentary", 20, [](KRDAPILiteDLL& d) { return d.DeactivateCommentary(); },
         "KRDAPILite_DeactivateCommentary", 2},
    };
}

} // namespace

using EntryPointTest = CaptureTest;

TEST_F(EntryPointTest, EveryCallReachesItsEntryPointWithItsArgumentAndAnswer)
{
    // The path has to be written before LoadDLL, which takes the library's folder from it.
    CaptureEnvironment::setExePath(env.full().folder());
    KRDAPILiteDLL dll;
    // Stops here on failure, since without a library every row would give its whenMissing value.
    ASSERT_TRUE(dll.LoadDLL());
    const std::vector<EntryPoint> table = entryPoints();
    // Keeps a row from being dropped unnoticed, which would leave its entry point untested.
    ASSERT_EQ(table.size(), 20u);
    for (const EntryPoint& entry : table) {
        SCOPED_TRACE(entry.name);
        // The answer is set under the bare name even for calls with an argument; only the log line
        // carries the argument.
        env.full().setResult(entry.name, entry.answer);
        EXPECT_EQ(entry.call(dll), entry.answer);
        // Taking the log empties it, so each row must find exactly its own line; a second call
        // would make the list longer.
        EXPECT_EQ(env.full().takeCalls(), std::vector<std::string>{entry.callText});
    }
    // A negative scene index and a large bit set come through whole.
    env.full().setResult("KRDAPILite_GetCurrentScene", -1);
    // This and the -1 above are the same 32 bits; the entry point's return type decides whether
    // they read as -1 or as 4294967295.
    env.full().setResult("KRDAPILite_GetCapabilities", 0xffffffff);
    EXPECT_EQ(dll.GetCurrentScene(), -1);
    EXPECT_EQ(dll.GetCapabilities(), 0xffffffffu);
}

// Without a library, and after Unload, every call gives its fixed answer
// and nothing reaches the library; a missing Initialize is logged.
TEST_F(EntryPointTest, MissingEntryPointsGiveTheirFixedAnswers)
{
    CaptureEnvironment::setExePath(env.full().folder());
    // This object has had its entry points and must lose them in Unload, so the load has to
    // succeed first.
    KRDAPILiteDLL unloaded;
    ASSERT_TRUE(unloaded.LoadDLL());
    unloaded.Unload();
    // Has never tried to load, which covers the state of a freshly built object.
    KRDAPILiteDLL never;
    for (KRDAPILiteDLL* dll : {&unloaded, &never}) {
        for (const EntryPoint& entry : entryPoints()) {
            SCOPED_TRACE(entry.name);
            // Except for Uninitialize, each answer differs from the row's whenMissing, so a call
            // that still got through would show in the result.
            env.full().setResult(entry.name, entry.answer);
            // A new capture for each row, so the count below concerns this one call.
            LogCapture log;
            EXPECT_EQ(entry.call(*dll), entry.whenMissing);
            // The name is a char pointer; without the std::string the comparison would be between
            // addresses.
            const bool initialize = std::string(entry.name) == "KRDAPILite_Initialize";
            // Must end the test on a mismatch, because the next check reads element 0.
            ASSERT_EQ(log.LinesOf("KRDAPILiteDLL::Initialize").size(), initialize ? 1u : 0u);
            if (initialize) {
                EXPECT_EQ(log.LinesOf("KRDAPILiteDLL::Initialize")[0].message, "mInitializeFunc is not set");
            }
        }
    }
    // Nothing takes the log inside the loops, so a call that slipped through in either round would
    // still be here.
    EXPECT_TRUE(env.full().takeCalls().empty());
}

// The second build lacks "KRDAPILite_SelectScene": only that call is absent.
TEST_F(EntryPointTest, ALibraryWithoutOneEntryPointServesTheOthers)
{
    CaptureEnvironment::setExePath(env.noSelect().folder());
    KRDAPILiteDLL dll;
    ASSERT_TRUE(dll.LoadDLL());
    // The library would answer 0, so the 2 expected below can only be the fixed answer for a
    // missing entry point.
    env.noSelect().setResult("KRDAPILite_SelectScene", 0);
    env.noSelect().setRunning(true);
    EXPECT_EQ(dll.SelectScene(1), 2);
    EXPECT_TRUE(dll.IsRunning());
    // No answer was set for this entry point, and the test library then answers 0.
    EXPECT_EQ(dll.SaveBacksnapBuffer(15), 0);
    // SelectScene(1) leaves no line, while its neighbours are logged in the order they were
    // called.
    EXPECT_EQ(env.noSelect().takeCalls(),
              (std::vector<std::string>{"KRDAPILite_IsRunning", "KRDAPILite_SaveBacksnapBuffer(15)"}));
    // Shows that the calls went to the second build and not to the first.
    EXPECT_TRUE(env.full().takeCalls().empty());
}
