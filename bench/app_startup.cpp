// The program's start-up, from the process start until its main window is
// mapped on the X server, with the built-in plugins and a store of profiles
// (15 keys each) bound to the simulated keypad that is plugged in at the
// start, on a private Xvfb; the program runs as main runs it
// (TessalyPadMain), on private XDG folders. Beside it, the time until the
// start is done: the window mapped, the keypad showing its page and its
// arrival handled (a call queued to the GUI thread after the page is shown
// has run), which loaded the whole store again before it was read only once.
//
// With 20 profiles it is compared with two bare Qt programs that map a
// frameless 754 x 642 window: a separate program linked with Qt Widgets
// alone, and this executable (which carries every library of the program)
// doing the same. With 0, 1000 and 4000 profiles it shows how the start
// grows with the store. Targets: 4000 profiles map their window within 5 x
// the bare Qt window in this executable (the same program image and
// libraries, so that the ratio counts the program's own work), and the start
// grows linearly: (t4000 - t0) / 4000 is at most 1.5 x (t1000 - t0) / 1000.
// Rounds alternate every kind of start; the first round warms the caches and
// is not counted; the figures are medians.
//
//   bench_app_startup [rounds]
#include "BuildPaths.h"
#include "app/Startup.h"
#include "device/SimKeypadBus.h"
#include "platform/QuitSignals.h"
#include "simkeypad/SimKeypad.h"
#include "support/PrivateXServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultRounds = 5;
constexpr int kComparedProfiles = 20;
constexpr int kProfileCounts[] = {0, kComparedProfiles, 1000, 4000};
constexpr int kWindowWidth = 754;
constexpr int kWindowHeight = 642;
constexpr double kTargetRatio = 5;
constexpr double kLinearSlack = 1.5;
constexpr const char* kSerial = "BENCH0000001";
constexpr const char* kDeviceId = "@(1)[4617/1/BENCH0000001]";
constexpr char kStartDone[] = "start done\n";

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

// Whether every key of the keypad shows an image.
bool keypadShowsItsPage(const simkeypad::SimKeypad& pad)
{
    const simkeypad::ModelLayout& layout = simkeypad::layoutOf(simkeypad::Model::Keys15);
    for (int row = 0; row < layout.rows; ++row)
        for (int column = 0; column < layout.columns; ++column)
            if (pad.panelContent(column, row) != simkeypad::PanelContent::Image)
                return false;
    return true;
}

int runProgram(char** argv)
{
    // The plugins and profile templates are those beside the program in the
    // build tree. The keypad is on the simulated bus before the program
    // starts, as one that is plugged in at log-in.
    const SimKeypadBus bus = installSimKeypadBus(TP_PROGRAM_DATA_DIR);
    simkeypad::PlugOptions options;
    options.serial = kSerial;
    bus.announceNextKeypad();
    const std::shared_ptr<simkeypad::SimKeypad> pad = simkeypad::SimHid::instance().plug(options);
    // Tells the benchmark on standard output when the keypad shows its page
    // and the GUI thread has run a call queued after that: the arrival that
    // put the page there has been handled.
    std::atomic<bool> ended{false};
    std::thread watch([&] {
        while (!ended && !keypadShowsItsPage(*pad))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ended)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                if (::write(STDOUT_FILENO, kStartDone, std::strlen(kStartDone)) < 0)
                    std::perror("cannot write to the benchmark");
            },
            Qt::QueuedConnection);
    });
    char* arguments[] = {argv[0], nullptr};
    const int result = TessalyPadMain(1, arguments);
    ended = true;
    watch.join();
    return result;
}

void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

