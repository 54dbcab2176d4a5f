// The program's start-up, from the process start until its main window is
// mapped on the X server, with the built-in plugins and a store of profiles
// (15 keys each) bound to the simulated keypad that is plugged in at the
// start, on a private Xvfb; the program runs as main runs it
// (TessalyPadMain), on private XDG folders. Beside it, the time until the
// start is done: the window mapped, the keypad showing its page, and a key
// pressed then served (the GUI thread has handed the press to the keypad's
// page), which waited for the whole store to be read when the GUI thread
// read the rest in one go. The first round (not counted) leaves the keypad
// and its profile in the settings, as a user's earlier run does, so that
// the counted starts read the keypad's page first.
//
// What is compared with what. Every start below is made alike: a QProcess
// from the same private environment, its output read the same way, timed by
// the same poll of the X server until a 754 x 642 window of the process is
// mapped, then ended with SIGTERM. The program (this executable, --program)
// starts with 0, 20, 1000, 2000, 3000 and 4000 profiles. It is set against
// two bare Qt programs that only map a frameless window of that size:
//  - the bare Qt program (bench/bare/BareQtWindow.cpp), a separate executable
//    linked with Qt Widgets alone: what any Qt Widgets program pays to show
//    a window, so that a ratio to it is what a user sees the program add;
//  - the bare Qt window in this executable (--bare), which loads every
//    library of the program: the same program image and libraries, so that
//    a ratio to it counts the program's own work.
// The start with 20 profiles is shown as a ratio to each of them. Targets:
//  - 4000 profiles map their window within 5 x each of the two bare Qt
//    programs;
//  - the start grows linearly with the store. The cost of a profile is the
//    slope of the least-squares line through every size (the median of each
//    size); the growth is judged on the least-squares parabola
//    t(n) = a + b n + c n^2 through every size: its cost per profile up to
//    4000, (t(4000) - t(0)) / 4000, is at most 1.5 x its cost per profile up
//    to 1000, (t(1000) - t(0)) / 1000. Both costs come from a curve that
//    every size pulls on, not from the difference of two single medians
//    (some 0.2 ms per profile, where one start varies by tens of ms). The
//    growth is judged only where there is growth to judge: when the line
//    rises over the sizes (slope x 4000) by more than the noise of a start,
//    the largest interquartile range of the starts at one size; a flatter
//    start is linear whatever the ratio of two tiny slopes says.
// The window and the start done are both judged so (the start done also
// uploads a page to the keypad, which the bare programs do not: it has no
// target against them).
// Every start runs as from the desktop, with no toolkit variable choosing
// for it: the bare Qt program loads the machine's OpenGL driver for the
// toolkit's GL integration, as any Qt program does, where the program (and
// its bare window) go without. The bare Qt program is therefore also timed
// with QT_XCB_GL_INTEGRATION=none, and the targets hold against the faster
// of its two medians. Shown beside the times, with no target: the
// resident memory and the number of shared objects of each start when its
// window was mapped.
// Rounds alternate every kind of start; the first round warms the caches and
// is not counted; the figures are medians.
//
//   bench_app_startup [rounds]
#include "BuildPaths.h"
#include "app/Startup.h"
#include "device/KTXDeviceManager.h"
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
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultRounds = 9;
constexpr int kComparedProfiles = 20;
constexpr int kProfileCounts[] = {0, kComparedProfiles, 1000, 2000, 3000, 4000};
constexpr int kLargestProfiles = 4000;
constexpr int kLinearFrom = 1000; // the smaller store of the linear target
constexpr int kWindowWidth = 754;
constexpr int kWindowHeight = 642;
constexpr double kTargetRatio = 5;
constexpr double kLinearSlack = 1.5;
constexpr const char* kSerial = "BENCH0000001";
constexpr const char* kDeviceId = "@(1)[4617/1/BENCH0000001]";
constexpr char kStartDone[] = "start done\n";

