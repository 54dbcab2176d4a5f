// Shared set-up of the action engine benchmarks: private data and settings
// folders, the built-in catalogue and resources, a page of 15 built-in keys
// with titles written into a private profile store, and the simulated
// 15-key keypad opened the way the program opens it.
#pragma once

#include "BuildPaths.h"
#include "actions/KTXAction.h"
#include "bridges/obs/IPC_Thread.h"
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileManager.h"
#include "resources/TPResources.h"

// The keypad helpers need the simulated keypad of the tests.
#if __has_include("simkeypad/SimKeypad.h")
#include "simkeypad/SimKeypad.h"
#define TP_ACTIONS_BENCH_KEYPAD 1
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace actionsbench {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kDeadline{10000};

// The built-in identifiers the pages use, one per key.
inline const std::vector<std::string>& keyIdentifiers()
{
    static const std::vector<std::string> ids = {
        "system.hotkey",        "system.open",    "system.website",       "system.multimedia",  "system.text",
        "system.hotkeyswitch",  "obs.scene",      "obs.record",           "twitch.chatmessage", "xsplit.scene",
        "soundboard.playaudio", "profile.rotate", "multiactions.routine", "twitter.tweet",      "streamlabs.alert",
    };
    return ids;
}

// Points the data and settings folders at a private folder; call before
// anything opens them.
// The OBS channel's poll thread, running as in the program (the main window
// starts it): a page's OBS requests are queued for it. Without it each
// request is written at once, and one still in the mailbox (no OBS reads it
// here) makes the next wait for it on the GUI thread, which no user meets.
struct ObsChannelRunning
{
    ObsChannelRunning() { IPC_Thread::GetInstance()->start(25); }
    ~ObsChannelRunning() { IPC_Thread::DeleteInstance(); }
    ObsChannelRunning(const ObsChannelRunning&) = delete;
    ObsChannelRunning& operator=(const ObsChannelRunning&) = delete;
};

class PrivateFolders
{
public:
    PrivateFolders()
    {
        qputenv("XDG_CONFIG_HOME", mDir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", mDir.filePath(QStringLiteral("data")).toUtf8());
    }
    std::string store() const { return mDir.filePath(QStringLiteral("store")).toStdString(); }

private:
    QTemporaryDir mDir;
};

inline void loadCatalogue()
{
    TPResources_Init();
    KTXPluginManager::GetInstance()->LoadPluginsInFolder(TP_SOURCE_DIR "/resources/Plugins");
}

// Writes a top-level page named uuid, with the actions (a JSON object of
// keys by position) and bound to the device, into the store folder.
inline bool writePageActions(const std::string& store, const std::string& uuid, const std::string& deviceId,
                             const std::string& actions)
{
    const QString folder = QString::fromStdString(store + "/" + uuid + ".tyProfile");
    if (!QDir().mkpath(folder + "/Profiles"))
        return false;
    QFile manifest(folder + "/manifest.json");
    if (!manifest.open(QIODevice::WriteOnly))
        return false;
    const std::string text =
        R"({"Actions":)" + actions + R"(,"DeviceUUID":")" + deviceId + R"(","Name":")" + uuid + R"(","Version":"1.0"})";
    return manifest.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

// Writes a top-level page of 15 keys (built-in actions titled "<prefix> <n>")
// bound to the device into the store folder.
inline bool writePage(const std::string& store, const std::string& uuid, const std::string& deviceId,
                      const std::string& prefix)
{
    std::string actions;
    for (int index = 0; index < 15; ++index) {
        const std::string position = std::to_string(index % 5) + "," + std::to_string(index / 5);
        actions += (index ? "," : "") + std::string("\"") + position + R"(":{"Name":"","Settings":{},"State":0,)" +
                   R"("States":[{"Title":")" + prefix + " " + std::to_string(index + 1) +
                   R"("}],"UUID":"com.korvain.tessalypad.)" + keyIdentifiers()[static_cast<size_t>(index)] + "\"}";
    }
    return writePageActions(store, uuid, deviceId, "{" + actions + "}");
}

#ifdef TP_ACTIONS_BENCH_KEYPAD
// Plugs a 15-key keypad, starts the device manager and waits until the
// keypad is open; its device id, or "" on failure.
inline std::string openKeypad(std::shared_ptr<simkeypad::SimKeypad>& pad)
{
    RegisterDeviceKinds();
    pad = simkeypad::SimHid::instance().plug();
    const std::string id = "@(1)[4617/1/" + pad->serial() + "]";
    KTXDeviceManager& manager = *KTXDeviceManager::GetInstance();
    if (!manager.Start(deviceTypesForMask(kKTXFamilyAll)))
        return std::string();
    manager.ResumeDeviceListeners(kKTXFamilyAll);
    if (!simkeypad::SimHid::instance().waitUntil([&] { return manager.IsDeviceReady(id); }, kDeadline))
        return std::string();
    return id;
}

// Serves events until the condition holds, looking every 0.2 ms; false at
// the deadline.
inline bool spinUntil(const std::function<bool()>& condition)
{
    const Clock::time_point deadline = Clock::now() + kDeadline;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Serves the keypad's events for that long.
inline void pause(int milliseconds)
{
    simkeypad::SimHid::instance().waitUntil([] { return false; }, std::chrono::milliseconds(milliseconds));
}

inline bool uploadsIdle(const std::string& id)
{
    for (int key = 0; key < 15; ++key)
        if (KTXDeviceManager::GetInstance()->HasPendingIconUpload(id, key, false))
            return false;
    return true;
}

#endif

inline double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The key-downs of BenchAction: how many there were, when the last one
// started, and what each one runs then (nothing unless set).
struct BenchKeyDowns
{
    int count = 0;
    Clock::time_point last;
    std::function<void()> then;
};

inline BenchKeyDowns& benchKeyDowns()
{
    static BenchKeyDowns downs;
    return downs;
}

// The identifier BenchAction stands in for.
inline const std::string kBenchIdentifier = "com.korvain.tessalypad.system.hotkey";

// The benchmarks' own action: configured, it notes when its key-down starts.
class BenchAction : public KTXAction
{
public:
    using KTXAction::KTXAction;
    bool ProcessKeyDown() override
    {
        BenchKeyDowns& downs = benchKeyDowns();
        downs.last = Clock::now();
        ++downs.count;
        if (downs.then)
            downs.then();
        return true;
    }
    bool isConfigured() const override { return true; }
};

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

inline double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

// What the link alone takes for 15 images at the latency: two report writes
// each with the protocol's 1 ms pause between them, slept on this thread in
// the same run (a loaded machine oversleeps alike).
inline double linkMs(std::chrono::milliseconds latency)
{
    const Clock::time_point start = Clock::now();
    for (int key = 0; key < 15; ++key) {
        std::this_thread::sleep_for(latency);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(latency);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace actionsbench
