// The instance test of the start-up: of two processes named like the
// program, only the later one sees the other.
#include "platform/Process.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(InstanceCheck, OnlyEarlierStartsCount)
{
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("TessalyPad"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), copy));
    QProcess earlier;
    earlier.start(copy, {QStringLiteral("60")});
    ASSERT_TRUE(earlier.waitForStarted(10000));
    // Started in the same clock tick, the lower pid counts as the earlier.
    QProcess later;
    later.start(copy, {QStringLiteral("60")});
    ASSERT_TRUE(later.waitForStarted(10000));

    std::string path;
    EXPECT_TRUE(platform::findEarlierUserProcessByName("TessalyPad", pid_t(later.processId()), &path));
    EXPECT_EQ(QString::fromStdString(path), QFileInfo(copy).canonicalFilePath());
    EXPECT_FALSE(platform::findEarlierUserProcessByName("TessalyPad", pid_t(earlier.processId())));
    // Both started after this test: neither counts for it, while the plain
    // search sees them.
    EXPECT_FALSE(platform::findEarlierUserProcessByName("TessalyPad", getpid()));
    EXPECT_TRUE(platform::findUserProcessByName("TessalyPad", getpid()));

    earlier.kill();
    later.kill();
    earlier.waitForFinished(10000);
    later.waitForFinished(10000);
}
