#include "device/drivers/KTXHWCommHIDImp.h"

#include "foundation/DebugLog.h"

#include <QPair>

#include <cctype>
#include <cstring>

namespace {

constexpr int kDeviceTextLength = 12; // serial number and version text in their feature reports

// One version number in the manner of stoull with base 10: leading blanks
// and a plus sign accepted, reading stops at the first other character. A
// minus sign is refused: it would wrap to a huge build number.
bool parseVersionNumber(const std::string& token, uint64_t& value)
{
    size_t i = 0;
    while (i < token.size() && std::isspace(static_cast<unsigned char>(token[i])))
        ++i;
    if (i < token.size() && token[i] == '+')
        ++i;
    if (i == token.size() || !std::isdigit(static_cast<unsigned char>(token[i])))
        return false;
    uint64_t number = 0;
    for (; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i) {
        const uint64_t digit = static_cast<uint64_t>(token[i] - '0');
        if (number > (UINT64_MAX - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    value = number;
    return true;
}

// The text of a 12-byte device field, up to its first NUL.
std::string deviceText(const unsigned char* bytes)
{
    size_t length = 0;
    while (length < kDeviceTextLength && bytes[length])
        ++length;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

} // namespace

KTXHWCommHIDImp::KTXHWCommHIDImp(const KTXDevice& device)
    : KTXHWCommImp(device),
      mHid(device.GetIntProperty("$hvid"), device.GetIntProperty("$hpid"), KTXUtf8ToWide(device.GetProperty("$hman")))
{
}

KTXHWCommHIDImp::~KTXHWCommHIDImp() = default;

std::vector<KTXDevice> KTXHWCommHIDImp::EnumerateDevices()
{
    std::vector<KTXDevice> devices;
    for (const auto& entry : mHid.iD_HIDDeviceList()) {
        KTXDevice device = mDevice;
        device.AddProperty("$path", std::get<0>(entry));
        device.AddProperty("$sn", KTXWideToUtf8(std::get<1>(entry)));
        device.UpdateId();
        devices.push_back(std::move(device));
    }
    return devices;
}

int KTXHWCommHIDImp::GetVendorProductId()
{
    const uint32_t vendor = static_cast<uint32_t>(mHid.iD_GetVID()) & 0xFFFF;
    const uint32_t product = static_cast<uint32_t>(mHid.iD_GetPID()) & 0xFFFF;
    return static_cast<int>((vendor << 16) | product);
}

int KTXHWCommHIDImp::UpdateAttachedDevices(const std::string& firmwarePath, const KTXFirmwareVersion& candidate,
                                           KTXCommCallback progress)
{
    const auto attached = mHid.iD_HIDDeviceList();
    const int count = static_cast<int>(attached.size());
    int result = kKTXDriverNoDevice;
    for (int n = 0; n < count; ++n) {
        if (progress)
            progress(QVariant::fromValue(qMakePair(n, count)));
        const std::string& path = std::get<0>(attached[static_cast<size_t>(n)]);
        if (mHid.iD_DeviceOpenPath(path.c_str()) != kIDHidOk) {
            KTXLOG("cannot open %s", path.c_str());
            result = kKTXDriverDeviceUnusable;
            break;
        }
        std::string text;
        if (ReadFirmwareVersion(text) != kKTXDriverOk) {
            KTXLOG("cannot read the firmware version of %s", path.c_str());
            mHid.iD_DeviceClose();
            result = kKTXDriverDeviceUnusable;
            break;
        }
        KTXFirmwareVersion current;
        if (!ParseFirmwareVersion(text, current)) {
            mHid.iD_DeviceClose();
            result = RefuseDriverRequest("KTXHWCommHIDImp::UpdateAttachedDevices", KTXDriverRefusal::BadVersion,
                                         "\"" + text + "\" of " + path);
            break;
        }
        result = IsNewerFirmware(candidate, current) ? UpdateFirmware(firmwarePath) : kKTXDriverOk;
        mHid.iD_DeviceClose();
        if (result != kKTXDriverOk)
            break;
    }
    if (progress)
        progress(QVariant::fromValue(qMakePair(count, count)));
    progress = nullptr;
    return result;
}

bool KTXHWCommHIDImp::IsOpen()
{
    return mHid.iD_DeviceOpened() == kIDHidOk;
}

int KTXHWCommHIDImp::Open()
{
    const std::wstring serial = KTXUtf8ToWide(mDevice.GetProperty("$sn"));
    return MapDriverResult(mHid.iD_DeviceOpen(serial.c_str()));
}

int KTXHWCommHIDImp::Close()
{
    return MapDriverResult(mHid.iD_DeviceClose());
}

int KTXHWCommHIDImp::ShowLogo()
{
    return MapDriverResult(mHid.iD_ShowLogo());
}

int KTXHWCommHIDImp::SetBacklight(int level, bool raw)
{
    int value = level;
    if (!raw) {
        const int percent = level < 0 ? 0 : (level > 100 ? 100 : level);
        value = static_cast<int>(mCaps.brightnessMin + percent * (mCaps.brightnessMax - mCaps.brightnessMin) / 100.0);
    }
    return MapDriverResult(mHid.iD_SetBacklight(value));
}

int KTXHWCommHIDImp::QueryCapabilities(KTXHWCommCaps* caps)
{
    return RefuseDriverRequest("KTXHWCommHIDImp::QueryCapabilities", KTXDriverRefusal::NotSupported);
}

int KTXHWCommHIDImp::ReadSerialNumber(std::string& out)
{
    unsigned char bytes[kDeviceTextLength] = {};
    const int result = mHid.iD_ReadSerialNo(bytes);
    if (result != kIDHidOk)
        return MapDriverResult(result);
    // The serial number becomes part of the device id and its JSON form:
    // only printable ASCII is kept.
    const std::string raw = deviceText(bytes);
    std::string serial;
    for (char c : raw) {
        if (c >= 0x20 && c < 0x7F)
            serial += c;
    }
    if (serial.size() != raw.size())
        KTXLOG("left out %zu bytes that are not printable ASCII; serial number: %s", raw.size() - serial.size(),
               serial.c_str());
    out = serial;
    return kKTXDriverOk;
}

int KTXHWCommHIDImp::ReadFirmwareVersion(std::string& out)
{
    unsigned char bytes[kDeviceTextLength] = {};
    const int result = mHid.iD_ReadFirmwareVersion(bytes);
    if (result != kIDHidOk)
        return MapDriverResult(result);
    out = deviceText(bytes);
    return kKTXDriverOk;
}

int KTXHWCommHIDImp::ReadKeyReport(unsigned char& reportId, unsigned char payload[64], int timeoutMs)
{
    _KEYBUTTON_DATA data;
    const int result = mHid.iD_ReadKeyButtonTimeout(&data, timeoutMs);
    if (result == kIDHidOk) {
        reportId = data.reportId;
        std::memcpy(payload, data.payload, sizeof(data.payload));
    }
    return MapDriverResult(result);
}

int KTXHWCommHIDImp::InputDescriptor()
{
    return mHid.iD_InputDescriptor();
}

int KTXHWCommHIDImp::WriteKeyImage(unsigned char slot, const unsigned char* image, int length)
{
    // The protocol only reads the image.
    return MapDriverResult(mHid.iD_WriteImage(slot, const_cast<unsigned char*>(image), length));
}

int KTXHWCommHIDImp::UpdateFirmware(const std::string& firmwarePath)
{
    if (firmwarePath.empty())
        return kKTXDriverFailed;
    return MapDriverResult(mHid.iD_FirmwareUpgrade(firmwarePath.c_str()));
}

bool KTXHWCommHIDImp::ParseFirmwareVersion(const std::string& text, KTXFirmwareVersion& version)
{
    version = {0, 0, 0};
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        tokens.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    for (size_t i = 0; i < tokens.size() && i < version.size(); ++i) {
        if (!parseVersionNumber(tokens[i], version[i]))
            return false;
    }
    return tokens.size() == version.size();
}
