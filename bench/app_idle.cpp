// The program idle, as main runs it (TessalyPadMain) with its window shown
// on a private Xvfb and one simulated 15-key keypad showing a page of 15
// keys: the CPU time it takes over one minute as a share of one core, its
// resident memory after one minute, and how much that grows until the end
// of the run. The simulated keypad runs in the process, so its own work is
// counted too.
//
//   bench_app_idle [minutes]     (default 5, at least 2)
#include "app/Startup.h"
#include "device/KTXDeviceRegistry.h"
#include "device/SimHotplugWatcher.h"
#include "device/notifier/KTXHIDNotifierImp.h"
#include "foundation/KTXApplicationInformationTesting.h"
#include "simkeypad/SimKeypad.h"
#include "support/PrivateXServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr const char* kSerial = "BENCH0000001";
constexpr const char* kDeviceId = "@(1)[4617/1/BENCH0000001]";
constexpr double kCpuTargetPercent = 0.5;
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
    double rssAtEnd = 0;
    int threadsAtEnd = 0;
};

// Sleeps until that many seconds after the start, or returns false when
// the program ended first.
bool sleepUntil(Clock::time_point start, double seconds, const std::atomic<bool>& ended)
{
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
        if (ended)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

void quitProgram()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
}

} // namespace

int main(int argc, char** argv)
{
    const int minutes = argc >= 2 ? std::max(2, std::atoi(argv[1])) : 5;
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
    KTXApplicationInformation_SetProgramLocationForTesting(
        QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toStdString(), TP_PROGRAM_DATA_DIR);

    // The keypad is on the simulated bus before the program starts; the
    // bus's plugs reach the program as the system's arrivals would.
    RegisterDeviceKinds();
    auto ids = std::make_shared<SimHotplugWatcher::Ids>();
    RegisterNotifierFactory(kKTXFamilyHID,
                            [ids] { return new KTXHIDNotifierImp(std::make_unique<SimHotplugWatcher>(ids)); });
    simkeypad::PlugOptions options;
    options.serial = kSerial;
    {
        std::lock_guard<std::mutex> lock(ids->mutex);
        ids->next = {simkeypad::kVendorId, simkeypad::layoutOf(simkeypad::Model::Keys15).productId};
    }
    std::shared_ptr<simkeypad::SimKeypad> pad = simkeypad::SimHid::instance().plug(options);

    Figures figures;
    std::atomic<bool> ended{false};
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
        while (!ended && !allShown()) {
            if (Clock::now() - start > std::chrono::seconds(60)) {
                std::fprintf(stderr, "the keypad did not show its page within 60 s\n");
                quitProgram();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        figures.ready = true;
        figures.readySeconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!sleepUntil(start, 60, ended))
            return;
        figures.rssAtOneMinute = residentMb();
        const double cpuBefore = processCpuSeconds();
        const Clock::time_point windowStart = Clock::now();
        if (!sleepUntil(start, 120, ended))
            return;
        figures.cpuPercent = 100.0 * (processCpuSeconds() - cpuBefore) /
                             std::chrono::duration<double>(Clock::now() - windowStart).count();
        if (!sleepUntil(start, 60.0 * minutes, ended))
            return;
        figures.rssAtEnd = residentMb();
        figures.threadsAtEnd = threadCount();
        quitProgram();
    });

    char* arguments[] = {argv[0], nullptr};
    const int result = TessalyPadMain(1, arguments);
    ended = true;
    monitor.join();

    if (!figures.ready || figures.rssAtEnd <= 0) {
        std::fprintf(stderr, "the run ended early (program result %d)\n", result);
        return 1;
    }
    std::printf("idle with one simulated 15-key keypad showing a page of 15 keys (keypad shown after %.1f s)\n",
                figures.readySeconds);
    std::printf("  CPU over minute 2:            %.3f %% of one core (target <= %.1f %%): %s\n", figures.cpuPercent,
                kCpuTargetPercent, figures.cpuPercent <= kCpuTargetPercent ? "met" : "NOT met");
    std::printf("  resident memory at 1 min:     %.1f MB (target <= %.0f MB): %s\n", figures.rssAtOneMinute,
                kRssTargetMb, figures.rssAtOneMinute <= kRssTargetMb ? "met" : "NOT met");
    const double growth = figures.rssAtEnd - figures.rssAtOneMinute;
    std::printf("  resident memory at %d min:     %.1f MB, growth %.2f MB (target <= %.0f MB): %s\n", minutes,
                figures.rssAtEnd, growth, kGrowthTargetMb, growth <= kGrowthTargetMb ? "met" : "NOT met");
    std::printf("  threads at the end:           %d\n", figures.threadsAtEnd);
    return result;
}
