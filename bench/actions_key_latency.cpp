// Key press to action start through the whole program path on a simulated
// 15-key keypad: from the keypad sending a press to the start of
// ProcessKeyDown of the action on that key (I/O thread read, device manager,
// model manager, grid model: pressed look queued, usage record, action
// call). p50 and p95 over a few hundred taps, idle and while the grid model
// refreshes the whole page (15 images, 2 ms per report write). The I/O
// thread waits for the report itself: target p95 at most 10 ms in both
// cases, printed beside the 50 ms key poll this replaced. The GUI thread
// waits in its event loop, so the figure holds no wait of the bench's own.
#include "ActionsBenchSupport.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreatorTesting.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <random>

using namespace actionsbench;
using namespace simkeypad;

namespace {

constexpr int kTaps = 300;
constexpr double kPollIntervalMs = 50.0; // the key poll interval of the former design, for comparison
constexpr double kTargetP95Ms = 10.0;
constexpr std::chrono::milliseconds kWriteLatency{2};
const std::string kBenchIdentifier = "com.korvain.tessalypad.system.hotkey";

int gStarted = 0;
Clock::time_point gStartedAt;
QEventLoop* gLoop = nullptr;

// A configured action that notes when its key-down starts.
class BenchAction : public KTXAction
{
public:
    using KTXAction::KTXAction;
    bool ProcessKeyDown() override
    {
        gStartedAt = Clock::now();
        ++gStarted;
        if (gLoop)
            gLoop->quit();
        return true;
    }
    bool isConfigured() const override { return true; }
};

struct Run
{
    std::vector<double> latencies;
    bool ok = true;
};

// Runs the GUI thread's event loop until an action started after `before`
// starts; false at the deadline.
bool runUntilStarted(int before)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(static_cast<int>(kDeadline.count()));
    gLoop = &loop;
    while (gStarted <= before && deadline.isActive())
        loop.exec();
    gLoop = nullptr;
    return gStarted > before;
}

Run tap(KTXActionsGridViewModel& model, SimKeypad& pad, const std::string& id, bool load)
{
    SimHid& sim = SimHid::instance();
    std::mt19937 random(load ? 2 : 1);
    // Under upload the press lands while the page's images are written: the
    // two pages alternate (their titles differ, so every key's image is
    // written anew) and the press comes before the last image is out.
    const int uploadMs = 15 * static_cast<int>(kWriteLatency.count());
    std::uniform_int_distribution<int> phase(0, load ? uploadMs * 2 / 3 : static_cast<int>(kPollIntervalMs));
    Run run;
    for (int i = 0; i < kTaps; ++i) {
        if (load)
            model.SetDisplayedProfile(i % 2 ? "PAGE" : "OTHER", false);
        sim.waitUntil([] { return false; }, std::chrono::milliseconds(phase(random)));
        const int before = gStarted;
        const Clock::time_point start = Clock::now();
        pad.press(0, 0);
        if (!runUntilStarted(before)) {
            run.ok = false;
            return run;
        }
        run.latencies.push_back(std::chrono::duration<double, std::milli>(gStartedAt - start).count());
        pad.release(0, 0);
        sim.waitUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(kPollIntervalMs) + 5));
        if (load && !sim.waitUntil([&] { return uploadsIdle(id); }, kDeadline)) {
            run.ok = false;
            return run;
        }
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateFolders folders;
    QGuiApplication app(argc, argv);
    loadCatalogue();
    KTXActionCreator_SetMakerForTesting(
        kBenchIdentifier, [](const KTXPluginAction* definition, KTXProfileActionSettings* record) -> KTXAction* {
            return new BenchAction(definition, record);
        });

    std::shared_ptr<SimKeypad> pad;
    const std::string id = openKeypad(pad);
    if (id.empty()) {
        std::fprintf(stderr, "the simulated keypad did not open\n");
        return 1;
    }
    // The bench action sits on key (0,0), index 0 ("system.hotkey").
    if (!writePage(folders.store(), "PAGE", id, "Key") || !writePage(folders.store(), "OTHER", id, "Other")) {
        std::fprintf(stderr, "cannot write the page\n");
        return 1;
    }
    KTXProfileManager::GetInstance()->LoadProfilesInFolder(folders.store());
    // Key events go the program's way: device manager, model manager, the
    // device's grid model.
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    KTXActionsGridViewModel& model = *models->GetModelForDevice(id, false);
    QObject::connect(KTXDeviceManager::GetInstance(), &KTXDeviceManager::reportKeyPressed, models,
                     &KTXMultiDevicesModelManager::onKeyPressed);
    QObject::connect(KTXDeviceManager::GetInstance(), &KTXDeviceManager::reportKeyReleased, models,
                     &KTXMultiDevicesModelManager::onKeyReleased);
    pad->setWriteLatency(kWriteLatency);
    model.SetDisplayedProfile("PAGE", false);
    SimHid::instance().waitUntil([&] { return uploadsIdle(id); }, kDeadline);
    if (model.GetActionUUIDAtIndex(0) != kBenchIdentifier) {
        std::fprintf(stderr, "the bench action is not on key 0\n");
        return 1;
    }

    std::printf("key press to the start of the action's key-down, %d taps each\n", kTaps);
    std::printf("  %lld ms per report write; target: p95 at most %.0f ms idle and under upload\n",
                static_cast<long long>(kWriteLatency.count()), kTargetP95Ms);
    bool ok = true;
    for (bool load : {false, true}) {
        const int imagesBefore = pad->imageCount();
        const Run run = tap(model, *pad, id, load);
        const int images = pad->imageCount() - imagesBefore;
        if (load && run.ok && images < 15 * kTaps) {
            std::printf("  only %d images were written under upload (at least %d expected)\n", images, 15 * kTaps);
            ok = false;
        }
        if (!run.ok) {
            std::fprintf(stderr, "a press did not reach its action\n");
            ok = false;
            break;
        }
        const double p50 = percentile(run.latencies, 0.50);
        const double p95 = percentile(run.latencies, 0.95);
        std::printf("  %-34s p50 %6.2f ms  p95 %6.2f ms (%.2f of the target; %.2f of the former %.0f ms poll)\n",
                    load ? "while the page's 15 images upload:" : "idle:", p50, p95, p95 / kTargetP95Ms,
                    p95 / kPollIntervalMs, kPollIntervalMs);
        if (p95 > kTargetP95Ms) {
            std::printf("  target missed: p95 above %.0f ms\n", kTargetP95Ms);
            ok = false;
        }
    }

    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXDeviceManager::GetInstance()->Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SimHid::instance().reset();
    return ok ? 0 : 1;
}
