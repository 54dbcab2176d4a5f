/*
 * Provides what the action tests run on: private folders, a plug-in catalogue with test actions,
 * probe actions that record their key calls, profiles written to disk as JSON, and simulated
 * keypads. Store and KeypadsTest both call ensureCatalogue, which does its work once per process,
 * so tests may run in any order. Pages added to a Store exist only on disk until load reads them.
 * Probes enter themselves in liveProbes and write to probeCalls; both lists are shared by the
 * whole process and keep their contents until someone clears them or the probes die.
 */
#include "ActionsTestSupport.h"

#include "BuildPaths.h"
#include "actions/KTXActionCreatorTesting.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileActionSettings.h"
#include "profiles/KTXProfileManager.h"
#include "resources/TPResources.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cstdlib>

namespace actionstest {

namespace {

// Before main: the data folder (profile store, "Cache.db") and the settings
// store must not be the user's own.
struct PrivateFolders
{
    // Removed with its contents when gPrivateFolders is destroyed at program exit, so the folders
    // last for all tests.
    QTemporaryDir folder;
    PrivateFolders()
    {
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    }
};
const PrivateFolders gPrivateFolders;

// ASSERT_TRUE returns from this function only, which is why it must return void. After a failed
// save the caller carries on with the next picture.
void writePicture(const std::string& path, const QColor& colour, int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

KTXAction* makeProbe(const KTXPluginAction* definition, KTXProfileActionSettings* record)
{
    return new ProbeAction(definition, record);
}

} // namespace

void ensureCatalogue()
{
    static bool loaded = false;
    if (loaded)
        return;
    // Set before the work is done, so a failed assertion below is not retried by the next test;
    // the probe makers would then stay unregistered.
    loaded = true;
    TPResources_Init();
    KTXPluginManager::GetInstance()->LoadPluginsInFolder(TP_SOURCE_DIR "/resources/Plugins");

    // Static, so that the manifest and pictures stay on disk after this call, until the program
    // exits.
    static QTemporaryDir plugins;
    const std::string folder = plugins.path().toStdString() + "/com.korvain.tessalypad.test.tessalyPadPlugin";
    OrvFile_MakeDirectory(folder + "/Images", true);
    // Three actions are defined, but only the two probes get a maker below. The orphan is known to
    // the catalogue without one.
    writeFile(folder + "/manifest.json", std::string(R"({"Version": "1", "Name": "Test", "Actions": [
        {"UUID": ")") + kProbe + R"(", "Name": "Probe", "States": [{"Image": "probe"}]},
        {"UUID": ")" + kProbeTwoStates + R"(", "Name": "Probe two", "States": [{"Image": "on"}, {"Image": "off"}]},
        {"UUID": ")" + kOrphan + R"(", "Name": "Orphan", "States": [{"Image": "orphan"}]}]})");
    for (int side : {72, 144}) {
        const std::string suffix = side == 144 ? "@2x.png" : ".png";
        writePicture(folder + "/Images/probe" + suffix, kProbeColour, side);
        writePicture(folder + "/Images/on" + suffix, kStateColours[0], side);
        writePicture(folder + "/Images/off" + suffix, kStateColours[1], side);
        writePicture(folder + "/Images/orphan" + suffix, kOrphanColour, side);
    }
    KTXPluginManager::GetInstance()->LoadPluginsInFolder(plugins.path().toStdString());
    // Shows that the test manifest was really read before makers are attached to its actions.
    ASSERT_EQ(KTXPluginManager::GetInstance()->GetActionStateCount(kProbeTwoStates), 2u);
    KTXActionCreator_SetMakerForTesting(kProbe, makeProbe);
    KTXActionCreator_SetMakerForTesting(kProbeTwoStates, makeProbe);
}

