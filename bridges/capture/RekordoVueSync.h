// The bridge to the capture application Rekordo Vue: its scenes, recording,
// streaming, commentary, screenshots and replay buffer ("Backsnap").
//
// The program uses one object, created on the first GetInstance on the GUI
// thread and kept until the process ends. Its constructor loads the
// application's interface library (KRDAPILiteDLL) and hands it eight
// callbacks, which emit the signals below on whatever thread the library
// calls them; receivers on the GUI thread connected with the automatic type
// get them queued. Queries and commands run on the caller's thread and ask
// the library each time: the bridge keeps no state of its own. Without the
// library the capture application counts as not running.
#pragma once

#include "bridges/capture/KRDAPILiteDLL.h"

#include <QObject>

class RekordoVueSync : public QObject
{
    Q_OBJECT

public:
    static RekordoVueSync* GetInstance();

    // Loads the library and initialises it with this object as the
    // callbacks' context. The program uses GetInstance; tests make their own.
    RekordoVueSync();
    ~RekordoVueSync() override;

    bool isRunning();
    int currentScene(); // -1 when the capture application does not run
    uint numScenes();   // 0 when it does not run

    // Emits the whole state, in the order of the signals below; while the
    // application does not run: closed, no capabilities, scene -1 (all bits
    // set), nothing recorded, streamed or commented, no scenes.
    void reportCurrentState();

    // Commands: true on success. False without a log line while the
    // application does not run; false with the library's error code logged
    // when it refuses.
    bool selectScene(uint sceneIndex);
    bool saveBacksnapBuffer(uint seconds);
    bool takeScreenshot();
    bool toggleCommentary();
    bool toggleRecording(); // needs capability 0x2
    bool toggleStreaming(); // needs capability 0x10

signals:
    void softwareStarted();
    void softwareClosed();
    void capabilitiesChanged(uint capabilities);
    void sceneChanged(uint currentSceneIdx);
    void recordingStateChanged(bool isStarted);
    void streamingStateChanged(bool isStarted);
    void commentaryStateChanged(bool isActive);
    void numScenesChanged(uint NumOfScenes);

private:
    KRDAPILiteDLL mDLL;
};