int runBare(int argc, char** argv)
{
    // As the program's start makes its application object.
    ToolkitWithoutOpenGL withoutOpenGL;
    QApplication app(argc, argv);
    withoutOpenGL.settle();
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
    // Then it presses key (0,0) and tells when the GUI thread has served
    // the press: a call connected to the device manager's report after the
    // program's own has run.
    std::atomic<bool> ended{false};
    std::atomic<bool> listening{false};
    std::thread watch([&] {
        while (!ended && !keypadShowsItsPage(*pad))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ended)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&listening] {
                auto said = std::make_shared<bool>(false);
                QObject::connect(KTXDeviceManager::GetInstance(), &KTXDeviceManager::reportKeyPressed,
                                 QCoreApplication::instance(), [said] {
                                     if (*said)
                                         return;
                                     *said = true;
                                     if (::write(STDOUT_FILENO, kStartDone, std::strlen(kStartDone)) < 0)
                                         std::perror("cannot write to the benchmark");
                                 });
                listening = true;
            },
            Qt::QueuedConnection);
        while (!ended && !listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ended)
            return;
        pad->press(0, 0);
        pad->release(0, 0);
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
    // When the window was mapped: the resident memory and the shared
    // objects the process had loaded.
    double residentMb = -1;
    int sharedObjects = -1;
};

// The resident memory (MB) and the number of shared objects mapped of a
// running process.
void readProcess(qint64 pid, StartTimes& times)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                times.residentMb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (maps.open(QIODevice::ReadOnly)) {
        std::set<QByteArray> objects;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const int slash = line.indexOf('/');
            if (slash >= 0 && line.contains(".so"))
                objects.insert(line.mid(slash));
        }
        times.sharedObjects = static_cast<int>(objects.size());
    }
}

// Starts the program with those arguments and measures its start, then ends
// it with SIGTERM. Every start is made alike: its standard output read, the X
// server polled every millisecond; with untilDone the start is done when the
// program also says so on its standard output, else when the window is
// mapped.
StartTimes timeStart(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                     xcb_connection_t* connection, xcb_atom_t pidAtom, bool untilDone = false)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    StartTimes times;
    QElapsedTimer clock;
    clock.start();
    child.start(program, arguments);
    if (!child.waitForStarted(10000))
        return times;
    QByteArray output;
    while (clock.elapsed() < 60000 && child.state() == QProcess::Running) {
        if (times.window < 0 && windowMapped(connection, pidAtom, quint32(child.processId()))) {
            times.window = clock.nsecsElapsed() / 1e6;
            readProcess(child.processId(), times);
        }
        output += child.readAllStandardOutput();
        if (times.window >= 0 && (!untilDone || output.contains(kStartDone))) {
            times.done = clock.nsecsElapsed() / 1e6;
            break;
        }
        child.waitForReadyRead(1);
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

// The spread of one size's starts: the distance between their first and
// third quartile.
double interquartileRange(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() * 3 / 4] - values[values.size() / 4];
}

