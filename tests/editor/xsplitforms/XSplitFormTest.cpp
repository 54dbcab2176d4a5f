// The XSplit form against the fake XSplit plugin: rows and texts by kind,
// the stored choice while XSplit does not run, scene, source and output
// lists re-selecting the stored value by its data, a new scene clearing the
// source, "Local Recording" never offered, the option, Refresh, XSplit
// ending and coming back while the form is open, and the action
// subscribing again when the form closes.
#include "XSplitFormsSupport.h"

#include "ActionFormsTestSupport.h"

#include "actions/integrations/KA_XSplit.h"
#include "bridges/xsplit/XSplitQt.h"
#include "editor/ActionListModel.h"
#include "editor/KeyItemGridView.h"
#include "gui/KTXComboBox.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

using namespace xsplitforms;
using actionformstest::pickFromPopup;

namespace {

// The place in the list is the scene index: "Main" is 0 and "Game" is 1, and the stored settings
// below are written to match.
const std::string kScenes = R"({"scenes":["Main","Game"]})";

// The kind is used twice, as the end of the action's id and as the key's second argument. The
// settings go in as raw JSON text.
std::string xkey(const std::string& kind, const std::string& settings)
{
    return actionstest::key(kPrefix + kind, kind, settings);
}

// A page of keys in reading order (index i at column i % 5, row i / 5), one
// per (kind, settings).
std::string row(const std::vector<std::pair<std::string, std::string>>& keys)
{
    // Index 7, for example, lands at column 2, row 1 and gets the name "2,1". From the second key
    // on a comma goes before the name, so an empty list still gives a valid "{}".
    std::string page = "{";
    for (size_t i = 0; i < keys.size(); ++i)
        page += (i ? ",\"" : "\"") + std::to_string(i % 5) + "," + std::to_string(i / 5) +
                "\":" + xkey(keys[i].first, keys[i].second);
    return page + "}";
}

// Counts whole messages that are equal, so a request for scene 1 is not counted as one for scene
// 0.
size_t countOf(const std::vector<std::string>& messages, const std::string& message)
{
    return size_t(std::count(messages.begin(), messages.end(), message));
}

// The helpers turn an index into a position by the same rule as row(), so one index into a test's
// table reaches the form, the action and the saved key of that case.
class XSplitFormTest : public XSplitFormsTest
{
protected:
    // The key at index i of row().
    FormXSplit* openAt(int i) { return qobject_cast<FormXSplit*>(open(i % 5, i / 5)); }
    KA_XSplit* xsplitAt(int i) const { return dynamic_cast<KA_XSplit*>(actionAt(i % 5, i / 5)); }
    // Gives a null value when the key or its settings were not saved. Reading a field of that null
    // gives null again, so a setting that was never stored fails the comparison instead of
    // throwing.
    nlohmann::json savedAt(int i) const
    {
        const nlohmann::json key = savedKey(i % 5, i / 5);
        return key.is_object() ? key.value("Settings", nlohmann::json()) : nlohmann::json();
    }
    // Being enabled is part of the test, because a list without an answer can hold the stored
    // choice as its one entry: it has the count 1 but is disabled.
    static bool filled(KTXComboBox* box, int count) { return box->isEnabled() && box->count() == count; }
};

// XSplit is never started here. The ten cases fill two rows of the page, and what each form shows
// can come from the stored settings alone.
TEST_F(XSplitFormTest, RowsAndTextsFollowTheKindAndTheStoredChoiceShowsWhileXSplitIsClosed)
{
    // A null pointer says that a row is absent, and the same pointer gives the text to expect when
    // it is present, so the visibility and the content of a row are checked from one value.
    struct Case
    {
        const char* kind;
        const char* settings;
        const char* scene;  // the scene list's only entry; null: no scene row
        const char* second; // caption of the second row; null: none
        // The second list's only entry: the stored name, or "None" when nothing is stored.
        const char* secondEntry;
        const char* option; // null: no option row
        const char* tooltip;
        bool ticked;
    };
    const Case cases[] = {
        {"scene", R"({"sceneName":"Intro","sceneIndex":2})", "Intro", nullptr, nullptr, nullptr, nullptr, false},
        {"source",
         R"({"sceneName":"Main","sceneIndex":1,"sourceName":"Cam","sourceID":"{cam}",)"
         R"("toggleLinkedSources":true})",
         "Main", "Source:", "Cam", "Toggle Linked Sources", "Also toggle all sources linked to that source", true},
        {"mediasource", "{}", "None", "Source:", "None", nullptr, nullptr, false},
        {"output", R"({"outputName":"Twitch"})", nullptr, "Output:", "Twitch", nullptr, nullptr, false},
        {"output", "{}", nullptr, "Output:", "None", nullptr, nullptr, false},
        {"microphone", R"({"pushToTalk":true})", nullptr, nullptr, nullptr, "Push to Talk",
         "Push to talk or switch microphone on and off", true},
        {"microphone", "{}", nullptr, nullptr, nullptr, "Push to Talk", "Push to talk or switch microphone on and off",
         false},
        {"record", "{}", nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"screenshot", "{}", nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"speakers", "{}", nullptr, nullptr, nullptr, nullptr, nullptr, false},
    };
    std::vector<std::pair<std::string, std::string>> keys;
    for (const Case& c : cases)
        keys.emplace_back(c.kind, c.settings);
    showPage(row(keys));
    // Read before the first form opens and compared after the last, so a write made by opening any
    // of the ten forms shows up.
    const std::string before = readFile(store->folderOf("A") + "/manifest.json");

    for (size_t column = 0; column < std::size(cases); ++column) {
        const Case& c = cases[column];
        SCOPED_TRACE(std::string(c.kind) + " " + c.settings);
        FormXSplit* form = openAt(int(column));
        ASSERT_NE(form, nullptr);
        const FormXSplitUi& ui = form->ui();
        EXPECT_TRUE(xsplitAt(int(column))->IsBeingEdited());

        // isVisibleTo(form) tells whether the row itself was hidden, whatever the state of the
        // windows around the form; isVisible() would also be false whenever the form is not on
        // screen.
        EXPECT_EQ(ui.lb_text1->isVisibleTo(form), c.scene != nullptr);
        EXPECT_EQ(ui.comboBoxScene->isVisibleTo(form), c.scene != nullptr);
        EXPECT_EQ(ui.labelSceneSpacing->isVisibleTo(form), c.scene != nullptr);
        EXPECT_EQ(ui.lb_text1->text(), "Scene:");
        if (c.scene) {
            EXPECT_EQ(entries(ui.comboBoxScene), QStringList{c.scene});
            EXPECT_EQ(ui.comboBoxScene->currentText(), c.scene);
        }
        EXPECT_EQ(ui.lb_text2->isVisibleTo(form), c.second != nullptr);
        EXPECT_EQ(ui.comboBoxSource->isVisibleTo(form), c.second != nullptr);
        EXPECT_EQ(ui.labelSourceSpacing->isVisibleTo(form), c.second != nullptr);
        if (c.second) {
            EXPECT_EQ(ui.lb_text2->text(), c.second);
            EXPECT_EQ(entries(ui.comboBoxSource), QStringList{c.secondEntry});
            EXPECT_EQ(ui.comboBoxSource->currentText(), c.secondEntry);
        }
        EXPECT_EQ(ui.checkBoxOption->isVisibleTo(form), c.option != nullptr);
        EXPECT_EQ(ui.labelOptionSpacing->isVisibleTo(form), c.option != nullptr);
        if (c.option) {
            EXPECT_EQ(ui.checkBoxOption->text(), c.option);
            EXPECT_EQ(ui.checkBoxOption->toolTip(), c.tooltip);
            EXPECT_EQ(ui.checkBoxOption->isChecked(), c.ticked);
        }
        // Closed: nothing to choose, and the warning.
        EXPECT_FALSE(ui.comboBoxScene->isEnabled());
        EXPECT_FALSE(ui.comboBoxSource->isEnabled());
        EXPECT_FALSE(ui.checkBoxOption->isEnabled());
        EXPECT_TRUE(ui.labelWarning->isVisibleTo(form));
        EXPECT_TRUE(ui.labelWarningSpacing->isVisibleTo(form));
        EXPECT_EQ(ui.labelWarning->text(), "Please launch XSplit Broadcaster");
        // Refresh has a job only where there is a list to ask for.
        const bool lists = c.scene || c.second;
        EXPECT_EQ(ui.common.pb_refresh->toolTip(), lists ? "Refresh" : "");
        EXPECT_EQ(ui.common.lb_actionTypeText->text().toStdString(),
                  "Tests: " + actionNameForUUID(kPrefix + std::string(c.kind)).toStdString());
    }
    // Looking stored nothing.
    EXPECT_EQ(readFile(store->folderOf("A") + "/manifest.json"), before);
}

TEST_F(XSplitFormTest, TheSceneListSelectsTheStoredIndexElseTheFirstScene)
{
    // An empty name is no scene, but keeps its place: "Cam" is scene 0 and 2.
    startXSplit({R"(reply enumerateScenes {"scenes":["Cam","Intro","Cam","",7]})"});
    // The position is the row in the list, the index is XSplit's own number for the scene, which
    // the row carries as its data. They are checked apart because skipped names could make them
    // differ.
    struct Case
    {
        const char* settings;
        int position;
        unsigned index;
    };
    const Case cases[] = {
        {R"({"sceneName":"Cam","sceneIndex":2})", 2, 2}, // the second "Cam", by its index
        {R"({"sceneName":"Intro","sceneIndex":1})", 1, 1},
        {R"({"sceneName":"Gone","sceneIndex":7})", 0, 0},  // beyond the list
        {R"({"sceneName":"Blank","sceneIndex":3})", 0, 0}, // the unnamed one
        {"{}", 0, 0},
    };
    std::vector<std::pair<std::string, std::string>> keys;
    for (const Case& c : cases)
        keys.emplace_back("scene", c.settings);
    showPage(row(keys));

    for (size_t column = 0; column < std::size(cases); ++column) {
        const Case& c = cases[column];
        SCOPED_TRACE(c.settings);
        freshCaches();
        FormXSplit* form = openAt(int(column));
        ASSERT_NE(form, nullptr);
        KTXComboBox* scenes = form->ui().comboBoxScene;
        // Five values are sent and three offered: the empty name and the number 7 are left out.
        ASSERT_TRUE(waitFor([&] { return filled(scenes, 3); }));
        EXPECT_EQ(entries(scenes), (QStringList{"Cam", "Intro", "Cam"}));
        EXPECT_EQ(scenes->currentIndex(), c.position);
        EXPECT_EQ(scenes->currentData(), QVariant::fromValue<uint>(c.index));
        EXPECT_EQ(xsplitAt(int(column))->GetSceneIndex(), c.index);
        // Opening the form with XSplit running stores the scene it settled on, even without a
        // pick: the key saved with "Gone" and index 7 now holds "Cam" and index 0.
        EXPECT_EQ(savedAt(int(column))["sceneIndex"], c.index);
        EXPECT_EQ(savedAt(int(column))["sceneName"], scenes->currentText().toStdString());
        EXPECT_FALSE(form->ui().labelWarning->isVisibleTo(form));
        // Leaves time for a second request to arrive before the messages are counted. Taking them
        // also empties the log, so the next case counts its own.
        settle();
        EXPECT_EQ(countOf(plugin.take(), "enumerateScenes@@@@@"), 1u); // asked once
    }
}

TEST_F(XSplitFormTest, SourcesFollowTheSceneAndAreToldApartByTheirId)
{
    // Two sources of one name; one without a name is no source.
    const std::string sources =
        R"({"sources":[{"name":"Cam","id":"{a}"},{"name":"Cam","id":"{b}"},{"name":"","id":"{x}"}]})";
    startXSplit({"reply enumerateScenes " + kScenes, "reply enumerateSources " + sources,
                 "reply enumerateMediaSources " + sources});
    // The stored name fits both sources, so only the id "{b}" can lead to the second row. The same
    // settings serve both kinds, which differ just in the request they send.
    const std::string stored = R"({"sceneName":"Game","sceneIndex":1,"sourceName":"Cam","sourceID":"{b}"})";
    showPage(row({{"source", stored}, {"mediasource", stored}}));

    const struct
    {
        int column;
        const char* request;
    } kinds[] = {{0, "enumerateSources"}, {1, "enumerateMediaSources"}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.request);
        freshCaches();
        FormXSplit* form = openAt(kind.column);
        ASSERT_NE(form, nullptr);
        KTXComboBox* scenes = form->ui().comboBoxScene;
        KTXComboBox* list = form->ui().comboBoxSource;
        KA_XSplit* action = xsplitAt(kind.column);
        // Three sources are sent, and the unnamed one is dropped, which leaves two.
        ASSERT_TRUE(waitFor([&] { return filled(scenes, 2) && filled(list, 2); }));
        EXPECT_EQ(entries(list), (QStringList{"Cam", "Cam"}));
        EXPECT_EQ(list->currentIndex(), 1);
        EXPECT_EQ(action->GetSourceID(), "{b}");
        settle();
        const std::vector<std::string> asked = plugin.take();
        EXPECT_EQ(countOf(asked, "enumerateScenes@@@@@"), 1u);
        // The request ends in the scene index, here the stored 1. A count of one also shows that
        // the arriving scene list, which selects the same scene again, does not ask a second time.
        EXPECT_EQ(countOf(asked, std::string(kind.request) + "@@@@@1"), 1u);

        // Another scene: its source is gone at once, and its sources asked for.
        freshCaches();
        ASSERT_TRUE(pickFromPopup(scenes, 0));
        EXPECT_EQ(action->GetSceneIndex(), 0u);
        EXPECT_EQ(action->GetSceneName(), "Main");
        EXPECT_EQ(action->GetSourceID(), "");
        EXPECT_EQ(savedAt(kind.column)["sourceID"], "");
        EXPECT_EQ(savedAt(kind.column)["sourceName"], "");
        EXPECT_EQ(entries(list), QStringList{"None"});
        EXPECT_TRUE(plugin.waitForMessage(std::string(kind.request) + "@@@@@0"));
        // Its sources come: the first is taken.
        ASSERT_TRUE(waitFor([&] { return filled(list, 2); }));
        // The change of scene cleared the stored id, so nothing matches and the first source is
        // taken and saved without a pick.
        EXPECT_EQ(list->currentIndex(), 0);
        EXPECT_EQ(action->GetSourceID(), "{a}");
        EXPECT_EQ(savedAt(kind.column)["sourceID"], "{a}");
        EXPECT_EQ(savedAt(kind.column)["sceneIndex"], 0);

        // The same scene picked again keeps the source.
        ASSERT_TRUE(pickFromPopup(list, 1));
        // The second row is picked on purpose: if choosing the same scene again reset the source,
        // the first one, "{a}", would come back and the checks below would fail.
        EXPECT_EQ(action->GetSourceID(), "{b}");
        ASSERT_TRUE(pickFromPopup(scenes, 0));
        EXPECT_EQ(action->GetSourceID(), "{b}");
        EXPECT_EQ(savedAt(kind.column)["sourceID"], "{b}");
        EXPECT_EQ(savedAt(kind.column)["sourceName"], "Cam");
    }
}

