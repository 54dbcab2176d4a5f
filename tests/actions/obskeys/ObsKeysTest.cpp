// The five OBS keys on a simulated 15-key keypad with the real grid models,
// against the fake OBS plugin through the mailbox: presses reach the plugin
// as its commands, the plugin's reports set the keys (compared with the
// renderer's picture of each state), showing the page asks for the current
// scene, and the state rule on and off a shown page. OBS counts as running
// through the process-lookup seam.
#include "ObsKeysSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/integrations/KA_OBSTesting.h"
#include "bridges/obs/OBS_Sync.h"
#include "foundation/Settings.h"
#include "profiles/KTXProfileActionSettings.h"

#include <QFileInfo>

#include <algorithm>
#include <set>

using namespace actionstest;
using namespace obskeys;

namespace {

// The process lookup: the names in `running` run, at `path`.
struct FakeProcesses
{
    std::set<std::string> running = {"obs"};
    std::string path = "/opt/obs-studio/bin/obs";
    FakeProcesses()
    {
        KA_OBS_SetProcessLookupForTesting([this](const std::string& name, std::string* fullPath) {
            if (!running.count(name))
                return false;
            if (fullPath)
                *fullPath = path;
            return true;
        });
    }
    ~FakeProcesses() { KA_OBS_SetProcessLookupForTesting(nullptr); }
};

class ObsKeysTest : public ObsKeypadTest
{
protected:
    // The page with its first command (5) taken.
    void showObsPage()
    {
        show("OBS");
        ASSERT_EQ(waitForTakes(1), (std::vector<Take>{{5, "-"}}));
    }
    // The alert mark: the white stem of its exclamation mark in the middle.
    bool showsAlert(int column, int row) const
    {
        const QImage image = pad->panelImage(column, row);
        return !image.isNull() && near(pixel(image, 36, 35), Qt::white, 40);
    }
    std::string manifest() const { return readFile(store->folderOf("OBS") + "/manifest.json"); }

    FakeProcesses processes;
};

TEST_F(ObsKeysTest, PressesReachThePluginAndLeaveTheKeysAsTheyAre)
{
    showObsPage();
    // Stored 0; OBS neither streams nor records.
    ASSERT_TRUE(showStates({0, 0, 0, 1, 1}));

    struct Case
    {
        int column;
        Take sent;
    };
    const Case cases[] = {
        {0, {8, sceneRequest("Main", "Intro").hex()}},
        {1, {9, sourceRequest(false, "Main", "Intro", "Camera", "dshow_input").hex()}},
        {2, {9, sourceRequest(true, "Main", "Desk", "Mic", "pulse_input_capture").hex()}},
        {3, {14, toggleRequest().hex()}},
        {4, {15, toggleRequest().hex()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        const int before = stateAt(c.column, 0);
        tap(c.column, 0);
        EXPECT_EQ(waitForTakes(1), std::vector<Take>{c.sent});
        // Neither the press nor the release changes the state; the key
        // keeps its pressed look until the plugin reports.
        EXPECT_EQ(stateAt(c.column, 0), before);
        EXPECT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_FALSE(showsAlert(c.column, 0));
        EXPECT_EQ(nlohmann::json::parse(manifest())["Actions"][std::to_string(c.column) + ",0"]["State"], before);
    }
    // The reports draw the keys again in their states.
    peer->send(5, 0, currentScene("Main", "Intro"));
    peer->send(12, 0, notification({"syncSourceState", "0", "Main", "Intro", "Camera", "dshow_input", "1"}));
    peer->send(12, 0, notification({"syncSourceState", "1", "Main", "", "Mic", "pulse_input_capture", "1"}));
    peer->send(12, 0, notification({"streaming_stopped"}));
    peer->send(12, 0, notification({"recording_stopped"}));
    EXPECT_TRUE(showStates({0, 0, 0, 1, 1}));
    // The path of the OBS found is the last known one.
    EXPECT_EQ(Settings::GetLastKnownObsPath().toStdString(), processes.path);
}

TEST_F(ObsKeysTest, PluginReportsSetTheKeys)
{
    showObsPage();
    ASSERT_TRUE(showStates({0, 0, 0, 1, 1}));

    struct Step
    {
        const char* what;
        std::vector<std::pair<int, ObsPayload>> sends;
        std::vector<int> states;
    };
    const QString main = "Main";
    const std::vector<Step> steps = {
        {"another scene of the collection", {{5, currentScene(main, "Outro")}}, {1, 0, 0, 1, 1}},
        {"the source is hidden; a report of another source, or of the mixer, is not the key's",
         {{12, notification({"syncSourceState", "0", main, "Intro", "Screen", "window_capture", "1"})},
          {12, notification({"syncSourceState", "1", main, "Intro", "Camera", "dshow_input", "1"})},
          {12, notification({"syncSourceState", "0", main, "Intro", "Camera", "dshow_input", "0"})}},
         {1, 1, 0, 1, 1}},
        {"the mixer source is muted, reported for a scene other than the key's",
         {{12, notification({"syncSourceState", "1", main, "Elsewhere", "Mic", "pulse_input_capture", "0"})}},
         {1, 1, 1, 1, 1}},
        {"the key's scene", {{5, currentScene(main, "Intro")}}, {0, 1, 1, 1, 1}},
        {"the source is shown and the mixer source unmuted",
         {{12, notification({"syncSourceState", "0", main, "Intro", "Camera", "dshow_input", "1"})},
          {12, notification({"syncSourceState", "1", main, "Elsewhere", "Mic", "pulse_input_capture", "1"})}},
         {0, 0, 0, 1, 1}},
        {"streaming starts", {{12, notification({"streaming_started"})}}, {0, 0, 0, 0, 1}},
        {"recording starts", {{12, notification({"recording_started"})}}, {0, 0, 0, 0, 0}},
        {"recording stops", {{12, notification({"recording_stopped"})}}, {0, 0, 0, 0, 1}},
        {"a report for another collection", {{5, currentScene("Other", "Intro")}}, {1, 1, 1, 0, 1}},
        {"a source report for another collection",
         {{5, currentScene(main, "Intro")},
          {12, notification({"syncSourceState", "0", "Other", "Intro", "Camera", "dshow_input", "1"})}},
         {0, 1, 1, 0, 1}},
        {"OBS ends", {{12, notification({"obs_terminated"})}}, {1, 1, 1, 1, 1}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (const auto& [cmd, payload] : step.sends)
            peer->send(cmd, 0, payload);
        EXPECT_TRUE(showStates(step.states));
    }

    // Every scene report of the keys' collection made the source and mixer
    // keys ask for their sources (command 6); the scene key never asks.
    const Take source{6, sourceRequest(false, "Main", "Intro", "Camera", "dshow_input").hex()};
    const Take mixer{6, sourceRequest(true, "Main", "Desk", "Mic", "pulse_input_capture").hex()};
    const std::vector<Take> taken = waitForTakes(6);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), source), 3);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), mixer), 3);
    EXPECT_EQ(taken.size(), 6u);
}

