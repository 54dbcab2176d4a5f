// One instance per user: the arguments of the program, a second start
// handing its request to the running instance, "--quit", and the log of
// both.
#include "ProgramFixture.h"

#include "BuildPaths.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "bridges/ipc/IPC_TessalyPad_Thread.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "profiles/ProfileArchive.h"
#include "support/TestChild.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QEvent>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Another account's process (user 65534) holding the instance lock's name
// (the test's): a socket bound to it and listening. With fillQueue its queue (of none)
// is filled by a connection of its own, so that it takes no other. The
// caller closes both descriptors; queued stays -1 without fillQueue.
bool squatTheName(const std::string& name, bool fillQueue, int* squatter, int* queued)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return runAsOrdinaryUser([&] {
        *squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(*squatter, reinterpret_cast<const sockaddr*>(&address), length), 0);
        ASSERT_EQ(::listen(*squatter, fillQueue ? 0 : 4), 0);
        if (fillQueue) {
            *queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(::connect(*queued, reinterpret_cast<const sockaddr*>(&address), length), 0);
        }
    });
}

// Whether the process watches the file through inotify: one of its
// descriptors' entries in /proc names the file's inode.
bool watchesFile(qint64 pid, const std::string& path)
{
    struct stat info;
    if (pid <= 0 || ::stat(path.c_str(), &info) != 0)
        return false;
    const QDir descriptors(QStringLiteral("/proc/%1/fdinfo").arg(pid));
    for (const QString& descriptor : descriptors.entryList(QDir::Files)) {
        QFile file(descriptors.filePath(descriptor));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const int at = line.indexOf(" ino:");
            if (!line.startsWith("inotify ") || at < 0)
                continue;
            const QByteArray inode = line.mid(at + 5, line.indexOf(' ', at + 5) - at - 5);
            bool read = false;
            if (inode.toULongLong(&read, 16) == quint64(info.st_ino) && read)
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The program in a child of this suite (TessalyPadMain, as main runs it),
// started hidden, with a hold at the end of its event loop: the moment
// between the beginning of a quit and the end of the loop, a few
// milliseconds in a run, lasts until the parent writes "go" on the child's
// standard input. "tray" there chooses the tray's quit entry (its question
// turned off in the settings), "session" sends the application the quit
// event that the session manager's word to end sends at the end of the
// desktop session.

const char kHeldMark[] = "child: the event loop has ended, held";

// Reads the child's standard input until the word came, or it closed.
void readUntil(const char* word)
{
    std::string read;
    char buffer[64];
    for (ssize_t got; read.find(word) == std::string::npos && (got = ::read(0, buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            read.append(buffer, size_t(got));
    }
}

void holdTheEndOfTheEventLoop()
{
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        std::fprintf(stderr, "%s\n", kHeldMark);
        std::fflush(stderr);
        readUntil("go");
    });
    auto* commands = new QSocketNotifier(0, QSocketNotifier::Read, qApp);
    QObject::connect(commands, &QSocketNotifier::activated, [commands] {
        char buffer[64];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) {
            commands->setEnabled(false);
            return;
        }
        const std::string command(buffer, size_t(got));
        if (command.find("tray") != std::string::npos) {
            QMetaObject::invokeMethod(mainWindowInstance(nullptr), "onQuitEvent");
        } else if (command.find("session") != std::string::npos) {
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(qApp, &quit);
        }
    });
}

TP_TEST_CHILD(ProgramWithTheEndOfItsEventLoopHeld)
{
    qAddPreRoutine(holdTheEndOfTheEventLoop);
    char hidden[] = "--runinbk";
    char* arguments[] = {argv[0], hidden, nullptr};
    return TessalyPadMain(2, arguments);
}

} // namespace

class HandOver : public ProgramFixture
{
protected:
    // Marks the program as started before, so that "--runinbk" keeps it
    // hidden.
    void launchedBefore() { writeText(configFile(), "[General]\nhasBeenLaunchedBefore=true\n"); }

    // A profile archive holding one profile named name (in a profile folder
    // of that identity).
    QString makeArchive(const QString& name, const QString& identity = QStringLiteral("0F0E0D0C"))
    {
        const QString folder = mHome.filePath(QStringLiteral("export/%1.tyProfile").arg(identity));
        writeText(folder + "/manifest.json",
                  QStringLiteral(R"({"Actions":{},"Name":"%1","Version":"1.0"})").arg(name).toUtf8());
        const QString archive = mHome.filePath(QStringLiteral("export/%1.tessalyPadProfile").arg(name));
        EXPECT_TRUE(ProfileArchive::zipPath(folder.toStdString(), archive.toStdString()));
        return archive;
    }

