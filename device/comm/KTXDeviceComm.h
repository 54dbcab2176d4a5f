// The I/O thread of one open keypad. It owns the device's model driver and
// makes every call to the keypad: it opens the device (reading its firmware
// version and serial number), reads its key presses and releases, runs
// the requests that the rest of the program queues (brightness, boot logo,
// serial number and firmware version, key images, firmware update), dims
// the keys after an idle time when a time-out is set, and puts the keypad
// back to its logo and brightness when it ends.
//
// Requests are tasks in a queue ordered by due time and then by mode; due
// times and waits use the monotonic clock. Between two tasks the thread
// sleeps until the next due time, a new request, or an input report: it
// waits on the keypad's input descriptor (see device/hid/IDHidInput.h)
// together with its own wake-up descriptor, so a report is read as soon as
// it arrives and before the next task, however many images are queued, and
// a thread with nothing due sleeps without a time limit. Every call on the
// keypad stays on this one thread. Results reach the requester's callback
// queued on the GUI thread; status changes are queued signals too, and key
// events are emitted on the GUI thread ahead of anything else queued there.
// Everything but run() is called on the GUI thread, and nothing but
// Stop waits for the I/O thread: the window keeps turning however long a
// write to the keypad takes.
#pragma once

#include "device/KTXCommCallback.h"
#include "device/KTXDevice.h"
#include "device/comm/KTXCommTask.h"
#include "device/drivers/KTXHWCommImp.h"

#include <QByteArray>
#include <QMutex>
#include <QPixmap>
#include <QString>
#include <QThread>

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class KTXCommOpenTask;
class KTXCommReadKeysStateTask;
class KTXCommSleepDogTask;

class KTXDeviceComm : public QThread
{
    Q_OBJECT

public:
    static constexpr int kMaxKeys = 64;

    // Takes ownership of the driver. The object is stopped and named
    // "KTXDeviceComm_<device id>".
    explicit KTXDeviceComm(KTXHWCommImp* driver);
    // Stops the thread first when it still runs; deletes the driver.
    ~KTXDeviceComm() override;

    // Starts the thread when it is stopped (opening the device again);
    // otherwise does nothing.
    void Start();
    // Tells the thread to end and waits for it without a time limit.
    bool Stop();
    // The thread has not been told to stop.
    bool IsRunning() const;
    // Running, connected, and the device open.
    bool IsReady() const;

    // Requests. Unless the device is ready, the callback is called at once
    // with false ("" for the two reads) and nothing is queued. Otherwise the
    // result reaches the callback later on the GUI thread, or never when the
    // request is dropped (thinned, cancelled, or left when the thread ends).
    void SetBrightness(int level, KTXCommCallback callback);
    void ShowLogo(KTXCommCallback callback);
    void ReadFirmwareVersion(KTXCommCallback callback);
    void ReadSerialNumber(KTXCommCallback callback);
    void UpdateFirmware(const std::string& firmwarePath, KTXCommCallback callback);
    // flags: kKTXUpload* with the mode in bits 16-17; extra: the delay in
    // seconds (kKTXUploadDelayed) or the partial success percentage.
    void UploadKeyImage(int keyIndex, const QPixmap& image, int flags, int extra, KTXCommCallback callback);

    // Drop the queued uploads of one key, or of every key. They never wait
    // for the I/O thread: the uploads are taken out of the queue under its
    // lock, and one that the thread has taken but not begun to write is
    // held back (see KTXCommTask::Cancel); only an image already being
    // written when the call is made may still reach the keypad, ahead of
    // anything requested after the call. Dropped uploads never answer.
    void CancelIconUploads(int keyIndex);
    void CancelAllIconUploads();
    // The same for the uploads of one key that wait for their due time (the
    // plain image that returns after a mark): the key has a newer image.
    void CancelDelayedIconUploads(int keyIndex);
    // Whether uploads of the key are queued (with delayedOnly: one requested
    // with a delay); true when the device is not ready or the key is not one
    // of its keys.
    bool HasPendingIconUpload(int keyIndex, bool delayedOnly);
    // Non-zero: dim the keys after that many milliseconds without activity
    // (and postpone or end a dimming now); zero: dim at the next idle test
    // when a time-out is set. Only while the device is ready.
    void SetIdleTimeout(int64_t milliseconds);
    // The driver's comparison; without a current version the device's own
    // version is parsed (false when it does not parse).
    bool IsNewerFirmware(const KTXFirmwareVersion& candidate, const KTXFirmwareVersion* current);

