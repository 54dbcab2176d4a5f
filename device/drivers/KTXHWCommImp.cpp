#include "device/drivers/KTXHWCommImp.h"

#include "device/hid/IDHidDev.h"
#include "foundation/DebugLog.h"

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

int RefuseDriverRequest(const char* operation, KTXDriverRefusal reason, const std::string& detail)
{
    const char* why = "";
    switch (reason) {
    case KTXDriverRefusal::BadVersion:
        why = "unreadable firmware version";
        break;
    case KTXDriverRefusal::NotSupported:
        why = "not supported by this driver";
        break;
    }
    // In the log under the operation refused.
    if (detail.empty())
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", operation, "refused, %s", why);
    else
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", operation, "refused, %s: %s", why, detail.c_str());
    return kKTXDriverRefused;
}