    // How many profiles of the store bear that name, or a name that begins
    // with it (a copy's).
    int storeCount(const QString& name, bool exact = false) const
    {
        int count = 0;
        QDirIterator it(dataFolder(), {QStringLiteral("manifest.json")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.startsWith(mHome.filePath(QStringLiteral("export"))))
                continue;
            QFile file(path);
            const QByteArray named = ("\"" + name + (exact ? "\"" : "")).toUtf8();
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(named))
                ++count;
        }
        return count;
    }

    // Whether the profile store holds a profile of that name.
    bool storeHolds(const QString& name) const { return storeCount(name, true) > 0; }

    // The user's lock file of the programs this test starts.
    std::string userLockFile() const
    {
        ScopedEnv key("TESSALYPAD_TEST_INSTANCE_KEY", QFile::encodeName(mHome.path()).constData());
        return platform::userLockPath();
    }

    // Hands a quit request to the running instance, as "--quit" does, and
    // waits for its answer (not for the instance's end): whether it came.
    bool handOverAQuit() const
    {
        platform::keepRuntimeBaseFolder(QFile::encodeName(mHome.filePath(QStringLiteral("runtime"))).toStdString());
        using State = IPC_TessalyPad_Thread::RequestState;
        State state = State::Waiting;
        {
            IPC_TessalyPad_Thread start(true);
            const IPC_CMD quit = IPC_TessalyPad_Thread::MakeRequest(IPC_TessalyPad_Thread::kCmdQuitSession);
            if (waitUntil([&] { return start.WriteRequest(quit); }, kProgramWaitMs))
                waitUntil([&] { return (state = start.LookForAnswer(quit, false)) != State::Waiting; }, kProgramWaitMs);
        }
        platform::keepRuntimeBaseFolder(std::string());
        return state == State::Answered;
    }
};

// "--quit" alone, with nobody running: exit 0 at once, no log file, no
// mailbox left behind. "--quit" with more after it ends the same way;
// "--quit" as argument 2 or later starts the program. (A longer word that
// starts with it is an unknown option: see CommandLineTest.)
TEST_F(HandOver, QuitOnlyAsExactFirstArgument)
{
    struct Case
    {
        QStringList arguments;
        bool starts;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("--quit")}, false},
        {{QStringLiteral("--quit"), QStringLiteral("more")}, false},
        {{QStringLiteral("more"), QStringLiteral("--quit")}, true},
        {{QStringLiteral("--runinbk"), QStringLiteral("--quit")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QDir(logsFolder()).removeRecursively();
        QProcess& program = start(c.arguments);
        if (!c.starts) {
            EXPECT_EQ(exitCode(program), 0);
            EXPECT_FALSE(QFile::exists(logPath(0)));
            EXPECT_FALSE(
                QFile::exists(mHome.filePath(QStringLiteral("runtime/Korvain/TessalyPad/TESSALYPADINTERNALSHM"))));
            continue;
        }
        ASSERT_TRUE(waitUntilRunning(program)) << log().constData();
        EXPECT_EQ(terminate(program), 0);
    }
}

// "--runinbk" shows the window at the very first start (and remembers the
// start), keeps it hidden afterwards; a second start brings it to the
// front and ends with 0, the running instance having taken its request.
TEST_F(HandOver, RunInBackgroundAndSecondStartShowsTheWindow)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X server";
    {
        QProcess& first = start({QStringLiteral("--runinbk")});
        ASSERT_TRUE(waitUntilRunning(first)) << log().constData();
        EXPECT_TRUE(waitUntil([&] { return windowShown(first); }, kProgramWaitMs));
        EXPECT_EQ(terminate(first), 0);
        EXPECT_TRUE(QSettings(configFile(), QSettings::IniFormat).value("hasBeenLaunchedBefore").toBool());
    }
    QProcess& running = start({QStringLiteral("--runinbk")});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();
    QCoreApplication::processEvents();
    EXPECT_FALSE(windowShown(running));

    QProcess& second = start({QStringLiteral("--runinbk")});
    EXPECT_EQ(exitCode(second), 0);
    EXPECT_TRUE(waitUntil([&] { return windowShown(running); }, kProgramWaitMs));
    EXPECT_EQ(terminate(running), 0);
}

// A second start with a profile archive: it ends with 0 (what the desktop's
// opener takes for success), the running instance shows its window and
// imports the archive (both requests arrive, the import does not replace
// the show). A path that does not exist only shows the window.
TEST_F(HandOver, SecondStartHandsOverAnArchive)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X server";
    launchedBefore();
    const QString archive = makeArchive(QStringLiteral("Handed Over"));
    QProcess& running = start({QStringLiteral("--runinbk")});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();

    QProcess& missing = start({mHome.filePath(QStringLiteral("nothing.tessalyPadProfile"))});
    EXPECT_EQ(exitCode(missing), 0);
    EXPECT_TRUE(waitUntil([&] { return windowShown(running); }, kProgramWaitMs));
    EXPECT_FALSE(log().contains("Imported ") || log().contains("Nothing to import"));

    QProcess& second = start({archive});
    EXPECT_EQ(exitCode(second), 0);
    // The import's last word is its log line, after the profile is stored.
    EXPECT_TRUE(
        waitUntil([&] { return log().contains("Imported " + archive.toUtf8() + " as profile "); }, kProgramWaitMs))
        << log().constData();
    EXPECT_TRUE(storeHolds(QStringLiteral("Handed Over")));
    EXPECT_TRUE(windowShown(running));
    EXPECT_EQ(terminate(running), 0);
}

