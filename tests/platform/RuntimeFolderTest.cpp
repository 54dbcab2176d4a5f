// The per-user runtime folder: $XDG_RUNTIME_DIR when it can serve, else the
// private fallback in the cache folder, with the reason it was passed over;
// no folder at all when the fallback cannot serve either. The cases run with
// an ordinary user's rights (for root: user 65534), for whom ownership and
// permissions count.
#include "PlatformTestSupport.h"

#include "platform/Folders.h"
#include "platform/FoldersTesting.h"
#include "platform/InstanceLock.h"
#include "platform/LocalSockets.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUnset = nullptr;

class RuntimeFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        ASSERT_EQ(chown(root().c_str(), ordinaryUserId(), gid_t(-1)), 0);
    }

    std::string root() const { return mDir.path().toStdString(); }
    std::string path(const std::string& name) const { return root() + "/" + name; }

    // A folder of another user than the one the cases run as: for root one
    // it makes itself, for anyone else the root folder.
    std::string foreignFolder() const
    {
        if (geteuid() != 0)
            return "/";
        const std::string folder = path("foreign");
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        return folder;
    }

    static bool isPrivateFolder(const std::string& folder)
    {
        struct stat info;
        return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 0777) == 0700 &&
               info.st_uid == getuid();
    }

    QTemporaryDir mDir;
};

TEST_F(RuntimeFolder, XdgRuntimeDirServesOnlyAsAFolderOfTheUsersOwn)
{
    const std::string foreign = foreignFolder();
    ScopedEnv cache("XDG_CACHE_HOME", path("cache").c_str());
    const std::string fallback = path("cache/tessalypad/runtime");
    const std::string own = path("own");
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        std::string value; // with unset: no XDG_RUNTIME_DIR at all
        bool unset;
        std::string expected;
        const char* reason; // empty: XDG_RUNTIME_DIR served
    };
    const std::vector<Case> cases = {
        {"own folder", [&] { ASSERT_EQ(mkdir(own.c_str(), 0700), 0); }, own, false, own, ""},
        {"own folder others may read", [&] { ASSERT_EQ(mkdir(path("open").c_str(), 0755), 0); }, path("open"), false,
         path("open"), ""},
        {"link to an own folder", [&] { ASSERT_EQ(symlink(own.c_str(), path("link").c_str()), 0); }, path("link"),
         false, own, ""},
        {"unset", [] {}, "", true, fallback, "XDG_RUNTIME_DIR is not set"},
        {"empty", [] {}, "", false, fallback, "XDG_RUNTIME_DIR is not set"},
        {"relative", [] {}, "run/user", false, fallback, "XDG_RUNTIME_DIR run/user is not an absolute path"},
        {"missing", [] {}, path("missing"), false, fallback, "No such file or directory"},
        {"a file", [&] { writeFile(path("file"), "x"); }, path("file"), false, fallback, " is not a folder"},
        {"another user's folder", [] {}, foreign, false, fallback, " belongs to another user"},
        {"not writable", [&] { ASSERT_EQ(mkdir(path("read-only").c_str(), 0500), 0); }, path("read-only"), false,
         fallback, " is not writable and searchable"},
        {"not searchable", [&] { ASSERT_EQ(mkdir(path("closed").c_str(), 0600), 0); }, path("closed"), false, fallback,
         " is not writable and searchable"},
    };
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.prepare();
            ScopedEnv runtime("XDG_RUNTIME_DIR", c.unset ? kUnset : c.value.c_str());
            std::string error;
            std::string passedOver = "not given";
            EXPECT_EQ(platform::userRuntimeBaseFolder(&error, &passedOver), c.expected) << error;
            EXPECT_EQ(platform::xdgRuntimeDirProblem(), passedOver);
            if (*c.reason == '\0') {
                EXPECT_EQ(passedOver, "");
                continue;
            }
            EXPECT_NE(passedOver.find(c.reason), std::string::npos) << passedOver;
            // The reason names the value that was passed over.
            EXPECT_NE(passedOver.find("XDG_RUNTIME_DIR " + c.value), std::string::npos) << passedOver;
            EXPECT_TRUE(isPrivateFolder(fallback));
        }
    }));
}

