#include "device/comm/KTXDeviceComm.h"

#include "device/comm/KTXCommTasks.h"
#include "device/comm/KTXCommUploadIconTask.h"
#include "device/hid/HidOpenFailure.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/orv/OrvClock.h"
#include "resources/TPResources.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int64_t kPollIntervalMs = 50;      // between two looks for a report without an input descriptor
constexpr int64_t kSleepDogIntervalMs = 200; // between two keep-alive reads while dimmed
constexpr int64_t kDimStepMs = 50;           // between two dimming steps
constexpr int64_t kDefaultUploadDelayMs = 3000;
constexpr unsigned int kOwnPollMode = 2;
constexpr unsigned int kMaxThinnedMode = 1; // uploads of higher modes (key presses) are never thinned

enum KeyEventKind
{
    kKeyPressed,
    kKeyReleased,
    kProController,
};

// A key event of the keypad on its way from the I/O thread to the GUI
// thread.
class KeyEvent : public QEvent
{
public:
    static QEvent::Type Kind()
    {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    KeyEvent(int kind, QString deviceId, int keyIndex, const KTXProControllerChannels& channels)
        : QEvent(Kind()), kind(kind), deviceId(std::move(deviceId)), keyIndex(keyIndex), channels(channels)
    {
    }

    const int kind;
    const QString deviceId;
    const int keyIndex;
    const KTXProControllerChannels channels;
};

} // namespace

KTXDeviceComm::KTXDeviceComm(KTXHWCommImp* driver) : mDriver(driver)
{
    RegisterKTXCommMetaTypes();
    TPResources_Init();
    mWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWakeFd < 0)
        qFatal("KTXDeviceComm: no eventfd for the I/O thread");
    for (auto& counter : mPendingUploads)
        counter.store(0);
    if (mDriver) {
        setObjectName(QStringLiteral("KTXDeviceComm_%1").arg(QString::fromStdString(mDriver->GetDevice().GetId())));
        mPublishedDevice = mDriver->GetDevice();
        mPublishedCaps = mDriver->GetCaps();
    }
}

KTXDeviceComm::~KTXDeviceComm()
{
    Stop();
    // Results that the thread has already reported still reach their
    // callbacks; each callback object is deleted there.
    if (QThread::currentThread() == thread())
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    for (KTXCommTask* task : mQueue)
        DeleteTask(task);
    for (KTXCommTask* task : mPrivate)
        DeleteTask(task);
    for (KTXCommTask* task : mDropped)
        DeleteTask(task);
    ::close(mWakeFd);
}

// ---------------------------------------------------------------------------
// GUI thread

void KTXDeviceComm::Start()
{
    if (!mDriver || !(mStateFlags.load() & kStopped))
        return;
    // A thread that told itself to stop may still be ending.
    if (isRunning())
        wait();
    mStateFlags.store(0);
    start();
}

bool KTXDeviceComm::Stop()
{
    mStateFlags.exchange(kStopped);
    Wake();
    return wait();
}