// "--quit" from a second start ends the running instance through its
// normal shutdown, in order: libcurl is cleaned up only after the account
// manager has ended the services' workers that use it. Neither second start
// rotates the running instance's log: their lines go into the same
// "TessalyPad0.log".
TEST_F(HandOver, QuitEndsTheRunningInstanceInOrder)
{
    writeText(logPath(0), "earlier run\n");
    QProcess& running = start({});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();
    EXPECT_EQ(log(1), QByteArray("earlier run\n"));

    QProcess& second = start({});
    EXPECT_EQ(exitCode(second), 0);
    QProcess& quit = start({QStringLiteral("--quit")});
    EXPECT_EQ(exitCode(quit), 0);
    EXPECT_EQ(exitCode(running), 0);

    EXPECT_EQ(log(1), QByteArray("earlier run\n"));
    EXPECT_FALSE(QFile::exists(logPath(2)));
    const QByteArray text = log();
    EXPECT_TRUE(text.contains("Another Tessaly Pad instance is running. Quit!"));
    int at = 0;
    for (const char* step :
         {"Event loop ended with 0", "Shutdown: device manager stopped", "Shutdown: sound board shut down",
          "Shutdown: main window deleted", "Shutdown: account manager deleted", "Shutdown: libcurl cleaned up",
          "Shutdown: shared-memory channels deleted"}) {
        const int found = text.indexOf(step, at);
        EXPECT_GE(found, 0) << step;
        at = std::max(at, found);
    }
    EXPECT_FALSE(QFile::exists(mHome.filePath(QStringLiteral("runtime/Korvain/TessalyPad/TESSALYPADINTERNALSHM"))));
}

// Of two starts at the same moment exactly one runs; the other hands over
// once the running one has made its mailbox, and ends with 0 once that one
// answered its request.
TEST_F(HandOver, OfTwoStartsAtOnceExactlyOneRuns)
{
    launchedBefore();
    QProcess& one = start({QStringLiteral("--runinbk")});
    QProcess& two = start({QStringLiteral("--runinbk")});
    // The one that gives way ends on its own; the other runs until ended.
    ASSERT_TRUE(waitUntil([&] { return one.state() == QProcess::NotRunning || two.state() == QProcess::NotRunning; },
                          kProgramWaitMs));
    QProcess& ended = one.state() == QProcess::NotRunning ? one : two;
    QProcess& running = &ended == &one ? two : one;
    EXPECT_EQ(exitCode(ended), 0) << log().constData();
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();
    EXPECT_EQ(startupMarks(), 1);
    EXPECT_EQ(terminate(running), 0);
}

// A second start without a display (cron, ssh, a script) hands its profile
// file over like any other and ends with 0: the hand-over needs no
// connection to the X server.
TEST_F(HandOver, ASecondStartWithoutADisplayHandsOverItsProfile)
{
    launchedBefore();
    const QString archive = makeArchive(QStringLiteral("Without A Display"));
    QProcess& running = start({QStringLiteral("--runinbk")});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();

    const QProcessEnvironment ownEnvironment = mEnv;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"})
        mEnv.remove(QLatin1String(name));
    QProcess& second = start({archive});
    mEnv = ownEnvironment;
    EXPECT_EQ(exitCode(second), 0) << log().constData();
    EXPECT_TRUE(
        waitUntil([&] { return log().contains("Imported " + archive.toUtf8() + " as profile "); }, kProgramWaitMs))
        << log().constData();
    EXPECT_TRUE(storeHolds(QStringLiteral("Without A Display")));
    EXPECT_EQ(terminate(running), 0);
}

// Another account's process that binds the instance lock's name first (any
// account can: the name has no file mode) neither stops the user's program
// nor hangs it, whether it keeps its queue of connections full or not: the
// program runs on the lock of its own runtime folder, which no other account
// reaches, and says so in one line; a second start there gives way, and
// "--quit" ends it.
TEST_F(HandOver, AnotherAccountsHolderOfTheNameNeitherStopsNorHangsTheProgram)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    struct Case
    {
        bool fullQueue;
        QByteArray line;
    };
    const std::vector<Case> cases = {
        {false, "is held by a process of user 65534; one instance runs per user, this one in "},
        {true, " takes no connections; one instance runs per user, this one in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fullQueue ? "full queue" : "listening");
        QDir(logsFolder()).removeRecursively();
        int squatter = -1;
        int queued = -1;
        ASSERT_TRUE(squatTheName(instanceLockName(), c.fullQueue, &squatter, &queued));
        QProcess& running = start({});
        ASSERT_TRUE(waitUntilRunning(running)) << log().constData();
        EXPECT_EQ(log().count(c.line), 1) << log().constData();
        // The second start gives way: the lock file says where the instance
        // runs, and the running instance answers its request.
        QProcess& second = start({});
        EXPECT_EQ(exitCode(second), 0) << log().constData();
        EXPECT_EQ(log().count("Another Tessaly Pad instance is running. Quit!"), 1) << log().constData();
        EXPECT_EQ(startupMarks(), 1);
        QProcess& quit = start({QStringLiteral("--quit")});
        EXPECT_EQ(exitCode(quit), 0);
        EXPECT_EQ(exitCode(running), 0);
        ::close(squatter);
        if (queued >= 0)
            ::close(queued);
    }
}

