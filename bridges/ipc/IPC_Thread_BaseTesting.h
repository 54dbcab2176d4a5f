// Test seam of the shared-memory channels: the shared poll divisor, the
// count of polls that acted and the count of timer ticks. The program
// never includes this header.
#pragma once

#include "bridges/ipc/IPC_Thread_Base.h"

struct IPC_Thread_BaseTesting
{
    static void SetPollDivisor(double divisor) { IPC_Thread_Base::sPollDivisor.store(divisor); }
    static double PollDivisor() { return IPC_Thread_Base::sPollDivisor.load(); }
    // How many polls of the channel got past the divisor.
    static int ActingPolls(const IPC_Thread_Base& channel) { return channel.mActingPolls.load(); }
    // How often the channel's timer has ticked.
    static int Ticks(const IPC_Thread_Base& channel) { return channel.mPollCounter.load() + 1; }
};
