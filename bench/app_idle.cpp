// The program idle, as main runs it (TessalyPadMain) in the background
// ("--runinbk" after an earlier launch: the window stays hidden) on a
// private Xvfb, with one simulated 15-key keypad showing a page of 15 keys,
// beside a bare Qt program with a window and a tray icon
// (bare/BareQtTrayWindow.cpp) measured over the same time: the CPU time each
// takes as a share of one core, and the number of times its threads woke up
// per second (voluntary context switches: each one a sleep that something
// ended), with the program's threads that woke most. Three windows: first
// without the OBS plugin, then with the fake OBS plugin of the tests
// (tests/bridges/peers/obs) holding the mailbox open, then after it left.
// Then the program's resident memory after one minute, and how much that
// grows until the end of the run. The simulated keypad runs in the process,
// so its own work is counted too. Exits 1 when a target is missed.
//
// Without a peer at its mailboxes the program wakes once a second (the
// mailboxes' clock, IPC_Thread_Base::kRestIntervalMs), with the plugin
// there four times (kIdleIntervalMs). What one wake-up costs is the
// machine's: on a virtual machine a thread woken from its sleep by a timer
// takes about as much CPU time as the program's whole look at its
// mailboxes. The bare program therefore wakes at the same pace (its --tick
// mode: a thread that sleeps in ppoll until the next point of the pace's
// grid and does nothing else), told the pace as the plugin comes and goes,
// and the CPU target is on what the program takes beyond it: the program's
// own work at each wake-up and between them. The wake-ups are judged as
// the program's own per second, against its pace.
//
//   bench_app_idle [minutes] [--settle S] [--window S] [--plugin-settle S]
//
// minutes: length of the run (default 5, at least 1, or what the windows
// need); settle: seconds after the start before the first window (default
// 60); window: seconds of each window (default 60); plugin-settle: seconds
// between the plugin's start, or its leaving, and the next window (default
// 10). A short check: bench_app_idle 1 --settle 15 --window 30.
#include "BuildPaths.h"
#include "app/Startup.h"
#include "bridges/ipc/IPC_Thread_Base.h"
#include "device/SimKeypadBus.h"
#include "foundation/Settings.h"
#include "simkeypad/SimKeypad.h"
#include "support/PrivateXServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kSerial = "BENCH0000001";
constexpr const char* kDeviceId = "@(1)[4617/1/BENCH0000001]";
// The program's pace without the plugin (before it came and after it left)
// and with it: the bare program wakes at the same.
constexpr int kPaceMs = IPC_Thread_Base::kRestIntervalMs;
constexpr int kPluginPaceMs = IPC_Thread_Base::kIdleIntervalMs;
// What the program may take beyond the bare program waking at its pace,
// without the plugin and with it. Measured here on a machine shared with
// several builds and test runs (load 12 to 100 on 8 cores), where one
// wake-up of the bare program takes 0.3 to 0.8 ms of CPU time: 0.018 to
// 0.075 % without the plugin, 0.051 to 0.081 % with it. A look at the
// mailboxes that cost half a millisecond more misses the first, and one
// that cost twice as much the second.
constexpr double kCpuTargetPercent = 0.1;
constexpr double kPluginCpuTargetPercent = 0.15;
// The program's own wake-ups a second: its pace, and room for the
// benchmark's own sleep at each window's end and the odd timer; a second
// wake-up at each tick misses.
constexpr double kWakeupTargetPerSecond = 1.2;
constexpr double kPluginWakeupTargetPerSecond = 5;
constexpr double kRssTargetMb = 80;
constexpr double kGrowthTargetMb = 2;

using Clock = std::chrono::steady_clock;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return -1;
}

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// One thread of the process: its name, its voluntary context switches and
// its time on a CPU (ns).
struct ThreadSample
{
    std::string name;
    long long switches = 0;
    long long cpuNs = 0;
};

