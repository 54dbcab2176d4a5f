/*
 * Reaches the capture application's library through function pointers filled in by LoadDLL, so the
 * program can run without it. A wrapper's pointer is null before LoadDLL, after Unload or when the
 * library lacks that name. The wrappers take no lock and keep no result, so each call asks the
 * library afresh. The order of Initialize and the other calls is left to the caller.
 */
#include "bridges/capture/KRDAPILiteDLL.h"

#include "foundation/DebugLog.h"
#include "platform/CaptureAppLibrary.h"

ORV_DBG_MODULE("KRDAPILiteDLL")

namespace {

// Func is deduced from the slot, so the member's typedef alone decides the signature used for the
// call; nothing compares it with the library. A name that is not found gives null, which the
// wrappers test for.
template <typename Func> void resolveInto(QLibrary& library, const char* name, Func* slot)
{
    *slot = reinterpret_cast<Func>(library.resolve(name));
}

} // namespace

// Success depends on the load alone: a library lacking KRDAPILite_SaveScreenshot still gives true,
// and only SaveScreenshot then answers 2. On failure the pointers keep their values, null in a new
// object.
bool KRDAPILiteDLL::LoadDLL()
{
    const platform::CaptureAppLibraryLookup lookup = platform::findCaptureAppLibrary();
    bool loaded = false;
    if (!lookup.problem.empty()) {
        KTXLOG("%s", lookup.problem.c_str());
    } else {
        // By the absolute, checked path only: never through the search path.
        mLibrary.setFileName(QString::fromStdString(lookup.loadPath));
        loaded = mLibrary.load();
        if (!loaded)
            KTXLOG("%s", mLibrary.errorString().toUtf8().constData());
    }
    if (loaded) {
        resolveInto(mLibrary, "KRDAPILite_Initialize", &mInitializeFunc);
        resolveInto(mLibrary, "KRDAPILite_Uninitialize", &mUninitializeFunc);
        resolveInto(mLibrary, "KRDAPILite_GetAPIVersion", &mGetAPIVersionFunc);
        resolveInto(mLibrary, "KRDAPILite_GetSupportedFeatures", &mGetSupportedFeaturesFunc);
        resolveInto(mLibrary, "KRDAPILite_GetCapabilities", &mGetCapabilitiesFunc);
        resolveInto(mLibrary, "KRDAPILite_IsRunning", &mIsRunningFunc);
        resolveInto(mLibrary, "KRDAPILite_GetNumScenes", &mGetNumScenesFunc);
        resolveInto(mLibrary, "KRDAPILite_GetCurrentScene", &mGetCurrentSceneFunc);
        resolveInto(mLibrary, "KRDAPILite_SelectScene", &mSelectSceneFunc);
        resolveInto(mLibrary, "KRDAPILite_IsRecording", &mIsRecordingFunc);
        resolveInto(mLibrary, "KRDAPILite_StartRecording", &mStartRecordingFunc);
        resolveInto(mLibrary, "KRDAPILite_StopRecording", &mStopRecordingFunc);
        resolveInto(mLibrary, "KRDAPILite_SaveScreenshot", &mSaveScreenshotFunc);
        resolveInto(mLibrary, "KRDAPILite_SaveBacksnapBuffer", &mSaveBacksnapBufferFunc);
        resolveInto(mLibrary, "KRDAPILite_IsStreaming", &mIsStreamingFunc);
        resolveInto(mLibrary, "KRDAPILite_StartStreaming", &mStartStreamingFunc);
        resolveInto(mLibrary, "KRDAPILite_StopStreaming", &mStopStreamingFunc);
        resolveInto(mLibrary, "KRDAPILite_IsCommentaryActive", &mIsCommentaryActiveFunc);
        resolveInto(mLibrary, "KRDAPILite_ActivateCommentary", &mActivateCommentaryFunc);
        resolveInto(mLibrary, "KRDAPILite_DeactivateCommentary", &mDeactivateCommentaryFunc);
    } else {
        KTXLOG("Error: Unable to load KRDAPILite.dll.");
    }
    KTXLOG("Loading KRDAPILite.dll from: %s, result: %d", lookup.path.c_str(), loaded ? 1 : 0);
    return loaded;
}

