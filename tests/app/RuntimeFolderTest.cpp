// The runtime folder of the real program: an XDG_RUNTIME_DIR that cannot
// serve gives way to the private fallback in the cache folder, so that the
// instance lock still keeps a second instance from running; without any
// usable folder one box says which folder and why, and the start ends. An
// unset XDG_RUNTIME_DIR leaves nothing in the temporary folder, and Qt's
// own warnings reach the log file. A start that does not run as the
// instance prints only what went wrong.
#include "ProgramFixture.h"

#include "BuildPaths.h"
#include "app/Startup.h"
#include "platform/InstanceLock.h"
#include "support/X11ProcessWindow.h"

#include <QDirIterator>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class RuntimeFolder : public ProgramFixture
{
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        mEnv.insert(QStringLiteral("XDG_CACHE_HOME"), cacheFolder());
    }

    QString cacheFolder() const { return mHome.filePath(QStringLiteral("cache")); }
    QString fallback() const { return cacheFolder() + QStringLiteral("/tessalypad/runtime"); }

    // Runs the program to its end and answers its exit code (-1000 when it
    // did not end in time), keeping what it wrote on standard error; a box
    // it shows is closed, and counted in *boxes when given.
    int run(const QStringList& arguments, QByteArray* errors, int* boxes = nullptr)
    {
        QProcess& program = startQuiet(arguments);
        int shown = 0;
        const int code = exitCodeClosingBoxes(program, &shown);
        if (boxes)
            *boxes = shown;
        *errors = program.readAllStandardError();
        return code;
    }

    // Starts the program with its standard error kept apart.
    QProcess& startQuiet(const QStringList& arguments)
    {
        return startQuietThrough(QStringLiteral(TP_EXECUTABLE), arguments);
    }

    // Starts another program (one that runs the program in the end) with the
    // program's environment and its standard error kept apart.
    QProcess& startQuietThrough(const QString& wrapper, const QStringList& arguments)
    {
        return startThrough(wrapper, arguments, mEnv, QProcess::SeparateChannels);
    }

    // The entries of a folder, hidden ones included.
    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

// An XDG_RUNTIME_DIR that cannot serve (missing, a file, another user's
// folder as `su` leaves it) gives way to the fallback, which holds the
// instance lock: a second start hands over to the first and ends, and only
// one instance runs. Each start logs once why XDG_RUNTIME_DIR was passed
// over.
TEST_F(RuntimeFolder, AnUnusableXdgRuntimeDirStillAllowsOneInstance)
{
    QString foreign = QStringLiteral("/");
    if (geteuid() == 0) {
        foreign = mHome.filePath(QStringLiteral("foreign"));
        ASSERT_TRUE(QDir().mkpath(foreign));
        ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }
    ASSERT_TRUE(QFile(mHome.filePath(QStringLiteral("a-file"))).open(QIODevice::WriteOnly));
    struct Case
    {
        QString value;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {mHome.filePath(QStringLiteral("missing")), ": No such file or directory"},
        {mHome.filePath(QStringLiteral("a-file")), " is not a folder"},
        {foreign, " belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        QDir(logsFolder()).removeRecursively();
        mEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), c.value);
        QProcess& first = start({});
        ASSERT_TRUE(waitUntilRunning(first)) << log().constData();
        EXPECT_TRUE(QFile::exists(fallback() + QStringLiteral("/Korvain/TessalyPad/TESSALYPADINTERNALSHM")));

        QByteArray errors;
        EXPECT_EQ(run({}, &errors), 0) << errors.constData();
        EXPECT_EQ(errors.toStdString(), "");
        EXPECT_EQ(startupMarks(), 1);
        EXPECT_TRUE(log().contains("Another Tessaly Pad instance is running. Quit!")) << log().constData();
        const QByteArray note = "XDG_RUNTIME_DIR " + QFile::encodeName(c.value) + c.reason +
                                "; the runtime folder is " + QFile::encodeName(fallback()) + "\n";
        EXPECT_EQ(log().count(note), 2) << log().constData();
        EXPECT_EQ(terminate(first), 0);
    }
}

