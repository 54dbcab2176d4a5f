// The OBS audio-mixer form against the fake OBS plugin: the collections,
// then all sources of the collection cut to the audio types, the stored
// choice kept or replaced, the user's picks, OBS ending and starting again,
// and a picture of the form filled and waiting for OBS.
#include "MixerFormsSupport.h"

#include "actions/integrations/KA_OBS.h"
#include "bridges/obs/OBS_Sync.h"
#include "foundation/Settings.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"

#include <QLabel>
#include <QTest>

using namespace mixerforms;

namespace {

const QString kPleaseLaunch = QStringLiteral("Please launch OBS Studio");
const QString kNo32Bit = QStringLiteral("OBS Studio 32-bit is not supported");

nlohmann::json fields(const std::string& collection, const std::string& scene, const std::string& source,
                      const std::string& type)
{
    return nlohmann::json::parse(obsSettings(collection, scene, source, type));
}

nlohmann::json fieldsOf(const KA_OBS* key)
{
    return fields(key->sceneCollectionName.toStdString(), key->sceneName.toStdString(), key->sourceName.toStdString(),
                  key->sourceIdStr.toStdString());
}

std::vector<std::string> messagesOf(const LogCapture& log, const std::string& function)
{
    std::vector<std::string> messages;
    for (const LogCapture::Line& line : log.LinesOf(function))
        messages.push_back(line.message);
    return messages;
}

bool onlyNone(KTXComboBox* box)
{
    return !box->isEnabled() && entries(box) == QStringList{"None"} && box->currentText() == "None";
}

// One source of each type the plugin may list; the audio ones are kept.
const std::vector<QStringList> kMixedSources = {
    {"Desk", "Logo", "image_source"},
    {"Desk", "Overlay", "browser_source"},
    {"Desk", "Mic", "pulse_input_capture"},
    {"Game", "Clip", "ffmpeg_source"},
    {"Game", "Title", "text_ft2_source"},
    {"Game", "Cam", "dshow_input"},
    {"Game", "Speakers", "pulse_output_capture"},
    {"Game", "Window", "window_capture"},
    {"Game", "Song", "vlc_source"},
    {"Game", "Jack", "jack_output_capture"},
    {"Game", "Shots", "slideshow"},
    {"Game", "Mac Mic", "coreaudio_input_capture"},
    {"Game", "Plugin", "some_plugin_source"},
};
const QStringList kAudioNames = {"Mic", "Clip", "Cam", "Speakers", "Song", "Jack", "Mac Mic"};

} // namespace

class MixerFormTest : public MixerFormsTest
{
};

// Opened while OBS Studio runs: the lists come from the plugin's replies,
// only the audio sources are offered, the stored source is kept with the
// scene and type of its first entry, and the profile is saved at the end.
TEST_F(MixerFormTest, FillsTheCollectionsAndTheAudioSourcesOfTheCollection)
{
    ASSERT_TRUE(openMixer(obsSettings("Main", "Old", "Mic", "wasapi_input_capture")));
    EXPECT_TRUE(form->isProgramRunning());
    EXPECT_EQ(Settings::GetLastKnownObsPath(), "/opt/obs/bin/obs");
    // Waiting for the replies: empty enabled lists, no warning.
    ASSERT_EQ(nextTake(1), "-");
    const Form10Ui& ui = form->ui();
    EXPECT_TRUE(ui.cb_collections->isEnabled());
    EXPECT_TRUE(ui.cb_source->isEnabled());
    EXPECT_EQ(ui.cb_collections->count(), 0);
    EXPECT_EQ(ui.cb_source->count(), 0);
    EXPECT_TRUE(ui.lb_LaunchOBSWarning->isHidden());
    EXPECT_EQ(ui.lb_text1->text(), "Collection:");
    EXPECT_EQ(ui.lb_text2->text(), "Source:");

    LogCapture log;
    reply(1, collectionsReply({"Main", "Show"}, "Show"));
    ASSERT_TRUE(took(4, sourcesRequest("Main")));
    EXPECT_EQ(entries(ui.cb_collections), (QStringList{"Main", "Show"}));
    EXPECT_EQ(ui.cb_collections->currentText(), "Main");

    EXPECT_EQ(sources(kMixedSources), stateRequest("Main", "Desk", "Mic", "pulse_input_capture").hex());
    EXPECT_EQ(entries(ui.cb_source), kAudioNames);
    EXPECT_EQ(ui.cb_source->currentText(), "Mic");
    const QVariantMap clip = ui.cb_source->itemData(1).toMap();
    EXPECT_EQ(clip.value("sceneName").toString(), "Game");
    EXPECT_EQ(clip.value("srcId").toString(), "ffmpeg_source");
    EXPECT_EQ(fieldsOf(key()), fields("Main", "Desk", "Mic", "pulse_input_capture"));
    EXPECT_EQ(saved(), fields("Main", "Desk", "Mic", "pulse_input_capture"));
    EXPECT_FALSE(form->isSyncing());
    EXPECT_TRUE(messagesOf(log, "showObsCollections").empty());
    EXPECT_TRUE(messagesOf(log, "Form10::onOBS_SourceListUpdate").empty());
}