    // Copies published by the I/O thread (under the object's lock), for the
    // GUI thread: the driver's descriptor (after an open possibly with
    // "$sn2"), its capability record, the firmware version and serial number
    // of the last open.
    KTXDevice GetDevice() const;
    KTXHWCommCaps GetCaps() const;
    std::string GetFirmwareVersion() const;
    std::string GetSerialNumber() const;
    // The driver; from the GUI thread only its operations that never touch
    // the device (GetVendorProductId, ParseFirmwareVersion,
    // IsNewerFirmware) may be called.
    KTXHWCommImp* GetDriver() const { return mDriver.get(); }

signals:
    void deviceStatusChanged(QString deviceId, bool deviceConnected);
    void deviceListenerDismissed(QString deviceId);
    void reportDiagnosis(int err, QString serializedDeviceId);
    void reportKeyPressed(QString deviceId, int keyIndex);
    void reportKeyReleased(QString deviceId, int keyIndex);
    void reportProController(QString deviceId, KTXProControllerChannels channels);

public slots:
    // Calls the callback (when not empty) with the result and deletes it.
    void onReport(KTXCommCallback* inCallback, QVariant outParameters);

protected:
    void run() override;
    // Emits the key events that the I/O thread posted (see PostKeyEvent).
    bool event(QEvent* event) override;

private:
    friend struct KTXDeviceCommTesting;

    enum : int
    {
        kStopped = 0x1,
    };

    // Requests.
    bool AnswerUnlessReady(const KTXCommCallback& callback, const QVariant& failure);
    // Queues a request's task; false (task deleted) when the thread no
    // longer takes tasks.
    bool Queue(KTXCommTask* task);
    // Takes the uploads of the key (every key for -1; with delayedOnly only
    // those requested with a delay) out of the queue and the private list
    // and hands them to the I/O thread to delete; cancels the one it is
    // about to run. GUI thread.
    void DropUploads(int keyIndex, bool delayedOnly);
    bool HasDelayedUploadLocked(int keyIndex) const;

    // Wakes the I/O thread from its wait (any thread).
    void Wake();

    // I/O thread.
    // What one turn of the I/O loop does: read the keys, run the idle test,
    // run a task, or end.
    struct Turn
    {
        KTXCommTask* task = nullptr;
        bool end = false;
        bool readKeys = false; // a report waits (or, without a descriptor, it is time to look)
        bool idleTest = false;
        // Taken under the lock with the work.
        int64_t idleTimeout = -1;
        bool wakeRequest = false;
        bool brightnessGiven = false;
    };
    // The pieces of run, in its order.
    // Forgets what the last run knew of the device.
    void ResetForRun();
    // Makes the open, key-reading and sleep-watch tasks and starts taking
    // requests, the open task first.
    void StartOwnTasks();
    // Hands a key event of the key reader to the GUI thread ahead of
    // whatever else waits there (posted at high priority): a press must not
    // wait behind a page switch's queued work, such as a settings file
    // being saved. Presses, releases and controller reports keep their
    // order among themselves. I/O thread.
    void PostKeyEvent(int kind, const QString& deviceId, int keyIndex, const KTXProControllerChannels& channels);
    // Waits for the next piece of work and takes it; deletes the tasks a
    // cancel or thinning dropped meanwhile.
    Turn TakeTurn();
    // Until a task falls due, key input waits, the idle test falls due, or
    // the thread is to end; releases the lock while it sleeps.
    void WaitForWorkLocked(QMutexLocker& lock, int input, std::vector<KTXCommTask*>& dropped, Turn& turn);
    // Takes the task of the turn: the key reader, or the queue's head
    // unless that is not yet due.
    void PickWorkLocked(Turn& turn);
    // Runs the turn's task and acts on its outcome.
    void RunTask(const Turn& turn, bool& quiet);
    // At the end of a run that was not quiet: the logo, and the level the
    // program gave before.
    void ShowLogoAndRestoreBrightness();
    // Stops taking requests, tells the left tasks they were dropped and
    // deletes them with the own tasks.
    void DropLeftTasks();
    static int64_t Now();
    int64_t RemainingDelay(const KTXCommTask* task, int64_t now) const;
    void InsertLocked(KTXCommTask* task, int64_t now);
    void MovePrivateLocked(int64_t now);
    // When the idle test falls due: -1 while the keys cannot dim (no level
    // given, no time-out, or dimmed already).
    int64_t IdleTestDueLocked() const;
    // Sleeps at most waitMs (-1: without a limit) until Wake or, with
    // input >= 0, until the input descriptor turns readable.
    void Sleep(int input, int64_t waitMs);
    void ThinningStepLocked(std::vector<KTXCommTask*>& dropped);
    void QueueOwn(KTXCommTask* task, int64_t dueTime);
    void DeleteTask(KTXCommTask* task);
    bool OpenSequence(int openCode, bool& quiet);
    void Dim();
    void WakeUp();
    void Publish();
    void LogFailure(int code, const KTXCommTask* task) const;
    QString DeviceId() const;

