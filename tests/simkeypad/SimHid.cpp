// The simulated bus and the hidapi functions it answers, with the semantics
// of hidapi's hidraw backend, and the input descriptor of its handles.
#include "simkeypad/SimKeypad.h"

#include "device/hid/IDHidInput.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

// A handle given out by hid_open. Kept until the bus is reset, so that a
// call on a closed handle is caught as a violation instead of touching freed
// memory.
struct hid_device_
{
    std::shared_ptr<simkeypad::SimKeypad> pad;
    int session = 0;
    bool closed = false;
    bool nonblocking = false;
    std::deque<QByteArray> input;
    std::wstring error = L"Success";
    // The input descriptor: an eventfd that is readable while a read would
    // not wait (a report is queued, or the handle is dead), as hidapi's
    // descriptor on a hidraw node is.
    int doorbell = -1;
    bool rung = false;
    // The call in progress on the handle and its thread: hidapi keeps one
    // error text per handle, written by every read and write, and frees the
    // handle in hid_close, so no two threads may be inside at once.
    const char* inside = nullptr;
    std::thread::id user;
};

namespace simkeypad {

namespace {

constexpr size_t kMaxCalls = 500000;

std::wstring widen(const std::string& text)
{
    return QString::fromStdString(text).toStdWString();
}

wchar_t* copyWide(const std::wstring& text)
{
    auto* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

bool idsMatch(const PlugOptions& options, unsigned short vendorId, unsigned short productId)
{
    return (vendorId == 0 || vendorId == options.vendorId) && (productId == 0 || productId == options.productId);
}

} // namespace

// Counts a call in progress, so that a reset waits for it to leave.
class SimHid::Call
{
public:
    explicit Call(SimHid& bus) : mBus(bus) { ++mBus.mActiveCalls; }
    ~Call()
    {
        --mBus.mActiveCalls;
        mBus.changedLocked();
    }

private:
    SimHid& mBus;
};

// Marks a call on one handle (taken with the bus lock held, after the handle
// was checked); a second thread entering a call on the same handle while
// another is inside is a violation.
class SimHid::HandleCall
{
public:
    HandleCall(SimHid& bus, hid_device_* device, const char* function) : mBus(bus), mDevice(device)
    {
        if (!mDevice)
            return;
        if (mDevice->inside && mDevice->user != std::this_thread::get_id())
            mBus.violationLocked(std::string(function) + " while another thread is inside " + mDevice->inside +
                                 " on the same handle");
        mOuter = mDevice->inside;
        mOuterUser = mDevice->user;
        mDevice->inside = function;
        mDevice->user = std::this_thread::get_id();
    }
    ~HandleCall()
    {
        if (!mDevice)
            return;
        mDevice->inside = mOuter;
        mDevice->user = mOuterUser;
    }

private:
    SimHid& mBus;
    hid_device_* mDevice;
    const char* mOuter = nullptr;
    std::thread::id mOuterUser;
};

// Marks a call of hidapi's process-wide functions; a second thread entering
// one while another is inside is a violation. Taken before the bus lock.
class SimHid::GlobalCall
{
public:
    GlobalCall(SimHid& bus, const char* function) : mBus(bus)
    {
        std::chrono::milliseconds dwell{0};
        {
            std::lock_guard<std::mutex> lock(mBus.mMutex);
            if (mBus.mGlobalInside > 0)
                mBus.violationLocked("two threads inside global hidapi calls at once: " + mBus.mGlobalCurrent +
                                     " and " + function);
            ++mBus.mGlobalInside;
            mBus.mGlobalCurrent = function;
            dwell = mBus.mGlobalDwell;
        }
        if (dwell.count() > 0)
            std::this_thread::sleep_for(dwell);
    }
    ~GlobalCall()
    {
        std::lock_guard<std::mutex> lock(mBus.mMutex);
        --mBus.mGlobalInside;
    }

private:
    SimHid& mBus;
};

SimHid& SimHid::instance()
{
    // Never destroyed: threads of a test may still call in during exit.
    static SimHid* bus = new SimHid;
    return *bus;
}

void SimHid::reset()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mListeners.clear();
    for (auto& pad : mPads) {
        if (pad->mPlugged)
            unplugLocked(pad.get());
    }
    mEvents.clear();
    for (auto& handle : mHandles)
        handle.second->closed = true;
    changedLocked();
    mChanged.wait(lock, [this] { return mActiveCalls == 0; });

