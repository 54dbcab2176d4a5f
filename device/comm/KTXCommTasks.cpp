#include "device/comm/KTXCommTasks.h"

#include "device/drivers/KTXHWCommImp.h"

#include <algorithm>

namespace {

QVariant textResult(const std::string& text)
{
    return QVariant(QString::fromStdString(text));
}

} // namespace

KTXCommOpenTask::KTXCommOpenTask(KTXHWCommImp* driver, KTXCommCallback callback)
    : KTXCommTask(kKTXCommTaskOpen, driver, std::move(callback))
{
}

int KTXCommOpenTask::Execute()
{
    const int code = mDriver->Open();
    Report(QVariant(code == kKTXDriverOk));
    return code;
}

KTXCommShowLogoTask::KTXCommShowLogoTask(KTXHWCommImp* driver, KTXCommCallback callback)
    : KTXCommTask(kKTXCommTaskShowLogo, driver, std::move(callback))
{
}

int KTXCommShowLogoTask::Execute()
{
    const int code = mDriver->ShowLogo();
    Report(QVariant(code == kKTXDriverOk));
    return code;
}

KTXCommSetBacklightTask::KTXCommSetBacklightTask(KTXHWCommImp* driver, KTXCommCallback callback, int level, bool raw)
    : KTXCommTask(kKTXCommTaskSetBacklight, driver, std::move(callback)), mLevel(level), mRaw(raw)
{
}

int KTXCommSetBacklightTask::Execute()
{
    const int code = mDriver->SetBacklight(mLevel, mRaw);
    Report(QVariant(code == kKTXDriverOk));
    return code;
}

KTXCommReadSerialNumberTask::KTXCommReadSerialNumberTask(KTXHWCommImp* driver, KTXCommCallback callback)
    : KTXCommTask(kKTXCommTaskReadSerialNumber, driver, std::move(callback))
{
}

int KTXCommReadSerialNumberTask::Execute()
{
    std::string serial;
    const int code = mDriver->ReadSerialNumber(serial);
    Report(textResult(code == kKTXDriverOk ? serial : std::string()));
    return code;
}

KTXCommReadFWVersionTask::KTXCommReadFWVersionTask(KTXHWCommImp* driver, KTXCommCallback callback)
    : KTXCommTask(kKTXCommTaskReadFWVersion, driver, std::move(callback))
{
}

int KTXCommReadFWVersionTask::Execute()
{
    std::string version;
    const int code = mDriver->ReadFirmwareVersion(version);
    Report(textResult(code == kKTXDriverOk ? version : std::string()));
    return code;
}

KTXCommUpdateFWTask::KTXCommUpdateFWTask(KTXHWCommImp* driver, KTXCommCallback callback, std::string firmwarePath)
    : KTXCommTask(kKTXCommTaskUpdateFW, driver, std::move(callback)), mFirmwarePath(std::move(firmwarePath))
{
}

int KTXCommUpdateFWTask::Execute()
{
    const int code = mDriver->UpdateFirmware(mFirmwarePath);
    Report(QVariant(code == kKTXDriverOk));
    return code;
}

KTXCommReadKeysStateTask::KTXCommReadKeysStateTask(KTXHWCommImp* driver, KTXCommCallback callback)
    : KTXCommTask(kKTXCommTaskReadKeysState, driver, std::move(callback))
{
}

int KTXCommReadKeysStateTask::Execute()
{
    constexpr unsigned char kKeyStateReport = 1;
    constexpr unsigned char kControllerReport = 12;

    unsigned char reportId = 0;
    unsigned char payload[64] = {};
    const int code = mDriver->ReadKeyReport(reportId, payload, 0);
    if (code != kKTXDriverOk)
        return code;

    const QString deviceId = QString::fromStdString(mDriver->GetDevice().GetId());
    if (reportId == kKeyStateReport) {
        const QSize grid = mDriver->GetCaps().keyGrid;
        const int keys = std::min(std::max(grid.width() * grid.height(), 0), kMaxKeys);
        for (int i = 0; i < keys; ++i) {
            const unsigned char state = payload[i];
            const bool changed = !mStates[i] != !state;
            mStates[i] = state;
            const int keyIndex = changed ? mDriver->DeviceKeyToKeyIndex(i) : -1;
            if (keyIndex < 0)
                continue;
            if (state)
                emit reportKeyPressed(deviceId, keyIndex);
            else
                emit reportKeyReleased(deviceId, keyIndex);
        }
    } else if (reportId == kControllerReport) {
        // Report bytes 5..8 are payload bytes 4..7.
        const KTXProControllerChannels channels = {payload[4], payload[5], payload[6], payload[7]};
        emit reportProController(deviceId, channels);
    } else {
        return kUnexpectedReport;
    }
    Report(QVariant(true));
    return kKTXDriverOk;
}

KTXCommSleepDogTask::KTXCommSleepDogTask(KTXHWCommImp* driver, KTXCommCallback callback)
    : KTXCommTask(kKTXCommTaskSleepDog, driver, std::move(callback))
{
}

int KTXCommSleepDogTask::Execute()
{
    unsigned char reportId = 0;
    unsigned char payload[64] = {};
    const int code = mDriver->ReadKeyReport(reportId, payload, 0);
    Report(QVariant(code == kKTXDriverOk));
    return code;
}