// With no usable folder at all (XDG_RUNTIME_DIR unset, the fallback in the
// cache and the user's folder on the machine, here in the test's home,
// replaced by links) the program shows one box and, once it is closed, ends with
// kNoInstanceLockExitCode; nothing is made where the link leads, and no
// instance ran. "--quit" says why on standard error and ends the same way.
TEST_F(RuntimeFolder, WithoutAnyFolderOneBoxSaysWhyAndTheStartEnds)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X server";
    mEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString elsewhere = mHome.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fallback()).path()));
    ASSERT_TRUE(QFile::link(elsewhere, fallback()));
    ASSERT_TRUE(QFile::link(elsewhere, mHome.filePath(QStringLiteral("tessalypad-%1").arg(getuid()))));
    const QByteArray reason = QFile::encodeName(fallback()) + ": not a real folder (a symlink or a file)";

    QByteArray errors;
    EXPECT_EQ(run({QStringLiteral("--quit")}, &errors), kNoInstanceLockExitCode);
    EXPECT_TRUE(errors.contains("ERR main(): ")) << errors.constData();
    EXPECT_TRUE(errors.contains(reason)) << errors.constData();
    EXPECT_EQ(errors.count('\n'), 1) << errors.constData();

    QProcess& program = startQuiet({});
    // A wait for the program to run ends at the box, not after its time.
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(waitUntilRunning(program));
    EXPECT_LT(waited.elapsed(), kProgramWaitMs);
    // Kept until the program has ended: the close request must reach the
    // server whatever the program does next.
    X11ProcessWindows display(mDisplay);
    ASSERT_TRUE(display.connected());
    std::vector<X11TopLevel> windows;
    ASSERT_TRUE(waitUntil(
        [&] {
            windows = display.mappedWindowsOf(quint32(program.processId()));
            return !windows.empty() || program.state() == QProcess::NotRunning;
        },
        kProgramWaitMs));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].dialog);
    EXPECT_EQ(windows[0].title, QByteArray("Tessaly Pad"));
    EXPECT_EQ(program.state(), QProcess::Running);

    display.askToClose(windows[0].id);
    EXPECT_EQ(exitCode(program), kNoInstanceLockExitCode);
    errors = program.readAllStandardError();
    EXPECT_TRUE(errors.contains(reason)) << errors.constData();
    EXPECT_TRUE(log().contains("Not started: no folder for the instance lock: " + reason)) << log().constData();
    EXPECT_EQ(startupMarks(), 0);
    EXPECT_EQ(entries(elsewhere).join(' ').toStdString(), "");
    // Nothing in the temporary folder either (the toolkit's "runtime-<user>").
    EXPECT_EQ(entries(mHome.filePath(QStringLiteral("tmp"))).join(' ').toStdString(), "");
}

// With XDG_RUNTIME_DIR unset the program takes the fallback as its own
// XDG_RUNTIME_DIR, so that the toolkit makes no "runtime-<user>" folder in
// the temporary folder; the toolkit's warnings (here its refusal of an
// unknown style) reach the log file at their level.
TEST_F(RuntimeFolder, UnsetXdgRuntimeDirLeavesNothingInTheTemporaryFolder)
{
    mEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    mEnv.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("no-such-style"));
    const QString temporary = mHome.filePath(QStringLiteral("tmp"));
    QProcess& program = start({});
    ASSERT_TRUE(waitUntilRunning(program)) << log().constData();
    EXPECT_EQ(terminate(program), 0);

    QStringList runtimeFolders;
    QDirIterator it(temporary, {QStringLiteral("runtime-*")}, QDir::AllEntries | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        runtimeFolders << it.next();
    EXPECT_EQ(runtimeFolders.join(' ').toStdString(), "");
    EXPECT_TRUE(QFileInfo(fallback() + QStringLiteral("/Korvain/TessalyPad")).isDir());
    const QByteArray text = log();
    EXPECT_TRUE(text.contains("XDG_RUNTIME_DIR is not set; the runtime folder is " + QFile::encodeName(fallback())))
        << text.constData();
    EXPECT_TRUE(text.contains("Qt" + QByteArray(28, ' ') + "wrn QApplication: invalid style override 'no-such-style'"))
        << text.constData();
}

