// The OBS keys' rules as tables, on keys that lie on no page (their state
// lives in their record): source type classes, the source filter of the
// mixer form, the states at construction, when a key is configured, how a
// source report sets a key, and settings of the wrong types. OBS counts as
// running through the process-lookup seam.
#include "ObsKeysSupport.h"

#include "actions/KTXActionCreator.h"
#include "actions/integrations/KA_OBSTesting.h"
#include "bridges/obs/OBS_Sync.h"
#include "foundation/Settings.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileActionSettings.h"

#include <set>

using namespace actionstest;
using namespace obskeys;

namespace {

// Answers the keys' process checks from the set below, which a test may change at any point: the
// lookup reads it at each call. The streaming and recording flags lie in the shared OBS_Sync
// instance, so they outlive a single test and are put back before each one.
class ObsKeysTablesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureCatalogue();
        // A name outside the set gives false and leaves the path as it was. A name in it gives its
        // own path, "obs" becoming "/usr/bin/obs". Callers may pass null when they want no path.
        KA_OBS_SetProcessLookupForTesting([this](const std::string& name, std::string* fullPath) {
            if (!running.count(name))
                return false;
            if (fullPath)
                *fullPath = "/usr/bin/" + name;
            return true;
        });
        // These go in as the plugin's own notifications would. Without them a test would start
        // with the flags of the one before: the last row of StatesAtConstruction, for one, leaves
        // streaming on, and a stream key made after it would start at 0 instead of 1.
        OBS_Sync::GetInstance()->onNotify({"streaming_stopped"});
        OBS_Sync::GetInstance()->onNotify({"recording_stopped"});
    }
    // The lookup holds a pointer to this fixture, so it has to be taken out before the fixture is
    // destroyed; a later process check would otherwise read a dead set.
    void TearDown() override { KA_OBS_SetProcessLookupForTesting(nullptr); }

    std::set<std::string> running = {"obs"};
};

// The whole identifier has to match, character for character: "syphon-input" is class 5 while
// "syphon_input" is 0, and one trailing space turns "pulse_input_capture" from 1 into 0. The
// platform variants of one capture share a class, so a key's type is judged alike on each system.
TEST_F(ObsKeysTablesTest, SourceKindClassByExactIdentifier)
{
    const std::vector<std::pair<const char*, int>> cases = {
        {"wasapi_input_capture", 1},
        {"coreaudio_input_capture", 1},
        {"pulse_input_capture", 1},
        {"alsa_input_capture", 1},
        {"wasapi_output_capture", 2},
        {"coreaudio_output_capture", 2},
        {"pulse_output_capture", 2},
        {"image_source", 3},
        {"slideshow", 3},
        {"dshow_input", 4},
        {"av_capture_input", 4},
        {"game_capture", 5},
        {"syphon-input", 5},
        {"ffmpeg_source", 6},
        {"vlc_source", 7},
        {"text_gdiplus", 8},
        {"text_ft2_source", 8},
        {"window_capture", 9},
        {"display_capture", 9},
        {"monitor_capture", 9},
        {"browser_source", 10},
        {"jack_output_capture", 11},
        // Letter case, near spellings and nothing at all are no class.
        {"Game_Capture", 0},
        {"DSHOW_INPUT", 0},
        {"syphon_input", 0},
        {"pulse_input_capture ", 0},
        {"jack_input_capture", 0},
        {"", 0},
    };
    for (const auto& [identifier, expected] : cases)
        EXPECT_EQ(KA_OBS::SourceKindClass(identifier), expected) << identifier;
}

