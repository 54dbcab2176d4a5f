// Typing a key title in the property form on a simulated 15-key keypad: every
// keystroke stores the title, saves the page (every key's record and the
// manifest), redraws the form's icon and, through the key grid, the key's
// cell and its image on the keypad. Prints the time per keystroke, from the
// key press until the form's icon has repainted and the new image is on the
// keypad (median and p95 over a few hundred, typed and erased in turn), and
// its ratio to the same work done the plain way next to each keystroke: a
// bare save of the page (the disk's part), the key's picture with the new
// title drawn with Qt alone (PlainKeyImage.h) and sent to the keypad (the
// processor's and the link's), and a repaint of the form's icon. A
// keystroke is mostly the processor's work on a fast disk and mostly the
// disk's on a slow one: a baseline that holds both parts moves with it
// either way. Judged is that ratio, not a time of its own, so that a slower
// or busier machine does not decide the verdict: the keystrokes go in
// rounds, each round's ratio is the median of its keystrokes' ratios, and
// the median of the rounds' ratios must stay at most kRatioTarget
// (RoundRatios.h). The times are printed beside it, the bare save's too,
// with whether a keystroke took less than one frame at 60 Hz here; the p95
// shows how much a loaded disk adds.
#include "ActionsBenchSupport.h"
#include "PlainKeyImage.h"
#include "RoundRatios.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "editor/DetailView.h"
#include "editor/KeyItemGridView.h"
#include "editor/PropertyInspectorBase.h"
#include "profiles/KTXProfile.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>

using namespace actionsbench;

namespace {

constexpr int kRounds = 8;
constexpr int kKeystrokesPerRound = 60;
constexpr int kKeystrokes = kRounds * kKeystrokesPerRound;
constexpr double kFrameMs = 16.0;
constexpr double kRatioTarget = 1.5;

// Counts the paint events of the widget it filters.
class PaintCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateFolders folders;
    QApplication app(argc, argv);
    loadCatalogue();

    std::shared_ptr<simkeypad::SimKeypad> pad;
    const std::string id = openKeypad(pad);
    if (id.empty() || !writePage(folders.store(), "P", id, "Key")) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    KTXProfileManager::GetInstance()->LoadProfilesInFolder(folders.store());
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    KTXActionsGridViewModel* model = models->GetModelForDevice(id, false);
    models->SetDisplayedDeviceUUID(id);
    model->SetDisplayedProfile("P", true);
    simkeypad::SimHid& sim = simkeypad::SimHid::instance();
    if (!sim.waitUntil([&] { return uploadsIdle(id); }, kDeadline)) {
        std::fprintf(stderr, "the page did not reach the keypad\n");
        return 1;
    }

    // The key grid and the form of the website key (1,0), as the program
    // opens it.
    KeyItemGridView view;
    const KTXKeyPosition position{1, 0};
    createPropertyInspector(&view, model->GetDisplayedProfile(), position, model->GetActionAtPosition(position));
    PropertyInspectorBase* form = view.detailViewForm();
    if (!form || !form->mTitleEdit) {
        std::fprintf(stderr, "no form\n");
        return 1;
    }
    view.show();
    form->show();
    if (!QTest::qWaitForWindowExposed(&view) || !form->mIconLabel->isVisible()) {
        std::fprintf(stderr, "the form's icon is not on screen\n");
        return 1;
    }
    form->mTitleEdit->setFocus();
    form->mTitleEdit->moveCursor(QTextCursor::End);

