// The system folders: XDG base folders, the private runtime folder, the
// temporary folder and the executable's folders.
#include "platform/Folders.h"
#include "FilesTestSupport.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/orv/OrvFile.h"
#include "platform/InstanceLock.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using filestest::ScopedEnv;

class Folders : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mDir.isValid()); }
    std::string path(const std::string& name) const { return mDir.path().toStdString() + "/" + name; }
    static mode_t modeOf(const std::string& p)
    {
        struct stat info;
        return lstat(p.c_str(), &info) == 0 ? info.st_mode : 0;
    }

    QTemporaryDir mDir;
};

TEST_F(Folders, DataFolderFollowsXdgDataHome)
{
    const std::string home = path("home");
    ScopedEnv homeEnv("HOME", home.c_str());
    {
        ScopedEnv data("XDG_DATA_HOME", (path("data") + "/").c_str());
        EXPECT_EQ(OrvFile_GetApplicationDataFolder(false), path("data"));
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "relative/data"); // relative values are ignored
        EXPECT_EQ(OrvFile_GetApplicationDataFolder(false), home + "/.local/share");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(OrvFile_GetApplicationDataFolder(false), home + "/.local/share");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv noHome("HOME", nullptr); // the password database knows the home folder
        const std::string fallback = OrvFile_GetApplicationDataFolder(false);
        EXPECT_EQ(fallback.rfind("/.local/share"), fallback.size() - 13) << fallback;
    }
}

TEST_F(Folders, RuntimeFolderIsXdgRuntimeDirElseAPrivateFolderInTheCache)
{
    const std::string home = path("home");
    ScopedEnv homeEnv("HOME", home.c_str());
    {
        ASSERT_EQ(mkdir(path("run").c_str(), 0700), 0);
        ScopedEnv runtime("XDG_RUNTIME_DIR", path("run").c_str());
        EXPECT_EQ(OrvFile_GetApplicationDataFolder(true), path("run"));
    }
    // Without a runtime folder the fallback lies in the user's own cache
    // folder, never in a place another user could take first; missing
    // folders on the way are made.
    const std::string xdgCache = path("xdg/cache");
    const std::string xdgCacheValue = xdgCache + "/";
    struct Case
    {
        const char* runtime;
        const char* cache;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, home + "/.cache/tessalypad/runtime"},
        {"relative", nullptr, home + "/.cache/tessalypad/runtime"},
        {nullptr, "relative/cache", home + "/.cache/tessalypad/runtime"},
        {nullptr, xdgCacheValue.c_str(), xdgCache + "/tessalypad/runtime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        ScopedEnv cache("XDG_CACHE_HOME", c.cache);
        EXPECT_EQ(OrvFile_GetApplicationDataFolder(true), c.expected);
        for (const std::string& folder : {c.expected, c.expected.substr(0, c.expected.rfind('/'))}) {
            struct stat info;
            ASSERT_EQ(lstat(folder.c_str(), &info), 0) << folder;
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
            EXPECT_EQ(info.st_uid, getuid());
        }
    }
}

TEST_F(Folders, RuntimeFallbackInTheCacheIsNarrowedOrRefused)
{
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv cache("XDG_CACHE_HOME", path("cache").c_str());
    const std::string fallback = path("cache/tessalypad/runtime");

    // One that others may use is made private again.
    ASSERT_EQ(QDir().mkpath(QString::fromStdString(fallback)), true);
    ASSERT_EQ(chmod(path("cache/tessalypad").c_str(), 0777), 0);
    ASSERT_EQ(chmod(fallback.c_str(), 0755), 0);
    std::string error;
    EXPECT_EQ(platform::userRuntimeBaseFolder(&error), fallback) << error;
    EXPECT_EQ(modeOf(path("cache/tessalypad")) & 0777, 0700u);
    EXPECT_EQ(modeOf(fallback) & 0777, 0700u);

    // A link in its place is refused, and so is one of another user: the
    // user's folder on the machine serves instead, and with that one a
    // link too there is no folder.
    ASSERT_EQ(rmdir(fallback.c_str()), 0);
    ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink(path("elsewhere").c_str(), fallback.c_str()), 0);
    const std::string machine = platform::userMachineFolderChoices().front();
    EXPECT_EQ(platform::userRuntimeBaseFolder(&error), machine + "/runtime") << error;
    ASSERT_TRUE(platform::removeTreeWithoutFollowingLinks(machine));
    ASSERT_EQ(symlink(path("elsewhere").c_str(), machine.c_str()), 0);
    EXPECT_EQ(platform::userRuntimeBaseFolder(&error), "");
    EXPECT_NE(error.find(fallback), std::string::npos) << error;
    if (geteuid() == 0) {
        // Only root can hand a folder to another user.
        ASSERT_EQ(unlink(fallback.c_str()), 0);
        ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
        ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
        error.clear();
        EXPECT_EQ(platform::userRuntimeBaseFolder(&error), "");
        EXPECT_NE(error.find("another user"), std::string::npos) << error;
    }
    ASSERT_EQ(unlink(machine.c_str()), 0);
}