// The filter works on three parallel lists, where one index stands for one source, and picks by
// the class of its type. With the classes 1, 2, 11, 6, 7 and 4, the types below keep the indexes
// 0, 2, 4 and 5; excluding the same classes keeps the other two, 1 and 3. An unknown type has
// class 0 and can be picked by it like the rest.
TEST_F(ObsKeysTablesTest, FilterSourcesByKindKeepsOrExcludesClassesInOrder)
{
    // Classes 1, 3, 6, 0, 11, 4.
    const QStringList types = {"pulse_input_capture", "image_source",        "ffmpeg_source",
                               "unknown_source",      "jack_output_capture", "dshow_input"};
    struct Case
    {
        const char* what;
        QList<int> classes;
        bool exclude;
        // Indexes into the unfiltered lists, in the order in which the entries must remain.
        std::vector<int> kept;
    };
    const Case cases[] = {
        {"the mixer form's classes", {1, 2, 11, 6, 7, 4}, false, {0, 2, 4, 5}},
        {"the mixer form's classes excluded", {1, 2, 11, 6, 7, 4}, true, {1, 3}},
        {"no class kept", {}, false, {}},
        {"no class excluded", {}, true, {0, 1, 2, 3, 4, 5}},
        {"the unknown ones", {0}, false, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The filter changes its lists in place, so each case builds them anew. The index in each
        // scene and source name tells afterwards which entry it was.
        QStringList scenes, names, kinds = types;
        for (int i = 0; i < types.size(); ++i) {
            scenes << QString("Scene %1").arg(i);
            names << QString("Source %1").arg(i);
        }
        KA_OBS::FilterSourcesByKind(c.classes, scenes, names, kinds, c.exclude);
        QStringList keptScenes, keptNames, keptTypes;
        for (int i : c.kept) {
            keptScenes << QString("Scene %1").arg(i);
            keptNames << QString("Source %1").arg(i);
            keptTypes << types[i];
        }
        // All three lists are compared, since an entry removed from only one of them would pair
        // the remaining names with the wrong scenes or types.
        EXPECT_EQ(scenes, keptScenes);
        EXPECT_EQ(names, keptNames);
        EXPECT_EQ(kinds, keptTypes);
    }

    // Lists that do not belong together are left as they are.
    LogCapture log;
    // One scene stands against two names and two types. Class 7 alone would drop "image_source",
    // so finding both types still there shows that nothing was filtered.
    QStringList scenes = {"A"}, names = {"a", "b"}, kinds = {"image_source", "vlc_source"};
    KA_OBS::FilterSourcesByKind({7}, scenes, names, kinds, false);
    EXPECT_EQ(kinds, QStringList({"image_source", "vlc_source"}));
    EXPECT_EQ(names.size(), 2);
    EXPECT_TRUE(log.contains("different lengths"));
}

// Scene, source and mixer keys keep their stored state while OBS runs and start at 1 when it does
// not. Stream and record keys ignore the stored state and the process check and follow their own
// flag: a stream key stored as 1 starts at 0 while streaming is on, even with no OBS found.
TEST_F(ObsKeysTablesTest, StatesAtConstruction)
{
    struct Case
    {
        const char* identifier;
        bool obsRuns, streaming, recording;
        int stored, expected;
    };
    const Case cases[] = {
        {kScene, true, false, false, 0, 0},  {kScene, false, false, false, 0, 1},  {kSource, false, true, true, 0, 1},
        {kMixer, true, false, false, 1, 1},  {kMixer, true, false, false, 0, 0},   {kStream, false, true, false, 1, 0},
        {kStream, true, false, true, 0, 1},  {kStream, false, false, false, 0, 1}, {kRecord, true, false, true, 1, 0},
        {kRecord, false, true, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + (c.obsRuns ? " running" : " not running") +
                     (c.streaming ? " streaming" : "") + (c.recording ? " recording" : ""));
        // A stopped OBS is played by "obs32" rather than by an empty set, so the rows also show
        // that this name does not count as running. The set and both flags must be in place before
        // the key is made, because its constructor reads them.
        running = c.obsRuns ? std::set<std::string>{"obs"} : std::set<std::string>{"obs32"};
        OBS_Sync::GetInstance()->onNotify({c.streaming ? "streaming_started" : "streaming_stopped"});
        OBS_Sync::GetInstance()->onNotify({c.recording ? "recording_started" : "recording_stopped"});
        const auto key = makeKey(c.identifier, obsSettings("Main", "Intro", "Mic", "pulse_input_capture"), c.stored);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->GetCurrentStateIndex(), c.expected);
    }
    // A key made while OBS runs remembers where it runs from.
    running = {"obs"};
    makeKey(kRecord, obsSettings("", ""));
    EXPECT_EQ(Settings::GetLastKnownObsPath(), "/usr/bin/obs");
}

