// The shared-memory channel to the OBS plugin, over the mailbox
// "TESSALYPADSHM", polled on the thread "TY IPC Thread". The plugin is party
// 0. So far the channel keeps the slot moving: what the plugin sends is
// logged and the slot freed; the requests and answers of the OBS keys come
// with the OBS relay.
//
// The object lives on the GUI thread; see IPC_Thread_Base.h for the rest.
#pragma once

#include "bridges/IPC_Thread_Base.h"

#include <QMutex>

class IPC_Thread : public IPC_Thread_Base
{
    Q_OBJECT

public:
    // Created on first use (GUI thread).
    static IPC_Thread* GetInstance();
    // Deletes the singleton (at shutdown).
    static void DeleteInstance();

    explicit IPC_Thread(bool keepFile = false);
    ~IPC_Thread() override;

protected:
    void handleCmd(const IPC_CMD& header, int cmdId, QDataStream& stream) override;
    void lockCmdList() override { mCmdListMutex.lock(); }
    void unlockCmdList() override { mCmdListMutex.unlock(); }

private:
    QMutex mCmdListMutex;
};