TEST_F(Folders, PrivateFolderIsCreatedNarrowedOrRefused)
{
    std::string error;
    EXPECT_TRUE(platform::ensurePrivateFolder(path("fresh"), &error)) << error;
    EXPECT_EQ(modeOf(path("fresh")) & 0777, 0700u);

    ASSERT_EQ(mkdir(path("open").c_str(), 0755), 0);
    ASSERT_EQ(chmod(path("open").c_str(), 0777), 0);
    EXPECT_TRUE(platform::ensurePrivateFolder(path("open"), &error)) << error;
    EXPECT_EQ(modeOf(path("open")) & 0777, 0700u);

    // A link in the folder's place is refused and its target left alone.
    ASSERT_EQ(mkdir(path("target").c_str(), 0755), 0);
    ASSERT_EQ(chmod(path("target").c_str(), 0755), 0);
    ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
    error.clear();
    EXPECT_FALSE(platform::ensurePrivateFolder(path("link"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(modeOf(path("target")) & 0777, 0755u);

    filestest::writeFile(path("file"), "x");
    EXPECT_FALSE(platform::ensurePrivateFolder(path("file"), &error));
    EXPECT_FALSE(platform::ensurePrivateFolder(path("missing/sub"), &error));
    EXPECT_FALSE(platform::ensurePrivateFolder("", &error));

    if (geteuid() == 0) {
        // Only root can hand a folder to another user.
        ASSERT_EQ(mkdir(path("foreign").c_str(), 0700), 0);
        ASSERT_EQ(chown(path("foreign").c_str(), 65534, 65534), 0);
        error.clear();
        EXPECT_FALSE(platform::ensurePrivateFolder(path("foreign"), &error));
        EXPECT_NE(error.find("another user"), std::string::npos) << error;
    }
}

TEST_F(Folders, TempAndProgramFolders)
{
    {
        ScopedEnv temp("TMPDIR", (path("tmp") + "//").c_str());
        EXPECT_EQ(OrvFile_GetTempFolder(), path("tmp"));
    }
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative"}) {
        ScopedEnv temp("TMPDIR", value);
        EXPECT_EQ(OrvFile_GetTempFolder(), "/tmp");
    }
    EXPECT_EQ(OrvFile_GetProgramFilesFolder(), "/usr/bin");
}

TEST_F(Folders, ExecutableFolders)
{
    EXPECT_EQ(platform::executablePath(), QCoreApplication::applicationFilePath().toStdString());
    EXPECT_EQ(platform::executableFolder(), QCoreApplication::applicationDirPath().toStdString());
    // A build tree has no share/tessalypad beside its bin folder.
    EXPECT_EQ(platform::programDataFolder(), platform::executableFolder());
}

// A program's data folder in the installed layout is taken only when no one
// but root and the user can change it, else the executable's own folder,
// with the reason.
TEST_F(Folders, AnInstalledLayoutDataFolderOnlyWhenItIsSafe)
{
    const std::string root = QFileInfo(mDir.path()).canonicalFilePath().toStdString();
    const std::string bin = root + "/bin";
    const std::string data = root + "/share/tessalypad";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(bin)));
    std::string passedOver = "not cleared";
    EXPECT_EQ(platform::programDataFolderBeside(bin, &passedOver), bin); // none there
    EXPECT_EQ(passedOver, "");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(data)));
    for (const std::string& level : {root + "/share", data})
        ASSERT_EQ(chmod(level.c_str(), 0755), 0);
    EXPECT_EQ(platform::programDataFolderBeside(bin, &passedOver), data);
    EXPECT_EQ(passedOver, "");

    ASSERT_EQ(chmod(data.c_str(), 0777), 0);
    EXPECT_EQ(platform::programDataFolderBeside(bin, &passedOver), bin);
    EXPECT_EQ(passedOver, data + " is not safe (" + data + ": others than its owner may write to it)");
    if (geteuid() == 0) {
        // Made by another account, as one left in /tmp beside a program kept
        // there: only root can make it.
        ASSERT_EQ(chmod(data.c_str(), 0755), 0);
        ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
        EXPECT_EQ(platform::programDataFolderBeside(bin, &passedOver), bin);
        EXPECT_EQ(passedOver, data + " is not safe (" + data + ": belongs to another user)");
    }
}

} // namespace