// Each kind needs a running "obs" and its own texts. A scene key needs collection and scene; a
// source key needs all four texts; a mixer key needs all but the scene, as its source is not bound
// to one. Stream and record keys need no text.
TEST_F(ObsKeysTablesTest, ConfiguredPerKind)
{
    struct Case
    {
        const char* identifier;
        nlohmann::json settings;
        std::set<std::string> running;
        bool configured;
    };
    const std::set<std::string> obs = {"obs"}, obs32 = {"obs32"}, none = {};
    const Case cases[] = {
        {kScene, obsSettings("Main", "Intro"), obs, true},
        {kScene, obsSettings("Main", "Intro"), obs32, false},
        {kScene, obsSettings("Main", "Intro"), none, false},
        {kScene, obsSettings("Main", ""), obs, false},
        {kScene, obsSettings("", "Intro"), obs, false},
        {kSource, obsSettings("Main", "Intro", "Camera", "dshow_input"), obs, true},
        {kSource, obsSettings("Main", "Intro", "Camera", "dshow_input"), obs32, false},
        {kSource, obsSettings("Main", "Intro", "Camera", ""), obs, false},
        {kSource, obsSettings("Main", "Intro", "", "dshow_input"), obs, false},
        {kSource, obsSettings("Main", "", "Camera", "dshow_input"), obs, false},
        {kMixer, obsSettings("Main", "", "Mic", "pulse_input_capture"), obs, true},
        {kMixer, obsSettings("", "Intro", "Mic", "pulse_input_capture"), obs, false},
        {kMixer, obsSettings("Main", "Intro", "", "pulse_input_capture"), obs, false},
        {kMixer, obsSettings("Main", "Intro", "Mic", ""), obs, false},
        {kStream, obsSettings("", ""), obs, true},
        {kStream, obsSettings("", ""), obs32, false},
        {kRecord, obsSettings("", ""), obs, true},
        {kRecord, obsSettings("", ""), none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + " " + c.settings.dump() + (c.running.empty() ? " nothing" : " ") +
                     (c.running.empty() ? "" : *c.running.begin()));
        // The key is made while OBS runs and the set changes only afterwards, so the answer has to
        // come from a check made at the call, not from what the constructor found.
        running = {"obs"};
        const auto key = makeKey(c.identifier, c.settings);
        ASSERT_TRUE(key);
        running = c.running;
        EXPECT_EQ(key->isConfigured(), c.configured);
        // A press of a key that is not configured sends nothing and fails.
        if (!c.configured) {
            EXPECT_FALSE(key->ProcessKeyDown());
        }
    }
}

