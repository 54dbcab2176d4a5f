// Key-press latency through the device manager on a simulated 15-key
// keypad: from the keypad sending a press to reportKeyPressed arriving on
// the GUI thread, p50 and p95 over a few hundred taps in three cases: idle;
// while a page of 15 key images uploads over a link whose every report
// write takes 2 ms; and during the device's part of a page switch (the
// queued images of the page being written dropped, the 15 of the next page
// queued), made on the GUI thread while a page uploads, with the press at a
// random moment within the time that takes (measured first). The I/O
// thread reads a report before its next task and a cancel never waits for
// it, so a press waits at most for the image being written.
//
// Each press is measured against an HTTP request made in-process at the
// same moment (see KeyLatencyBench.h). The taps come in rounds, each round
// a share of every case's taps, so that a busy stretch of the machine
// spoils a round, not a case: each case is judged by the median of its
// rounds' p95, against the case's floor, or on a loaded machine against
// 1.5 x the median of its requests' p95 when that is more. The GUI thread
// waits in its event loop, so the figure holds no wait of the bench's own.
//
// The floors, from what the press waits for (measured here on a machine
// shared with several builds and test runs, load 12 to 25 on 8 cores):
// - idle: a report read by the I/O thread and handed to the GUI thread,
//   two thread wake-ups: p95 0.3 to 0.9 ms. Floor 1.5 ms: a read that
//   waits for a poll or a timer of a millisecond or more misses it.
// - during an upload or a page switch: the image being written, two report
//   writes of 2 ms with the 1 ms pause between them, slept, so that a
//   loaded machine makes them longer: p95 6.8 to 8 ms at load 12 to 25,
//   and up to 13 ms in rounds at load 40 to 80. The floor is what an image
//   takes on the link on the machine at the moment (the p95 of the same
//   sleeps made after each tap: 5 ms and the sleeps' slack on an idle
//   machine, 8 to 10.5 ms at load 20 to 80) and 5 ms: where the machine is
//   idle a press that waits for a second image misses it, and on a loaded
//   one a press that waits for more of the page.
//
// The keypad is found the way the program finds it: the manager starts, its
// HID listener resumes and scans the attached keypads.
#include "KeyLatencyBench.h"
#include "RoundRatios.h"

#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"

#include "simkeypad/SimKeypad.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <random>
#include <thread>
#include <vector>

using namespace simkeypad;
using keylatency::Clock;
using keylatency::Figures;
using keylatency::msBetween;

namespace {

constexpr int kRounds = 5;
constexpr int kTapsPerRound = 60;
constexpr int kKeys = 15;
constexpr int kSwitchSamples = 21;
constexpr double kIdlePhaseMs = 50.0;
// The cases' floors (see the comment at the top): idle, and beyond the
// image on the link during an upload or a switch.
constexpr double kIdleFloorMs = 1.5;
constexpr double kImageSlackMs = 5.0;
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

enum class Case
{
    Idle,
    Upload,
    PageSwitch,
};

class Bench
{
public:
    Bench(KTXDeviceManager& manager, SimKeypad& pad, std::string id, keylatency::InProcessHttp& http)
        : mManager(manager), mPad(pad), mId(std::move(id)), mPresser(http)
    {
        for (int n = 0; n < kKeys * 2; ++n)
            mPictures.push_back(keyPicture(n));
        QObject::connect(&manager, &KTXDeviceManager::reportKeyPressed, &mLoop, [this](QString, int) {
            mPressedAt = Clock::now();
            ++mPressed;
            mLoop.quit();
        });
        QObject::connect(&manager, &KTXDeviceManager::reportKeyReleased, &mLoop, [this](QString, int) {
            ++mReleased;
            mLoop.quit();
        });
    }

    // What the device's part of a page switch made while a page uploads
    // takes on the GUI thread: the median of a few.
    double switchMs()
    {
        std::vector<double> durations;
        for (int i = 0; i < kSwitchSamples; ++i) {
            // Each page differs from the one before: every image is written.
            queuePage(2 * i);
            runFor(uploadPhase());
            const Clock::time_point start = Clock::now();
            switchPage(2 * i + 1);
            durations.push_back(msBetween(start, Clock::now()));
            if (!SimHid::instance().waitUntil([&] { return uploadsIdle(); }, kDeadline))
                return -1.0;
        }
        std::sort(durations.begin(), durations.end());
        return durations[durations.size() / 2];
    }

