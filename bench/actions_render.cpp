// Cost of one key image: the grid model's render of a key for the keypad
// (its state picture loaded from the plugin, scaled to 72 x 72, the title
// written in bold with its outline) with a title drawn for the first time,
// on a picture decoded before and on one decoded anew; and the conversion of
// the rendered image to the 15-key keypad's layout.
//
// Each figure is judged against a baseline measured in the same round, so
// that a slower or busier machine moves both alike:
// - a new title on a picture decoded before, against the same title drawn
//   the plain way with Qt on a copy of the same picture (the glyphs' outlines
//   as a path, stroked with a pen 2 pixels wide, then filled);
// - a new title on a picture decoded anew, against the bare decoding of the
//   same picture followed by that plain title;
// - the conversion, against the least a conversion does: the picture turned
//   into the keypad's orientation and encoded as BMP.
// Each round gives every ratio (subject / baseline, 15 keys each); the
// median of the rounds' ratios is judged. The microseconds per key are shown
// beside them.
#include "ActionsBenchSupport.h"
#include "PlainKeyImage.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXKeyImageRenderer.h"
#include "device/comm/KTXCommUploadIconTask.h"
#include "device/drivers/KTXHW63TQB5507Imp.h"
#include "gui/PixmapOverlay.h"
#include "profiles/KTXProfile.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

using namespace actionsbench;

namespace {

constexpr int kRounds = 300;
// The targets: at most these times the baseline (measured here: about
// 0.22, 0.53 and 1.12).
constexpr double kTitleTarget = 0.4;
constexpr double kDecodedTitleTarget = 0.75;
constexpr double kConversionTarget = 1.3;

// The least a conversion does: the picture in the keypad's orientation,
// encoded as BMP.
QByteArray bareConversion(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArrayLiteral("BMP"));
    writer.write(image.convertToFormat(QImage::Format_RGB888).mirrored(true, true));
    return bytes;
}

