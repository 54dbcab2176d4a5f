// Typing a key title in the property form on a simulated 15-key keypad: every
// keystroke stores the title, saves the page (every key's record and the
// manifest), redraws the form's icon and, through the key grid, the key's
// cell and its image on the keypad. Prints the time per keystroke, from the
// key press until the form's icon has repainted and the new image is on the
// keypad (median and p95 over a few hundred, typed and erased in turn), and
// its ratio to a bare save of the same page timed next to each keystroke.
// Judged is that ratio, not a time of its own, so that a slower or busier
// machine does not decide the verdict: the keystrokes go in rounds, each
// round's ratio is the median of its keystrokes' ratios, and the median of
// the rounds' ratios must stay at most kRatioTarget (RoundRatios.h). The
// times are printed beside it, with whether a keystroke took less than one
// frame at 60 Hz here; the p95 shows how much a loaded disk adds.
#include "ActionsBenchSupport.h"
#include "RoundRatios.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "editor/DetailView.h"
#include "editor/KeyItemGridView.h"
#include "editor/PropertyInspectorBase.h"
#include "profiles/KTXProfile.h"

#include <QApplication>
#include <QTest>

using namespace actionsbench;

namespace {

constexpr int kRounds = 4;
constexpr int kKeystrokesPerRound = 100;
constexpr int kKeystrokes = kRounds * kKeystrokesPerRound;
constexpr double kFrameMs = 16.0;
constexpr double kRatioTarget = 3.0;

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
    // keypad, and each next to a bare save of the same page, so that both
    // sides see the same state of the machine.
    PaintCounter iconPaints;
    form->mIconLabel->installEventFilter(&iconPaints);
    KTXProfile* page = model->GetDisplayedProfile();
    std::vector<double> saves;
    std::vector<double> strokes;
    const int imagesBefore = pad->imageCount();
    bool complete = true;
    const roundratios::Rounds rounds =
        roundratios::measureRounds(kRounds, kKeystrokesPerRound, [&](int round, int pair) {
            const int i = round * kKeystrokesPerRound + pair;
            Clock::time_point start = Clock::now();
            page->Save();
            const double save = msSince(start);
            saves.push_back(save);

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
            return stroke / std::max(save, 1e-6);
        });
    const int images = pad->imageCount() - imagesBefore;

    const double save = median(saves);
    const double strokeMedian = median(strokes);
    const double strokeP95 = percentile(strokes, 0.95);
    std::printf("title typing in the property form (%d keystrokes, page of 15 keys)\n", kKeystrokes);
    std::printf("  bare page save:      median %.3f ms\n", save);
    std::printf("  keystroke:           median %.3f ms, p95 %.3f ms (%s one frame, %.0f ms, here)\n", strokeMedian,
                strokeP95, strokeMedian < kFrameMs ? "less than" : "more than", kFrameMs);
    std::printf("  ratio keystroke/save of the medians: %.2f (median), %.2f (p95)\n", strokeMedian / save,
                strokeP95 / save);
    std::printf("  key images sent to the keypad: %d for %d keystrokes\n", images, static_cast<int>(strokes.size()));
    std::printf("  ratio keystroke/save, %d rounds of %d keystrokes each beside its save: ", kRounds,
                kKeystrokesPerRound);
    const bool met = roundratios::printRounds("", rounds, kRatioTarget);
    std::printf("  %s\n", met        ? "PASS: a keystroke costs at most the target's number of bare page saves"
                          : complete ? "FAIL: a keystroke costs more than the target's number of bare page saves"
                                     : "FAIL: a keystroke did not complete");

    createPropertyInspector(&view, nullptr, position, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KTXDeviceManager::GetInstance()->Stop();
    return met ? 0 : 2;
}
