// Test seam of the device I/O thread: what tests may observe of it beyond
// its interface. The program never includes this header.
#pragma once

#include "device/comm/KTXDeviceComm.h"

struct KTXDeviceCommTesting
{
    // A cancel request waits for the thread (set by CancelIconUploads or
    // CancelAllIconUploads, cleared once the thread has dropped the uploads).
    static bool CancelPending(const KTXDeviceComm& comm)
    {
        return (comm.mStateFlags.load() & KTXDeviceComm::kCancelRequest) != 0;
    }
};
