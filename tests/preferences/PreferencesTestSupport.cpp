/*
 * Builds and clears the surroundings that a preferences test runs in. A static object redirects
 * the settings and data folders before main; SetUp then starts the device manager on the simulated
 * bus and makes the page store and the parent window. A test adds its keypads with plug and its
 * pages with addPage, and calls makeDialog last. TearDown undoes this in a fixed order, since the
 * device manager, the profile manager and the settings outlive a single test.
 */
#include "PreferencesTestSupport.h"

#include "BuildPaths.h"
#include "device/KTXDeviceRegistry.h"
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "foundation/orv/OrvFile.h"
#include "preferences/PreferenceTesting.h"
#include "profiles/KTXProfileManager.h"
#include "resources/TPResources.h"
#include "services/AccountMgr.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QSettings>
#include <QUuid>

namespace preferencestest {

namespace {

// Before main: the settings and the data folder are the suite's own.
struct PrivateFolders
{
    QTemporaryDir folder;
    // The folder member is constructed before this body runs, so its path exists here; it is
    // removed when the static object is destroyed at exit.
    PrivateFolders()
    {
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    }
};
const PrivateFolders gPrivateFolders;

} // namespace

// Serial "A" gives "@(1)[4617/1/A]"; plug waits for this id, so it must match the one the device
// manager uses.
std::string deviceIdOf(const std::string& serial)
{
    return "@(1)[4617/1/" + serial + "]";
}

void PreferencesTest::SetUp()
{
    SimKeypadTest::SetUp();
    TPResources_Init();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    mBus = installSimKeypadBus();
    devices = KTXDeviceManager::GetInstance();
    ASSERT_TRUE(devices->Start(deviceTypesForMask(kKTXFamilyAll)));
    devices->ResumeDeviceListeners(kKTXFamilyAll);
    mStore = std::make_unique<QTemporaryDir>();
    mainWindow = new FakeMainWindow();
    PreferenceTesting::SetFirmwareResultDelayMs(0);
}

void PreferencesTest::TearDown()
{
    // The dialog goes before its parent window, which would otherwise delete it as a child and
    // leave this pointer dangling.
    delete dialog;
    dialog = nullptr;
    delete mainWindow;
    mainWindow = nullptr;
    PreferenceTesting::SetFirmwareResultDelayMs(-1);
    PreferenceTesting::SetKeyboardModifiersQuery({});
    PreferenceTesting::SetFirmwareFileChooser({});
    AccountMgr::DeleteInstance();
    KTXProfileManager::GetInstance()->UnloadProfiles();
    devices->Stop();
    // Objects released with deleteLater are destroyed now, without waiting for an event loop to
    // run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mBus.restore();
    mPads.clear();
    // What a test stored (the firmware choice, paths, sorting, keypads) is
    // not the next test's: with "hd_update_allow_choose_firmware" left on,
    // a firmware update would wait in a file dialog. The preferred profiles
    // not written yet go to the file first, so that clearing the store
    // removes them from the file too.
    Settings_DiscardStoreForTesting();
    g_settings->clear();
    SimKeypadTest::TearDown();
}

simkeypad::SimKeypad* PreferencesTest::plug(const std::string& serial, const std::string& firmware)
{
    simkeypad::PlugOptions options;
    options.serial = serial;
    options.firmware = firmware;
    mBus.announceNextKeypad();
    mPads.push_back(sim().plug(options));
    const std::string id = deviceIdOf(serial);
    // A keypad that does not become ready fails the test here but is still returned; the pointer
    // stays valid until TearDown clears mPads.
    EXPECT_TRUE(waitUntil([&] { return devices->IsDeviceReady(id) && !devices->GetSerialNumber(id).empty(); }));
    return mPads.back().get();
}

std::string PreferencesTest::addPage(const std::string& deviceId, const std::string& name,
                                     const std::string& extraMembers)
{
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const std::string folder = mStore->path().toStdString() + "/" + uuid + ".tyProfile";
    OrvFile_MakeDirectory(folder + "/Profiles", true);
    // extraMembers is pasted in before the closing brace, so it must start with a comma. Values go
    // in unescaped: a quote in the name would break the JSON.
    writeFile(folder + "/manifest.json", R"({"Actions":{},"DeviceUUID":")" + deviceId + R"(","Name":")" + name +
                                             R"(","Version":"1.0")" + extraMembers + "}");
    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXProfileManager::GetInstance()->LoadProfilesInFolder(mStore->path().toStdString());
    return folder + "/manifest.json";
}

Preference* PreferencesTest::makeDialog()
{
    dialog = Preference::CreateInstance(mainWindow);
    return dialog;
}

void PreferencesTest::keepForReview(const QString& name) const
{
    QByteArray folder = qgetenv("TP_PREFERENCES_GALLERY");
    if (folder.isEmpty())
        folder = TP_PREFERENCES_GALLERY_DIR;
    if (!dialog)
        return;
    QDir().mkpath(QString::fromUtf8(folder));
    dialog->grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace preferencestest