// Prints a figure's median ratio against its target; whether it is met.
bool judge(const char* what, const std::vector<double>& ratios, double target)
{
    const double ratio = median(ratios);
    const bool met = ratio <= target;
    std::printf("  %s: %.3f x (target: at most %.2f): %s\n", what, ratio, target, met ? "met" : "NOT met");
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateFolders folders;
    QGuiApplication app(argc, argv);
    loadCatalogue();
    if (!writePage(folders.store(), "PAGE", "@(1)[4617/1/TPK000000001]", "Key")) {
        std::fprintf(stderr, "cannot write the page\n");
        return 1;
    }
    KTXProfileManager::GetInstance()->LoadProfilesInFolder(folders.store());
    const KTXProfile* page = KTXProfileManager::GetInstance()->FindProfile("PAGE");
    if (!page) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    std::vector<std::unique_ptr<KTXAction>> actions;
    std::vector<QString> pictures;
    for (int index = 0; index < 15; ++index) {
        const KTXKeyPosition position{index % 5, index / 5};
        const KTXProfileActionSettings* record = page->GetActionSettingsAt(position);
        actions.emplace_back(KTXActionCreator::CreateNewAction(record->UUID, record->Clone().release()));
        pictures.push_back(QString::fromStdString(actions.back()->stateImagePath(0, false)));
    }

    KTXHW63TQB5507Imp driver(MakeDeviceForModel("63TQB5507"));
    driver.AdaptToFirmware("1.0.170134");
    const KTXHWCommCaps caps = driver.GetCaps();

    // Each round gives every key a title never drawn before and drops the
    // decoded pictures, so that nothing of the render is reused: that render
    // is the one judged. The same keys rendered again right after (titles
    // and pictures kept) and the bare decoding of the same pictures are
    // measured in the same round.
    std::vector<double> rendered;
    std::vector<double> again;
    std::vector<double> titled;
    std::vector<double> loaded;
    std::vector<double> converted;
    std::vector<double> plainTitled;
    std::vector<double> bareConverted;
    std::vector<double> titleRatios;
    std::vector<double> decodedTitleRatios;
    std::vector<double> conversionRatios;
    std::vector<QImage> decoded;
    for (const QString& picture : pictures)
        decoded.push_back(QImage(picture).convertToFormat(QImage::Format_RGB32));
    size_t bytes = 0;
    auto setTitles = [&](const std::string& suffix) {
        for (int index = 0; index < 15; ++index)
            actions[static_cast<size_t>(index)]->SetTitle("Key " + std::to_string(index) + "\n" + suffix);
    };
    auto render = [&](int index) {
        return renderActionKeyImageForCurrentState(page, {index % 5, index / 5},
                                                   actions[static_cast<size_t>(index)].get(), false, true);
    };
    // The time per key of one piece of work done for each of the 15 keys.
    auto perKeyUs = [](const std::function<void(int)>& work) {
        const Clock::time_point start = Clock::now();
        for (int index = 0; index < 15; ++index)
            work(index);
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 15;
    };
    for (int round = 0; round <= kRounds; ++round) {
        setTitles(std::to_string(round));
        forgetCachedKeyPictures();
        std::vector<QPixmap> keys;
        const double renderUs = perKeyUs([&](int index) { keys.push_back(render(index)); });
        const double againUs = perKeyUs([&](int index) { bytes += static_cast<size_t>(render(index).width()); });
        setTitles(std::to_string(round) + "b");
        const double titleUs = perKeyUs([&](int index) { bytes += static_cast<size_t>(render(index).width()); });
        const double plainUs = perKeyUs([&](int index) {
            QImage key = decoded[static_cast<size_t>(index)].copy();
            drawPlainTitle(key, QString::fromStdString(actions[static_cast<size_t>(index)]->GetTitle()));
            bytes += static_cast<size_t>(key.width());
        });
        const double loadUs = perKeyUs(
            [&](int index) { bytes += static_cast<size_t>(QImage(pictures[static_cast<size_t>(index)]).width()); });

        std::vector<QImage> images;
        for (const QPixmap& key : keys)
            images.push_back(key.toImage());
        const double convertUs = perKeyUs([&](int index) {
            bytes += static_cast<size_t>(
                KTXCommUploadIconTask::ConvertForDevice(images[static_cast<size_t>(index)], 0, 0, caps).size());
        });
        const double bareUs = perKeyUs([&](int index) {
            bytes += static_cast<size_t>(bareConversion(images[static_cast<size_t>(index)]).size());
        });
        if (round > 0) {
            rendered.push_back(renderUs);
            again.push_back(againUs);
            titled.push_back(titleUs);
            loaded.push_back(loadUs);
            converted.push_back(convertUs);
            plainTitled.push_back(plainUs);
            bareConverted.push_back(bareUs);
            titleRatios.push_back(titleUs / plainUs);
            decodedTitleRatios.push_back(renderUs / (loadUs + plainUs));
            conversionRatios.push_back(convertUs / bareUs);
        }
    }
    if (bytes == 0) {
        std::fprintf(stderr, "nothing was rendered\n");
        return 1;
    }
    std::printf("key image for the keypad (picture, title, outline), median of %d rounds of 15 keys, each against "
                "its baseline in the same round\n",
                kRounds);
    std::printf("  a new title on a picture decoded before: %.1f us per key; the plain title: %.1f us\n",
                median(titled), median(plainTitled));
    std::printf("  a new title on a picture decoded anew: %.1f us per key; the bare decoding %.1f us and the plain "
                "title after it\n",
                median(rendered), median(loaded));
    std::printf("  the same keys rendered again (title and picture kept): %.1f us per key\n", median(again));
    std::printf("  conversion to the keypad's layout: %.1f us per key; turned and encoded as BMP alone: %.1f us\n",
                median(converted), median(bareConverted));
    bool met = judge("a new title on a picture decoded before, to the plain title", titleRatios, kTitleTarget);
    met = judge("a new title on a picture decoded anew, to the bare decoding and the plain title", decodedTitleRatios,
                kDecodedTitleTarget) &&
          met;
    met = judge("conversion, to turning and encoding alone", conversionRatios, kConversionTarget) && met;
    std::printf("  %s\n", met ? "PASS" : "FAIL: a target is missed");
    actions.clear();
    KTXProfileManager::GetInstance()->UnloadProfiles();
    return met ? 0 : 1;
}
