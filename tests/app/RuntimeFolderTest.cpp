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

#include <QDirIterator>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// ---------------------------------------------------------------------------
// The program's top-level windows on the X server.

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t result = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(atom);
    return result;
}

QByteArray propertyBytes(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr);
    QByteArray value;
    if (reply)
        value =
            QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    free(reply);
    return value;
}

struct TopLevel
{
    xcb_window_t id = 0;
    QByteArray title;
    bool dialog = false;
};

class Display
{
public:
    explicit Display(const QByteArray& name) : mConnection(xcb_connect(name.constData(), nullptr)) {}
    ~Display() { xcb_disconnect(mConnection); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool connected() const { return !xcb_connection_has_error(mConnection); }

    // The mapped top-level windows whose _NET_WM_PID names the process.
    std::vector<TopLevel> mappedWindowsOf(quint32 pid)
    {
        std::vector<TopLevel> found;
        const xcb_atom_t pidAtom = internAtom(mConnection, "_NET_WM_PID");
        const xcb_atom_t nameAtom = internAtom(mConnection, "_NET_WM_NAME");
        const xcb_atom_t typeAtom = internAtom(mConnection, "_NET_WM_WINDOW_TYPE");
        const xcb_atom_t dialogAtom = internAtom(mConnection, "_NET_WM_WINDOW_TYPE_DIALOG");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(mConnection, xcb_query_tree(mConnection, screen->root), nullptr);
        if (!tree)
            return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const QByteArray owner = propertyBytes(mConnection, children[i], pidAtom);
            if (owner.size() != 4 || *reinterpret_cast<const quint32*>(owner.constData()) != pid)
                continue;
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                mConnection, xcb_get_window_attributes(mConnection, children[i]), nullptr);
            const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!mapped)
                continue;
            TopLevel window;
            window.id = children[i];
            window.title = propertyBytes(mConnection, children[i], nameAtom);
            const QByteArray types = propertyBytes(mConnection, children[i], typeAtom);
            for (int at = 0; at + 4 <= types.size(); at += 4)
                window.dialog =
                    window.dialog || *reinterpret_cast<const xcb_atom_t*>(types.constData() + at) == dialogAtom;
            found.push_back(window);
        }
        free(tree);
        return found;
    }

    // What a window manager sends when the user closes the window.
    void askToClose(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = internAtom(mConnection, "WM_PROTOCOLS");
        event.data.data32[0] = internAtom(mConnection, "WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(mConnection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(mConnection);
    }

private:
    xcb_connection_t* mConnection;
};

} // namespace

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
    // did not end in time), keeping what it wrote on standard error.
    int run(const QStringList& arguments, QByteArray* errors)
    {
        QProcess& program = startQuiet(arguments);
        const int code = exitCode(program);
        *errors = program.readAllStandardError();
        return code;
    }

    // Starts the program with its standard error kept apart.
    QProcess& startQuiet(const QStringList& arguments)
    {
        mPrograms.push_back(std::make_unique<QProcess>());
        QProcess& program = *mPrograms.back();
        mMarksAtStart[&program] = startupMarks();
        program.setProcessEnvironment(mEnv);
        program.start(QStringLiteral(TP_EXECUTABLE), arguments);
        EXPECT_TRUE(program.waitForStarted(kProgramWaitMs));
        return program;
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

// With no usable folder at all (XDG_RUNTIME_DIR unset, the fallback replaced
// by a link) the program shows one box and, once it is closed, ends with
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
    Display display(mDisplay);
    ASSERT_TRUE(display.connected());
    std::vector<TopLevel> windows;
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
    ASSERT_EQ(silent.acquire(instanceLockName(), mHome.filePath(QStringLiteral("runtime")).toStdString()),
              platform::InstanceLock::Result::Held);
    EXPECT_EQ(run({}, &errors), 1);
    EXPECT_EQ(errors.count('\n'), 1) << errors.constData();
    EXPECT_TRUE(errors.contains("ERR main(): ")) << errors.constData();
    EXPECT_TRUE(errors.contains("The running instance did not take the request")) << errors.constData();
}