// The least-squares polynomial of that degree (1 or 2) through the points:
// its coefficients from the constant term up. The profile counts are scaled
// to thousands so that the normal equations stay well conditioned.
std::vector<double> leastSquares(const std::vector<double>& counts, const std::vector<double>& times, int degree)
{
    const int size = degree + 1;
    // The normal equations, as an augmented matrix solved by elimination.
    std::vector<std::vector<double>> rows(size, std::vector<double>(size + 1, 0.0));
    for (size_t point = 0; point < counts.size(); ++point) {
        const double x = counts[point] / 1000.0;
        for (int row = 0; row < size; ++row) {
            for (int column = 0; column < size; ++column)
                rows[row][column] += std::pow(x, row + column);
            rows[row][size] += times[point] * std::pow(x, row);
        }
    }
    for (int pivot = 0; pivot < size; ++pivot)
        for (int row = 0; row < size; ++row) {
            if (row == pivot)
                continue;
            const double factor = rows[row][pivot] / rows[pivot][pivot];
            for (int column = pivot; column <= size; ++column)
                rows[row][column] -= factor * rows[pivot][column];
        }
    std::vector<double> coefficients;
    for (int row = 0; row < size; ++row)
        coefficients.push_back(rows[row][size] / rows[row][row] / std::pow(1000.0, row));
    return coefficients;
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
        // An instance lock of its own (a name for tests and measurements).
        environment.insert(QStringLiteral("TESSALYPAD_TEST_INSTANCE_KEY"), root);
        environment.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Started as from the desktop: no toolkit variable chooses for the
        // programs (the bare Qt program loads the machine's OpenGL driver
        // for the toolkit's GL integration, as any Qt program does; the
        // program and the bare window in this executable go without).
        environment.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
        environment.remove(QStringLiteral("QT_QPA_OFFSCREEN_NO_GLX"));
        environments.push_back(environment);
    }
    const QProcessEnvironment& compared = environments[1];
    QProcessEnvironment withoutOpenGL = compared;
    withoutOpenGL.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));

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
    const size_t sizes = std::size(kProfileCounts);
    std::vector<double> bare;              // the separate program linked with Qt Widgets alone
    std::vector<double> bareWithoutOpenGL; // the same, told to go without the GL integration
    std::vector<double> bareInside;        // this executable, with every library of the program
    // Resident MB and shared objects at the window: the bare Qt program, the
    // bare window in this executable, and the program with each store.
    std::vector<std::vector<double>> resident(sizes + 2);
    std::vector<std::vector<double>> objects(sizes + 2);
    std::vector<std::vector<double>> window(sizes);
    std::vector<std::vector<double>> done(sizes);
    for (int round = 0; round <= rounds; ++round) {
        const StartTimes bareTimes = timeStart(QStringLiteral(TP_BARE_QT_WINDOW), {}, compared, connection, pidAtom);
        const double bareWithoutOpenGLMs =
            timeStart(QStringLiteral(TP_BARE_QT_WINDOW), {}, withoutOpenGL, connection, pidAtom).window;
        const StartTimes insideTimes = timeStart(self, {QStringLiteral("--bare")}, compared, connection, pidAtom);
        const double bareMs = bareTimes.window;
        const double insideMs = insideTimes.window;
        if (bareMs < 0 || bareWithoutOpenGLMs < 0 || insideMs < 0) {
            std::fprintf(stderr, "round %d: a bare window was never mapped (%.1f ms, %.1f ms)\n", round, bareMs,
                         insideMs);
            return 1;
        }
        std::vector<StartTimes> programTimes;
        for (size_t kind = 0; kind < sizes; ++kind) {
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
        bareWithoutOpenGL.push_back(bareWithoutOpenGLMs);
        bareInside.push_back(insideMs);
        for (size_t kind = 0; kind < sizes; ++kind) {
            window[kind].push_back(programTimes[kind].window);
            done[kind].push_back(programTimes[kind].done);
        }
        programTimes.insert(programTimes.begin(), {bareTimes, insideTimes});
        for (size_t kind = 0; kind < programTimes.size(); ++kind) {
            resident[kind].push_back(programTimes[kind].residentMb);
            objects[kind].push_back(programTimes[kind].sharedObjects);
        }
    }
    xcb_disconnect(connection);

    std::vector<double> counts;
    std::vector<double> windowMedians;
    std::vector<double> doneMedians;
    for (size_t kind = 0; kind < sizes; ++kind) {
        counts.push_back(kProfileCounts[kind]);
        windowMedians.push_back(median(window[kind]));
        doneMedians.push_back(median(done[kind]));
    }
    // The targets hold against the faster of the two bare Qt programs.
    const double bareMedian = std::min(median(bare), median(bareWithoutOpenGL));
    const double insideMedian = median(bareInside);
    const double compareMs = windowMedians[1];
    const double largestMs = windowMedians[sizes - 1];
    const double largestDoneMs = doneMedians[sizes - 1];

    // The cost of a profile: the slope of the least-squares line through
    // every size. The linear target on the least-squares parabola, where the
    // line rises by more than the noise of a start.
    struct Growth
    {
        std::vector<double> line;
        double costToLinearFrom = 0;
        double costToLargest = 0;
        double rise = 0;  // of the line over the sizes
        double noise = 0; // the largest interquartile range of one size
        bool judged = false;
        bool linear = true;
    };
    const auto growthOf = [&](const std::vector<double>& medians, const std::vector<std::vector<double>>& starts) {
        Growth growth;
        growth.line = leastSquares(counts, medians, 1);
        const std::vector<double> parabola = leastSquares(counts, medians, 2);
        const auto costUpTo = [&](double profiles) { return parabola[1] + parabola[2] * profiles; };
        growth.costToLinearFrom = costUpTo(kLinearFrom);
        growth.costToLargest = costUpTo(kLargestProfiles);
        growth.rise = growth.line[1] * kLargestProfiles;
        for (const std::vector<double>& times : starts)
            growth.noise = std::max(growth.noise, interquartileRange(times));
        growth.judged = growth.rise > growth.noise;
        if (growth.judged)
            growth.linear = growth.costToLinearFrom > 0 ? growth.costToLargest <= kLinearSlack * growth.costToLinearFrom
                                                        : growth.costToLargest <= 0;
        return growth;
    };
    const Growth windowGrowth = growthOf(windowMedians, window);
    const Growth doneGrowth = growthOf(doneMedians, done);
    const bool withinBare = largestMs <= kTargetRatio * bareMedian;
    const bool withinInside = largestMs <= kTargetRatio * insideMedian;

    std::printf("start-up until the window is mapped, and until the start is done (the keypad's page shown and its "
                "arrival handled), built-in plugins, median of %d rounds\n",
                rounds);
    std::printf("  bare Qt program, Qt Widgets alone (frameless %d x %d):   %7.1f ms; with "
                "QT_XCB_GL_INTEGRATION=none (no GL driver, as the program starts): %.1f ms\n",
                kWindowWidth, kWindowHeight, median(bare), median(bareWithoutOpenGL));
    std::printf("  bare Qt window in this executable (all program libraries): %7.1f ms\n", insideMedian);
    for (size_t kind = 0; kind < sizes; ++kind)
        std::printf("  Tessaly Pad, %4d profiles of 15 keys:                       %7.1f ms, done %7.1f ms\n",
                    kProfileCounts[kind], windowMedians[kind], doneMedians[kind]);
    std::printf("  at the window, resident memory and shared objects loaded: bare Qt program %.0f MB, %.0f; "
                "bare window in this executable %.0f MB, %.0f; program with %d profiles %.0f MB, %.0f; with %d "
                "profiles %.0f MB, %.0f\n",
                median(resident[0]), median(objects[0]), median(resident[1]), median(objects[1]), kComparedProfiles,
                median(resident[3]), median(objects[3]), kLargestProfiles, median(resident[sizes + 1]),
                median(objects[sizes + 1]));
    std::printf("  ratio program (%d profiles) / faster bare Qt program:        %.2f\n", kComparedProfiles,
                compareMs / bareMedian);
    std::printf("  ratio program (%d profiles) / bare window in this executable: %.2f\n", kComparedProfiles,
                compareMs / insideMedian);
    std::printf("  per profile, least squares over every size: %.3f ms to the window, %.3f ms to done\n",
                windowGrowth.line[1], doneGrowth.line[1]);
    for (const auto& [what, growth] : {std::pair<const char*, const Growth&>{"the window", windowGrowth},
                                       std::pair<const char*, const Growth&>{"done", doneGrowth}}) {
        std::printf("  linear growth to %s, on the least-squares parabola: %.3f ms per profile up to %d, %.3f ms up "
                    "to %d (target: at most %.1f x the first): %.2f x; the line rises %.1f ms over the sizes, the "
                    "noise of a start is %.1f ms: %s\n",
                    what, growth.costToLinearFrom, kLinearFrom, growth.costToLargest, kLargestProfiles, kLinearSlack,
                    growth.costToLargest / growth.costToLinearFrom, growth.rise, growth.noise,
                    !growth.judged  ? "no growth beyond the noise, met"
                    : growth.linear ? "met"
                                    : "NOT met");
    }
    std::printf("  %d profiles within %.0f x the faster bare Qt program: %.2f x (done: %.2f x): %s\n", kLargestProfiles,
                kTargetRatio, largestMs / bareMedian, largestDoneMs / bareMedian, withinBare ? "met" : "NOT met");
    std::printf("  %d profiles within %.0f x the bare Qt window in this executable: %.2f x (done: %.2f x): %s\n",
                kLargestProfiles, kTargetRatio, largestMs / insideMedian, largestDoneMs / insideMedian,
                withinInside ? "met" : "NOT met");
    return windowGrowth.linear && doneGrowth.linear && withinBare && withinInside ? 0 : 1;
}
