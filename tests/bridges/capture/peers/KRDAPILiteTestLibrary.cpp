// A stand-in for the capture application's interface library: the 20
// entry points, answering what the test sets, writing down every call, and
// control entry points (KRDTest_) to set the answers, read the call log and
// the callback record, and call a callback from the library's own thread.
//
// Built without "KRDAPILite_SelectScene" when KRD_TEST_WITHOUT_SELECT_SCENE is
// defined. It knows the callback record only as 72 slots of 8 bytes, so the
// tests see the layout the program really hands over.
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#define KRD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kRecordSize = 576;
constexpr int kCallbackCount = 8;

// One thread of the library's own, which runs one task at a time for the
// caller and returns when the task has run.
class LibraryThread
{
public:
    ~LibraryThread()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
        }
        mWake.notify_all();
        if (mThread.joinable())
            mThread.join();
    }

    void run(const std::function<void()>& task)
    {
        std::lock_guard<std::mutex> caller(mCallerMutex);
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mThread.joinable())
            mThread = std::thread([this] { loop(); });
        mTask = &task;
        mWake.notify_all();
        mDone.wait(lock, [this] { return mTask == nullptr; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWake.wait(lock, [this] { return mStopping || mTask != nullptr; });
            if (mTask) {
                const std::function<void()>* task = mTask;
                lock.unlock();
                (*task)();
                lock.lock();
                mTask = nullptr;
                mDone.notify_all();
            }
            if (mStopping)
                return;
        }
    }

    std::mutex mCallerMutex;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mDone;
    const std::function<void()>* mTask = nullptr;
    bool mStopping = false;
    std::thread mThread;
};

struct State
{
    std::mutex mutex;
    std::map<std::string, int64_t> results;
    std::string log;
    std::string taken;
    bool haveRecord = false;
    unsigned char record[kRecordSize] = {};
    void* context = nullptr;
};

State& state()
{
    static State instance;
    return instance;
}

LibraryThread& libraryThread()
{
    static LibraryThread instance;
    return instance;
}

int64_t answer(const std::string& call, const char* entryPoint)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log += call + "\n";
    auto found = s.results.find(entryPoint);
    return found == s.results.end() ? 0 : found->second;
}

int64_t answer(const char* entryPoint)
{
    return answer(entryPoint, entryPoint);
}

} // namespace

// ---- The interface library's entry points.

KRD_EXPORT int32_t KRDAPILite_Initialize(const void* record, void* context)
{
    const int32_t result = int32_t(answer("KRDAPILite_Initialize"));
    if (result == 0 && record) {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The record lives only for this call.
        std::memcpy(s.record, record, kRecordSize);
        s.haveRecord = true;
        s.context = context;
    }
    return result;
}

KRD_EXPORT void KRDAPILite_Uninitialize()
{
    answer("KRDAPILite_Uninitialize");
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.haveRecord = false;
    std::memset(s.record, 0, kRecordSize);
    s.context = nullptr;
}

KRD_EXPORT uint32_t KRDAPILite_GetAPIVersion()
{
    return uint32_t(answer("KRDAPILite_GetAPIVersion"));
}

KRD_EXPORT uint32_t KRDAPILite_GetSupportedFeatures()
{
    return uint32_t(answer("KRDAPILite_GetSupportedFeatures"));
}

KRD_EXPORT uint32_t KRDAPILite_GetCapabilities()
{
    return uint32_t(answer("KRDAPILite_GetCapabilities"));
}

KRD_EXPORT bool KRDAPILite_IsRunning()
{
    return answer("KRDAPILite_IsRunning") != 0;
}

KRD_EXPORT uint32_t KRDAPILite_GetNumScenes()
{
    return uint32_t(answer("KRDAPILite_GetNumScenes"));
}

KRD_EXPORT int32_t KRDAPILite_GetCurrentScene()
{
    return int32_t(answer("KRDAPILite_GetCurrentScene"));
}

#ifndef KRD_TEST_WITHOUT_SELECT_SCENE
KRD_EXPORT int32_t KRDAPILite_SelectScene(uint32_t sceneIndex)
{
    return int32_t(answer("KRDAPILite_SelectScene(" + std::to_string(sceneIndex) + ")", "KRDAPILite_SelectScene"));
}
#endif

KRD_EXPORT bool KRDAPILite_IsRecording()
{
    return answer("KRDAPILite_IsRecording") != 0;
}

