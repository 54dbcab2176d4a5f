// The scene and source form for OBS Studio, against the fake OBS plugin: the
// chain of requests and replies, the stored names kept or replaced (with
// their log lines) and saved at the chain's end, picks through the lists'
// menus, late replies, the plugin's "update", OBS ending and starting, and
// the lists' slots while the form refills them.
#include "SceneFormsSupport.h"

#include "actions/integrations/KA_OBS.h"
#include "bridges/obs/OBS_Sync.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"

#include <QLabel>
#include <QTest>
#include <QVariantMap>

using namespace sceneforms;
using actionformstest::pickFromPopup;
using json = nlohmann::json;

namespace {

// Each test plays the OBS side by hand: nextTake() and took() check a request that reached the
// fake plugin, and reply() answers it. Command 1 asks for the collections, 2 for the scenes of a
// collection, 3 for the sources of a scene, and 6 for the state of the key's source. The form
// sends the next request only once it has handled the reply before, so a request that arrives also
// proves that the previous reply was processed.
class ObsSceneFormTest : public SceneFormsTest
{
protected:
    // Looked up at each call, because openObs() puts a new page in place. The cast gives null if
    // the action at 0,0 is of another type.
    KA_OBS* key() const { return dynamic_cast<KA_OBS*>(actionAt(0, 0)); }
    std::vector<std::string> logOf(const LogCapture& log, const std::string& function) const
    {
        std::vector<std::string> messages;
        // Finds only lines logged under a name that starts with "Form6::"; messages logged under a
        // bare function name need LinesOf() directly.
        for (const LogCapture::Line& line : log.LinesOf("Form6::" + function))
            messages.push_back(line.message);
        return messages;
    }
    // Runs the chain of the source key stored as Main / Intro / Camera up to
    // its source request.
    void chainToSources(const QStringList& scenes = {"Start", "Intro"})
    {
        // A failed assertion here leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(nextTake(1), "-");
        // OBS's current collection is "Other", but the stored "Main" is in the list and wins, as
        // the scene request for "Main" shows.
        reply(1, collectionsReply({"Other", "Main"}, "Other"));
        ASSERT_TRUE(took(2, ObsPayload().text("Main")));
        reply(2, scenesReply(scenes, "Start"));
        // The stored scene "Intro" is expected even when the caller passes an empty scene list,
        // since an empty list does not replace it.
        ASSERT_TRUE(took(3, ObsPayload().texts({"Main", "Intro"})));
    }
};

TEST_F(ObsSceneFormTest, TheChainFillsTheListsKeepsTheStoredChoiceAndSavesAtItsEnd)
{
    // The stored type dshow_input differs from the v4l2_input that the source reply gives for
    // Camera, so the request and the saved settings below show that the type is taken from the
    // list while the name is kept.
    Form6* f = openObs(kObsSource, obsSettings("Main", "Intro", "Camera", "dshow_input"));
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->ui().lb_LaunchOBSWarning->isVisible());
    ASSERT_NO_FATAL_FAILURE(chainToSources());
    EXPECT_EQ(entries(f->ui().cb_collections), QStringList({"Other", "Main"}));
    EXPECT_EQ(f->ui().cb_collections->currentText(), "Main");
    EXPECT_EQ(entries(f->ui().cb_scene), QStringList({"Start", "Intro"}));
    EXPECT_EQ(f->ui().cb_scene->currentText(), "Intro");

    reply(3, sourcesReply({{"Intro", "Mic", "pulse_input_capture"}, {"Intro", "Camera", "v4l2_input"}}));
    // The key asks for the state of its source with the type of the list.
    ASSERT_TRUE(took(6, ObsPayload().flag(false).texts({"Main", "Intro", "Camera", "v4l2_input"})));
    EXPECT_EQ(entries(f->ui().cb_source), QStringList({"Mic", "Camera"}));
    EXPECT_EQ(f->ui().cb_source->currentText(), "Camera");
    // Beside its text, a source entry carries its scene and its type as item data.
    EXPECT_EQ(f->ui().cb_source->currentData().toMap(), QVariantMap({{"sceneName", "Intro"}, {"srcId", "v4l2_input"}}));
    for (KTXComboBox* box : {f->ui().cb_collections, f->ui().cb_scene, f->ui().cb_source})
        EXPECT_TRUE(box->isEnabled());
    // Compared as parsed JSON, so the order of the fields in the saved text does not matter.
    EXPECT_TRUE(waitFor([&] { return saved() == json::parse(obsSettings("Main", "Intro", "Camera", "v4l2_input")); }));
    EXPECT_FALSE(f->isSyncing());
}

