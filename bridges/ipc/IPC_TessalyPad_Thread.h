// The channel between two instances of the program, over the mailbox
// "TESSALYPADINTERNALSHM": a second start asks the running instance to bring
// its window to the front (11), to import a profile file (13, the path as a
// QString) or to quit (16), each addressed to the program (1) and expiring
// 1500 ms after it was written.
//
// The running instance's channel (GetInstance) is looked at every 250 ms
// whatever interval it is started with, by the poll clock that looks at the
// OBS channel too, in the same wake-up: a second start's record can only be
// seen by looking, and it lives 1500 ms, so that pace sees it in time while
// an idle program seldom wakes up. The record is taken on the channel's
// thread "TY Internal IPC Thread", which hands each request to the GUI
// thread: the main window's slots bringWindowToFront and quitSession by
// name (through the main-window interface), the import through the importer
// that the program registers, once the preferences dialog is there. A
// second start makes a short-lived channel with keepFile set whose thread
// never runs: its commands go straight into the slot once it is free, never
// over a request the running instance has not taken. The running instance
// deletes its channel when its event loop ends, so that it takes no request
// meant for the instance that starts after it.
//
// The object lives on the GUI thread; see IPC_Thread_Base.h for the rest.
#pragma once

#include "bridges/ipc/IPC_Thread_Base.h"

#include <QMutex>
#include <QStringList>

#include <functional>

class QTimer;

class IPC_TessalyPad_Thread : public IPC_Thread_Base
{
    Q_OBJECT

public:
    enum : quint64
    {
        kCmdShowWindow = 11,
        kCmdImportProfile = 13,
        kCmdQuitSession = 16,
    };

    // The running instance's channel, created on first use (GUI thread).
    static IPC_TessalyPad_Thread* GetInstance();
    // Deletes it (at shutdown); its destructor stops the poll thread.
    static void DeleteInstance();

    // The profile import of the running instance, which lives above this
    // layer: the program registers it at start-up. It answers false while it
    // cannot import yet (no preferences dialog); the path is then tried
    // again shortly. Null unregisters.
    using ProfileImporter = std::function<bool(const QString& path)>;
    static void SetProfileImporter(ProfileImporter importer);

    explicit IPC_TessalyPad_Thread(bool keepFile = false);
    ~IPC_TessalyPad_Thread() override;

    // Imports that wait for the importer.
    QStringList PendingImports() const { return mPendingImports; }

public slots:
    // Each answers whether the request was written (a channel whose thread
    // runs only queues it: true); see sendCmdToList.
    bool showWindow(ShmID id);
    bool quitSession(ShmID id);
    bool importProfile(ShmID id, QString inPath);
    // GUI thread: imports the path, or keeps it until the importer can.
    void ImportProfileMainThread(QString inPath);

protected:
    void handleCmd(const IPC_CMD& header, int cmdId, QDataStream& stream) override;
    void lockCmdList() override { mCmdListMutex.lock(); }
    void unlockCmdList() override { mCmdListMutex.unlock(); }

private:
    void retryPendingImports();

    QMutex mCmdListMutex;
    // GUI thread.
    QStringList mPendingImports;
    QTimer* mImportRetry = nullptr;
};