// A start that finds the instance lock held by a process that never reads
// the mailbox hands its request over in vain and ends with 1, so that the
// desktop's opener reports the failure; the log says why, and so does one
// box where there is a display (a start from the desktop has no terminal).
TEST_F(HandOver, ARequestNobodyTakesEndsWithOne)
{
    platform::InstanceLock silent;
    ASSERT_TRUE(holdLockWithoutReading(silent));

    QProcess& second = start({QStringLiteral("--runinbk")});
    int boxes = 0;
    EXPECT_EQ(exitCodeClosingBoxes(second, &boxes), 1);
    EXPECT_EQ(boxes, hasDisplay() ? 1 : 0);
    EXPECT_TRUE(log().contains("Another Tessaly Pad instance is running. Quit!")) << log().constData();
    EXPECT_TRUE(log().contains("The running instance did not take the request")) << log().constData();
}

// The instance lock goes with its holder however it ends (here kill -9):
// the next start runs.
TEST_F(HandOver, AKilledInstanceLeavesNothingInTheWay)
{
    QProcess& killed = start({});
    ASSERT_TRUE(waitUntilRunning(killed)) << log().constData();
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(kProgramWaitMs));

    QProcess& next = start({});
    ASSERT_TRUE(waitUntilRunning(next)) << log().constData();
    EXPECT_FALSE(log().contains("Another Tessaly Pad instance is running. Quit!"));
    EXPECT_EQ(terminate(next), 0);
}

// A save of the settings cut short by a kill leaves its new file beside the
// settings file: the next instance removes it at its start, and nothing
// else that lies there (a person's copies, whatever their names, a pipe, a
// link), while a second start, which hands over to the running instance,
// leaves alone what lies there (the running instance may be saving).
TEST_F(HandOver, TheInstanceRemovesWhatSavesCutShortLeftBesideTheSettings)
{
    launchedBefore();
    const QString leftover = configFile() + QStringLiteral(".tessalypad-save-Ab12Cd");
    const QString another = configFile() + QStringLiteral(".tessalypad-save-Xy34Zw");
    writeText(leftover, "[General]\nhasBeenLaunchedBefore=true\n");
    const QStringList copies{QStringLiteral(".Backup"), QStringLiteral(".BACKUP"), QStringLiteral(".241217"),
                             QStringLiteral(".bak001"), QStringLiteral(".Old123"), QStringLiteral(".Ab12Cd")};
    for (const QString& copy : copies)
        writeText(configFile() + copy, "[General]\nmine=true\n");
    const QString pipe = configFile() + QStringLiteral(".Pipe12");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString link = configFile() + QStringLiteral(".tessalypad-save-LinkAb");
    ASSERT_TRUE(QFile::link(configFile() + QStringLiteral(".Backup"), link));
    QProcess& running = start({QStringLiteral("--runinbk")});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_TRUE(log().contains("left over from a save of the settings")) << log().constData();
    for (const QString& copy : copies)
        EXPECT_TRUE(QSettings(configFile() + copy, QSettings::IniFormat).value("mine").toBool()) << qPrintable(copy);
    EXPECT_TRUE(QFileInfo(pipe).exists());
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    writeText(another, "[General]\n");
    QProcess& second = start({QStringLiteral("--runinbk")});
    EXPECT_EQ(exitCode(second), 0);
    EXPECT_TRUE(QFile::exists(another));
    EXPECT_EQ(terminate(running), 0);
    EXPECT_TRUE(QSettings(configFile(), QSettings::IniFormat).value("hasBeenLaunchedBefore").toBool());
}

// Every start of the user's finds the running instance, whatever runtime
// folder its environment names (none, as in a shell without the session's
// variables, or another folder of the user's): it hands over to that
// instance, whose mailbox lies in the instance's runtime folder, and
// "--quit" from there ends it. Another program named like this one does
// not count.
TEST_F(HandOver, EveryStartOfTheUserFindsTheRunningInstance)
{
    const QString copy = mHome.filePath(QStringLiteral("bin/tessalypad"));
    QDir().mkpath(QFileInfo(copy).path());
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), copy));
    QProcess impostor;
    impostor.start(copy, {QStringLiteral("120")});
    ASSERT_TRUE(impostor.waitForStarted(10000));

    QTemporaryDir otherRuntime;
    const QProcessEnvironment ownEnvironment = mEnv;
    for (const QString& runtime : {QString(), otherRuntime.path()}) {
        SCOPED_TRACE(runtime.toStdString());
        mEnv = ownEnvironment;
        QProcess& running = start({});
        ASSERT_TRUE(waitUntilRunning(running)) << log().constData();
        const int marks = startupMarks();

        if (runtime.isEmpty())
            mEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            mEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        mEnv.insert(QStringLiteral("XDG_CACHE_HOME"), mHome.filePath(QStringLiteral("elsewhere-cache")));
        QProcess& second = start({});
        // 0: the running instance took the request.
        EXPECT_EQ(exitCode(second), 0) << log().constData();
        EXPECT_TRUE(log().contains("Another Tessaly Pad instance is running. Quit!")) << log().constData();

        QProcess& quit = start({QStringLiteral("--quit")});
        EXPECT_EQ(exitCode(quit), 0);
        EXPECT_EQ(exitCode(running), 0);
        EXPECT_EQ(startupMarks(), marks);
    }
    mEnv = ownEnvironment;
    impostor.kill();
    impostor.waitForFinished(10000);
}

