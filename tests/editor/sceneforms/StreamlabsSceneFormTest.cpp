// The scene, source and mixer form for Streamlabs OBS, against a local
// JSON-RPC server that plays Streamlabs OBS from a model: the lists read at
// once and matched by id, missing ids replaced and saved, picks, and the
// form following Streamlabs OBS as it starts, changes and ends. Also which
// rows each kind of key shows.
#include "SceneFormsSupport.h"

#include "actions/integrations/KA_StreamlabsOBS.h"
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/slobs/KTXStreamlabsOBSTesting.h"
#include "gui/KTXComboBox.h"

#include <QLabel>
#include <QVariantMap>

using namespace sceneforms;
using actionformstest::pickFromPopup;
using json = nlohmann::json;

namespace {

// Opens Form6 on a key with known stored ids and compares what its lists show with what the key
// ends up storing. The usual order is to shape the model or the server, connect, then open the
// form through openSlobs, which puts the key at (0,0) of page "A"; one test opens the form first
// to see it catch up. Results are read from three sides: expectShows looks at a list box, saved()
// at the page store, and syncLog at the messages the form logged while matching ids. The server,
// model and manager come from the base fixture, so each test starts with its own.
class StreamlabsSceneFormTest : public SceneFormsTest
{
protected:
    // Yields null when the key at (0,0) is of another kind, so call it only after openSlobs has
    // succeeded.
    KA_StreamlabsOBS* key() const { return dynamic_cast<KA_StreamlabsOBS*>(actionAt(0, 0)); }
    // Keeps just the lines logged under Form6::syncContent, in their order, so messages of other
    // functions cannot upset an exact comparison.
    std::vector<std::string> syncLog(const LogCapture& log) const
    {
        std::vector<std::string> messages;
        for (const LogCapture::Line& line : log.LinesOf("Form6::syncContent"))
            messages.push_back(line.message);
        return messages;
    }
};

struct Shown
{
    QStringList entries;
    QString current;
};

// Uses non-fatal checks, so a wrong entry list does not hide a wrong selection and the caller's
// remaining checks still run.
void expectShows(KTXComboBox* box, const Shown& shown)
{
    EXPECT_EQ(entries(box), shown.entries);
    EXPECT_EQ(box->currentText(), shown.current);
}

TEST_F(StreamlabsSceneFormTest, TheListsAreReadAtOnceMatchedByIdAndMissingIdsReplaced)
{
    // A fatal failure inside a helper ends only the helper; the wrapper makes it end the test too.
    ASSERT_NO_FATAL_FAILURE(connectSlobs());
    const QStringList collections = {"Main", "Other"};
    const QStringList mainScenes = {"Scene 1", "Scene 2"};
    struct Case
    {
        const char* what;
        const char* identifier;
        std::string stored;
        Shown collection;
        Shown scene;  // unused for the mixer
        Shown source; // unused for scenes
        // The settings expected in the store after opening; equal to the stored ones where all ids
        // matched.
        std::string kept;
        // Each replaced id logs two messages, the id not found and the entry taken instead; an
        // empty list means that nothing was replaced.
        std::vector<std::string> log;
    };
    // A source is matched by item id and source id together. In the last case scene "gone" falls
    // back to s1, where src1 exists as item i1; the stored pair i3/src1 therefore finds no match
    // and becomes i1/src1. A mixer entry has an empty item id, so a stored i2/src2 misses although
    // src2 is listed, and the first entry, src1, is taken.
    const std::vector<Case> cases = {
        {"a source of the other collection",
         kSlobsSource,
         slobsSettings("c2", "s3", "i4", "src4"),
         {collections, "Other"},
         {{"Scene 3"}, "Scene 3"},
         {{"Desktop audio"}, "Desktop audio"},
         slobsSettings("c2", "s3", "i4", "src4"),
         {}},
        {"a mixer source, by its id with an empty item id",
         kSlobsMixer,
         slobsSettings("c1", "", "", "src2"),
         {collections, "Main"},
         {},
         {{"Microphone", "Music"}, "Music"},
         slobsSettings("c1", "", "", "src2"),
         {}},
        {"a mixer source stored with an item id",
         kSlobsMixer,
         slobsSettings("c1", "", "i2", "src2"),
         {collections, "Main"},
         {},
         {{"Microphone", "Music"}, "Microphone"},
         slobsSettings("c1", "", "", "src1"),
         {"can't find match name src2 in scene list", "change default to first item: Microphone"}},
        {"a collection Streamlabs OBS lacks",
         kSlobsScene,
         slobsSettings("gone", "s3"),
         {collections, "Main"},
         {mainScenes, "Scene 1"},
         {},
         slobsSettings("c1", "s1"),
         {"can't find match name gone in scene list", "change default to first item: Main",
          "can't find match name s3 in scene list", "change default to first item: Scene 1"}},
        {"a scene the collection lacks",
         kSlobsSource,
         slobsSettings("c1", "gone", "i3", "src1"),
         {collections, "Main"},
         {mainScenes, "Scene 1"},
         {{"Microphone", "Music"}, "Microphone"},
         slobsSettings("c1", "s1", "i1", "src1"),
         {"can't find match name gone in scene list", "change default to first item: Scene 1",
          "can't find match name src1 in scene list", "change default to first item: Microphone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Created anew for each case and before the form opens, since the matching is logged
        // during opening.
        LogCapture log;
        Form6* f = openSlobs(c.identifier, c.stored);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->isProgramRunning());
        EXPECT_FALSE(f->ui().lb_LaunchOBSWarning->isVisible());
        expectShows(f->ui().cb_collections, c.collection);
        // The identifiers are C strings; converting one side to std::string compares their text
        // instead of their addresses. The mixer has no scene row to check.
        if (c.identifier != std::string(kSlobsMixer))
            expectShows(f->ui().cb_scene, c.scene);
        if (c.identifier != std::string(kSlobsScene))
            expectShows(f->ui().cb_source, c.source);
        // Compared as parsed JSON, so the order of the members and the spacing in the file do not
        // matter.
        EXPECT_EQ(saved(), json::parse(c.kept));
        EXPECT_EQ(syncLog(log), c.log);
    }

    // What the entries carry.
    Form6* f = openSlobs(kSlobsSource, slobsSettings("c2", "s3", "i4", "src4"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().cb_collections->currentData().toMap(),
              QVariantMap({{"IDSTRING", "c2"}, {"NAMESTRING", "Other"}}));
    EXPECT_EQ(f->ui().cb_scene->currentData().toMap(), QVariantMap({{"IDSTRING", "s3"}, {"NAMESTRING", "Scene 3"}}));
    EXPECT_EQ(f->ui().cb_source->currentData().toMap(),
              QVariantMap({{"NAMESTRING", "Desktop audio"}, {"IDSTRING", "src4"}, {"ITEMIDSTRING", "i4"}}));
    f = openSlobs(kSlobsMixer, slobsSettings("c1", "", "", "src2"));
    ASSERT_NE(f, nullptr);
    // The same kind of map as for a source key, but with an empty item id, which is what a pick in
    // the mixer form has to store.
    EXPECT_EQ(f->ui().cb_source->currentData().toMap(),
              QVariantMap({{"NAMESTRING", "Music"}, {"IDSTRING", "src2"}, {"ITEMIDSTRING", ""}}));
}

TEST_F(StreamlabsSceneFormTest, WithoutAnOpenCollectionTheFirstIsTakenAndEmptyListsShowNone)
{
    // Streamlabs OBS reports no open collection; "Other" is renamed "Main"
    // and "Main" gets a scene without items.
    slobs->activeCollection.clear();
    slobs->activeScene.clear();
    slobs->collection("c2")->name = "Main";
    slobs->collection("c1")->scenes.push_back({"s4", "Empty", {}});
    slobs->publish();
    ASSERT_NO_FATAL_FAILURE(connectSlobs());

    Form6* f = openSlobs(kSlobsScene, slobsSettings("gone", "s3"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(saved(), json::parse(slobsSettings("c1", "s1")));
    EXPECT_EQ(entries(f->ui().cb_collections), QStringList({"Main", "Main"}));
    // Both entries read "Main", so only the id tells which of them is selected.
    EXPECT_EQ(f->ui().cb_collections->currentData().toMap()["IDSTRING"], "c1");

    // Two collections of one name: the list shows the first, the key keeps
    // the one it named.
    f = openSlobs(kSlobsScene, slobsSettings("c2", "s3"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().cb_collections->currentData().toMap()["IDSTRING"], "c1");
    // "Scene 3" belongs to c2: the scene list follows the key's stored collection, not the id of
    // the entry shown above it.
    EXPECT_EQ(f->ui().cb_scene->currentText(), "Scene 3");
    EXPECT_EQ(saved(), json::parse(slobsSettings("c2", "s3")));

    // A scene without items: the source is cleared, saved, and "None" shown.
    f = openSlobs(kSlobsSource, slobsSettings("c1", "s4", "i1", "src1"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(saved(), json::parse(slobsSettings("c1", "s4", "", "")));
    EXPECT_EQ(entries(f->ui().cb_source), QStringList({"None"}));
    EXPECT_FALSE(f->ui().cb_source->isEnabled());
    EXPECT_TRUE(f->ui().cb_scene->isEnabled());
}

TEST_F(StreamlabsSceneFormTest, AConnectionWhoseListsNeverComeLeavesTheStoredChoiceAlone)
{
    // Connected, but Streamlabs OBS answers nothing: the form knows no
    // collection, and the key keeps what it named.
    server->setSilent(true);
    // connectSlobs cannot be used here, as it waits for the model, which a silent server never
    // delivers.
    manager->ReconnectIfNeeded();
    ASSERT_TRUE(waitFor([&] { return manager->IsConnected(); }));
    for (const char* identifier : {kSlobsSource, kSlobsMixer}) {
        SCOPED_TRACE(identifier);
        const std::string stored = identifier == std::string(kSlobsMixer) ? slobsSettings("c1", "", "", "src2")
                                                                          : slobsSettings("c1", "s1", "i1", "src1");
        LogCapture log;
        Form6* f = openSlobs(identifier, stored);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->isProgramRunning());
        // The live key and the store are checked separately, because a change could reach one
        // without the other.
        EXPECT_EQ(key()->getSettings(), json::parse(stored));
        EXPECT_EQ(saved(), json::parse(stored));
        // The scene list is left out because the mixer form hides it.
        for (KTXComboBox* box : {f->ui().cb_collections, f->ui().cb_source}) {
            EXPECT_EQ(entries(box), QStringList({"None"}));
            EXPECT_FALSE(box->isEnabled());
        }
        const std::string source = json::parse(stored)["sourceId"];
        EXPECT_EQ(syncLog(log), std::vector<std::string>(
                                    {"No scene collections known yet: the stored source " + source + " is kept"}));
    }
}

TEST_F(StreamlabsSceneFormTest, PicksStoreTheIdsAndAreSavedAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(connectSlobs());
    Form6* f = openSlobs(kSlobsSource, slobsSettings("c1", "s1", "i1", "src1"));
    ASSERT_NE(f, nullptr);

    // No list is waited for after a pick. Choosing "Other" moves the whole chain to first entries:
    // c2, its scene s3 and that scene's item i4 with src4.
    ASSERT_TRUE(pickFromPopup(f->ui().cb_collections, 1));
    EXPECT_EQ(saved(), json::parse(slobsSettings("c2", "s3", "i4", "src4")));
    expectShows(f->ui().cb_scene, {{"Scene 3"}, "Scene 3"});

    ASSERT_TRUE(pickFromPopup(f->ui().cb_collections, 0));
    EXPECT_EQ(saved(), json::parse(slobsSettings("c1", "s1", "i1", "src1")));
    // "Scene 2" also shows src1, but as item i3, so the item id must change even though the source
    // id stays the same.
    ASSERT_TRUE(pickFromPopup(f->ui().cb_scene, 1));
    EXPECT_EQ(saved(), json::parse(slobsSettings("c1", "s2", "i3", "src1")));
    ASSERT_TRUE(pickFromPopup(f->ui().cb_scene, 0));
    // Relies on the pick before it: with "Scene 1" selected again, position 1 is "Music", i2/src2.
    ASSERT_TRUE(pickFromPopup(f->ui().cb_source, 1));
    EXPECT_EQ(saved(), json::parse(slobsSettings("c1", "s1", "i2", "src2")));
    EXPECT_EQ(key()->sceneItemId, "i2");
    expectShows(f->ui().cb_source, {{"Microphone", "Music"}, "Music"});
}

TEST_F(StreamlabsSceneFormTest, TheFormFollowsStreamlabsOBSStartingChangingAndEnding)
{
    // Opened while Streamlabs OBS cannot be reached.
    server->stopListening();
    Form6* f = openSlobs(kSlobsMixer, slobsSettings("c1", "", "", "src2"));
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->isProgramRunning());
    for (KTXComboBox* box : {f->ui().cb_collections, f->ui().cb_source}) {
        EXPECT_EQ(entries(box), QStringList({"None"}));
        EXPECT_FALSE(box->isEnabled());
    }
    EXPECT_TRUE(f->ui().lb_LaunchOBSWarning->isVisible());
    EXPECT_EQ(f->ui().lb_LaunchOBSWarning->text(), "Please launch Streamlabs OBS");

    // It starts: the schema fills the form.
    ASSERT_TRUE(waitFor([&] { return !KTXStreamlabsOBSTestAccess::Socket(manager); }));
    ASSERT_TRUE(server->listen());
    // The form is not reopened; the checks below use the same object, which must refill itself
    // from the connection.
    ASSERT_NO_FATAL_FAILURE(connectSlobs());
    EXPECT_TRUE(f->isProgramRunning());
    EXPECT_FALSE(f->ui().lb_LaunchOBSWarning->isVisible());
    expectShows(f->ui().cb_source, {{"Microphone", "Music"}, "Music"});
    EXPECT_TRUE(f->ui().cb_collections->isEnabled());
    if (!HasFailure())
        formstest::saveToGallery(f->grab().toImage(), "streamlabsobs-mixer-filled.png");

    // A collection renamed in Streamlabs OBS.
    server->pushEvent("SceneCollectionsService.collectionUpdated", R"({"id": "c1", "name": "Renamed"})");
    // The event travels over the socket, so the new name shows up only after the event loop has
    // run.
    EXPECT_TRUE(waitFor([&] { return entries(f->ui().cb_collections) == QStringList({"Renamed", "Other"}); }));
    EXPECT_EQ(f->ui().cb_collections->currentText(), "Renamed");

    // It ends: the lists keep their entries, disabled, and the warning shows.
    server->closeAll();
    ASSERT_TRUE(waitFor([&] { return !f->isProgramRunning(); }));
    EXPECT_FALSE(f->ui().cb_collections->isEnabled());
    EXPECT_FALSE(f->ui().cb_source->isEnabled());
    // Unlike a form opened without a connection, which shows "None", one that loses its connection
    // keeps what it had listed.
    EXPECT_EQ(entries(f->ui().cb_source), QStringList({"Microphone", "Music"}));
    EXPECT_TRUE(f->ui().lb_LaunchOBSWarning->isVisible());
    EXPECT_EQ(saved(), json::parse(slobsSettings("c1", "", "", "src2")));
}

TEST_F(StreamlabsSceneFormTest, EachKindShowsItsRows)
{
    // Neither program runs: the rows are decided all the same.
    running.clear();
    server->stopListening();
    struct Case
    {
        const char* identifier;
        bool scene;
        bool source;
    };
    // Expected visibility of the scene and source rows; the collection row is expected for all
    // five kinds.
    const Case cases[] = {
        {kObsScene, true, false},   {kObsSource, true, true},   {kSlobsScene, true, false},
        {kSlobsSource, true, true}, {kSlobsMixer, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        Form6* f = c.identifier == std::string(kObsScene) || c.identifier == std::string(kObsSource)
                       ? openObs(c.identifier, obsSettings("Main", "Intro", "Camera", "dshow_input"))
                       : openSlobs(c.identifier, slobsSettings("c1", "s1", "i1", "src1"));
        ASSERT_NE(f, nullptr);
        const Form6Ui& ui = f->ui();
        // The element type is spelled out because the label, line edit and combo box pointers
        // differ and no common type would be deduced.
        for (QWidget* widget : std::initializer_list<QWidget*>{ui.lb_text1, ui.le_titleSpacing_3, ui.cb_collections})
            EXPECT_TRUE(widget->isVisible());
        for (QWidget* widget : std::initializer_list<QWidget*>{ui.lb_text2, ui.le_titleSpacing_4, ui.cb_scene})
            EXPECT_EQ(widget->isVisible(), c.scene) << widget->objectName().toStdString();
        for (QWidget* widget : std::initializer_list<QWidget*>{ui.lb_text3, ui.le_titleSpacing_5, ui.cb_source})
            EXPECT_EQ(widget->isVisible(), c.source) << widget->objectName().toStdString();
        // The texts are checked for hidden rows as well, so they must be set whatever the kind of
        // key.
        EXPECT_EQ(ui.lb_text1->text(), "Collection:");
        EXPECT_EQ(ui.lb_text2->text(), "Scene:");
        EXPECT_EQ(ui.lb_text3->text(), "Source:");
        // Hiding a row must not shrink the form: the size is the same for all kinds.
        EXPECT_EQ(f->size(), QSize(516, 242));
    }
}

} // namespace
