#include "device/drivers/KTXHWCommImp.h"

#include "device/hid/IDHidDev.h"

KTXHWCommImp::KTXHWCommImp(const KTXDevice& device) : mDevice(device) {}

KTXHWCommImp::~KTXHWCommImp() = default;

bool KTXHWCommImp::ProbeUSBTransactions()
{
    return true;
}

int KTXHWCommImp::InputDescriptor()
{
    return -1;
}

int MapDriverResult(int hidResult)
{
    switch (hidResult) {
    case kIDHidOk:
        return kKTXDriverOk;
    case kIDHidErrTimeout:
        return kKTXDriverTimeout;
    case kIDHidErrNoDevice:
    case kIDHidErrOpenOrRead:
        return kKTXDriverNoDevice;
    default:
        return kKTXDriverFailed;
    }
}
