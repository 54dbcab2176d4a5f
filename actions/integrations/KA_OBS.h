// An OBS Studio key ("obs.*"): switches to a scene, shows or hides a source
// of a scene, mutes or unmutes a source of the audio mixer, starts or stops
// streaming or recording, through the OBS plugin channel (IPC_Thread).
//
// The key mirrors OBS (KTXOBSKeyAction). A press only sends the request;
// the key changes when the plugin reports back through the relay
// (OBS_Sync). The key cannot be a step of a routine.
//
// A key counts as configured only while a process named "obs" of the user
// runs (a 32-bit "obs32" alone never does); its path is remembered as the
// last known OBS path. One look at the processes stands for 500 ms, so that
// a press (checked twice) and its release walk the process list once.
//
// GUI thread only.
#pragma once

#include "actions/integrations/KTXOBSKeyAction.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

class KA_OBS : public KTXOBSKeyAction
{
    Q_OBJECT

public:
    KA_OBS(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    // Asks for the OBS relay (bit 0x2), nothing else.
    void prepareForDisplay(KTXBridgeMask& mask) override;
    // Sends the kind's request; false when the key is not configured, the
    // channel cannot be had or the identifier is none of the five kinds.
    bool ProcessKeyDown() override;
    // OBS runs, the channel exists and the key names what its kind needs.
    bool isConfigured() const override;
    // "sceneCollectionName", "sceneName", "sourceName", "sourceIdStr":
    // texts; a missing key or a value of another type reads as empty. All
    // four are written, whatever the kind.
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // True exactly for the mixer-audio kind: the flag of its requests.
    bool IsMixerAudio() const { return mKind == Kind::MixerAudio; }

    // Scene kind only: active when the relay's current collection is the
    // key's and the scene is the key's scene. Called by the scene form.
    void UpdateSceneActiveState(const QString& sceneName);

    // The class of an OBS source type identifier (exact comparison): 1 audio
    // input, 2 audio output, 3 image and slide show, 4 video capture device,
    // 5 game capture, 6 media, 7 VLC, 8 text, 9 window and display capture,
    // 10 browser, 11 JACK output; 0 for any other identifier.
    static int SourceKindClass(const QString& sourceType);
    // Filters one source-list answer in place, keeping the order: with
    // exclude false the entries whose class is in classes stay, with exclude
    // true they go. Lists of different lengths are logged and left as they
    // are.
    static void FilterSourcesByKind(const QList<int>& classes, QStringList& sceneNames, QStringList& sourceNames,
                                    QStringList& sourceTypes, bool exclude);
    // Whether a process of the user with this executable name runs ("obs",
    // "obs32"), its path in fullPath when asked; a fresh look each time, through
    // the tests' stand-in when one is set. The OBS forms ask it.
    static bool IsProgramRunning(const std::string& name, std::string* fullPath = nullptr);

    // What the key names; the forms write them directly, then save.
    QString sceneCollectionName;
    QString sceneName;
    QString sourceName;  // source and mixer-audio kinds
    QString sourceIdStr; // the source's type identifier, as the plugin lists it

public slots:
    // Asks the relay for the state of the key's source (command 6).
    void reqSourceState();
    void onSceneChagned(QString scName, QString mSceneName);
    void onSourceStateChagned(bool isMixerSrc, QString scName, QString mSceneName, QString mSourceName,
                              QString mSourceIdStr, int visible);
    void onOBS_Started();
    void onOBS_Terminated();
    void onUpdateFunctionState(bool isActive);
};
