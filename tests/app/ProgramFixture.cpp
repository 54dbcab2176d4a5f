#include "ProgramFixture.h"

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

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
    mPrograms.push_back(std::make_unique<QProcess>());
    QProcess& program = *mPrograms.back();
    mMarksAtStart[&program] = startupMarks();
    program.setProcessEnvironment(mEnv);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(TP_EXECUTABLE), arguments);
    EXPECT_TRUE(program.waitForStarted(10000));
    return program;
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
    int marks = 0;
    for (int number = 0; number <= 9; ++number)
        marks += log(number).count(kStartupMark);
    return marks;
}

bool ProgramFixture::waitUntilRunning(QProcess& program, int timeoutMs)
{
    const int before = mMarksAtStart[&program];
    return waitUntil([&] { return program.state() != QProcess::Running || startupMarks() > before; }, timeoutMs) &&
           program.state() == QProcess::Running;
}

int ProgramFixture::exitCode(QProcess& program, int timeoutMs)
{
    if (!program.waitForFinished(timeoutMs) || program.exitStatus() != QProcess::NormalExit)
        return -1000;
    return program.exitCode();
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
    xcb_connection_t* connection = xcb_connect(mDisplay.constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const char pidName[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(pidName), pidName), nullptr);
    const xcb_atom_t pidAtom = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(atom);
    const quint32 wanted = quint32(program.processId());
    bool found = false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    if (tree && pidAtom != XCB_ATOM_NONE) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            xcb_get_property_reply_t* pid = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool ours = pid && xcb_get_property_value_length(pid) == 4 &&
                              *static_cast<const quint32*>(xcb_get_property_value(pid)) == wanted;
            free(pid);
            if (!ours)
                continue;
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            xcb_get_geometry_reply_t* geometry =
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
            found = attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                    geometry->width == size.width() && geometry->height == size.height();
            free(attributes);
            free(geometry);
        }
    }
    free(tree);
    xcb_disconnect(connection);
    return found;
}