// That many top-level profiles of 15 hotkey and website keys with titles,
// bound to one keypad, the first one preferred by the store's order.
void makeStore(const QString& store, int profiles)
{
    QDir().mkpath(store);
    for (int n = 0; n < profiles; ++n) {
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

// The milliseconds from a start until the window is mapped, and until the
// start is done (for the bare programs the same); -1 when that never came.
struct StartTimes
{
    double window = -1;
    double done = -1;
};

// Starts the program with that argument and measures its start (with
// withKeypad, done when it says so on standard output), then ends it with
// SIGTERM.
StartTimes timeStart(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                     xcb_connection_t* connection, xcb_atom_t pidAtom, bool withKeypad = false)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!withKeypad)
        child.setStandardOutputFile(QProcess::nullDevice());
    StartTimes times;
    QElapsedTimer clock;
    clock.start();
    child.start(program, arguments);
    if (!child.waitForStarted(10000))
        return times;
    QByteArray output;
    while (clock.elapsed() < 60000 && child.state() == QProcess::Running) {
        if (times.window < 0 && windowMapped(connection, pidAtom, quint32(child.processId())))
            times.window = clock.nsecsElapsed() / 1e6;
        if (withKeypad)
            output += child.readAllStandardOutput();
        if (times.window >= 0 && (!withKeypad || output.contains(kStartDone))) {
            times.done = clock.nsecsElapsed() / 1e6;
            break;
        }
        if (withKeypad)
            child.waitForReadyRead(1);
        else
            QThread::usleep(1000);
    }
    ::kill(pid_t(child.processId()), SIGTERM);
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished(5000);
    }
    if (times.done < 0)
        times.window = -1;
    return times;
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
    // One private home per store size.
    QTemporaryDir home;
    std::vector<QProcessEnvironment> environments;
    for (const int profiles : kProfileCounts) {
        const QString root = home.filePath(QString::number(profiles));
        for (const char* folder : {"home", "data", "config", "runtime", "tmp"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(folder));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        makeStore(root + QStringLiteral("/data/Korvain/TessalyPad/ProfilesV2"), profiles);
        QProcessEnvironment environment = PrivateXServer::instance().childEnvironment();
        environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        environments.push_back(environment);
    }
    const QProcessEnvironment& compared = environments[1];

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

    const QString self = QString::fromLocal8Bit(argv[0]);
    std::vector<double> bare;       // the program linked with Qt Widgets alone
    std::vector<double> bareInside; // this executable, with every library of the program
    std::vector<std::vector<double>> window(std::size(kProfileCounts));
    std::vector<std::vector<double>> done(std::size(kProfileCounts));
    for (int round = 0; round <= rounds; ++round) {
        const double bareMs = timeStart(QStringLiteral(TP_BARE_QT_WINDOW), {}, compared, connection, pidAtom).window;
        const double insideMs = timeStart(self, {QStringLiteral("--bare")}, compared, connection, pidAtom).window;
        if (bareMs < 0 || insideMs < 0) {
            std::fprintf(stderr, "round %d: a bare window was never mapped (%.1f ms, %.1f ms)\n", round, bareMs,
                         insideMs);
            return 1;
        }
        std::vector<StartTimes> programTimes;
        for (size_t kind = 0; kind < std::size(kProfileCounts); ++kind) {
            programTimes.push_back(
                timeStart(self, {QStringLiteral("--program")}, environments[kind], connection, pidAtom, true));
            if (programTimes.back().done < 0) {
                std::fprintf(stderr, "round %d: the program's start with %d profiles never was done\n", round,
                             kProfileCounts[kind]);
                return 1;
            }
        }
        if (round == 0)
            continue; // warms the caches
        bare.push_back(bareMs);
        bareInside.push_back(insideMs);
        for (size_t kind = 0; kind < std::size(kProfileCounts); ++kind) {
            window[kind].push_back(programTimes[kind].window);
            done[kind].push_back(programTimes[kind].done);
        }
    }
    xcb_disconnect(connection);

    std::vector<double> windowMedians;
    std::vector<double> doneMedians;
    for (size_t kind = 0; kind < std::size(kProfileCounts); ++kind) {
        windowMedians.push_back(median(window[kind]));
        doneMedians.push_back(median(done[kind]));
    }
    const double bareMedian = median(bare);
    const double insideMedian = median(bareInside);
    const double compareMs = windowMedians[1];
    const double t0 = windowMedians[0];
    const double t1000 = windowMedians[2];
    const double t4000 = windowMedians[3];
    const double perProfile1000 = (t1000 - t0) / 1000.0;
    const double perProfile4000 = (t4000 - t0) / 4000.0;
    const bool linear = perProfile4000 <= kLinearSlack * perProfile1000;
    const bool inTime = t4000 <= kTargetRatio * insideMedian;

    std::printf("start-up until the window is mapped, and until the start is done (the keypad's page shown and its "
                "arrival handled), built-in plugins, median of %d rounds\n",
                rounds);
    std::printf("  bare Qt program, Qt Widgets alone (frameless %d x %d):   %7.1f ms\n", kWindowWidth, kWindowHeight,
                bareMedian);
    std::printf("  bare Qt window in this executable (all program libraries): %7.1f ms\n", insideMedian);
    for (size_t kind = 0; kind < std::size(kProfileCounts); ++kind)
        std::printf("  Tessaly Pad, %4d profiles of 15 keys:                       %7.1f ms, done %7.1f ms\n",
                    kProfileCounts[kind], windowMedians[kind], doneMedians[kind]);
    std::printf("  ratio program (%d profiles) / bare Qt program:               %.2f\n", kComparedProfiles,
                compareMs / bareMedian);
    std::printf("  ratio program (%d profiles) / bare window in this executable: %.2f\n", kComparedProfiles,
                compareMs / insideMedian);
    std::printf("  per profile: %.3f ms up to 1000, %.3f ms up to 4000 (target: at most %.1f x the first): %s\n",
                perProfile1000, perProfile4000, kLinearSlack, linear ? "met" : "NOT met");
    std::printf("  4000 profiles within %.0f x the bare Qt window in this executable: %.2f x (done: %.2f x): %s\n",
                kTargetRatio, t4000 / insideMedian, doneMedians[3] / insideMedian, inTime ? "met" : "NOT met");
    return linear && inTime ? 0 : 1;
}