TEST_F(XSplitFormTest, AListTheClientStillHoldsDoesNotReplaceTheStoredSourceBeforeTheAnswer)
{
    // Nothing is answered by itself: the lists come when the test sends them.
    startXSplit();
    // The two keys name different scenes, and no source is in both scenes' lists, so a mix-up of
    // the lists cannot go unnoticed.
    showPage(row({{"source", R"({"sceneName":"Main","sceneIndex":0,"sourceName":"A0","sourceID":"{a0}"})"},
                  {"source", R"({"sceneName":"Game","sceneIndex":1,"sourceName":"B1","sourceID":"{b1}"})"}}));
    ASSERT_NE(openAt(0), nullptr);
    ASSERT_TRUE(plugin.waitForMessage("enumerateSources@@@@@0"));
    // Answers the first key's form by hand, which leaves the list of scene 0 with the client.
    plugin.send("enumerateSources", R"({"sources":[{"name":"A0","id":"{a0}"}]})");
    ASSERT_TRUE(
        waitFor([&] { return xsplitAt(0) && filled(qobject_cast<FormXSplit*>(openForm())->ui().comboBoxSource, 1); }));

    // The second key asks for the sources of scene 1; the client's cache
    // still holds scene 0's list when the scenes come.
    freshCaches();
    // Empties the log so that the count further down covers the second form alone.
    plugin.take();
    FormXSplit* form = openAt(1);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(plugin.waitForMessage("enumerateSources@@@@@1"));
    // Only the scenes are answered for now. The form selects scene 1 while its sources are still
    // on their way, which is the moment an old list could slip in.
    plugin.send("enumerateScenes", kScenes);
    ASSERT_TRUE(waitFor([&] { return filled(form->ui().comboBoxScene, 2); }));
    settle();
    // Had the list of scene 0 been used, "{b1}" would not have been found in it and "{a0}" would
    // have been taken and stored instead.
    EXPECT_EQ(xsplitAt(1)->GetSourceID(), "{b1}");
    EXPECT_EQ(form->ui().comboBoxSource->currentText(), "B1");
    EXPECT_EQ(countOf(plugin.take(), "enumerateSources@@@@@1"), 1u);

    // B1 comes second in the real answer, so row 1 shows that it was found by its id and not taken
    // as the first entry.
    plugin.send("enumerateSources", R"({"sources":[{"name":"B0","id":"{b0}"},{"name":"B1","id":"{b1}"}]})");
    ASSERT_TRUE(waitFor([&] { return filled(form->ui().comboBoxSource, 2); }));
    EXPECT_EQ(form->ui().comboBoxSource->currentIndex(), 1);
    EXPECT_EQ(savedAt(1)["sourceID"], "{b1}");
}