// The record's settings steer the probe. {"fails": true} makes key presses fail and leaves the
// rest at the defaults given here: configured, not busy, advancing, one alert second. Without a
// record, or with settings that are no object, the members keep their initial values.
ProbeAction::ProbeAction(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record)
{
    if (record && record->Settings.is_object()) {
        settings = record->Settings;
        configured = settings.value("configured", true);
        fails = settings.value("fails", false);
        busy = settings.value("busy", false);
        advances = settings.value("advances", true);
        alertSeconds = settings.value("alertSeconds", 1);
    }
    liveProbes().push_back(this);
}

// Leaving the list here keeps liveProbes free of dangling pointers when a page change deletes its
// actions.
ProbeAction::~ProbeAction()
{
    auto& live = liveProbes();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

bool ProbeAction::ProcessKeyDown()
{
    // The shared hook runs before the press is recorded, and the title and members are read after
    // it, so this hook must leave the action alive.
    if (probeKeyDownHook())
        probeKeyDownHook()(this);
    probeCalls().push_back(GetTitle() + ":down");
    // The hook may change the page, which deletes this action.
    const bool succeeded = !fails;
    if (onKeyDown) {
        // A copy is called because deleting the action would destroy onKeyDown while it is still
        // running. After the hook only local variables are used.
        const std::function<void()> hook = onKeyDown;
        hook();
    }
    return succeeded;
}

bool ProbeAction::ProcessKeyUp()
{
    probeCalls().push_back(GetTitle() + ":up");
    return true;
}

void ProbeAction::stopKeyRepeat()
{
    probeCalls().push_back(GetTitle() + ":stop");
}

std::vector<std::string>& probeCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

std::vector<ProbeAction*>& liveProbes()
{
    static std::vector<ProbeAction*> probes;
    return probes;
}

// Returns the longest-living probe among those with the same title, or null when none has it.
ProbeAction* probeTitled(const std::string& title)
{
    for (ProbeAction* probe : liveProbes())
        if (probe->GetTitle() == title)
            return probe;
    return nullptr;
}

std::function<void(ProbeAction*)>& probeKeyDownHook()
{
    static std::function<void(ProbeAction*)> hook;
    return hook;
}

// Builds the JSON of one key: title A, settings {} and state 0 give
// {"Name":"","Settings":{},"State":0,"States":[{"Title":"A"}],"UUID":"..."}. The parts are
// inserted unescaped, so settings must be valid JSON and a title must not contain quotes.
std::string key(const std::string& uuid, const std::string& title, const std::string& settings, int state)
{
    return R"({"Name":"","Settings":)" + settings + R"(,"State":)" + std::to_string(state) +
           R"(,"States":[{"Title":")" + title + R"("}],"UUID":")" + uuid + R"("})";
}

Store::Store()
{
    ensureCatalogue();
}

Store::~Store()
{
    // The body runs before mDir is destroyed, so the profiles are unloaded while their folder
    // still exists.
    KTXProfileManager::GetInstance()->UnloadProfiles();
}

// The actions are JSON text placed in the manifest as they are, and the uuid doubles as the page's
// name. Sub-pages lie side by side in the top page's Profiles folder and share its device.
void Store::addPage(const std::string& uuid, const std::string& deviceId, const std::string& actions,
                    const std::vector<std::pair<std::string, std::string>>& subPages)
{
    const std::string folder = folderOf(uuid);
    OrvFile_MakeDirectory(folder + "/Profiles", true);
    std::string manifest =
        R"({"Actions":)" + actions + R"(,"DeviceUUID":")" + deviceId + R"(","Name":")" + uuid + R"(","Version":"1.0"})";
    writeFile(folder + "/manifest.json", manifest);
    for (const auto& [subUUID, subActions] : subPages) {
        const std::string sub = subFolderOf(uuid, subUUID);
        OrvFile_MakeDirectory(sub, true);
        writeFile(sub + "/manifest.json", R"({"Actions":)" + subActions + R"(,"DeviceUUID":")" + deviceId +
                                              R"(","Name":")" + subUUID + R"(","Version":"1.0"})");
    }
}

