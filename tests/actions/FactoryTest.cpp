// The action base and the factory: every identifier to its class, the
// placeholder for what cannot run, cloning, the integration classes' mask
// bits, routine answers and kept settings.
#include "ActionsTestSupport.h"

#include "actions/KA_Execute.h"
#include "actions/KA_HotKey.h"
#include "actions/KA_KeyBrightness.h"
#include "actions/KA_MultiActions.h"
#include "actions/KA_MultiActionsDelay.h"
#include "actions/KA_Multimedia.h"
#include "actions/KA_RotateProfiles.h"
#include "actions/KA_SoundBoard.h"
#include "actions/KA_StopSoundBoard.h"
#include "actions/KA_SwitchProfile.h"
#include "actions/KA_Text.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXUnknownAction.h"
#include "actions/integrations/KA_LiveChat.h"
#include "actions/integrations/KA_Mixer.h"
#include "actions/integrations/KA_OBS.h"
#include "actions/integrations/KA_PostTweet.h"
#include "actions/integrations/KA_RekordoVue.h"
#include "actions/integrations/KA_Streamlabs.h"
#include "actions/integrations/KA_StreamlabsOBS.h"
#include "actions/integrations/KA_TipeeeStream.h"
#include "actions/integrations/KA_Twitch.h"
#include "actions/integrations/KA_TwitterName.h"
#include "actions/integrations/KA_XSplit.h"
#include "bridges/xsplit/XSplitQt.h"
#include "profiles/KTXProfileActionSettings.h"

#include <QCoreApplication>
#include <QObject>

#include <map>
#include <memory>
#include <typeindex>
#include <typeinfo>

using namespace actionstest;