TEST_F(XSplitFormTest, OutputsNeverOfferTheLocalRecordingAndAListOfOnlyItKeepsTheStoredOutput)
{
    startXSplit();
    // What the plugin answers and what the key has stored, then the entries to expect, the
    // selected row, whether there is anything to choose, and the output name the key ends up with.
    struct Case
    {
        const char* outputs;
        const char* stored;
        QStringList offered;
        int current;
        bool enabled;
        const char* kept;
    };
    // In the first case two of four names are left out, so "YouTube" moves up to row 1. In the
    // second the stored name is not offered, and the first output replaces it. In the last three
    // nothing is left to offer: the list is disabled, shows the stored name or "None", and the key
    // keeps what it had.
    const Case cases[] = {
        {R"(["Local Recording","Twitch","","YouTube"])", "YouTube", {"Twitch", "YouTube"}, 1, true, "YouTube"},
        {R"(["Twitch","Twitch"])", "Gone", {"Twitch", "Twitch"}, 0, true, "Twitch"},
        {R"(["Local Recording"])", "Twitch", {"Twitch"}, 0, false, "Twitch"},
        {R"(["Local Recording"])", "", {"None"}, 0, false, ""},
        {R"([])", "Twitch", {"Twitch"}, 0, false, "Twitch"},
    };
    std::vector<std::pair<std::string, std::string>> keys;
    for (const Case& c : cases)
        keys.emplace_back("output", std::string(R"({"outputName":")") + c.stored + "\"}");
    showPage(row(keys));

    for (size_t column = 0; column < std::size(cases); ++column) {
        const Case& c = cases[column];
        SCOPED_TRACE(std::string(c.outputs) + " " + c.stored);
        // The answer has to be set before the form opens, because opening sends the request.
        plugin.reply("enumerateOutputs", std::string(R"({"outputs":)") + c.outputs + "}");
        freshCaches();
        plugin.take();
        // Connected before the form's own connection: the form has its
        // answer once this one has run.
        QObject context;
        int answers = 0;
        // The context object ends with each pass and takes the connection with it, so the counter
        // of one case is not touched by the answers to the next.
        QObject::connect(client, &XSplitQt::SignalOutputsEnumeration, &context, [&] { ++answers; });
        FormXSplit* form = openAt(int(column));
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(plugin.waitForMessage("enumerateOutputs@@@@@"));
        // Waits for the answer itself and not for a filled list, since in three of the cases the
        // list stays disabled and would never count as filled.
        ASSERT_TRUE(waitFor([&] { return answers == 1; }));
        settle();
        KTXComboBox* list = form->ui().comboBoxSource;
        EXPECT_EQ(entries(list), c.offered);
        EXPECT_EQ(list->currentIndex(), c.current);
        EXPECT_EQ(list->isEnabled(), c.enabled);
        EXPECT_EQ(xsplitAt(int(column))->GetOutputName(), c.kept);
        EXPECT_EQ(savedAt(int(column))["outputName"], c.kept);
    }
    // A pick is stored and saved.
    plugin.reply("enumerateOutputs", std::string(R"({"outputs":)") + cases[0].outputs + "}");
    // The last case was answered with an empty list, so the client must ask again to get the two
    // outputs of the first case.
    freshCaches();
    FormXSplit* form = openAt(0);
    ASSERT_TRUE(waitFor([&] { return filled(form->ui().comboBoxSource, 2); }));
    // The key holds "YouTube", so picking row 0 is a real change to "Twitch".
    ASSERT_TRUE(pickFromPopup(form->ui().comboBoxSource, 0));
    EXPECT_EQ(xsplitAt(0)->GetOutputName(), "Twitch");
    EXPECT_EQ(savedAt(0)["outputName"], "Twitch");
}