// "--quit" and a start that hands over print nothing when all goes well;
// a hand-over that nobody takes prints its error, and only that.
TEST_F(RuntimeFolder, StartsThatDoNotRunPrintOnlyWhatWentWrong)
{
    QByteArray errors;
    EXPECT_EQ(run({QStringLiteral("--quit")}, &errors), 0);
    EXPECT_EQ(errors.toStdString(), "");

    QProcess& running = start({});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();
    EXPECT_EQ(run({}, &errors), 0);
    EXPECT_EQ(errors.toStdString(), "");
    EXPECT_EQ(run({QStringLiteral("--quit")}, &errors), 0);
    EXPECT_EQ(errors.toStdString(), "");
    EXPECT_EQ(exitCode(running), 0);

    // The instance lock held by a process that reads no requests.
    platform::InstanceLock silent;
    ASSERT_TRUE(holdLockWithoutReading(silent));
    int boxes = 0;
    EXPECT_EQ(run({}, &errors, &boxes), 1);
    EXPECT_EQ(boxes, hasDisplay() ? 1 : 0);
    EXPECT_EQ(errors.count('\n'), 1) << errors.constData();
    EXPECT_TRUE(errors.contains("ERR main(): ")) << errors.constData();
    EXPECT_TRUE(errors.contains("The running instance did not take the request")) << errors.constData();
}

// A running instance whose runtime folder is not this start's to reach (it
// runs in a chroot, or in another mount namespace, where its folder is
// another one or none): "--quit" and a second start say so on standard error
// and end with 1, and make nothing in the folder it named.
TEST_F(RuntimeFolder, ARunningInstanceOnAnotherFileSystemIsNotTakenAsReached)
{
    const QString withoutMailbox = mHome.filePath(QStringLiteral("other-namespace/run/user"));
    ASSERT_TRUE(QDir().mkpath(withoutMailbox));
    QStringList folders = {mHome.filePath(QStringLiteral("chroot/run/user")), withoutMailbox};
    if (geteuid() == 0) {
        const QString foreign = mHome.filePath(QStringLiteral("foreign"));
        ASSERT_TRUE(QDir().mkpath(foreign + QStringLiteral("/Korvain/TessalyPad")));
        ASSERT_TRUE(
            QFile(foreign + QStringLiteral("/Korvain/TessalyPad/TESSALYPADINTERNALSHM")).open(QIODevice::WriteOnly));
        ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        folders << foreign;
    }
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        const QStringList before = entries(folder);
        platform::InstanceLock elsewhere;
        ASSERT_EQ(elsewhere.acquire(instanceLockName(), folder.toStdString()), platform::InstanceLock::Result::Held);
        struct Start
        {
            QStringList arguments;
            QByteArray error;
        };
        for (const Start& s : {Start{{QStringLiteral("--quit")}, "Cannot ask the running instance to quit: "},
                               Start{{}, "Cannot hand the request to the running instance: "}}) {
            QByteArray errors;
            int boxes = 0;
            EXPECT_EQ(run(s.arguments, &errors, &boxes), 1) << errors.constData();
            // "--quit" says it on standard error alone.
            EXPECT_EQ(boxes, hasDisplay() && !s.arguments.contains(QStringLiteral("--quit")) ? 1 : 0);
            EXPECT_TRUE(errors.contains("ERR main(): ")) << errors.constData();
            EXPECT_TRUE(errors.contains(s.error + "the running instance names the runtime folder " +
                                        QFile::encodeName(folder) + ", which "))
                << errors.constData();
            EXPECT_EQ(errors.count('\n'), 1) << errors.constData();
        }
        EXPECT_EQ(entries(folder), before);
        EXPECT_EQ(startupMarks(), 0);
    }
}

// The user's own instance, stopped (Ctrl+Z, a debugger): a start from
// another runtime folder finds it holding the name without an answer and
// never takes it for another account's process. It does not run as a
// second instance: one box says that the running instance does not answer,
// and the start ends with kNoInstanceLockExitCode; "--quit" says so on
// standard error.
TEST_F(RuntimeFolder, AStoppedInstanceIsReportedAsNotAnsweringNotRunTwice)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X server";
    QProcess& running = start({});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();
    ASSERT_EQ(::kill(pid_t(running.processId()), SIGSTOP), 0);
    const QString other = mHome.filePath(QStringLiteral("other-runtime"));
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    mEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), other);

    QByteArray errors;
    EXPECT_EQ(run({QStringLiteral("--quit")}, &errors), kNoInstanceLockExitCode);
    EXPECT_TRUE(errors.contains("does not answer")) << errors.constData();

    QProcess& second = startQuiet({});
    EXPECT_FALSE(waitUntilRunning(second));
    X11ProcessWindows display(mDisplay);
    ASSERT_TRUE(display.connected());
    std::vector<X11TopLevel> windows;
    ASSERT_TRUE(waitUntil(
        [&] {
            windows = display.mappedWindowsOf(quint32(second.processId()));
            return !windows.empty() || second.state() == QProcess::NotRunning;
        },
        kProgramWaitMs));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].dialog);
    display.askToClose(windows[0].id);
    EXPECT_EQ(exitCode(second), kNoInstanceLockExitCode);
    EXPECT_TRUE(second.readAllStandardError().contains("does not answer"));
    EXPECT_EQ(startupMarks(), 1);

    ASSERT_EQ(::kill(pid_t(running.processId()), SIGCONT), 0);
    EXPECT_EQ(terminate(running), 0);
}