namespace {

// Prefix shared by the served identifiers, so the tables below hold only suffixes: P +
// "system.open" gives "com.korvain.tessalypad.system.open", and uuid.substr(P.size()) gives the
// suffix back.
const std::string P = "com.korvain.tessalypad.";

// Builds one table row, pairing the full identifier with the type_index of T itself. The
// comparison made with it is therefore exact: an action of a class derived from T would not match
// the row.
template <typename T> std::pair<std::string, std::type_index> served(const std::string& suffix)
{
    return {P + suffix, std::type_index(typeid(T))};
}

// The built-in keys: folders and rotation, routines, system and sound keys.
bool isBuiltIn(const std::string& uuid)
{
    // rfind with position 0 tries a match at the very start only, which makes it a prefix test.
    // The dot that ends each group keeps a longer group name from matching: P + "system.open" is
    // built in, P + "obs.scene" is not.
    for (const char* group : {"profile.", "multiactions.", "system.", "soundboard."})
        if (uuid.rfind(P + group, 0) == 0)
            return true;
    return false;
}

// Every identifier the factory serves, with its class.
const std::vector<std::pair<std::string, std::type_index>>& servedTable()
{
    // Built on the first call and shared by the tests that walk it. A class that serves several
    // identifiers has a row for each. A new row also needs the row count in the first test raised,
    // and an entry in the routine list if its action can run in a routine.
    static const std::vector<std::pair<std::string, std::type_index>> table = {
        served<KA_SwitchProfile>("profile.openchild"),
        served<KA_SwitchProfile>("profile.backtoparent"),
        served<KA_RotateProfiles>("profile.rotate"),
        served<KA_MultiActions>("multiactions.routine"),
        served<KA_MultiActionsDelay>("multiactions.delay"),
        served<KA_OBS>("obs.scene"),
        served<KA_OBS>("obs.mixeraudio"),
        served<KA_OBS>("obs.source"),
        served<KA_OBS>("obs.stream"),
        served<KA_OBS>("obs.record"),
        served<KA_StreamlabsOBS>("streamlabsobs.scene"),
        served<KA_StreamlabsOBS>("streamlabsobs.mixeraudio"),
        served<KA_StreamlabsOBS>("streamlabsobs.source"),
        served<KA_StreamlabsOBS>("streamlabsobs.stream"),
        served<KA_StreamlabsOBS>("streamlabsobs.record"),
        served<KA_PostTweet>("twitter.tweet"),
        served<KA_TwitterName>("twitter.name"),
        served<KA_LiveChat>("livechat.message"),
        served<KA_LiveChat>("livechat.playad"),
        served<KA_LiveChat>("livechat.viewers"),
        served<KA_Mixer>("mixer.message"),
        served<KA_Mixer>("mixer.clear"),
        served<KA_Mixer>("mixer.slowchat"),
        served<KA_Mixer>("mixer.viewers"),
        served<KA_Streamlabs>("streamlabs.alert"),
        served<KA_Streamlabs>("streamlabs.alert.pause"),
        served<KA_Streamlabs>("streamlabs.alert.mute"),
        served<KA_Streamlabs>("streamlabs.alert.mediasharing"),
        served<KA_Streamlabs>("streamlabs.alert.skip"),
        served<KA_Streamlabs>("streamlabs.playcredits"),
        served<KA_Streamlabs>("streamlabs.emptyjar"),
        served<KA_Streamlabs>("streamlabs.spinwheel"),
        served<KA_Streamlabs>("streamlabs.changeprofile"),
        served<KA_Twitch>("twitch.chatmessage"),
        served<KA_Twitch>("twitch.viewers"),
        served<KA_Twitch>("twitch.createclip"),
        served<KA_Twitch>("twitch.openlastclip"),
        served<KA_Twitch>("twitch.subchat"),
        served<KA_Twitch>("twitch.slowchat"),
        served<KA_Twitch>("twitch.followerschat"),
        served<KA_Twitch>("twitch.playad"),
        served<KA_Twitch>("twitch.streamtitle"),
        served<KA_Twitch>("twitch.emotechat"),
        served<KA_HotKey>("system.hotkey"),
        served<KA_HotKey>("system.hotkeyswitch"),
        served<KA_Execute>("system.open"),
        served<KA_Execute>("system.website"),
        served<KA_Multimedia>("system.multimedia"),
        served<KA_KeyBrightness>("system.keybrightness"),
        served<KA_Text>("system.text"),
        served<KA_RekordoVue>("rekordovue.scene"),
        served<KA_RekordoVue>("rekordovue.record"),
        served<KA_RekordoVue>("rekordovue.stream"),
        served<KA_RekordoVue>("rekordovue.livecommentary"),
        served<KA_RekordoVue>("rekordovue.screenshot"),
        served<KA_RekordoVue>("rekordovue.backsnaprecord"),
        served<KA_TipeeeStream>("tipeeestream.sceneelement"),
        served<KA_XSplit>("xsplit.scene"),
        served<KA_XSplit>("xsplit.source"),
        served<KA_XSplit>("xsplit.mediasource"),
        served<KA_XSplit>("xsplit.record"),
        served<KA_XSplit>("xsplit.screenshot"),
        served<KA_XSplit>("xsplit.output"),
        served<KA_XSplit>("xsplit.microphone"),
        served<KA_XSplit>("xsplit.speakers"),
        served<KA_SoundBoard>("soundboard.playaudio"),
        served<KA_StopSoundBoard>("soundboard.stopaudioplay"),
    };
    return table;
}

// Makes an action the way a stored key does: a record with a fixed name and the given settings
// goes to the factory together with the identifier. The name "Stored name" lets a test tell
// whether a name came from the record or from the catalogue.
std::unique_ptr<KTXAction> create(const std::string& uuid, const nlohmann::json& settings = nlohmann::json())
{
    auto record = KTXProfileActionSettings::Create(uuid, "Stored name", 1);
    // The settings have to be in the record before the factory sees it, since the action is built
    // from the record in the next statement.
    record->Settings = settings;
    // release() ends this function's ownership of the record, so it must not be touched or freed
    // here afterwards. The raw pointer the factory returns goes straight into a unique_ptr, which
    // makes the caller the owner of the action.
    return std::unique_ptr<KTXAction>(KTXActionCreator::CreateNewAction(uuid, record.release()));
}

class FactoryTest : public ::testing::Test
{
protected:
    // Runs before each test, but the loading itself happens once per process. The tests need it
    // because definitions, and the makers of the probe actions, come from there.
    void SetUp() override { ensureCatalogue(); }
};

} // namespace

