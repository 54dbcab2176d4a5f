/*
 * Turns a key's kind and its four stored ids into requests to the Streamlabs OBS connection, and
 * turns that connection's reports back into the key's state. The constructor loads the ids and
 * subscribes to the reports its kind needs; a press passes isConfigured, sends one request and
 * leaves the state alone. The report slots later set the state, 0 while the thing is on and 1
 * while it is off. Scene, source and mixer presses also connect an error slot, which the next
 * matching report or the first error disconnects again.
 */
#include "actions/integrations/KA_StreamlabsOBS.h"
#include "actions/integrations/KA_StreamlabsOBSTesting.h"

#include "actions/integrations/KTXProgramActionState.h"
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXSafeConnect.h"
#include "profiles/KTXProfileActionSettings.h"

ORV_DBG_MODULE("KA_StreamlabsOBS")

namespace {

// setSettings and getSettings share these names, so what one writes the other finds. Changing a
// name makes that id read as empty in settings saved before.
constexpr char kSceneCollectionKey[] = "sceneCollection";
constexpr char kSceneIdKey[] = "sceneId";
constexpr char kSceneItemIdKey[] = "sceneItemId";
constexpr char kSourceIdKey[] = "sourceId";

// A reference to one function-local static, so the testing setter and isProcessRunning work on the
// same object, built on first use.
std::function<bool(const std::string&)>& processLookup()
{
    static std::function<bool(const std::string&)> lookup;
    return lookup;
}

bool isProcessRunning(const std::string& name)
{
    // An empty std::function tests false and leads to the real check; calling it while empty would
    // throw.
    if (processLookup())
        return processLookup()(name);
    return isOtherInstanceRunning(name);
}

// Streamlabs OBS, or else its Preview, runs.
bool streamlabsOBSRunning()
{
    return isProcessRunning(GetStreamlabsObsExeName()) || isProcessRunning(GetStreamlabsObsPreviewExeName());
}

// The text under key; empty when it is missing or holds another type, the
// latter also noted in badKeys.
std::string textOf(const nlohmann::json& settings, const char* key, std::string* badKeys)
{
    // Leaves without an entry in badKeys: setSettings logs a non-object once itself, so the four
    // reads need not repeat it.
    if (!settings.is_object())
        return std::string();
    const auto found = settings.find(key);
    if (found == settings.end())
        return std::string();
    // Tested before get, which throws on another type. The separator comes only from the second
    // name on: bad sceneId and sourceId give "sceneId, sourceId". A JSON null counts as another
    // type too.
    if (!found->is_string()) {
        *badKeys += badKeys->empty() ? key : std::string(", ") + key;
        return std::string();
    }
    return found->get<std::string>();
}

} // namespace