std::string firstLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The threads of a process ("self" for this one).
std::map<std::string, ThreadSample> sampleThreads(const std::string& process = "self")
{
    std::map<std::string, ThreadSample> threads;
    const QString tasks = QString::fromStdString("/proc/" + process + "/task");
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& id : ids) {
        const std::string folder = "/proc/" + process + "/task/" + id.toStdString();
        ThreadSample sample;
        sample.name = firstLine(folder + "/comm");
        std::ifstream status(folder + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sample.switches = std::atoll(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
        sample.cpuNs = std::atoll(firstLine(folder + "/schedstat").c_str());
        threads[id.toStdString()] = sample;
    }
    return threads;
}

long long processWakeups()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// One line per thread that woke up or ran during the window, busiest
// first: wake-ups per second and CPU share.
struct ThreadFigure
{
    std::string name;
    double wakeupsPerSecond;
    double cpuPercent;
};

std::vector<ThreadFigure> threadFigures(const std::map<std::string, ThreadSample>& before,
                                        const std::map<std::string, ThreadSample>& after, double seconds)
{
    std::vector<ThreadFigure> figures;
    for (const auto& [id, end] : after) {
        const auto found = before.find(id);
        const ThreadSample start = found != before.end() ? found->second : ThreadSample();
        const ThreadFigure figure{end.name + " (" + id + ")", (end.switches - start.switches) / seconds,
                                  100.0 * (end.cpuNs - start.cpuNs) / 1e9 / seconds};
        if (figure.wakeupsPerSecond > 0 || figure.cpuPercent > 0)
            figures.push_back(figure);
    }
    std::sort(figures.begin(), figures.end(), [](const ThreadFigure& a, const ThreadFigure& b) {
        return a.wakeupsPerSecond != b.wakeupsPerSecond ? a.wakeupsPerSecond > b.wakeupsPerSecond
                                                        : a.cpuPercent > b.cpuPercent;
    });
    return figures;
}

// What a process took over a window: the share of one core and the
// wake-ups per second, and its threads' figures.
struct Usage
{
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
    std::vector<ThreadFigure> threads;
};

// A moment of a process: its CPU time and wake-ups so far (this process
// from getrusage, which counts threads that ended too; another one from
// its threads), and its threads.
struct Sample
{
    Clock::time_point at;
    double cpuSeconds = 0;
    long long wakeups = 0;
    std::map<std::string, ThreadSample> threads;
};

Sample sampleSelf()
{
    Sample sample;
    sample.at = Clock::now();
    sample.cpuSeconds = processCpuSeconds();
    sample.wakeups = processWakeups();
    sample.threads = sampleThreads();
    return sample;
}

Sample sampleChild(pid_t pid)
{
    Sample sample;
    sample.at = Clock::now();
    sample.threads = sampleThreads(std::to_string(pid));
    for (const auto& thread : sample.threads) {
        sample.cpuSeconds += thread.second.cpuNs / 1e9;
        sample.wakeups += thread.second.switches;
    }
    return sample;
}

Usage usageBetween(const Sample& before, const Sample& after)
{
    const double seconds = std::chrono::duration<double>(after.at - before.at).count();
    Usage usage;
    usage.cpuPercent = 100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds;
    usage.wakeupsPerSecond = (after.wakeups - before.wakeups) / seconds;
    usage.threads = threadFigures(before.threads, after.threads, seconds);
    return usage;
}

// A program of the benchmark's own, started with the options given and
// this process's environment; its standard input is a pipe (closed to end
// it) and its standard output another one.
class Child
{
public:
    bool start(const char* program, std::vector<std::string> options = {})
    {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> arguments{const_cast<char*>(program)};
        for (std::string& option : options)
            arguments.push_back(option.data());
        arguments.push_back(nullptr);
        const int result = posix_spawn(&mPid, program, &actions, nullptr, arguments.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        mIn = in[1];
        mOut = out[0];
        if (result != 0)
            mPid = -1;
        return mPid > 0;
    }
    // Waits (at most 30 s) for a line of its output.
    bool waitForLine(const std::string& wanted)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
        std::string text;
        while (Clock::now() < deadline) {
            pollfd entry{mOut, POLLIN, 0};
            if (::poll(&entry, 1, 1000) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(mOut, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            text.append(buffer, size_t(got));
            if (text.find(wanted + "\n") != std::string::npos)
                return true;
        }
        return false;
    }
    pid_t pid() const { return mPid; }
    // Writes a line to its input.
    void say(const std::string& line)
    {
        const std::string text = line + "\n";
        if (mIn >= 0 && write(mIn, text.data(), text.size()) != ssize_t(text.size()))
            std::fprintf(stderr, "cannot write to a child program\n");
    }
    // Closes its input and waits for it to end: with SIGTERM at once when
    // asked to terminate, else after a second; SIGKILL after ten.
    void end(bool terminate)
    {
        if (mPid <= 0)
            return;
        close(mIn);
        mIn = -1;
        if (terminate)
            kill(mPid, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(mPid, nullptr, WNOHANG) == mPid) {
                mPid = -1;
                break;
            }
            if (i == 100)
                kill(mPid, SIGTERM);
            usleep(10000);
        }
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
        close(mOut);
    }

private:
    pid_t mPid = -1;
    int mIn = -1;
    int mOut = -1;
};

void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

// One profile of 15 hotkey and website keys bound to the keypad.
void makeStore(const QString& store)
{
    QByteArray actions;
    for (int key = 0; key < 15; ++key) {
        const QByteArray position = QByteArray::number(key % 5) + ',' + QByteArray::number(key / 5);
        const QByteArray kind =
            key % 2 ? "com.korvain.tessalypad.system.website" : "com.korvain.tessalypad.system.hotkey";
        if (!actions.isEmpty())
            actions += ',';
        actions += "\"" + position + "\":{\"Name\":\"Key\",\"Settings\":{},\"State\":0,\"States\":[{\"Title\":\"K" +
                   QByteArray::number(key) + "\",\"TitleAlignment\":\"bottom\"}],\"UUID\":\"" + kind + "\"}";
    }
    const QString folder = store + QStringLiteral("/0BE4C500-0000-4000-8000-000000000001.tyProfile");
    QDir().mkpath(folder + QStringLiteral("/Profiles"));
    writeText(folder + QStringLiteral("/manifest.json"), "{\"Actions\":{" + actions + "},\"DeviceUUID\":\"" +
                                                             kDeviceId + "\",\"Name\":\"Idle\",\"Version\":\"1.0\"}");
}

// One window of the run: the program and the bare program over it.
struct UsageWindow
{
    bool measured = false;
    Usage program;
    Usage bare;
};

struct Figures
{
    bool ready = false;
    double readySeconds = 0;
    double rssAtOneMinute = 0;
    // Without the plugin, with it, and after it left.
    UsageWindow idle;
    UsageWindow plugin;
    UsageWindow afterPlugin;
    double rssAtEnd = 0;
    int threadsAtEnd = 0;
};

// The monitor's sleeps: one wait each (the monitor's own wake-ups would be
// counted), ended early when the program ends.
class Sleeper
{
public:
    // Sleeps until that many seconds after the start; false when the
    // program ended first.
    bool until(Clock::time_point start, double seconds)
    {
        const auto when = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        std::unique_lock<std::mutex> lock(mMutex);
        mCondition.wait_until(lock, when, [&] { return mEnded; });
        return !mEnded;
    }
    void end()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEnded = true;
        mCondition.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mEnded = false;
};

// Marks the program as launched before, so that "--runinbk" keeps its
// window hidden, as at a log-in start.
void markLaunchedBefore()
{
    QSettings settings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication));
    settings.setValue(QStringLiteral("hasBeenLaunchedBefore"), true);
    settings.sync();
}

