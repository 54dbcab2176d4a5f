// The keypad's USB HID protocol over hidapi: opening a keypad, listing the
// attached ones, reading key-state input reports, the feature reports
// (serial number, firmware version, brightness, boot logo, USB transaction
// settings, end of a firmware upload) and the output reports that carry key
// images and firmware for the 15-key model and the 6-key model (whose
// operations end in "NUC442").
//
// Every operation is synchronous and returns 0 or a negative result code.
// The class holds no lock: one object is used by one thread at a time, and
// every call on an open device comes from that one thread (hidapi keeps one
// error text per handle, which a read and a write on two threads would both
// write). The destructor never closes the device; its owner closes it first.
#pragma once

#include <string>
#include <tuple>
#include <vector>

struct hid_device_;

// Result codes.
enum
{
    kIDHidOk = 0,
    kIDHidErrTransfer = -1,      // a report was not written, sent or read in full; hid_init/hid_exit failed
    kIDHidErrBadArgument = -5,   // null pointer, image too long, firmware file without content
    kIDHidErrFileOpen = -6,      // the firmware file cannot be opened or read
    kIDHidErrNoDevice = -8,      // no device is open
    kIDHidErrOpenOrRead = -9,    // hidapi could not open the device, or a read failed (device closed)
    kIDHidErrManufacturer = -12, // manufacturer string unreadable or different; operation not available
    kIDHidErrTimeout = -13,      // no input report within the time-out
    kIDHidErrNoMemory = -14,     // no memory for the firmware image or its report buffer
};

// One input report as read: byte 0 the report id, bytes 1..64 its payload.
struct _KEYBUTTON_DATA
{
    unsigned char reportId;
    unsigned char payload[64];
};
static_assert(sizeof(_KEYBUTTON_DATA) == 65, "an input report record is 65 bytes");

class IDHidDev
{
public:
    IDHidDev(int vendorId, int productId, std::wstring manufacturer);
    // Copies (and moves, which copy) share the device handle.
    IDHidDev(const IDHidDev& other) = default;
    IDHidDev& operator=(const IDHidDev& other) = default;
    ~IDHidDev();

    // hidapi's start and end, once per process.
    static int iD_HIDOpen();
    static int iD_HIDClose();

    // (path, serial number) of every attached device with the object's ids
    // that passes the manufacturer filter, in enumeration order.
    std::vector<std::tuple<std::string, std::wstring>> iD_HIDDeviceList();

    int iD_DeviceOpen(const wchar_t* serialNumber);
    int iD_DeviceOpenPath(const char* path);
    int iD_DeviceOpened() const;
    int iD_DeviceClose();
    int iD_GetVID() const;
    int iD_GetPID() const;

    int iD_ReadKeyButtonTimeout(_KEYBUTTON_DATA* data, int timeoutMs);
    // A descriptor that polls readable when iD_ReadKeyButtonTimeout would not
    // wait (a report is there, or the device is gone), owned by the open
    // device and closed with it; -1 when none is open or none could be had.
    int iD_InputDescriptor() const;

    // Feature reports. The read operations write exactly 12 bytes to `out`
    // and add no terminator.
    int iD_ReadSerialNo(unsigned char* out);
    int iD_ReadFirmwareVersion(unsigned char* out);
    int iD_WriteSerialNo(signed char* serialNumber);
    int iD_SetBacklight(int value);
    int iD_ShowLogo();
    int iD_GetNumOfUSBTransaction(int* txiep, int* txoep);
    int iD_SetNumOfUSBTransaction(int count);
    int iD_SetUSBDisconnectionDelayTime(unsigned int delay);
    int iD_USBTransactionTest();

    // Key images (a BMP file) to an image slot, and firmware files.
    int iD_WriteImage(unsigned char slot, unsigned char* image, int length);
    int iD_WriteImage_NUC442(unsigned char slot, unsigned char* image, int length);
    int iD_FirmwareUpgrade(const char* path);
    int iD_FirmwareUpgrade_NUC442(const char* path);

    // Not available on these keypads: -12, nothing else happens.
    int iD_GetBacklight(int* value);
    int iD_GetLengthInfo(unsigned short* first, unsigned short* second, unsigned short* third);
    int iD_KeyButtonCallback(void (*callback)(_KEYBUTTON_DATA));

private:
    struct FirmwareTransfer;

    int openedCheckManufacturer();
    int readFeature(unsigned char reportId, unsigned char* answer17, int* count);
    int sendFeature(const unsigned char* report17);
    // Reads a feature report whose 12 bytes of text start at byte 5.
    int readFeatureText(unsigned char feature, unsigned char* out, const char* function);
    int sendFirmware(const char* path, const FirmwareTransfer& transfer);

    // Keeps the input descriptor of a newly opened handle; with the hidapi
    // lock held.
    void adoptInputDescriptorLocked();
    void closeDevice();

    hid_device_* mDevice = nullptr;
    int mInput = -1;
    int mVendorId;
    int mProductId;
    std::wstring mManufacturer;
};
