// The program idle, as main runs it (TessalyPadMain) in the background
// ("--runinbk" after an earlier launch: the window stays hidden) on a
// private Xvfb, with one simulated 15-key keypad showing a page of 15 keys:
// the CPU time it takes over one minute as a share of one core, beside the
// number of times its threads woke up per second (voluntary context
// switches: each one a sleep that something ended) and the threads that
// woke most; its resident memory after one minute, and how much that grows
// until the end of the run. The simulated keypad runs in the process, so
// its own work is counted too. Exits 1 when a target is missed.
//
//   bench_app_idle [minutes] [--settle S] [--window S]
//
// minutes: length of the run (default 5, at least 1, or what settle and
// window need); settle: seconds after the start before the CPU window
// (default 60); window: seconds of the CPU window (default 60). A short
// check: bench_app_idle 1 --settle 15 --window 30.
#include "BuildPaths.h"
#include "app/Startup.h"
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

#include <sys/resource.h>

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
constexpr double kCpuTargetPercent = 0.2;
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

std::map<std::string, ThreadSample> sampleThreads()
{
    std::map<std::string, ThreadSample> threads;
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& id : ids) {
        const std::string folder = "/proc/self/task/" + id.toStdString();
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

struct Figures
{
    bool ready = false;
    double readySeconds = 0;
    double rssAtOneMinute = 0;
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
    std::vector<ThreadFigure> threads;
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

} // namespace

int main(int argc, char** argv)
{
    const double settleSeconds = std::max(1.0, optionValue(argc, argv, "--settle", 60));
    const double windowSeconds = std::max(1.0, optionValue(argc, argv, "--window", 60));
    const int minutesAsked = argc >= 2 && argv[1][0] != '-' ? std::atoi(argv[1]) : 5;
    const double endSeconds = std::max({60.0 * std::max(minutesAsked, 1), settleSeconds + windowSeconds, 61.0});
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
    makeStore(home.filePath(QStringLiteral("data/Korvain/TessalyPad/ProfilesV2")));
    markLaunchedBefore();
    // The keypad is on the simulated bus before the program starts; the
    // bus's plugs reach the program as the system's arrivals would.
    const SimKeypadBus bus = installSimKeypadBus(TP_PROGRAM_DATA_DIR);
    simkeypad::PlugOptions options;
    options.serial = kSerial;
    bus.announceNextKeypad();
    std::shared_ptr<simkeypad::SimKeypad> pad = simkeypad::SimHid::instance().plug(options);

    Figures figures;
    Sleeper sleeper;
    std::thread monitor([&] {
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
        if (!sleeper.until(start, settleSeconds))
            return;
        const double cpuBefore = processCpuSeconds();
        const long long wakeupsBefore = processWakeups();
        const auto threadsBefore = sampleThreads();
        const Clock::time_point windowStart = Clock::now();
        if (!sleeper.until(start, settleSeconds + windowSeconds))
            return;
        const double seconds = std::chrono::duration<double>(Clock::now() - windowStart).count();
        figures.cpuPercent = 100.0 * (processCpuSeconds() - cpuBefore) / seconds;
        figures.wakeupsPerSecond = (processWakeups() - wakeupsBefore) / seconds;
        figures.threads = threadFigures(threadsBefore, sampleThreads(), seconds);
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

    if (!figures.ready || figures.rssAtEnd <= 0) {
        std::fprintf(stderr, "the run ended early (program result %d)\n", result);
        return 1;
    }
    const bool cpuMet = figures.cpuPercent <= kCpuTargetPercent;
    const bool rssMet = figures.rssAtOneMinute <= kRssTargetMb;
    const double growth = figures.rssAtEnd - figures.rssAtOneMinute;
    const bool growthMet = growth <= kGrowthTargetMb;
    std::printf("idle in the background with one simulated 15-key keypad showing a page of 15 keys (keypad shown "
                "after %.1f s)\n",
                figures.readySeconds);
    std::printf("  CPU over %.0f s from %.0f s:    %.3f %% of one core, %.1f wake-ups/s (target <= %.1f %%): %s\n",
                windowSeconds, settleSeconds, figures.cpuPercent, figures.wakeupsPerSecond, kCpuTargetPercent,
                cpuMet ? "met" : "NOT met");
    std::printf("  threads that woke or ran most (wake-ups/s, CPU):\n");
    for (size_t i = 0; i < figures.threads.size() && i < 8; ++i)
        std::printf("    %-34s %7.1f/s  %.3f %%\n", figures.threads[i].name.c_str(),
                    figures.threads[i].wakeupsPerSecond, figures.threads[i].cpuPercent);
    std::printf("  resident memory at %.0f s:     %.1f MB (target <= %.0f MB): %s\n", std::min(60.0, settleSeconds),
                figures.rssAtOneMinute, kRssTargetMb, rssMet ? "met" : "NOT met");
    std::printf("  resident memory at %.0f s:    %.1f MB, growth %.2f MB (target <= %.0f MB): %s\n", endSeconds,
                figures.rssAtEnd, growth, kGrowthTargetMb, growthMet ? "met" : "NOT met");
    std::printf("  threads at the end:           %d\n", figures.threadsAtEnd);
    if (result != 0)
        return result;
    return cpuMet && rssMet && growthMet ? 0 : 1;
}
