// An XSplit Broadcaster key ("xsplit.*"): switch to a scene, toggle a source
// (optionally with every source linked to it), play or stop a media source,
// start or stop the local recording or any output, take a screenshot,
// toggle or push-to-talk the microphone, toggle the speakers.
//
// The key reaches XSplit only through the XSplit client (XSplitQt). Its
// state mirrors XSplit: 0 while XSplit is in the state the key names, 1
// otherwise; a press only sends the request, and the state changes when the
// client reports. The key subscribes to what it shows and asks for the
// current state when the link comes up, when its page is shown, when a
// setter changes what it follows and when its property form closes.
//
// GUI thread only (the client's signals arrive queued); the linked-sources
// list is read and written under the action's own mutex. Owned by its grid
// model like every action.
#pragma once

#include "actions/KTXAction.h"
#include "foundation/orv/OrvThread.h"

#include <QObject>

#include <string>
#include <vector>

class KA_XSplit : public QObject, public KTXAction
{
    Q_OBJECT

public:
    KA_XSplit(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    bool advancesStateOnKeyUp() const override { return false; }
    // ORs in the XSplit bit; the grid model then calls SubscribeToXSplitState.
    void prepareForDisplay(KTXBridgeMask& mask) override;
    bool ProcessKeyDown() override;
    // Push to talk: the release lets the microphone go.
    bool ProcessKeyUp() override;
    // XSplit runs, and the kind has what it sends (scene name, source name
    // and id, output name).
    bool isConfigured() const override;
    // "sceneName", "sceneIndex", "sourceName", "sourceID",
    // "toggleLinkedSources", "outputName", "pushToTalk".
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // When the link to XSplit is up: subscribes to what this key shows and
    // asks for its current state (the answer is applied once).
    void SubscribeToXSplitState();
    // Connects (or disconnects) the client's change reports of this kind.
    void ConnectXSplitSignals(bool connect);
    // State 0 when active, 1 when not; on a shown page the key is sent again.
    void SetActiveState(bool active);

    // The property form's setters: each stores only a changed value; a new
    // scene index, source id, linked-sources option or output name
    // subscribes again, and so does the end of editing.
    void SetSceneName(const std::string& name);
    void SetSceneIndex(uint32_t index);
    void SetSourceName(const std::string& name);
    void SetSourceID(const std::string& id);
    void SetToggleLinkedSources(bool toggle);
    void SetOutputName(const std::string& name);
    void SetPushToTalk(bool pushToTalk);
    void SetBeingEdited(bool beingEdited);

    const std::string& GetSceneName() const { return mSceneName; }
    uint32_t GetSceneIndex() const { return mSceneIndex; }
    const std::string& GetSourceName() const { return mSourceName; }
    const std::string& GetSourceID() const { return mSourceID; }
    bool GetToggleLinkedSources() const { return mToggleLinkedSources; }
    const std::string& GetOutputName() const { return mOutputName; }
    bool GetPushToTalk() const { return mPushToTalk; }
    bool IsBeingEdited() const { return mBeingEdited; }
    // A copy of the ids linked to the source (its own id included once
    // known), taken under the lock.
    std::vector<std::string> GetLinkedSources() const;

public slots:
    void OnSignalRunning(bool inIsRunning);
    void OnSignalSceneStateChanged(quint32 inIndex);
    void OnSignalActiveSceneAnswer(quint32 inIndex);
    void OnSignalSourceStateChanged(const std::string& inID, bool inIsEnabled);
    void OnSourceActiveAnswer(const std::string& inID, bool inIsEnabled);
    void OnSignalLinkedSourcesEnumerated(const std::string& inSource, const std::vector<std::string>& inSources);
    void OnSignalMediaSourceStateChanged(const std::string& inID, bool inIsPlaying);
    void OnScreenshot(const std::string& inFilePath);
    void OnSignalOutputStateChanged(const std::string& inName, bool inIsEnabled);
    void OnSignalOutputActiveAnswer(const std::string& inName, bool inIsEnabled);
    void OnMicrophoneStateChanged(bool inIsEnabled);
    void OnSpeakerStateChanged(bool inIsEnabled);

private:
    enum class Kind
    {
        Unknown,
        Scene,
        Source,
        MediaSource,
        Record,
        Screenshot,
        Output,
        Microphone,
        Speakers,
    };

    Kind mKind;
    std::string mSceneName;
    uint32_t mSceneIndex = 0;
    std::string mSourceName;
    std::string mSourceID;
    bool mToggleLinkedSources = false;
    std::string mOutputName;
    bool mPushToTalk = false;
    bool mLastEnabled = false;
    bool mPlaying = false;
    bool mBeingEdited = false;

    mutable COrvThreadMutex mLock;           // guards mLinkedSources
    std::vector<std::string> mLinkedSources; // the source's own id included once known
};