// The checks come in an order that matters. A report of the other sort, mixer or scene source, is
// dropped first. Then another collection sets the key to 1, even if the source is visible. Only
// then are name and type compared, and for a source key the scene; a mismatch there leaves the key
// alone. A key without a source name goes to 1 on any report of its own sort.
TEST_F(ObsKeysTablesTest, SourceReportsSetSourceAndMixerKeys)
{
    const nlohmann::json source = obsSettings("Main", "Intro", "Camera", "dshow_input");
    const nlohmann::json mixer = obsSettings("Main", "Intro", "Mic", "pulse_input_capture");
    struct Case
    {
        const char* what;
        const char* identifier;
        nlohmann::json settings;
        bool mixerReport;
        const char *collection, *scene, *name, *type;
        int visible;
        int expected; // from state 0 and from state 1; -1: the state it had
    };
    const Case cases[] = {
        {"shown", kSource, source, false, "Main", "Intro", "Camera", "dshow_input", 1, 0},
        {"visible is any non-zero", kSource, source, false, "Main", "Intro", "Camera", "dshow_input", -2, 0},
        {"hidden", kSource, source, false, "Main", "Intro", "Camera", "dshow_input", 0, 1},
        {"another collection", kSource, source, false, "Other", "Intro", "Camera", "dshow_input", 1, 1},
        {"another scene", kSource, source, false, "Main", "Outro", "Camera", "dshow_input", 0, -1},
        {"another source", kSource, source, false, "Main", "Intro", "Screen", "dshow_input", 0, -1},
        {"another type", kSource, source, false, "Main", "Intro", "Camera", "window_capture", 0, -1},
        {"a mixer report", kSource, source, true, "Main", "Intro", "Camera", "dshow_input", 0, -1},
        {"no source name", kSource, obsSettings("Main", "Intro"), false, "X", "Y", "Z", "W", 1, 1},
        {"no source name, a mixer report", kSource, obsSettings("Main", "Intro"), true, "X", "Y", "Z", "W", 1, -1},
        {"unmuted", kMixer, mixer, true, "Main", "Intro", "Mic", "pulse_input_capture", 1, 0},
        {"unmuted, in any scene", kMixer, mixer, true, "Main", "Outro", "Mic", "pulse_input_capture", 1, 0},
        {"muted, in any scene", kMixer, mixer, true, "Main", "", "Mic", "pulse_input_capture", 0, 1},
        {"unmuted in another collection", kMixer, mixer, true, "Other", "Intro", "Mic", "pulse_input_capture", 1, 1},
        {"another mixer source", kMixer, mixer, true, "Main", "Intro", "Aux", "pulse_input_capture", 0, -1},
        {"a scene source report", kMixer, mixer, false, "Main", "Intro", "Mic", "pulse_input_capture", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both starting states are needed to tell a key that was set from one that was left alone:
        // a key found at 0 after starting at 0 could be either.
        for (int before : {0, 1}) {
            // The stored state survives construction only because the fixture's OBS runs;
            // otherwise both rounds would start from 1.
            const auto key = makeKey(c.identifier, c.settings, before);
            ASSERT_TRUE(key);
            key->onSourceStateChagned(c.mixerReport, c.collection, c.scene, c.name, c.type, c.visible);
            EXPECT_EQ(key->GetCurrentStateIndex(), c.expected < 0 ? before : c.expected) << "from " << before;
        }
    }
}

// A scene key is at 0 only when collection and scene both match. Source and mixer keys look at the
// collection alone: another one sets them to 1, their own leaves them as they are, whatever the
// scene.
TEST_F(ObsKeysTablesTest, SceneReportsAndTheEndOfObs)
{
    struct Case
    {
        const char* identifier;
        const char *collection, *scene;
        int expected; // -1: the state it had
    };
    const Case cases[] = {
        {kScene, "Main", "Intro", 0},  {kScene, "Main", "Outro", 1},   {kScene, "Other", "Intro", 1},
        {kScene, "", "", 1},           {kSource, "Other", "Intro", 1}, {kSource, "Main", "Outro", -1},
        {kMixer, "Other", "Intro", 1}, {kMixer, "Main", "Intro", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + " " + c.collection + "/" + c.scene);
        for (int before : {0, 1}) {
            const auto key = makeKey(c.identifier, obsSettings("Main", "Intro", "Mic", "pulse_input_capture"), before);
            key->onSceneChagned(c.collection, c.scene);
            EXPECT_EQ(key->GetCurrentStateIndex(), c.expected < 0 ? before : c.expected) << "from " << before;
        }
    }
    for (const char* identifier : {kScene, kSource, kMixer, kStream, kRecord}) {
        const auto key = makeKey(identifier, obsSettings("Main", "Intro", "Mic", "pulse_input_capture"), 0);
        // Stream and record keys are at 1 here despite the stored 0, as their flags are off. True
        // means state 0, so this brings all five kinds to the same start; the start of OBS then
        // leaves them there and its end sets them to 1.
        key->SetActiveState(true);
        key->onOBS_Started();
        EXPECT_EQ(key->GetCurrentStateIndex(), 0) << identifier;
        key->onOBS_Terminated();
        EXPECT_EQ(key->GetCurrentStateIndex(), 1) << identifier;
    }
}

TEST_F(ObsKeysTablesTest, SettingsOfTheWrongTypesReadAsEmpty)
{
    const auto key = makeKey(kSource, nlohmann::json::object());
    ASSERT_TRUE(key);
    LogCapture log;
    // The four texts get a number, an array, an object and a boolean. None is converted: the 5
    // does not become "5".
    key->setSettings({{"sceneCollectionName", 5},
                      {"sceneName", nlohmann::json::array({"Intro"})},
                      {"sourceName", {{"name", "Camera"}}},
                      {"sourceIdStr", true}});
    EXPECT_EQ(key->getSettings(), obsSettings("", ""));
    EXPECT_TRUE(log.contains("\"sceneName\" is no text"));
    EXPECT_FALSE(key->isConfigured());

    // Missing keys, null and a settings value that is no object.
    for (const nlohmann::json& settings :
         {nlohmann::json::object(), nlohmann::json(), nlohmann::json("text"), nlohmann::json{{"sceneName", nullptr}}}) {
        // The key is filled first, so a text that the next call failed to clear would show up. New
        // settings replace all four texts and are not merged into the old ones.
        key->setSettings(obsSettings("a", "b", "c", "d"));
        key->setSettings(settings);
        EXPECT_EQ(key->getSettings(), obsSettings("", "")) << settings.dump();
    }

    // Every kind writes all four texts, and a copy keeps them.
    const nlohmann::json full = obsSettings("Main", "Intro", "Camera", "dshow_input");
    for (const char* identifier : {kScene, kSource, kMixer, kStream, kRecord}) {
        const auto original = makeKey(identifier, full);
        EXPECT_EQ(original->getSettings(), full) << identifier;
        // Clone returns a plain pointer, which the test has to own and free.
        const std::unique_ptr<KTXAction> copy(original->Clone());
        EXPECT_EQ(copy->getSettings(), full) << identifier;
    }
}

// The real check stands for 500 ms: a press asks twice and its release
// once, and each look walks the whole process list.
TEST_F(ObsKeysTablesTest, OneLookAtTheProcessesStandsForHalfASecond)
{
    int looks = 0;
    bool runs = true;
    // The second argument keeps the half-second hold working with a replaced lookup. The other
    // tests leave it out, so their changes to the running set count at once.
    KA_OBS_SetProcessLookupForTesting(
        [&](const std::string& name, std::string* fullPath) {
            ++looks;
            *fullPath = "/opt/obs/" + name;
            return runs;
        },
        true);
    const auto key = makeKey(kStream, obsSettings("", ""));
    // Read after the key is made, so a look taken by the constructor is older than this moment and
    // surely past its 500 ms once the wait below ends.
    const auto looked = std::chrono::steady_clock::now();
    EXPECT_TRUE(key->isConfigured());
    EXPECT_TRUE(key->isConfigured());
    // One look serves the making of the key and both questions.
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(Settings::GetLastKnownObsPath(), "/opt/obs/obs");

    // OBS ends: noticed once the look is old.
    runs = false;
    // Ten milliseconds more than the hold; asked sooner, the key would still answer from the old
    // look.
    waitUntil([&] { return std::chrono::steady_clock::now() - looked >= std::chrono::milliseconds(510); });
    EXPECT_FALSE(key->isConfigured());
    EXPECT_EQ(looks, 2);
}

TEST_F(ObsKeysTablesTest, AnIdentifierOfAnotherKindIsNeverConfigured)
{
    auto record = KTXProfileActionSettings::Create(kProbeTwoStates, "", 2);
    // The key is built directly on another action's identifier. Calling release() gives up the
    // test's ownership of the record.
    KA_OBS key(KTXPluginManager::GetInstance()->FindAction(kProbeTwoStates), record.release());
    // The settings are complete and OBS runs, so only the kind can be what makes the key
    // unconfigured.
    key.setSettings(obsSettings("Main", "Intro", "Camera", "dshow_input"));
    EXPECT_EQ(key.GetKind(), KA_OBS::Kind::Other);
    EXPECT_FALSE(key.isConfigured());
    EXPECT_FALSE(key.ProcessKeyDown());
    // The mask starts empty, so the comparison shows that even a key of no OBS kind asks for the
    // OBS bridge, and for no other, when it is to be shown.
    KTXBridgeMask mask = 0;
    key.prepareForDisplay(mask);
    EXPECT_EQ(mask, kKTXBridgeOBS);
}

} // namespace
