// The model driver: the one object through which the device layer talks to
// one keypad. It keeps a copy of the device's descriptor and the model's
// capability record and hides the model's USB specifics behind the
// operations below. A driver has no lock: one thread at a time uses it (the
// device's I/O thread), except for the operations that never touch the
// device (GetVendorProductId, ParseFirmwareVersion, IsNewerFirmware and the
// capability record), which the GUI thread may call too.
//
// Operations that talk to the device answer a driver code: 0 success,
// -1 failure, -2 no report within the time-out, -3 device not open or lost.
#pragma once

#include "device/KTXCommCallback.h"
#include "device/KTXDevice.h"

#include <QObject>
#include <QSize>
#include <QTransform>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum
{
    kKTXDriverOk = 0,
    kKTXDriverFailed = -1,
    kKTXDriverTimeout = -2,
    kKTXDriverNoDevice = -3,
    // UpdateAttachedDevices only.
    kKTXDriverDeviceUnusable = -4, // a device could not be opened or its version read
    // The driver refuses the request; the log says why (KTXDriverRefusal).
    kKTXDriverRefused = -7,
};

// Why a driver answers kKTXDriverRefused. Callers get the one code for every
// reason; only the log tells them apart.
enum class KTXDriverRefusal
{
    BadVersion,   // UpdateAttachedDevices: a device's version text does not parse
    NotSupported, // QueryCapabilities of the HID driver
};

// Logs the operation, the reason and the detail (when there is one) and
// answers kKTXDriverRefused.
int RefuseDriverRequest(const char* operation, KTXDriverRefusal reason, const std::string& detail = std::string());

// A firmware version "major.minor.build"; comparisons use the build.
using KTXFirmwareVersion = std::array<uint64_t, 3>;

struct KTXHWCommCaps
{
    bool capabilitiesFromDevice = false; // the open sequence calls QueryCapabilities, not AdaptToFirmware
    QSize keyGrid;                       // columns x rows
    char imageFormat[16] = {};           // the encoder's format name, e.g. "BMP"
    bool highResolution = false;         // key images and overlays at double size
    QSize keyImageSize;
    QSize iconSize; // for the icon mode of uploads
    // How a key picture is turned before it is encoded for the device.
    int m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    double brightnessMin = 0.0;
    double brightnessMax = 100.0;
    bool probeUSBTransactions = false; // the open sequence runs ProbeUSBTransactions

    QTransform imageTransform() const { return QTransform(m11, m12, m21, m22, dx, dy); }
};

class KTXHWCommImp : public QObject
{
    Q_OBJECT

public:
    explicit KTXHWCommImp(const KTXDevice& device);
    ~KTXHWCommImp() override;

    // The driver's copy of the descriptor; the open sequence may add to it.
    const KTXDevice& GetDevice() const { return mDevice; }
    KTXDevice& GetDevice() { return mDevice; }
    const KTXHWCommCaps& GetCaps() const { return mCaps; }

    // One descriptor per attached device of the driver's model: a copy of
    // the driver's own descriptor with "$path" and "$sn" added.
    virtual std::vector<KTXDevice> EnumerateDevices() = 0;
    // Vendor id shifted left by 16, OR product id.
    virtual int GetVendorProductId() = 0;
    // Updates every attached device of the model whose firmware is older
    // than the candidate, one after the other, reporting progress pairs
    // (device number, device count) and finally (count, count). 0, the code
    // of a failed upload, -3 when no device is attached, -4 when a device
    // cannot be opened or its version read, -7 for a version that does not
    // parse.
    virtual int UpdateAttachedDevices(const std::string& firmwarePath, const KTXFirmwareVersion& candidate,
                                      KTXCommCallback progress) = 0;
    virtual bool IsOpen() = 0;
    // Opens the device whose serial number is the descriptor's "$sn".
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual int ShowLogo() = 0;
    // A level 0..100 mapped into the model's brightness range, or with raw
    // set the value as the device takes it.
    virtual int SetBacklight(int level, bool raw) = 0;
    virtual int QueryCapabilities(KTXHWCommCaps* caps) = 0;
    virtual int ReadSerialNumber(std::string& out) = 0;
    virtual int ReadFirmwareVersion(std::string& out) = 0;
    virtual int ReadKeyReport(unsigned char& reportId, unsigned char payload[64], int timeoutMs) = 0;
    // A descriptor that polls readable when ReadKeyReport would not wait (a
    // report is there, or the device is gone), valid while the device is
    // open; -1 when there is none, and then reports are looked for on a
    // timer.
    virtual int InputDescriptor();
    virtual int WriteKeyImage(unsigned char slot, const unsigned char* image, int length) = 0;
    virtual int UpdateFirmware(const std::string& firmwarePath) = 0;
    // Adapts brightness range and image transform to the device's firmware;
    // true unless the device cannot be driven with it.
    virtual bool AdaptToFirmware(const std::string& version) = 0;
    // Runs one step of the USB transaction probing; true keeps the I/O
    // thread running.
    virtual bool ProbeUSBTransactions();
    // -1 outside the model's tables.
    virtual int DeviceKeyToKeyIndex(int deviceKey) = 0;
    virtual int KeyIndexToImageSlot(int keyIndex) = 0;
    // Three dot-separated unsigned decimal numbers, nothing more.
    virtual bool ParseFirmwareVersion(const std::string& text, KTXFirmwareVersion& version) = 0;
    // Whether the candidate is to be installed over the current version.
    virtual bool IsNewerFirmware(const KTXFirmwareVersion& candidate, const KTXFirmwareVersion& current) = 0;

protected:
    KTXDevice mDevice;
    KTXHWCommCaps mCaps;
};

// Folds a keypad protocol result into a driver code.
int MapDriverResult(int hidResult);
