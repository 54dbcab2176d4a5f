// Cost of turning key pictures into what the 15-key keypad takes: a 72 x 72
// picture, a mark laid over it (success, alert or progress), fitted to the
// key, turned into the keypad's orientation and encoded as BMP, as the
// upload task does for every image; against encoding the bare picture as
// BMP, the least any upload costs, measured interleaved with it on the same
// pictures.
//
// The verdict is the median of rounds of interleaved pairs (RoundRatios.h),
// each pair the 15 keys converted and the 15 pictures encoded bare, the
// rounds a moment apart, so that a busy stretch of the machine spoils a
// round and not the run, which takes a fraction of a second without the
// pauses. Printed: microseconds per key of both (the medians of every
// pair), every round's ratio and their median.
//
// Target: the median of the rounds' ratios at most kTargetRatio. Measured
// here on a machine shared with several builds and test runs (load 12 to
// 80 on 8 cores): the median of a run is 2.6 to 2.8 x the bare encoding
// (25 to 45 us per key against 10 to 16), single rounds 2.5 to 4.2 x; the
// target of 4 lies two fifths above the highest median (2.83), while a
// conversion twice as slow (5 to 6 x) misses it.
#include "RoundRatios.h"

#include "device/KTXDeviceRegistry.h"
#include "device/comm/KTXCommUploadIconTask.h"
#include "device/drivers/KTXHW63TQB5507Imp.h"
#include "resources/TPResources.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeys = 15;
constexpr int kRounds = 15;
constexpr int kPairs = 40;
constexpr std::chrono::milliseconds kRoundPause{100};
constexpr double kTargetRatio = 4.0;

QImage keyPicture(int n)
{
    QImage image(72, 72, QImage::Format_RGB888);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x)
            image.setPixel(x, y, qRgb((x * 3 + n * 17) % 256, (y * 3 + n * 5) % 256, (x * 7 + y * 13) % 256));
    return image;
}

double usPerKey(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kKeys;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TPResources_Init();

    KTXHW63TQB5507Imp driver(MakeDeviceForModel("63TQB5507"));
    driver.AdaptToFirmware("1.0.170134");
    const KTXHWCommCaps caps = driver.GetCaps();

    std::vector<QImage> pictures;
    for (int n = 0; n < kKeys; ++n)
        pictures.push_back(keyPicture(n));
    const int marks[] = {kKTXUploadSuccessMark, kKTXUploadAlertMark, kKTXUploadPartialSuccessMark};

    size_t bytes = 0;
    const auto convert = [&] {
        for (int n = 0; n < kKeys; ++n)
            bytes += static_cast<size_t>(
                KTXCommUploadIconTask::ConvertForDevice(pictures[static_cast<size_t>(n)], marks[n % 3], 60, caps)
                    .size());
    };
    const auto encodeBare = [&] {
        for (int n = 0; n < kKeys; ++n) {
            QByteArray encoded;
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::WriteOnly);
            pictures[static_cast<size_t>(n)].save(&buffer, "BMP");
            bytes += static_cast<size_t>(encoded.size());
        }
    };
    // The first conversion loads the marks.
    convert();

    std::vector<double> converted;
    std::vector<double> bare;
    const roundratios::Rounds rounds = roundratios::measureRounds(kRounds, kPairs, [&](int round, int pair) {
        if (round > 0 && pair == 0)
            std::this_thread::sleep_for(kRoundPause);
        Clock::time_point start = Clock::now();
        convert();
        converted.push_back(usPerKey(start));
        start = Clock::now();
        encodeBare();
        bare.push_back(usPerKey(start));
        return converted.back() / bare.back();
    });
    if (bytes == 0) {
        std::fprintf(stderr, "nothing was encoded\n");
        return 1;
    }
    std::printf("key image conversion (72 x 72, mark, orientation, BMP) against a bare BMP encoding, %d rounds of %d "
                "pairs of %d keys\n",
                kRounds, kPairs, kKeys);
    std::printf("  %.1f us per key converted, %.1f us encoded bare\n", roundratios::median(converted),
                roundratios::median(bare));
    const bool met = roundratios::printRounds("  ", rounds, kTargetRatio);
    std::printf("  %s\n", met ? "PASS" : "FAIL: the target is missed");
    return met ? 0 : 1;
}