// Collection replies: the stored collection, else OBS's open one; nothing
// is saved before the sources are in.
TEST_F(MixerFormTest, CollectionRepliesKeepOrReplaceTheStoredCollection)
{
    ASSERT_TRUE(openMixer(obsSettings("Main", "Desk", "Mic", "pulse_input_capture")));
    const nlohmann::json before = saved();
    struct Case
    {
        const char* what;
        QString stored;
        QStringList list;
        QString current;
        QString chosen; // "" for the disabled "None"
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"none stored: OBS's open collection, silently", "", {"Main", "Show"}, "Show", "Show", {}},
        {"stored one missing",
         "Gone",
         {"Main", "Show"},
         "Main",
         "Main",
         {"Can't find collection Gone in scene collection list"}},
        {"stored one listed", "Show", {"Main", "Show"}, "Main", "Show", {}},
        {"stored and open one both empty", "", {"Main"}, "", "", {"Can't find collection  in scene collection list"}},
    };
    const Form10Ui& ui = form->ui();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        key()->sceneCollectionName = c.stored;
        reply(1, collectionsReply(c.list, c.current));
        if (c.chosen.isEmpty()) {
            ASSERT_TRUE(waitFor([&] { return onlyNone(ui.cb_collections); }));
            // No source list is asked for.
            const std::vector<int> cmds = takesBeforeMarker();
            EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 4), 0);
        } else {
            ASSERT_TRUE(took(4, sourcesRequest(c.chosen)));
            EXPECT_TRUE(ui.cb_collections->isEnabled());
            EXPECT_EQ(entries(ui.cb_collections), c.list);
            EXPECT_EQ(ui.cb_collections->currentText(), c.chosen);
        }
        EXPECT_EQ(key()->sceneCollectionName, c.chosen);
        EXPECT_EQ(messagesOf(log, "showObsCollections"), c.logged);
        EXPECT_EQ(saved(), before);
    }
}

