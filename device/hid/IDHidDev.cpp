#include "device/hid/IDHidDev.h"

#include "device/hid/IDHidApiLock.h"
#include "device/hid/IDHidInput.h"
#include "foundation/DebugLog.h"

#include <QFile>

#include <hidapi/hidapi.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include <unistd.h>

namespace {

// hidraw answers 17 for a complete feature report: the report id and its
// 16 bytes.
constexpr int kFeatureReportLength = 17;
constexpr int kInputReportLength = 65;

constexpr int kLargeReportLength = 8191; // 15-key image, firmware and transaction-test reports
constexpr int kSmallReportLength = 1024; // 6-key image and firmware reports
constexpr int kImagePayloadOffset = 16;
constexpr int kMaxImageLength = 2 * (kLargeReportLength - kImagePayloadOffset) + 1; // 16351
constexpr int kSmallImageChunk = kSmallReportLength - kImagePayloadOffset;          // 1008

// Bytes a firmware file carries around its checksummed body.
constexpr int kFirmwareHeaderLength = 64;
constexpr int kFirmwareTrailerLength = 13;

constexpr unsigned char kOutputReportId = 2;
constexpr unsigned char kContentImage = 1;
constexpr unsigned char kContentFirmware = 2;
constexpr unsigned char kContentTransactionTest = 3;

constexpr unsigned char kFeatureSerial = 3;
constexpr unsigned char kFeatureVersion = 4;
constexpr unsigned char kFeatureBrightness = 5;
constexpr unsigned char kFeatureFirmwareEnd = 7;
constexpr unsigned char kFeatureLogo = 0x0B;
constexpr unsigned char kFeatureTransactions = 0x20;

// The command prefixes the keypad requires before it accepts a brightness
// or write-serial command.
constexpr unsigned char kBrightnessPrefix[3] = {0x4B, 0x54, 0x42};
constexpr unsigned char kWriteSerialPrefix[3] = {0x4B, 0x54, 0x53};

int writeReport(hid_device_* device, const unsigned char* report, int length)
{
    return hid_write(device, report, static_cast<size_t>(length));
}

} // namespace

// How one model's firmware goes out: the report layout, the failure lines
// (logged under the function named first) and the end-of-upload report.
struct IDHidDev::FirmwareTransfer
{
    const char* function;
    int reportLength;
    int headerLength;    // bytes before the payload (fixed header plus chunk number)
    int chunkLength;     // firmware bytes per report
    int chunkNumberByte; // where the chunk number goes
    unsigned char header[3];
    const char* fullChunkFailure;
    const char* lastPartFailure;
    bool sendsChecksum; // 15-key: size and checksum bytes in report 7; 6-key: byte 1 = 1
};

IDHidDev::IDHidDev(int vendorId, int productId, std::wstring manufacturer)
    : mVendorId(vendorId), mProductId(productId), mManufacturer(std::move(manufacturer))
{
}

IDHidDev::~IDHidDev() = default;

int IDHidDev::iD_HIDOpen()
{
    std::lock_guard<std::mutex> lock(IDHidApiMutex());
    return hid_init() == 0 ? kIDHidOk : kIDHidErrTransfer;
}

int IDHidDev::iD_HIDClose()
{
    std::lock_guard<std::mutex> lock(IDHidApiMutex());
    return hid_exit() == 0 ? kIDHidOk : kIDHidErrTransfer;
}

std::vector<std::tuple<std::string, std::wstring>> IDHidDev::iD_HIDDeviceList()
{
    std::vector<std::tuple<std::string, std::wstring>> devices;
    std::lock_guard<std::mutex> lock(IDHidApiMutex());
    hid_device_info* list =
        hid_enumerate(static_cast<unsigned short>(mVendorId), static_cast<unsigned short>(mProductId));
    for (const hid_device_info* entry = list; entry; entry = entry->next) {
        if (!entry->path || !*entry->path)
            continue;
        if (!mManufacturer.empty()) {
            if (!entry->manufacturer_string || mManufacturer != entry->manufacturer_string)
                continue;
        }
        devices.emplace_back(entry->path, entry->serial_number ? entry->serial_number : L"");
    }
    hid_free_enumeration(list);
    return devices;
}

