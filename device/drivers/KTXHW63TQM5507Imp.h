// The driver of the 6-key keypad "63TQM5507": 3 x 2 keys numbered row by
// row, image slots from 6 down to 1; pictures transposed. The model is not
// entered in the model registry, so the program never opens such a keypad.
#pragma once

#include "device/drivers/KTXHWCommHIDImp.h"

class KTXHW63TQM5507Imp : public KTXHWCommHIDImp
{
    Q_OBJECT

public:
    static constexpr const char* kModelCode = "63TQM5507";
    static constexpr int kProductId = 0x0002;

    explicit KTXHW63TQM5507Imp(const KTXDevice& device);

    int WriteKeyImage(unsigned char slot, const unsigned char* image, int length) override;
    int UpdateFirmware(const std::string& firmwarePath) override;
    bool AdaptToFirmware(const std::string& version) override;
    int DeviceKeyToKeyIndex(int deviceKey) override;
    int KeyIndexToImageSlot(int keyIndex) override;
    bool IsNewerFirmware(const KTXFirmwareVersion& candidate, const KTXFirmwareVersion& current) override;
};