    // Keystrokes (ten letters typed, then erased, in turn), each timed until
    // the form's icon has repainted and the key's new image is on the
    // keypad, and each next to the plain work of the same page and key, so
    // that both sides see the same state of the machine.
    PaintCounter iconPaints;
    form->mIconLabel->installEventFilter(&iconPaints);
    KTXProfile* page = model->GetDisplayedProfile();
    KTXDeviceManager* devices = KTXDeviceManager::GetInstance();
    const int keyIndex = position.column + position.row * 5;
    std::vector<double> saves;
    std::vector<double> plains;
    std::vector<double> strokes;
    const int imagesBefore = pad->imageCount();
    bool complete = true;
    const roundratios::Rounds rounds =
        roundratios::measureRounds(kRounds, kKeystrokesPerRound, [&](int round, int pair) {
            const int i = round * kKeystrokesPerRound + pair;
            // The plain work: the page saved, the key's picture (as it shows
            // now) with a title it has not shown drawn on it and sent to the
            // keypad, and the form's icon repainted.
            const QImage picture = model->GetCachedKeyImage(position).toImage();
            const int imagesBeforePlain = pad->imageCount();
            Clock::time_point start = Clock::now();
            page->Save();
            const double save = msSince(start);
            QImage image = picture.copy();
            drawPlainTitle(image, QStringLiteral("Plain\n%1").arg(i));
            devices->UploadKeyImage(id, keyIndex, QPixmap::fromImage(image), 0, 0, KTXCommCallback());
            form->mIconLabel->repaint();
            complete =
                sim.waitUntil([&] { return pad->imageCount() > imagesBeforePlain && uploadsIdle(id); }, kDeadline);
            const double plain = msSince(start);
            saves.push_back(save);
            plains.push_back(plain);
            if (!complete) {
                std::fprintf(stderr, "keystroke %d: the plain image never reached the keypad\n", i);
                return -1.0;
            }

            const bool typing = (i / 10) % 2 == 0;
            const int paintsBefore = iconPaints.count;
            const int imagesBeforeStroke = pad->imageCount();
            start = Clock::now();
            if (typing)
                QTest::keyClick(form->mTitleEdit, static_cast<char>('a' + i % 10));
            else
                QTest::keyClick(form->mTitleEdit, Qt::Key_Backspace);
            complete = sim.waitUntil(
                [&] {
                    return iconPaints.count > paintsBefore && pad->imageCount() > imagesBeforeStroke && uploadsIdle(id);
                },
                kDeadline);
            const double stroke = msSince(start);
            strokes.push_back(stroke);
            if (!complete) {
                std::fprintf(stderr, "keystroke %d: %s\n", i,
                             iconPaints.count > paintsBefore ? "the key's image never reached the keypad"
                                                             : "the form's icon was never repainted");
                return -1.0;
            }
            return stroke / std::max(plain, 1e-6);
        });
    const int images = pad->imageCount() - imagesBefore;

    const double save = median(saves);
    const double plain = median(plains);
    const double strokeMedian = median(strokes);
    const double strokeP95 = percentile(strokes, 0.95);
    std::printf("title typing in the property form (%d keystrokes, page of 15 keys)\n", kKeystrokes);
    std::printf("  bare page save:      median %.3f ms\n", save);
    std::printf("  the plain work (the bare save, a plain key image sent, the icon repainted): median %.3f ms\n",
                plain);
    std::printf("  keystroke:           median %.3f ms, p95 %.3f ms (%s one frame, %.0f ms, here)\n", strokeMedian,
                strokeP95, strokeMedian < kFrameMs ? "less than" : "more than", kFrameMs);
    std::printf("  keystroke/bare save of the medians: %.2f (median), %.2f (p95)\n", strokeMedian / save,
                strokeP95 / save);
    std::printf("  key images sent to the keypad: %d for %d keystrokes\n", images, static_cast<int>(strokes.size()));
    std::printf("  ratio keystroke/plain work, %d rounds of %d keystrokes each beside its plain work: ", kRounds,
                kKeystrokesPerRound);
    const bool met = roundratios::printRounds("", rounds, kRatioTarget);
    std::printf("  %s\n", met        ? "PASS: a keystroke costs at most the target's number of its plain work"
                          : complete ? "FAIL: a keystroke costs more than the target's number of its plain work"
                                     : "FAIL: a keystroke did not complete");

    createPropertyInspector(&view, nullptr, position, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KTXDeviceManager::GetInstance()->Stop();
    return met ? 0 : 2;
}
