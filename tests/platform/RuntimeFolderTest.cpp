// The per-user runtime folder: $XDG_RUNTIME_DIR when it can serve, else the
// private fallback in the cache folder, with the reason it was passed over;
// no folder at all when the fallback cannot serve either. The cases run with
// an ordinary user's rights (for root: user 65534), for whom ownership and
// permissions count.
#include "PlatformTestSupport.h"

#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "platform/LocalSockets.h"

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
// lies in the fallback. With the fallback a link (or, as root can make it,
// another user's folder) there is no folder, and the reason names the
// fallback.
TEST_F(RuntimeFolder, NoFolderWhenTheFallbackCannotServeEither)
{
    const std::string foreign = foreignFolder();
    ScopedEnv runtime("XDG_RUNTIME_DIR", foreign.c_str());
    ScopedEnv cache("XDG_CACHE_HOME", path("cache").c_str());
    const std::string fallback = path("cache/tessalypad/runtime");
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        std::string error;
        EXPECT_EQ(platform::programRuntimeFolder(&error), fallback + "/Korvain/TessalyPad") << error;

        ASSERT_TRUE(platform::removeTreeWithoutFollowingLinks(fallback, &error)) << error;
        ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0700), 0);
        ASSERT_EQ(symlink(path("elsewhere").c_str(), fallback.c_str()), 0);
        std::string passedOver;
        EXPECT_EQ(platform::userRuntimeBaseFolder(&error, &passedOver), "");
        EXPECT_EQ(error, fallback + ": not a real folder (a symlink or a file)");
        EXPECT_NE(passedOver.find("belongs to another user"), std::string::npos) << passedOver;
        error.clear();
        EXPECT_EQ(platform::programRuntimeFolder(&error), "");
        EXPECT_EQ(error, fallback + ": not a real folder (a symlink or a file)");
        ASSERT_EQ(unlink(fallback.c_str()), 0);
    }));
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
        ASSERT_EQ(chmod(fallback.c_str(), 0755), 0); // others may look at it, not use it
        ASSERT_TRUE(runAsOrdinaryUser([&] {
            std::string error;
            EXPECT_EQ(platform::userRuntimeBaseFolder(&error), "");
            EXPECT_EQ(error, fallback + ": belongs to another user");
        }));
    }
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
