#include "ManagerTestSupport.h"

#include "BuildPaths.h"
#include "foundation/KTXApplicationInformationTesting.h"
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfileManagerTesting.h"

#include <QDir>
#include <QSettings>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace managertest {

namespace {

// Before main: the settings store must not see the user's own folder.
struct PrivateConfig
{
    QTemporaryDir folder;
    PrivateConfig() { qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8()); }
};
const PrivateConfig gPrivateConfig;

} // namespace

bool HookDouble::Install(KTXForegroundWindowWatchdog* watchdog)
{
    ++installs;
    reportingTo = watchdog;
    if (onInstall)
        onInstall();
    return true;
}

void HookDouble::Remove()
{
    ++removals;
}

std::set<std::string> entriesOf(const std::string& folder)
{
    std::set<std::string> names;
    const QDir dir(QString::fromStdString(folder));
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        names.insert(name.toStdString());
    return names;
}

std::string manifest(const std::string& name, const std::string& actions, const std::string& extra)
{
    return R"({"Actions":)" + actions + "," + extra + R"("Name":")" + name + R"(","Version":"1.0"})";
}

std::string folderKey(const std::string& uuid)
{
    return std::string(R"({"Name":"Folder","Settings":{"ProfileUUID":")") + uuid + R"("},"State":0,"UUID":")" +
           kFolderAction + R"("})";
}

std::string linking(const std::vector<std::string>& links)
{
    std::string actions = "{";
    for (size_t i = 0; i < links.size(); ++i)
        actions += (i ? "," : "") + std::string("\"") + std::to_string(i % 5) + "," + std::to_string(i / 5) +
                   "\":" + folderKey(links[i]);
    return actions + "}";
}

void writePage(const std::string& folder, const std::string& manifest)
{
    OrvFile_MakeDirectory(folder, true);
    writeFile(folder + "/manifest.json", manifest);
}

std::string linkOnDisk(const std::string& pageFolder, const std::string& key)
{
    const nlohmann::json page = nlohmann::json::parse(readFile(pageFolder + "/manifest.json"), nullptr, false);
    if (!page.is_object() || !page.contains("Actions") || !page["Actions"].contains(key))
        return std::string();
    const nlohmann::json& settings = page["Actions"][key]["Settings"];
    return settings.is_object() ? settings.value("ProfileUUID", std::string()) : std::string();
}

// Every UUID of the loaded pages at every depth is different, and every
// entry of a tree's "Profiles" folder is a page of that tree.
void expectConsistentStore(const KTXProfileManager& manager)
{
    std::set<std::string> seen;
    size_t pages = 0;
    for (const std::string& uuid : manager.GetProfileUUIDsForDevice("")) {
        const KTXProfile* top = manager.FindProfile(uuid);
        seen.insert(uuid);
        ++pages;
        std::set<std::string> folders;
        for (const KTXProfile* page : top->GetAllSubProfiles()) {
            if (folders.insert(page->UUID + ".tyProfile").second) {
                seen.insert(page->UUID);
                ++pages;
            }
            EXPECT_EQ(page->Folder, top->Folder + "/Profiles/" + page->UUID + ".tyProfile");
        }
        EXPECT_EQ(entriesOf(top->Folder + "/Profiles"), folders) << uuid;
    }
    EXPECT_EQ(seen.size(), pages);
}

ManagerTest::ManagerTest()
{
    mDataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root() + "/data").c_str());
    OrvFile_MakeDirectory(store(), true);
    for (const char* name : {"DefaultProfile.tyProfile", "DefaultSubProfile.tyProfile"})
        OrvFile_CopyDirectory(std::string(TP_PROFILE_TEMPLATES_DIR) + "/" + name, programFolder() + "/" + name);
    KTXApplicationInformation_SetProgramLocationForTesting(programFolder() + "/tessalypad", programFolder());
    SetForegroundWindowHook(&mHook);
}

ManagerTest::~ManagerTest()
{
    manager.UnloadProfiles();
    SetForegroundWindowHook(nullptr);
    KTXProfileManager_SetUUIDSourceForTesting({});
    KTXApplicationInformation_ResetProgramLocationForTesting();
    // The preferred profiles not written yet go to the file first, so that
    // clearing the store removes them from the file too.
    Settings_DiscardStoreForTesting();
    g_settings->clear();
}

std::string ManagerTest::store() const
{
    return root() + "/data/Korvain/TessalyPad/ProfilesV2";
}

bool ManagerTest::reload()
{
    manager.UnloadProfiles();
    return manager.LoadProfilesInFolder(store());
}

} // namespace managertest
