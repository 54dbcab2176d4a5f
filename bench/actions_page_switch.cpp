// A page switch end to end on a simulated 15-key keypad: from
// SetDisplayedProfile until all 15 images of the new page are complete on
// the keypad (actions built, every key rendered, queued, converted and
// written), as a ratio to the least the link allows for 15 images (two
// report writes each with the 1 ms pause between them, slept in the same
// round as bench/comm_upload measures it), and as a ratio to the same 15
// images made and sent the plain way in the same round: each key's picture
// (decoded before) with a new title drawn with Qt alone (PlainKeyImage.h),
// queued as soon as it is drawn. That baseline holds both parts of a
// switch, the processor's and the link's, so that neither a slower
// processor nor a slower link moves the ratio. Every switch writes exactly
// 15 images, one per key. The switches go between two pages of 15 titled
// keys; each switch is paired with the plain images measured right after
// it, and 15 rounds of 31 pairs each give the median of their pairs' ratios
// (switch / plain images). The ratio to the link-bound minimum and to the
// uploads of images rendered before are shown beside them, measured in
// each round's first pair.
//
// Targets: exactly 15 images per switch, and the median of the rounds'
// ratios at most kTarget (RoundRatios.h). The link's sleeps make most of a
// switch, and on a loaded machine they oversleep by chance: measured here
// on a machine shared with several builds and test runs (load 12 to 100
// on 8 cores), single rounds range from 0.83 to 1.15 and the median of a
// run from 0.98 to 1.02. The target of 1.05 stays above that; a switch that
// writes an image more, pauses longer on the link, or keeps the link idle
// for several milliseconds of its own work (a twentieth of the switch)
// misses it.
#include "ActionsBenchSupport.h"
#include "PlainKeyImage.h"
#include "RoundRatios.h"

#include "actions/KTXActionsGridViewModel.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

using namespace actionsbench;
using namespace simkeypad;

namespace {

constexpr int kRounds = 15;
constexpr int kPairs = 31;
constexpr std::chrono::milliseconds kWriteLatency{2};
constexpr double kTarget = 1.05;

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateFolders folders;
    QGuiApplication app(argc, argv);
    ObsChannelRunning obsChannel;
    loadCatalogue();

    std::shared_ptr<SimKeypad> pad;
    const std::string id = openKeypad(pad);
    if (id.empty()) {
        std::fprintf(stderr, "the simulated keypad did not open\n");
        return 1;
    }
    if (!writePage(folders.store(), "PAGEA", id, "Alpha") || !writePage(folders.store(), "PAGEB", id, "Beta")) {
        std::fprintf(stderr, "cannot write the pages\n");
        return 1;
    }
    KTXProfileManager::GetInstance()->LoadProfilesInFolder(folders.store());
    KTXActionsGridViewModel model(id);
    pad->setWriteLatency(kWriteLatency);
    SimHid& sim = SimHid::instance();

