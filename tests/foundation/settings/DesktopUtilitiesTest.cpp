#include "TestEnvironment.h"

#include "foundation/DesktopUtilities.h"
#include "support/ProgramCopies.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits; a path that cannot be read gives 0.
mode_t modeOf(const QString& path)
{
    struct stat info;
    return lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(DesktopUtilities, ExeExtensionIsExactAndCaseSensitive)
{
    const std::pair<const char*, bool> cases[] = {
        {"C:/Games/obs64.exe", true}, {"obs64.EXE", false},      {"obs64.exe.bak", false},
        {"/usr/bin/obs", false},      {"/opt/x.exe/run", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasExeExtension(c.first), c.second) << c.first;
}

TEST(DesktopUtilities, OtherInstanceIsFoundByExactExecutableName)
{
    // The process id keeps test runs at the same time from finding each other's child.
    const QString name = QStringLiteral("Tessaly Probe %1").arg(getpid());
    ProgramCopy child(name);
    ASSERT_TRUE(child.running());

    std::string path;
    ASSERT_TRUE(waitUntil([&] { return isOtherInstanceRunning(name.toStdString(), &path); }));
    EXPECT_EQ(path, child.path());
    EXPECT_TRUE(isOtherInstanceRunning(name.toStdString()));

    // These near misses mean something only while the child still runs, so they come before
    // stop().
    for (const QString& other : {name.toLower(), name.left(name.size() - 1), name + " ", QString()})
        EXPECT_FALSE(isOtherInstanceRunning(other.toStdString())) << other.toStdString();

    child.stop();
    EXPECT_TRUE(waitUntil([&] { return !isOtherInstanceRunning(name.toStdString()); }));
}

// The shared mailbox file is opened to its owner only.
TEST(DesktopUtilities, GrantingAccessMakesFilesPrivateToTheirOwner)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("TESSALYPADSHM");
    const QString folder = dir.filePath("folder");
    const QString link = dir.filePath("link");
    QFile(file).open(QIODevice::WriteOnly);
    ASSERT_EQ(mkdir(QFile::encodeName(folder).constData(), 0777), 0);
    // The umask may have trimmed the modes at creation (0777 becomes 0755 under 022), so chmod
    // sets them exactly.
    ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0777), 0);
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0777), 0);

    EXPECT_TRUE(GrantEveryoneAccessToFile(file.toStdString()));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_TRUE(GrantEveryoneAccessToFile(folder.toStdString()));
    // A folder keeps its owner's execute bit, without which it could not be entered.
    EXPECT_EQ(modeOf(folder), 0700u);

    // Differs from 0600, so a call that followed the link would show in the mode checked below.
    ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(file, link));
    {
        LogCapture log;
        EXPECT_FALSE(GrantEveryoneAccessToFile(link.toStdString()));
        EXPECT_TRUE(log.contains("symlink"));
    }
    EXPECT_EQ(modeOf(file), 0644u);

    EXPECT_FALSE(GrantEveryoneAccessToFile(dir.filePath("missing").toStdString()));
    EXPECT_FALSE(GrantEveryoneAccessToFile(""));
}

TEST(DesktopUtilities, BringWidgetToFrontShowsTheWidget)
{
    BringWidgetToFront(nullptr);
    QWidget widget;
    widget.showMinimized();
    BringWidgetToFront(&widget);
    EXPECT_TRUE(widget.isVisible());
    EXPECT_FALSE(widget.isMinimized());
}

// The test environment points the system bus at an address where no bus
// listens.
TEST(DesktopUtilities, SessionCountsAsUnlockedWithoutDBus)
{
    LogCapture log;
    EXPECT_FALSE(IsSessionLocked());
    // The message may come after the first call has returned; the second call then checks the
    // answer once it is logged.
    EXPECT_TRUE(waitUntil([&] { return log.contains("lock state of the session is not available"); }));
    EXPECT_FALSE(IsSessionLocked());
}

TEST(DesktopUtilities, ForegroundQueriesGiveDefaultsWithoutDisplay)
{
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    {
        LogCapture log;
        EXPECT_FALSE(IsForegroundWindowFullScreen());
        EXPECT_EQ(GetForegroundWindowTitle(), QString());
        EXPECT_TRUE(log.contains("No X display"));
    }
    // A null value means the variable was unset, and it then stays so.
    if (!saved.isNull())
        qputenv("DISPLAY", saved);
}

} // namespace