// "tessalypad --quit; tessalypad", as a script or a user restarts the
// program: "--quit" ends once the running instance took the request and let
// go of its locks, and the start right after it runs. Afterwards exactly
// one instance runs, the new one, round after round.
TEST_F(HandOver, QuitThenStartRestartsTheProgram)
{
    launchedBefore();
    QProcess* running = &start({QStringLiteral("--runinbk")});
    ASSERT_TRUE(waitUntilRunning(*running)) << log().constData();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        QProcess& quit = start({QStringLiteral("--quit")});
        EXPECT_EQ(exitCode(quit), 0) << log().constData();
        // "--quit" has ended: the instance has let go of its lock.
        platform::InstanceLock looking;
        EXPECT_EQ(looking.acquire(instanceLockName(), std::string()), platform::InstanceLock::Result::Unavailable);
        QProcess& next = start({QStringLiteral("--runinbk")});
        ASSERT_TRUE(waitUntilRunning(next)) << log(1).constData() << log().constData();
        EXPECT_EQ(exitCode(*running), 0);
        EXPECT_EQ(next.state(), QProcess::Running);
        EXPECT_EQ(startupMarks(), round + 1);
        running = &next;
    }
    // The new instance is the one that holds the lock: a start hands over
    // to it.
    QProcess& second = start({QStringLiteral("--runinbk")});
    EXPECT_EQ(exitCode(second), 0) << log().constData();
    EXPECT_EQ(terminate(*running), 0);
}

// Another account's process that holds the name leaves one instance per
// user, not per runtime folder: starts from other environments (no
// XDG_RUNTIME_DIR, or one that did not exist at the first start) hand over
// to the running instance, whose runtime folder the user's lock file names,
// and "--quit" from there ends it.
TEST_F(HandOver, UnderAnotherAccountsHolderOneInstanceRunsPerUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    launchedBefore();
    int squatter = -1;
    int queued = -1;
    ASSERT_TRUE(squatTheName(instanceLockName(), false, &squatter, &queued));
    QProcess& running = start({QStringLiteral("--runinbk")});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();

    const QProcessEnvironment ownEnvironment = mEnv;
    mEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    mEnv.insert(QStringLiteral("XDG_CACHE_HOME"), mHome.filePath(QStringLiteral("elsewhere-cache")));
    QProcess& second = start({QStringLiteral("--runinbk")});
    ASSERT_TRUE(
        waitUntil([&] { return second.state() == QProcess::NotRunning || startupMarks() > 1; }, kProgramWaitMs));
    EXPECT_EQ(startupMarks(), 1);
    EXPECT_EQ(exitCode(second), 0) << log().constData();

    const QString later = mHome.filePath(QStringLiteral("later-runtime"));
    ASSERT_TRUE(QDir().mkpath(later));
    ASSERT_TRUE(QFile::setPermissions(later, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    mEnv = ownEnvironment;
    mEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), later);
    QProcess& quit = start({QStringLiteral("--quit")});
    EXPECT_EQ(exitCode(quit), 0) << log().constData();
    EXPECT_EQ(exitCode(running), 0);
    EXPECT_EQ(startupMarks(), 1);
    mEnv = ownEnvironment;
    ::close(squatter);
}

// Under another account's holder that takes no connections each start
// waits the answer time (10 s) for the name: a start right after another
// one waits, within that time, for the first one's mailbox and hands its
// request over, rather than losing it. Exactly one runs.
TEST_F(HandOver, AHandOverRightAfterAStartUnderASquatterIsTaken)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    launchedBefore();
    int squatter = -1;
    int queued = -1;
    ASSERT_TRUE(squatTheName(instanceLockName(), true, &squatter, &queued));
    QProcess& one = start({QStringLiteral("--runinbk")});
    QProcess& two = start({QStringLiteral("--runinbk")});
    ASSERT_TRUE(waitUntil([&] { return one.state() == QProcess::NotRunning || two.state() == QProcess::NotRunning; },
                          kProgramWaitMs));
    QProcess& ended = one.state() == QProcess::NotRunning ? one : two;
    QProcess& running = &ended == &one ? two : one;
    EXPECT_EQ(exitCode(ended), 0) << log().constData();
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();
    EXPECT_EQ(startupMarks(), 1);
    EXPECT_EQ(terminate(running), 0);
    ::close(squatter);
    ::close(queued);
}