// Source replies, one after another on one form: each decides what the
// list shows and what is stored, and saves.
TEST_F(MixerFormTest, SourceRepliesKeepOrReplaceTheStoredSource)
{
    ASSERT_TRUE(openMixer(obsSettings("Main", "Desk", "Mic", "pulse_input_capture")));
    struct Case
    {
        const char* what;
        nlohmann::json stored;
        std::vector<QStringList> list;
        QString error;
        QStringList shown; // {"None"}: a disabled "None"
        QString current;
        nlohmann::json kept; // what is stored and saved afterwards
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"one name in two scenes: the first entry's scene and type",
         fields("Main", "", "Mic", ""),
         {{"A", "Mic", "pulse_input_capture"}, {"B", "Mic", "wasapi_input_capture"}},
         "",
         {"Mic", "Mic"},
         "Mic",
         fields("Main", "A", "Mic", "pulse_input_capture"),
         {}},
        {"stored source gone: the first audio source",
         fields("Main", "Desk", "Gone", "pulse_input_capture"),
         {{"A", "Logo", "image_source"}, {"B", "Cam", "dshow_input"}, {"C", "Mic", "alsa_input_capture"}},
         "",
         {"Cam", "Mic"},
         "Cam",
         fields("Main", "B", "Cam", "dshow_input"),
         {}},
        {"no audio source: the stored source stays, the list empty and enabled",
         fields("Main", "Desk", "Mic", "pulse_input_capture"),
         {{"A", "Logo", "image_source"}, {"A", "Page", "browser_source"}},
         "",
         {},
         "",
         fields("Main", "Desk", "Mic", "pulse_input_capture"),
         {"Can't find srcID for Mic"}},
        {"empty list and no stored source: a disabled None",
         fields("Main", "", "", ""),
         {},
         "",
         {"None"},
         "None",
         fields("Main", "", "", ""),
         {"Can't find srcID for "}},
        {"an error text: the lists are used all the same",
         fields("Main", "Desk", "Mic", "pulse_input_capture"),
         {{"B", "Cam", "dshow_input"}},
         "source enumeration failed",
         {"Cam"},
         "Cam",
         fields("Main", "B", "Cam", "dshow_input"),
         {"Got err str when request OBS source list: source enumeration failed"}},
    };
    const Form10Ui& ui = form->ui();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        key()->setSettings(c.stored);
        const nlohmann::json& k = c.kept;
        EXPECT_EQ(sources(c.list, c.error),
                  stateRequest(QString::fromStdString(k["sceneCollectionName"]), QString::fromStdString(k["sceneName"]),
                               QString::fromStdString(k["sourceName"]), QString::fromStdString(k["sourceIdStr"]))
                      .hex());
        EXPECT_EQ(entries(ui.cb_source), c.shown);
        EXPECT_EQ(ui.cb_source->isEnabled(), c.shown != QStringList{"None"});
        if (!c.current.isEmpty()) {
            EXPECT_EQ(ui.cb_source->currentText(), c.current);
        }
        EXPECT_EQ(fieldsOf(key()), c.kept);
        EXPECT_EQ(saved(), c.kept);
        EXPECT_EQ(messagesOf(log, "Form10::onOBS_SourceListUpdate"), c.logged);
    }
}

// The user's picks: a source stores its entry's scene and type at once; of
// two entries of one name the second lasts until the next source reply. A
// collection asks for the lists again, and the replies store and save.
TEST_F(MixerFormTest, PicksStoreTheEntryAndACollectionRunsTheRepliesAgain)
{
    ASSERT_TRUE(openMixer(obsSettings("Main", "A", "Mic", "pulse_input_capture")));
    const Form10Ui& ui = form->ui();
    reply(1, collectionsReply({"Main", "Show"}, "Main"));
    ASSERT_TRUE(took(4, sourcesRequest("Main")));
    const std::vector<QStringList> twice = {
        {"A", "Mic", "pulse_input_capture"}, {"B", "Mic", "wasapi_input_capture"}, {"B", "Cam", "dshow_input"}};
    ASSERT_FALSE(sources(twice).empty());

    ASSERT_TRUE(actionformstest::pickFromPopup(ui.cb_source, 1));
    ASSERT_TRUE(took(6, stateRequest("Main", "B", "Mic", "wasapi_input_capture")));
    EXPECT_EQ(saved(), fields("Main", "B", "Mic", "wasapi_input_capture"));
    EXPECT_EQ(sources(twice), stateRequest("Main", "A", "Mic", "pulse_input_capture").hex());
    EXPECT_EQ(saved(), fields("Main", "A", "Mic", "pulse_input_capture"));

    ASSERT_TRUE(actionformstest::pickFromPopup(ui.cb_collections, 1));
    EXPECT_EQ(key()->sceneCollectionName, "Show");
    ASSERT_EQ(nextTake(1), "-");
    EXPECT_EQ(saved(), fields("Main", "A", "Mic", "pulse_input_capture")); // not yet
    reply(1, collectionsReply({"Main", "Show"}, "Main"));
    ASSERT_TRUE(took(4, sourcesRequest("Show")));
    EXPECT_EQ(ui.cb_collections->currentText(), "Show");
    EXPECT_EQ(sources({{"Stage", "Line In", "alsa_input_capture"}}),
              stateRequest("Show", "Stage", "Line In", "alsa_input_capture").hex());
    EXPECT_EQ(saved(), fields("Show", "Stage", "Line In", "alsa_input_capture"));
    EXPECT_EQ(ui.cb_source->currentText(), "Line In");

    // A state dot edits that state and asks for the lists again.
    QTest::mouseClick(ui.clb_feature2, Qt::LeftButton);
    EXPECT_EQ(form->editedState(), 1);
    EXPECT_EQ(nextTake(1), "-");
}