    for (auto& handle : mHandles) {
        if (handle.second->doorbell >= 0)
            ::close(handle.second->doorbell);
    }
    mHandles.clear();
    mPads.clear();
    for (auto& list : mEnumerations) {
        hid_device_info* entry = list.first;
        while (entry) {
            hid_device_info* next = entry->next;
            std::free(entry->path);
            std::free(entry->serial_number);
            std::free(entry->manufacturer_string);
            std::free(entry->product_string);
            std::free(entry);
            entry = next;
        }
    }
    mEnumerations.clear();
    mViolations.clear();
    mCalls.clear();
    mGlobalDwell = std::chrono::milliseconds(0);
    mInitResult = 0;
    mExitResult = 0;
    mInits = 0;
    mExits = 0;
    mGlobalError = L"Success";
    changedLocked();
}

std::shared_ptr<SimKeypad> SimHid::plug(const PlugOptions& options)
{
    std::unique_lock<std::mutex> lock(mMutex);
    std::shared_ptr<SimKeypad> pad(new SimKeypad(this, options));
    mPads.push_back(pad);
    replugLocked(pad.get());
    fireEvents(lock);
    return pad;
}

std::vector<std::string> SimHid::violations() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mViolations;
}

void SimHid::clearViolations()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mViolations.clear();
}

std::vector<CallRecord> SimHid::calls() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

void SimHid::clearCalls()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.clear();
}

void SimHid::setGlobalCallDwell(std::chrono::milliseconds dwell)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mGlobalDwell = dwell;
}

void SimHid::setInitResult(int result)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mInitResult = result;
}

void SimHid::setExitResult(int result)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mExitResult = result;
}

int SimHid::initCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mInits;
}

int SimHid::exitCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mExits;
}

int SimHid::openHandles() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(
        std::count_if(mHandles.begin(), mHandles.end(), [](const auto& handle) { return !handle.second->closed; }));
}

int SimHid::liveEnumerations() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(mEnumerations.size());
}

int SimHid::blockedReads() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mBlockedReads;
}

bool SimHid::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    QCoreApplication* app = QCoreApplication::instance();
    const bool pumpEvents = app && QThread::currentThread() == app->thread();
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            seen = mGeneration;
        }
        if (condition())
            return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        Clock::time_point until = deadline;
        if (pumpEvents) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            until = std::min(deadline, now + std::chrono::milliseconds(5));
        }
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_until(lock, until, [&] { return mGeneration != seen; });
    }
}

int SimHid::addPlugListener(std::function<void(const std::string& path, bool arrived)> listener)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mListeners[++mNextListener] = std::move(listener);
    return mNextListener;
}

void SimHid::removePlugListener(int id)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mListeners.erase(id);
}

void SimHid::changedLocked()
{
    ++mGeneration;
    for (auto& handle : mHandles)
        ringLocked(handle.second.get());
    mChanged.notify_all();
}

void SimHid::ringLocked(hid_device_* device)
{
    if (device->doorbell < 0)
        return;
    // A read fault counts too: the read would fail at once.
    const bool ready = !device->input.empty() || !handleAliveLocked(device) || device->pad->mReadFaults > 0;
    if (ready == device->rung)
        return;
    uint64_t value = 1;
    if (ready)
        (void)!::write(device->doorbell, &value, sizeof(value));
    else
        (void)!::read(device->doorbell, &value, sizeof(value));
    device->rung = ready;
}

int SimHid::inputDescriptor(hid_device_* device)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (!checkHandleLocked(device, "the input descriptor"))
        return -1;
    if (device->doorbell < 0) {
        device->doorbell = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        device->rung = false;
        ringLocked(device);
    }
    return fcntl(device->doorbell, F_DUPFD_CLOEXEC, 0);
}

void SimHid::violationLocked(const std::string& text)
{
    qWarning("simulated keypad: %s", text.c_str());
    mViolations.push_back(text);
    changedLocked();
}

