// Key-image uploads end to end on a simulated 15-key keypad whose every
// report write takes a modelled time (the USB link). 15 uploads, one per
// key, are timed from the requests until all 15 images are complete on the
// keypad, and printed as a ratio to the least the link allows: 30 report
// writes times the latency plus the protocol's 1 ms pause inside each image.
// That minimum is measured in the same run, as the same sleeps on a plain
// thread, since a loaded machine oversleeps; the ratio to the nominal figure
// is printed beside it. The minimum and the uploads are measured in pairs,
// one right after the other; 5 rounds of 9 pairs each give the median of
// their pairs' ratios, and the median of the rounds is judged (RoundRatios.h;
// target at 2 ms per report write: 1.1 at most). Then a burst of 20
// refreshes of every key: it must end with each key's last image on the
// keypad, with far fewer than 300 images written.
#include "device/KTXDeviceRegistry.h"
#include "device/comm/KTXDeviceComm.h"

#include "simkeypad/SimKeypad.h"

#include "RoundRatios.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace simkeypad;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeys = 15;
constexpr int kRounds = 5;
constexpr int kPairs = 9;
constexpr int kRefreshes = 20;
constexpr std::chrono::milliseconds kDeadline{30000};

QImage keyPicture(int n)
{
    QImage image(72, 72, QImage::Format_RGB888);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x)
            image.setPixel(x, y, qRgb((x * 3 + n * 17) % 256, (y * 3 + n * 5) % 256, (x * 7 + y * 13 + n) % 256));
    return image;
}

bool idle(KTXDeviceComm& comm)
{
    for (int key = 0; key < kKeys; ++key)
        if (comm.HasPendingIconUpload(key, false))
            return false;
    return true;
}

// What the link alone takes for 15 images: two report writes each with the
// pause between them.
double linkMs(std::chrono::milliseconds latency)
{
    const Clock::time_point start = Clock::now();
    for (int key = 0; key < kKeys; ++key) {
        std::this_thread::sleep_for(latency);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(latency);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Ratios
{
    roundratios::Rounds measured; // to the link's time measured in the same pair
    double nominal = -1.0;        // median to 30 x latency + 15 ms
};

// The ratios of the time 15 uploads take to the link-bound minimum.
Ratios uploadRatios(KTXDeviceComm& comm, SimKeypad& pad, std::chrono::milliseconds latency,
                    const std::vector<QPixmap>& pictures)
{
    SimHid& sim = SimHid::instance();
    pad.setWriteLatency(latency);
    const double nominalMs = 30.0 * static_cast<double>(latency.count()) + kKeys * 1.0;
    std::vector<double> nominal;
    Ratios ratios;
    ratios.measured = roundratios::measureRounds(kRounds, kPairs, [&](int round, int pair) {
        const double link = linkMs(latency);
        const int before = pad.imageCount();
        const Clock::time_point start = Clock::now();
        for (int key = 0; key < kKeys; ++key)
            comm.UploadKeyImage(key, pictures[static_cast<size_t>((key + round * kPairs + pair) % pictures.size())], 0,
                                0, KTXCommCallback());
        if (!sim.waitUntil([&] { return pad.imageCount() >= before + kKeys; }, kDeadline))
            return -1.0;
        const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        nominal.push_back(elapsedMs / nominalMs);
        sim.waitUntil([&] { return idle(comm); }, kDeadline);
        return elapsedMs / link;
    });
    ratios.nominal = roundratios::median(nominal);
    return ratios;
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

    KTXDevice device = MakeDeviceForModel("63TQB5507");
    device.SetProperty("$sn", pad->serial());
    device.SetProperty("$path", pad->path());
    auto comm = std::make_unique<KTXDeviceComm>(device.CreateDriver().release());
    comm->Start();
    if (!sim.waitUntil([&] { return comm->IsReady(); }, kDeadline)) {
        std::fprintf(stderr, "the simulated keypad did not open\n");
        return 1;
    }

    std::vector<QPixmap> pictures;
    for (int n = 0; n < kKeys * kRefreshes; ++n)
        pictures.push_back(QPixmap::fromImage(keyPicture(n)));

    bool ok = true;
    std::printf("15 uploads until complete on the keypad, ratio to the link-bound minimum (median of %d rounds of "
                "%d pairs)\n",
                kRounds, kPairs);
    for (int latency : {1, 2, 5}) {
        const Ratios ratios = uploadRatios(*comm, *pad, std::chrono::milliseconds(latency), pictures);
        std::printf("  %d ms per report write: %.3f (to the nominal %d ms: %.3f)\n", latency, ratios.measured.median(),
                    30 * latency + kKeys, ratios.nominal);
        if (!roundratios::printRounds("    ", ratios.measured, latency == 2 ? 1.1 : 0))
            ok = false;
    }

    pad->setWriteLatency(std::chrono::milliseconds(2));
    const int before = pad->imageCount();
    for (int refresh = 0; refresh < kRefreshes; ++refresh)
        for (int key = 0; key < kKeys; ++key)
            comm->UploadKeyImage(key, pictures[static_cast<size_t>(key * kRefreshes + refresh)], 0, 0,
                                 KTXCommCallback());
    if (!sim.waitUntil([&] { return idle(*comm); }, kDeadline)) {
        std::fprintf(stderr, "the burst did not end\n");
        return 1;
    }
    int lastShown = 0;
    for (int key = 0; key < kKeys; ++key) {
        const QImage expected = keyPicture(key * kRefreshes + kRefreshes - 1);
        if (pad->panelImage(key % 5, key / 5) == expected)
            ++lastShown;
    }
    const int written = pad->imageCount() - before;
    std::printf(
        "burst of %d refreshes of %d keys (%d requests): %d images written, last image shown on %d of %d keys\n",
        kRefreshes, kKeys, kRefreshes * kKeys, written, lastShown, kKeys);
    if (lastShown != kKeys || written >= kRefreshes * kKeys / 4)
        ok = false;

    comm->Stop();
    QGuiApplication::processEvents();
    comm.reset();
    sim.reset();
    return ok ? 0 : 1;
}
