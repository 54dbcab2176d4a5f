// Process start times from /proc/<pid>/stat, whose command name may hold
// spaces and parentheses.
#include "PlatformTestSupport.h"

#include "platform/Process.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ProcessStartTime, LaterProcessesAreNewerWhateverTheirName)
{
    const unsigned long long own = platform::processStartTime(getpid());
    EXPECT_GT(own, 0u);

    QTemporaryDir dir;
    // The kernel shows the first 15 bytes of the name in parentheses.
    const QString path = dir.filePath(QStringLiteral("a) b ) (c"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess child;
    child.start(path, {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted());
    const pid_t pid = pid_t(child.processId());
    ASSERT_TRUE(waitUntil([&]() { return platform::processExecutablePath(pid) == path.toStdString(); }));
    const unsigned long long started = platform::processStartTime(pid);
    EXPECT_GE(started, own);
    // Within an hour of the test's own start: no other field was read.
    EXPECT_LE(started, own + 100ull * 3600);
    child.kill();
    child.waitForFinished();

    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, nullptr, 0);
    EXPECT_EQ(platform::processStartTime(ended), 0u);
}

} // namespace