TEST_F(ObsKeysTest, ShowingThePageAsksForTheSceneAndReemitsTheStoredFlags)
{
    show("P");
    // OBS streams; the keys learn it when their page is shown.
    peer->send(12, 0, notification({"streaming_started"}));
    ASSERT_TRUE(waitFor([] { return OBS_Sync::GetInstance()->isStreaming(); }));
    // The plugin answers the current scene and a source state.
    peer->command("mode answer");
    peer->reply(5, 5, currentScene("Main", "Intro"));
    peer->reply(6, 6, sourceState(false, "Main", "Intro", "Camera", "dshow_input", 0));
    show("OBS");
    EXPECT_TRUE(showStates({0, 1, 0, 0, 1}));
    std::vector<Take> taken = waitForTakes(3);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0], (Take{5, "-"}));
    // The source keys heard their collection's scene and asked for their
    // sources; only the source key's answer came (the mixer's was another).
    std::sort(taken.begin() + 1, taken.end(), [](const Take& a, const Take& b) { return a.payload < b.payload; });
    EXPECT_EQ(taken[1], (Take{6, sourceRequest(false, "Main", "Intro", "Camera", "dshow_input").hex()}));
    EXPECT_EQ(taken[2], (Take{6, sourceRequest(true, "Main", "Desk", "Mic", "pulse_input_capture").hex()}));

    // OBS ends while another page is shown: showing the page sets every key
    // to 1 at once and still asks for the scene.
    peer->command("mode free");
    show("P");
    peer->send(12, 0, notification({"obs_terminated"}));
    ASSERT_TRUE(waitFor([] { return OBS_Sync::GetInstance()->isTerminated(); }));
    show("OBS");
    EXPECT_TRUE(showStates({1, 1, 1, 1, 1}));
    EXPECT_EQ(waitForTakes(1), (std::vector<Take>{{5, "-"}}));
}

