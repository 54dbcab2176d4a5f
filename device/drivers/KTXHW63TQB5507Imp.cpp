#include "device/drivers/KTXHW63TQB5507Imp.h"

#include "foundation/DebugLog.h"

#include <cstring>

namespace {

constexpr int kKeyCount = 15;
// The keypad numbers its keys from the right within each row of five.
constexpr int kKeyIndexOfDeviceKey[kKeyCount] = {4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 14, 13, 12, 11, 10};
// Its image slots count from 1, also from the right.
constexpr int kImageSlotOfKeyIndex[kKeyCount] = {5, 4, 3, 2, 1, 10, 9, 8, 7, 6, 15, 14, 13, 12, 11};

// Firmware builds that change how the keypad is driven.
constexpr uint64_t kLastBuildWithNarrowBrightness = 170132;
constexpr uint64_t kFirstBuildShowingMirrored = 170134;

// A version with this minor number is a pre-release build that any release
// replaces.
constexpr uint64_t kPreReleaseMinor = 999;

} // namespace

KTXHWCommCaps KTXHW63TQB5507Imp::DefaultCaps()
{
    KTXHWCommCaps caps;
    caps.keyGrid = QSize(5, 3);
    std::strcpy(caps.imageFormat, "BMP");
    caps.keyImageSize = QSize(72, 72);
    caps.iconSize = QSize(50, 50);
    caps.m11 = -1;
    caps.m22 = -1; // turned by 180 degrees
    caps.brightnessMin = 10.0;
    caps.brightnessMax = 70.0;
    return caps;
}

KTXHW63TQB5507Imp::KTXHW63TQB5507Imp(const KTXDevice& device) : KTXHWCommHIDImp(device)
{
    mCaps = DefaultCaps();
}

bool KTXHW63TQB5507Imp::AdaptToFirmware(const std::string& version)
{
    KTXFirmwareVersion parsed;
    if (!ParseFirmwareVersion(version, parsed))
        return true;
    // Start from the model's own settings, so that the result depends on
    // this version alone, whatever firmware the device had before.
    const KTXHWCommCaps defaults = DefaultCaps();
    mCaps.brightnessMin = defaults.brightnessMin;
    mCaps.brightnessMax = defaults.brightnessMax;
    mCaps.m11 = defaults.m11;
    mCaps.m12 = defaults.m12;
    mCaps.m21 = defaults.m21;
    mCaps.m22 = defaults.m22;
    mCaps.dx = defaults.dx;
    mCaps.dy = defaults.dy;

    const uint64_t build = parsed[2];
    if (build > kLastBuildWithNarrowBrightness) {
        mCaps.brightnessMin = 3.0;
        mCaps.brightnessMax = 100.0;
    }
    if (build >= kFirstBuildShowingMirrored) {
        // Mirrored left to right only.
        mCaps.m11 = -1;
        mCaps.m12 = 0;
        mCaps.m21 = 0;
        mCaps.m22 = 1;
        mCaps.dx = 0;
        mCaps.dy = 0;
    }
    return true;
}

bool KTXHW63TQB5507Imp::ProbeUSBTransactions()
{
    int phase = mDevice.GetIntProperty("$hprobe");
    KTXLOG("probing phase (%d): %s", phase, mDevice.GetId().c_str());

    int txiep = 1;
    int txoep = 1;
    if (mHid.iD_GetNumOfUSBTransaction(&txiep, &txoep) == kIDHidOk) {
        KTXLOG("TXIEP: %d, TXOEP: %d", txiep, txoep);
    } else {
        KTXLOG("TXIEP/TXOEP: FAILURE");
        phase = 3;
    }

    bool keep = true;
    // Asks the device for two transactions per transfer; it re-attaches
    // with the new setting.
    auto requestFastMode = [&] {
        KTXLOG("1 PHASE: SetNumOfUSBTransaction");
        if (mHid.iD_SetUSBDisconnectionDelayTime(4000) != kIDHidOk)
            KTXLOG("SetUSBDisconnectDelay: FAILURE (ignore error proceed to test)");
        if (mHid.iD_SetNumOfUSBTransaction(2) != kIDHidOk)
            KTXLOG("SetNumOfUSBTransaction: FAILURE (ignore error proceed to test)");
        phase = 1;
        keep = false;
    };
    switch (phase) {
    case -1:
        if (txiep >= 2) {
            KTXLOG("assume application relaunched (fallback to fast mode)");
            phase = 4;
        } else {
            requestFastMode();
        }
        break;
    case 1:
        KTXLOG("2 PHASE: USBTransactionTest");
        if (txiep <= 1) {
            KTXLOG("SetNumOfUSBTransaction: IGNORED (fallback to slow mode)");
            phase = 3;
        } else if (mHid.iD_USBTransactionTest() == kIDHidOk) {
            phase = 2;
            keep = false;
        } else {
            KTXLOG("USBTransactionTest: FAILURE (fallback to slow mode)");
            phase = 3;
        }
        break;
    case 2:
        KTXLOG("FINAL PHASE (set mode)");
        phase = txiep >= 2 ? 4 : 3;
        break;
    case 3:
        KTXLOG("assume device reconnected (fallback to slow mode)");
        break;
    case 4:
        if (txiep > 1)
            KTXLOG("assume device reconnected (fallback to fast mode)");
        else
            requestFastMode();
        break;
    default:
        break;
    }

    KTXLOG("PROBE WILL%s TERMINATE WORKING THREAD", keep ? " NOT" : "");
    mDevice.SetProperty("$hprobe", std::to_string(phase));
    return keep;
}

int KTXHW63TQB5507Imp::DeviceKeyToKeyIndex(int deviceKey)
{
    return deviceKey >= 0 && deviceKey < kKeyCount ? kKeyIndexOfDeviceKey[deviceKey] : -1;
}

int KTXHW63TQB5507Imp::KeyIndexToImageSlot(int keyIndex)
{
    return keyIndex >= 0 && keyIndex < kKeyCount ? kImageSlotOfKeyIndex[keyIndex] : -1;
}

bool KTXHW63TQB5507Imp::IsNewerFirmware(const KTXFirmwareVersion& candidate, const KTXFirmwareVersion& current)
{
    if (current[1] == kPreReleaseMinor)
        return true;
    return candidate[2] > current[2];
}