KA_StreamlabsOBS::KA_StreamlabsOBS(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXOBSKeyAction(definition, record, "com.korvain.tessalypad.streamlabsobs.")
{
    // Comes before the subscriptions, so that the first report is compared with the stored ids.
    // Without a record all four stay empty.
    if (record)
        setSettings(record->Settings);

    KTXStreamlabsOBSConnectionManager* manager = KTXStreamlabsOBSConnectionManager::GetInstance();
    if (!manager)
        return;
    // Only a key with a second state has an index 1 to go to.
    if (!manager->IsConnected() && GetStatesCount() > 1)
        SetCurrentStateIndex(1);
    // Connected ahead of the switch, so every kind falls back to state 1 when Streamlabs OBS ends.
    KTXSafeConnect::Connect(manager, &KTXStreamlabsOBSConnectionManager::streamlabsOBS_Terminated, this,
                            &KA_StreamlabsOBS::onStreamLabsOBS_Terminated);
    switch (mKind) {
    case Kind::Stream:
        // The signals tell only of changes, so a stream already running when the key is made has
        // to be asked for here.
        SetCurrentStateIndex(manager->IsStreaming() ? 0 : 1);
        KTXSafeConnect::Connect(manager, &KTXStreamlabsOBSConnectionManager::streamingStarted, this,
                                &KA_StreamlabsOBS::onStreamingStarted);
        KTXSafeConnect::Connect(manager, &KTXStreamlabsOBSConnectionManager::streamingStopped, this,
                                &KA_StreamlabsOBS::onStreamingStopped);
        break;
    case Kind::Record:
        SetCurrentStateIndex(manager->IsRecording() ? 0 : 1);
        KTXSafeConnect::Connect(manager, &KTXStreamlabsOBSConnectionManager::recordingStarted, this,
                                &KA_StreamlabsOBS::onRecordingStarted);
        KTXSafeConnect::Connect(manager, &KTXStreamlabsOBSConnectionManager::recordingStopped, this,
                                &KA_StreamlabsOBS::onRecordingStopped);
        break;
    case Kind::Scene:
        KTXSafeConnect::Connect(manager, &KTXStreamlabsOBSConnectionManager::sceneSwitched, this,
                                &KA_StreamlabsOBS::onSceneChagned);
        break;
    case Kind::MixerAudio:
        // Mixer and source keys share one slot: it takes no arguments and asks the manager afresh,
        // according to the kind.
        KTXSafeConnect::Connect(manager, &KTXStreamlabsOBSConnectionManager::sourcesChanged, this,
                                &KA_StreamlabsOBS::onSourcesUpdated);
        break;
    case Kind::Source:
        KTXSafeConnect::Connect(manager, &KTXStreamlabsOBSConnectionManager::sceneItemsChanged, this,
                                &KA_StreamlabsOBS::onSourcesUpdated);
        break;
    case Kind::Other:
        KTXLOG("%s is no Streamlabs OBS action; its key does nothing", GetUUID().c_str());
        break;
    }
}

void KA_StreamlabsOBS::prepareForDisplay(KTXBridgeMask& mask)
{
    // Or-ed in, so that bits already set in the mask survive.
    mask |= kKTXBridgeStreamlabsOBS;
}

// Goes from the cheapest demand to the most specific, each kind leaving as soon as its own ids are
// covered. ProcessKeyDown relies on this for its ids and checks none itself.
bool KA_StreamlabsOBS::isConfigured() const
{
    if (!streamlabsOBSRunning())
        return false;
    KTXStreamlabsOBSConnectionManager* manager = KTXStreamlabsOBSConnectionManager::GetInstance();
    if (!manager)
        return false;
    switch (mKind) {
    case Kind::Stream:
    case Kind::Record:
        return true;
    case Kind::Other:
        return false;
    default:
        break;
    }
    if (sceneCollection.empty())
        return false;
    // A mixer source belongs to no scene, so its key skips this test.
    if (mKind != Kind::MixerAudio && (sceneId.empty() || !manager->CollectionContainsScene(sceneCollection, sceneId)))
        return false;
    // A scene key may name a collection that is not active, as MakeSceneActive is given the
    // collection too.
    if (mKind == Kind::Scene)
        return true;
    if (sourceId.empty())
        return false;
    if (manager->IsConnected()) {
        if (sceneCollection != manager->GetActiveSceneCollection())
            return false;
    } else {
        // A side effect in a const query: merely asking whether the key is configured can start a
        // connection attempt. The answer below does not wait for it.
        manager->ReconnectIfNeeded();
    }
    if (mKind == Kind::Source)
        return !sceneItemId.empty() && manager->SceneHasItem(sceneId, sceneItemId, sourceId);
    return manager->HasSource(sourceId);
}

// True means that the request was handed over, not that Streamlabs OBS carried it out.
bool KA_StreamlabsOBS::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    KTXStreamlabsOBSConnectionManager* manager = KTXStreamlabsOBSConnectionManager::GetInstance();
    if (!manager)
        return false;
    switch (mKind) {
    case Kind::Scene:
        // Connected before the request, so that an error raised during the call itself is not
        // missed.
        KTXSafeConnect::Connect(manager, &KTXStreamlabsOBSConnectionManager::sceneSwitchingErrorReceived, this,
                                &KA_StreamlabsOBS::onGettingSceneChangeError);
        manager->MakeSceneActive(sceneCollection, sceneId);
        return true;
    case Kind::Source:
        KTXSafeConnect::Connect(manager, &KTXStreamlabsOBSConnectionManager::sourceVisibilityErrorReceived, this,
                                &KA_StreamlabsOBS::onGettingSourceVisibilityError);
        manager->ToggleSceneItemVisibility(sceneId, sceneItemId, sourceId);
        return true;
    case Kind::MixerAudio:
        KTXSafeConnect::Connect(manager, &KTXStreamlabsOBSConnectionManager::mixerSourceMutingErrorReceived, this,
                                &KA_StreamlabsOBS::onGettingMixerSourceMutingError);
        manager->ToggleMute(sourceId);
        return true;
    // Streaming and recording toggles connect no error slot; their keys change through the started
    // and stopped reports alone.
    case Kind::Stream:
        manager->ToggleStreaming();
        return true;
    case Kind::Record:
        manager->ToggleRecording();
        return true;
    case Kind::Other:
        break;
    }
    return false;
}

void KA_StreamlabsOBS::setSettings(const nlohmann::json& settings)
{
    // Null passes silently as settings that were never saved; a list or a number is logged.
    if (!settings.is_object() && !settings.is_null())
        KTXLOG("The settings of %s are no object; its ids read as empty", GetUUID().c_str());
    // Gathers the bad names of all four reads, so that one log line covers them.
    std::string badKeys;
    sceneCollection = textOf(settings, kSceneCollectionKey, &badKeys);
    sceneId = textOf(settings, kSceneIdKey, &badKeys);
    sceneItemId = textOf(settings, kSceneItemIdKey, &badKeys);
    sourceId = textOf(settings, kSourceIdKey, &badKeys);
    if (!badKeys.empty())
        KTXLOG("Settings of %s that are no texts read as empty: %s", GetUUID().c_str(), badKeys.c_str());
}

nlohmann::json KA_StreamlabsOBS::getSettings() const
{
    return nlohmann::json{{kSceneCollectionKey, sceneCollection},
                          {kSceneIdKey, sceneId},
                          {kSceneItemIdKey, sceneItemId},
                          {kSourceIdKey, sourceId}};
}