int IDHidDev::openedCheckManufacturer()
{
    if (!mDevice)
        return kIDHidErrOpenOrRead;
    if (mManufacturer.empty())
        return kIDHidOk;
    wchar_t text[256] = {};
    const int result = hid_get_manufacturer_string(mDevice, text, 256);
    text[255] = L'\0';
    if (result != 0 || mManufacturer != text) {
        closeDevice();
        return kIDHidErrManufacturer;
    }
    return kIDHidOk;
}

int IDHidDev::iD_DeviceOpen(const wchar_t* serialNumber)
{
    {
        std::lock_guard<std::mutex> lock(IDHidApiMutex());
        mDevice =
            hid_open(static_cast<unsigned short>(mVendorId), static_cast<unsigned short>(mProductId), serialNumber);
        adoptInputDescriptorLocked();
    }
    return openedCheckManufacturer();
}

int IDHidDev::iD_DeviceOpenPath(const char* path)
{
    {
        std::lock_guard<std::mutex> lock(IDHidApiMutex());
        mDevice = path ? hid_open_path(path) : nullptr;
        adoptInputDescriptorLocked();
    }
    return openedCheckManufacturer();
}

int IDHidDev::iD_DeviceOpened() const
{
    return mDevice ? kIDHidOk : kIDHidErrTransfer;
}

void IDHidDev::adoptInputDescriptorLocked()
{
    mInput = mDevice ? IDHidOpenInputDescriptor(mDevice) : -1;
}

void IDHidDev::closeDevice()
{
    if (mInput >= 0)
        ::close(mInput);
    mInput = -1;
    {
        // Under the lock, so that the input descriptor of a handle opened at
        // the same moment is told apart from this one.
        std::lock_guard<std::mutex> lock(IDHidApiMutex());
        hid_close(mDevice);
    }
    mDevice = nullptr;
}

int IDHidDev::iD_DeviceClose()
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    closeDevice();
    return kIDHidOk;
}

int IDHidDev::iD_InputDescriptor() const
{
    return mDevice ? mInput : -1;
}

int IDHidDev::iD_GetVID() const
{
    return mVendorId;
}

int IDHidDev::iD_GetPID() const
{
    return mProductId;
}

int IDHidDev::iD_ReadKeyButtonTimeout(_KEYBUTTON_DATA* data, int timeoutMs)
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    if (!data)
        return kIDHidErrBadArgument;
    // A short report must not leave bytes of an earlier one behind, where
    // they would read as held keys.
    std::memset(data, 0, sizeof(*data));
    const int count = hid_read_timeout(mDevice, reinterpret_cast<unsigned char*>(data), kInputReportLength, timeoutMs);
    if (count == 0)
        return kIDHidErrTimeout;
    if (count < 0) {
        iD_DeviceClose();
        return kIDHidErrOpenOrRead;
    }
    return kIDHidOk;
}

int IDHidDev::readFeature(unsigned char reportId, unsigned char* answer17, int* count)
{
    unsigned char buffer[kFeatureReportLength + 1] = {};
    buffer[0] = reportId;
    *count = hid_get_feature_report(mDevice, buffer, kFeatureReportLength);
    if (*count != kFeatureReportLength)
        return kIDHidErrTransfer;
    std::memcpy(answer17, buffer, kFeatureReportLength);
    return kIDHidOk;
}

int IDHidDev::sendFeature(const unsigned char* report17)
{
    const int count = hid_send_feature_report(mDevice, report17, kFeatureReportLength);
    return count == kFeatureReportLength ? kIDHidOk : kIDHidErrTransfer;
}

