// The real program in the tests: started as a process of its own on the
// private X server, with private home, XDG and temporary folders, and its
// windows looked at over xcb.
#pragma once

#include "platform/InstanceLock.h"
#include "support/PrivateXServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

class ProgramFixture : public ::testing::Test
{
protected:
    // How long a wait for the program gives it before it gives up: a
    // sanitizer build starts in seconds alone, but 20 copies of the suite
    // beside a busy loop on every core (scripts/stress) took minutes, even
    // for "--help". A wait ends as soon as what it waits for happened.
    static constexpr int kProgramWaitMs = 300000;

    void SetUp() override;
    void TearDown() override;

    // Starts the program with those arguments; the process is ended at the
    // end of the test when it still runs.
    QProcess& start(const QStringList& arguments);
    // The same through another program (unshare, say, that runs the
    // program in namespaces of its own), with that environment; its
    // standard output and error go where mode says.
    QProcess& startThrough(const QString& launcher, const QStringList& arguments,
                           const QProcessEnvironment& environment,
                           QProcess::ProcessChannelMode mode = QProcess::ForwardedChannels);
    // Waits until the program is up (its main window made): a start-up
    // mark more in the logs than there were when it was started.
    bool waitUntilRunning(QProcess& program, int timeoutMs = kProgramWaitMs);
    // How many start-up marks all log files hold.
    int startupMarks() const;
    // SIGTERM, then the exit code (-1000 when it did not end in time).
    int terminate(QProcess& program);
    // Waits for the end of the process and answers its exit code (-1000
    // when it did not end in time or crashed).
    int exitCode(QProcess& program, int timeoutMs = kProgramWaitMs);
    // The same, closing each box (a dialog window) that the process shows
    // meanwhile, as the user would; how many it showed goes to *boxes.
    int exitCodeClosingBoxes(QProcess& program, int* boxes, int timeoutMs = kProgramWaitMs);

    QString logsFolder() const { return mHome.filePath(QStringLiteral("data/Korvain/TessalyPad/logs")); }
    QString logPath(int number) const { return logsFolder() + QStringLiteral("/TessalyPad%1.log").arg(number); }
    QByteArray log(int number = 0) const;
    QString dataFolder() const { return mHome.filePath(QStringLiteral("data")); }
    QString configFile() const { return mHome.filePath(QStringLiteral("config/Korvain Systems GmbH/TessalyPad.conf")); }

    // Whether a top-level window of the process is mapped at that size.
    bool windowShown(const QProcess& program, const QSize& size = QSize(754, 642)) const;

    bool hasDisplay() const { return !mDisplay.isEmpty(); }

    // The name of the instance lock of the programs this test starts.
    std::string instanceLockName() const;
    // Takes that lock as a running instance of the runtime folder "runtime"
    // that never reads its mailbox (an empty one, as an instance makes it).
    bool holdLockWithoutReading(platform::InstanceLock& lock) const;

    QTemporaryDir mHome;
    QProcessEnvironment mEnv;
    QByteArray mDisplay;
    std::vector<std::unique_ptr<QProcess>> mPrograms;
    std::map<const QProcess*, int> mMarksAtStart;
};
