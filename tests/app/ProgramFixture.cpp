#include "ProgramFixture.h"

#include "BuildPaths.h"
#include "platform/InstanceLock.h"
#include "support/X11ProcessWindow.h"

#include <csignal>
#include <cstdlib>
#include <set>

// The leak suppressions of the test main; the program under test gets them
// too (it has no sanitizer defaults of its own).
extern "C" const char* __lsan_default_suppressions();

void ProgramFixture::SetUp()
{
    mDisplay = PrivateXServer::instance().display();
    mEnv = PrivateXServer::instance().childEnvironment();
    for (const char* folder : {"home", "data", "config", "runtime", "tmp"})
        ASSERT_TRUE(QDir().mkpath(mHome.filePath(QLatin1String(folder))));
    QFile::setPermissions(mHome.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    mEnv.insert(QStringLiteral("HOME"), mHome.filePath(QStringLiteral("home")));
    mEnv.insert(QStringLiteral("XDG_DATA_HOME"), dataFolder());
    mEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), mHome.filePath(QStringLiteral("config")));
    mEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), mHome.filePath(QStringLiteral("runtime")));
    // The instance lock of the test's own: no other test's program counts.
    mEnv.insert(QStringLiteral("TESSALYPAD_TEST_INSTANCE_KEY"), mHome.path());
    mEnv.insert(QStringLiteral("TMPDIR"), mHome.filePath(QStringLiteral("tmp")));
    mEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), hasDisplay() ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    const QString suppressions = mHome.filePath(QStringLiteral("lsan.supp"));
    QFile file(suppressions);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(__lsan_default_suppressions());
    file.close();
    mEnv.insert(QStringLiteral("LSAN_OPTIONS"),
                QStringLiteral("suppressions=%1:print_suppressions=0").arg(suppressions));
}

void ProgramFixture::TearDown()
{
    for (auto& program : mPrograms) {
        if (program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished(10000);
        }
    }
    mPrograms.clear();
}

QProcess& ProgramFixture::start(const QStringList& arguments)
{
    return startThrough(QStringLiteral(TP_EXECUTABLE), arguments, mEnv);
}

QProcess& ProgramFixture::startThrough(const QString& launcher, const QStringList& arguments,
                                       const QProcessEnvironment& environment, QProcess::ProcessChannelMode mode)
{
    mPrograms.push_back(std::make_unique<QProcess>());
    QProcess& program = *mPrograms.back();
    mMarksAtStart[&program] = startupMarks();
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(mode);
    program.start(launcher, arguments);
    EXPECT_TRUE(program.waitForStarted(kProgramWaitMs));
    return program;
}

std::string ProgramFixture::instanceLockName() const
{
    ScopedEnv key("TESSALYPAD_TEST_INSTANCE_KEY", QFile::encodeName(mHome.path()).constData());
    return platform::instanceLockName();
}

bool ProgramFixture::holdLockWithoutReading(platform::InstanceLock& lock) const
{
    const QString runtime = mHome.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime + QStringLiteral("/Korvain/TessalyPad"));
    QFile mailbox(runtime + QStringLiteral("/Korvain/TessalyPad/TESSALYPADINTERNALSHM"));
    return mailbox.open(QIODevice::WriteOnly) && mailbox.resize(100004) &&
           lock.acquire(instanceLockName(), runtime.toStdString()) == platform::InstanceLock::Result::Held;
}

QByteArray ProgramFixture::log(int number) const
{
    QFile file(logPath(number));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace {

const QByteArray kStartupMark = "All object init done!";

} // namespace

int ProgramFixture::startupMarks() const
{
    // A start moves every log one number up (9 is dropped, 8 becomes 9, ...,
    // 0 becomes 1). Read from the oldest to the newest so that a log moved
    // during the reading is never counted twice, once under each number: a
    // mark is at worst missed once, and seen at the next look.
    int marks = 0;
    for (int number = 9; number >= 0; --number)
        marks += log(number).count(kStartupMark);
    return marks;
}

bool ProgramFixture::waitUntilRunning(QProcess& program, int timeoutMs)
{
    const int before = mMarksAtStart[&program];
    // A start that stops at a box (before its main window) is not going to
    // run: the wait ends there too, rather than after its whole time.
    // One connection to the display for the whole wait.
    std::unique_ptr<X11ProcessWindows> windows;
    if (hasDisplay())
        windows = std::make_unique<X11ProcessWindows>(mDisplay);
    bool stoppedAtABox = false;
    const bool up = waitUntil(
        [&] {
            if (program.state() != QProcess::Running || startupMarks() > before)
                return true;
            stoppedAtABox =
                windows && windows->dialogMappedOf(quint32(program.processId())) && startupMarks() == before;
            return stoppedAtABox;
        },
        timeoutMs);
    return up && !stoppedAtABox && program.state() == QProcess::Running;
}

int ProgramFixture::exitCode(QProcess& program, int timeoutMs)
{
    // waitForFinished() answers false for a process that ended already.
    if (program.state() != QProcess::NotRunning && !program.waitForFinished(timeoutMs))
        return -1000;
    if (program.exitStatus() != QProcess::NormalExit)
        return -1000;
    return program.exitCode();
}

int ProgramFixture::exitCodeClosingBoxes(QProcess& program, int* boxes, int timeoutMs)
{
    // One connection for the whole wait, kept until the program has ended:
    // a close request must reach the server whatever the program does next.
    std::unique_ptr<X11ProcessWindows> display;
    if (hasDisplay())
        display = std::make_unique<X11ProcessWindows>(mDisplay);
    std::set<quint32> closed;
    const bool ended = waitUntil(
        [&] {
            if (program.state() == QProcess::NotRunning)
                return true;
            if (display) {
                for (const X11TopLevel& window : display->mappedWindowsOf(quint32(program.processId()))) {
                    if (window.dialog && closed.insert(window.id).second)
                        display->askToClose(window.id);
                }
            }
            return false;
        },
        timeoutMs);
    *boxes = int(closed.size());
    return ended ? exitCode(program, 0) : -1000;
}

int ProgramFixture::terminate(QProcess& program)
{
    if (program.state() == QProcess::NotRunning)
        return exitCode(program, 0);
    ::kill(pid_t(program.processId()), SIGTERM);
    return exitCode(program);
}

bool ProgramFixture::windowShown(const QProcess& program, const QSize& size) const
{
    return x11ProcessWindowMapped(mDisplay, quint32(program.processId()), size);
}