// A home folder whose cache cannot hold the lock file (here the home that
// the password database names is read-only, in a mount namespace of the
// test's own, with /run/user and /tmp of its own): the lock file lies in the
// user's runtime folder /run/user/<uid> instead, or, without one, in
// /tmp/tessalypad-<uid>, where the runtime folder lies as well when
// XDG_RUNTIME_DIR is not set; the instance says so on standard error, in
// its log and in its window. A start from another network namespace, which
// the instance lock's name does not reach, still meets the running instance
// through the user's lock and hands its request over.
TEST_F(RuntimeFolder, ALockFileTheHomeCannotHoldFallsBackAndTheInstanceSaysSo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make mount and network namespaces";
    if (QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("--mount"), QStringLiteral("--net"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "unshare cannot make mount and network namespaces here";
    const passwd* user = getpwuid(0);
    ASSERT_TRUE(user && user->pw_dir);
    const QString home = QFile::decodeName(user->pw_dir);
    struct Case
    {
        const char* name;
        const char* runUser;        // what the namespace's /run/user holds
        const char* temporary;      // what the namespace's /tmp holds
        bool runtimeFolderVariable; // whether XDG_RUNTIME_DIR names the test's folder
        QByteArray lockFile;        // what the instance says of its lock file
        int secondExitCode;         // of the start from another network namespace (-1: 0 or 1)
    };
    const QByteArray cacheProblem = "cannot make " + QFile::encodeName(home) + "/.cache: Read-only file system; ";
    const Case cases[] = {
        {"the user's runtime folder", "mkdir -m 0700 /run/user/0", "true", true,
         cacheProblem + "the lock file is /run/user/0/tessalypad/tessalypad-instance-0-", 0},
        {"no runtime folder", "true", "true", false,
         cacheProblem + "the lock file is /tmp/tessalypad-0/tessalypad-instance-0-", 0},
        // Another account made the fallback first: the home folder's lock
        // alone keeps a second instance away; a start that can ask neither
        // the name nor a file cannot tell whether the instance takes its
        // request: it ends with 1 unless the answer came at once.
        {"another account's fallback", "true", "ln -s / /tmp/tessalypad-0", true,
         cacheProblem +
             "/tmp/tessalypad-0: not a real folder (a symlink or a file); the lock file cannot be had: only "
             "the lock of " +
             QFile::encodeName(home) + " keeps a second instance away",
         -1},
    };
    // The top folder in /tmp of the program's build, where it lies there.
    const QString executable = QStringLiteral(TP_EXECUTABLE);
    const QString checkoutInTmp = executable.startsWith(QLatin1String("/tmp/"))
                                      ? executable.left(executable.indexOf(QLatin1Char('/'), 5))
                                      : QString();
    const QProcessEnvironment fixtureEnvironment = mEnv;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mEnv = fixtureEnvironment;
        // The lock file where the program finds it, and the home's cache
        // that of the password database.
        mEnv.remove(QStringLiteral("TESSALYPAD_TEST_INSTANCE_KEY"));
        mEnv.remove(QStringLiteral("XDG_CACHE_HOME"));
        mEnv.insert(QStringLiteral("HOME"), home);
        if (!c.runtimeFolderVariable)
            mEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        // The test's X server is reached through its socket file from any
        // network namespace, and the test reads the program's log: both keep
        // their places in the namespace's /tmp.
        // So does the program's checkout where it lies in /tmp ("$3", else
        // empty).
        const QString script =
            QStringLiteral("mount -t tmpfs -o mode=0700 tessalypad-test \"$1\" && "
                           "mount -o remount,ro \"$1\" && "
                           "mount -t tmpfs -o mode=0755 tessalypad-test /run/user && %1 && "
                           "mkdir /run/user/x11 /run/user/test /run/user/checkout && "
                           "mount --bind /tmp/.X11-unix /run/user/x11 && mount --bind \"$2\" /run/user/test && "
                           "{ [ -z \"$3\" ] || mount --bind \"$3\" /run/user/checkout; } && "
                           "mount -t tmpfs -o mode=1777 tessalypad-test /tmp && "
                           "{ [ -z \"$3\" ] || { mkdir -p \"$3\" && mount --bind /run/user/checkout \"$3\"; }; } && "
                           "mkdir -p /tmp/.X11-unix \"$2\" && "
                           "mount --bind /run/user/x11 /tmp/.X11-unix && mount --bind /run/user/test \"$2\" && "
                           "%2 && shift 3 && exec unshare --net \"$@\"")
                .arg(QLatin1String(c.runUser), QLatin1String(c.temporary));
        const int marks = startupMarks();
        QProcess& first =
            startQuietThrough(QStringLiteral("unshare"),
                              {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                               QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), home,
                               mHome.path(), checkoutInTmp, QStringLiteral(TP_EXECUTABLE)});
        ASSERT_TRUE(waitUntilRunning(first)) << log().constData() << first.readAllStandardError().constData();
        const QByteArray line = "The lock file is not in the home folder's cache: " + c.lockFile;
        EXPECT_TRUE(log().contains(line)) << log().constData();
        if (!c.runtimeFolderVariable) {
            EXPECT_TRUE(log().contains("; the runtime folder is /tmp/tessalypad-0/runtime")) << log().constData();
        }
        QByteArray errors;
        EXPECT_TRUE(waitUntil(
            [&] {
                errors += first.readAllStandardError();
                return errors.contains(line);
            },
            kProgramWaitMs))
            << errors.constData();
        // A user who started it from the desktop sees it too: the test's X
        // server has no tray, so in a box that waits for nothing.
        if (hasDisplay()) {
            X11ProcessWindows display(mDisplay);
            ASSERT_TRUE(display.connected());
            EXPECT_TRUE(waitUntil([&] { return display.dialogMappedOf(quint32(first.processId())); }, kProgramWaitMs));
        }

        QProcess& second =
            startQuietThrough(QStringLiteral("nsenter"),
                              {QStringLiteral("--mount=/proc/%1/ns/mnt").arg(first.processId()), QStringLiteral("--"),
                               QStringLiteral("unshare"), QStringLiteral("--net"), QStringLiteral(TP_EXECUTABLE)});
        // A start that cannot tell whether its request was taken says so
        // in a box where there is a display; the user closes it.
        int boxes = 0;
        const int secondExitCode = exitCodeClosingBoxes(second, &boxes);
        if (c.secondExitCode >= 0) {
            EXPECT_EQ(secondExitCode, c.secondExitCode) << second.readAllStandardError().constData();
            EXPECT_EQ(boxes, 0);
        } else if (boxes > 0) {
            EXPECT_EQ(secondExitCode, 1);
        } else {
            EXPECT_TRUE(secondExitCode == 0 || secondExitCode == 1) << secondExitCode;
        }
        EXPECT_TRUE(log().contains("Another Tessaly Pad instance is running. Quit!")) << log().constData();
        EXPECT_EQ(startupMarks(), marks + 1);
        EXPECT_EQ(terminate(first), 0);
    }
}