TEST_F(ObsSceneFormTest, TheSceneKeyTakesOBSsCurrentSceneStateAndIsSavedAtTheSceneReply)
{
    Form6* f = openObs(kObsScene, obsSettings("Main", "Gone"));
    ASSERT_NE(f, nullptr);
    LogCapture log;
    ASSERT_EQ(nextTake(1), "-");
    reply(1, collectionsReply({"Main"}, "Main"));
    ASSERT_TRUE(took(2, ObsPayload().text("Main")));
    // The state before the scene reply, checked so that the 1 further down can be put down to that
    // reply.
    ASSERT_EQ(key()->GetCurrentStateIndex(), 0);
    reply(2, scenesReply({"Live", "Break"}, "Break"));
    // "Gone" is replaced by the first scene; OBS shows another one, so the
    // key turns inactive.
    EXPECT_TRUE(waitFor([&] { return saved() == json::parse(obsSettings("Main", "Live")); }));
    EXPECT_EQ(f->ui().cb_scene->currentText(), "Live");
    EXPECT_EQ(key()->GetCurrentStateIndex(), 1);
    EXPECT_EQ(logOf(log, "onOBS_SceneListUpdate"), std::vector<std::string>({"can't find match name Gone in scene list",
                                                                             "change default to first item: Live"}));
    // A scene key asks for no sources.
    const std::vector<int> cmds = takesBeforeMarker();
    // The marker goes out after the form's requests, so a source request would be among the
    // commands before it. This holds only because the wait for the save above proves that the
    // scene reply was already handled.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 3), 0);
}

// The stored collection is absent from the list in all four cases. Where OBS names a current
// collection, the key takes that one and the chain goes on; where it names none, the chain stops
// at a disabled "None" and the key keeps what it had.
TEST_F(ObsSceneFormTest, TheCollectionReplyAdoptsOBSsCurrentCollectionWhereTheStoredOneIsMissing)
{
    struct Case
    {
        const char* what;
        std::string stored;
        // The collections in the reply, in the order the list has to show them.
        QStringList list;
        // The collection that the reply gives as OBS's current one; it may be empty.
        QString current;
        QString chosen; // "" for the disabled "None"
        // The messages of showObsCollections, in order.
        std::vector<std::string> log;
    };
    // An empty stored name is logged as missing only if there is no current collection either. The
    // first case therefore expects no line, while the third expects one with two spaces, where the
    // empty name stands.
    const std::vector<Case> cases = {
        {"none stored", "", {"A", "B"}, "B", "B", {}},
        {"stored one gone", "Gone", {"A", "B"}, "B", "B", {"Can't find collection Gone in scene collection list"}},
        {"stored and current empty", "", {"A"}, "", "", {"Can't find collection  in scene collection list"}},
        {"stored one gone, no current", "Gone", {"A"}, "", "", {"Can't find collection Gone in scene collection list"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Form6* f = openObs(kObsScene, obsSettings(c.stored, "Intro"));
        ASSERT_NE(f, nullptr);
        // Made anew in each pass, so that the messages of one case are not counted in the next.
        LogCapture log;
        ASSERT_EQ(nextTake(1), "-");
        reply(1, collectionsReply(c.list, c.current));
        if (c.chosen.isEmpty()) {
            // No scene request follows here to wait for, so the list turning disabled is the sign
            // that the reply was handled.
            ASSERT_TRUE(waitFor([&] { return !f->ui().cb_collections->isEnabled(); }));
            EXPECT_EQ(entries(f->ui().cb_collections), QStringList({"None"}));
            EXPECT_EQ(f->ui().cb_collections->currentText(), "None");
            // No scenes are asked for, and nothing is stored.
            const std::vector<int> cmds = takesBeforeMarker();
            EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 2), 0);
            // Showing "None" does not clear the key: in the last case "Gone" is still stored
            // afterwards.
            EXPECT_EQ(key()->sceneCollectionName.toStdString(), c.stored);
        } else {
            // In both cases that get here the current collection "B" is chosen, although "A" comes
            // first in the list.
            ASSERT_TRUE(took(2, ObsPayload().text(c.chosen)));
            EXPECT_EQ(entries(f->ui().cb_collections), c.list);
            EXPECT_EQ(f->ui().cb_collections->currentText(), c.chosen);
            EXPECT_EQ(key()->sceneCollectionName, c.chosen);
        }
        std::vector<std::string> logged;
        // These messages are logged without the "Form6::" prefix, so logOf() would not find them.
        for (const LogCapture::Line& line : log.LinesOf("showObsCollections"))
            logged.push_back(line.message);
        EXPECT_EQ(logged, c.log);
    }
}