int IDHidDev::readFeatureText(unsigned char feature, unsigned char* out, const char* function)
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    if (!out)
        return kIDHidErrBadArgument;
    unsigned char answer[kFeatureReportLength];
    int count = 0;
    if (readFeature(feature, answer, &count) != kIDHidOk) {
        // In the log under the request that asked.
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, "Err_Failure: extpected size %d got %d",
                   kFeatureReportLength, count);
        return kIDHidErrTransfer;
    }
    std::memcpy(out, answer + 5, 12);
    return kIDHidOk;
}

int IDHidDev::iD_ReadSerialNo(unsigned char* out)
{
    return readFeatureText(kFeatureSerial, out, "IDHidDev::iD_ReadSerialNo");
}

int IDHidDev::iD_ReadFirmwareVersion(unsigned char* out)
{
    return readFeatureText(kFeatureVersion, out, "IDHidDev::iD_ReadFirmwareVersion");
}

int IDHidDev::iD_WriteSerialNo(signed char* serialNumber)
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    if (!serialNumber)
        return kIDHidErrBadArgument;
    unsigned char report[kFeatureReportLength] = {};
    report[0] = kFeatureSerial;
    std::memcpy(report + 1, kWriteSerialPrefix, 3);
    report[4] = 2;
    std::memcpy(report + 5, serialNumber, 12);
    return sendFeature(report);
}

int IDHidDev::iD_SetBacklight(int value)
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    unsigned char report[kFeatureReportLength] = {};
    report[0] = kFeatureBrightness;
    std::memcpy(report + 1, kBrightnessPrefix, 3);
    report[4] = 1;
    report[5] = static_cast<unsigned char>(value & 0xFF);
    return sendFeature(report);
}

int IDHidDev::iD_ShowLogo()
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    unsigned char report[kFeatureReportLength] = {};
    report[0] = kFeatureLogo;
    report[1] = 0x63;
    return sendFeature(report);
}

int IDHidDev::iD_GetNumOfUSBTransaction(int* txiep, int* txoep)
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    if (!txiep || !txoep)
        return kIDHidErrBadArgument;
    unsigned char answer[kFeatureReportLength];
    int count = 0;
    if (readFeature(kFeatureTransactions, answer, &count) != kIDHidOk) {
        KTXLOG("Err_Failure: extpect write: %d but: %d", kFeatureReportLength, count);
        return kIDHidErrTransfer;
    }
    *txiep = answer[3];
    *txoep = answer[4];
    return kIDHidOk;
}

int IDHidDev::iD_SetNumOfUSBTransaction(int count)
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    unsigned char report[kFeatureReportLength] = {};
    report[0] = kFeatureTransactions;
    report[1] = 0;
    report[2] = static_cast<unsigned char>(count & 0xFF);
    const int written = hid_send_feature_report(mDevice, report, kFeatureReportLength);
    if (written != kFeatureReportLength) {
        KTXLOG("Err_Failure: to write %d written %d", kFeatureReportLength, written);
        return kIDHidErrTransfer;
    }
    return kIDHidOk;
}

int IDHidDev::iD_SetUSBDisconnectionDelayTime(unsigned int delay)
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    unsigned char report[kFeatureReportLength] = {};
    report[0] = kFeatureTransactions;
    report[1] = 1;
    for (int i = 0; i < 4; ++i)
        report[5 + i] = static_cast<unsigned char>((delay >> (8 * i)) & 0xFF);
    const int written = hid_send_feature_report(mDevice, report, kFeatureReportLength);
    if (written != kFeatureReportLength) {
        KTXLOG("Err_Failure: to write %d written %d", kFeatureReportLength, written);
        return kIDHidErrTransfer;
    }
    return kIDHidOk;
}

int IDHidDev::iD_USBTransactionTest()
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    unsigned char report[kLargeReportLength] = {};
    unsigned int sum = 0;
    for (int i = 3; i < kLargeReportLength; ++i) {
        report[i] = static_cast<unsigned char>(std::rand() % 256);
        sum += report[i];
    }
    report[0] = kOutputReportId;
    report[1] = kContentTransactionTest;
    report[2] = static_cast<unsigned char>(sum % 256);
    const int written = writeReport(mDevice, report, kLargeReportLength);
    if (written != kLargeReportLength) {
        KTXLOG("Err_Failure: to write %d written %d", kLargeReportLength, written);
        return kIDHidErrTransfer;
    }
    return kIDHidOk;
}

