// Key-press latency through the device manager on a simulated 15-key
// keypad: from the keypad queuing a press to reportKeyPressed arriving on
// the GUI thread, p50 and p95 over a few hundred taps, idle and while a page
// of 15 key images uploads over a link whose every report write takes a
// modelled time. Printed against the key poll interval; the target is a p95
// of at most the poll interval + 5 ms under load.
//
// The keypad is found the way the program finds it: the manager starts, its
// HID listener resumes and scans the attached keypads.
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"

#include "simkeypad/SimKeypad.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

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
constexpr double kPollIntervalMs = 50.0; // the I/O thread's key poll interval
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

// Taps key (column, row) kTaps times at random phases of the poll; with
// `load`, a page of 15 images is queued before every tap.
Run tap(KTXDeviceManager& manager, SimKeypad& pad, const std::string& id, bool load, int& pressedCount,
        Clock::time_point& pressedAt, const std::vector<QPixmap>& pictures)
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
        const Clock::time_point start = Clock::now();
        pad.press(2, 1);
        if (!sim.waitUntil([&] { return pressedCount > before; }, kDeadline)) {
            run.ok = false;
            return run;
        }
        run.latencies.push_back(std::chrono::duration<double, std::milli>(pressedAt - start).count());
        pad.release(2, 1);
        sim.waitUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(kPollIntervalMs) + 5));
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
    Clock::time_point pressedAt;
    QObject::connect(&manager, &KTXDeviceManager::reportKeyPressed, &app, [&](QString, int) {
        pressedAt = Clock::now();
        ++pressedCount;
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
    std::printf("key-press latency, queued press to reportKeyPressed on the GUI thread, %d taps each\n", kTaps);
    std::printf("  poll interval %.0f ms, %lld ms per report write\n", kPollIntervalMs,
                static_cast<long long>(kWriteLatency.count()));
    for (bool load : {false, true}) {
        const Run run = tap(manager, *pad, id, load, pressedCount, pressedAt, pictures);
        if (!run.ok) {
            std::fprintf(stderr, "a press did not arrive\n");
            ok = false;
            break;
        }
        const double p50 = percentile(run.latencies, 0.50);
        const double p95 = percentile(run.latencies, 0.95);
        std::printf("  %-30s p50 %6.1f ms (%.2f of the poll interval)  p95 %6.1f ms (%.2f)%s\n",
                    load ? "while a page of 15 uploads:" : "idle:", p50, p50 / kPollIntervalMs, p95,
                    p95 / kPollIntervalMs, load ? "  target: p95 at most poll + 5 ms" : "");
        if (load && p95 > kPollIntervalMs + 5.0) {
            // A due poll goes ahead of the page's uploads and waits only for
            // the image being written (2 writes x the write latency and its
            // conversion); more than that means it waited behind the page.
            std::printf("  target missed: the next poll waited for more than the image being written "
                        "(2 writes x %lld ms + its conversion)\n",
                        static_cast<long long>(kWriteLatency.count()));
            ok = false;
        }
    }

    manager.Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sim.reset();
    return ok ? 0 : 1;
}