TEST_F(ObsKeysTest, SetActiveStateOnAShownPageSavesAndSendsTheKey)
{
    showObsPage();
    ASSERT_TRUE(showStates({0, 0, 0, 1, 1}));
    KA_OBS* scene = keyAt(0, 0);
    ASSERT_NE(scene, nullptr);

    scene->SetActiveState(false);
    EXPECT_TRUE(waitFor([&] { return shows(0, 0, 1); }));
    EXPECT_EQ(nlohmann::json::parse(manifest())["Actions"]["0,0"]["State"], 1);
    scene->SetActiveState(true);
    EXPECT_TRUE(waitFor([&] { return shows(0, 0, 0); }));
    EXPECT_EQ(nlohmann::json::parse(manifest())["Actions"]["0,0"]["State"], 0);

    // An action on no shown page: its record only.
    const std::unique_ptr<KA_OBS> loose = makeKey(kScene, obsSettings("Main", "Intro"), 0);
    ASSERT_TRUE(loose);
    const std::string saved = manifest();
    const int images = pad->imageCount();
    loose->SetActiveState(false);
    EXPECT_EQ(loose->GetSettingsRecord()->State, 1u);
    EXPECT_EQ(loose->GetSettingsRecord()->Settings, obsSettings("Main", "Intro"));
    loose->SetActiveState(true);
    EXPECT_EQ(loose->GetSettingsRecord()->State, 0u);
    waitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(pad->imageCount(), images);
    EXPECT_EQ(manifest(), saved);
}

TEST_F(ObsKeysTest, UpdateSceneActiveStateFollowsTheRelaysCollection)
{
    showObsPage();
    ASSERT_TRUE(showStates({0, 0, 0, 1, 1}));
    // The plugin's list of collections names the open one.
    peer->send(1, 0, ObsPayload().count(2).texts({"Main", "Other"}).text("Main"));
    ASSERT_TRUE(waitFor([] { return OBS_Sync::GetInstance()->currentSceneCollection() == "Main"; }));

    keyAt(0, 0)->UpdateSceneActiveState("Outro");
    EXPECT_TRUE(waitFor([&] { return shows(0, 0, 1); }));
    keyAt(0, 0)->UpdateSceneActiveState("Intro");
    EXPECT_TRUE(waitFor([&] { return shows(0, 0, 0); }));
    // Only the scene kind follows it.
    keyAt(1, 0)->UpdateSceneActiveState("Outro");
    EXPECT_EQ(stateAt(1, 0), 0);

    peer->send(1, 0, ObsPayload().count(2).texts({"Main", "Other"}).text("Other"));
    ASSERT_TRUE(waitFor([] { return OBS_Sync::GetInstance()->currentSceneCollection() == "Other"; }));
    keyAt(0, 0)->UpdateSceneActiveState("Intro");
    EXPECT_TRUE(waitFor([&] { return shows(0, 0, 1); }));
}

TEST_F(ObsKeysTest, KeysThatCannotRunShowTheAlertAndSendNothing)
{
    showObsPage();
    ASSERT_TRUE(showStates({0, 0, 0, 1, 1}));

    // OBS is not running: a 32-bit OBS alone does not count.
    processes.running = {"obs32"};
    tap(3, 0);
    EXPECT_TRUE(waitFor([&] { return showsAlert(3, 0); }));
    EXPECT_EQ(stateAt(3, 0), 1);

    // A scene key without its scene.
    processes.running = {"obs"};
    keyAt(0, 0)->sceneName.clear();
    tap(0, 0);
    EXPECT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    EXPECT_EQ(stateAt(0, 0), 0);

    // The next configured press is the first the plugin sees.
    tap(4, 0);
    EXPECT_EQ(waitForTakes(1), (std::vector<Take>{{15, toggleRequest().hex()}}));
}

// A state OBS reports while the alert of a refused press is still on the
// key: the key shows the new state, also once the alert's time is over.
TEST_F(ObsKeysTest, AStateReportedDuringTheAlertStaysOnTheKey)
{
    showObsPage();
    ASSERT_TRUE(showStates({0, 0, 0, 1, 1}));
    processes.running = {"obs32"};
    tap(4, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(4, 0); }));
    // OBS, started meanwhile, reports its recording.
    processes.running = {"obs"};
    peer->send(12, 0, notification({"recording_started"}));
    EXPECT_TRUE(waitFor([&] { return shows(4, 0, 0); }));
    EXPECT_EQ(nlohmann::json::parse(manifest())["Actions"]["4,0"]["State"], 0);
}

TEST_F(ObsKeysTest, APluginThatTakesNothingLeavesTheKeysAsStored)
{
    peer->command("mode ignore");
    show("OBS");
    ASSERT_TRUE(showStates({0, 0, 0, 1, 1}));
    tap(0, 0);
    // The press is handed on and shows no alert; the key keeps its state.
    EXPECT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_FALSE(showsAlert(0, 0));
    EXPECT_EQ(stateAt(0, 0), 0);

    // The requests nobody took expire; the plugin back at work gets what
    // comes after them.
    peer->command("mode free");
    waitFor([] { return false; }, std::chrono::milliseconds(1700));
    newTakes();
    tap(3, 0);
    EXPECT_EQ(waitForTakes(1), (std::vector<Take>{{14, toggleRequest().hex()}}));
    EXPECT_EQ(stateAt(3, 0), 1);
}

} // namespace
