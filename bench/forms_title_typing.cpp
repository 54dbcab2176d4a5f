// Typing a key title in the property form on a simulated 15-key keypad: every
// keystroke stores the title, saves the page (every key's record and the
// manifest), redraws the form's icon and, through the key grid, the key's
// cell and its image on the keypad. Prints the time per keystroke, from the
// key press until the form's icon has repainted and the new image is on the
// keypad (median and p95 over a few hundred, typed and erased in turn), and
// its ratio to a bare save of the same page timed next to each keystroke. Target: under 16 ms per keystroke (one frame
// at 60 Hz), judged on the median; the p95 shows how much a loaded disk adds.
#include "ActionsBenchSupport.h"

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

constexpr int kKeystrokes = 400;
constexpr double kFrameMs = 16.0;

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
    for (int i = 0; i < kKeystrokes && complete; ++i) {
        Clock::time_point start = Clock::now();
        page->Save();
        saves.push_back(msSince(start));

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
        strokes.push_back(msSince(start));
        if (!complete)
            std::fprintf(stderr, "keystroke %d: %s\n", i,
                         iconPaints.count > paintsBefore ? "the key's image never reached the keypad"
                                                         : "the form's icon was never repainted");
    }
    const int images = pad->imageCount() - imagesBefore;

    const double save = median(saves);
    const double strokeMedian = median(strokes);
    const double strokeP95 = percentile(strokes, 0.95);
    std::printf("title typing in the property form (%d keystrokes, page of 15 keys)\n", kKeystrokes);
    std::printf("  bare page save:      median %.3f ms\n", save);
    std::printf("  keystroke:           median %.3f ms, p95 %.3f ms (target < %.0f ms)\n", strokeMedian, strokeP95,
                kFrameMs);
    std::printf("  ratio keystroke/save: %.2f (median), %.2f (p95)\n", strokeMedian / save, strokeP95 / save);
    std::printf("  key images sent to the keypad: %d for %d keystrokes\n", images, static_cast<int>(strokes.size()));
    const bool met = complete && strokeMedian < kFrameMs;
    std::printf("  %s\n", met        ? "PASS: a keystroke takes less than one frame"
                          : complete ? "FAIL: a keystroke takes more than one frame"
                                     : "FAIL: a keystroke did not complete");

    createPropertyInspector(&view, nullptr, position, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KTXDeviceManager::GetInstance()->Stop();
    return met ? 0 : 2;
}
