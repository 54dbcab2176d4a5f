// Start-up of the program: log rotation, and the real executable started
// with its arguments and ended by a signal.
#include "app/Startup.h"
#include "BuildPaths.h"
#include "platform/Folders.h"
#include "platform/ProgramStart.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

// The leak suppressions of the test main; the program under test gets them
// too (it has no sanitizer defaults of its own).
extern "C" const char* __lsan_default_suppressions();

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

TEST(Startup, RotatesTenLogsDroppingTheOldest)
{
    QTemporaryDir data;
    ScopedEnv env("XDG_DATA_HOME", data.path().toUtf8().constData());
    const QString logs = data.filePath(QStringLiteral("Korvain/TessalyPad/logs"));
    ASSERT_TRUE(QDir().mkpath(logs));
    for (int n = 0; n <= 9; ++n)
        writeText(logs + QStringLiteral("/TessalyPad%1.log").arg(n), QByteArray("run ") + QByteArray::number(n));

    RotateLogs();

    EXPECT_FALSE(QFile::exists(logs + QStringLiteral("/TessalyPad0.log")));
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(readAll(logs + QStringLiteral("/TessalyPad%1.log").arg(n)),
                  QByteArray("run ") + QByteArray::number(n - 1))
            << n;
}

TEST(Startup, RotationWithGapsMovesOnlyWhatExists)
{
    QTemporaryDir data;
    ScopedEnv env("XDG_DATA_HOME", data.path().toUtf8().constData());
    const QString logs = data.filePath(QStringLiteral("Korvain/TessalyPad/logs"));
    ASSERT_TRUE(QDir().mkpath(logs));
    writeText(logs + QStringLiteral("/TessalyPad0.log"), "newest");
    writeText(logs + QStringLiteral("/TessalyPad4.log"), "older");

    RotateLogs();

    EXPECT_EQ(readAll(logs + QStringLiteral("/TessalyPad1.log")), QByteArray("newest"));
    EXPECT_EQ(readAll(logs + QStringLiteral("/TessalyPad5.log")), QByteArray("older"));
    EXPECT_EQ(QDir(logs).entryList(QDir::Files).size(), 2);
}

// The runtime folder of the run is kept for the whole run without changing
// the process's environment: the toolkit gets it for the making of the
// application object alone, and the programs the program starts get the
// XDG_RUNTIME_DIR the user started it with (here none), never the private
// fallback.
TEST(Startup, ProgramsStartedGetTheEnvironmentTheUserStartedWith)
{
    QTemporaryDir home;
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))).constData());
    const std::string fallback = home.filePath(QStringLiteral("cache/tessalypad/runtime")).toStdString();
    EXPECT_EQ(AdoptRuntimeFolder(), "XDG_RUNTIME_DIR is not set; the runtime folder is " + fallback);
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    {
        ScopedEnv elsewhere("XDG_RUNTIME_DIR", QFile::encodeName(home.path()).constData());
        EXPECT_EQ(platform::userRuntimeBaseFolder(), fallback); // kept, whatever the environment says
    }
    {
        ToolkitRuntimeFolder toolkit;
        EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : ""), fallback);
        toolkit.giveBack();
        EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    }

    const QString listing = home.filePath(QStringLiteral("environment"));
    QString problem;
    EXPECT_TRUE(platform::startProgramDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("env > '%1.part' && mv '%1.part' '%1'").arg(listing)}, home.path(),
        &problem))
        << problem.toStdString();
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(listing); }));
    const QByteArray environment = readAll(listing);
    EXPECT_TRUE(environment.contains("XDG_CACHE_HOME=")) << environment.constData(); // the listing is real
    EXPECT_FALSE(environment.contains("XDG_RUNTIME_DIR=")) << environment.constData();
    platform::keepRuntimeBaseFolder(std::string());
}

// The toolkit settles on no OpenGL integration while the application object
// is made, unless the user chose one; the programs the program starts get
// the variable as the user left it.
TEST(Startup, TheToolkitGoesWithoutOpenGLUnlessTheUserChoseAnIntegration)
{
    for (const char* chosen : {static_cast<const char*>(nullptr), "xcb_egl", "none"}) {
        SCOPED_TRACE(chosen ? chosen : "(unset)");
        ScopedEnv integration("QT_XCB_GL_INTEGRATION", chosen);
        {
            ToolkitWithoutOpenGL toolkit;
            EXPECT_STREQ(std::getenv("QT_XCB_GL_INTEGRATION"), chosen ? chosen : "none");
            toolkit.settle();
            EXPECT_STREQ(std::getenv("QT_XCB_GL_INTEGRATION"), chosen);
        }
        EXPECT_STREQ(std::getenv("QT_XCB_GL_INTEGRATION"), chosen);
    }
    // Never settled (a start that ends before the application object): the
    // variable goes with the object.
    ScopedEnv integration("QT_XCB_GL_INTEGRATION", nullptr);
    {
        ToolkitWithoutOpenGL toolkit;
    }
    EXPECT_EQ(std::getenv("QT_XCB_GL_INTEGRATION"), nullptr);
}

