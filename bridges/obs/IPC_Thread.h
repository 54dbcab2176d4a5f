// The shared-memory channel to the OBS plugin, over the mailbox
// "TESSALYPADSHM", looked at by the process's poll clock and polled on the
// thread "TY IPC Thread". The plugin is party 0;
// bridges/obs/README-plugins.md describes the mailbox for its writers.
//
// Requests (any thread) go to the plugin as records addressed to 0 with a
// time to live of 1500 ms, their arguments written with QDataStream (Qt 5.9,
// big-endian):
//
//   1 reqSCList                 (nothing)
//   2 reqScenesList             collection
//   3 RequestSourcesList        collection, scene
//   4 reqSourceListOfAll        collection
//   5 (OBS_Sync) current collection and scene    (nothing)
//   6 (OBS_Sync) source state   bool mixer, collection, scene, source, id
//   7 selectOBSSceneCollection  collection
//   8 selectOBSScene            collection, scene
//   9 toggleOBSSource           bool mixer, collection, scene, source, id
//  14 toggleOBSStream           qint32 0
//  15 toggleOBSRecord           qint32 0
//
// The plugin's answers (addressed to 1) are read on the poll thread: the
// lists become the signals below (queued to receivers on other threads),
// states and notifications are handed to OBS_Sync by queued invocations by
// name. Counts are 16-bit and read as unsigned. A payload that ends early is
// logged and nothing is handed on; every record handled frees the slot.
//
// The object lives on the GUI thread, which never waits for the plugin's
// hold on the mailbox's lock while it makes, starts or stops the channel:
// the mailbox is made on the poll thread when the plugin holds the lock at
// that moment (LockAtConstruction::TryOnly). Only the deletion at shutdown
// waits for the lock, up to a second, to count the channel out of the
// mailbox. See bridges/ipc/IPC_Thread_Base.h for the rest.
#pragma once

#include "bridges/ipc/IPC_Thread_Base.h"

#include <QMutex>
#include <QStringList>

class IPC_Thread : public IPC_Thread_Base
{
    Q_OBJECT

public:
    enum : quint64
    {
        kCmdSceneCollections = 1,
        kCmdScenes = 2,
        kCmdSources = 3,
        kCmdSourcesOfAll = 4,
        kCmdCurrentScene = 5,
        kCmdSourceState = 6,
        kCmdSelectCollection = 7,
        kCmdSelectScene = 8,
        kCmdToggleSource = 9,
        kCmdNotify = 12,
        kCmdToggleStream = 14,
        kCmdToggleRecord = 15,
    };
    // Poll intervals: while a keypad is connected, and after one went away.
    // The channel is looked at every 25 ms only while the plugin has the
    // mailbox open too (the mailbox's user count is above this channel's 1)
    // and commands flow, every 250 ms while they do not; without the plugin
    // nobody can answer: every 250 ms while commands wait, and once a second
    // at rest, until the plugin's opening the file wakes it
    // (IPC_Thread_Base.h).
    static constexpr int kPollIntervalDevice = 25;
    static constexpr int kPollIntervalNoDevice = 250;

    // Created on first use, on any thread; the object always lives on the
    // application's thread.
    static IPC_Thread* GetInstance();
    // Deletes the singleton (at shutdown).
    static void DeleteInstance();

    explicit IPC_Thread(bool keepFile = false);
    ~IPC_Thread() override;

    // The poll interval follows the keypads: a keypad connected polls every
    // 25 ms, a keypad disconnected every 250 ms (whatever others are still
    // there), until the next change. Starts the poll thread if needed. Only
    // this channel follows the keypads: the one between two instances
    // ticks every 250 ms whatever it is asked.
    void SetDeviceConnected(bool connected);

    // Sends a request with a payload of its own (the relay's 5 and 6).
    void sendRequest(quint64 cmdId, const QByteArray& payload);

public slots:
    void reqSCList();
    void reqScenesList(QString scName);
    void RequestSourcesList(QString inCollectionName, QString inSceneName);
    void reqSourceListOfAll(QString scName);
    void selectOBSSceneCollection(QString scName);
    void selectOBSScene(QString scName, QString sceneName);
    void toggleOBSSource(bool isMixerSrc, QString scName, QString sceneName, QString sourceName, QString sourceIdStr);
    void toggleOBSStream();
    void toggleOBSRecord();

signals:
    void onOBS_SCListUpdate(QStringList list, QString currSCName);
    void onOBS_SceneListUpdate(QStringList list, QString selectedScene);
    void onOBS_SourceListUpdate(QStringList sceneName, QStringList srcList, QStringList srcIdList, QString errStr);

protected:
    void handleCmd(const IPC_CMD& header, int cmdId, QDataStream& stream) override;
    void lockCmdList() override { mCmdListMutex.lock(); }
    void unlockCmdList() override { mCmdListMutex.unlock(); }
    // The plugin has the mailbox open.
    bool peerIsActive() override;

private:
    // Reads and hands on one answer; false when its payload ends early.
    bool handleAnswer(const IPC_CMD& header, quint64 cmdId, QDataStream& stream);

    QMutex mCmdListMutex;
};