KRD_EXPORT int32_t KRDAPILite_StartRecording()
{
    return int32_t(answer("KRDAPILite_StartRecording"));
}

KRD_EXPORT int32_t KRDAPILite_StopRecording()
{
    return int32_t(answer("KRDAPILite_StopRecording"));
}

KRD_EXPORT int32_t KRDAPILite_SaveScreenshot()
{
    return int32_t(answer("KRDAPILite_SaveScreenshot"));
}

KRD_EXPORT int32_t KRDAPILite_SaveBacksnapBuffer(uint32_t seconds)
{
    return int32_t(
        answer("KRDAPILite_SaveBacksnapBuffer(" + std::to_string(seconds) + ")", "KRDAPILite_SaveBacksnapBuffer"));
}

KRD_EXPORT bool KRDAPILite_IsStreaming()
{
    return answer("KRDAPILite_IsStreaming") != 0;
}

KRD_EXPORT int32_t KRDAPILite_StartStreaming()
{
    return int32_t(answer("KRDAPILite_StartStreaming"));
}

KRD_EXPORT int32_t KRDAPILite_StopStreaming()
{
    return int32_t(answer("KRDAPILite_StopStreaming"));
}

KRD_EXPORT bool KRDAPILite_IsCommentaryActive()
{
    return answer("KRDAPILite_IsCommentaryActive") != 0;
}

KRD_EXPORT int32_t KRDAPILite_ActivateCommentary()
{
    return int32_t(answer("KRDAPILite_ActivateCommentary"));
}

KRD_EXPORT int32_t KRDAPILite_DeactivateCommentary()
{
    return int32_t(answer("KRDAPILite_DeactivateCommentary"));
}

// ---- Control entry points of the tests.

// Forgets the answers, the call log and the callback record.
KRD_EXPORT void KRDTest_Reset()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.results.clear();
    s.log.clear();
    s.haveRecord = false;
    std::memset(s.record, 0, kRecordSize);
    s.context = nullptr;
}

// What an entry point answers from now on (0 and false until set).
KRD_EXPORT void KRDTest_SetResult(const char* entryPoint, int64_t value)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.results[entryPoint] = value;
}

KRD_EXPORT void KRDTest_SetRunning(bool running)
{
    KRDTest_SetResult("KRDAPILite_IsRunning", running ? 1 : 0);
}

KRD_EXPORT void KRDTest_SetCapabilities(uint32_t capabilities)
{
    KRDTest_SetResult("KRDAPILite_GetCapabilities", capabilities);
}

// Every call since the last take, one line each; the log is emptied. The
// text stays valid until the next take.
KRD_EXPORT const char* KRDTest_TakeCallLog()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.taken.swap(s.log);
    s.log.clear();
    return s.taken.c_str();
}

// The callback record copied in KRDAPILite_Initialize, and its context.
// Returns the bytes copied to out (0 without a record).
KRD_EXPORT size_t KRDTest_CopyRecord(unsigned char* out, size_t size)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.haveRecord)
        return 0;
    const size_t count = size < kRecordSize ? size : kRecordSize;
    std::memcpy(out, s.record, count);
    return count;
}

KRD_EXPORT void* KRDTest_Context()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.context;
}

// Calls callback slot 0..7 of the record with the value (ignored by slots 0
// and 1; slots 4 to 6 take it as a bool) and the context, on the library's
// own thread; returns once the callback has returned. 0 when there is no
// record or the slot is empty.
KRD_EXPORT int KRDTest_FireCallback(int slot, uint32_t value)
{
    void* function = nullptr;
    void* context = nullptr;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.haveRecord || slot < 0 || slot >= kCallbackCount)
            return 0;
        std::memcpy(&function, s.record + 8 * slot, sizeof function);
        context = s.context;
    }
    if (!function)
        return 0;
    libraryThread().run([=] {
        switch (slot) {
        case 0:
        case 1:
            reinterpret_cast<void (*)(void*)>(function)(context);
            break;
        case 4:
        case 5:
        case 6:
            reinterpret_cast<void (*)(bool, void*)>(function)(value != 0, context);
            break;
        default:
            reinterpret_cast<void (*)(uint32_t, void*)>(function)(value, context);
            break;
        }
    });
    return 1;
}

// Runs a function on the library's own thread; returns once it has run.
KRD_EXPORT void KRDTest_RunOnLibraryThread(void (*function)(void*), void* argument)
{
    libraryThread().run([=] { function(argument); });
}