TEST_F(ObsSceneFormTest, AnEmptySceneListKeepsTheStoredSceneAndStillAsksForItsSources)
{
    Form6* f = openObs(kObsSource, obsSettings("Main", "Intro", "Camera", "dshow_input"));
    ASSERT_NE(f, nullptr);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(chainToSources({}));
    // With a stored scene the list stays empty and enabled; the disabled "None" appears only
    // without one, as the second half shows.
    EXPECT_EQ(f->ui().cb_scene->count(), 0);
    EXPECT_TRUE(f->ui().cb_scene->isEnabled());
    EXPECT_EQ(key()->sceneName, "Intro");
    // With no first item to change to, the second message names the stored scene again.
    EXPECT_EQ(
        logOf(log, "onOBS_SceneListUpdate"),
        std::vector<std::string>({"can't find match name Intro in scene list", "change default to first item: Intro"}));

    // Without a stored scene the list shows a disabled "None".
    Form6* bare = openObs(kObsScene, obsSettings("Main", ""));
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(nextTake(1), "-");
    reply(1, collectionsReply({"Main"}, "Main"));
    ASSERT_TRUE(took(2, ObsPayload().text("Main")));
    reply(2, scenesReply({}));
    // A scene key sends no request after the scene reply, so the disabled list has to serve as the
    // sign that it was handled.
    ASSERT_TRUE(waitFor([&] { return !bare->ui().cb_scene->isEnabled(); }));
    EXPECT_EQ(entries(bare->ui().cb_scene), QStringList({"None"}));
}

