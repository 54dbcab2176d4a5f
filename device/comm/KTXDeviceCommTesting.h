// Test seam of the device I/O thread: what tests may observe of it beyond
// its interface. The program never includes this header.
#pragma once

#include "device/comm/KTXDeviceComm.h"

struct KTXDeviceCommTesting
{
    // How many key events (presses, releases, controller reports) the
    // thread has handed to the GUI thread so far.
    static int64_t KeyEventsPosted(const KTXDeviceComm& comm) { return comm.mKeyEventsPosted.load(); }
    // How many times the thread was woken for a request so far.
    static int64_t Wakes(const KTXDeviceComm& comm) { return comm.mWakes.load(); }
    // The thread sleeps with nothing due (no task, no key look, no idle
    // test: only a request or an input report wakes it), having taken in
    // every request up to the wake numbered `wakes`.
    static bool SleepsForGoodSince(const KTXDeviceComm& comm, int64_t wakes)
    {
        return comm.mSleepsForGoodSince.load() >= wakes;
    }
};
