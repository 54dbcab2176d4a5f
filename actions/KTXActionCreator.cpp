/*
 * Turns an action identifier into a live action object. The catalogue supplies the definition, a
 * table maps the identifier's suffix to a class, and that class's constructor receives the
 * definition together with the record. An identifier that fails either lookup still yields an
 * object, a KTXUnknownAction, so the record always finds an owner. Makers registered for testing
 * are consulted before both outcomes and replace the normal choice.
 */
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionCreatorTesting.h"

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
#include "foundation/DebugLog.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileActionSettings.h"

#include <map>

ORV_DBG_MODULE("KTXActionCreator")

namespace {

using Maker = KTXAction* (*)(const KTXPluginAction*, KTXProfileActionSettings*);

// Wraps a constructor, whose address cannot be taken, in a plain function. All classes thus share
// one pointer type and fit in the same table, provided they accept these two arguments.
template <typename Action> KTXAction* make(const KTXPluginAction* definition, KTXProfileActionSettings* record)
{
    return new Action(definition, record);
}

// One class and the identifiers it serves. Several suffixes may share a maker, and the class then
// tells its kinds apart by identifier, as KA_SwitchProfile does.
struct ClassEntry
{
    Maker maker;
    std::vector<const char*> suffixes;
};

// The classes in comparison order, each with the identifiers it serves
// ("com.korvain.tessalypad." followed by the suffix).
const std::vector<ClassEntry>& classTable()
{
    // Built on the first call and reused afterwards. A new action class needs an entry here, or
    // its identifiers end up as KTXUnknownAction even when the catalogue knows them.
    static const std::vector<ClassEntry> table = {
        {make<KA_SwitchProfile>, {"profile.openchild", "profile.backtoparent"}},
        {make<KA_RotateProfiles>, {"profile.rotate"}},
        {make<KA_MultiActions>, {"multiactions.routine"}},
        {make<KA_MultiActionsDelay>, {"multiactions.delay"}},
        {make<KA_OBS>, {"obs.scene", "obs.mixeraudio", "obs.source", "obs.stream", "obs.record"}},
        {make<KA_StreamlabsOBS>,
         {"streamlabsobs.scene", "streamlabsobs.mixeraudio", "streamlabsobs.source", "streamlabsobs.stream",
          "streamlabsobs.record"}},
        {make<KA_PostTweet>, {"twitter.tweet"}},
        {make<KA_TwitterName>, {"twitter.name"}},
        {make<KA_LiveChat>, {"livechat.message", "livechat.playad", "livechat.viewers"}},
        {make<KA_Mixer>, {"mixer.message", "mixer.clear", "mixer.slowchat", "mixer.viewers"}},
        {make<KA_Streamlabs>,
         {"streamlabs.alert", "streamlabs.alert.pause", "streamlabs.alert.mute", "streamlabs.alert.mediasharing",
          "streamlabs.alert.skip", "streamlabs.playcredits", "streamlabs.emptyjar", "streamlabs.spinwheel",
          "streamlabs.changeprofile"}},
        {make<KA_Twitch>,
         {"twitch.chatmessage", "twitch.viewers", "twitch.createclip", "twitch.openlastclip", "twitch.subchat",
          "twitch.slowchat", "twitch.followerschat", "twitch.playad", "twitch.streamtitle", "twitch.emotechat"}},
        {make<KA_HotKey>, {"system.hotkey", "system.hotkeyswitch"}},
        {make<KA_Execute>, {"system.open", "system.website"}},
        {make<KA_Multimedia>, {"system.multimedia"}},
        {make<KA_KeyBrightness>, {"system.keybrightness"}},
        {make<KA_Text>, {"system.text"}},
        {make<KA_RekordoVue>,
         {"rekordovue.scene", "rekordovue.record", "rekordovue.stream", "rekordovue.livecommentary",
          "rekordovue.screenshot", "rekordovue.backsnaprecord"}},
        {make<KA_TipeeeStream>, {"tipeeestream.sceneelement"}},
        {make<KA_XSplit>,
         {"xsplit.scene", "xsplit.source", "xsplit.mediasource", "xsplit.record", "xsplit.screenshot", "xsplit.output",
          "xsplit.microphone", "xsplit.speakers"}},
        {make<KA_SoundBoard>, {"soundboard.playaudio"}},
        {make<KA_StopSoundBoard>, {"soundboard.stopaudioplay"}},
    };
    return table;
}

constexpr char kIdentifierPrefix[] = "com.korvain.tessalypad.";

using TestMaker = std::function<KTXAction*(const KTXPluginAction*, KTXProfileActionSettings*)>;
std::map<std::string, TestMaker>& testMakers()
{
    // Allocated once and never deleted, so the map stays usable while other static objects are
    // being destroyed at exit.
    static std::map<std::string, TestMaker>* makers = new std::map<std::string, TestMaker>();
    return *makers;
}

// Strips the common prefix and compares the rest with each suffix in table order. For example,
// "com.korvain.tessalypad.system.text" leaves "system.text", which gives the maker of KA_Text.
// Null means that no class serves the identifier.
Maker findMaker(const std::string& identifier)
{
    const std::string prefix(kIdentifierPrefix);
    // An identifier shorter than the prefix compares unequal, so the substr below always starts
    // within the string.
    if (identifier.compare(0, prefix.size(), prefix) != 0)
        return nullptr;
    const std::string suffix = identifier.substr(prefix.size());
    for (const ClassEntry& entry : classTable())
        for (const char* served : entry.suffixes)
            if (suffix == served)
                return entry.maker;
    return nullptr;
}

} // namespace

// Takes over record on each path by passing it to the new action, whose destructor deletes it. The
// caller owns the returned action and must not delete the record itself.
KTXAction* KTXActionCreator::CreateNewAction(const std::string& identifier, KTXProfileActionSettings* record)
{
    const KTXPluginAction* definition = KTXPluginManager::GetInstance()->FindAction(identifier);
    // Looked up before the definition is checked, so a test can serve an identifier the catalogue
    // lacks. Its maker must then cope with a null definition.
    auto test = testMakers().find(identifier);
    if (test != testMakers().end())
        return test->second(definition, record);
    if (!definition) {
        KTXLOG("Trying to create an action from an unknown type %s", identifier.c_str());
        // With no definition, the action reports kUnknownActionUUID as its identifier, but the
        // record it was given stays with it.
        return new KTXUnknownAction(nullptr, record);
    }
    if (Maker maker = findMaker(identifier))
        return maker(definition, record);
    KTXLOG("Trying to create an action %s but could not find action implementation", identifier.c_str());
    // Here the definition is known and passed on, so the placeholder still reports the real
    // identifier and name.
    return new KTXUnknownAction(definition, record);
}

KTXAction* KTXActionCreator::CreateActionWithDefaultSettings(const std::string& identifier, const std::string& name)
{
    // The record is created with as many states as the catalogue lists for the identifier, and
    // release() hands it over to the new action.
    const unsigned int stateCount = KTXPluginManager::GetInstance()->GetActionStateCount(identifier);
    return CreateNewAction(identifier, KTXProfileActionSettings::Create(identifier, name, stateCount).release());
}

void KTXActionCreator_SetMakerForTesting(const std::string& identifier, TestMaker maker)
{
    // An empty function removes the entry, which brings back the normal lookup for that
    // identifier. A second maker for the same identifier replaces the first.
    if (maker)
        testMakers()[identifier] = std::move(maker);
    else
        testMakers().erase(identifier);
}
