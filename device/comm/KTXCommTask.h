// One operation of a keypad's I/O thread (KTXDeviceComm): the base of every
// device task, the task type codes and the upload flags.
//
// A task runs on the device's I/O thread (Execute) and reports its result,
// when its requester gave a non-empty callback, through reportSignal, which
// reaches the requester's callback queued on the GUI thread.
#pragma once

#include "device/KTXCommCallback.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <array>
#include <atomic>
#include <cstdint>

class KTXHWCommImp;

// The four channel values of a controller report, each widened to 32 bits.
using KTXProControllerChannels = std::array<quint32, 4>;

Q_DECLARE_METATYPE(KTXProControllerChannels)
Q_DECLARE_METATYPE(KTXCommCallback*)

// Registers the types that the device I/O thread's queued signals carry
// ("KTXCommCallback*", "KTXProControllerChannels"); later calls change
// nothing.
void RegisterKTXCommMetaTypes();

// Task type codes.
enum
{
    kKTXCommTaskNone = 0,
    kKTXCommTaskOpen = 1,
    kKTXCommTaskShowLogo = 3,
    kKTXCommTaskSetBacklight = 4,
    kKTXCommTaskReadSerialNumber = 5,
    kKTXCommTaskReadFWVersion = 6,
    kKTXCommTaskUploadIcon = 7,
    kKTXCommTaskReadKeysState = 8,
    kKTXCommTaskUpdateFW = 9,
    kKTXCommTaskSleepDog = 10,
};

// Flags of a key-image upload request.
enum
{
    kKTXUploadSuccessMark = 0x1,         // "ok_2_green_symbol" over the image
    kKTXUploadAlertMark = 0x2,           // "alert_symbol" over it, unless 0x1 is set
    kKTXUploadIconMode = 0x4,            // the image is an icon, centred at the icon size on a black key
    kKTXUploadDelayed = 0x8,             // due extra value seconds after the request (3 below 1)
    kKTXUploadPartialSuccessMark = 0x10, // "ok_2_green_symbol" in a pie slice of extra value percent, unless 0x1 or 0x2
    kKTXUploadModeShift = 16,            // bits 16-17: the task's mode, 0..3
};

// What Execute returns for a task that was cancelled after the I/O thread
// took it and before it touched the device: nothing was sent, nothing is
// reported.
constexpr int kKTXCommTaskCancelled = 1;

// Task modes: among tasks due at the same moment the higher mode runs first.
enum
{
    kKTXCommModeDefault = 1,
    kKTXCommModeHighest = 3,
};

class KTXCommTask : public QObject
{
    Q_OBJECT

public:
    // driver: the device's driver (not owned); callback: the requester's
    // callback (empty for the thread's own tasks).
    KTXCommTask(int type, KTXHWCommImp* driver, KTXCommCallback callback);
    ~KTXCommTask() override;

    // Runs on the I/O thread; 0 is success. The base reports an invalid
    // QVariant and returns 0.
    virtual int Execute();

    int GetType() const { return mType; }
    unsigned int GetMode() const { return mMode; }
    void SetMode(unsigned int mode) { mMode = mode & 3u; }
    // Milliseconds of the monotonic clock at which the task may run; 0 for at
    // once.
    int64_t GetDueTime() const { return mDueTime; }
    void SetDueTime(int64_t dueTime) { mDueTime = dueTime; }
    // The program key index of an upload; -1 otherwise.
    int GetKeyIndex() const { return mKeyIndex; }
    // Called for a task that is dropped before it ran (the keypad went
    // away): a requester that waits for the answer, as the firmware update
    // does, hears that it failed.
    void ReportDropped();
    // Cancels a task that the I/O thread has taken already: a task that
    // honours it (the key-image upload) sends nothing from then on, unless
    // it is inside its write, and reports nothing. Any thread.
    void Cancel() { mCancelled.store(true); }
    bool IsCancelled() const { return mCancelled.load(); }

signals:
    void reportSignal(KTXCommCallback* inCallback, QVariant inParms);
    void reportKeyPressed(QString deviceId, int keyIndex);
    void reportKeyReleased(QString deviceId, int keyIndex);
    void reportProController(QString deviceId, KTXProControllerChannels channels);

protected:
    // Hands the result to the requester: with a non-empty callback, emits
    // reportSignal with a heap copy of it, which the receiver deletes.
    void Report(const QVariant& result);

    KTXHWCommImp* mDriver;
    int mKeyIndex = -1;

private:
    const int mType;
    KTXCommCallback mCallback;
    unsigned int mMode = kKTXCommModeDefault;
    int64_t mDueTime = 0;
    std::atomic<bool> mCancelled{false};
};