void SimHid::fireEvents(std::unique_lock<std::mutex>& lock)
{
    if (mEvents.empty())
        return;
    const auto events = std::move(mEvents);
    mEvents.clear();
    const auto listeners = mListeners;
    lock.unlock();
    for (const auto& event : events)
        for (const auto& listener : listeners)
            listener.second(event.first, event.second);
    lock.lock();
}

void SimHid::recordLocked(const char* function, const hid_device_* device, int result)
{
    if (mCalls.size() >= kMaxCalls)
        return;
    CallRecord record;
    record.function = function;
    record.thread = std::this_thread::get_id();
    if (device && device->pad)
        record.path = device->pad->mPath;
    record.result = result;
    mCalls.push_back(std::move(record));
}

void SimHid::unplugLocked(SimKeypad* pad)
{
    pad->mPlugged = false;
    std::fill(pad->mKeys.begin(), pad->mKeys.end(), 0);
    std::fill(pad->mPanel.begin(), pad->mPanel.end(), SimKeypad::Shown());
    pad->mPendingImage = SimKeypad::PendingImage();
    pad->mFirmwareActive = false;
    mEvents.emplace_back(pad->mPath, false);
    changedLocked();
}

void SimHid::replugLocked(SimKeypad* pad)
{
    pad->mPlugged = true;
    ++pad->mSession;
    pad->mPath = "/dev/hidraw" + std::to_string(mNextHidraw++);
    if (pad->mPendingTransactions >= 0) {
        pad->mTxiep = pad->mPendingTransactions;
        pad->mTxoep = pad->mPendingTransactions;
        pad->mPendingTransactions = -1;
    }
    mEvents.emplace_back(pad->mPath, true);
    changedLocked();
}

hid_device_* SimHid::newHandleLocked(const std::shared_ptr<SimKeypad>& pad)
{
    auto handle = std::make_unique<hid_device_>();
    handle->pad = pad;
    handle->session = pad->mSession;
    hid_device_* raw = handle.get();
    mHandles[raw] = std::move(handle);
    return raw;
}

hid_device_* SimHid::checkHandleLocked(hid_device_* device, const char* function)
{
    if (!device || mHandles.find(device) == mHandles.end()) {
        violationLocked(std::string(function) + " with a handle that hid_open did not give");
        return nullptr;
    }
    if (device->closed) {
        violationLocked(std::string(function) + " on a closed handle");
        return nullptr;
    }
    return device;
}

bool SimHid::handleAliveLocked(const hid_device_* device) const
{
    return !device->closed && device->pad->mPlugged && device->pad->mSession == device->session;
}

bool SimKeypad::sendInputLocked(const QByteArray& report)
{
    // Like hidraw, every open handle of the keypad gets its own copy.
    for (auto& handle : mBus->mHandles) {
        hid_device_* device = handle.second.get();
        if (device->pad.get() == this && mBus->handleAliveLocked(device))
            device->input.push_back(report);
    }
    mBus->recordLocked("input report", nullptr, report.size());
    mBus->changedLocked();
    return true;
}

int SimHid::hidInit()
{
    GlobalCall global(*this, "hid_init");
    std::lock_guard<std::mutex> lock(mMutex);
    ++mInits;
    recordLocked("hid_init", nullptr, mInitResult);
    return mInitResult;
}

int SimHid::hidExit()
{
    GlobalCall global(*this, "hid_exit");
    std::lock_guard<std::mutex> lock(mMutex);
    ++mExits;
    recordLocked("hid_exit", nullptr, mExitResult);
    return mExitResult;
}

hid_device_info* SimHid::hidEnumerate(unsigned short vendorId, unsigned short productId)
{
    GlobalCall global(*this, "hid_enumerate");
    std::lock_guard<std::mutex> lock(mMutex);
    Call call(*this);
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    int count = 0;
    for (const auto& pad : mPads) {
        if (!pad->mPlugged || !idsMatch(pad->mOptions, vendorId, productId))
            continue;
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup(pad->mPath.c_str());
        info->vendor_id = static_cast<unsigned short>(pad->mOptions.vendorId);
        info->product_id = static_cast<unsigned short>(pad->mOptions.productId);
        info->serial_number = copyWide(widen(pad->mSerial)); // empty, never null
        info->release_number = 0x0100;
        info->manufacturer_string = copyWide(widen(pad->mManufacturer));
        info->product_string = copyWide(widen(layoutOf(pad->mOptions.model).code));
        info->usage_page = 0xFF00;
        info->usage = 1;
        info->interface_number = 0;
        info->bus_type = HID_API_BUS_USB;
        *tail = info;
        tail = &info->next;
        ++count;
    }
    if (head)
        mEnumerations[head] = count;
    recordLocked("hid_enumerate", nullptr, count);
    return head;
}

