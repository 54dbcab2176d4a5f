// A Streamlabs OBS key ("streamlabsobs.*"): switches to a scene, shows or
// hides a source of a scene, mutes or unmutes a mixer source, starts or
// stops streaming or recording, through the Streamlabs OBS connection
// (KTXStreamlabsOBSConnectionManager).
//
// The key mirrors Streamlabs OBS (KTXOBSKeyAction). A press only sends the
// request; the key changes when Streamlabs OBS reports back. A scene,
// source or mixer key that pressed waits for Streamlabs OBS's error answer
// until the matching report arrives; an error in that time shows the alert
// on it. The key cannot be a step of a routine.
//
// GUI thread only.
#pragma once

#include "actions/integrations/KTXOBSKeyAction.h"

#include <string>

class KA_StreamlabsOBS : public KTXOBSKeyAction
{
    Q_OBJECT

public:
    KA_StreamlabsOBS(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    // Asks for the Streamlabs OBS connection (bit 0x80), nothing else.
    void prepareForDisplay(KTXBridgeMask& mask) override;
    // Sends the kind's request; false when the key is not configured or the
    // identifier is none of the five kinds.
    bool ProcessKeyDown() override;
    // Streamlabs OBS (or its Preview) runs and the key's ids name what the
    // connection knows; a source or mixer key of a collection other than
    // the active one is not configured while connected. Without a
    // connection it asks for one and judges by the data it holds.
    bool isConfigured() const override;
    // "sceneCollection", "sceneId", "sceneItemId", "sourceId": texts; a
    // missing key or a value of another type reads as empty.
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // The property form's setters: each stores the ids and shows at once
    // what Streamlabs OBS last told about them.
    void SetSceneId(const std::string& inSceneId);
    void SetSource(const std::string& inSourceId, const std::string& inSceneItemId);

    // The ids Streamlabs OBS gave; the form writes the collection directly.
    std::string sceneCollection;
    std::string sceneId;
    std::string sceneItemId; // source kind
    std::string sourceId;    // source and mixer-audio kinds

public slots:
    void onSceneChagned(std::string inSceneId);
    void onSourcesUpdated();
    void onStreamLabsOBS_Terminated();
    void onStreamingStarted();
    void onStreamingStopped();
    void onRecordingStarted();
    void onRecordingStopped();
    void onGettingSceneChangeError();
    void onGettingSourceVisibilityError();
    void onGettingMixerSourceMutingError();
};