// A form opened while the client still holds a fresh answer gets its list
// from the cache during its own construction: the list stays filled.
TEST_F(XSplitFormTest, AListTheClientAnswersFromItsCacheStaysFilled)
{
    startXSplit();
    showPage(row({{"output", R"({"outputName":"YouTube"})"}, {"output", R"({"outputName":"Twitch"})"}}));
    plugin.reply("enumerateOutputs", R"({"outputs":["Twitch","YouTube"]})");
    freshCaches();
    FormXSplit* form = openAt(0);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(waitFor([&] { return filled(form->ui().comboBoxSource, 2); }));
    // freshCaches is left out before this second form on purpose, so that the client can answer
    // from the list it got for the first.
    form = openAt(1);
    ASSERT_NE(form, nullptr);
    settle();
    // Checked after settling and not waited for: a list that was filled early and then reset later
    // in the construction would be caught here. The selected output must be this key's "Twitch",
    // not the "YouTube" of the key before.
    EXPECT_TRUE(filled(form->ui().comboBoxSource, 2));
    EXPECT_EQ(form->ui().comboBoxSource->currentText(), "Twitch");
}

// No answers are prepared, as the option depends on XSplit running and not on its lists.
TEST_F(XSplitFormTest, TheOptionStoresLinkedSourcesOrPushToTalkAndSaves)
{
    startXSplit();
    showPage(row({{"source", R"({"sceneName":"Main","sourceName":"Cam","sourceID":"{cam}"})"}, {"microphone", "{}"}}));
    const struct
    {
        int column;
        const char* key;
        // The getter that belongs to the option, so both kinds go through the same loop.
        bool (KA_XSplit::*flag)() const;
    } kinds[] = {{0, "toggleLinkedSources", &KA_XSplit::GetToggleLinkedSources},
                 {1, "pushToTalk", &KA_XSplit::GetPushToTalk}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.key);
        FormXSplit* form = openAt(kind.column);
        ASSERT_NE(form, nullptr);
        QCheckBox* option = form->ui().checkBoxOption;
        ASSERT_TRUE(option->isEnabled());
        // Neither key has the option stored, so the first click ticks it and the second takes it
        // back. The second round also shows that an option turned off is saved as false, not
        // dropped from the settings.
        for (bool ticked : {true, false}) {
            option->click();
            EXPECT_EQ(option->isChecked(), ticked);
            EXPECT_EQ((xsplitAt(kind.column)->*kind.flag)(), ticked);
            EXPECT_EQ(savedAt(kind.column)[kind.key], ticked);
        }
    }
}