// Runs the active scene through the report slot, so the form and the live reports use the same
// comparison.
void KA_StreamlabsOBS::SetSceneId(const std::string& inSceneId)
{
    sceneId = inSceneId;
    if (KTXStreamlabsOBSConnectionManager* manager = KTXStreamlabsOBSConnectionManager::GetInstance())
        onSceneChagned(manager->GetActiveSceneId());
}

void KA_StreamlabsOBS::SetSource(const std::string& inSourceId, const std::string& inSceneItemId)
{
    sourceId = inSourceId;
    sceneItemId = inSceneItemId;
    // Called after both ids are stored, because a source key is looked up by the pair.
    onSourcesUpdated();
}

// Following Streamlabs OBS

void KA_StreamlabsOBS::onSceneChagned(std::string inSceneId)
{
    if (mKind != Kind::Scene)
        return;
    // Any scene report ends the wait for an error, even one naming a scene other than this key's.
    if (KTXStreamlabsOBSConnectionManager* manager = KTXStreamlabsOBSConnectionManager::GetInstance())
        QObject::disconnect(manager, &KTXStreamlabsOBSConnectionManager::sceneSwitchingErrorReceived, this,
                            &KA_StreamlabsOBS::onGettingSceneChangeError);
    // No scene chosen never matches, not even an unknown active scene.
    SetActiveState(!sceneId.empty() && inSceneId == sceneId);
}

void KA_StreamlabsOBS::onSourcesUpdated()
{
    KTXStreamlabsOBSConnectionManager* manager = KTXStreamlabsOBSConnectionManager::GetInstance();
    if (!manager)
        return;
    // Done before the kind and id tests, so that no early return below leaves an error slot
    // connected. Disconnecting what was never connected changes nothing.
    QObject::disconnect(manager, &KTXStreamlabsOBSConnectionManager::sourceVisibilityErrorReceived, this,
                        &KA_StreamlabsOBS::onGettingSourceVisibilityError);
    QObject::disconnect(manager, &KTXStreamlabsOBSConnectionManager::mixerSourceMutingErrorReceived, this,
                        &KA_StreamlabsOBS::onGettingMixerSourceMutingError);
    if (mKind != Kind::Source && mKind != Kind::MixerAudio)
        return;
    // The manager's answers concern the active collection. A key set to collection A while B is
    // active shows state 1, even if its source is audible or visible there.
    if (sourceId.empty() || manager->GetActiveSceneCollection() != sceneCollection) {
        KTXSetProgramActionState(this, 1);
        return;
    }
    if (mKind == Kind::MixerAudio)
        SetActiveState(manager->IsSourceUnmuted(sourceId));
    else
        SetActiveState(manager->IsSceneItemVisible(sceneId, sceneItemId, sourceId));
}

void KA_StreamlabsOBS::onStreamLabsOBS_Terminated()
{
    KTXSetProgramActionState(this, 1);
}

void KA_StreamlabsOBS::onStreamingStarted()
{
    KTXSetProgramActionState(this, 0);
}

void KA_StreamlabsOBS::onStreamingStopped()
{
    KTXSetProgramActionState(this, 1);
}

void KA_StreamlabsOBS::onRecordingStarted()
{
    KTXSetProgramActionState(this, 0);
}

void KA_StreamlabsOBS::onRecordingStopped()
{
    KTXSetProgramActionState(this, 1);
}

// Disconnects first, so one press yields at most one alert from this connection. The state stays
// as it was, since only reports move it.
void KA_StreamlabsOBS::onGettingSceneChangeError()
{
    if (KTXStreamlabsOBSConnectionManager* manager = KTXStreamlabsOBSConnectionManager::GetInstance())
        QObject::disconnect(manager, &KTXStreamlabsOBSConnectionManager::sceneSwitchingErrorReceived, this,
                            &KA_StreamlabsOBS::onGettingSceneChangeError);
    ShowResultOnKey(true);
}

void KA_StreamlabsOBS::onGettingSourceVisibilityError()
{
    if (KTXStreamlabsOBSConnectionManager* manager = KTXStreamlabsOBSConnectionManager::GetInstance())
        QObject::disconnect(manager, &KTXStreamlabsOBSConnectionManager::sourceVisibilityErrorReceived, this,
                            &KA_StreamlabsOBS::onGettingSourceVisibilityError);
    ShowResultOnKey(true);
}

void KA_StreamlabsOBS::onGettingMixerSourceMutingError()
{
    if (KTXStreamlabsOBSConnectionManager* manager = KTXStreamlabsOBSConnectionManager::GetInstance())
        QObject::disconnect(manager, &KTXStreamlabsOBSConnectionManager::mixerSourceMutingErrorReceived, this,
                            &KA_StreamlabsOBS::onGettingMixerSourceMutingError);
    ShowResultOnKey(true);
}

// Takes effect for every key at once and lasts until the next call, so a test has to pass null
// when it ends.
void KA_StreamlabsOBS_SetProcessLookupForTesting(std::function<bool(const std::string&)> lookup)
{
    processLookup() = std::move(lookup);
}
