#include "device/drivers/KTXHW63TQM5507Imp.h"

#include <cstring>

namespace {

constexpr int kKeyCount = 6;

} // namespace

KTXHW63TQM5507Imp::KTXHW63TQM5507Imp(const KTXDevice& device) : KTXHWCommHIDImp(device)
{
    mCaps.keyGrid = QSize(3, 2);
    std::strcpy(mCaps.imageFormat, "BMP");
    mCaps.keyImageSize = QSize(72, 72);
    mCaps.iconSize = QSize(50, 50);
    mCaps.m11 = 0; // transposed
    mCaps.m12 = 1;
    mCaps.m21 = 1;
    mCaps.m22 = 0;
    mCaps.brightnessMin = 3.0;
    mCaps.brightnessMax = 100.0;
}

int KTXHW63TQM5507Imp::WriteKeyImage(unsigned char slot, const unsigned char* image, int length)
{
    // The protocol only reads the image.
    return MapDriverResult(mHid.iD_WriteImage_NUC442(slot, const_cast<unsigned char*>(image), length));
}

int KTXHW63TQM5507Imp::UpdateFirmware(const std::string& firmwarePath)
{
    if (firmwarePath.empty())
        return kKTXDriverFailed;
    return MapDriverResult(mHid.iD_FirmwareUpgrade_NUC442(firmwarePath.c_str()));
}

bool KTXHW63TQM5507Imp::AdaptToFirmware(const std::string& version)
{
    // Every firmware of this model is driven alike.
    KTXFirmwareVersion parsed;
    ParseFirmwareVersion(version, parsed);
    return true;
}

int KTXHW63TQM5507Imp::DeviceKeyToKeyIndex(int deviceKey)
{
    return deviceKey >= 0 && deviceKey < kKeyCount ? deviceKey : -1;
}

int KTXHW63TQM5507Imp::KeyIndexToImageSlot(int keyIndex)
{
    // Slots count down from 6 at the top left.
    return keyIndex >= 0 && keyIndex < kKeyCount ? kKeyCount - keyIndex : -1;
}

bool KTXHW63TQM5507Imp::IsNewerFirmware(const KTXFirmwareVersion& candidate, const KTXFirmwareVersion& current)
{
    return candidate[2] > current[2];
}