// OBS ending empties both lists to a disabled "None" and shows the warning
// (the 32-bit one while only "obs32" runs); the key keeps its choice. OBS
// starting again asks for the lists, and the replies fill them.
TEST_F(MixerFormTest, ObsEndingEmptiesTheListsAndStartingFillsThemAgain)
{
    ASSERT_TRUE(openMixer(obsSettings("Main", "Desk", "Mic", "pulse_input_capture")));
    const Form10Ui& ui = form->ui();
    reply(1, collectionsReply({"Main"}, "Main"));
    ASSERT_TRUE(took(4, sourcesRequest("Main")));
    ASSERT_FALSE(sources(kMixedSources).empty());

    running = {"obs32"};
    notify({"obs_terminated"});
    ASSERT_TRUE(waitFor([&] { return onlyNone(ui.cb_collections) && onlyNone(ui.cb_source); }));
    EXPECT_FALSE(form->isProgramRunning());
    EXPECT_FALSE(ui.lb_LaunchOBSWarning->isHidden());
    EXPECT_EQ(ui.lb_LaunchOBSWarning->text(), kNo32Bit);
    EXPECT_EQ(fieldsOf(key()), fields("Main", "Desk", "Mic", "pulse_input_capture"));
    EXPECT_EQ(saved(), fields("Main", "Desk", "Mic", "pulse_input_capture"));

    running = {"obs"};
    notify({"obs_started"});
    ASSERT_EQ(nextTake(1), "-");
    EXPECT_TRUE(form->isProgramRunning());
    reply(1, collectionsReply({"Main", "Show"}, "Main"));
    ASSERT_TRUE(took(4, sourcesRequest("Main")));
    EXPECT_TRUE(ui.lb_LaunchOBSWarning->isHidden());
    EXPECT_TRUE(ui.cb_collections->isEnabled());
    ASSERT_FALSE(sources(kMixedSources).empty());
    EXPECT_EQ(entries(ui.cb_source), kAudioNames);
    EXPECT_TRUE(ui.cb_source->isEnabled());
}

// While the relay holds OBS as ended, the state request at the end of a
// source reply is answered by OBS_Terminated: the lists just filled become a
// disabled "None". Picks reported meanwhile (the form is still syncing) do
// nothing, and the reply still saves.
TEST_F(MixerFormTest, ObsEndedDuringAReplyEmptiesTheListsAndPicksWaitForTheReply)
{
    ASSERT_TRUE(openMixer(obsSettings("Main", "Desk", "Mic", "pulse_input_capture")));
    const Form10Ui& ui = form->ui();
    running.clear();
    OBS_Sync* relay = OBS_Sync::GetInstance();
    relay->onNotify({"obs_terminated"});
    ASSERT_TRUE(onlyNone(ui.cb_source));

    int ended = 0;
    std::vector<bool> syncing;
    const QMetaObject::Connection probe = QObject::connect(relay, &OBS_Sync::OBS_Terminated, form, [&] {
        ++ended;
        syncing.push_back(form->isSyncing());
        form->onSourceIndexChanged(QStringLiteral("Cam"));
        form->onCollectionIndexChanged(QStringLiteral("Other"));
    });
    reply(4, sourcesReply({{"B", "Cam", "dshow_input"}}));
    ASSERT_TRUE(waitFor([&] { return ended == 1; }));
    QObject::disconnect(probe);

    EXPECT_EQ(syncing, std::vector<bool>{true});
    EXPECT_FALSE(form->isSyncing());
    EXPECT_TRUE(onlyNone(ui.cb_collections));
    EXPECT_TRUE(onlyNone(ui.cb_source));
    EXPECT_EQ(ui.lb_LaunchOBSWarning->text(), kPleaseLaunch);
    // The reply's choice, not the picks made while it ran.
    EXPECT_EQ(fieldsOf(key()), fields("Main", "B", "Cam", "dshow_input"));
    EXPECT_EQ(saved(), fields("Main", "B", "Cam", "dshow_input"));
    const std::vector<int> cmds = takesBeforeMarker();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 6), 0);
}