TEST_F(XSplitFormTest, RefreshAsksForTheListAgain)
{
    startXSplit({"reply enumerateScenes " + kScenes, R"(reply enumerateOutputs {"outputs":["Twitch"]})"});
    showPage(row({{"scene", "{}"}, {"output", "{}"}}));
    const struct
    {
        int column;
        const char* request;
    } kinds[] = {{0, "enumerateScenes@@@@@"}, {1, "enumerateOutputs@@@@@"}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.request);
        freshCaches();
        FormXSplit* form = openAt(kind.column);
        ASSERT_NE(form, nullptr);
        // Opening the form already asks for the list. That request is awaited and taken out of the
        // log, so the later wait can be met only by the one from the button.
        ASSERT_TRUE(plugin.waitForMessage(kind.request));
        settle();
        plugin.take();
        // Without this the client could answer Refresh from the list it has just received, and no
        // request would reach the plugin.
        freshCaches();
        form->ui().common.pb_refresh->click();
        ASSERT_TRUE(plugin.waitForMessage(kind.request));
        EXPECT_EQ(openForm(), form); // the same form, not built anew
    }
}

TEST_F(XSplitFormTest, XSplitEndingLeavesTheStoredChoiceAndItsReturnFillsTheListsAgain)
{
    // Used for both starts, so the lists that come back are the same as before and a changed
    // selection could only come from the form.
    const std::vector<std::string> answers = {
        "reply enumerateScenes " + kScenes,
        R"(reply enumerateSources {"sources":[{"name":"Cam","id":"{a}"},{"name":"Mic","id":"{b}"}]})"};
    startXSplit(answers);
    showPage(row({{"source", R"({"sceneName":"Game","sceneIndex":1,"sourceName":"Mic","sourceID":"{b}"})"}}));
    FormXSplit* form = openAt(0);
    ASSERT_NE(form, nullptr);
    const FormXSplitUi& ui = form->ui();
    ASSERT_TRUE(waitFor([&] { return filled(ui.comboBoxScene, 2) && filled(ui.comboBoxSource, 2); }));
    EXPECT_FALSE(ui.labelWarning->isVisibleTo(form));

    // The lists fall back to one disabled entry each, the stored scene and source. That shrinking
    // must not count as a choice, which the saved id and index below confirm.
    stopXSplit();
    EXPECT_EQ(openForm(), form);
    EXPECT_TRUE(ui.labelWarning->isVisibleTo(form));
    EXPECT_EQ(entries(ui.comboBoxScene), QStringList{"Game"});
    EXPECT_EQ(entries(ui.comboBoxSource), QStringList{"Mic"});
    for (QWidget* widget : std::initializer_list<QWidget*>{ui.comboBoxScene, ui.comboBoxSource, ui.checkBoxOption})
        EXPECT_FALSE(widget->isEnabled());
    EXPECT_EQ(savedAt(0)["sourceID"], "{b}");
    EXPECT_EQ(savedAt(0)["sceneIndex"], 1);

    startXSplit(answers);
    // No form is opened again: the one that lived through the stop has to ask for its lists by
    // itself. "Mic" is the second source, so finding it selected shows that the stored id was
    // looked up and the first entry not simply taken.
    ASSERT_TRUE(waitFor([&] { return filled(ui.comboBoxScene, 2) && filled(ui.comboBoxSource, 2); }));
    EXPECT_FALSE(ui.labelWarning->isVisibleTo(form));
    EXPECT_EQ(ui.comboBoxSource->currentText(), "Mic");
    EXPECT_TRUE(ui.checkBoxOption->isEnabled());
}