void SimHid::hidFreeEnumeration(hid_device_info* list)
{
    GlobalCall global(*this, "hid_free_enumeration");
    std::lock_guard<std::mutex> lock(mMutex);
    recordLocked("hid_free_enumeration", nullptr, 0);
    if (!list)
        return;
    if (mEnumerations.erase(list) == 0) {
        violationLocked("hid_free_enumeration of a list that hid_enumerate did not give (or freed twice)");
        return;
    }
    while (list) {
        hid_device_info* next = list->next;
        std::free(list->path);
        std::free(list->serial_number);
        std::free(list->manufacturer_string);
        std::free(list->product_string);
        std::free(list);
        list = next;
    }
}

hid_device_* SimHid::hidOpen(unsigned short vendorId, unsigned short productId, const wchar_t* serial)
{
    GlobalCall global(*this, "hid_open");
    std::lock_guard<std::mutex> lock(mMutex);
    Call call(*this);
    hid_device_* device = nullptr;
    for (const auto& pad : mPads) {
        if (!pad->mPlugged || !idsMatch(pad->mOptions, vendorId, productId))
            continue;
        if (serial && widen(pad->mSerial) != serial)
            continue;
        if (pad->mOpenFailures > 0)
            --pad->mOpenFailures;
        else
            device = newHandleLocked(pad);
        break;
    }
    recordLocked("hid_open", device, device ? 1 : 0);
    return device;
}

hid_device_* SimHid::hidOpenPath(const char* path)
{
    GlobalCall global(*this, "hid_open_path");
    std::lock_guard<std::mutex> lock(mMutex);
    Call call(*this);
    hid_device_* device = nullptr;
    for (const auto& pad : mPads) {
        if (!path || !pad->mPlugged || pad->mPath != path)
            continue;
        if (pad->mOpenFailures > 0)
            --pad->mOpenFailures;
        else
            device = newHandleLocked(pad);
        break;
    }
    recordLocked("hid_open_path", device, device ? 1 : 0);
    return device;
}

void SimHid::hidClose(hid_device_* device)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Call call(*this);
    if (!device)
        return;
    auto it = mHandles.find(device);
    if (it == mHandles.end())
        violationLocked("hid_close with a handle that hid_open did not give");
    else if (device->closed)
        violationLocked("hid_close of a handle already closed");
    else {
        // hidapi frees the handle: a call still inside would use freed
        // memory (a read waiting for a report never returns).
        if (device->inside)
            violationLocked(std::string("hid_close while another thread is inside ") + device->inside +
                            " on the handle");
        device->closed = true;
        device->input.clear();
    }
    recordLocked("hid_close", it == mHandles.end() ? nullptr : device, 0);
}

int SimHid::hidWrite(hid_device_* device, const unsigned char* data, size_t length)
{
    std::unique_lock<std::mutex> lock(mMutex);
    Call call(*this);
    auto answer = [&](int result) {
        recordLocked("hid_write", device, result);
        return result;
    };
    if (!checkHandleLocked(device, "hid_write"))
        return answer(-1);
    HandleCall handleCall(*this, device, "hid_write");
    if (!handleAliveLocked(device) || !data) {
        device->error = L"hid_write: device not available";
        return answer(-1);
    }
    SimKeypad* pad = device->pad.get();
    auto fault = pad->mWriteFaults.find(++pad->mWrites);
    if (fault != pad->mWriteFaults.end()) {
        const int result = fault->second;
        pad->mWriteFaults.erase(fault);
        return answer(result);
    }
    if (pad->mWriteLatency.count() > 0) {
        const auto latency = pad->mWriteLatency;
        lock.unlock();
        std::this_thread::sleep_for(latency);
        lock.lock();
    }
    if (pad->mGateArmed && handleAliveLocked(device)) {
        pad->mGateHeld = true;
        changedLocked();
        const auto released = [&] { return !pad->mGateArmed || !handleAliveLocked(device); };
        if (pad->mGateLimit.count() > 0)
            mChanged.wait_for(lock, pad->mGateLimit, released);
        else
            mChanged.wait(lock, released);
        pad->mGateArmed = false; // it stalls one write only
        pad->mGateHeld = false;
        changedLocked();
    }
    if (!handleAliveLocked(device))
        return answer(-1);
    pad->receiveOutputLocked(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(length)));
    changedLocked();
    return answer(static_cast<int>(length));
}