    // kTapsPerRound presses of key (2,1), and after each one what an image
    // takes on the link then (imageLinkMs); false when one did not arrive.
    bool tap(Case kind, double switchWindowMs, Figures& figures, std::vector<double>& imageLink)
    {
        std::uniform_real_distribution<double> idlePhase(0.0, kIdlePhaseMs);
        std::uniform_real_distribution<double> inSwitch(0.0, switchWindowMs);
        for (int tap = 0; tap < kTapsPerRound; ++tap) {
            // Pages are numbered over the whole run: each differs from the
            // one before, so that every image is written.
            const int i = mPages++;
            Clock::time_point moment = Clock::now();
            switch (kind) {
            case Case::Idle:
                runFor(idlePhase(mRandom));
                moment = Clock::now();
                break;
            case Case::Upload:
                // The press comes somewhere in the page's upload.
                queuePage(i);
                runFor(uploadPhase());
                moment = Clock::now();
                break;
            case Case::PageSwitch:
                queuePage(2 * i);
                runFor(uploadPhase());
                moment = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(inSwitch(mRandom) * 1000.0));
                break;
            }
            const int before = mPressed;
            mPresser.at(moment, [this] { mPad.press(2, 1); });
            if (kind == Case::PageSwitch)
                switchPage(2 * i + 1);
            const bool arrived = runUntilAbove(mPressed, before);
            Clock::time_point pressedAt;
            double requestMs = 0.0;
            mPresser.wait(pressedAt, requestMs);
            if (!arrived || requestMs < 0.0)
                return false;
            figures.presses.push_back(msBetween(pressedAt, mPressedAt));
            figures.requests.push_back(requestMs);
            const int releasedBefore = mReleased;
            mPad.release(2, 1);
            if (!runUntilAbove(mReleased, releasedBefore))
                return false;
            if (kind != Case::Idle && !SimHid::instance().waitUntil([&] { return uploadsIdle(); }, kDeadline))
                return false;
            imageLink.push_back(imageLinkMs());
        }
        return true;
    }

private:
    // The 15 images of page n.
    void queuePage(int n)
    {
        for (int key = 0; key < kKeys; ++key)
            mManager.UploadKeyImage(mId, key, mPictures[static_cast<size_t>((key + n) % mPictures.size())], 0, 0,
                                    nullptr);
    }

    // What a page switch asks of the device: the old page's images dropped,
    // the new page's queued.
    void switchPage(int n)
    {
        mManager.CancelAllIconUploads(mId);
        queuePage(n);
    }

    bool uploadsIdle() const
    {
        for (int key = 0; key < kKeys; ++key)
            if (mManager.HasPendingIconUpload(mId, key, false))
                return false;
        return true;
    }

    // A moment within the first two thirds of a page's upload.
    double uploadPhase()
    {
        const double uploadMs = 15.0 * 2.0 * static_cast<double>(kWriteLatency.count());
        return std::uniform_real_distribution<double>(0.0, uploadMs * 2.0 / 3.0)(mRandom);
    }

    // What one image takes on the link at the moment: its two report writes
    // and the 1 ms pause between them, slept as the simulated keypad sleeps
    // its writes, on this thread while nothing else is under way (a loaded
    // machine oversleeps alike).
    static double imageLinkMs()
    {
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(kWriteLatency);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(kWriteLatency);
        return msBetween(start, Clock::now());
    }

