// The OBS Studio state relay: the one object through which the OBS keys,
// their forms and the main window learn OBS's state (running, streaming,
// recording, the current scene collection and scene, single sources). It
// asks the plugin for the current scene and for source states through the
// OBS channel (IPC_Thread) and re-emits what the channel hands it.
//
// A singleton on the application's thread, created on the first GetInstance
// (from any thread) and kept until the process ends. The channel reaches its
// slots only by queued invocations by name; receivers connect to its signals
// by their signatures, spelled as they stand ("sceneChagned",
// "sourceStateChagned").
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class OBS_Sync : public QObject
{
    Q_OBJECT

public:
    static OBS_Sync* GetInstance();

    bool isTerminated() const { return mTerminated; }
    bool isRecording() const { return mRecording; }
    bool isStreaming() const { return mStreaming; }
    // The collection of the last collection-list answer ("" before one).
    QString currentSceneCollection() const { return mCurrentSceneCollection; }

    // With true: recordingStateChanged, then streamingStateChanged, with the
    // flags as they are; with false: OBS_Terminated.
    void reportRecordingAndStreamingState(bool running);

signals:
    void OBS_Started();
    void OBS_Terminated();
    void recordingStateChanged(bool isRecording);
    void streamingStateChanged(bool isStreaming);
    void sceneChagned(QString scName, QString sceneName);
    void sourceStateChagned(bool isMixerSrc, QString scName, QString sceneName, QString sourceName, QString sourceIdStr,
                            int visible);

public slots:
    // Asks the plugin for the current collection and scene. While OBS is
    // known to have ended it only emits OBS_Terminated, unless forced.
    void reqCurrentCollectionAndSceneName(bool inForeceRequest);
    void reqCurrentCollectionAndSceneName();
    // Asks the plugin for one source's state; while OBS is known to have
    // ended it only emits OBS_Terminated.
    void reqSourceState(bool isMixerSrc, QString scName, QString sceneName, QString sourceName, QString sourceIdStr);

    // A notification of the plugin: a word and its arguments.
    void onNotify(QStringList list);
    void onSceneChagned(QString scName, QString sceneName);
    void onSourceStateChagned(bool isMixerSrc, QString scName, QString sceneName, QString sourceName,
                              QString sourceIdStr, int visible);
    void onSceneCollectionChagned(QString sceneCollectionName);

private:
    OBS_Sync() = default;

    bool mTerminated = false;
    bool mRecording = false;
    bool mStreaming = false;
    QString mCurrentSceneCollection;
};