int SimHid::hidReadTimeout(hid_device_* device, unsigned char* data, size_t length, int milliseconds)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mMutex);
    Call call(*this);
    bool blocked = false;
    auto answer = [&](int result) {
        if (blocked)
            --mBlockedReads;
        recordLocked("hid_read_timeout", device, result);
        return result;
    };
    if (!checkHandleLocked(device, "hid_read_timeout"))
        return answer(-1);
    HandleCall handleCall(*this, device, "hid_read_timeout");
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (;;) {
        if (!handleAliveLocked(device) || !data)
            return answer(-1);
        SimKeypad* pad = device->pad.get();
        if (pad->mReadFaults > 0) {
            --pad->mReadFaults;
            return answer(-1);
        }
        if (!device->input.empty()) {
            const QByteArray report = device->input.front();
            device->input.pop_front();
            const size_t count = std::min(length, static_cast<size_t>(report.size()));
            std::memcpy(data, report.constData(), count);
            return answer(static_cast<int>(count));
        }
        if (milliseconds == 0)
            return answer(0);
        if (milliseconds > 0 && Clock::now() >= deadline)
            return answer(0);
        if (!blocked) {
            blocked = true;
            ++mBlockedReads;
            changedLocked();
        }
        if (milliseconds > 0)
            mChanged.wait_until(lock, deadline);
        else
            mChanged.wait(lock);
    }
}

int SimHid::hidSetNonblocking(hid_device_* device, int nonblocking)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (!checkHandleLocked(device, "hid_set_nonblocking"))
        return -1;
    HandleCall handleCall(*this, device, "hid_set_nonblocking");
    device->nonblocking = nonblocking != 0;
    recordLocked("hid_set_nonblocking", device, 0);
    return 0;
}

bool SimHid::hidNonblocking(hid_device_* device)
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mHandles.find(device) != mHandles.end() && device->nonblocking;
}

int SimHid::hidSendFeatureReport(hid_device_* device, const unsigned char* data, size_t length)
{
    std::unique_lock<std::mutex> lock(mMutex);
    int result = -1;
    {
        Call call(*this);
        if (!checkHandleLocked(device, "hid_send_feature_report")) {
            recordLocked("hid_send_feature_report", device, -1);
            return -1;
        }
        HandleCall handleCall(*this, device, "hid_send_feature_report");
        SimKeypad* pad = device->pad.get();
        if (!handleAliveLocked(device) || !data || length == 0) {
            result = -1;
        } else if (!pad->mFeatureWriteFaults.empty()) {
            result = pad->mFeatureWriteFaults.front();
            pad->mFeatureWriteFaults.erase(pad->mFeatureWriteFaults.begin());
        } else if (length != 17) {
            pad->violationLocked(
                QString::asprintf("feature report %d sent with %zu bytes, not 17", data[0], length).toStdString());
        } else if (!pad->receiveFeatureLocked(QByteArray(reinterpret_cast<const char*>(data), 17))) {
            pad->violationLocked(QString::asprintf("unknown feature report %d sent", data[0]).toStdString());
        } else {
            result = 17;
            if (pad->mRebootPending) {
                // The keypad restarts with its new firmware: it leaves the
                // bus and comes back under a new path.
                pad->mRebootPending = false;
                unplugLocked(pad);
                replugLocked(pad);
            }
        }
        recordLocked("hid_send_feature_report", device, result);
    }
    fireEvents(lock);
    return result;
}