    static void runFor(double ms)
    {
        SimHid::instance().waitUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(ms)));
    }

    // Runs the GUI thread's event loop until `count` passes `before`; false
    // at the deadline.
    bool runUntilAbove(const int& count, int before)
    {
        if (count > before)
            return true;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &mLoop, &QEventLoop::quit);
        deadline.start(static_cast<int>(kDeadline.count()));
        while (count <= before && deadline.isActive())
            mLoop.exec();
        return count > before;
    }

    KTXDeviceManager& mManager;
    SimKeypad& mPad;
    const std::string mId;
    keylatency::Presser mPresser;
    std::vector<QPixmap> mPictures;
    QEventLoop mLoop;
    int mPressed = 0;
    int mReleased = 0;
    int mPages = 0;
    Clock::time_point mPressedAt;
    std::mt19937 mRandom{1};
};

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
    keylatency::InProcessHttp http;
    if (!http.start()) {
        std::fprintf(stderr, "the in-process HTTP server did not start\n");
        return 1;
    }

    bool ok = true;
    {
        Bench bench(manager, *pad, id, http);
        const double switchMs = bench.switchMs();
        if (switchMs < 0.0) {
            std::fprintf(stderr, "a page did not arrive\n");
            return 1;
        }
        std::printf("key-press latency, press sent to reportKeyPressed on the GUI thread, %d taps each in %d rounds\n",
                    kRounds * kTapsPerRound, kRounds);
        std::printf("  %lld ms per report write; a page switch's device requests during an upload take %.2f ms on "
                    "the GUI thread\n",
                    static_cast<long long>(kWriteLatency.count()), switchMs);
        std::printf("  target: the median of the rounds' p95 at most the case's floor (idle %.1f ms; else an image on "
                    "the link, the median of the rounds' p95, and %.0f ms), or %.1f x the median of the in-process "
                    "request's p95 when that is more\n",
                    kIdleFloorMs, kImageSlackMs, keylatency::kLoadRatio);
        const struct
        {
            Case kind;
            const char* label;
        } cases[] = {
            {Case::Idle, "idle:"},
            {Case::Upload, "while a page of 15 uploads:"},
            {Case::PageSwitch, "during a page switch (pressed within its time on the GUI thread):"},
        };
        constexpr size_t kCases = sizeof cases / sizeof cases[0];
        std::vector<Figures> all(kCases);
        std::vector<std::vector<double>> pressP95(kCases), requestP95(kCases), imageLinkP95(kCases);
        for (int round = 0; round < kRounds && ok; ++round) {
            for (size_t c = 0; c < kCases; ++c) {
                Figures figures;
                std::vector<double> imageLink;
                if (!bench.tap(cases[c].kind, switchMs, figures, imageLink)) {
                    std::fprintf(stderr, "a press did not arrive\n");
                    ok = false;
                    break;
                }
                pressP95[c].push_back(keylatency::percentile(figures.presses, 0.95));
                requestP95[c].push_back(keylatency::percentile(figures.requests, 0.95));
                imageLinkP95[c].push_back(keylatency::percentile(imageLink, 0.95));
                all[c].presses.insert(all[c].presses.end(), figures.presses.begin(), figures.presses.end());
                all[c].requests.insert(all[c].requests.end(), figures.requests.begin(), figures.requests.end());
            }
        }
        for (size_t c = 0; ok && c < kCases; ++c) {
            const Figures& figures = all[c];
            const double p95 = roundratios::median(pressP95[c]);
            const double imageLink = roundratios::median(imageLinkP95[c]);
            const double floor = cases[c].kind == Case::Idle ? kIdleFloorMs : imageLink + kImageSlackMs;
            const double target = std::max(floor, keylatency::kLoadRatio * roundratios::median(requestP95[c]));
            std::printf("  %s\n    press p50 %6.2f  p95 %6.2f  max %6.2f ms; in-process request p50 %5.2f  p95 %5.2f "
                        "ms; an image on the link p95 %.2f ms\n    rounds' p95:",
                        cases[c].label, keylatency::percentile(figures.presses, 0.50),
                        keylatency::percentile(figures.presses, 0.95), keylatency::percentile(figures.presses, 1.0),
                        keylatency::percentile(figures.requests, 0.50), keylatency::percentile(figures.requests, 0.95),
                        imageLink);
            for (const double roundP95 : pressP95[c])
                std::printf(" %.2f", roundP95);
            const bool met = p95 <= target;
            std::printf(" ms; median %.2f ms (target: at most %.1f ms): %s\n", p95, target, met ? "met" : "NOT met");
            if (!met && cases[c].kind != Case::Idle)
                // A report is read before the next task: under load it waits
                // only for the image being written.
                std::printf("    more than the image being written: the press waited behind the page or the GUI "
                            "thread\n");
            ok = ok && met;
        }
    }

    manager.Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sim.reset();
    std::printf("  %s\n", ok ? "PASS" : "FAIL: a target is missed");
    return ok ? 0 : 1;
}
