// The driver of the 15-key keypad "63TQB5507": 5 x 3 keys, numbered from the
// right within each row, image slots from 1, also from the right; pictures
// turned by 180 degrees, or only mirrored from firmware build 170134 on.
#pragma once

#include "device/drivers/KTXHWCommHIDImp.h"

class KTXHW63TQB5507Imp : public KTXHWCommHIDImp
{
    Q_OBJECT

public:
    static constexpr const char* kModelCode = "63TQB5507";
    static constexpr int kProductId = 0x0001;

    explicit KTXHW63TQB5507Imp(const KTXDevice& device);

    bool AdaptToFirmware(const std::string& version) override;
    bool ProbeUSBTransactions() override;
    int DeviceKeyToKeyIndex(int deviceKey) override;
    int KeyIndexToImageSlot(int keyIndex) override;
    bool IsNewerFirmware(const KTXFirmwareVersion& candidate, const KTXFirmwareVersion& current) override;

    // The capability record of a freshly made driver.
    static KTXHWCommCaps DefaultCaps();
};