// Without an error text, a missing source gives way to the first entry of the reply, or to empty
// fields if there is none, and the result is saved. With an error text the list is filled from the
// reply, but name and type stay as stored.
TEST_F(ObsSceneFormTest, TheSourceReplyReplacesAMissingSourceButAnErrorTextReplacesAndSavesNothing)
{
    const std::string stored = obsSettings("Main", "Intro", "Camera", "dshow_input");
    struct Case
    {
        const char* what;
        // One row for each source: scene, name, type. The row with only two fields belongs to the
        // case that bypasses the channel.
        std::vector<QStringList> sources;
        QString error;
        QStringList shown;
        // Only the empty list without an error disables the box. An empty list with an error
        // leaves it enabled and without the "None" entry.
        bool enabled;
        std::string kept; // the key's settings afterwards, also on disk
        std::vector<std::string> log;
    };
    // In the first and third case the message about the missing type comes before the one about
    // the missing name, and it names the source chosen as the replacement: nothing in the first,
    // "Mic" in the third.
    const std::vector<Case> cases = {
        {"an empty list clears and saves",
         {},
         "",
         {"None"},
         false,
         obsSettings("Main", "Intro", "", ""),
         {"Can't find srcID for ", "Can't find match name Camera in source list"}},
        {"a missing source is replaced by the first",
         {{"Intro", "Mic", "pulse_input_capture"}, {"Intro", "Screen", "xshm_input"}},
         "",
         {"Mic", "Screen"},
         true,
         obsSettings("Main", "Intro", "Mic", "pulse_input_capture"),
         {"Can't find match name Camera in source list"}},
        {"a list short of types stores no type",
         {{"Intro", "Mic"}},
         "",
         {"Mic"},
         true,
         obsSettings("Main", "Intro", "Mic", ""),
         {"Can't find srcID for Mic", "Can't find match name Camera in source list"}},
        {"an error text only fills the list",
         {{"Intro", "Mic", "pulse_input_capture"}},
         "Scene not found",
         {"Mic"},
         true,
         stored,
         {"Got err str when request OBS source list: Scene not found"}},
        {"an error text with an empty list",
         {},
         "OBS is busy",
         {},
         true,
         stored,
         {"Got err str when request OBS source list: OBS is busy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opening the form again closes the one of the previous case and puts the stored settings
        // back, so the cases do not build on each other.
        Form6* f = openObs(kObsSource, stored);
        ASSERT_NE(f, nullptr);
        ASSERT_NO_FATAL_FAILURE(chainToSources());
        LogCapture log;
        // The std::string makes this a comparison of text; two plain char pointers would be
        // compared by address. The text has to match the case's name above, or its row of two
        // fields would go through the channel.
        if (c.what == std::string("a list short of types stores no type")) {
            // The channel always reads whole triples; the slot is handed
            // lists of different lengths directly.
            f->onOBS_SourceListUpdate({"Intro"}, {"Mic"}, {}, QString());
        } else {
            reply(3, sourcesReply(c.sources, c.error));
        }
        // The key asks for the state of the source it has then (a cleared
        // text goes as a null string).
        const json expected = json::parse(c.kept);
        // The order of the fields counts: the flag, then collection, scene, source and type.
        ObsPayload request;
        request.flag(false).texts({"Main", "Intro"});
        for (const char* field : {"sourceName", "sourceIdStr"}) {
            const std::string value = expected[field].get<std::string>();
            if (value.empty())
                request.raw(QByteArray(4, '\xff'));
            else
                request.text(QString::fromStdString(value));
        }
        // The state request comes in the error cases too, so it can serve in all of them as the
        // sign that the reply was handled; the list, the key and the disk are compared only after
        // it.
        ASSERT_TRUE(took(6, request));
        EXPECT_EQ(entries(f->ui().cb_source), c.shown);
        EXPECT_EQ(f->ui().cb_source->isEnabled(), c.enabled);
        EXPECT_EQ(key()->getSettings(), expected);
        EXPECT_EQ(saved(), expected);
        EXPECT_EQ(logOf(log, "onOBS_SourceListUpdate"), c.log);
    }
}

// Follows one form through a collection pick, replies that arrive out of order, a scene pick and a
// source pick. The steps build on each other, as each starts from the lists and the stored choice
// that the previous one left.
TEST_F(ObsSceneFormTest, PicksRunTheChainFromThereAndLateRepliesEndOnTheNewestChoice)
{
    Form6* f = openObs(kObsSource, obsSettings("Main", "Intro", "Camera", "dshow_input"));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(nextTake(1), "-");
    reply(1, collectionsReply({"Main", "Other"}, "Main"));
    ASSERT_TRUE(took(2, ObsPayload().text("Main")));
    reply(2, scenesReply({"Intro"}, "Intro"));
    ASSERT_TRUE(took(3, ObsPayload().texts({"Main", "Intro"})));
    reply(3, sourcesReply({{"Intro", "Camera", "dshow_input"}}));
    ASSERT_TRUE(took(6, ObsPayload().flag(false).texts({"Main", "Intro", "Camera", "dshow_input"})));

    // The user picks "Other": the chain starts again from the collections.
    ASSERT_TRUE(pickFromPopup(f->ui().cb_collections, 1));
    // The key has the new name at once, before any reply to the restarted chain.
    EXPECT_EQ(key()->sceneCollectionName, "Other");
    ASSERT_EQ(nextTake(1), "-");
    // A reply to an earlier scene request comes late: it is handled, and
    // asks for the sources of the collection now stored.
    reply(2, scenesReply({"Intro", "Extra"}));
    // "Intro" is in the late list and so stays the scene, while the collection is already the
    // picked "Other": the request mixes the old scene with the new collection.
    ASSERT_TRUE(took(3, ObsPayload().texts({"Other", "Intro"})));
    // The newest chain.
    reply(1, collectionsReply({"Main", "Other"}, "Main"));
    // OBS still gives "Main" as its current collection, but the picked "Other" is in the list and
    // is kept.
    ASSERT_TRUE(took(2, ObsPayload().text("Other")));
    reply(2, scenesReply({"Outro", "Backstage"}, "Outro"));
    // "Intro" is missing from this list, so the first scene, "Outro", takes its place.
    ASSERT_TRUE(took(3, ObsPayload().texts({"Other", "Outro"})));
    // The late source reply, then the newest.
    reply(3, sourcesReply({{"Intro", "Camera", "dshow_input"}}));
    reply(3, sourcesReply({{"Outro", "Screen", "xshm_input"}, {"Outro", "Webcam", "v4l2_input"}}));
    // The newest list has no "Camera", so its first entry, "Screen", is chosen together with its
    // type.
    ASSERT_TRUE(took(6, ObsPayload().flag(false).texts({"Other", "Outro", "Screen", "xshm_input"})));
    EXPECT_EQ(f->ui().cb_collections->currentText(), "Other");
    EXPECT_EQ(f->ui().cb_scene->currentText(), "Outro");
    EXPECT_EQ(f->ui().cb_source->currentText(), "Screen");
    EXPECT_EQ(saved(), json::parse(obsSettings("Other", "Outro", "Screen", "xshm_input")));

    // A scene pick is stored and saved at the end of the chain it starts.
    ASSERT_TRUE(pickFromPopup(f->ui().cb_scene, 1));
    EXPECT_EQ(key()->sceneName, "Backstage");
    ASSERT_EQ(nextTake(1), "-");
    // The pick is in the key but not yet on disk; the file keeps "Outro" until the source reply
    // ends the chain.
    EXPECT_EQ(saved()["sceneName"], "Outro");
    reply(1, collectionsReply({"Main", "Other"}, "Main"));
    ASSERT_TRUE(took(2, ObsPayload().text("Other")));
    reply(2, scenesReply({"Outro", "Backstage"}, "Outro"));
    // "Backstage" is neither OBS's current scene nor the first in the list, but it is listed, and
    // that is enough to keep the pick.
    ASSERT_TRUE(took(3, ObsPayload().texts({"Other", "Backstage"})));
    reply(3, sourcesReply({{"Backstage", "Webcam", "v4l2_input"}, {"Backstage", "Screen", "xshm_input"}}));
    // "Screen" is kept although it is now second; the first entry is used only where the stored
    // source is missing.
    ASSERT_TRUE(took(6, ObsPayload().flag(false).texts({"Other", "Backstage", "Screen", "xshm_input"})));
    EXPECT_EQ(saved(), json::parse(obsSettings("Other", "Backstage", "Screen", "xshm_input")));

    // A source pick is stored with its type, asked about and saved at once.
    ASSERT_TRUE(pickFromPopup(f->ui().cb_source, 0));
    // Index 0 is "Webcam", which the last source reply listed first, and the type in the request
    // is the one from that reply.
    ASSERT_TRUE(took(6, ObsPayload().flag(false).texts({"Other", "Backstage", "Webcam", "v4l2_input"})));
    EXPECT_EQ(saved(), json::parse(obsSettings("Other", "Backstage", "Webcam", "v4l2_input")));
}

TEST_F(ObsSceneFormTest, ThePluginsUpdateAndAStateDotRefreshTheOpenForm)
{
    Form6* f = openObs(kObsScene, obsSettings("Main", "Intro"));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(nextTake(1), "-");
    reply(1, collectionsReply({"Main"}, "Main"));
    ASSERT_TRUE(took(2, ObsPayload().text("Main")));
    reply(2, scenesReply({"Intro"}, "Intro"));
    // Waits for the first chain to end, so that the requests checked below belong to the notice
    // alone.
    ASSERT_TRUE(waitFor([&] { return f->ui().cb_scene->currentText() == "Intro"; }));

    notify({"update"});
    ASSERT_EQ(nextTake(1), "-");
    reply(1, collectionsReply({"Main", "Added"}, "Main"));
    ASSERT_TRUE(took(2, ObsPayload().text("Main")));
    reply(2, scenesReply({"New", "Intro"}, "New"));
    // Waits for the new entries, not for the current text: that is "Intro" before and after, and
    // would tell nothing about the reply.
    EXPECT_TRUE(waitFor([&] { return entries(f->ui().cb_scene) == QStringList({"New", "Intro"}); }));
    EXPECT_EQ(entries(f->ui().cb_collections), QStringList({"Main", "Added"}));
    // The stored scene is kept although "New" is both first in the list and current in OBS.
    EXPECT_EQ(f->ui().cb_scene->currentText(), "Intro");

    // A click on a state dot reads the lists again too.
    QTest::mouseClick(f->mStateButton1, Qt::LeftButton);
    EXPECT_EQ(f->editedState(), 1);
    EXPECT_EQ(nextTake(1), "-");
}

TEST_F(ObsSceneFormTest, WhileOBSDoesNotRunTheListsWaitAndTheWarningNamesWhy)
{
    // The lookup from SetUp() reads this set at each call, so changing the set is enough to start
    // or end OBS for the form. It is emptied before the form opens, so that the form finds no OBS
    // from the start.
    running.clear();
    Form6* f = openObs(kObsSource, obsSettings("Main", "Intro", "Camera", "dshow_input"));
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->isProgramRunning());
    for (KTXComboBox* box : {f->ui().cb_collections, f->ui().cb_scene, f->ui().cb_source}) {
        EXPECT_EQ(entries(box), QStringList({"None"}));
        EXPECT_FALSE(box->isEnabled());
    }
    EXPECT_TRUE(f->ui().lb_LaunchOBSWarning->isVisible());
    EXPECT_EQ(f->ui().lb_LaunchOBSWarning->text(), "Please launch OBS Studio");
    // No picture is written once a check has failed, so the gallery does not get one of a wrong
    // state.
    if (!HasFailure())
        formstest::saveToGallery(f->grab().toImage(), "obs-source-not-running.png");

    // A 32-bit OBS alone is named.
    running = {"obs32"};
    f = openObs(kObsSource, obsSettings("Main", "Intro", "Camera", "dshow_input"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().lb_LaunchOBSWarning->text(), "OBS Studio 32-bit is not supported");

    // OBS starts: the lists are read; the warning goes with the first reply.
    running = {"obs"};
    // The set changes before the notice goes out, so that a look at the processes made while
    // handling it already finds OBS.
    notify({"obs_started"});
    ASSERT_EQ(nextTake(1), "-");
    reply(1, collectionsReply({"Main"}, "Main"));
    // This request shows that the collection reply was handled, so the widgets can be read without
    // a further wait.
    ASSERT_TRUE(took(2, ObsPayload().text("Main")));
    EXPECT_TRUE(f->isProgramRunning());
    EXPECT_TRUE(f->ui().cb_collections->isEnabled());
    EXPECT_EQ(entries(f->ui().cb_collections), QStringList({"Main"}));
    EXPECT_FALSE(f->ui().lb_LaunchOBSWarning->isVisible());

    // OBS ends: the lists keep their entries, disabled, and the warning shows.
    running.clear();
    notify({"obs_terminated"});
    ASSERT_TRUE(waitFor([&] { return !f->ui().cb_collections->isEnabled(); }));
    EXPECT_FALSE(f->ui().cb_scene->isEnabled());
    EXPECT_FALSE(f->ui().cb_source->isEnabled());
    // Unlike a form opened without OBS, which shows "None", one that has filled its list keeps the
    // entries.
    EXPECT_EQ(entries(f->ui().cb_collections), QStringList({"Main"}));
    EXPECT_TRUE(f->ui().lb_LaunchOBSWarning->isVisible());
    EXPECT_EQ(f->ui().lb_LaunchOBSWarning->text(), "Please launch OBS Studio");
}

// An unanswered request differs from OBS not running: the lists have no entry at all, not even
// "None", they stay enabled, and no warning shows. The stored settings are left as they were.
TEST_F(ObsSceneFormTest, APluginThatNeverAnswersLeavesTheListsEmptyAndEnabled)
{
    Form6* f = openObs(kObsSource, obsSettings("Main", "Intro", "Camera", "dshow_input"));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(nextTake(1), "-");
    // The request expires unanswered.
    takesBeforeMarker();
    for (KTXComboBox* box : {f->ui().cb_collections, f->ui().cb_scene, f->ui().cb_source}) {
        EXPECT_EQ(box->count(), 0);
        EXPECT_TRUE(box->isEnabled());
    }
    EXPECT_FALSE(f->ui().lb_LaunchOBSWarning->isVisible());
    EXPECT_EQ(saved(), json::parse(obsSettings("Main", "Intro", "Camera", "dshow_input")));
}

TEST_F(ObsSceneFormTest, TheListSlotsDoNothingWhileTheFormRefillsItsLists)
{
    // While the relay holds OBS as ended, the source reply's state request
    // makes it report the end at once, inside the reply's handling: the
    // form disables its lists and shows the warning although it has just
    // filled them, and picks reaching it meanwhile store nothing.
    Form6* f = openObs(kObsSource, obsSettings("Main", "Intro", "Camera", "dshow_input"));
    ASSERT_NE(f, nullptr);
    // Stops with the source request unanswered, so that its reply can be sent after OBS has ended.
    ASSERT_NO_FATAL_FAILURE(chainToSources());
    running.clear();
    notify({"obs_terminated"});
    // The first report of the end has to be handled before the hook is connected, or the hook
    // would record that one too.
    ASSERT_TRUE(waitFor([&] { return !f->ui().cb_collections->isEnabled(); }));

    std::vector<bool> syncingSeen;
    // The lambda refers to local variables, so the connection must be cut before the test returns.
    // With the form as its context, it also ends if the form is destroyed first.
    const QMetaObject::Connection hook = QObject::connect(OBS_Sync::GetInstance(), &OBS_Sync::OBS_Terminated, f, [&] {
        syncingSeen.push_back(f->isSyncing());
        // Called directly, as a list's signal would do during the refill. If a slot ignored the
        // syncing state, "Hijack" would end up in the key's settings, which are compared below.
        f->onCollectionIndexChanged("Hijack");
        f->onSceneIndexChanged("Hijack");
        f->onSourceIndexChanged("Hijack");
    });
    reply(3, sourcesReply({{"Intro", "Camera", "dshow_input"}, {"Intro", "Mic", "pulse_input_capture"}}));
    ASSERT_TRUE(waitFor([&] { return !syncingSeen.empty(); }));
    QObject::disconnect(hook);
    // Exactly one entry: the end was reported once, and the form was still syncing at that moment.
    EXPECT_EQ(syncingSeen, std::vector<bool>({true}));
    EXPECT_FALSE(f->isSyncing());
    EXPECT_EQ(key()->getSettings(), json::parse(obsSettings("Main", "Intro", "Camera", "dshow_input")));
    EXPECT_EQ(entries(f->ui().cb_source), QStringList({"Camera", "Mic"}));
    // The entries come from the reply and the disabled state from the report nested in it; neither
    // undoes the other.
    EXPECT_FALSE(f->ui().cb_source->isEnabled());
    EXPECT_TRUE(f->ui().lb_LaunchOBSWarning->isVisible());
}

TEST_F(ObsSceneFormTest, GalleryOfTheFilledSceneAndSourceForms)
{
    Form6* scene = openObs(kObsScene, obsSettings("Main", "Intro"));
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(nextTake(1), "-");
    reply(1, collectionsReply({"Main", "Tournament"}, "Main"));
    ASSERT_TRUE(took(2, ObsPayload().text("Main")));
    reply(2, scenesReply({"Starting Soon", "Intro", "Be Right Back"}, "Intro"));
    // The picture is taken only after the scene reply has arrived in the list; before that it
    // would show a half-filled form.
    ASSERT_TRUE(waitFor([&] { return scene->ui().cb_scene->currentText() == "Intro"; }));
    // A scene key has no use for the source list, so the form hides it; the source key below shows
    // it.
    EXPECT_FALSE(scene->ui().cb_source->isVisible());
    formstest::saveToGallery(scene->grab().toImage(), "obs-scene-filled.png");

    Form6* source = openObs(kObsSource, obsSettings("Main", "Intro", "Camera", "dshow_input"));
    ASSERT_NE(source, nullptr);
    ASSERT_NO_FATAL_FAILURE(chainToSources());
    reply(3, sourcesReply({{"Intro", "Camera", "dshow_input"}, {"Intro", "Mic", "pulse_input_capture"}}));
    ASSERT_TRUE(waitFor([&] { return source->ui().cb_source->currentText() == "Camera"; }));
    EXPECT_TRUE(source->ui().cb_source->isVisible());
    formstest::saveToGallery(source->grab().toImage(), "obs-source-filled.png");
}

} // namespace