// mLibrary is not touched; the wrappers fall back from here on until LoadDLL fills the pointers
// again. A new entry point needs a line here as well as in LoadDLL, or its pointer would outlive
// Unload.
void KRDAPILiteDLL::Unload()
{
    mInitializeFunc = nullptr;
    mUninitializeFunc = nullptr;
    mGetAPIVersionFunc = nullptr;
    mGetSupportedFeaturesFunc = nullptr;
    mGetCapabilitiesFunc = nullptr;
    mIsRunningFunc = nullptr;
    mGetNumScenesFunc = nullptr;
    mGetCurrentSceneFunc = nullptr;
    mSelectSceneFunc = nullptr;
    mIsRecordingFunc = nullptr;
    mStartRecordingFunc = nullptr;
    mStopRecordingFunc = nullptr;
    mSaveScreenshotFunc = nullptr;
    mSaveBacksnapBufferFunc = nullptr;
    mIsStreamingFunc = nullptr;
    mStartStreamingFunc = nullptr;
    mStopStreamingFunc = nullptr;
    mIsCommentaryActiveFunc = nullptr;
    mActivateCommentaryFunc = nullptr;
    mDeactivateCommentaryFunc = nullptr;
}

int32_t KRDAPILiteDLL::Initialize(const KRDAPILiteCallbacks* callbacks, void* context)
{
    if (!mInitializeFunc) {
        KTXLOG("mInitializeFunc is not set");
        return 2;
    }
    return mInitializeFunc(callbacks, context);
}

// Leaves the pointers set, so later calls still reach the library.
void KRDAPILiteDLL::Uninitialize()
{
    if (mUninitializeFunc)
        mUninitializeFunc();
}

uint32_t KRDAPILiteDLL::GetAPIVersion()
{
    return mGetAPIVersionFunc ? mGetAPIVersionFunc() : 0;
}

uint32_t KRDAPILiteDLL::GetSupportedFeatures()
{
    return mGetSupportedFeaturesFunc ? mGetSupportedFeaturesFunc() : 0;
}

uint32_t KRDAPILiteDLL::GetCapabilities()
{
    return mGetCapabilitiesFunc ? mGetCapabilitiesFunc() : 0;
}

bool KRDAPILiteDLL::IsRunning()
{
    // False covers both a missing entry point and the library's own answer; the caller cannot tell
    // them apart here.
    return mIsRunningFunc ? mIsRunningFunc() : false;
}

uint32_t KRDAPILiteDLL::GetNumScenes()
{
    return mGetNumScenesFunc ? mGetNumScenesFunc() : 0;
}

int32_t KRDAPILiteDLL::GetCurrentScene()
{
    // -1 lies outside the unsigned index that SelectScene takes, so it cannot be mistaken for a
    // scene.
    return mGetCurrentSceneFunc ? mGetCurrentSceneFunc() : -1;
}

int32_t KRDAPILiteDLL::SelectScene(uint32_t sceneIndex)
{
    // The index is not compared with GetNumScenes first; the library's result for it is returned
    // unchanged.
    return mSelectSceneFunc ? mSelectSceneFunc(sceneIndex) : 2;
}

bool KRDAPILiteDLL::IsRecording()
{
    return mIsRecordingFunc ? mIsRecordingFunc() : false;
}

int32_t KRDAPILiteDLL::StartRecording()
{
    return mStartRecordingFunc ? mStartRecordingFunc() : 2;
}

int32_t KRDAPILiteDLL::StopRecording()
{
    return mStopRecordingFunc ? mStopRecordingFunc() : 2;
}

int32_t KRDAPILiteDLL::SaveScreenshot()
{
    return mSaveScreenshotFunc ? mSaveScreenshotFunc() : 2;
}

int32_t KRDAPILiteDLL::SaveBacksnapBuffer(uint32_t seconds)
{
    return mSaveBacksnapBufferFunc ? mSaveBacksnapBufferFunc(seconds) : 2;
}

bool KRDAPILiteDLL::IsStreaming()
{
    return mIsStreamingFunc ? mIsStreamingFunc() : false;
}

int32_t KRDAPILiteDLL::StartStreaming()
{
    return mStartStreamingFunc ? mStartStreamingFunc() : 2;
}

int32_t KRDAPILiteDLL::StopStreaming()
{
    return mStopStreamingFunc ? mStopStreamingFunc() : 2;
}

bool KRDAPILiteDLL::IsCommentaryActive()
{
    return mIsCommentaryActiveFunc ? mIsCommentaryActiveFunc() : false;
}

int32_t KRDAPILiteDLL::ActivateCommentary()
{
    return mActivateCommentaryFunc ? mActivateCommentaryFunc() : 2;
}

int32_t KRDAPILiteDLL::DeactivateCommentary()
{
    // As in the other wrappers with this fallback, a 2 returned by the library itself would look
    // the same to the caller.
    return mDeactivateCommentaryFunc ? mDeactivateCommentaryFunc() : 2;
}
