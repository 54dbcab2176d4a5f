// Helpers of the profile manager tests: a private profile store and program
// folder (with copies of the built-in templates), a stand-in for the system
// side of the foreground watch, and page folders written by hand.
#pragma once

#include "gui/ForegroundWatch.h"
#include "profiles/KTXProfileManager.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace managertest {

inline constexpr char kFolderAction[] = "com.korvain.tessalypad.profile.openchild";
inline constexpr char kOneAction[] = "com.korvain.tessalypad.test.one";
inline constexpr char kDeviceA[] = "@(1)[4617/1/AAAA]";
inline constexpr char kDeviceB[] = "@(1)[4617/1/BBBB]";

// Counts what the watch asks of the system side.
class HookDouble : public ForegroundWindowHook
{
public:
    bool Install(KTXForegroundWindowWatchdog* watchdog) override;
    void Remove() override;

    int installs = 0;
    int removals = 0;
    KTXForegroundWindowWatchdog* reportingTo = nullptr;
    // Called by each install, as a hook that reports the foreground program
    // at once would report it.
    std::function<void()> onInstall;
};

using ::readFile;
using ::writeFile;

// The names in folder, hidden ones included, sorted; empty when it cannot
// be listed.
std::set<std::string> entriesOf(const std::string& folder);

// A manifest: {"Actions":<actions>,<extra>"Name":<name>,"Version":"1.0"};
// extra is "" or members each followed by a comma.
std::string manifest(const std::string& name, const std::string& actions = "{}", const std::string& extra = "");
// A folder key (JSON) opening the sub-profile uuid.
std::string folderKey(const std::string& uuid);
// "Actions" (JSON) whose keys <i>,0 (then row 1, 2) open the listed
// sub-profiles.
std::string linking(const std::vector<std::string>& links);
// Writes manifest as folder's "manifest.json"; the folder is created.
void writePage(const std::string& folder, const std::string& manifest);

// The ProfileUUID of the folder key at position on disk ("" when none).
std::string linkOnDisk(const std::string& pageFolder, const std::string& key);

// Every UUID of the loaded pages at every depth is different, and every
// entry of a tree's "Profiles" folder is a page of that tree (expectations).
void expectConsistentStore(const KTXProfileManager& manager);

// Files grow no larger than the limit while it exists: writing beyond it
// fails (with EFBIG instead of a signal).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &mOld);
        mOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = mOld;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &mOld);
        std::signal(SIGXFSZ, mOldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit mOld{};
    void (*mOldHandler)(int) = nullptr;
};

// Every test runs on a private store ($XDG_DATA_HOME) and a private program
// folder holding copies of the built-in templates, with a fresh manager and
// the hook double as the system side of the foreground watch.
class ManagerTest : public ::testing::Test
{
public:
    ManagerTest();
    ~ManagerTest() override;

    std::string root() const { return mRoot.path().toStdString(); }
    std::string programFolder() const { return root() + "/program"; }
    std::string templateFolder() const { return programFolder() + "/DefaultProfile.tyProfile"; }
    // $XDG_DATA_HOME/Korvain/TessalyPad/ProfilesV2; created by the fixture.
    std::string store() const;
    // A top-level page folder in the store.
    std::string top(const std::string& uuid) const { return store() + "/" + uuid + ".tyProfile"; }
    // A sub-profile folder of the top-level page.
    std::string sub(const std::string& topUUID, const std::string& uuid) const
    {
        return top(topUUID) + "/Profiles/" + uuid + ".tyProfile";
    }
    // Unload, then load the whole store again.
    bool reload();

protected:
    QTemporaryDir mRoot;
    std::unique_ptr<ScopedEnv> mDataHome;
    HookDouble mHook;
    KTXProfileManager manager;
};

} // namespace managertest
