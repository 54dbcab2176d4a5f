#include "bridges/IPC_Thread.h"

namespace {

IPC_Thread* gInstance = nullptr;

} // namespace

IPC_Thread* IPC_Thread::GetInstance()
{
    if (!gInstance)
        gInstance = new IPC_Thread();
    return gInstance;
}

void IPC_Thread::DeleteInstance()
{
    delete gInstance;
    gInstance = nullptr;
}

IPC_Thread::IPC_Thread(bool client) : mClient(client) {}

void IPC_Thread::start(int pollIntervalMs)
{
    if (pollIntervalMs != mPollInterval)
        mPollInterval = pollIntervalMs;
    ++mStartCount;
}
