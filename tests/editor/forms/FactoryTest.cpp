// The form factory: every identifier of the catalogue gets its form class
// (Form standing in for the forms the program does not have yet), is
// registered as the key grid's open form with "actionUUID", shown by the
// main window and connected to the grid's redraw; empty keys and bad input
// close the open form and open none.
#include "FormsTestSupport.h"

#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "editor/DetailView.h"
#include "editor/KeyItemGridView.h"
#include "editor/forms/Form.h"
#include "gui/MainWindowInterface.h"
#include "profiles/KTXPluginManager.h"

#include <QPointer>
#include <QSignalSpy>

#include <map>
#include <set>

using namespace formstest;

namespace {

// The form class of each identifier.
const std::map<std::string, std::string> kClasses = {
    {"com.korvain.tessalypad.profile.openchild", "Form"},
    {"com.korvain.tessalypad.profile.backtoparent", "Form"},
    {"com.korvain.tessalypad.profile.rotate", "Form2"},
    {"com.korvain.tessalypad.multiactions.routine", "Form_MA"},
    {"com.korvain.tessalypad.multiactions.delay", "Form_MT"},
    {"com.korvain.tessalypad.system.hotkey", "Form1"},
    {"com.korvain.tessalypad.system.hotkeyswitch", "Form1"},
    {"com.korvain.tessalypad.system.open", "Form3"},
    {"com.korvain.tessalypad.system.website", "Form3"},
    {"com.korvain.tessalypad.streamlabs.alert", "Form4"},
    {"com.korvain.tessalypad.streamlabs.alert.pause", "Form4"},
    {"com.korvain.tessalypad.streamlabs.alert.mute", "Form4"},
    {"com.korvain.tessalypad.streamlabs.alert.mediasharing", "Form4"},
    {"com.korvain.tessalypad.streamlabs.alert.skip", "Form4"},
    {"com.korvain.tessalypad.streamlabs.playcredits", "Form4"},
    {"com.korvain.tessalypad.streamlabs.emptyjar", "Form4"},
    {"com.korvain.tessalypad.streamlabs.spinwheel", "Form4"},
    {"com.korvain.tessalypad.streamlabs.changeprofile", "Form4"},
    {"com.korvain.tessalypad.system.multimedia", "Form5"},
    {"com.korvain.tessalypad.system.keybrightness", "Form5"},
    {"com.korvain.tessalypad.system.text", "FormTextAction"},
    {"com.korvain.tessalypad.obs.scene", "Form6"},
    {"com.korvain.tessalypad.obs.source", "Form6"},
    {"com.korvain.tessalypad.streamlabsobs.scene", "Form6"},
    {"com.korvain.tessalypad.streamlabsobs.source", "Form6"},
    {"com.korvain.tessalypad.streamlabsobs.mixeraudio", "Form6"},
    {"com.korvain.tessalypad.obs.mixeraudio", "Form10"},
    {"com.korvain.tessalypad.livechat.message", "Form7"},
    {"com.korvain.tessalypad.livechat.playad", "Form7"},
    {"com.korvain.tessalypad.livechat.viewers", "Form7"},
    {"com.korvain.tessalypad.mixer.message", "Form7"},
    {"com.korvain.tessalypad.mixer.clear", "Form7"},
    {"com.korvain.tessalypad.mixer.slowchat", "Form7"},
    {"com.korvain.tessalypad.mixer.viewers", "Form7"},
    {"com.korvain.tessalypad.twitter.name", "Form7"},
    {"com.korvain.tessalypad.twitch.chatmessage", "Form7"},
    {"com.korvain.tessalypad.twitch.viewers", "Form7"},
    {"com.korvain.tessalypad.twitch.playad", "Form7"},
    {"com.korvain.tessalypad.twitch.streamtitle", "Form7"},
    {"com.korvain.tessalypad.twitch.subchat", "Form7"},
    {"com.korvain.tessalypad.twitch.slowchat", "Form7"},
    {"com.korvain.tessalypad.twitch.followerschat", "Form7"},
    {"com.korvain.tessalypad.twitch.emotechat", "Form7"},
    {"com.korvain.tessalypad.twitch.createclip", "Form7"},
    {"com.korvain.tessalypad.twitch.openlastclip", "Form7"},
    {"com.korvain.tessalypad.twitter.tweet", "FormTwitter"},
    {"com.korvain.tessalypad.rekordovue.scene", "Form8"},
    {"com.korvain.tessalypad.rekordovue.record", "Form8"},
    {"com.korvain.tessalypad.rekordovue.stream", "Form8"},
    {"com.korvain.tessalypad.obs.record", "Form8"},
    {"com.korvain.tessalypad.obs.stream", "Form8"},
    {"com.korvain.tessalypad.rekordovue.livecommentary", "Form8"},
    {"com.korvain.tessalypad.rekordovue.screenshot", "Form8"},
    {"com.korvain.tessalypad.rekordovue.backsnaprecord", "Form8"},
    {"com.korvain.tessalypad.streamlabsobs.record", "Form8"},
    {"com.korvain.tessalypad.streamlabsobs.stream", "Form8"},
    {"com.korvain.tessalypad.tipeeestream.sceneelement", "Form9"},
    {"com.korvain.tessalypad.xsplit.scene", "FormXSplit"},
    {"com.korvain.tessalypad.xsplit.source", "FormXSplit"},
    {"com.korvain.tessalypad.xsplit.mediasource", "FormXSplit"},
    {"com.korvain.tessalypad.xsplit.record", "FormXSplit"},
    {"com.korvain.tessalypad.xsplit.screenshot", "FormXSplit"},
    {"com.korvain.tessalypad.xsplit.output", "FormXSplit"},
    {"com.korvain.tessalypad.xsplit.microphone", "FormXSplit"},
    {"com.korvain.tessalypad.xsplit.speakers", "FormXSplit"},
    {"com.korvain.tessalypad.soundboard.playaudio", "FormSoundBoard"},
    {"com.korvain.tessalypad.soundboard.stopaudioplay", "FormSoundBoard"},
};

// The classes the program has; the others are made as Form until they come.
const std::set<std::string> kBuilt = {"Form",    "Form1",   "Form2",          "Form4",  "Form5",         "Form6",
                                      "Form7",   "Form8",   "Form9",          "Form10", "FormXSplit",    "FormTwitter",
                                      "Form_MA", "Form_MT", "FormTextAction", "Form3",  "FormSoundBoard"};

// Adds nothing to FormsTest. TEST_F takes the suite name from its fixture class, so this subclass
// is what lists the tests below under FactoryTest.
class FactoryTest : public FormsTest
{
};

// The account type the service-key forms list accounts of; 0 for every
// other form.
int expectedAccountType(const std::string& identifier)
{
    // The closing dot belongs to each prefix: "com.korvain.tessalypad.streamlabs." must not match
    // "com.korvain.tessalypad.streamlabsobs.scene", whose form is expected to report 0. No prefix
    // is the start of another, so the order of the rows does not matter.
    const std::pair<const char*, int> prefixes[] = {
        {"com.korvain.tessalypad.twitter.", 1}, {"com.korvain.tessalypad.livechat.", 2},
        {"com.korvain.tessalypad.mixer.", 3},   {"com.korvain.tessalypad.streamlabs.", 4},
        {"com.korvain.tessalypad.twitch.", 5},  {"com.korvain.tessalypad.tipeeestream.", 6}};
    // rfind() with position 0 can only match at the very start, so a result of 0 means that the
    // identifier begins with the prefix.
    for (const auto& [prefix, type] : prefixes)
        if (identifier.rfind(prefix, 0) == 0)
            return type;
    // Reached for groups without a row above, such as "com.korvain.tessalypad.obs.scene" or
    // "com.korvain.tessalypad.xsplit.record".
    return 0;
}

// Runs each table row through the same key: the name lookup is checked first, then an action with
// default settings is put on (2,1), its form is opened and the result is compared with the row.
TEST_F(FactoryTest, EveryIdentifierOfTheCatalogueOpensItsFormClass)
{
    // The probe only gives the page some content; the actions under test go to (2,1), away from
    // it.
    showPage(std::string("{") + R"("0,0":)" + actionstest::key(actionstest::kProbe, "probe") + "}");
    // A std::map silently drops a repeated key, so the fixed count catches a duplicate row as well
    // as a lost one. It has to change with every identifier added or removed.
    EXPECT_EQ(kClasses.size(), 67u);
    for (const auto& [identifier, className] : kClasses) {
        SCOPED_TRACE(identifier);
        // The lookup is compared with the table's own name, without the fallback used further
        // down: it must name the intended class even while Form is made in its place.
        EXPECT_EQ(propertyInspectorClassName(identifier), className);
        // The catalogue knows it, so the action reports it as its identifier.
        ASSERT_FALSE(KTXPluginManager::GetInstance()->GetActionName(identifier).empty());
        // Replaces the action of the round before, so each round needs only this one key.
        model->SetActionAtPosition(KTXActionCreator::CreateActionWithDefaultSettings(identifier, ""), {2, 1});
        // Read back from the model, so the later comparison with form->action() is against what
        // the page really holds.
        KTXAction* action = actionAt(2, 1);
        ASSERT_NE(action, nullptr);
        PropertyInspectorBase* form = open(2, 1);
        ASSERT_NE(form, nullptr);
        // A class named in kClasses but not yet in kBuilt is expected to come out as a plain Form.
        // Once the program has the class, its name must be added to kBuilt, or this expectation
        // fails.
        const std::string made = kBuilt.count(className) ? className : "Form";
        if (!made.empty()) {
            // open() returns the base type, so the meta object is asked for the real class.
            // className() is a C string, hence STREQ, which compares the text and not the
            // addresses.
            EXPECT_STREQ(form->metaObject()->className(), made.c_str());
        }
        // property() gives an invalid variant for a name that was not set, which turns into an
        // empty string, so a missing registration shows up as a plain mismatch.
        EXPECT_EQ(form->property("actionUUID").toString().toStdString(), identifier);
        EXPECT_EQ(form->action(), action);
        EXPECT_EQ(form->parentWidget(), window->detail); // shown in the detail view
        // In Qt a child is visible only when its ancestors are shown too, so this also covers the
        // detail view around the form.
        EXPECT_TRUE(form->isVisible());
        // For example, "com.korvain.tessalypad.twitch.viewers" must give 5 and
        // "com.korvain.tessalypad.system.text" 0.
        EXPECT_EQ(form->accountType(), expectedAccountType(identifier));
        // Every form has the common widgets bound and set up.
        EXPECT_NE(form->mIconLabel, nullptr);
        EXPECT_NE(form->mTitleEdit, nullptr);
        // One size holds for all the classes in the table.
        EXPECT_EQ(form->size(), QSize(516, 242));
    }
}

TEST_F(FactoryTest, UnknownIdentifiersAndOrphanActionsGetTheGenericForm)
{
    showPage(std::string("{") + R"("0,0":)" + actionstest::key("com.korvain.tessalypad.gone.plugin", "gone") +
             R"(,"1,0":)" + actionstest::key(actionstest::kOrphan, "orphan") + "}");
    for (int column : {0, 1}) {
        PropertyInspectorBase* form = open(column, 0);
        ASSERT_NE(form, nullptr);
        EXPECT_STREQ(form->metaObject()->className(), "Form");
    }
    // The loop ended on column 1, so the open form is the orphan's. Although the form is generic,
    // the property keeps the key's own identifier.
    EXPECT_EQ(openForm()->property("actionUUID").toString().toStdString(), actionstest::kOrphan);
    EXPECT_EQ(propertyInspectorClassName(kUnknown), std::string("Form"));
    EXPECT_EQ(propertyInspectorClassName(""), std::string("Form"));
}

TEST_F(FactoryTest, AnEmptyKeyAndBadInputCloseTheOpenFormAndOpenNone)
{
    showPage(std::string("{") + R"("0,0":)" + actionstest::key(actionstest::kProbe, "probe") + "}");
    // A valid action, so that the bad-input rows fail on their profile or position alone.
    KTXAction* action = actionAt(0, 0);
    const struct
    {
        const char* name;
        bool profile;
        KTXKeyPosition position;
        bool withAction;
    } cases[] = {
        {"empty key", true, {1, 0}, false},
        {"null profile", false, {0, 0}, true},
        {"negative column", true, {-1, 0}, true},
        {"negative row", true, {0, -1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an open form. The QPointer turns null when that form is destroyed,
        // which makes it possible to ask about it afterwards.
        QPointer<PropertyInspectorBase> previous = open(0, 0);
        ASSERT_FALSE(previous.isNull());
        // Drops whatever opening the form recorded, so that only the calls of the next step are
        // compared.
        window->calls.clear();
        // Called directly, because open() takes just a column and a row and could not pass a null
        // profile or a mismatched action.
        createPropertyInspector(window->view, c.profile ? page() : nullptr, c.position,
                                c.withAction ? action : nullptr);
        // Checked without handling any events, so the form must be gone by the time the call
        // returns.
        EXPECT_TRUE(previous.isNull()); // closed through the main window
        EXPECT_EQ(openForm(), nullptr);
        EXPECT_EQ(window->calls, QStringList{QStringLiteral("delete")});
    }
    // A null view is no key grid: nothing happens.
    createPropertyInspector(nullptr, page(), {0, 0}, action);
}

TEST_F(FactoryTest, WithoutAMainWindowTheOldFormIsDeletedAndTheNewOneNotShown)
{
    showPage(std::string("{") + R"("0,0":)" + actionstest::key(actionstest::kProbe, "probe") + "}");
    QPointer<PropertyInspectorBase> first = open(0, 0);
    ASSERT_FALSE(first.isNull());
    // Takes the main window away from the factory while the view and the model stay in use.
    RegisterMainWindowInterface(nullptr);
    PropertyInspectorBase* second = open(0, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.data());
    EXPECT_FALSE(second->isVisible());
    // deleteLater() only queues the deletion, and the test does not return to an event loop, so
    // the queued deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());                                    // no longer left behind
    createPropertyInspector(window->view, page(), {1, 0}, nullptr); // empty key
    // The guard can be set after the call only because the deletion is still queued; with an
    // immediate delete, second would already dangle here.
    QPointer<PropertyInspectorBase> gone = second;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(openForm(), nullptr);
    // Puts the fixture's window back, so that what runs after this test finds it registered again.
    RegisterMainWindowInterface(window.get());
}

TEST_F(FactoryTest, TheFormsUpdateSignalRedrawsTheKeyOnTheGridAndTheKeypad)
{
    // The title starts empty, so the text set later must change the picture.
    showPage(std::string("{") + R"("3,2":)" + actionstest::key(actionstest::kProbe, "") + "}");
    PropertyInspectorBase* form = open(3, 2);
    ASSERT_NE(form, nullptr);
    const QImage before = pad->panelImage(3, 2);
    // A new title is saved and emitted; the grid sends the key again.
    const int images = pad->imageCount();
    form->mTitleEdit->setPlainText(QStringLiteral("WWWW"));
    // Both conditions are needed: idle() alone could be true before the redraw has begun, and a
    // higher count alone could be seen while sending is still under way.
    EXPECT_TRUE(waitFor([&] { return pad->imageCount() > images && idle(); }));
    EXPECT_NE(pad->panelImage(3, 2), before);
    EXPECT_EQ(savedKey(3, 2)["States"][0]["Title"], "WWWW");
}

TEST_F(FactoryTest, OpeningTheFormOfTheOpenKeyAgainMakesAFreshForm)
{
    showPage(std::string("{") + R"("0,0":)" + actionstest::key(actionstest::kProbe, "probe") + "}");
    QPointer<PropertyInspectorBase> first = open(0, 0);
    PropertyInspectorBase* second = open(0, 0);
    // The old form is tested through its guard and not by comparing addresses, since a new object
    // may reuse the memory of a destroyed one.
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(second, nullptr);
    // findChildren() searches the whole tree below the detail view, so a leftover form at any
    // depth would be counted.
    EXPECT_EQ(window->detail->findChildren<PropertyInspectorBase*>().size(), 1);
}

} // namespace
