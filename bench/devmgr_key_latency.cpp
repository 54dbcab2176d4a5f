// Key-press latency through the device manager on a simulated 15-key
// keypad: from the keypad sending a press to reportKeyPressed arriving on
// the GUI thread, p50 and p95 over a few hundred taps, idle and while a page
// of 15 key images uploads over a link whose every report write takes a
// modelled time. The I/O thread waits for the report itself, so the target
// is a p95 of at most 10 ms in both cases (under load: the image being
// written, 2 writes x the write latency and its conversion, then the read).
// The GUI thread waits in its event loop, so the figure holds no wait of
// the bench's own. Printed beside the 50 ms key poll this replaced.
//
// The keypad is found the way the program finds it: the manager starts, its
// HID listener resumes and scans the attached keypads.
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"

#include "simkeypad/SimKeypad.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace simkeypad;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTaps = 300;
constexpr int kKeys = 15;
constexpr double kPollIntervalMs = 50.0; // the key poll interval of the former design, for comparison
constexpr double kTargetP95Ms = 10.0;
constexpr std::chrono::milliseconds kWriteLatency{2};
constexpr std::chrono::milliseconds kDeadline{10000};

QPixmap keyPicture(int n)
{
    QImage image(72, 72, QImage::Format_RGB888);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x)
            image.setPixel(x, y, qRgb((x * 3 + n * 17) % 256, (y * 3 + n * 5) % 256, (x * 7 + y * 13 + n) % 256));
    return QPixmap::fromImage(image);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

struct Run
{
    std::vector<double> latencies;
    bool ok = true;
};

// Runs the GUI thread's event loop until `count` passes `before`; false at
// the deadline.
bool runUntilAbove(const int& count, int before, QEventLoop& loop)
{
    if (count > before)
        return true;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(static_cast<int>(kDeadline.count()));
    while (count <= before && deadline.isActive())
        loop.exec();
    return count > before;
}

// Taps key (column, row) kTaps times at random moments; with `load`, a page
// of 15 images is queued before every tap, so the press comes somewhere in
// the page's upload.
Run tap(KTXDeviceManager& manager, SimKeypad& pad, const std::string& id, bool load, int& pressedCount,
        Clock::time_point& pressedAt, int& releasedCount, QEventLoop& loop, const std::vector<QPixmap>& pictures)
{
    SimHid& sim = SimHid::instance();
    std::mt19937 random(load ? 2 : 1);
    std::uniform_int_distribution<int> phase(0, static_cast<int>(kPollIntervalMs));
    Run run;
    for (int i = 0; i < kTaps; ++i) {
        if (load) {
            for (int key = 0; key < kKeys; ++key)
                manager.UploadKeyImage(id, key, pictures[static_cast<size_t>((key + i) % pictures.size())], 0, 0,
                                       nullptr);
        }
        const int deadline = phase(random);
        sim.waitUntil([] { return false; }, std::chrono::milliseconds(deadline));
        const int before = pressedCount;
        const int releasedBefore = releasedCount;
        const Clock::time_point start = Clock::now();
        pad.press(2, 1);
        if (!runUntilAbove(pressedCount, before, loop)) {
            run.ok = false;
            return run;
        }
        run.latencies.push_back(std::chrono::duration<double, std::milli>(pressedAt - start).count());
        pad.release(2, 1);
        if (!runUntilAbove(releasedCount, releasedBefore, loop)) {
            run.ok = false;
            return run;
        }
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    RegisterDeviceKinds();
    SimHid& sim = SimHid::instance();
    std::shared_ptr<SimKeypad> pad = sim.plug();
    const std::string id = "@(1)[4617/1/" + pad->serial() + "]";

    KTXDeviceManager& manager = *KTXDeviceManager::GetInstance();
    int pressedCount = 0;
    int releasedCount = 0;
    Clock::time_point pressedAt;
    QEventLoop loop;
    QObject::connect(&manager, &KTXDeviceManager::reportKeyPressed, &app, [&](QString, int) {
        pressedAt = Clock::now();
        ++pressedCount;
        loop.quit();
    });
    QObject::connect(&manager, &KTXDeviceManager::reportKeyReleased, &app, [&](QString, int) {
        ++releasedCount;
        loop.quit();
    });
    if (!manager.Start(deviceTypesForMask(kKTXFamilyAll))) {
        std::fprintf(stderr, "the device manager did not start\n");
        return 1;
    }
    manager.ResumeDeviceListeners(kKTXFamilyAll);
    if (!sim.waitUntil([&] { return manager.IsDeviceReady(id); }, kDeadline)) {
        std::fprintf(stderr, "the simulated keypad did not open\n");
        return 1;
    }
    pad->setWriteLatency(kWriteLatency);

    std::vector<QPixmap> pictures;
    for (int n = 0; n < kKeys * 2; ++n)
        pictures.push_back(keyPicture(n));

    bool ok = true;
    std::printf("key-press latency, press sent to reportKeyPressed on the GUI thread, %d taps each\n", kTaps);
    std::printf("  %lld ms per report write; target: p95 at most %.0f ms idle and under upload\n",
                static_cast<long long>(kWriteLatency.count()), kTargetP95Ms);
    for (bool load : {false, true}) {
        const Run run = tap(manager, *pad, id, load, pressedCount, pressedAt, releasedCount, loop, pictures);
        if (!run.ok) {
            std::fprintf(stderr, "a press did not arrive\n");
            ok = false;
            break;
        }
        const double p50 = percentile(run.latencies, 0.50);
        const double p95 = percentile(run.latencies, 0.95);
        std::printf("  %-30s p50 %6.2f ms  p95 %6.2f ms (%.2f of the target; %.2f of the former %.0f ms poll)\n",
                    load ? "while a page of 15 uploads:" : "idle:", p50, p95, p95 / kTargetP95Ms, p95 / kPollIntervalMs,
                    kPollIntervalMs);
        if (p95 > kTargetP95Ms) {
            // A report is read before the next task: under load it waits
            // only for the image being written.
            std::printf("  target missed: p95 above %.0f ms%s\n", kTargetP95Ms,
                        load ? " (more than the image being written: the press waited behind the page)" : "");
            ok = false;
        }
    }

    manager.Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sim.reset();
    return ok ? 0 : 1;
}