double optionValue(int argc, char** argv, const char* name, double fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atof(argv[i + 1]);
    return fallback;
}

void quitProgram()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
}

// Prints the window's figures, and what the program takes beyond the bare
// program waking at its pace and its own wake-ups against the targets;
// whether both are met.
bool printUsage(const char* what, const UsageWindow& window, int paceMs, double cpuTarget, double wakeupTarget)
{
    const Usage& program = window.program;
    const Usage& bare = window.bare;
    const double cpu = program.cpuPercent - bare.cpuPercent;
    const double wakeups = program.wakeupsPerSecond;
    std::printf("  %s\n", what);
    std::printf("    program:      %.3f %% of one core, %.2f wake-ups/s\n", program.cpuPercent,
                program.wakeupsPerSecond);
    std::printf("    bare Qt tray: %.3f %% of one core, %.2f wake-ups/s (waking every %d ms)\n", bare.cpuPercent,
                bare.wakeupsPerSecond, paceMs);
    std::printf("    beyond bare:  %.3f %% (target <= %.3f %%): %s", cpu, cpuTarget,
                cpu <= cpuTarget ? "met" : "NOT met");
    std::printf("; the program's wake-ups %.2f/s (target <= %g): %s", wakeups, wakeupTarget,
                wakeups <= wakeupTarget ? "met" : "NOT met");
    std::printf("\n    program threads that woke or ran most (wake-ups/s, CPU):\n");
    for (size_t i = 0; i < program.threads.size() && i < 8; ++i)
        std::printf("      %-34s %7.2f/s  %.3f %%\n", program.threads[i].name.c_str(),
                    program.threads[i].wakeupsPerSecond, program.threads[i].cpuPercent);
    return cpu <= cpuTarget && wakeups <= wakeupTarget;
}

} // namespace