// A cleaner of the runtime folder removes the program's folder there, the
// mailbox with it, and may make the folder again: the running instance
// makes its mailbox again, and a start after that hands its request over to
// it and ends with 0, never blaming another file system.
TEST_F(RuntimeFolder, AMailboxRemovedWithItsFolderIsMadeAgain)
{
    QProcess& running = start({});
    ASSERT_TRUE(waitUntilRunning(running)) << log().constData();
    const QString folder = mHome.filePath(QStringLiteral("runtime/Korvain"));
    for (const bool madeAgain : {false, true}) {
        SCOPED_TRACE(madeAgain ? "made again" : "removed");
        // Taken away at once (a removal file by file could meet the folder
        // the instance makes again meanwhile), and removed afterwards.
        const QString removed = mHome.filePath(QStringLiteral("removed"));
        ASSERT_TRUE(QDir().rename(folder, removed));
        ASSERT_TRUE(QDir(removed).removeRecursively());
        if (madeAgain) {
            ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/TessalyPad")));
        }
        const QString mailbox = folder + QStringLiteral("/TessalyPad/TESSALYPADINTERNALSHM");
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(mailbox).isFile(); }, kProgramWaitMs)) << log().constData();
        QByteArray errors;
        EXPECT_EQ(run({}, &errors), 0) << errors.constData() << log().constData();
        EXPECT_TRUE(QFileInfo(mailbox).isFile());
    }
    EXPECT_EQ(startupMarks(), 1);
    EXPECT_EQ(terminate(running), 0);
}