void KTXDeviceComm::Wake()
{
    ++mWakes;
    const uint64_t one = 1;
    // Fails only when the counter is full, and then the thread wakes anyway.
    while (::write(mWakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

bool KTXDeviceComm::IsRunning() const
{
    return !(mStateFlags.load() & kStopped);
}

bool KTXDeviceComm::IsReady() const
{
    return IsRunning() && mConnected.load() && mDeviceOpen.load();
}

bool KTXDeviceComm::AnswerUnlessReady(const KTXCommCallback& callback, const QVariant& failure)
{
    if (IsReady())
        return false;
    if (callback)
        callback(failure);
    return true;
}

bool KTXDeviceComm::Queue(KTXCommTask* task)
{
    KTXSafeConnect::Connect(task, &KTXCommTask::reportSignal, this, &KTXDeviceComm::onReport);
    // The task runs, reports and is deleted on the I/O thread.
    task->moveToThread(this);
    QMutexLocker lock(&mMutex);
    if (!mAccepting) {
        // The thread ended between the ready test and now.
        lock.unlock();
        delete task;
        return false;
    }
    if (task->GetType() == kKTXCommTaskUploadIcon) {
        const int key = task->GetKeyIndex();
        if (key >= 0 && key < mKeyCount.load())
            ++mPendingUploads[static_cast<size_t>(key)];
    }
    InsertLocked(task, Now());
    lock.unlock();
    Wake();
    return true;
}

void KTXDeviceComm::SetBrightness(int level, KTXCommCallback callback)
{
    if (AnswerUnlessReady(callback, QVariant(false)))
        return;
    {
        QMutexLocker lock(&mMutex);
        mSavedBrightness = level;
        mBrightnessGiven = true;
        mWakeRequest = true;
    }
    if (!Queue(new KTXCommSetBacklightTask(mDriver.get(), callback, level, false)) && callback)
        callback(QVariant(false));
}

void KTXDeviceComm::ShowLogo(KTXCommCallback callback)
{
    if (AnswerUnlessReady(callback, QVariant(false)))
        return;
    if (!Queue(new KTXCommShowLogoTask(mDriver.get(), callback)) && callback)
        callback(QVariant(false));
}

void KTXDeviceComm::ReadFirmwareVersion(KTXCommCallback callback)
{
    if (AnswerUnlessReady(callback, QVariant(QString())))
        return;
    if (!Queue(new KTXCommReadFWVersionTask(mDriver.get(), callback)) && callback)
        callback(QVariant(QString()));
}

void KTXDeviceComm::ReadSerialNumber(KTXCommCallback callback)
{
    if (AnswerUnlessReady(callback, QVariant(QString())))
        return;
    if (!Queue(new KTXCommReadSerialNumberTask(mDriver.get(), callback)) && callback)
        callback(QVariant(QString()));
}

void KTXDeviceComm::UpdateFirmware(const std::string& firmwarePath, KTXCommCallback callback)
{
    if (AnswerUnlessReady(callback, QVariant(false)))
        return;
    if (!Queue(new KTXCommUpdateFWTask(mDriver.get(), callback, firmwarePath)) && callback)
        callback(QVariant(false));
}

void KTXDeviceComm::UploadKeyImage(int keyIndex, const QPixmap& image, int flags, int extra, KTXCommCallback callback)
{
    if (AnswerUnlessReady(callback, QVariant(false)))
        return;
    int64_t delay = 0;
    if (flags & kKTXUploadDelayed)
        delay = extra < 1 ? kDefaultUploadDelayMs : static_cast<int64_t>(extra) * 1000;
    // Pixmaps belong to the GUI thread; the I/O thread works on an image.
    auto* task = new KTXCommUploadIconTask(mDriver.get(), callback, keyIndex, image.toImage(), flags, extra);
    task->SetMode(static_cast<unsigned int>(flags >> kKTXUploadModeShift) & 3u);
    task->SetDueTime(delay > 0 ? Now() + delay : 0);
    if (!Queue(task) && callback)
        callback(QVariant(false));
}

void KTXDeviceComm::DropUploads(int keyIndex, bool delayedOnly)
{
    bool dropped = false;
    {
        QMutexLocker lock(&mMutex);
        auto matches = [&](const KTXCommTask* task) {
            return task->GetType() == kKTXCommTaskUploadIcon && (keyIndex < 0 || task->GetKeyIndex() == keyIndex) &&
                   (!delayedOnly || task->GetDueTime() != 0);
        };
        auto drop = [&](std::list<KTXCommTask*>& tasks) {
            for (auto it = tasks.begin(); it != tasks.end();) {
                KTXCommTask* task = *it;
                if (!matches(task)) {
                    ++it;
                    continue;
                }
                // Counted out here, as the thread counts out an upload it
                // ran: the counter stays exact while an image is written.
                const int key = task->GetKeyIndex();
                if (key >= 0 && key < mKeyCount.load())
                    --mPendingUploads[static_cast<size_t>(key)];
                mDropped.push_back(task);
                dropped = true;
                it = tasks.erase(it);
            }
        };
        drop(mPrivate);
        drop(mQueue);
        // Taken by the thread but maybe not yet begun: held back. The thread
        // counts it out when it has finished with it.
        if (mCurrent && matches(mCurrent))
            mCurrent->Cancel();
    }
    // The thread deletes the dropped tasks and looks at its queue again.
    if (dropped)
        Wake();
}

void KTXDeviceComm::CancelIconUploads(int keyIndex)
{
    if (!IsReady() || keyIndex < 0 || keyIndex >= mKeyCount.load() ||
        mPendingUploads[static_cast<size_t>(keyIndex)].load() <= 0)
        return;
    DropUploads(keyIndex, false);
}

void KTXDeviceComm::CancelAllIconUploads()
{
    if (!IsReady())
        return;
    DropUploads(-1, false);
}

void KTXDeviceComm::CancelDelayedIconUploads(int keyIndex)
{
    if (!IsReady() || keyIndex < 0 || keyIndex >= mKeyCount.load() ||
        mPendingUploads[static_cast<size_t>(keyIndex)].load() <= 0)
        return;
    DropUploads(keyIndex, true);
}

bool KTXDeviceComm::HasDelayedUploadLocked(int keyIndex) const
{
    auto delayedUpload = [keyIndex](const KTXCommTask* task) {
        return task->GetType() == kKTXCommTaskUploadIcon && task->GetKeyIndex() == keyIndex && task->GetDueTime() != 0;
    };
    return std::any_of(mQueue.begin(), mQueue.end(), delayedUpload) ||
           std::any_of(mPrivate.begin(), mPrivate.end(), delayedUpload);
}

bool KTXDeviceComm::HasPendingIconUpload(int keyIndex, bool delayedOnly)
{
    if (!IsReady() || keyIndex < 0 || keyIndex >= mKeyCount.load())
        return true;
    const bool pending = mPendingUploads[static_cast<size_t>(keyIndex)].load() > 0;
    if (!delayedOnly || !pending)
        return pending;
    QMutexLocker lock(&mMutex);
    return HasDelayedUploadLocked(keyIndex);
}

void KTXDeviceComm::SetIdleTimeout(int64_t milliseconds)
{
    if (!IsReady())
        return;
    QMutexLocker lock(&mMutex);
    if (milliseconds != 0) {
        mIdleTimeout = milliseconds;
        mWakeRequest = true;
        mLastActivity = Now();
    } else {
        mLastActivity = 0;
        mWakeRequest = false;
    }
    lock.unlock();
    Wake();
}

bool KTXDeviceComm::IsNewerFirmware(const KTXFirmwareVersion& candidate, const KTXFirmwareVersion* current)
{
    if (current)
        return mDriver->IsNewerFirmware(candidate, *current);
    KTXFirmwareVersion own;
    if (!mDriver->ParseFirmwareVersion(GetFirmwareVersion(), own))
        return false;
    return mDriver->IsNewerFirmware(candidate, own);
}

KTXDevice KTXDeviceComm::GetDevice() const
{
    QMutexLocker lock(&mMutex);
    return mPublishedDevice;
}

KTXHWCommCaps KTXDeviceComm::GetCaps() const
{
    QMutexLocker lock(&mMutex);
    return mPublishedCaps;
}

std::string KTXDeviceComm::GetFirmwareVersion() const
{
    QMutexLocker lock(&mMutex);
    return mPublishedFirmware;
}

std::string KTXDeviceComm::GetSerialNumber() const
{
    QMutexLocker lock(&mMutex);
    return mPublishedSerial;
}

bool KTXDeviceComm::event(QEvent* event)
{
    if (event->type() != KeyEvent::Kind())
        return QThread::event(event);
    const auto* key = static_cast<const KeyEvent*>(event);
    switch (key->kind) {
    case kKeyPressed:
        emit reportKeyPressed(key->deviceId, key->keyIndex);
        break;
    case kKeyReleased:
        emit reportKeyReleased(key->deviceId, key->keyIndex);
        break;
    default:
        emit reportProController(key->deviceId, key->channels);
        break;
    }
    return true;
}

void KTXDeviceComm::onReport(KTXCommCallback* inCallback, QVariant outParameters)
{
    if (!inCallback)
        return;
    if (*inCallback)
        (*inCallback)(outParameters);
    delete inCallback;
}

// ---------------------------------------------------------------------------
// I/O thread

int64_t KTXDeviceComm::Now()
{
    return OrvTime_GetMonotonicUs() / 1000;
}

int64_t KTXDeviceComm::RemainingDelay(const KTXCommTask* task, int64_t now) const
{
    const int64_t due = task->GetDueTime();
    return due == 0 ? 0 : std::max<int64_t>(0, due - now);
}

void KTXDeviceComm::InsertLocked(KTXCommTask* task, int64_t now)
{
    // By due time; at equal remaining delay the higher mode first, and among
    // equal modes in arrival order. Everything overdue counts as due now.
    const int64_t delay = RemainingDelay(task, now);
    const auto before = std::find_if(mQueue.begin(), mQueue.end(), [&](const KTXCommTask* queued) {
        const int64_t queuedDelay = RemainingDelay(queued, now);
        if (queuedDelay != delay)
            return queuedDelay > delay;
        return queued->GetMode() < task->GetMode();
    });
    mQueue.insert(before, task);
}

void KTXDeviceComm::MovePrivateLocked(int64_t now)
{
    for (KTXCommTask* task : mPrivate)
        InsertLocked(task, now);
    mPrivate.clear();
}

int64_t KTXDeviceComm::IdleTestDueLocked() const
{
    if (!mKeysWatched || !mBrightnessGiven || mIdleTimeout < 0)
        return -1;
    return std::max(mLastActivity + mIdleTimeout, mIdleRetryAt);
}

void KTXDeviceComm::Sleep(int input, int64_t waitMs)
{
    pollfd fds[2] = {{mWakeFd, POLLIN, 0}, {input, POLLIN, 0}};
    const int timeout = waitMs < 0 ? -1 : static_cast<int>(std::min<int64_t>(waitMs, INT_MAX));
    // An interruption only ends the sleep early: the caller looks again.
    if (::poll(fds, input >= 0 ? 2 : 1, timeout) > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count = 0;
        while (::read(mWakeFd, &count, sizeof(count)) < 0 && errno == EINTR) {
        }
    }
}

namespace {

// The descriptor has a report to read, or the device is gone.
bool inputWaiting(int input)
{
    pollfd fd = {input, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && fd.revents != 0;
}

} // namespace

void KTXDeviceComm::ThinningStepLocked(std::vector<KTXCommTask*>& dropped)
{
    if (mQueue.empty())
        return;
    const KTXCommTask* head = mQueue.front();
    if (head->GetType() != kKTXCommTaskUploadIcon || head->GetDueTime() != 0)
        return;
    const int key = head->GetKeyIndex();
    if (key < 0 || key >= mThinningBound || mPendingUploads[static_cast<size_t>(key)].load() <= 2)
        return;
    // Among the key's thinnable uploads in the leading part of the queue that
    // holds no task with a due time, the first and the last stay.
    std::vector<std::list<KTXCommTask*>::iterator> uploads;
    for (auto it = mQueue.begin(); it != mQueue.end() && (*it)->GetDueTime() == 0; ++it) {
        const KTXCommTask* task = *it;
        if (task->GetType() == kKTXCommTaskUploadIcon && task->GetKeyIndex() == key &&
            task->GetMode() <= kMaxThinnedMode)
            uploads.push_back(it);
    }
    for (size_t i = 1; i + 1 < uploads.size(); ++i) {
        dropped.push_back(*uploads[i]);
        mQueue.erase(uploads[i]);
        --mPendingUploads[static_cast<size_t>(key)];
    }
}

void KTXDeviceComm::QueueOwn(KTXCommTask* task, int64_t dueTime)
{
    task->SetDueTime(dueTime);
    QMutexLocker lock(&mMutex);
    mPrivate.push_back(task);
}

void KTXDeviceComm::DeleteTask(KTXCommTask* task)
{
    task->disconnect();
    delete task;
}

QString KTXDeviceComm::DeviceId() const
{
    return QString::fromStdString(mDriver->GetDevice().GetId());
}

void KTXDeviceComm::LogFailure(int code, const KTXCommTask* task) const
{
    KTXLOG("silent ERROR: %d on task %d", code, task->GetType());
}

void KTXDeviceComm::Publish()
{
    QMutexLocker lock(&mMutex);
    mPublishedDevice = mDriver->GetDevice();
    mPublishedCaps = mDriver->GetCaps();
    mPublishedFirmware = mFirmwareVersion;
    mPublishedSerial = mSerialNumber;
}

bool KTXDeviceComm::OpenSequence(int openCode, bool& quiet)
{
    if (openCode != kKTXDriverOk) {
        // Into the log file, with the system's reason.
        const std::string node = mDriver->GetDevice().GetProperty("$path");
        KTXLOG("%s", HidOpenFailureText(node, HidNodeAccessError(node), openCode).c_str());
    }
    bool ok = openCode == kKTXDriverOk && mDriver->ReadFirmwareVersion(mFirmwareVersion) == kKTXDriverOk;
    if (ok) {
        if (mDriver->GetCaps().capabilitiesFromDevice) {
            KTXHWCommCaps caps = mDriver->GetCaps();
            ok = mDriver->QueryCapabilities(&caps) == kKTXDriverOk;
        } else {
            ok = mDriver->AdaptToFirmware(mFirmwareVersion);
        }
    }
    if (ok) {
        const QSize grid = mDriver->GetCaps().keyGrid;
        const int keys = grid.isValid() ? grid.width() * grid.height() : 0;
        mKeyCount.store(std::clamp(keys, 0, kMaxKeys));
        mThinningBound = mKeyCount.load();
    }
    if (ok && mDriver->GetCaps().probeUSBTransactions && !mDriver->ProbeUSBTransactions()) {
        // The device re-attaches with its new USB settings.
        ok = false;
        quiet = true;
    }
    if (ok) {
        std::string read;
        ok = mDriver->ReadSerialNumber(read) == kKTXDriverOk;
        if (ok) {
            KTXDevice& device = mDriver->GetDevice();
            const std::string enumerated = device.GetProperty("$sn");
            if (!read.empty() && !enumerated.empty() && read != enumerated) {
                // The id keeps the serial number the system enumerated.
                device.AddProperty("$sn2", read);
                mSerialNumber = enumerated;
            } else {
                mSerialNumber = read.empty() ? enumerated : read;
            }
        }
    }
    mDeviceOpen.store(mDriver->IsOpen());
    if (!ok)
        return false;

    Publish();
    // Told to stop meanwhile (a system sleep, a removal): it never counts as
    // connected.
    if (mStateFlags.load() & kStopped)
        return false;
    if (!mConnected.exchange(true))
        emit deviceStatusChanged(DeviceId(), true);
    if (mDriver->InputDescriptor() < 0)
        KTXLOG("no input descriptor, looking for key reports every %d ms: %s", int(kPollIntervalMs),
               DeviceId().toUtf8().constData());
    mKeysWatched = true;
    mNextKeyLook = Now() + kPollIntervalMs;
    mActivity = true;
    return true;
}

void KTXDeviceComm::Dim()
{
    int level = 0;
    {
        QMutexLocker lock(&mMutex);
        level = mSavedBrightness;
    }
    const int step = level / 5;
    const int64_t now = Now();
    int64_t offset = 0;
    if (step > 0) {
        for (int dimmed = level - step; dimmed > 0; dimmed -= step, offset += kDimStepMs) {
            auto* task = new KTXCommSetBacklightTask(mDriver.get(), KTXCommCallback(), dimmed, false);
            task->SetMode(kKTXCommModeHighest);
            QueueOwn(task, offset == 0 ? 0 : now + offset);
        }
    }
    // Blank 50 ms after the last step (at once without steps); from then on
    // only the keep-alive reads run until something wakes the device.
    auto* blank = new KTXCommSetBacklightTask(mDriver.get(), KTXCommCallback(), 0, true);
    blank->SetMode(kKTXCommModeHighest);
    QueueOwn(blank, offset == 0 ? 0 : now + offset);
    QueueOwn(mSleepDogTask, now + offset + kSleepDogIntervalMs);
    // Until it wakes, a report only wakes the keypad, at the next keep-alive
    // read.
    mKeysWatched = false;
}

void KTXDeviceComm::WakeUp()
{
    // The keys may have lost their images while dark.
    for (QByteArray& shown : mShownImages)
        shown.clear();
    // What the user pressed to wake the device only wakes it.
    unsigned char reportId = 0;
    unsigned char payload[64];
    while (mDriver->ReadKeyReport(reportId, payload, 0) == kKTXDriverOk) {
    }
    int level = 0;
    bool restore = false;
    {
        QMutexLocker lock(&mMutex);
        level = mSavedBrightness;
        restore = mBrightnessGiven;
    }
    if (restore) {
        auto* task = new KTXCommSetBacklightTask(mDriver.get(), KTXCommCallback(), level, false);
        task->SetMode(kKTXCommModeHighest);
        QueueOwn(task, 0);
    }
    mKeysWatched = true;
    mNextKeyLook = Now() + kPollIntervalMs;
    mActivity = true;
}

void KTXDeviceComm::run()
{
    setPriority(QThread::HighPriority);
    KTXLOG("warming up: %s", DeviceId().toUtf8().constData());
    ResetForRun();
    StartOwnTasks();

    bool quiet = false;
    for (;;) {
        if (mStateFlags.load() & kStopped)
            break;
        const Turn turn = TakeTurn();
        if (turn.end)
            break;
        if (turn.idleTest) {
            // Without a level given there is none to dim from or to return
            // to: the keypad's own cannot be read back (no idle test then).
            if (!turn.wakeRequest && turn.brightnessGiven && turn.idleTimeout >= 0)
                Dim();
            continue;
        }
        if (turn.task)
            RunTask(turn, quiet);
    }

    KTXLOG("terminating: %s", DeviceId().toUtf8().constData());
    if (!quiet)
        ShowLogoAndRestoreBrightness();
    mDriver->Close();
    mDeviceOpen.store(false);
    DropLeftTasks();

    const QString id = DeviceId();
    const bool wasConnected = mConnected.exchange(false);
    if (!quiet) {
        if (wasConnected)
            emit deviceStatusChanged(id, false);
        else
            emit reportDiagnosis(-4, QString::fromStdString(mDriver->GetDevice().ToJson()));
    }
    emit deviceListenerDismissed(id);
}

void KTXDeviceComm::ResetForRun()
{
    for (auto& counter : mPendingUploads)
        counter.store(0);
    for (QByteArray& shown : mShownImages)
        shown.clear();
    mConnected.store(false);
    mFirmwareVersion.clear();
    mThinningBound = 0;
    mActivity = true;
    mKeysWatched = false;
    mNextKeyLook = 0;
    mIdleRetryAt = 0;
    Publish();
}

void KTXDeviceComm::StartOwnTasks()
{
    mOpenTask = new KTXCommOpenTask(mDriver.get(), KTXCommCallback());
    mKeysTask = new KTXCommReadKeysStateTask(mDriver.get(), KTXCommCallback());
    mKeysTask->SetMode(kOwnPollMode);
    // Called on this thread as the reader emits them.
    KTXSafeConnect::Connect(mKeysTask, &KTXCommTask::reportKeyPressed, [this](QString deviceId, int keyIndex) {
        PostKeyEvent(kKeyPressed, deviceId, keyIndex, KTXProControllerChannels{});
    });
    KTXSafeConnect::Connect(mKeysTask, &KTXCommTask::reportKeyReleased, [this](QString deviceId, int keyIndex) {
        PostKeyEvent(kKeyReleased, deviceId, keyIndex, KTXProControllerChannels{});
    });
    KTXSafeConnect::Connect(mKeysTask, &KTXCommTask::reportProController,
                            [this](QString deviceId, KTXProControllerChannels channels) {
                                PostKeyEvent(kProController, deviceId, -1, channels);
                            });
    mSleepDogTask = new KTXCommSleepDogTask(mDriver.get(), KTXCommCallback());
    mSleepDogTask->SetMode(kOwnPollMode);
    QMutexLocker lock(&mMutex);
    mAccepting = true;
    mPrivate.push_back(mOpenTask);
}

void KTXDeviceComm::PostKeyEvent(int kind, const QString& deviceId, int keyIndex,
                                 const KTXProControllerChannels& channels)
{
    // This object lives on the GUI thread; among events of one priority
    // Qt keeps the order of posting.
    QCoreApplication::postEvent(this, new KeyEvent(kind, deviceId, keyIndex, channels), Qt::HighEventPriority);
    ++mKeyEventsPosted;
}

KTXDeviceComm::Turn KTXDeviceComm::TakeTurn()
{
    Turn turn;
    std::vector<KTXCommTask*> dropped;
    // The descriptor goes with the open device: asked again at each turn.
    const int input = mKeysWatched ? mDriver->InputDescriptor() : -1;
    {
        QMutexLocker lock(&mMutex);
        ThinningStepLocked(dropped);
        WaitForWorkLocked(lock, input, dropped, turn);
        if (!turn.end)
            PickWorkLocked(turn);
    }
    for (KTXCommTask* task : dropped)
        DeleteTask(task);
    return turn;
}

void KTXDeviceComm::WaitForWorkLocked(QMutexLocker& lock, int input, std::vector<KTXCommTask*>& dropped, Turn& turn)
{
    for (;;) {
        // What cancels took out of the queue meanwhile.
        dropped.insert(dropped.end(), mDropped.begin(), mDropped.end());
        mDropped.clear();
        const int64_t now = Now();
        if (mActivity) {
            mLastActivity = now;
            mActivity = false;
        }
        MovePrivateLocked(now);
        // Until the head falls due, a report arrives, it is time to
        // look for one, or the idle test falls due.
        int64_t wait = mQueue.empty() ? -1 : RemainingDelay(mQueue.front(), now);
        auto waitAlsoFor = [&](int64_t dueTime) {
            const int64_t delay = std::max<int64_t>(0, dueTime - now);
            if (wait < 0 || delay < wait)
                wait = delay;
            return delay == 0;
        };
        // Key input first: it never waits behind a queued task.
        if (mKeysWatched && (input >= 0 ? inputWaiting(input) : waitAlsoFor(mNextKeyLook))) {
            turn.readKeys = true;
            return;
        }
        const int64_t idleDue = IdleTestDueLocked();
        if (idleDue >= 0 && waitAlsoFor(idleDue)) {
            turn.idleTest = true;
            return;
        }
        if (wait == 0)
            return;
        if (wait < 0 && !mKeysWatched) {
            // Nothing left to do, nothing to wait for.
            mStateFlags.fetch_or(kStopped);
            turn.end = true;
            return;
        }
        if (!(mStateFlags.load() & kStopped)) {
            if (wait < 0)
                mSleepsForGoodSince.store(mWakes.load());
            lock.unlock();
            Sleep(input, wait);
            lock.relock();
            mSleepsForGoodSince.store(-1);
        }
        if (mStateFlags.load() & kStopped) {
            turn.end = true;
            return;
        }
    }
}

void KTXDeviceComm::PickWorkLocked(Turn& turn)
{
    const int64_t now = Now();
    turn.idleTimeout = mIdleTimeout;
    turn.wakeRequest = mWakeRequest;
    turn.brightnessGiven = mBrightnessGiven;
    if (turn.readKeys || turn.idleTest) {
        turn.task = turn.readKeys ? mKeysTask : nullptr;
        mWakeRequest = false;
        if (turn.idleTest && turn.wakeRequest) {
            // A new level or time-out since: look again a poll
            // interval later, as a key poll would have.
            mIdleRetryAt = now + kPollIntervalMs;
        }
        return;
    }
    turn.task = mQueue.front();
    mQueue.pop_front();
    const int type = turn.task->GetType();
    if (mWakeRequest && type == kKTXCommTaskSleepDog)
        mWakeRequest = false;
    if (turn.task->GetDueTime() != 0 && turn.task->GetDueTime() > now) {
        // Taken too early: back into the queue at the next turn.
        mPrivate.push_back(turn.task);
        turn.task = nullptr;
        return;
    }
    mCurrent = turn.task;
}

void KTXDeviceComm::RunTask(const Turn& turn, bool& quiet)
{
    KTXCommTask* task = turn.task;
    const int type = task->GetType();
    if (type == kKTXCommTaskUploadIcon) {
        const int key = task->GetKeyIndex();
        static_cast<KTXCommUploadIconTask*>(task)->SetShownImage(
            key >= 0 && key < mKeyCount.load() ? &mShownImages[static_cast<size_t>(key)] : nullptr);
    }
    const int code = task->Execute();
    if (task != mKeysTask) {
        // From here on a cancel leaves the task alone.
        QMutexLocker lock(&mMutex);
        mCurrent = nullptr;
    }
    mDeviceOpen.store(mDriver->IsOpen());
    if (type == kKTXCommTaskShowLogo) {
        // The logo covers every key, whatever the outcome says.
        for (QByteArray& shown : mShownImages)
            shown.clear();
    }
    switch (type) {
    case kKTXCommTaskOpen:
        if (!OpenSequence(code, quiet))
            mStateFlags.fetch_or(kStopped);
        break;
    case kKTXCommTaskUploadIcon: {
        const int key = task->GetKeyIndex();
        if (key >= 0 && key < mKeyCount.load())
            --mPendingUploads[static_cast<size_t>(key)];
        if (code != kKTXDriverOk && code != kKTXCommTaskCancelled)
            LogFailure(code, task);
        DeleteTask(task);
        break; // uploads do not count as activity
    }
    case kKTXCommTaskReadKeysState:
        if (code == kKTXDriverOk) {
            mActivity = true;
            // Without a descriptor: more may wait behind it.
            mNextKeyLook = Now();
        } else if (code == kKTXDriverTimeout) {
            mNextKeyLook = Now() + kPollIntervalMs;
        } else {
            mStateFlags.fetch_or(kStopped);
        }
        break;
    case kKTXCommTaskSleepDog:
        if (code == kKTXDriverOk || (code == kKTXDriverTimeout && (turn.wakeRequest || turn.idleTimeout < 0)))
            WakeUp();
        else if (code == kKTXDriverTimeout)
            QueueOwn(mSleepDogTask, Now() + kSleepDogIntervalMs);
        else
            mStateFlags.fetch_or(kStopped);
        break;
    case kKTXCommTaskUpdateFW:
        // The device restarts with its new firmware, whatever the code.
        mStateFlags.fetch_or(kStopped);
        if (code != kKTXDriverOk)
            LogFailure(code, task);
        DeleteTask(task);
        mActivity = true;
        break;
    default:
        if (code != kKTXDriverOk)
            LogFailure(code, task);
        DeleteTask(task);
        mActivity = true;
        break;
    }
}

void KTXDeviceComm::ShowLogoAndRestoreBrightness()
{
    int level = 0;
    bool restore = false;
    {
        QMutexLocker lock(&mMutex);
        level = mSavedBrightness;
        restore = mBrightnessGiven;
    }
    mDriver->ShowLogo();
    // Only a level the program gave: a device that was never given one
    // keeps its own.
    if (restore)
        mDriver->SetBacklight(level, false);
}

void KTXDeviceComm::DropLeftTasks()
{
    std::vector<KTXCommTask*> left;
    std::vector<KTXCommTask*> cancelled;
    {
        QMutexLocker lock(&mMutex);
        mAccepting = false;
        left.assign(mPrivate.begin(), mPrivate.end());
        left.insert(left.end(), mQueue.begin(), mQueue.end());
        mPrivate.clear();
        mQueue.clear();
        cancelled.swap(mDropped);
    }
    // Cancelled uploads go without a word, as at any turn.
    for (KTXCommTask* task : cancelled)
        DeleteTask(task);
    for (KTXCommTask* task : left) {
        if (task != mOpenTask && task != mKeysTask && task != mSleepDogTask) {
            task->ReportDropped();
            DeleteTask(task);
        }
    }
    DeleteTask(mOpenTask);
    DeleteTask(mKeysTask);
    DeleteTask(mSleepDogTask);
    mOpenTask = nullptr;
    mKeysTask = nullptr;
    mSleepDogTask = nullptr;
}