// Creates an action for each row of the table and compares its dynamic class, identifier and
// definition. The trace names the identifier, so a failure inside the loop can be told apart from
// the other rows.
TEST_F(FactoryTest, EveryServedIdentifierGetsItsClassWithTheCatalogueDefinition)
{
    // Guards the loop against a table that lost a row, which would otherwise just test less and
    // still pass. The count changes together with the table.
    ASSERT_EQ(servedTable().size(), 67u);
    // Opened before the loop so that the check after it covers the creation of every row.
    LogCapture log;
    for (const auto& [uuid, type] : servedTable()) {
        SCOPED_TRACE(uuid);
        auto action = create(uuid);
        ASSERT_TRUE(action);
        // typeid of the dereferenced pointer gives the class of the object, not KTXAction, because
        // the type is polymorphic.
        EXPECT_EQ(std::type_index(typeid(*action)), type);
        EXPECT_EQ(action->GetUUID(), uuid);
        EXPECT_NE(action->GetDefinition(), nullptr);
        EXPECT_FALSE(action->GetName().empty());
        EXPECT_GE(action->GetStatesCount(), 1u);
        // The QObject-based classes are reachable as QObject, the profile
        // actions are not.
        const bool profileAction =
            type == std::type_index(typeid(KA_SwitchProfile)) || type == std::type_index(typeid(KA_RotateProfiles));
        // A cross-cast: KTXAction is not itself a QObject, so the cast succeeds only where the
        // concrete class has QObject as a base too. Comparing with the flag checks both
        // directions: null for the two profile classes, non-null for the rest.
        EXPECT_EQ(dynamic_cast<QObject*>(action.get()) == nullptr, profileAction);
    }
    // Both messages the factory logs when it falls back to the placeholder begin with these words,
    // as the next test shows, so their absence means no row took that path.
    EXPECT_FALSE(log.contains("Trying to create"));
}

// Covers the two ways into the placeholder, which differ in what is left to show: an identifier
// missing from the catalogue has only its record, while one without a class still has its
// definition.
TEST_F(FactoryTest, IdentifiersThatCannotRunBecomeThePlaceholder)
{
    LogCapture log;
    // Not in the catalogue: no definition, the record's name.
    auto unknown = create(P + "nowhere.action");
    ASSERT_TRUE(dynamic_cast<KTXUnknownAction*>(unknown.get()));
    // With no definition the action answers the common placeholder identifier, not the one asked
    // for. The requested one lives on in the settings record, where the clone test reads it.
    EXPECT_EQ(unknown->GetUUID(), kUnknownActionUUID);
    EXPECT_EQ(unknown->GetName(), "Stored name");
    EXPECT_EQ(unknown->GetStatesCount(), 0u);
    EXPECT_TRUE(log.contains("Trying to create an action from an unknown type " + P + "nowhere.action"));

    // In the catalogue but served by no class: the definition stays.
    auto orphan = create(kOrphan);
    ASSERT_TRUE(dynamic_cast<KTXUnknownAction*>(orphan.get()));
    EXPECT_EQ(orphan->GetUUID(), kOrphan);
    // The record says "Stored name" here as well, so this answer shows that the definition's name
    // wins over the record's when there is a definition.
    EXPECT_EQ(orphan->GetName(), "Orphan");
    EXPECT_TRUE(log.contains(std::string("Trying to create an action ") + kOrphan +
                             " but could not find action implementation"));

    // The placeholder never runs and names itself on the key.
    EXPECT_FALSE(unknown->isConfigured());
    EXPECT_FALSE(unknown->ProcessKeyDown());
    EXPECT_FALSE(unknown->ProcessKeyUp());
    std::string title;
    EXPECT_TRUE(unknown->customTitle(title, true));
    EXPECT_EQ(title, "Stored name");
    // Neither a definition nor a record: nothing is left to take a name from, so the title falls
    // back to "Unknown". The same string is reused, so that answer also has to replace "Stored
    // name" from the call before.
    auto nameless = std::unique_ptr<KTXAction>(KTXActionCreator::CreateNewAction(P + "nowhere", nullptr));
    EXPECT_TRUE(nameless->customTitle(title, false));
    EXPECT_EQ(title, "Unknown");
    // Starts out null, so a non-null picture afterwards can only have come from customImage.
    QPixmap picture;
    EXPECT_TRUE(unknown->customImage(picture, true));
    EXPECT_FALSE(picture.isNull());
}

