/*
 * Turns the capture library's C callbacks into Qt signals, and its functions into calls that first
 * check whether the application runs. The constructor passes this object as the context pointer,
 * which the functions in the unnamed namespace cast back to find whose signal to emit. Queries
 * fall back to a fixed value when nothing runs; commands give up there, and otherwise RK_RESULT
 * turns the library's error code into a bool.
 */
#include "bridges/capture/RekordoVueSync.h"

#include "foundation/DebugLog.h"

ORV_DBG_MODULE("RekordoVueSync")

namespace {

// The library's callbacks: each emits its signal on the context object, on
// the library's thread.
RekordoVueSync* bridgeOf(void* context)
{
    // The constructor passes its own this as the context, so the cast must name that same class: a
    // void pointer carries no type to check.
    return static_cast<RekordoVueSync*>(context);
}

void onSoftwareStarted(void* context)
{
    // A null context drops the event, here and in the callbacks below.
    if (RekordoVueSync* bridge = bridgeOf(context))
        emit bridge->softwareStarted();
}

void onSoftwareClosed(void* context)
{
    if (RekordoVueSync* bridge = bridgeOf(context))
        emit bridge->softwareClosed();
}

void onCapabilities(uint32_t capabilities, void* context)
{
    if (RekordoVueSync* bridge = bridgeOf(context))
        emit bridge->capabilitiesChanged(capabilities);
}

void onScene(uint32_t sceneIndex, void* context)
{
    if (RekordoVueSync* bridge = bridgeOf(context))
        emit bridge->sceneChanged(sceneIndex);
}

void onRecording(bool started, void* context)
{
    if (RekordoVueSync* bridge = bridgeOf(context))
        emit bridge->recordingStateChanged(started);
}

void onStreaming(bool started, void* context)
{
    if (RekordoVueSync* bridge = bridgeOf(context))
        emit bridge->streamingStateChanged(started);
}

void onCommentary(bool active, void* context)
{
    if (RekordoVueSync* bridge = bridgeOf(context))
        emit bridge->commentaryStateChanged(active);
}

void onNumScenes(uint32_t count, void* context)
{
    if (RekordoVueSync* bridge = bridgeOf(context))
        emit bridge->numScenesChanged(count);
}

} // namespace

RekordoVueSync* RekordoVueSync::GetInstance()
{
    // The language runs this initialisation once, even with several first callers. Nothing deletes
    // the object, so the destructor runs only for bridges made directly.
    static RekordoVueSync* instance = new RekordoVueSync();
    return instance;
}

RekordoVueSync::RekordoVueSync()
{
    KRDAPILiteCallbacks callbacks;
    callbacks.softwareStarted = onSoftwareStarted;
    callbacks.softwareClosed = onSoftwareClosed;
    callbacks.capabilities = onCapabilities;
    callbacks.scene = onScene;
    callbacks.recording = onRecording;
    callbacks.streaming = onStreaming;
    callbacks.commentary = onCommentary;
    callbacks.numScenes = onNumScenes;

    mDLL.LoadDLL();
    // A failure is only logged and the object stays; this result alone, 0 for success, picks the
    // line.
    if (mDLL.Initialize(&callbacks, this) == 0)
        KTXLOG("Successfully loaded Rekordo Vue library.");
    else
        KTXLOG("Error: Unable to initialize Rekordo Vue library.");
}

RekordoVueSync::~RekordoVueSync()
{
    // The constructor's steps in reverse: the library is shut down before it is unloaded.
    mDLL.Uninitialize();
    mDLL.Unload();
}

bool RekordoVueSync::isRunning()
{
    return mDLL.IsRunning();
}

int RekordoVueSync::currentScene()
{
    return mDLL.IsRunning() ? mDLL.GetCurrentScene() : -1;
}

uint RekordoVueSync::numScenes()
{
    return mDLL.IsRunning() ? mDLL.GetNumScenes() : 0;
}

// Asks IsRunning once, then sends seven signals in either branch, so that a receiver keeps no
// stale value. Each value is read just before its signal, after directly connected receivers of
// the previous one have returned.
void RekordoVueSync::reportCurrentState()
{
    if (mDLL.IsRunning()) {
        emit softwareStarted();
        emit capabilitiesChanged(mDLL.GetCapabilities());
        emit sceneChanged(static_cast<uint>(mDLL.GetCurrentScene()));
        emit recordingStateChanged(mDLL.IsRecording());
        emit streamingStateChanged(mDLL.IsStreaming());
        emit commentaryStateChanged(mDLL.IsCommentaryActive());
        emit numScenesChanged(mDLL.GetNumScenes());
    } else {
        emit softwareClosed();
        emit capabilitiesChanged(0);
        // Wraps to the largest uint, 4294967295 with 32 bits; a receiver that casts it to int gets
        // -1 back.
        emit sceneChanged(static_cast<uint>(-1));
        emit recordingStateChanged(false);
        emit streamingStateChanged(false);
        emit commentaryStateChanged(false);
        emit numScenesChanged(0);
    }
}

// Every command ends here: 0 is success, anything else is logged under the
// command's name.
#define RK_RESULT(error)                                                                                               \
    do {                                                                                                               \
        const int32_t rkError_ = (error);                                                                              \
        if (rkError_ != 0)                                                                                             \
            KTXLOG("KRDAPILite_ErrorCode: %d", rkError_);                                                              \
        return rkError_ == 0;                                                                                          \
    } while (0)

bool RekordoVueSync::selectScene(uint sceneIndex)
{
    if (!mDLL.IsRunning())
        return false;
    // The macro contains the return, so nothing placed after it would run.
    RK_RESULT(mDLL.SelectScene(sceneIndex));
}

bool RekordoVueSync::saveBacksnapBuffer(uint seconds)
{
    if (!mDLL.IsRunning())
        return false;
    RK_RESULT(mDLL.SaveBacksnapBuffer(seconds));
}

bool RekordoVueSync::takeScreenshot()
{
    if (!mDLL.IsRunning())
        return false;
    RK_RESULT(mDLL.SaveScreenshot());
}

bool RekordoVueSync::toggleCommentary()
{
    if (!mDLL.IsRunning())
        return false;
    // RK_RESULT evaluates its argument once, so one of the two commands goes out, chosen by the
    // state at this moment.
    RK_RESULT(mDLL.IsCommentaryActive() ? mDLL.DeactivateCommentary() : mDLL.ActivateCommentary());
}

bool RekordoVueSync::toggleRecording()
{
    if (!mDLL.IsRunning())
        return false;
    // With capabilities 0x10 the test against 0x2 gives 0: the call fails here with its own log
    // line, before any command is sent.
    if (!(mDLL.GetCapabilities() & kKRDCapabilityToggleRecording)) {
        KTXLOG("RK has not the capability to toggle recording");
        return false;
    }
    RK_RESULT(mDLL.IsRecording() ? mDLL.StopRecording() : mDLL.StartRecording());
}

bool RekordoVueSync::toggleStreaming()
{
    if (!mDLL.IsRunning())
        return false;
    // Independent of the recording bit: capabilities 0x12 pass both tests, 0x2 alone fails this
    // one.
    if (!(mDLL.GetCapabilities() & kKRDCapabilityToggleStreaming)) {
        KTXLOG("RK has not the capability to toggle streaming");
        return false;
    }
    RK_RESULT(mDLL.IsStreaming() ? mDLL.StopStreaming() : mDLL.StartStreaming());
}
