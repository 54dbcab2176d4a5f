// Test seam of the shared-memory channels: the shared poll divisor, the
// pace of a channel at rest, the count of looks on acting ticks and the
// count of base ticks. The program never includes this header.
#pragma once

#include "bridges/ipc/IPC_Thread_Base.h"

struct IPC_Thread_BaseTesting
{
    static void SetPollDivisor(double divisor) { IPC_Thread_Base::sPollDivisor.store(divisor); }
    static double PollDivisor() { return IPC_Thread_Base::sPollDivisor.load(); }
    // The interval of a channel at rest (kRestIntervalMs unless set); it
    // takes effect from each channel's next visit.
    static void SetRestIntervalMs(int ms) { IPC_Thread_Base::sRestIntervalMs.store(ms); }
    // How many looks at the channel's slot got past the divisor (each visit
    // of the clock is one).
    static int ActingPolls(const IPC_Thread_Base& channel) { return channel.mActingPolls.load(); }
    // How many base ticks the channel has counted (a visit of the clock
    // counts the ticks since the last).
    static int Ticks(const IPC_Thread_Base& channel) { return channel.mPollCounter.load() + 1; }
};