// A start in another mount namespace, where the runtime folder's path is
// another (empty) folder, still meets the running instance: the name
// answers across mount namespaces, and the instance's mailbox is reached
// through its own view of the file system.
TEST_F(HandOver, AStartFromAnotherMountNamespaceMeetsTheRunningInstance)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a mount namespace";
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    launchedBefore();
    QProcess& running = start({QStringLiteral("--runinbk")});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();

    const QString script = QStringLiteral("mount -t tmpfs -o mode=0700 tessalypad-test \"$XDG_RUNTIME_DIR\" && "
                                          "exec \"$0\" \"$@\"");
    QProcess& second = startThrough(QStringLiteral("unshare"),
                                    {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                     QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                     QStringLiteral(TP_EXECUTABLE), QStringLiteral("--runinbk")},
                                    mEnv);
    EXPECT_EQ(exitCode(second), 0) << log().constData();
    EXPECT_TRUE(log().contains("The running instance uses the runtime folder /proc/")) << log().constData();
    if (hasDisplay()) {
        EXPECT_TRUE(waitUntil([&] { return windowShown(running); }, kProgramWaitMs));
    }
    EXPECT_EQ(startupMarks(), 1);
    EXPECT_EQ(terminate(running), 0);
}

// A start in a mount namespace of its own with a private folder (as a
// sandboxed program, or a service with its own /tmp, has one) hands over a
// profile file whose path names another file in the running instance's
// view, here another account's archive: the instance imports the file the
// user opened, never the one at that path in its own view, and the start
// ends with 0. The copy the start made for the instance is gone once it is
// imported.
TEST_F(HandOver, AFileFromAnotherMountNamespaceIsTheOneImported)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a mount namespace";
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    launchedBefore();
    const QString users = makeArchive(QStringLiteral("The User's Own"), QStringLiteral("0F0E0D01"));
    const QString folder = mHome.filePath(QStringLiteral("x"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString offered = folder + QStringLiteral("/offer.tessalyPadProfile");
    ASSERT_TRUE(QFile::copy(makeArchive(QStringLiteral("Another Account's"), QStringLiteral("0F0E0D02")), offered));
    QProcess& running = start({QStringLiteral("--runinbk")});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();

    const QString script = QStringLiteral("mount -t tmpfs -o mode=0700 tessalypad-test \"$1\" && "
                                          "cp \"$2\" \"$1/offer.tessalyPadProfile\" && "
                                          "exec \"$3\" \"$1/offer.tessalyPadProfile\"");
    QProcess& second = startThrough(QStringLiteral("unshare"),
                                    {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                     QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                     QStringLiteral("sh"), folder, users, QStringLiteral(TP_EXECUTABLE)},
                                    mEnv);
    EXPECT_EQ(exitCode(second), 0) << log().constData();
    ASSERT_TRUE(waitUntil([&] { return log().contains(" as profile "); }, kProgramWaitMs)) << log().constData();
    EXPECT_TRUE(storeHolds(QStringLiteral("The User's Own"))) << log().constData();
    EXPECT_FALSE(storeHolds(QStringLiteral("Another Account's")));
    // The copy goes once the import has returned, after its log line.
    const QDir temporary(mHome.filePath(QStringLiteral("runtime/Korvain/TessalyPad/tmp")));
    EXPECT_TRUE(waitUntil(
        [&] { return temporary.entryList({QStringLiteral("handover-*")}, QDir::AllEntries | QDir::Hidden).isEmpty(); },
        kProgramWaitMs));
    EXPECT_EQ(startupMarks(), 1);
    EXPECT_EQ(terminate(running), 0);
}

// Twenty starts at once, each with a profile file of its own, as a file
// manager opens twenty files (one process per file): each request is taken
// once and answered to its own start, so every start ends with 0 and every
// profile is imported once, none twice as a copy.
TEST_F(HandOver, TwentyStartsAtOnceImportTwentyProfilesOnce)
{
    launchedBefore();
    constexpr int kStarts = 20;
    QStringList archives;
    for (int i = 1; i <= kStarts; ++i)
        archives << makeArchive(QStringLiteral("Opened %1").arg(i, 2, 10, QLatin1Char('0')),
                                QStringLiteral("0F0E0D%1").arg(i, 2, 10, QLatin1Char('0')));
    QProcess& running = start({QStringLiteral("--runinbk")});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();

    std::vector<QProcess*> starts;
    for (const QString& archive : archives)
        starts.push_back(&start({archive}));
    for (QProcess* started : starts)
        EXPECT_EQ(exitCode(*started), 0) << started->arguments().join(' ').toStdString();
    for (const QString& archive : archives) {
        EXPECT_TRUE(waitUntil([&] { return log().contains("Imported " + QFile::encodeName(archive) + " as profile "); },
                              kProgramWaitMs))
            << archive.toStdString();
    }
    for (int i = 1; i <= kStarts; ++i) {
        const QString name = QStringLiteral("Opened %1").arg(i, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(storeCount(name), 1) << name.toStdString();
    }
    EXPECT_EQ(startupMarks(), 1);
    EXPECT_EQ(terminate(running), 0);
    EXPECT_EQ(log().count("Imported "), kStarts);
}

// A quit and a start's show request written back to back. Quit first,
// whatever the quit's source (a quit request in the mailbox, SIGTERM, the
// tray's quit entry, the end of the session): the instance takes no request from the quit's
// beginning on, however long its event loop takes to end, so the start
// takes its request back once the instance lets go, and runs as the next
// instance; the instance and "--quit" end with 0, and exactly one instance
// runs afterwards. Show first: the instance shows its window, then takes the
// quit and ends; both end with 0.
TEST_F(HandOver, AQuitAndAShowBackToBack)
{
    writeText(configFile(), "[General]\nhasBeenLaunchedBefore=true\nmsg_box_quit_dont_show_again=true\n");
    const std::string lockFile = userLockFile();
    enum class Source
    {
        Mailbox,
        Signal,
        Tray,
        SessionEnd,
    };
    const std::vector<std::pair<Source, const char*>> sources = {{Source::Mailbox, "a quit request"},
                                                                 {Source::Signal, "SIGTERM"},
                                                                 {Source::Tray, "the tray's quit entry"},
                                                                 {Source::SessionEnd, "the end of the session"}};
    for (const auto& [source, name] : sources) {
        SCOPED_TRACE(name);
        QDir(logsFolder()).removeRecursively();
        QProcessEnvironment environment = mEnv;
        environment.insert(QStringLiteral("TP_TEST_CHILD"), QStringLiteral("ProgramWithTheEndOfItsEventLoopHeld"));
        // This suite's strict string checks would stop the child on the X11
        // keyboard library's strndup reads (within the strings' bounds),
        // which the program's own executable never checks.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                                               QStringLiteral(":strict_string_checks=0"));
        QProcess& running =
            startThrough(QCoreApplication::applicationFilePath(), {}, environment, QProcess::MergedChannels);
        ASSERT_TRUE(waitUntilRunning(running)) << log().constData();
        switch (source) {
        case Source::Mailbox:
            // Written and answered as "--quit" does, by this test, which
            // then waits for nothing else.
            ASSERT_TRUE(handOverAQuit());
            break;
        case Source::Signal:
            ::kill(pid_t(running.processId()), SIGTERM);
            break;
        case Source::Tray:
            running.write("tray\n");
            break;
        case Source::SessionEnd:
            running.write("session\n");
            break;
        }
        QByteArray output;
        ASSERT_TRUE(waitUntil(
            [&] {
                output += running.readAll();
                return output.contains(kHeldMark) || running.state() == QProcess::NotRunning;
            },
            kProgramWaitMs))
            << output.constData();
        ASSERT_EQ(running.state(), QProcess::Running) << output.constData();

        QProcess& show = start({QStringLiteral("--runinbk")});
        // The start meets the instance that says it is ending and waits,
        // watching the lock file, for it to let go; or (were its request
        // taken) it was answered and ended.
        ASSERT_TRUE(waitUntil(
            [&] {
                return show.state() == QProcess::NotRunning ||
                       (platform::readLockFileWord(lockFile).ending && watchesFile(show.processId(), lockFile));
            },
            kProgramWaitMs))
            << log().constData();
        running.write("go\n");
        EXPECT_EQ(exitCode(running), 0) << log().constData();
        ASSERT_TRUE(waitUntilRunning(show)) << log(1).constData() << log().constData();
        EXPECT_EQ(startupMarks(), 2);
        EXPECT_EQ(terminate(show), 0);
    }

    launchedBefore();
    for (const bool quitFirst : {true, false}) {
        SCOPED_TRACE(quitFirst ? "quit first" : "show first");
        QDir(logsFolder()).removeRecursively();
        QProcess& running = start({QStringLiteral("--runinbk")});
        ASSERT_TRUE(waitUntilRunning(running)) << log().constData();
        const QByteArray firstTaken = quitFirst ? "Request 16 from ID 3 taken" : "Request 11 from ID 3 taken";
        QProcess& first = start({quitFirst ? QStringLiteral("--quit") : QStringLiteral("--runinbk")});
        ASSERT_TRUE(
            waitUntil([&] { return log().contains(firstTaken) || first.state() != QProcess::Running; }, kProgramWaitMs))
            << log().constData();
        QProcess& second = start({quitFirst ? QStringLiteral("--runinbk") : QStringLiteral("--quit")});
        QProcess& quit = quitFirst ? first : second;
        QProcess& show = quitFirst ? second : first;

        EXPECT_EQ(exitCode(quit), 0) << log().constData();
        EXPECT_EQ(exitCode(running), 0);
        if (quitFirst) {
            ASSERT_TRUE(waitUntilRunning(show)) << log(1).constData() << log().constData();
            EXPECT_EQ(startupMarks(), 2);
            EXPECT_EQ(terminate(show), 0);
        } else {
            EXPECT_EQ(exitCode(show), 0) << log().constData();
            EXPECT_EQ(startupMarks(), 1);
        }
    }
}

// A start that meets the user's lock file held in passing: by a new holder
// that has not said where it runs yet (it is writing), by one that writes nothing over the
// stale word of an instance that ended, or by an instance that is ending
// (its mailbox gone, its name silent). The start waits for it to let go and
// runs; it never ends blaming another file system.
TEST_F(HandOver, AStartWaitsForALockHeldInPassingAndRuns)
{
    launchedBefore();
    std::string lockFile;
    {
        ScopedEnv key("TESSALYPAD_TEST_INSTANCE_KEY", QFile::encodeName(mHome.path()).constData());
        lockFile = platform::userLockPath();
    }
    ASSERT_FALSE(lockFile.empty());
    const std::string runtime = mHome.filePath(QStringLiteral("runtime")).toStdString();
    // A process that has ended.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);

    struct Case
    {
        const char* name;
        std::function<void(platform::InstanceLock&, platform::InstanceLockFile&, int&)> hold;
    };
    const std::vector<Case> cases = {
        {"a new holder's word half written",
         [&](platform::InstanceLock&, platform::InstanceLockFile& file, int&) {
             ASSERT_EQ(file.acquire(lockFile), platform::InstanceLock::Result::Held);
             writeText(QString::fromStdString(lockFile), QByteArray::fromStdString(runtime));
         }},
        {"the stale word of an instance that ended",
         [&](platform::InstanceLock&, platform::InstanceLockFile&, int& bare) {
             writeText(QString::fromStdString(lockFile),
                       QByteArray::fromStdString(runtime + "\n" + std::to_string(ended) + "\nready\n"));
             bare = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(::flock(bare, LOCK_EX | LOCK_NB), 0);
         }},
        {"an instance that is ending",
         [&](platform::InstanceLock& name, platform::InstanceLockFile& file, int&) {
             ASSERT_EQ(name.acquire(instanceLockName(), runtime), platform::InstanceLock::Result::Held);
             ASSERT_EQ(file.acquire(lockFile, nullptr, runtime), platform::InstanceLock::Result::Held);
             file.noteReady();
             file.noteEnding();
             name.noteEnding();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(logsFolder()).removeRecursively();
        platform::InstanceLock name;
        platform::InstanceLockFile file;
        int bare = -1;
        c.hold(name, file, bare);
        // The start has read the lock file once it held it: then it is let go.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(watch, lockFile.c_str(), IN_ACCESS), 0);
        QProcess& next = start({QStringLiteral("--runinbk")});
        pollfd read{watch, POLLIN, 0};
        EXPECT_EQ(::poll(&read, 1, kProgramWaitMs), 1);
        ::close(watch);
        name.release();
        file.release();
        if (bare >= 0)
            ::close(bare);
        ASSERT_TRUE(waitUntilRunning(next)) << log().constData();
        EXPECT_EQ(startupMarks(), 1);
        EXPECT_EQ(terminate(next), 0);
    }
}

// One instance per user and machine: a start with its own network, process
// and mount namespaces, its own runtime folder and its own machine id (the
// start of another machine, as a home shared over NFS meets it) over the
// same home runs beside the running instance.
TEST_F(HandOver, AStartOfAnotherMachineOverTheSameHomeRunsBeside)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make network, process and mount namespaces";
    const QStringList namespaces{QStringLiteral("--net"),        QStringLiteral("--pid"),
                                 QStringLiteral("--fork"),       QStringLiteral("--mount"),
                                 QStringLiteral("--mount-proc"), QStringLiteral("--propagation"),
                                 QStringLiteral("private")};
    if (QProcess::execute(QStringLiteral("unshare"), namespaces + QStringList{QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "unshare cannot make network, process and mount namespaces here";
    launchedBefore();
    QProcess& running = start({QStringLiteral("--runinbk")});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();

    const QString machineId = mHome.filePath(QStringLiteral("other-machine-id"));
    writeText(machineId, "0123456789abcdef0123456789abcdef\n");
    const QString script = QStringLiteral("mount -t tmpfs -o mode=0700 tessalypad-test \"$XDG_RUNTIME_DIR\" && "
                                          "mount --bind \"$1\" /etc/machine-id && shift && exec \"$@\"");
    QProcessEnvironment environment = mEnv;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess& other =
        startThrough(QStringLiteral("unshare"),
                     namespaces + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                                              machineId, QStringLiteral(TP_EXECUTABLE), QStringLiteral("--runinbk")},
                     environment);
    ASSERT_TRUE(other.waitForStarted(kProgramWaitMs));
    ASSERT_TRUE(waitUntilRunning(other)) << log(1).constData() << log().constData();
    EXPECT_EQ(running.state(), QProcess::Running);
    EXPECT_EQ(startupMarks(), 2);

    // The other machine's program is the child of unshare, the first
    // process of its namespace.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(other.processId()));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    const pid_t program = pid_t(children.readAll().trimmed().toLong());
    ASSERT_GT(program, 0);
    ::kill(program, SIGTERM);
    EXPECT_EQ(exitCode(other), 0);
    EXPECT_EQ(terminate(running), 0);
}
