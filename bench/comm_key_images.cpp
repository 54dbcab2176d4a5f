// Cost of turning key pictures into what the 15-key keypad takes: a 72 x 72
// picture, a mark laid over it (success, alert or progress), fitted to the
// key, turned into the keypad's orientation and encoded as BMP, as the
// upload task does for every image. Prints microseconds per key (the target
// is 300 at most) and the ratio to encoding the bare picture as BMP, which
// is the least any upload costs.
#include "device/KTXDeviceRegistry.h"
#include "device/comm/KTXCommUploadIconTask.h"
#include "device/drivers/KTXHW63TQB5507Imp.h"
#include "resources/TPResources.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeys = 15;
constexpr int kRounds = 300;

QImage keyPicture(int n)
{
    QImage image(72, 72, QImage::Format_RGB888);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x)
            image.setPixel(x, y, qRgb((x * 3 + n * 17) % 256, (y * 3 + n * 5) % 256, (x * 7 + y * 13) % 256));
    return image;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    std::vector<double> converted;
    std::vector<double> bare;
    for (int round = 0; round <= kRounds; ++round) {
        Clock::time_point start = Clock::now();
        for (int n = 0; n < kKeys; ++n)
            bytes += static_cast<size_t>(
                KTXCommUploadIconTask::ConvertForDevice(pictures[static_cast<size_t>(n)], marks[n % 3], 60, caps)
                    .size());
        const double convertUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kKeys;

        start = Clock::now();
        for (int n = 0; n < kKeys; ++n) {
            QByteArray encoded;
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::WriteOnly);
            pictures[static_cast<size_t>(n)].save(&buffer, "BMP");
            bytes += static_cast<size_t>(encoded.size());
        }
        const double bareUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kKeys;
        if (round > 0) { // the first round loads the marks
            converted.push_back(convertUs);
            bare.push_back(bareUs);
        }
    }
    if (bytes == 0) {
        std::fprintf(stderr, "nothing was encoded\n");
        return 1;
    }
    const double perKey = median(converted);
    std::printf("key image conversion (72 x 72, mark, orientation, BMP), median of %d rounds of %d keys\n", kRounds,
                kKeys);
    std::printf("  %.1f us per key (target: at most 300), %.2f x a bare BMP encoding\n", perKey, perKey / median(bare));
    return perKey <= 300.0 ? 0 : 1;
}
