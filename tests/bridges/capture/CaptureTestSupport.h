// Shared pieces of the capture-application bridge tests: the two builds of
// the test interface library, copied once per process into a private folder,
// with their control entry points; the capture application's "ExePath"
// setting in a private $XDG_CONFIG_HOME; a recorder of the bridge's signals.
#pragma once

#include "bridges/capture/RekordoVueSync.h"

#include <gtest/gtest.h>

#include <QLibrary>
#include <QObject>
#include <QThread>

#include <cstdint>
#include <string>
#include <vector>

// One loaded copy of the test interface library, reached through its
// control entry points.
class TestCaptureLibrary
{
public:
    explicit TestCaptureLibrary(const std::string& folder);

    const std::string& folder() const { return mFolder; }
    void reset();
    void setRunning(bool running);
    void setCapabilities(uint32_t capabilities);
    void setResult(const char* entryPoint, int64_t value);
    // Every call since the last take, in order.
    std::vector<std::string> takeCalls();
    // The callback record copied during KRDAPILite_Initialize (empty without one).
    std::vector<unsigned char> record();
    void* context();
    // Calls callback slot 0..7 on the library's own thread; false without one.
    bool fire(int slot, uint32_t value);
    // Runs a function on the library's own thread.
    void runOnLibraryThread(void (*function)(void*), void* argument);

private:
    std::string mFolder;
    QLibrary mLibrary;
    void (*mReset)() = nullptr;
    void (*mSetRunning)(bool) = nullptr;
    void (*mSetCapabilities)(uint32_t) = nullptr;
    void (*mSetResult)(const char*, int64_t) = nullptr;
    const char* (*mTakeCallLog)() = nullptr;
    size_t (*mCopyRecord)(unsigned char*, size_t) = nullptr;
    void* (*mContext)() = nullptr;
    int (*mFireCallback)(int, uint32_t) = nullptr;
    void (*mRunOnLibraryThread)(void (*)(void*), void*) = nullptr;
};

// The process-wide set-up: a private $XDG_CONFIG_HOME (set before anything
// opens a settings file) and the private copies of both library builds.
class CaptureEnvironment
{
public:
    static CaptureEnvironment& get();

    TestCaptureLibrary& full() { return *mFull; }
    TestCaptureLibrary& noSelect() { return *mNoSelect; }
    // A folder of the process's private temporary folder (mode 0700), made anew.
    std::string freshFolder(const std::string& name);
    // The private copy of the full build's file, for tests that copy it again.
    std::string fullLibraryFile() const;

    // Writes (or with an empty text removes) the capture application's "ExePath".
    static void setExePath(const std::string& folder);
    // The file the capture application's settings live in.
    static std::string settingsFile();

private:
    CaptureEnvironment();
    std::string mRoot;
    TestCaptureLibrary* mFull = nullptr;
    TestCaptureLibrary* mNoSelect = nullptr;
};

// Each case starts with both libraries reset and no "ExePath".
class CaptureTest : public ::testing::Test
{
protected:
    void SetUp() override;

    CaptureEnvironment& env = CaptureEnvironment::get();
};

// Every signal of a bridge as one text ("sceneChanged(4294967295)"), in the
// order received, with the thread that ran the receiver and the thread that
// emitted it.
class BridgeSignals : public QObject
{
public:
    explicit BridgeSignals(RekordoVueSync* bridge);

    std::vector<std::string> take();
    size_t count() const { return mTexts.size(); }
    std::vector<QThread*> receiverThreads;
    std::vector<QThread*> emitterThreads;

private:
    void add(const std::string& text);
    std::vector<std::string> mTexts;
};
