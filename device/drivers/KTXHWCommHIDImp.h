// The HID transport of the model drivers: one IDHidDev for the descriptor's
// "$hvid", "$hpid" and manufacturer "$hman", and the operations that are the
// same for both keypad models.
#pragma once

#include "device/drivers/KTXHWCommImp.h"
#include "device/hid/IDHidDev.h"

// The maker's USB vendor id and the manufacturer text its keypads report.
constexpr int kKTXVendorId = 0x1209;
constexpr const char* kKTXManufacturer = "Korvain Systems";

class KTXHWCommHIDImp : public KTXHWCommImp
{
    Q_OBJECT

public:
    explicit KTXHWCommHIDImp(const KTXDevice& device);
    ~KTXHWCommHIDImp() override;

    std::vector<KTXDevice> EnumerateDevices() override;
    int GetVendorProductId() override;
    int UpdateAttachedDevices(const std::string& firmwarePath, const KTXFirmwareVersion& candidate,
                              KTXCommCallback progress) override;
    bool IsOpen() override;
    int Open() override;
    int Close() override;
    int ShowLogo() override;
    int SetBacklight(int level, bool raw) override;
    int QueryCapabilities(KTXHWCommCaps* caps) override;
    int ReadSerialNumber(std::string& out) override;
    int ReadFirmwareVersion(std::string& out) override;
    int ReadKeyReport(unsigned char& reportId, unsigned char payload[64], int timeoutMs) override;
    int InputDescriptor() override;
    int WriteKeyImage(unsigned char slot, const unsigned char* image, int length) override;
    int UpdateFirmware(const std::string& firmwarePath) override;
    bool ParseFirmwareVersion(const std::string& text, KTXFirmwareVersion& version) override;

protected:
    IDHidDev mHid;
};