void Store::load()
{
    // Unloading first lets a test add pages and load again without the earlier profiles still
    // present.
    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXProfileManager::GetInstance()->LoadProfilesInFolder(mDir.path().toStdString());
}

std::string Store::folderOf(const std::string& uuid) const
{
    return mDir.path().toStdString() + "/" + uuid + ".tyProfile";
}

std::string Store::subFolderOf(const std::string& topUUID, const std::string& uuid) const
{
    return folderOf(topUUID) + "/Profiles/" + uuid + ".tyProfile";
}

void KeypadsTest::SetUp()
{
    SimKeypadTest::SetUp();
    ensureCatalogue();
    mBus = installSimKeypadBus();
    devices = KTXDeviceManager::GetInstance();
}

void KeypadsTest::TearDown()
{
    // Connections go first, so that stopping the devices cannot send key reports to the models,
    // which outlive the test.
    for (const QMetaObject::Connection& connection : mConnections)
        QObject::disconnect(connection);
    mConnections.clear();
    devices->Stop();
    // Carries out pending deleteLater calls now, while the simulated bus and keypads still exist,
    // instead of leaving them to a later test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mBus.restore();
    mPads.clear();
    SimKeypadTest::TearDown();
}

void KeypadsTest::startDevices()
{
    // If the start fails, the assertion returns and the listeners are not resumed.
    ASSERT_TRUE(devices->Start(deviceTypesForMask(kKTXFamilyAll)));
    devices->ResumeDeviceListeners(kKTXFamilyAll);
}

KTXMultiDevicesModelManager* KeypadsTest::connectKeysToModels()
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    track(QObject::connect(devices, &KTXDeviceManager::reportKeyPressed, models,
                           &KTXMultiDevicesModelManager::onKeyPressed));
    track(QObject::connect(devices, &KTXDeviceManager::reportKeyReleased, models,
                           &KTXMultiDevicesModelManager::onKeyReleased));
    return models;
}

// The keypad is announced to the bus before it is plugged in. The returned pointer is borrowed
// from mPads and ends with TearDown.
simkeypad::SimKeypad* KeypadsTest::plug(const std::string& serial)
{
    simkeypad::PlugOptions options;
    options.serial = serial;
    mBus.announceNextKeypad();
    mPads.push_back(sim().plug(options));
    return mPads.back().get();
}

bool KeypadsTest::idle(const std::string& deviceId) const
{
    // Checks keys 0 to 14; one pending upload is enough to make the keypad busy.
    for (int index = 0; index < 15; ++index)
        if (devices->HasPendingIconUpload(deviceId, index, false))
            return false;
    return true;
}

::testing::AssertionResult KeypadsTest::smudge(simkeypad::SimKeypad& pad, const std::string& deviceId, int key)
{
    // Counted before the upload, since the picture could arrive before a later count. The wait
    // wants exactly one more picture and no pending upload, so with 4 before it needs 5, and an
    // extra picture makes it fail.
    const int before = pad.imageCount();
    QPixmap foreign(72, 72);
    foreign.fill(QColor(1, 2, 3));
    devices->UploadKeyImage(deviceId, key, foreign, 0, 0, KTXCommCallback());
    if (waitFor([&] { return pad.imageCount() == before + 1 && idle(deviceId); }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "key " << key << " did not take the foreign picture";
}

// Compares each channel separately with the limit included: 200 and 205 match at tolerance 5, 206
// does not. Alpha is ignored.
bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Calls the slots directly, without a keypad, and returns how many milliseconds they hold up the
// caller. Work they leave for later is not measured.
qint64 pressAndReleaseTime(const std::string& deviceId, int key)
{
    KTXMultiDevicesModelManager* manager = KTXMultiDevicesModelManager::GetInstance();
    const QString device = QString::fromStdString(deviceId);
    QElapsedTimer clock;
    clock.start();
    manager->onKeyPressed(device, key);
    manager->onKeyReleased(device, key);
    return clock.elapsed();
}

} // namespace actionstest