// A reply whose lists differ in length (the channel never sends one) cannot
// be read entry by entry: it is logged and changes nothing.
TEST_F(MixerFormTest, ASourceReplyOfUnequalListsIsSkipped)
{
    ASSERT_TRUE(openMixer(obsSettings("Main", "Desk", "Mic", "pulse_input_capture")));
    const nlohmann::json before = saved();
    LogCapture log;
    form->onOBS_SourceListUpdate({"A"}, {"Mic", "Cam"}, {"pulse_input_capture"}, QString());
    EXPECT_EQ(form->ui().cb_source->count(), 0);
    EXPECT_EQ(fieldsOf(key()), fields("Main", "Desk", "Mic", "pulse_input_capture"));
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(messagesOf(log, "Form10::onOBS_SourceListUpdate").size(), 1u);
}

// Opened while OBS Studio is not running: both lists a disabled "None", the
// warning, and the collections asked for all the same; a plugin that
// answers then fills the lists.
struct Processes
{
    const char* name;
    std::set<std::string> running;
    QString warning;
};

void PrintTo(const Processes& processes, std::ostream* out)
{
    *out << processes.name;
}

class MixerFormNotRunningTest : public MixerFormsTest, public ::testing::WithParamInterface<Processes>
{
};

TEST_P(MixerFormNotRunningTest, ShowsNoneAndTheWarningAndStillAsksForTheCollections)
{
    running = GetParam().running;
    Settings::SetLastKnownObsPath(QStringLiteral("/usr/bin/obs"));
    ASSERT_TRUE(openMixer(obsSettings("Main", "Desk", "Mic", "pulse_input_capture")));
    const Form10Ui& ui = form->ui();
    EXPECT_FALSE(form->isProgramRunning());
    EXPECT_TRUE(onlyNone(ui.cb_collections));
    EXPECT_TRUE(onlyNone(ui.cb_source));
    EXPECT_FALSE(ui.lb_LaunchOBSWarning->isHidden());
    EXPECT_EQ(ui.lb_LaunchOBSWarning->text(), GetParam().warning);
    EXPECT_EQ(Settings::GetLastKnownObsPath(), "/usr/bin/obs");
    EXPECT_EQ(nextTake(1), "-");
    if (running.empty())
        formstest::saveToGallery(form->grab().toImage(), "Form10_not_running.png");

    reply(1, collectionsReply({"Main"}, "Main"));
    ASSERT_TRUE(took(4, sourcesRequest("Main")));
    EXPECT_TRUE(ui.cb_collections->isEnabled());
    ASSERT_FALSE(sources(kMixedSources).empty());
    EXPECT_EQ(entries(ui.cb_source), kAudioNames);
    // Still not known to run: the warning stays.
    EXPECT_FALSE(ui.lb_LaunchOBSWarning->isHidden());
}

INSTANTIATE_TEST_SUITE_P(Processes, MixerFormNotRunningTest,
                         ::testing::Values(Processes{"NothingRuns", {}, kPleaseLaunch},
                                           Processes{"Only32BitRuns", {"obs32"}, kNo32Bit}),
                         [](const ::testing::TestParamInfo<Processes>& info) { return info.param.name; });

// The picture of the form filled from the plugin, for review.
TEST_F(MixerFormTest, Gallery)
{
    ASSERT_TRUE(openMixer(obsSettings("Main", "Desk", "Mic", "pulse_input_capture")));
    reply(1, collectionsReply({"Main", "Show"}, "Main"));
    ASSERT_TRUE(took(4, sourcesRequest("Main")));
    ASSERT_FALSE(sources(kMixedSources).empty());
    const QImage picture = form->grab().toImage();
    EXPECT_EQ(picture.size(), QSize(516, 242));
    formstest::saveToGallery(picture, "Form10_filled.png");
}