// A key whose plugin is missing survives a copy whole: identifier, name,
// state, titles, images and settings.
TEST_F(FactoryTest, CloneOfThePlaceholderKeepsTheWholeRecord)
{
    const nlohmann::json settings = {{"Path", "/usr/bin/tool"}, {"Count", 3}};
    // Three states with the last one current, and properties for states 0 and 2 only. The values
    // differ from state to state, so a copy that kept just the current state, or just the first,
    // would fail below.
    auto record = std::make_unique<KTXProfileActionSettings>(
        P + "gone.plugin", "Gone", 3, 2,
        KTXProfileActionSettings::StatePropertyMap{{0, {{"Title", "Hello"}, {"Image", "state0.png"}}},
                                                   {2, {{"TitleAlignment", "top"}, {"Image", "state2.png"}}}},
        settings);
    const std::unique_ptr<KTXAction> original(KTXActionCreator::CreateNewAction(P + "gone.plugin", record.release()));
    for (const KTXAction* source : {original.get()}) {
        const std::unique_ptr<KTXAction> copy(source->Clone());
        ASSERT_TRUE(dynamic_cast<KTXUnknownAction*>(copy.get()));
        const KTXProfileActionSettings* kept = copy->GetSettingsRecord();
        ASSERT_TRUE(kept);
        // The copy needs a record of its own; with a shared one, a change made through either
        // action would show in the other.
        EXPECT_NE(kept, source->GetSettingsRecord());
        EXPECT_EQ(kept->UUID, P + "gone.plugin");
        EXPECT_EQ(kept->Name, "Gone");
        EXPECT_EQ(kept->StateCount, 3u);
        EXPECT_EQ(kept->State, 2u);
        // The title is stored under state 0 while the current state is 2, and GetTitle still finds
        // it.
        EXPECT_EQ(kept->GetTitle(), "Hello");
        EXPECT_EQ(kept->GetStateImage(2), "state2.png");
        // Alignments are stored as words and read as numbers: "top" gives 1 here, and "middle"
        // gives 2 in the next test.
        EXPECT_EQ(kept->GetTitleAlignment(2), 1);
        EXPECT_EQ(copy->getSettings(), settings);
        // Storing writes the action's settings back into its record. For a placeholder this must
        // leave the same JSON behind, or saving a page would lose the settings of a key whose
        // plugin is missing.
        copy->StoreSettingsInProfileRecord();
        EXPECT_EQ(kept->Settings, settings);
    }
    // A placeholder with a definition keeps it too.
    auto orphan = create(kOrphan, {{"a", 1}});
    const std::unique_ptr<KTXAction> orphanCopy(orphan->Clone());
    // Had the copy lost its definition, this would be kUnknownActionUUID instead.
    EXPECT_EQ(orphanCopy->GetUUID(), kOrphan);
    // The extra parentheses keep the comma inside the braces from being read as a separator of
    // macro arguments.
    EXPECT_EQ(orphanCopy->getSettings(), (nlohmann::json{{"a", 1}}));
}

// The same promise as for the placeholder, now for an action with a live class: the copy goes
// through the factory's probe maker and must come out as a ProbeAction with state 1 of 2 still
// current.
TEST_F(FactoryTest, CloneCopiesStateTitlesImagesAlignmentsAndSettings)
{
    // A probe keeps its settings as given, whatever they hold.
    const std::string uuid = kProbeTwoStates;
    auto record = std::make_unique<KTXProfileActionSettings>(
        uuid, "", 2, 1,
        KTXProfileActionSettings::StatePropertyMap{{0, {{"Title", "Mute"}, {"Image", "a.png"}}},
                                                   {1, {{"Image", "b.png"}, {"TitleAlignment", "middle"}}}},
        nlohmann::json{{"Keys", {1, 2}}});
    const std::unique_ptr<KTXAction> original(KTXActionCreator::CreateNewAction(uuid, record.release()));
    original->setSettings(nlohmann::json{{"Keys", {1, 2}}});
    const std::unique_ptr<KTXAction> copy(original->Clone());
    ASSERT_TRUE(dynamic_cast<ProbeAction*>(copy.get()));
    EXPECT_EQ(copy->GetCurrentStateIndex(), 1);
    // State 1 is current but only state 0 has a title, so this again reads the title from another
    // state than the current one.
    EXPECT_EQ(copy->GetTitle(), "Mute");
    EXPECT_EQ(copy->GetTitleAlignment(1), 2);
    EXPECT_EQ(copy->GetSettingsRecord()->GetStateImage(0), "a.png");
    EXPECT_EQ(copy->GetSettingsRecord()->GetStateImage(1), "b.png");
    EXPECT_EQ(copy->GetSettingsRecord()->Settings, (nlohmann::json{{"Keys", {1, 2}}}));

    // A routine step keeps the flag only where the copy can run in a routine.
    original->isRoutineStep = true;
    // A probe's canRunInRoutine answers false unless runsInRoutine is set, so its copy drops the
    // flag although the original has it. The delay action below can run in a routine, and its copy
    // keeps it.
    EXPECT_FALSE(std::unique_ptr<KTXAction>(original->Clone())->isRoutineStep);
    auto delay = create(P + "multiactions.delay");
    delay->isRoutineStep = true;
    EXPECT_TRUE(std::unique_ptr<KTXAction>(delay->Clone())->isRoutineStep);
}