// Another user's XDG_RUNTIME_DIR, as `su` leaves it: the program's folder
// lies in the fallback in the cache folder. Where that cannot serve (a
// link, a read-only cache or, as root can make it, another user's folder),
// "runtime" in the folder that the user alone reaches on this machine
// serves (/tmp/tessalypad-<uid>, here in the test's own folders), and the
// log is told why the cache's was passed over. With that one a link (or
// another user's) too there is no folder, and the reason names both.
TEST_F(RuntimeFolder, TheCacheFallbackGivesWayToTheMachinesFolderThenToNone)
{
    const std::string foreign = foreignFolder();
    ScopedEnv runtime("XDG_RUNTIME_DIR", foreign.c_str());
    ScopedEnv cache("XDG_CACHE_HOME", path("cache").c_str());
    ScopedEnv key("TESSALYPAD_TEST_INSTANCE_KEY", nullptr);
    const std::string temporary = path("tmp");
    ASSERT_EQ(mkdir(temporary.c_str(), 0777), 0);
    ASSERT_EQ(chmod(temporary.c_str(), 01777), 0);
    platform::setUserMachineFolderBasesForTesting(path("run-user"), temporary);
    const std::string fallback = path("cache/tessalypad/runtime");
    const std::string machine = temporary + "/tessalypad-" + std::to_string(ordinaryUserId());
    const auto linkTo = [&](const std::string& at) {
        ASSERT_TRUE(platform::removeTreeWithoutFollowingLinks(at));
        ASSERT_EQ(symlink(path("elsewhere").c_str(), at.c_str()), 0);
    };
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        bool asOrdinaryUser; // else as root, who makes another user's folder
        std::string expected;
        std::string cacheReason;   // "": the cache's fallback served
        std::string machineReason; // with no folder: why the machine's cannot serve
    };
    const std::vector<Case> cases = {
        {"the cache's fallback", [] {}, true, fallback, "", ""},
        {"the cache's fallback a link", [&] { linkTo(fallback); }, true, machine + "/runtime",
         fallback + ": not a real folder (a symlink or a file)", ""},
        {"a read-only cache",
         [&] {
             ASSERT_TRUE(platform::removeTreeWithoutFollowingLinks(path("cache")));
             ASSERT_EQ(mkdir(path("cache").c_str(), 0500), 0);
         },
         true, machine + "/runtime", path("cache") + "/tessalypad: Permission denied", ""},
        {"the machine's folder a link too", [&] { linkTo(machine); }, true, "",
         path("cache") + "/tessalypad: Permission denied", machine + ": not a real folder (a symlink or a file)"},
        {"the cache's fallback another user's",
         [&] {
             ASSERT_EQ(chmod(path("cache").c_str(), 0700), 0);
             ASSERT_TRUE(QDir().mkpath(QString::fromStdString(fallback)));
         },
         false, "", path("cache/tessalypad") + ": belongs to another user",
         machine + ": not a real folder (a symlink or a file)"},
    };
    ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0777), 0);
    ASSERT_EQ(chmod(path("elsewhere").c_str(), 0777), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.asOrdinaryUser && geteuid() != 0)
            continue; // only root makes another user's folder
        if (c.asOrdinaryUser)
            ASSERT_TRUE(runAsOrdinaryUser(c.prepare));
        else
            c.prepare();
        ASSERT_TRUE(runAsOrdinaryUser([&] {
            std::string error;
            std::string passedOver;
            EXPECT_EQ(platform::userRuntimeBaseFolder(&error, &passedOver), c.expected) << error;
            EXPECT_NE(passedOver.find("belongs to another user"), std::string::npos) << passedOver;
            if (!c.expected.empty()) {
                EXPECT_NE(passedOver.find(c.cacheReason), std::string::npos) << passedOver;
                EXPECT_TRUE(isPrivateFolder(c.expected));
                error.clear();
                EXPECT_EQ(platform::programRuntimeFolder(&error), c.expected + "/Korvain/TessalyPad") << error;
                return;
            }
            EXPECT_EQ(error, c.cacheReason + "; " + c.machineReason);
            error.clear();
            EXPECT_EQ(platform::programRuntimeFolder(&error), "");
            EXPECT_EQ(error, c.cacheReason + "; " + c.machineReason);
        }));
    }
    platform::setUserMachineFolderBasesForTesting(std::string(), std::string());
    EXPECT_TRUE(QDir(QString::fromStdString(path("elsewhere"))).isEmpty());
}

// A link to the user's own folder serves as that folder for every use: the
// program's folder and the sockets both lie in the folder it leads to,
// where a peer that goes through the link finds them too.
TEST_F(RuntimeFolder, ALinkedXdgRuntimeDirServesTheSocketsAsWell)
{
    const std::string own = path("own");
    ScopedEnv runtime("XDG_RUNTIME_DIR", path("link").c_str());
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        ASSERT_EQ(symlink(own.c_str(), path("link").c_str()), 0);
        std::string error;
        EXPECT_EQ(platform::programRuntimeFolder(&error), own + "/Korvain/TessalyPad") << error;
        EXPECT_EQ(platform::localSocketPath("Korvain_TessalyPad_XSplitPlugin_Client", &error),
                  own + "/Korvain_TessalyPad_XSplitPlugin_Client")
            << error;
        EXPECT_TRUE(isPrivateFolder(path("link/Korvain/TessalyPad")));
    }));
}

} // namespace