int IDHidDev::iD_WriteImage(unsigned char slot, unsigned char* image, int length)
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    if (length < 0 || length > kMaxImageLength || (!image && length > 0))
        return kIDHidErrBadArgument;
    const int half = length / 2;

    unsigned char report[kLargeReportLength] = {};
    const unsigned char upper[6] = {kOutputReportId, kContentImage, 1, 0, 0, slot};
    std::memcpy(report, upper, sizeof(upper));
    if (half > 0)
        std::memcpy(report + kImagePayloadOffset, image, static_cast<size_t>(half));
    int written = writeReport(mDevice, report, kLargeReportLength);
    if (written != kLargeReportLength) {
        KTXLOG("Err_Failure(block: upper): to write %d writen %d", kLargeReportLength, written);
        return kIDHidErrTransfer;
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::memset(report, 0, sizeof(report));
    const unsigned char lower[6] = {kOutputReportId, kContentImage, 2, 0, 1, slot};
    std::memcpy(report, lower, sizeof(lower));
    if (half > 0)
        std::memcpy(report + kImagePayloadOffset, image + half, static_cast<size_t>(half));
    written = writeReport(mDevice, report, kLargeReportLength);
    if (written != kLargeReportLength) {
        KTXLOG("Err_Failure(block: lower): to write %d writen %d", kLargeReportLength, written);
        return kIDHidErrTransfer;
    }
    return kIDHidOk;
}

int IDHidDev::iD_WriteImage_NUC442(unsigned char slot, unsigned char* image, int length)
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    if (length < 0 || (!image && length > 0))
        return kIDHidErrBadArgument;
    unsigned char report[kSmallReportLength] = {};
    report[0] = kOutputReportId;
    report[1] = kContentImage;
    report[5] = slot;

    const int fullChunks = length / kSmallImageChunk;
    const int remainder = length % kSmallImageChunk;
    for (int i = 0; i < fullChunks; ++i) {
        report[2] = static_cast<unsigned char>(i & 0xFF);
        report[4] = (remainder == 0 && i == fullChunks - 1) ? 1 : 0;
        std::memcpy(report + kImagePayloadOffset, image + i * kSmallImageChunk, kSmallImageChunk);
        const int written = writeReport(mDevice, report, kSmallReportLength);
        if (written != kSmallReportLength) {
            KTXLOG("Err_Failure(block: %d): to write %d writen %d", i, kSmallReportLength, written);
            return kIDHidErrTransfer;
        }
    }
    if (remainder > 0) {
        report[2] = static_cast<unsigned char>(fullChunks & 0xFF);
        report[4] = 1;
        std::memcpy(report + kImagePayloadOffset, image + fullChunks * kSmallImageChunk,
                    static_cast<size_t>(remainder));
        const int written = writeReport(mDevice, report, kSmallReportLength);
        if (written != kSmallReportLength) {
            KTXLOG("Err_Failure(block: %d): to write %d writen %d", fullChunks, kSmallReportLength, written);
            return kIDHidErrTransfer;
        }
    }
    return kIDHidOk;
}