TEST_F(FactoryTest, DefaultSettingsRecordAndStateLimits)
{
    // Here the factory makes the record itself from the identifier and the name; the caller passes
    // neither settings nor a state count, yet the record ends up with two states.
    const std::unique_ptr<KTXAction> action(
        KTXActionCreator::CreateActionWithDefaultSettings(P + "system.hotkeyswitch", "Switch"));
    ASSERT_TRUE(action->GetSettingsRecord());
    EXPECT_EQ(action->GetSettingsRecord()->StateCount, 2u);
    EXPECT_EQ(action->GetSettingsRecord()->Name, "Switch");
    // With two states the valid indices are 0 and 1. State 1 is set first so that the refused
    // values 2 and -1 can be seen to leave it alone, rather than fall back to 0.
    action->SetCurrentStateIndex(1);
    EXPECT_EQ(action->GetCurrentStateIndex(), 1);
    action->SetCurrentStateIndex(2); // at the count: refused
    EXPECT_EQ(action->GetCurrentStateIndex(), 1);
    action->SetCurrentStateIndex(-1);
    EXPECT_EQ(action->GetCurrentStateIndex(), 1);

    // Without a record every getter answers its neutral value.
    const std::unique_ptr<KTXAction> bare(KTXActionCreator::CreateNewAction(P + "system.open", nullptr));
    EXPECT_EQ(bare->GetCurrentStateIndex(), 0);
    EXPECT_EQ(bare->GetTitle(), "");
    EXPECT_EQ(bare->GetTitleAlignment(0), 0);
    // None of these three calls may create a record or fail without one; the null check after them
    // covers them together. A null source for CreateSettingsRecord counts as nothing to copy.
    bare->SetTitle("ignored");
    bare->StoreSettingsInProfileRecord();
    bare->CreateSettingsRecord(nullptr);
    EXPECT_EQ(bare->GetSettingsRecord(), nullptr);
    auto source = KTXProfileActionSettings::Create(P + "system.open", "Open", 1);
    bare->CreateSettingsRecord(source.get());
    ASSERT_NE(bare->GetSettingsRecord(), nullptr);
    // The action takes a copy: its record is another object with the same name, and the source
    // stays with its unique_ptr.
    EXPECT_NE(bare->GetSettingsRecord(), source.get());
    EXPECT_EQ(bare->GetSettingsRecord()->Name, "Open");
}

