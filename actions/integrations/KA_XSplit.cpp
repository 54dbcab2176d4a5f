#include "actions/integrations/KA_XSplit.h"

#include "actions/integrations/KTXProgramActionState.h"
#include "bridges/xsplit/XSplitQt.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "profiles/KTXProfileActionSettings.h"

#include <algorithm>

ORV_DBG_MODULE("KA_XSplit")

namespace {

constexpr char kPrefix[] = "com.korvain.tessalypad.xsplit.";
constexpr char kLocalRecording[] = "Local Recording";

std::string textField(const nlohmann::json& settings, const char* name)
{
    if (!settings.is_object())
        return std::string();
    const auto found = settings.find(name);
    return found != settings.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flagField(const nlohmann::json& settings, const char* name)
{
    if (!settings.is_object())
        return false;
    const auto found = settings.find(name);
    return found != settings.end() && found->is_boolean() && found->get<bool>();
}

// Only an unsigned number that fits 32 bits; 0 otherwise.
uint32_t indexField(const nlohmann::json& settings, const char* name)
{
    if (!settings.is_object())
        return 0;
    const auto found = settings.find(name);
    if (found == settings.end() || !found->is_number_unsigned())
        return 0;
    const uint64_t value = found->get<uint64_t>();
    return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

// The client when XSplit answers through it.
XSplitQt* runningClient()
{
    XSplitQt* client = XSplitQt::GetInstance();
    return client && client->IsRunning() ? client : nullptr;
}

} // namespace

KA_XSplit::KA_XSplit(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record), mKind(Kind::Unknown)
{
    static const std::pair<const char*, Kind> kinds[] = {
        {"scene", Kind::Scene},           {"source", Kind::Source},         {"mediasource", Kind::MediaSource},
        {"record", Kind::Record},         {"screenshot", Kind::Screenshot}, {"output", Kind::Output},
        {"microphone", Kind::Microphone}, {"speakers", Kind::Speakers},
    };
    mKind = KTXProgramActionKind(GetUUID(), kPrefix, kinds, Kind::Unknown);

    // Inactive until XSplit reports.
    if (GetStatesCount() > 1)
        SetCurrentStateIndex(1);
    if (mKind == Kind::Record)
        mOutputName = kLocalRecording;
    ConnectXSplitSignals(true);

    // A key loaded from a profile brings its settings; a new one keeps the
    // defaults.
    if (record && !record->Settings.is_null())
        setSettings(record->Settings);
}

void KA_XSplit::ConnectXSplitSignals(bool connect)
{
    XSplitQt* client = XSplitQt::GetInstance();
    if (!client)
        return;
    auto pair = [this, client, connect](const char* signal, const char* slot) {
        if (connect)
            KTXSafeConnect::Connect(client, signal, this, slot);
        else
            QObject::disconnect(client, signal, this, slot);
    };
    pair(SIGNAL(SignalRunning(bool)), SLOT(OnSignalRunning(bool)));
    switch (mKind) {
    case Kind::Scene:
        pair(SIGNAL(SignalSceneStateChanged(quint32)), SLOT(OnSignalSceneStateChanged(quint32)));
        break;
    case Kind::Source:
        pair(SIGNAL(SignalSourceStateChanged(const std::string&, bool)),
             SLOT(OnSignalSourceStateChanged(const std::string&, bool)));
        pair(SIGNAL(SignalLinkedSourcesEnumeration(const std::string&, const std::vector<std::string>&)),
             SLOT(OnSignalLinkedSourcesEnumerated(const std::string&, const std::vector<std::string>&)));
        break;
    case Kind::MediaSource:
        pair(SIGNAL(SignalSourceStateChanged(const std::string&, bool)),
             SLOT(OnSignalSourceStateChanged(const std::string&, bool)));
        pair(SIGNAL(SignalMediaSourceStateChanged(const std::string&, bool)),
             SLOT(OnSignalMediaSourceStateChanged(const std::string&, bool)));
        break;
    case Kind::Record:
    case Kind::Output:
        pair(SIGNAL(SignalOutputStateChanged(const std::string&, bool)),
             SLOT(OnSignalOutputStateChanged(const std::string&, bool)));
        break;
    case Kind::Screenshot:
        pair(SIGNAL(SignalScreenshot(const std::string&)), SLOT(OnScreenshot(const std::string&)));
        break;
    case Kind::Microphone:
        pair(SIGNAL(SignalMicrophoneStateChanged(bool)), SLOT(OnMicrophoneStateChanged(bool)));
        break;
    case Kind::Speakers:
        pair(SIGNAL(SignalSpeakerStateChanged(bool)), SLOT(OnSpeakerStateChanged(bool)));
        break;
    case Kind::Unknown:
        break;
    }
}

void KA_XSplit::prepareForDisplay(KTXBridgeMask& mask)
{
    mask |= kKTXBridgeXSplit;
}

bool KA_XSplit::isConfigured() const
{
    if (!runningClient())
        return false;
    switch (mKind) {
    case Kind::Scene:
        return !mSceneName.empty();
    case Kind::Source:
    case Kind::MediaSource:
        return !mSourceName.empty() && !mSourceID.empty();
    case Kind::Record:
    case Kind::Output:
        return !mOutputName.empty();
    case Kind::Screenshot:
    case Kind::Microphone:
    case Kind::Speakers:
        return true;
    case Kind::Unknown:
        break;
    }
    return false;
}

void KA_XSplit::SubscribeToXSplitState()
{
    XSplitQt* client = XSplitQt::GetInstance();
    // The link is up, and XSplit answered through it.
    if (!client || !client->IsConnected() || !client->IsRunning())
        return;
    switch (mKind) {
    case Kind::Scene:
        KTXSafeConnect::Reconnect(client, SIGNAL(SignalActiveSceneAnswer(quint32)), this,
                                  SLOT(OnSignalActiveSceneAnswer(quint32)));
        client->SubscribeSceneChange(true);
        client->GetActiveScene();
        break;
    case Kind::Source:
        KTXSafeConnect::Reconnect(client, SIGNAL(SignalSourceActiveAnswer(const std::string&, bool)), this,
                                  SLOT(OnSourceActiveAnswer(const std::string&, bool)));
        client->EnumerateLinkedSources(mSourceID);
        client->SubscribeSourceEnabled(mSourceID, true);
        client->IsSourceEnabled(mSourceID);
        break;
    case Kind::MediaSource:
        client->SubscribeSourceEnabled(mSourceID, true);
        client->SubscribeSourcePlaying(mSourceID, true);
        client->IsSourcePlaying(mSourceID);
        break;
    case Kind::Record:
        client->SubscribeOutputStatus(mOutputName, true);
        client->CheckOutputActive(mOutputName);
        break;
    case Kind::Output:
        KTXSafeConnect::Reconnect(client, SIGNAL(SignalOutputActiveAnswer(const std::string&, bool)), this,
                                  SLOT(OnSignalOutputActiveAnswer(const std::string&, bool)));
        client->SubscribeOutputStatus(mOutputName, true);
        client->CheckOutputActive(mOutputName);
        break;
    case Kind::Microphone:
        client->SubscribeMicrophoneEnabled(true);
        client->IsAudioMicEnabled();
        break;
    case Kind::Speakers:
        client->SubscribeSpeakerEnabled(true);
        client->IsAudioSpeakerEnabled();
        break;
    case Kind::Screenshot:
    case Kind::Unknown:
        break;
    }
}

bool KA_XSplit::ProcessKeyDown()
{
    XSplitQt* client = runningClient();
    if (!client || !isConfigured())
        return false;
    switch (mKind) {
    case Kind::Scene:
        return client->ChangeScene(mSceneIndex);
    case Kind::Source: {
        COrvThreadMutexLock lock(mLock);
        const bool linked = mToggleLinkedSources && mLinkedSources.size() >= 2 &&
                            std::find(mLinkedSources.begin(), mLinkedSources.end(), mSourceID) != mLinkedSources.end();
        if (!linked)
            return client->ToggleSource(mSourceID);
        bool result = false;
        for (const std::string& id : mLinkedSources) {
            result = client->ToggleSource(id);
            if (!result)
                break;
        }
        return result;
    }
    case Kind::MediaSource: {
        if (mPlaying)
            return client->StopSourcePlaying(mSourceID);
        const bool stopped = client->StopSourcePlaying(mSourceID);
        if (!mLastEnabled)
            client->ToggleSource(mSourceID);
        return stopped ? client->ToggleSourcePlaying(mSourceID) : false;
    }
    case Kind::Record:
    case Kind::Output:
        return client->ToggleOutput(mOutputName);
    case Kind::Screenshot:
        return client->Screenshot();
    case Kind::Microphone:
        return mPushToTalk ? client->PushToTalk(true) : client->ToggleAudioMic();
    case Kind::Speakers:
        return client->ToggleAudioSpeaker();
    case Kind::Unknown:
        break;
    }
    return false;
}

bool KA_XSplit::ProcessKeyUp()
{
    XSplitQt* client = runningClient();
    if (!client || !isConfigured())
        return false;
    // False lets the grid model draw the plain key again.
    return mPushToTalk ? client->PushToTalk(false) : false;
}

void KA_XSplit::setSettings(const nlohmann::json& settings)
{
    mSceneName = textField(settings, "sceneName");
    mSceneIndex = indexField(settings, "sceneIndex");
    mSourceName = textField(settings, "sourceName");
    mSourceID = textField(settings, "sourceID");
    mToggleLinkedSources = flagField(settings, "toggleLinkedSources");
    mOutputName = textField(settings, "outputName");
    mPushToTalk = flagField(settings, "pushToTalk");
}

nlohmann::json KA_XSplit::getSettings() const
{
    return nlohmann::json{{"sceneName", mSceneName},
                          {"sceneIndex", mSceneIndex},
                          {"sourceName", mSourceName},
                          {"sourceID", mSourceID},
                          {"toggleLinkedSources", mToggleLinkedSources},
                          {"outputName", mOutputName},
                          {"pushToTalk", mPushToTalk}};
}

void KA_XSplit::SetActiveState(bool active)
{
    KTXSetProgramActionActive(this, active);
}

void KA_XSplit::SetSceneName(const std::string& name)
{
    if (name != mSceneName)
        mSceneName = name;
}

void KA_XSplit::SetSceneIndex(uint32_t index)
{
    if (index == mSceneIndex)
        return;
    mSceneIndex = index;
    SubscribeToXSplitState();
}

void KA_XSplit::SetSourceName(const std::string& name)
{
    if (name != mSourceName)
        mSourceName = name;
}

void KA_XSplit::SetSourceID(const std::string& id)
{
    if (id == mSourceID)
        return;
    mSourceID = id;
    SubscribeToXSplitState();
}

void KA_XSplit::SetToggleLinkedSources(bool toggle)
{
    if (toggle == mToggleLinkedSources)
        return;
    mToggleLinkedSources = toggle;
    SubscribeToXSplitState();
}

void KA_XSplit::SetOutputName(const std::string& name)
{
    if (name == mOutputName)
        return;
    mOutputName = name;
    SubscribeToXSplitState();
}

void KA_XSplit::SetPushToTalk(bool pushToTalk)
{
    if (pushToTalk != mPushToTalk)
        mPushToTalk = pushToTalk;
}

void KA_XSplit::SetBeingEdited(bool beingEdited)
{
    if (beingEdited == mBeingEdited)
        return;
    mBeingEdited = beingEdited;
    if (!beingEdited)
        SubscribeToXSplitState();
}

std::vector<std::string> KA_XSplit::GetLinkedSources() const
{
    COrvThreadMutexLock lock(mLock);
    return mLinkedSources;
}

void KA_XSplit::OnSignalRunning(bool inIsRunning)
{
    if (inIsRunning)
        SubscribeToXSplitState();
    else
        SetActiveState(false);
}

void KA_XSplit::OnSignalSceneStateChanged(quint32 inIndex)
{
    mLastEnabled = inIndex == mSceneIndex;
    SetActiveState(mLastEnabled);
}

void KA_XSplit::OnSignalActiveSceneAnswer(quint32 inIndex)
{
    // Only the answer this key waits for: the first after its request.
    if (QObject::disconnect(XSplitQt::GetInstance(), SIGNAL(SignalActiveSceneAnswer(quint32)), this,
                            SLOT(OnSignalActiveSceneAnswer(quint32))))
        OnSignalSceneStateChanged(inIndex);
}

void KA_XSplit::OnSignalSourceStateChanged(const std::string& inID, bool inIsEnabled)
{
    if (inID != mSourceID)
        return;
    mLastEnabled = inIsEnabled;
    if (mKind == Kind::Source)
        SetActiveState(inIsEnabled);
}

void KA_XSplit::OnSourceActiveAnswer(const std::string& inID, bool inIsEnabled)
{
    if (inID != mSourceID)
        return;
    if (QObject::disconnect(XSplitQt::GetInstance(), SIGNAL(SignalSourceActiveAnswer(const std::string&, bool)), this,
                            SLOT(OnSourceActiveAnswer(const std::string&, bool))))
        OnSignalSourceStateChanged(inID, inIsEnabled);
}

void KA_XSplit::OnSignalLinkedSourcesEnumerated(const std::string& inSource, const std::vector<std::string>& inSources)
{
    if (inSource != mSourceID)
        return;
    COrvThreadMutexLock lock(mLock);
    mLinkedSources = inSources;
    if (std::find(mLinkedSources.begin(), mLinkedSources.end(), mSourceID) == mLinkedSources.end())
        mLinkedSources.push_back(mSourceID);
}

void KA_XSplit::OnSignalMediaSourceStateChanged(const std::string& inID, bool inIsPlaying)
{
    if (inID != mSourceID)
        return;
    mPlaying = inIsPlaying;
    SetActiveState(inIsPlaying);
}

void KA_XSplit::OnScreenshot(const std::string& inFilePath)
{
    ShowResultOnKey(inFilePath.empty());
}

void KA_XSplit::OnSignalOutputStateChanged(const std::string& inName, bool inIsEnabled)
{
    if (inName != mOutputName)
        return;
    mLastEnabled = inIsEnabled;
    SetActiveState(inIsEnabled);
}

void KA_XSplit::OnSignalOutputActiveAnswer(const std::string& inName, bool inIsEnabled)
{
    if (inName != mOutputName)
        return;
    if (QObject::disconnect(XSplitQt::GetInstance(), SIGNAL(SignalOutputActiveAnswer(const std::string&, bool)), this,
                            SLOT(OnSignalOutputActiveAnswer(const std::string&, bool))))
        OnSignalOutputStateChanged(inName, inIsEnabled);
}

void KA_XSplit::OnMicrophoneStateChanged(bool inIsEnabled)
{
    mLastEnabled = inIsEnabled;
    SetActiveState(inIsEnabled);
}

void KA_XSplit::OnSpeakerStateChanged(bool inIsEnabled)
{
    mLastEnabled = inIsEnabled;
    SetActiveState(inIsEnabled);
}