int IDHidDev::sendFirmware(const char* path, const FirmwareTransfer& transfer)
{
    if (!mDevice)
        return kIDHidErrNoDevice;
    if (!path)
        return kIDHidErrFileOpen;

    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        return kIDHidErrFileOpen;
    const qint64 size = file.size();
    // Without a byte between header and trailer there is no firmware to
    // send (and no range to sum): refuse the file before anything goes out.
    if (size <= kFirmwareHeaderLength + kFirmwareTrailerLength) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", transfer.function, "Err_Failure: firmware file too short: %lld",
                   static_cast<long long>(size));
        return kIDHidErrBadArgument;
    }
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[static_cast<size_t>(size)]());
    if (!data)
        return kIDHidErrNoMemory;
    if (file.read(reinterpret_cast<char*>(data.get()), size) != size)
        return kIDHidErrFileOpen;
    file.close();

    unsigned int checksum = 0;
    for (qint64 i = kFirmwareHeaderLength; i < size - kFirmwareTrailerLength; ++i)
        checksum += data[static_cast<size_t>(i)];

    std::unique_ptr<unsigned char[]> report(new (std::nothrow) unsigned char[transfer.reportLength]());
    if (!report)
        return kIDHidErrNoMemory;
    std::memcpy(report.get(), transfer.header, static_cast<size_t>(transfer.chunkNumberByte));

    const qint64 chunkLimit = transfer.chunkLength;
    const qint64 fullChunks = size / chunkLimit;
    const qint64 remainder = size % chunkLimit;
    for (qint64 i = 0; i < fullChunks; ++i) {
        report[static_cast<size_t>(transfer.chunkNumberByte)] = static_cast<unsigned char>(i & 0xFF);
        std::memcpy(report.get() + transfer.headerLength, data.get() + i * chunkLimit, static_cast<size_t>(chunkLimit));
        const int written = writeReport(mDevice, report.get(), transfer.reportLength);
        if (written != transfer.reportLength) {
            dbgprintf_(kDbgLevelDebug, "TessalyPad", "", transfer.function, "%s%d written %d",
                       transfer.fullChunkFailure, transfer.reportLength, written);
            return kIDHidErrTransfer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (remainder > 0) {
        report[static_cast<size_t>(transfer.chunkNumberByte)] = static_cast<unsigned char>(fullChunks & 0xFF);
        std::memset(report.get() + transfer.headerLength, 0,
                    static_cast<size_t>(transfer.reportLength - transfer.headerLength));
        std::memcpy(report.get() + transfer.headerLength, data.get() + fullChunks * chunkLimit,
                    static_cast<size_t>(remainder));
        const int written = writeReport(mDevice, report.get(), transfer.reportLength);
        if (written != transfer.reportLength) {
            dbgprintf_(kDbgLevelDebug, "TessalyPad", "", transfer.function, "%s%d written %d", transfer.lastPartFailure,
                       transfer.reportLength, written);
            return kIDHidErrTransfer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    unsigned char end[kFeatureReportLength] = {};
    end[0] = kFeatureFirmwareEnd;
    if (transfer.sendsChecksum) {
        end[1] = static_cast<unsigned char>(size % 256);
        end[2] = static_cast<unsigned char>(checksum % 256);
    } else {
        end[1] = 1;
    }
    return sendFeature(end);
}

int IDHidDev::iD_FirmwareUpgrade(const char* path)
{
    static const FirmwareTransfer transfer = {
        "IDHidDev::iD_FirmwareUpgrade",
        kLargeReportLength,
        3,    // 2, 2, chunk number
        8000, // firmware bytes 3..8002
        2,
        {kOutputReportId, kContentFirmware, 0},
        "Err_Failure: expected write ",
        "Err_Failure: to write ",
        true,
    };
    return sendFirmware(path, transfer);
}

int IDHidDev::iD_FirmwareUpgrade_NUC442(const char* path)
{
    static const FirmwareTransfer transfer = {
        "IDHidDev::iD_FirmwareUpgrade_NUC442",
        kSmallReportLength,
        4,                      // 2, 2, 0xFF, chunk number
        kSmallReportLength - 4, // firmware bytes 4..1023
        3,
        {kOutputReportId, kContentFirmware, 0xFF},
        "Err_Failure: to write ",
        "Err_Failure: to write ",
        false,
    };
    return sendFirmware(path, transfer);
}

int IDHidDev::iD_GetBacklight(int* value)
{
    return kIDHidErrManufacturer;
}

int IDHidDev::iD_GetLengthInfo(unsigned short* first, unsigned short* second, unsigned short* third)
{
    return kIDHidErrManufacturer;
}

int IDHidDev::iD_KeyButtonCallback(void (*callback)(_KEYBUTTON_DATA))
{
    return kIDHidErrManufacturer;
}