// The integration classes: bridge bits, routine answers, and the settings
// they are given come back whole, so a save never wipes such a key.
TEST_F(FactoryTest, IntegrationClassesAnswerMaskRoutineAndKeepSettings)
{
    // Expected bridge bits by suffix. A 0 means that the key asks for no bridge, which holds for
    // web services such as Twitch as well as for a plain hotkey.
    const std::map<std::string, KTXBridgeMask> masks = {
        {"rekordovue.scene", kKTXBridgeRekordoVue},
        {"obs.record", kKTXBridgeOBS},
        {"xsplit.output", kKTXBridgeXSplit},
        {"streamlabsobs.stream", kKTXBridgeStreamlabsOBS},
        {"twitch.viewers", 0},
        {"twitter.tweet", 0},
        {"tipeeestream.sceneelement", 0},
        {"system.hotkey", 0},
    };
    for (const auto& [suffix, bit] : masks) {
        SCOPED_TRACE(suffix);
        // Starts with a bit already set, to show that prepareForDisplay adds to the mask and does
        // not assign it. One mask can then gather the needs of several keys: "obs.record" must
        // give 0x100 | kKTXBridgeOBS, and "twitch.viewers" must leave 0x100.
        KTXBridgeMask mask = 0x100;
        create(P + suffix)->prepareForDisplay(mask);
        EXPECT_EQ(mask, 0x100 | bit);
    }
    // Suffixes of the actions that may be steps of a routine. The loop below checks every row of
    // the table against this list, so an action missing here is expected to answer false.
    const std::vector<std::string> routine = {"twitter.tweet",  "livechat.message",   "mixer.message",
                                              "mixer.clear",    "twitch.chatmessage", "system.open",
                                              "system.website", "multiactions.delay"};
    for (const auto& [uuid, type] : servedTable()) {
        SCOPED_TRACE(uuid);
        // Cuts the common prefix off before the search: "com.korvain.tessalypad.system.open" is
        // looked up as "system.open".
        const bool expected = std::find(routine.begin(), routine.end(), uuid.substr(P.size())) != routine.end();
        const nlohmann::json settings = {{"Scene", "Intro"}, {"Account", {{"id", 7}}}};
        auto action = create(uuid, settings);
        EXPECT_EQ(action->canRunInRoutine(), expected);
        // The built-in keys read and write their own fields (their own tests
        // cover them); only the integration keys keep what they are given.
        if (isBuiltIn(uuid))
            continue;
        // The XSplit and capture-application keys read and write their own
        // fields (tests/actions/xsplitkeys, tests/actions/capturekeys).
        if (uuid.rfind(P + "xsplit.", 0) == 0 || uuid.rfind(P + "rekordovue.", 0) == 0)
            continue;
        // The OBS keys read and write their own four texts (their own suite
        // covers them).
        if (uuid.rfind(P + "obs.", 0) == 0)
            continue;
        // So do the Streamlabs OBS keys (tests/actions/slobskeys).
        if (uuid.rfind(P + "streamlabsobs.", 0) == 0)
            continue;
        // And the Twitch keys (tests/actions/twitchkeys).
        if (uuid.rfind(P + "twitch.", 0) == 0)
            continue;
        // And the Streamlabs and TipeeeStream keys (tests/actions/streamlabskeys,
        // tests/actions/tipeeekeys).
        if (uuid.rfind(P + "streamlabs.", 0) == 0 || uuid.rfind(P + "tipeeestream.", 0) == 0)
            continue;
        // And the tweet, Twitter-name, YouTube live-chat and Mixer keys
        // (tests/actions/tweetkeys, tests/actions/chatkeys).
        if (uuid.rfind(P + "twitter.", 0) == 0 || uuid.rfind(P + "livechat.", 0) == 0 ||
            uuid.rfind(P + "mixer.", 0) == 0)
            continue;
        EXPECT_EQ(action->getSettings(), settings);
        action->setSettings(nlohmann::json{{"changed", true}});
        action->StoreSettingsInProfileRecord();
        EXPECT_EQ(action->GetSettingsRecord()->Settings, (nlohmann::json{{"changed", true}}));
        EXPECT_FALSE(action->isConfigured());
    }
}

// Without its plugin the XSplit client is not connected: a key's
// subscription goes no further than asking that, so an answer the client
// hands out afterwards does not reach the key.
TEST_F(FactoryTest, XSplitSubscriptionAsksTheClientOnlyWhetherItIsConnected)
{
    XSplitQt* client = XSplitQt::GetInstance();
    ASSERT_NE(client, nullptr);
    // The precondition of the whole test: with a connected client the subscription would go
    // further and the outcome would mean something else.
    ASSERT_FALSE(client->IsConnected());
    auto action = create(P + "xsplit.scene", nlohmann::json{{"sceneIndex", 3}});
    // Read before subscribing, because it picks the answer emitted below (4 for state 0, otherwise
    // 3) and is the value the state must still have at the end.
    const int state = action->GetCurrentStateIndex();
    // The cast to a reference throws std::bad_cast if the factory returned another class, so the
    // test cannot go on with a wrong action.
    dynamic_cast<KA_XSplit&>(*action).SubscribeToXSplitState();
    // An answer that would change the key's state, were it waiting for one.
    emit client->SignalActiveSceneAnswer(state == 0 ? 4u : 3u);
    // Delivers calls that are still queued. Without this, a subscribed key on a queued connection
    // would not have reacted yet and the check below would pass for the wrong reason.
    QCoreApplication::processEvents();
    EXPECT_EQ(action->GetCurrentStateIndex(), state);
}