    std::vector<double> ratios;
    std::vector<double> nominal;
    std::vector<double> elapsed;
    std::vector<double> uploadsAlone;
    std::vector<double> plainImages; // the plain images' time, to the link-bound minimum
    std::vector<double> callMs;      // SetDisplayedProfile until it returns
    int wrongCounts = 0;
    int switches = 0;
    // One switch to the other page: the milliseconds until its 15 images are
    // on the keypad, -1 when they never arrive.
    const auto switchPage = [&]() -> double {
        const int before = pad->imageCount();
        const Clock::time_point start = Clock::now();
        model.SetDisplayedProfile(switches++ % 2 ? "PAGEB" : "PAGEA", false);
        callMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!sim.waitUntil([&] { return pad->imageCount() >= before + 15; }, kDeadline)) {
            std::fprintf(stderr, "the page did not arrive\n");
            return -1;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        sim.waitUntil([&] { return uploadsIdle(id); }, kDeadline);
        if (pad->imageCount() - before != 15) {
            std::fprintf(stderr, "switch %d wrote %d images\n", switches, pad->imageCount() - before);
            ++wrongCounts;
        }
        return ms;
    };
    // The first switch loads the pictures.
    if (switchPage() < 0)
        return 1;
    callMs.clear();
    // The keys' pictures for the plain images, decoded before as the
    // switch's are: the images the keys show now.
    std::vector<QImage> pictures;
    for (int key = 0; key < 15; ++key)
        pictures.push_back(model.GetCachedKeyImage({key % 5, key / 5}).toImage());
    std::vector<double> alone; // the switch's time to the uploads alone
    // The figures beside the verdict (the link-bound minimum and the uploads
    // alone) are measured in each round's first pair only, so that the
    // rounds hold more pairs in the same time.
    const roundratios::Rounds switchToPlain = roundratios::measureRounds(kRounds, kPairs, [&](int, int pair) {
        const bool withFigures = pair == 0;
        const double link = withFigures ? linkMs(kWriteLatency) : 0;
        const double ms = switchPage();
        if (ms < 0)
            return -1.0;
        elapsed.push_back(ms);
        if (withFigures) {
            ratios.push_back(ms / link);
            nominal.push_back(ms / (30.0 * static_cast<double>(kWriteLatency.count()) + 15.0));
        }

        // The same 15 images made the plain way and sent straight to the
        // device manager, each as soon as it is drawn: every key's picture
        // with a title it has not shown yet.
        const double link3 = withFigures ? linkMs(kWriteLatency) : 0;
        const int before3 = pad->imageCount();
        const Clock::time_point start3 = Clock::now();
        for (int key = 0; key < 15; ++key) {
            QImage image = pictures[static_cast<size_t>(key)].copy();
            drawPlainTitle(image, QStringLiteral("Plain %1\n%2").arg(key + 1).arg(switches));
            KTXDeviceManager::GetInstance()->UploadKeyImage(id, key, QPixmap::fromImage(image), 0, 0,
                                                            KTXCommCallback());
        }
        if (!sim.waitUntil([&] { return pad->imageCount() >= before3 + 15; }, kDeadline)) {
            std::fprintf(stderr, "the plain images did not arrive\n");
            return -1.0;
        }
        const double plainMs = std::chrono::duration<double, std::milli>(Clock::now() - start3).count();
        sim.waitUntil([&] { return uploadsIdle(id); }, kDeadline);
        if (!withFigures)
            return ms / plainMs;
        plainImages.push_back(plainMs / link3);

        // The page's 15 images, already rendered, each on the key after its
        // own (so that no key is sent what it shows), straight to the device
        // manager: what the uploads alone take in this pair.
        const double link2 = linkMs(kWriteLatency);
        const int before2 = pad->imageCount();
        const Clock::time_point start2 = Clock::now();
        for (int key = 0; key < 15; ++key) {
            const int other = (key + 1) % 15;
            KTXDeviceManager::GetInstance()->UploadKeyImage(id, key, model.GetCachedKeyImage({other % 5, other / 5}), 0,
                                                            0, KTXCommCallback());
        }
        if (!sim.waitUntil([&] { return pad->imageCount() >= before2 + 15; }, kDeadline)) {
            std::fprintf(stderr, "the uploads did not arrive\n");
            return -1.0;
        }
        const double aloneMs = std::chrono::duration<double, std::milli>(Clock::now() - start2).count();
        uploadsAlone.push_back(aloneMs / link2);
        sim.waitUntil([&] { return uploadsIdle(id); }, kDeadline);
        alone.push_back(ms / aloneMs);
        return ms / plainMs;
    });
    if (switchToPlain.failed)
        return 1;

    const double ratio = median(ratios);
    std::printf("page switch to all 15 images on the keypad, %lld ms per report write, %d rounds of %d switches\n",
                static_cast<long long>(kWriteLatency.count()), kRounds, kPairs);
    std::printf("  %.1f ms (the median of every switch); %.3f x the link-bound minimum measured in the same run; "
                "%.3f x the nominal %lld ms (the medians of each round's first switch)\n",
                median(elapsed), ratio, median(nominal), 30LL * kWriteLatency.count() + 15);
    std::printf("  SetDisplayedProfile returns after %.2f ms\n", median(callMs));
    std::printf("  the uploads alone (15 rendered images queued at once, in each round's first pair): %.3f x the "
                "link-bound minimum; the page switch takes %.3f x that\n",
                median(uploadsAlone), median(alone));
    std::printf("  the 15 images made the plain way and sent: %.3f x the link-bound minimum; the page switch takes "
                "%.3f x that\n",
                median(plainImages), switchToPlain.median());
    const bool inTime = roundratios::printRounds("    ", switchToPlain, kTarget);
    std::printf("  images written per switch: %s\n", wrongCounts ? "not always 15" : "15 every time");

    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXDeviceManager::GetInstance()->Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sim.reset();
    const bool met = inTime && wrongCounts == 0;
    std::printf("  %s\n", met ? "PASS" : "FAIL: a target is missed");
    return met ? 0 : 1;
}
