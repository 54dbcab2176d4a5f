// Helpers of the action engine tests: a private data and settings folder for
// the whole process, the built-in catalogue of resources/Plugins plus a test
// plugin whose actions are probes, profile pages written by hand into a
// private store, and simulated keypads opened by the device manager.
#pragma once

#include "actions/KTXAction.h"
#include "device/KTXDeviceRegistry.h"
#include "support/TestSupport.h"

#include "device/SimKeypadBus.h"
#include "simkeypad/SimFixture.h"

#include <QColor>
#include <QImage>
#include <QMetaObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KTXDeviceManager;
class KTXMultiDevicesModelManager;

namespace actionstest {

// Identifiers of the test plugin: one state (picture kProbeColour), two
// states (kStateColours), and one the factory has no class for.
inline constexpr char kProbe[] = "com.korvain.tessalypad.test.probe";
inline constexpr char kProbeTwoStates[] = "com.korvain.tessalypad.test.probetwo";
inline constexpr char kOrphan[] = "com.korvain.tessalypad.test.orphan";
inline const QColor kProbeColour(20, 60, 220);
inline const QColor kStateColours[2] = {QColor(30, 200, 40), QColor(230, 200, 20)};
inline const QColor kOrphanColour(200, 30, 200);

// Loads resources/Plugins and the test plugin into the process-wide
// catalogue, registers the compiled-in resources and the probe makers; once.
void ensureCatalogue();

// A live action that records what is asked of it, for the probe identifiers.
class ProbeAction : public KTXAction
{
public:
    ProbeAction(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    ~ProbeAction() override;

    bool ProcessKeyDown() override;
    bool ProcessKeyUp() override;
    void stopKeyRepeat() override;
    bool isConfigured() const override { return configured; }
    bool isBusy() const override { return busy; }
    bool advancesStateOnKeyUp() const override { return advances; }
    int alertDurationSeconds() const override { return alertSeconds; }
    bool canRunInRoutine() const override { return runsInRoutine; }
    void setSettings(const nlohmann::json& value) override { settings = value; }
    nlohmann::json getSettings() const override { return settings; }

    // Behaviour, taken from the record's settings: "configured" (default
    // true), "fails", "busy", "advances" (default true), "alertSeconds".
    bool configured = true;
    bool fails = false;
    bool busy = false;
    bool advances = true;
    int alertSeconds = 1;
    bool runsInRoutine = false;
    nlohmann::json settings;
    // Called at the start of ProcessKeyDown.
    std::function<void()> onKeyDown;
};

// What every probe was asked, in order: "<key title>:<call>".
std::vector<std::string>& probeCalls();
// The live probes.
std::vector<ProbeAction*>& liveProbes();
// The live probe with that title; null when none.
ProbeAction* probeTitled(const std::string& title);
// Called by every probe at the start of ProcessKeyDown (the benchmarks time
// it); may be empty.
std::function<void(ProbeAction*)>& probeKeyDownHook();

// A key record (JSON) of an action with a title and settings.
std::string key(const std::string& uuid, const std::string& title, const std::string& settings = "{}", int state = 0);

// A private profile store whose pages are written by hand and loaded into
// the process-wide profile manager; unloaded again by the destructor.
class Store
{
public:
    Store();
    ~Store();
    // Writes a top-level page "<uuid>.tyProfile" bound to the device, with
    // actions (the JSON of "Actions"); subUUIDs become its sub-profiles, each
    // written with the actions given in subActions.
    void addPage(const std::string& uuid, const std::string& deviceId, const std::string& actions,
                 const std::vector<std::pair<std::string, std::string>>& subPages = {});
    // Loads every page written so far (unloading first).
    void load();
    std::string folderOf(const std::string& uuid) const;
    std::string subFolderOf(const std::string& topUUID, const std::string& uuid) const;

private:
    QTemporaryDir mDir;
};

// Simulated 15-key keypads that the device manager opens the way the program
// does (arrivals through the hotplug watcher), with the catalogue loaded.
// Connections the test makes to the device manager, a process-wide object,
// are handed to track() so that they end with the test.
class KeypadsTest : public simkeypad::SimKeypadTest
{
protected:
    static constexpr std::chrono::milliseconds kDeadline{10000};

    void SetUp() override;
    void TearDown() override;

    // Starts the device manager and its listeners.
    void startDevices();
    // Plugs a 15-key keypad with that serial number; the fixture keeps it
    // until the end of the test.
    simkeypad::SimKeypad* plug(const std::string& serial);
    void track(const QMetaObject::Connection& connection) { mConnections.push_back(connection); }
    // Hands the keypads' presses and releases to the grid models, as the
    // main window does, until the end of the test; the model manager.
    KTXMultiDevicesModelManager* connectKeysToModels();

    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline)
    {
        return sim().waitUntil(condition, deadline);
    }
    // No key of the device has an image upload queued.
    bool idle(const std::string& deviceId) const;
    // Puts a picture that no page draws on the key and waits until the
    // keypad shows it, so that the key's own image has to go out again at
    // its next refresh (an image a key already shows is not sent twice).
    ::testing::AssertionResult smudge(simkeypad::SimKeypad& pad, const std::string& deviceId, int key);

    KTXDeviceManager* devices = nullptr;

private:
    SimKeypadBus mBus;
    std::vector<std::shared_ptr<simkeypad::SimKeypad>> mPads;
    std::vector<QMetaObject::Connection> mConnections;
};

// The colour at (x, y) of an image, as RGB.
inline QColor pixel(const QImage& image, int x, int y)
{
    return QColor(image.pixel(x, y)).toRgb();
}
// Whether two colours differ by at most tolerance in every channel.
bool near(const QColor& a, const QColor& b, int tolerance = 12);

// Presses and releases the key (its index on the device) as the keypad's
// signals do, here on the GUI thread, and returns how long that held the
// thread, in milliseconds.
qint64 pressAndReleaseTime(const std::string& deviceId, int key);

} // namespace actionstest
