/*
 * Keeps one channel object, made on demand, whose start only stores the interval and counts the
 * call.
 */
#include "bridges/IPC_TessalyPad_Thread.h"

namespace {

IPC_TessalyPad_Thread* gInstance = nullptr;

} // namespace

IPC_TessalyPad_Thread* IPC_TessalyPad_Thread::GetInstance()
{
    if (!gInstance)
        gInstance = new IPC_TessalyPad_Thread();
    return gInstance;
}

void IPC_TessalyPad_Thread::DeleteInstance()
{
    // After this, GetInstance builds a new object with its count at zero.
    delete gInstance;
    gInstance = nullptr;
}

IPC_TessalyPad_Thread::IPC_TessalyPad_Thread(bool client) : mClient(client) {}

void IPC_TessalyPad_Thread::start(int pollIntervalMs)
{
    if (pollIntervalMs != mPollInterval)
        mPollInterval = pollIntervalMs;
    ++mStartCount;
}
