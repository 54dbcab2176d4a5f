// The main window on a temporary profile store, private settings and a
// program folder with the built-in profile templates, opening simulated
// keypads (the main window tests' fixture). Every test's keypads have serial
// numbers of their own, so that no two tests share a device id.
#pragma once

#include "BuildPaths.h"
#include "app/mainwindow/MainWindowFixture.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/KTXApplicationInformationTesting.h"
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

class ProfileSwitchTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(mRoot.isValid());
        mDataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root() + "/data").c_str());
        const std::string program = root() + "/program";
        for (const char* name : {"DefaultProfile.tyProfile", "DefaultSubProfile.tyProfile"})
            ASSERT_TRUE(
                OrvFile_CopyDirectory(std::string(TP_PROFILE_TEMPLATES_DIR) + "/" + name, program + "/" + name));
        KTXApplicationInformation_SetProgramLocationForTesting(program + "/tessalypad", program);
        clearSettings();
        static int run = 0;
        mPrefix = "PS" + std::to_string(++run) + "-";
    }

    void TearDown() override
    {
        MainWindowTest::TearDown();
        KTXProfileManager::GetInstance()->UnloadProfiles();
        KTXApplicationInformation_ResetProgramLocationForTesting();
        clearSettings();
        mDataHome.reset();
    }

    static void clearSettings()
    {
        // The preferred profiles not written yet go to the file first, so
        // that clearing the store removes them from the file too.
        Settings_DiscardStoreForTesting();
        g_settings->clear();
        g_settings->sync();
        QSettings legacy(QSettings::UserScope, QStringLiteral("korvain"), QStringLiteral("TessalyPad"));
        legacy.clear();
        legacy.sync();
    }

    std::string root() const { return mRoot.path().toStdString(); }
    std::string dataFolder() const { return root() + "/data/Korvain/TessalyPad"; }
    std::string store() const { return dataFolder() + "/ProfilesV2"; }

    // A serial number of this test, and the device id of a 15-key keypad
    // with it.
    std::string serial(const std::string& name) const { return mPrefix + name; }
    static std::string idOf(const std::string& serialNumber) { return "@(1)[4617/1/" + serialNumber + "]"; }

    // A top-level profile folder "<uuid>.tyProfile" in folder, with a folder
    // key on 0,0 that opens the sub-profile subUUID when that is given.
    static void writeProfile(const std::string& folder, const std::string& uuid, const std::string& name,
                             const std::string& deviceId, const std::string& app = std::string(),
                             const std::string& subUUID = std::string(), const std::string& synthId = std::string())
    {
        const std::string page = folder + "/" + uuid + ".tyProfile";
        QDir().mkpath(QString::fromStdString(page + "/Profiles"));
        std::string actions = "{}";
        if (!subUUID.empty()) {
            actions = R"({"0,0":{"Name":"","Settings":{"ProfileUUID":")" + subUUID +
                      R"("},"State":0,"States":[{}],"UUID":"com.korvain.tessalypad.profile.openchild"}})";
            const std::string sub = page + "/Profiles/" + subUUID + ".tyProfile";
            QDir().mkpath(QString::fromStdString(sub));
            writeFile(sub + "/manifest.json", R"({"Actions":{},"DeviceUUID":")" + deviceId +
                                                  R"(","Name":"Folder",)"
                                                  R"("Version":"1.0"})");
        }
        writeFile(page + "/manifest.json", R"({"Actions":)" + actions + R"(,"AppIdentifier":")" + app +
                                               R"(","DeviceUUID":")" + deviceId + R"(","DeviceSynthUUID":")" + synthId +
                                               R"(","Name":")" + name + R"(","Version":"1.0"})");
    }

    static KTXProfileManager* profiles() { return KTXProfileManager::GetInstance(); }
    static KTXMultiDevicesModelManager* models() { return KTXMultiDevicesModelManager::GetInstance(); }
    static std::vector<std::string> profilesOf(const std::string& deviceId)
    {
        return profiles()->GetProfileUUIDsForDevice(deviceId);
    }
    // The page the device's grid model shows ("" without a model).
    static std::string shownPage(const std::string& deviceId)
    {
        KTXActionsGridViewModel* model = models()->GetModelForDevice(deviceId, true);
        return model ? model->GetDisplayedProfileUUID() : std::string();
    }

private:
    QTemporaryDir mRoot;
    std::unique_ptr<ScopedEnv> mDataHome;
    std::string mPrefix;
};