namespace {

// In a process of its own while the test holds the instance lock: the lock
// is held elsewhere, and the leftovers stay.
TP_TEST_CHILD(LeftoversStayWhileAnotherHoldsTheLock)
{
    platform::InstanceLock lock;
    if (lock.acquire(platform::instanceLockName(), platform::userRuntimeBaseFolder()) !=
        platform::InstanceLock::Result::HeldElsewhere)
        return 1;
    return KTXApplicationInformation::RemoveTemporaryLeftovers() == 0 ? 0 : 2;
}

// What a crash leaves in the program's temporary folder goes at the next
// start only while this process holds the instance lock: not while another
// instance holds it, and nothing outside the folder is followed into.
TEST_F(Folders, TemporaryLeftoversGoOnlyWithTheInstanceLock)
{
    ScopedEnv runtime("XDG_RUNTIME_DIR", path("runtime").c_str());
    ASSERT_EQ(mkdir(path("runtime").c_str(), 0700), 0);
    const std::string temporary = KTXApplicationInformation::GetTemporaryFolder();
    EXPECT_EQ(temporary, path("runtime") + "/Korvain/TessalyPad/tmp");
    EXPECT_EQ(modeOf(temporary) & 0777, 0700u);
    const QString pattern =
        KTXApplicationInformation::TemporaryTemplate(QStringLiteral("import"), QStringLiteral(".png"));
    EXPECT_EQ(pattern.toStdString(), temporary + "/import-XXXXXX.png");

    // An import's folder with a hidden file, a file, and a link to a folder
    // outside.
    ASSERT_EQ(mkdir((temporary + "/import-Ab12Cd").c_str(), 0700), 0);
    filestest::writeFile(temporary + "/import-Ab12Cd/.hidden", "x");
    filestest::writeFile(temporary + "/clipboard-Zz99Yy", "x");
    ASSERT_EQ(mkdir(path("outside").c_str(), 0700), 0);
    filestest::writeFile(path("outside") + "/keep", "mine");
    ASSERT_EQ(symlink(path("outside").c_str(), (temporary + "/link").c_str()), 0);
    auto entries = [&] {
        return QDir(QString::fromStdString(temporary))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
            .size();
    };
    ASSERT_EQ(entries(), 3);

    // Without the lock, and in another process while this one holds it.
    EXPECT_EQ(KTXApplicationInformation::RemoveTemporaryLeftovers(), 0);
    platform::InstanceLock lock;
    ASSERT_EQ(lock.acquire(platform::instanceLockName(), path("runtime")), platform::InstanceLock::Result::Held);
    const TestChildResult other =
        runTestChild("LeftoversStayWhileAnotherHoldsTheLock", QProcessEnvironment::systemEnvironment());
    EXPECT_TRUE(other.finished);
    EXPECT_EQ(other.exitCode, 0) << other.output.constData();
    EXPECT_EQ(entries(), 3);

    // Holding it: everything goes, the link as a link.
    EXPECT_TRUE(platform::holdsInstanceLock());
    EXPECT_EQ(KTXApplicationInformation::RemoveTemporaryLeftovers(), 3);
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(filestest::readFile(path("outside") + "/keep"), "mine");
    lock.release();
    EXPECT_FALSE(platform::holdsInstanceLock());
}

// A leftover folder that its user may not change holds a link to a
// read-only file outside: the start's clean-up removes the folder and the
// link and leaves the file outside as it was, its mode included. It runs
// with an ordinary user's rights, for whom the folder's permissions count.
TEST_F(Folders, TemporaryLeftoversGoWithoutChangingWhatTheyLinkTo)
{
    ASSERT_EQ(chown(mDir.path().toUtf8().constData(), ordinaryUserId(), gid_t(-1)), 0);
    ScopedEnv runtime("XDG_RUNTIME_DIR", path("runtime").c_str());
    const std::string outside = path("outside");
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        ASSERT_EQ(mkdir(path("runtime").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
        filestest::writeFile(outside + "/read-only", "mine");
        ASSERT_EQ(chmod((outside + "/read-only").c_str(), 0400), 0);
        const std::string temporary = KTXApplicationInformation::GetTemporaryFolder();
        ASSERT_EQ(temporary, path("runtime") + "/Korvain/TessalyPad/tmp");
        const std::string leftover = temporary + "/import-Ab12Cd";
        ASSERT_EQ(mkdir(leftover.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((leftover + "/Images").c_str(), 0700), 0);
        ASSERT_EQ(symlink((outside + "/read-only").c_str(), (leftover + "/Images/key.png").c_str()), 0);
        ASSERT_EQ(chmod((leftover + "/Images").c_str(), 0500), 0);

        platform::InstanceLock lock;
        ASSERT_EQ(lock.acquire(platform::instanceLockName(), path("runtime")), platform::InstanceLock::Result::Held);
        EXPECT_EQ(KTXApplicationInformation::RemoveTemporaryLeftovers(), 1);
        EXPECT_TRUE(QDir(QString::fromStdString(temporary))
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                        .isEmpty());
        lock.release();
    }));
    EXPECT_EQ(modeOf(outside + "/read-only") & 07777, 0400u);
    EXPECT_EQ(filestest::readFile(outside + "/read-only"), "mine");
}

} // namespace
