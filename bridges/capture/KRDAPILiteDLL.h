// The capture application's interface library and its 20 entry points.
//
// LoadDLL finds the library (platform/CaptureAppLibrary.h), loads it by its
// absolute path and resolves every entry point by name. Each call below tests
// that its own entry point is present and otherwise answers the value given
// with it, without calling anything. The library stays loaded until the
// process ends; Unload only forgets the entry points.
#pragma once

#include "bridges/capture/KRDAPILiteCallbacks.h"

#include <QLibrary>

#include <cstdint>

class KRDAPILiteDLL
{
public:
    KRDAPILiteDLL() = default;
    virtual ~KRDAPILiteDLL() = default;
    KRDAPILiteDLL(const KRDAPILiteDLL&) = delete;
    KRDAPILiteDLL& operator=(const KRDAPILiteDLL&) = delete;

    // Whether the library was found and loaded; logs where it was looked for.
    bool LoadDLL();
    void Unload();

    int32_t Initialize(const KRDAPILiteCallbacks* callbacks, void* context); // 2 (and a log line)
    void Uninitialize();                                                     // not called
    uint32_t GetAPIVersion();                                                // 0
    uint32_t GetSupportedFeatures();                                         // 0
    uint32_t GetCapabilities();                                              // 0
    bool IsRunning();                                                        // false
    uint32_t GetNumScenes();                                                 // 0
    int32_t GetCurrentScene();                                               // -1
    int32_t SelectScene(uint32_t sceneIndex);                                // 2
    bool IsRecording();                                                      // false
    int32_t StartRecording();                                                // 2
    int32_t StopRecording();                                                 // 2
    int32_t SaveScreenshot();                                                // 2
    int32_t SaveBacksnapBuffer(uint32_t seconds);                            // 2
    bool IsStreaming();                                                      // false
    int32_t StartStreaming();                                                // 2
    int32_t StopStreaming();                                                 // 2
    bool IsCommentaryActive();                                               // false
    int32_t ActivateCommentary();                                            // 2
    int32_t DeactivateCommentary();                                          // 2

private:
    typedef int32_t (*InitializeFunc)(const KRDAPILiteCallbacks*, void*);
    typedef void (*VoidFunc)();
    typedef uint32_t (*UIntFunc)();
    typedef int32_t (*IntFunc)();
    typedef bool (*BoolFunc)();
    typedef int32_t (*IntOfUIntFunc)(uint32_t);

    QLibrary mLibrary;
    InitializeFunc mInitializeFunc = nullptr;
    VoidFunc mUninitializeFunc = nullptr;
    UIntFunc mGetAPIVersionFunc = nullptr;
    UIntFunc mGetSupportedFeaturesFunc = nullptr;
    UIntFunc mGetCapabilitiesFunc = nullptr;
    BoolFunc mIsRunningFunc = nullptr;
    UIntFunc mGetNumScenesFunc = nullptr;
    IntFunc mGetCurrentSceneFunc = nullptr;
    IntOfUIntFunc mSelectSceneFunc = nullptr;
    BoolFunc mIsRecordingFunc = nullptr;
    IntFunc mStartRecordingFunc = nullptr;
    IntFunc mStopRecordingFunc = nullptr;
    IntFunc mSaveScreenshotFunc = nullptr;
    IntOfUIntFunc mSaveBacksnapBufferFunc = nullptr;
    BoolFunc mIsStreamingFunc = nullptr;
    IntFunc mStartStreamingFunc = nullptr;
    IntFunc mStopStreamingFunc = nullptr;
    BoolFunc mIsCommentaryActiveFunc = nullptr;
    IntFunc mActivateCommentaryFunc = nullptr;
    IntFunc mDeactivateCommentaryFunc = nullptr;
};