// The real program, started with private folders.
class ProgramTest : public ::testing::Test
{
protected:
    // How long a wait for the program gives it before it gives up: a
    // sanitizer build starts in seconds alone, but beside 20 copies of the
    // suite and a busy loop on every core (scripts/stress) a start, a
    // hand-over or a shutdown took minutes. A wait ends as soon as what it
    // waits for happened.
    static constexpr int kProgramWaitMs = 300000;

    void SetUp() override
    {
        mEnv = QProcessEnvironment::systemEnvironment();
        mEnv.insert(QStringLiteral("XDG_DATA_HOME"), mHome.filePath(QStringLiteral("data")));
        mEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), mHome.filePath(QStringLiteral("config")));
        // The instance lock and the mailboxes of the test's own: another
        // instance of the user's elsewhere never counts.
        ASSERT_TRUE(QDir().mkpath(mHome.filePath(QStringLiteral("runtime"))));
        mEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), mHome.filePath(QStringLiteral("runtime")));
        mEnv.insert(QStringLiteral("TESSALYPAD_TEST_INSTANCE_KEY"), mHome.path());
        mEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString suppressions = mHome.filePath(QStringLiteral("lsan.supp"));
        writeText(suppressions, __lsan_default_suppressions());
        mEnv.insert(QStringLiteral("LSAN_OPTIONS"),
                    QStringLiteral("suppressions=%1:print_suppressions=0").arg(suppressions));
        ASSERT_TRUE(QDir().mkpath(logsFolder()));
    }

    QString logsFolder() const { return mHome.filePath(QStringLiteral("data/Korvain/TessalyPad/logs")); }
    QString log(int number) const { return logsFolder() + QStringLiteral("/TessalyPad%1.log").arg(number); }

    void start(QProcess& program, const QStringList& arguments)
    {
        program.setProcessEnvironment(mEnv);
        program.start(QStringLiteral(TP_EXECUTABLE), arguments);
        ASSERT_TRUE(program.waitForStarted(kProgramWaitMs));
    }

    void terminate(QProcess& program)
    {
        ::kill(pid_t(program.processId()), SIGTERM);
        // The signal may come while the program is still starting (the
        // tests wait only for its first log lines).
        ASSERT_TRUE(program.waitForFinished(kProgramWaitMs));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }

    QTemporaryDir mHome;
    QProcessEnvironment mEnv;
};

// The program logs its arguments into a new "TessalyPad0.log" in the line
// format of the log, and SIGTERM ends it through its normal shutdown.
TEST_F(ProgramTest, LogsItsArgumentsAndEndsOnSigterm)
{
    writeText(log(0), "previous run\n");
    QProcess program;
    start(program, {QStringLiteral("first"), QStringLiteral("two words")});

    ASSERT_TRUE(waitUntil([&] { return readAll(log(0)).contains("Using preferences from "); }, kProgramWaitMs))
        << readAll(log(0)).constData();
    EXPECT_EQ(readAll(log(1)), QByteArray("previous run\n"));

    const QList<QByteArray> lines = readAll(log(0)).split('\n');
    // The first line of the new file is the log's own, then the arguments.
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines[0].contains("using log file '"));
    const QByteArray expectedPrefix = QByteArray(20, ' ') + "TessalyPad" + QByteArray(20, ' ') + QByteArray(4, ' ') +
                                      "main(): " + QByteArray(40, ' ');
    EXPECT_EQ(lines[1].mid(13), expectedPrefix + "Arguments:");
    EXPECT_TRUE(lines[2].endsWith(QByteArray(TP_EXECUTABLE))) << lines[2].constData();
    EXPECT_EQ(lines[3].mid(13), expectedPrefix + "first");
    EXPECT_EQ(lines[4].mid(13), expectedPrefix + "two words");

    terminate(program);
}

// SIGHUP (the terminal closed) and SIGINT end the program as SIGTERM does,
// through its normal shutdown.
TEST_F(ProgramTest, EndsThroughItsShutdownOnHangUpAndInterrupt)
{
    for (const int signal : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        ASSERT_TRUE(QDir(logsFolder()).removeRecursively() && QDir().mkpath(logsFolder()));
        QProcess program;
        start(program, {});
        ASSERT_TRUE(waitUntil([&] { return readAll(log(0)).contains("Using preferences from "); }, kProgramWaitMs))
            << readAll(log(0)).constData();
        ::kill(pid_t(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(kProgramWaitMs));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(readAll(log(0)).contains("Shutdown: shared-memory channels deleted"))
            << readAll(log(0)).constData();
    }
}

// A second start of the same user's program gives way to the running one
// and ends with 0 once that one took its request.
TEST_F(ProgramTest, SecondInstanceEndsAtOnce)
{
    QProcess first;
    start(first, {});
    // Requests are read from the end of the main window's set-up on.
    ASSERT_TRUE(waitUntil([&] { return readAll(log(0)).contains("All object init done!"); }, kProgramWaitMs));

    QProcess second;
    start(second, {QStringLiteral("--runinbk")});
    ASSERT_TRUE(second.waitForFinished(kProgramWaitMs));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(readAll(log(0)).contains("Another Tessaly Pad instance is running. Quit!"));

    terminate(first);
}