int SimHid::hidGetFeatureReport(hid_device_* device, unsigned char* data, size_t length)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Call call(*this);
    auto answer = [&](int result) {
        recordLocked("hid_get_feature_report", device, result);
        return result;
    };
    if (!checkHandleLocked(device, "hid_get_feature_report"))
        return answer(-1);
    HandleCall handleCall(*this, device, "hid_get_feature_report");
    if (!handleAliveLocked(device) || !data || length == 0)
        return answer(-1);
    SimKeypad* pad = device->pad.get();
    unsigned char report[17];
    if (!pad->answerFeatureLocked(data[0], report)) {
        pad->violationLocked(QString::asprintf("feature report %d cannot be read", data[0]).toStdString());
        return answer(-1);
    }
    if (length < 17)
        pad->violationLocked(
            QString::asprintf("feature report %d read with room for %zu bytes, not 17", data[0], length).toStdString());
    const size_t count = std::min<size_t>(length, 17);
    std::memcpy(data, report, count);
    if (!pad->mFeatureReadFaults.empty()) {
        const int result = pad->mFeatureReadFaults.front();
        pad->mFeatureReadFaults.erase(pad->mFeatureReadFaults.begin());
        return answer(result);
    }
    return answer(static_cast<int>(count));
}

int SimHid::hidGetString(hid_device_* device, const char* function, wchar_t* text, size_t length)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Call call(*this);
    auto answer = [&](int result) {
        recordLocked(function, device, result);
        return result;
    };
    if (!checkHandleLocked(device, function))
        return answer(-1);
    HandleCall handleCall(*this, device, function);
    if (!handleAliveLocked(device) || !text || length == 0)
        return answer(-1);
    const SimKeypad* pad = device->pad.get();
    std::wstring value;
    if (std::strcmp(function, "hid_get_manufacturer_string") == 0) {
        if (pad->mManufacturerReadFails)
            return answer(-1);
        value = widen(pad->mManufacturer);
    } else if (std::strcmp(function, "hid_get_product_string") == 0) {
        value = widen(layoutOf(pad->mOptions.model).code);
    } else {
        value = widen(pad->mSerial);
    }
    std::wcsncpy(text, value.c_str(), length);
    text[length - 1] = L'\0';
    return answer(0);
}

const wchar_t* SimHid::hidError(hid_device_* device)
{
    if (!device) {
        GlobalCall global(*this, "hid_error");
        std::lock_guard<std::mutex> lock(mMutex);
        recordLocked("hid_error", nullptr, 0);
        return mGlobalError.c_str();
    }
    std::lock_guard<std::mutex> lock(mMutex);
    if (mHandles.find(device) == mHandles.end()) {
        violationLocked("hid_error with a handle that hid_open did not give");
        return L"Invalid handle";
    }
    return device->error.c_str();
}

} // namespace simkeypad

using simkeypad::SimHid;

int IDHidOpenInputDescriptor(hid_device_* device)
{
    return SimHid::instance().inputDescriptor(device);
}

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    return SimHid::instance().hidInit();
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    return SimHid::instance().hidExit();
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    return SimHid::instance().hidEnumerate(vendor_id, product_id);
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs)
{
    SimHid::instance().hidFreeEnumeration(devs);
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number)
{
    return SimHid::instance().hidOpen(vendor_id, product_id, serial_number);
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path)
{
    return SimHid::instance().hidOpenPath(path);
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev)
{
    SimHid::instance().hidClose(dev);
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    return SimHid::instance().hidWrite(dev, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    return SimHid::instance().hidReadTimeout(dev, data, length, milliseconds);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    return SimHid::instance().hidReadTimeout(dev, data, length, SimHid::instance().hidNonblocking(dev) ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock)
{
    return SimHid::instance().hidSetNonblocking(dev, nonblock);
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length)
{
    return SimHid::instance().hidSendFeatureReport(dev, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length)
{
    return SimHid::instance().hidGetFeatureReport(dev, data, length);
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return SimHid::instance().hidGetString(dev, "hid_get_manufacturer_string", string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return SimHid::instance().hidGetString(dev, "hid_get_product_string", string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return SimHid::instance().hidGetString(dev, "hid_get_serial_number_string", string, maxlen);
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev)
{
    return SimHid::instance().hidError(dev);
}

} // extern "C"
