// Cost of one key image: the grid model's render of a key for the keypad
// (its state picture loaded from the plugin, scaled to 72 x 72, the title
// written in bold with its outline) with a title drawn for the first time,
// on a picture decoded before and on one decoded anew; and the conversion of
// the rendered image to the 15-key keypad's layout.
//
// Decoding a 72-pixel PNG is the image library's work and takes about as
// long as the whole budget by itself (libpng alone: about 80 us here), so the
// render on a picture decoded anew is judged by what it adds to the bare
// decoding of the same picture, measured in the same round. Targets: at
// most 100 us per key for a new title on a picture decoded before, at most
// 100 us per key beside the decoding for a new title on a picture decoded
// anew, at most 40 us for the conversion.
#include "ActionsBenchSupport.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXKeyImageRenderer.h"
#include "device/comm/KTXCommUploadIconTask.h"
#include "device/drivers/KTXHW63TQB5507Imp.h"
#include "profiles/KTXProfile.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <functional>

using namespace actionsbench;

namespace {

constexpr int kRounds = 300;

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
        const double loadUs = perKeyUs(
            [&](int index) { bytes += static_cast<size_t>(QImage(pictures[static_cast<size_t>(index)]).width()); });

        std::vector<QImage> images;
        for (const QPixmap& key : keys)
            images.push_back(key.toImage());
        const double convertUs = perKeyUs([&](int index) {
            bytes += static_cast<size_t>(
                KTXCommUploadIconTask::ConvertForDevice(images[static_cast<size_t>(index)], 0, 0, caps).size());
        });
        if (round > 0) {
            rendered.push_back(renderUs);
            again.push_back(againUs);
            titled.push_back(titleUs);
            loaded.push_back(loadUs);
            converted.push_back(convertUs);
        }
    }
    if (bytes == 0) {
        std::fprintf(stderr, "nothing was rendered\n");
        return 1;
    }
    const double renderUs = median(rendered);
    const double decodeUs = median(loaded);
    const double titleUs = median(titled);
    const double convertUs = median(converted);
    const bool met = titleUs <= 100.0 && renderUs - decodeUs <= 100.0 && convertUs <= 40.0;
    std::printf("key image for the keypad (picture, title, outline), median of %d rounds of 15 keys\n", kRounds);
    std::printf("  a new title on a picture decoded before: %.1f us per key (target: at most 100)\n", titleUs);
    std::printf("  a new title on a picture decoded anew: %.1f us per key, %.1f us beside decoding the bare picture "
                "(%.1f us; target: at most 100 beside it), %.2f x the decoding\n",
                renderUs, renderUs - decodeUs, decodeUs, renderUs / decodeUs);
    std::printf("  the same keys rendered again (title and picture kept): %.1f us per key\n", median(again));
    std::printf("  conversion to the keypad's layout: %.1f us per key (target: at most 40)\n", convertUs);
    std::printf("  %s\n", met ? "PASS" : "FAIL: a target is missed");
    actions.clear();
    KTXProfileManager::GetInstance()->UnloadProfiles();
    return met ? 0 : 1;
}
