#include "PlatformTestSupport.h"

#include "platform/Process.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A copy of sleep under a name of the test's own, started through an
// optional launcher (which execs it in place).
class NamedChild
{
public:
    NamedChild(const QString& name, const QStringList& launcher = {})
    {
        mPath = mDir.filePath(name);
        if (!QFile::copy(QStringLiteral("/bin/sleep"), mPath))
            return;
        QFile::setPermissions(mPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup |
                                         QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(mDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup |
                                               QFile::ExeOther);
        QStringList arguments = launcher;
        arguments << mPath << QStringLiteral("60");
        mProcess.start(arguments.takeFirst(), arguments);
        if (mProcess.waitForStarted())
            mPid = static_cast<pid_t>(mProcess.processId());
    }
    ~NamedChild()
    {
        mProcess.kill();
        mProcess.waitForFinished();
    }

    pid_t pid() const { return mPid; }
    QString path() const { return mPath; }
    // True once the child runs the copy (and no longer its launcher).
    bool ready() const { return mPid && platform::processExecutablePath(mPid) == mPath.toStdString(); }

private:
    QTemporaryDir mDir;
    QString mPath;
    QProcess mProcess;
    pid_t mPid = 0;
};

QString uniqueName(const char* stem)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(stem)).arg(getpid());
}

TEST(UserProcesses, FindsProcessesByExactNameExceptTheExcludedOne)
{
    const QString name = uniqueName("tp probe");
    NamedChild child(name);
    ASSERT_TRUE(waitUntil([&] { return child.ready(); }));

    std::string path;
    std::string problem = "unchanged";
    EXPECT_TRUE(platform::findUserProcessByName(name.toStdString(), getpid(), &path, &problem));
    EXPECT_EQ(path, child.path().toStdString());
    EXPECT_EQ(problem, "");

    // The excluded process (the caller, in the program) never counts.
    EXPECT_FALSE(platform::findUserProcessByName(name.toStdString(), child.pid()));
    EXPECT_FALSE(platform::findUserProcessByName(name.toUpper().toStdString(), getpid()));
}

// A binary replaced while it runs (an update) still counts under its name.
TEST(UserProcesses, ReplacedBinaryKeepsItsPath)
{
    const QString name = uniqueName("tp replaced");
    NamedChild child(name);
    ASSERT_TRUE(waitUntil([&] { return child.ready(); }));
    ASSERT_TRUE(QFile::remove(child.path()));

    EXPECT_EQ(platform::processExecutablePath(child.pid()), child.path().toStdString());
    std::string path;
    EXPECT_TRUE(platform::findUserProcessByName(name.toStdString(), getpid(), &path));
    EXPECT_EQ(path, child.path().toStdString());
}

// One instance per signed-in user: another user's process of the same name
// does not count.
TEST(UserProcesses, ProcessesOfOtherUsersDoNotCount)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (getuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to start a process of another user";
    const QString name = uniqueName("tp other user");
    NamedChild child(name, {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_TRUE(waitUntil([&] { return child.ready(); }));

    EXPECT_FALSE(platform::findUserProcessByName(name.toStdString(), getpid()));
}

} // namespace
