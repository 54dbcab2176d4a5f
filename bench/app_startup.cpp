// The program's start-up, from the process start to its main window mapped
// on the X server, with the built-in plugins and a store of 20 profiles
// (15 keys each) bound to one keypad, against a bare Qt program that maps a
// frameless 754 x 642 window. Both run as children of this executable (so
// both load the same binary) on a private Xvfb; the program runs as main
// runs it (TessalyPadMain), on private XDG folders. The first round of each
// warms the caches and is not counted; the figures are medians.
//
//   bench_app_startup [rounds]
#include "app/Startup.h"
#include "foundation/KTXApplicationInformationTesting.h"
#include "platform/QuitSignals.h"
#include "support/PrivateXServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultRounds = 5;
constexpr int kProfiles = 20;
constexpr int kWindowWidth = 754;
constexpr int kWindowHeight = 642;
constexpr int kTargetMs = 1000;
constexpr const char* kDeviceId = "@(1)[4617/1/BENCH0000001]";

int runBare(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::installQuitSignalHandlers([] { QCoreApplication::quit(); });
    QWidget window;
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setFixedSize(kWindowWidth, kWindowHeight);
    window.show();
    return app.exec();
}

int runProgram(char** argv)
{
    // The plugins and profile templates are those beside the program in the
    // build tree.
    KTXApplicationInformation_SetProgramLocationForTesting(
        QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toStdString(), TP_PROGRAM_DATA_DIR);
    char* arguments[] = {argv[0], nullptr};
    return TessalyPadMain(1, arguments);
}

void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

// 20 top-level profiles of 15 hotkey and website keys with titles, bound to
// one keypad, the first one preferred by the store's order.
void makeStore(const QString& store)
{
    for (int n = 0; n < kProfiles; ++n) {
        const QString uuid = QStringLiteral("0BE4C500-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
        const QString folder = store + QLatin1Char('/') + uuid + QStringLiteral(".tyProfile");
        QDir().mkpath(folder + QStringLiteral("/Profiles"));
        QByteArray actions;
        for (int key = 0; key < 15; ++key) {
            const QByteArray position = QByteArray::number(key % 5) + ',' + QByteArray::number(key / 5);
            const QByteArray kind =
                key % 2 ? "com.korvain.tessalypad.system.website" : "com.korvain.tessalypad.system.hotkey";
            if (!actions.isEmpty())
                actions += ',';
            actions += "\"" + position + "\":{\"Name\":\"Key\",\"Settings\":{},\"State\":0,\"States\":[{\"Title\":\"P" +
                       QByteArray::number(n) + " K" + QByteArray::number(key) +
                       "\",\"TitleAlignment\":\"bottom\"}],\"UUID\":\"" + kind + "\"}";
        }
        writeText(folder + QStringLiteral("/manifest.json"), "{\"Actions\":{" + actions + "},\"DeviceUUID\":\"" +
                                                                 kDeviceId + "\",\"Name\":\"Profile " +
                                                                 QByteArray::number(n) + "\",\"Version\":\"1.0\"}");
    }
}

// Whether a top-level window of that process is mapped at the window size.
bool windowMapped(xcb_connection_t* connection, xcb_atom_t pidAtom, quint32 pid)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    bool found = false;
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            xcb_get_property_reply_t* owner = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool ours = owner && xcb_get_property_value_length(owner) == 4 &&
                              *static_cast<const quint32*>(xcb_get_property_value(owner)) == pid;
            free(owner);
            if (!ours)
                continue;
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            xcb_get_geometry_reply_t* geometry =
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
            found = attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                    geometry->width == kWindowWidth && geometry->height == kWindowHeight;
            free(attributes);
            free(geometry);
        }
    }
    free(tree);
    return found;
}

// Starts this executable in that mode and answers the milliseconds until its
// window is mapped (-1 when it never was), then ends it with SIGTERM.
double timeToWindow(const char* self, const char* mode, const QProcessEnvironment& environment,
                    xcb_connection_t* connection, xcb_atom_t pidAtom)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    child.start(QString::fromLocal8Bit(self), {QString::fromLatin1(mode)});
    if (!child.waitForStarted(10000))
        return -1;
    double elapsed = -1;
    while (clock.elapsed() < 60000 && child.state() == QProcess::Running) {
        if (windowMapped(connection, pidAtom, quint32(child.processId()))) {
            elapsed = clock.nsecsElapsed() / 1e6;
            break;
        }
        QThread::usleep(1000);
    }
    ::kill(pid_t(child.processId()), SIGTERM);
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished(5000);
    }
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--bare") == 0)
        return runBare(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--program") == 0)
        return runProgram(argv);

    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    const QByteArray display = PrivateXServer::instance().display();
    if (display.isEmpty()) {
        std::fprintf(stderr, "no X server (Xvfb) could be started\n");
        return 2;
    }
    QTemporaryDir home;
    for (const char* folder : {"home", "data", "config", "runtime", "tmp"})
        QDir().mkpath(home.filePath(QLatin1String(folder)));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    makeStore(home.filePath(QStringLiteral("data/Korvain/TessalyPad/ProfilesV2")));
    QProcessEnvironment environment = PrivateXServer::instance().childEnvironment();
    environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));

    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot reach the X server %s\n", display.constData());
        return 2;
    }
    const char pidName[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(pidName), pidName), nullptr);
    const xcb_atom_t pidAtom = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(atom);

    std::vector<double> bare;
    std::vector<double> program;
    for (int round = 0; round <= rounds; ++round) {
        const double bareMs = timeToWindow(argv[0], "--bare", environment, connection, pidAtom);
        const double programMs = timeToWindow(argv[0], "--program", environment, connection, pidAtom);
        if (bareMs < 0 || programMs < 0) {
            std::fprintf(stderr, "round %d: a window was never mapped (bare %.1f ms, program %.1f ms)\n", round, bareMs,
                         programMs);
            return 1;
        }
        if (round == 0)
            continue; // warms the caches
        bare.push_back(bareMs);
        program.push_back(programMs);
    }
    xcb_disconnect(connection);

    const double bareMedian = median(bare);
    const double programMedian = median(program);
    std::printf("start-up to the window mapped, %d profiles of 15 keys, built-in plugins, median of %d rounds\n",
                kProfiles, rounds);
    std::printf("  bare Qt program (frameless %d x %d):  %.1f ms\n", kWindowWidth, kWindowHeight, bareMedian);
    std::printf("  Tessaly Pad:                          %.1f ms\n", programMedian);
    std::printf("  ratio program / bare:                 %.2f\n", programMedian / bareMedian);
    std::printf("  target: under %d ms: %s\n", kTargetMs, programMedian < kTargetMs ? "met" : "NOT met");
    return 0;
}
