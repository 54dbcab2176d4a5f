// The OBS Studio state relay: asks the OBS plugin for the current scene
// collection, scene, recording and streaming state and relays the answers.
//
// A singleton on the GUI thread, created on the first GetInstance and kept
// until the process ends. The channel to the plugin is not built yet: the
// requests are recorded (KTXBridgeCalls) and answered by nothing.
#pragma once

#include <QObject>

class OBS_Sync : public QObject
{
public:
    static OBS_Sync* GetInstance();

    // Asks for the current scene collection and scene; with
    // inForeceRequest also while OBS is known to be terminated.
    void reqCurrentCollectionAndSceneName(bool inForeceRequest);
    // Reports the last known recording and streaming state (true) or that
    // OBS is gone (false).
    void reportRecordingAndStreamingState(bool running);

private:
    OBS_Sync() = default;
};
