// Key press to action start through the whole program path on a simulated
// 15-key keypad: from the keypad queuing a press to the start of
// ProcessKeyDown of the action on that key (I/O thread poll, device manager,
// model manager, grid model: pressed look queued, usage record, action call). p50 and p95
// over a few hundred taps, idle and while the grid model refreshes the whole
// page (15 images, 2 ms per report write). Target: p95 under upload at most
// the poll interval + 5 ms, printed as a ratio to the idle p95 of the same
// run (at most 1.1) and to the poll interval.
#include "ActionsBenchSupport.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreatorTesting.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"

#include <QGuiApplication>

#include <random>

using namespace actionsbench;
using namespace simkeypad;

namespace {

constexpr int kTaps = 300;
constexpr double kPollIntervalMs = 50.0;
constexpr std::chrono::milliseconds kWriteLatency{2};
const std::string kBenchIdentifier = "com.korvain.tessalypad.system.hotkey";

int gStarted = 0;
Clock::time_point gStartedAt;

// A configured action that notes when its key-down starts.
class BenchAction : public KTXAction
{
public:
    using KTXAction::KTXAction;
    bool ProcessKeyDown() override
    {
        gStartedAt = Clock::now();
        ++gStarted;
        return true;
    }
    bool isConfigured() const override { return true; }
};

struct Run
{
    std::vector<double> latencies;
    bool ok = true;
};

Run tap(KTXActionsGridViewModel& model, SimKeypad& pad, const std::string& id, bool load)
{
    SimHid& sim = SimHid::instance();
    std::mt19937 random(load ? 2 : 1);
    std::uniform_int_distribution<int> phase(0, static_cast<int>(kPollIntervalMs));
    Run run;
    for (int i = 0; i < kTaps; ++i) {
        if (load)
            model.RefreshAllKeys();
        sim.waitUntil([] { return false; }, std::chrono::milliseconds(phase(random)));
        const int before = gStarted;
        const Clock::time_point start = Clock::now();
        pad.press(0, 0);
        if (!sim.waitUntil([&] { return gStarted > before; }, kDeadline)) {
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
    if (!writePage(folders.store(), "PAGE", id, "Key")) {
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
    std::printf("  poll interval %.0f ms, %lld ms per report write\n", kPollIntervalMs,
                static_cast<long long>(kWriteLatency.count()));
    bool ok = true;
    double idleP95 = 0.0;
    for (bool load : {false, true}) {
        const Run run = tap(model, *pad, id, load);
        if (!run.ok) {
            std::fprintf(stderr, "a press did not reach its action\n");
            ok = false;
            break;
        }
        const double p50 = percentile(run.latencies, 0.50);
        const double p95 = percentile(run.latencies, 0.95);
        if (!load) {
            idleP95 = p95;
            std::printf("  idle:                           p50 %6.1f ms (%.2f of the poll)  p95 %6.1f ms (%.2f)\n", p50,
                        p50 / kPollIntervalMs, p95, p95 / kPollIntervalMs);
        } else {
            std::printf("  while the page's 15 images upload: p50 %6.1f ms (%.2f of the poll)  p95 %6.1f ms (%.2f)\n",
                        p50, p50 / kPollIntervalMs, p95, p95 / kPollIntervalMs);
            std::printf("  p95 under upload / idle p95: %.2f (target: at most 1.1); p95 - poll: %+.1f ms (target: "
                        "at most +5)\n",
                        p95 / idleP95, p95 - kPollIntervalMs);
            if (p95 / idleP95 > 1.1 || p95 > kPollIntervalMs + 5.0)
                ok = false;
        }
    }

    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXDeviceManager::GetInstance()->Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SimHid::instance().reset();
    return ok ? 0 : 1;
}