TEST_F(XSplitFormTest, ClosingTheFormMakesTheKeySubscribeAgain)
{
    startXSplit({R"(reply enumerateOutputs {"outputs":["Twitch"]})"});
    showPage(row({{"output", R"({"outputName":"Twitch"})"}}));
    // Showing the page can already make the key send messages. They are taken out of the log here,
    // and those caused by opening the form a little further down, so that only the traffic of
    // closing remains.
    settle();
    plugin.take();
    ASSERT_NE(openAt(0), nullptr);
    EXPECT_TRUE(xsplitAt(0)->IsBeingEdited());
    ASSERT_TRUE(plugin.waitForMessage("enumerateOutputs@@@@@"));
    settle();
    plugin.take();

    window->view->DeleteDetailViewForm();
    EXPECT_EQ(openForm(), nullptr);
    EXPECT_FALSE(xsplitAt(0)->IsBeingEdited());
    // Waits for the second of the two messages; once it is there, the subscription sent before it
    // has arrived too.
    ASSERT_TRUE(plugin.waitForMessage("checkOutputActive@@@@@Twitch"));
    // Compares the whole log, so the order counts, and so would an extra request such as another
    // listing of the outputs. The text must match to the character, including the blank after the
    // first colon.
    EXPECT_EQ(plugin.take(),
              (std::vector<std::string>{R"(subscribeOutputStatus@@@@@{"output": "Twitch","subscribe":true})",
                                        "checkOutputActive@@@@@Twitch"}));
}

} // namespace