int main(int argc, char** argv)
{
    const double settleSeconds = std::max(1.0, optionValue(argc, argv, "--settle", 60));
    const double windowSeconds = std::max(1.0, optionValue(argc, argv, "--window", 60));
    const double pluginSettleSeconds = std::max(1.0, optionValue(argc, argv, "--plugin-settle", 10));
    const int minutesAsked = argc >= 2 && argv[1][0] != '-' ? std::atoi(argv[1]) : 5;
    const double pluginWindowStart = settleSeconds + windowSeconds + pluginSettleSeconds;
    const double afterPluginWindowStart = pluginWindowStart + windowSeconds + pluginSettleSeconds;
    const double endSeconds =
        std::max({60.0 * std::max(minutesAsked, 1), afterPluginWindowStart + windowSeconds + 1, 61.0});
    const Clock::time_point start = Clock::now();

    const QByteArray display = PrivateXServer::instance().display();
    if (display.isEmpty()) {
        std::fprintf(stderr, "no X server (Xvfb) could be started\n");
        return 2;
    }
    QTemporaryDir home;
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    // An instance lock of its own (a name for tests and measurements).
    qputenv("TESSALYPAD_TEST_INSTANCE_KEY", runtime.toUtf8());
    makeStore(home.filePath(QStringLiteral("data/Korvain/TessalyPad/ProfilesV2")));
    markLaunchedBefore();
    // The keypad is on the simulated bus before the program starts; the
    // bus's plugs reach the program as the system's arrivals would.
    const SimKeypadBus bus = installSimKeypadBus(TP_PROGRAM_DATA_DIR);
    simkeypad::PlugOptions options;
    options.serial = kSerial;
    bus.announceNextKeypad();
    std::shared_ptr<simkeypad::SimKeypad> pad = simkeypad::SimHid::instance().plug(options);

    // A child that ends early must not end the benchmark with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // The bare program runs from before the program's start to the end,
    // waking at the program's pace.
    Child bare;
    if (!bare.start(TP_BARE_QT_TRAY_WINDOW, {"--tick"})) {
        std::fprintf(stderr, "cannot start %s\n", TP_BARE_QT_TRAY_WINDOW);
        return 2;
    }
    bare.say(std::to_string(kPaceMs));
    Child plugin;

    Figures figures;
    Sleeper sleeper;
    std::thread monitor([&] {
        // Measures the window from that many seconds after the start; false
        // when the program ended first.
        auto measure = [&](double from, UsageWindow& window) {
            if (!sleeper.until(start, from))
                return false;
            const Sample self = sampleSelf();
            const Sample other = sampleChild(bare.pid());
            if (!sleeper.until(start, from + windowSeconds))
                return false;
            window.program = usageBetween(self, sampleSelf());
            window.bare = usageBetween(other, sampleChild(bare.pid()));
            window.measured = true;
            return true;
        };
        // Ready: the 15 keys of the page are on the keypad.
        auto allShown = [&] {
            const simkeypad::ModelLayout& layout = simkeypad::layoutOf(simkeypad::Model::Keys15);
            for (int row = 0; row < layout.rows; ++row)
                for (int column = 0; column < layout.columns; ++column)
                    if (pad->panelContent(column, row) != simkeypad::PanelContent::Image)
                        return false;
            return true;
        };
        while (!allShown()) {
            if (Clock::now() - start > std::chrono::seconds(60)) {
                std::fprintf(stderr, "the keypad did not show its page within 60 s\n");
                quitProgram();
                return;
            }
            if (!sleeper.until(Clock::now(), 0.02))
                return;
        }
        figures.ready = true;
        figures.readySeconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!sleeper.until(start, std::min(60.0, settleSeconds)))
            return;
        figures.rssAtOneMinute = residentMb();
        if (!measure(settleSeconds, figures.idle))
            return;

        // The plugin opens the mailbox: from its "ready" on it is counted in.
        if (!plugin.start(TP_OBS_PLUGIN_PEER) || !plugin.waitForLine("ready")) {
            std::fprintf(stderr, "the fake OBS plugin did not start\n");
            quitProgram();
            return;
        }
        bare.say(std::to_string(kPluginPaceMs));
        if (!measure(pluginWindowStart, figures.plugin))
            return;
        // It leaves the mailbox as a plugin does: counted out.
        plugin.say("quit");
        plugin.waitForLine("bye");
        plugin.end(false);
        bare.say(std::to_string(kPaceMs));
        if (!measure(afterPluginWindowStart, figures.afterPlugin))
            return;

        if (!sleeper.until(start, endSeconds))
            return;
        figures.rssAtEnd = residentMb();
        figures.threadsAtEnd = threadCount();
        quitProgram();
    });

    char* arguments[] = {argv[0], const_cast<char*>("--runinbk"), nullptr};
    const int result = TessalyPadMain(2, arguments);
    sleeper.end();
    monitor.join();

    plugin.end(false);
    bare.end(true);

    if (!figures.ready || !figures.idle.measured || !figures.plugin.measured || !figures.afterPlugin.measured ||
        figures.rssAtEnd <= 0) {
        std::fprintf(stderr, "the run ended early (program result %d)\n", result);
        return 1;
    }
    const bool rssMet = figures.rssAtOneMinute <= kRssTargetMb;
    const double growth = figures.rssAtEnd - figures.rssAtOneMinute;
    const bool growthMet = growth <= kGrowthTargetMb;
    std::printf(
        "idle in the background with one simulated 15-key keypad showing a page of 15 keys (keypad shown "
        "after %.1f s), beside a bare Qt program with a window and a tray icon that wakes at the program's pace\n",
        figures.readySeconds);
    const std::string withoutPlugin = "without the OBS plugin, over " + std::to_string(int(windowSeconds)) +
                                      " s from " + std::to_string(int(settleSeconds)) + " s:";
    const std::string withPlugin = "with the OBS plugin's mailbox open, over " + std::to_string(int(windowSeconds)) +
                                   " s from " + std::to_string(int(pluginWindowStart)) + " s:";
    const std::string afterPlugin = "after the OBS plugin left, over " + std::to_string(int(windowSeconds)) +
                                    " s from " + std::to_string(int(afterPluginWindowStart)) + " s:";
    const bool idleMet =
        printUsage(withoutPlugin.c_str(), figures.idle, kPaceMs, kCpuTargetPercent, kWakeupTargetPerSecond);
    const bool pluginMet = printUsage(withPlugin.c_str(), figures.plugin, kPluginPaceMs, kPluginCpuTargetPercent,
                                      kPluginWakeupTargetPerSecond);
    const bool afterPluginMet =
        printUsage(afterPlugin.c_str(), figures.afterPlugin, kPaceMs, kCpuTargetPercent, kWakeupTargetPerSecond);
    std::printf("  resident memory at %.0f s:     %.1f MB (target <= %.0f MB): %s\n", std::min(60.0, settleSeconds),
                figures.rssAtOneMinute, kRssTargetMb, rssMet ? "met" : "NOT met");
    std::printf("  resident memory at %.0f s:    %.1f MB, growth %.2f MB (target <= %.0f MB): %s\n", endSeconds,
                figures.rssAtEnd, growth, kGrowthTargetMb, growthMet ? "met" : "NOT met");
    std::printf("  threads at the end:           %d\n", figures.threadsAtEnd);
    if (result != 0)
        return result;
    return idleMet && pluginMet && afterPluginMet && rssMet && growthMet ? 0 : 1;
}
