// The device tasks other than the key-image upload (KTXCommUploadIconTask):
// open, boot logo, brightness, serial number and firmware version reads,
// firmware update, key polling and the keep-alive read while the keys are
// dimmed.
#pragma once

#include "device/comm/KTXCommTask.h"

#include <string>

// Opens the device by its serial number; result bool. The I/O thread runs
// the rest of the open sequence afterwards.
class KTXCommOpenTask : public KTXCommTask
{
    Q_OBJECT

public:
    KTXCommOpenTask(KTXHWCommImp* driver, KTXCommCallback callback);
    int Execute() override;
};

// Shows the boot logo on every key; result bool.
class KTXCommShowLogoTask : public KTXCommTask
{
    Q_OBJECT

public:
    KTXCommShowLogoTask(KTXHWCommImp* driver, KTXCommCallback callback);
    int Execute() override;
};

// Sets the brightness: a level 0..100 mapped into the model's range, or with
// raw set the value as the device takes it; result bool.
class KTXCommSetBacklightTask : public KTXCommTask
{
    Q_OBJECT

public:
    KTXCommSetBacklightTask(KTXHWCommImp* driver, KTXCommCallback callback, int level, bool raw);
    int Execute() override;

    int GetLevel() const { return mLevel; }
    bool IsRaw() const { return mRaw; }

private:
    const int mLevel;
    const bool mRaw;
};

// Reads the serial number; result text, "" on failure.
class KTXCommReadSerialNumberTask : public KTXCommTask
{
    Q_OBJECT

public:
    KTXCommReadSerialNumberTask(KTXHWCommImp* driver, KTXCommCallback callback);
    int Execute() override;
};

// Reads the firmware version; result text, "" on failure.
class KTXCommReadFWVersionTask : public KTXCommTask
{
    Q_OBJECT

public:
    KTXCommReadFWVersionTask(KTXHWCommImp* driver, KTXCommCallback callback);
    int Execute() override;
};

// Uploads a firmware file (a resource path such as ":/63TQB5507.bin" works
// too); result bool. The device restarts afterwards.
class KTXCommUpdateFWTask : public KTXCommTask
{
    Q_OBJECT

public:
    KTXCommUpdateFWTask(KTXHWCommImp* driver, KTXCommCallback callback, std::string firmwarePath);
    int Execute() override;

private:
    const std::string mFirmwarePath;
};

// Polls one input report without waiting. A key-state report (id 1) is
// compared with the last states seen: a key going down emits
// reportKeyPressed, one going up reportKeyReleased, with the program's key
// index; a controller report (id 12) emits reportProController. Any other
// report id answers -7. Result bool (only when a callback is given).
class KTXCommReadKeysStateTask : public KTXCommTask
{
    Q_OBJECT

public:
    static constexpr int kMaxKeys = 64;
    static constexpr int kUnexpectedReport = -7;

    KTXCommReadKeysStateTask(KTXHWCommImp* driver, KTXCommCallback callback);
    int Execute() override;

private:
    unsigned char mStates[kMaxKeys] = {};
};

// Reads one input report without waiting and discards it: while the keys
// are dimmed, any report wakes the device.
class KTXCommSleepDogTask : public KTXCommTask
{
    Q_OBJECT

public:
    KTXCommSleepDogTask(KTXHWCommImp* driver, KTXCommCallback callback);
    int Execute() override;
};