    std::unique_ptr<KTXHWCommImp> mDriver;

    std::atomic<int> mStateFlags{kStopped};
    std::atomic<bool> mConnected{false};
    std::atomic<bool> mDeviceOpen{false};
    std::atomic<int> mKeyCount{0};
    std::array<std::atomic<int>, kMaxKeys> mPendingUploads{};

    // I/O thread only.
    std::string mFirmwareVersion;
    std::string mSerialNumber;
    int mThinningBound = 0;
    bool mActivity = false;
    bool mKeysWatched = false; // reports are read as keys (not while dimmed, nor before the open)
    int64_t mNextKeyLook = 0;  // without an input descriptor: when to look for a report next
    int64_t mIdleRetryAt = 0;  // no idle test before then (a wake request postponed it)
    KTXCommOpenTask* mOpenTask = nullptr;
    KTXCommReadKeysStateTask* mKeysTask = nullptr;
    KTXCommSleepDogTask* mSleepDogTask = nullptr;
    // What each key shows, as last written: an upload of the very same
    // bytes is not written again. Forgotten whenever the keypad may have
    // lost its images (the logo, a failed write, a wake-up, a new open).
    std::array<QByteArray, kMaxKeys> mShownImages;

    int mWakeFd = -1; // an eventfd: written by Wake, drained by the thread's Sleep
    std::atomic<int64_t> mWakes{0};
    std::atomic<int64_t> mKeyEventsPosted{0}; // for tests
    // The thread sleeps without a time limit, having seen the state that the
    // Wake numbered this or earlier left; -1 while awake (for tests).
    std::atomic<int64_t> mSleepsForGoodSince{-1};

    // Guarded by mMutex.
    mutable QMutex mMutex;
    std::list<KTXCommTask*> mQueue;
    std::list<KTXCommTask*> mPrivate; // the thread's own re-queued tasks, moved into the queue at every turn
    bool mAccepting = false;          // the thread takes tasks (from its start to its end)
    // The task the thread has taken and not yet finished; null between tasks.
    KTXCommTask* mCurrent = nullptr;
    // Uploads that a cancel took out of the queue: they live on the I/O
    // thread, which deletes them at its next turn (or at its end).
    std::vector<KTXCommTask*> mDropped;
    int mSavedBrightness = 0;
    bool mBrightnessGiven = false; // SetBrightness was called: there is a level to restore
    int64_t mLastActivity = 0;
    int64_t mIdleTimeout = -1;
    bool mWakeRequest = false;
    KTXDevice mPublishedDevice;
    KTXHWCommCaps mPublishedCaps;
    std::string mPublishedFirmware;
    std::string mPublishedSerial;
};
