/*
 * Gives the IPC_Thread_Base channel a singleton made on demand, whose handler accepts no command:
 * each is logged, then released through sendFreeCmd.
 */
#include "bridges/IPC_Thread.h"

#include "foundation/DebugLog.h"

ORV_DBG_MODULE("IPC_THREAD")

namespace {

IPC_Thread* gInstance = nullptr;

} // namespace

IPC_Thread* IPC_Thread::GetInstance()
{
    if (!gInstance)
        gInstance = new IPC_Thread(false);
    return gInstance;
}

void IPC_Thread::DeleteInstance()
{
    delete gInstance;
    gInstance = nullptr;
}

IPC_Thread::IPC_Thread(bool keepFile)
    : IPC_Thread_Base(QStringLiteral("TESSALYPADSHM"), QStringLiteral("TY IPC Thread"), keepFile)
{
}

IPC_Thread::~IPC_Thread()
{
    // The poll thread calls handleCmd of this class: it ends first.
    stop();
    // Covers a singleton deleted directly, not through DeleteInstance; destroying another instance
    // leaves the pointer alone.
    if (gInstance == this)
        gInstance = nullptr;
}

void IPC_Thread::handleCmd(const IPC_CMD&, int cmdId, QDataStream&)
{
    KTXLOG("Err: unknow cmd: %d", cmdId);
    sendFreeCmd();
}
