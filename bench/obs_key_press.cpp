// An OBS scene key pressed on a simulated 15-key keypad: from the keypad
// queuing the press until the fake OBS plugin of the tests has taken
// command 8 from the mailbox, with 300 extra processes of the user running,
// so that each check for a running OBS (made on the press by the grid model
// and again by the key) walks a long process list. In the same run, taps
// alternating with the OBS key's, the live-action benchmark's action on
// another key of the page: from the press to the start of its key-down.
// p50 and p95 of both, two ways: with every check walking the process list,
// and with one look standing for 500 ms as the program does; the two ways
// take their taps in turns, a round of each at a time, so that both meet
// the machine alike.
//
// Both targets are on the program's part of the way, to the press handled
// (the checks, the key-down, the request handed to the channel), and on
// p50s: the rest of the way to the plugin's take is another process's
// wake-up at its 1 ms pace, and the p95 of either way is the walks', both
// of which the machine's load decides, so they are shown and not judged.
// Measured here on a machine shared with several builds and test runs
// (load 12 to 100 on 8 cores):
// - The look that stands spares the walks: the p50 with it at most
//   kSparedTarget of the p50 with every check walking (two walks a
//   press). Measured: 0.08 to 0.26; a third of the presses walk, when the
//   look has expired, and the p50 is one that does not. Checks that look
//   afresh each time come near 1, a look that stands for one press only (a
//   walk at every press) past 0.5, and both miss 0.4.
// - The OBS key's own work: the p50 of its presses that walked no list at
//   most kOwnTarget x the p50 of the bench action's presses (the same way
//   through the keypad, the device manager and the grid model, to the start
//   of its key-down). Measured: 1.4 to 1.8, the key's own work 0.4 to
//   0.8 ms; own work of a millisecond more (a wait for the mailbox's lock,
//   or for an answer of the plugin) misses 2.
//
// The OBS process is a copy of sleep under a name of this run's own, which
// the keys' process check is pointed at (so that tests running meanwhile
// see no "obs"); the check walks the process list as it does for "obs".
#include "ActionsBenchSupport.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreatorTesting.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/integrations/KA_OBSTesting.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/peers/obs/ObsPeerProcess.h"
#include "foundation/DesktopUtilities.h"
#include "support/ProgramCopies.h"

#include <QGuiApplication>

#include <random>

using namespace actionsbench;
using namespace simkeypad;

namespace {

constexpr int kRounds = 3;
constexpr int kTapsPerRound = 50;
constexpr int kHelpers = 300;
// The presses come at a random point of this period.
constexpr double kTapPeriodMs = 50.0;
// The targets (see the comment at the top).
constexpr double kSparedTarget = 0.4;
constexpr double kOwnTarget = 2.0;

// The presses of one way of checking: the OBS key's to the plugin's take,
// to the press handled, and of those that walked no list; the bench
// action's to its key-down.
struct Phase
{
    std::vector<double> obs;
    std::vector<double> handed;
    std::vector<double> fresh;
    std::vector<double> freshHanded;
    std::vector<double> bench;
    int pressesThatWalked = 0;

    void print(const char* label) const
    {
        std::printf("  %s\n", label);
        std::printf("    OBS scene key (to the plugin):       p50 %6.1f ms  p95 %6.1f ms\n", percentile(obs, 0.50),
                    percentile(obs, 0.95));
        std::printf("      of which the press handled:        p50 %6.1f ms  p95 %6.1f ms (%d of %d presses walked "
                    "the list)\n",
                    percentile(handed, 0.50), percentile(handed, 0.95), pressesThatWalked, int(obs.size()));
        if (!fresh.empty())
            std::printf("      presses that walked no list:       p50 %6.1f ms  p95 %6.1f ms\n",
                        percentile(fresh, 0.50), percentile(fresh, 0.95));
        if (!freshHanded.empty())
            std::printf("        of which the press handled:      p50 %6.1f ms  p95 %6.1f ms\n",
                        percentile(freshHanded, 0.50), percentile(freshHanded, 0.95));
        std::printf("    bench action (to its key-down):      p50 %6.1f ms  p95 %6.1f ms\n", percentile(bench, 0.50),
                    percentile(bench, 0.95));
    }
};

// Key (0,0) the bench action, (1,0) an OBS scene key.
bool writeObsPage(const std::string& store, const std::string& deviceId)
{
    const std::string actions =
        R"({"0,0":{"Name":"","Settings":{},"State":0,"States":[{"Title":"Bench"}],"UUID":")" + kBenchIdentifier +
        R"("},"1,0":{"Name":"","Settings":{"sceneCollectionName":"Main","sceneName":"Intro","sourceName":"",)"
        R"("sourceIdStr":""},"State":0,"States":[{"Title":""}],"UUID":"com.korvain.tessalypad.obs.scene"}})";
    return writePageActions(store, "OBS", deviceId, actions);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateFolders folders;
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QGuiApplication app(argc, argv);
    loadCatalogue();
    KTXActionCreator_SetMakerForTesting(
        kBenchIdentifier, [](const KTXPluginAction* definition, KTXProfileActionSettings* record) -> KTXAction* {
            return new BenchAction(definition, record);
        });

    // The helpers first, then "OBS", so that the check walks past them.
    ProgramCopies helpers(QStringLiteral("tp-bench-helper"), kHelpers);
    if (helpers.started() != kHelpers) {
        std::fprintf(stderr, "only %d of %d helper processes started\n", helpers.started(), kHelpers);
        return 1;
    }
    const std::string obsName = "tp-bench-obs-" + std::to_string(QCoreApplication::applicationPid());
    ProgramCopy obs(QString::fromStdString(obsName));
    if (!obs.seen()) {
        std::fprintf(stderr, "the stand-in OBS process is not seen\n");
        return 1;
    }
    int walks = 0;
    const auto lookup = [&obsName, &walks](const std::string& name, std::string* path) {
        ++walks;
        return name == GetObs64ExeName() && isOtherInstanceRunning(obsName, path);
    };
    KA_OBS_SetProcessLookupForTesting(lookup, true);

    ObsPeerProcess peer;
    if (!peer.start()) {
        std::fprintf(stderr, "the fake OBS plugin did not start\n");
        return 1;
    }
    IPC_Thread::GetInstance()->SetDeviceConnected(true);

    std::shared_ptr<SimKeypad> pad;
    const std::string id = openKeypad(pad);
    if (id.empty() || !writeObsPage(folders.store(), id)) {
        std::fprintf(stderr, "the simulated keypad did not open or the page was not written\n");
        return 1;
    }
    KTXProfileManager::GetInstance()->LoadProfilesInFolder(folders.store());
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    KTXActionsGridViewModel& model = *models->GetModelForDevice(id, false);
    QObject::connect(KTXDeviceManager::GetInstance(), &KTXDeviceManager::reportKeyPressed, models,
                     &KTXMultiDevicesModelManager::onKeyPressed);
    QObject::connect(KTXDeviceManager::GetInstance(), &KTXDeviceManager::reportKeyReleased, models,
                     &KTXMultiDevicesModelManager::onKeyReleased);
    // Connected after the model manager: the press of the OBS key is handled
    // (its key-down has handed the request to the channel) when this runs.
    Clock::time_point handedOn;
    QObject::connect(KTXDeviceManager::GetInstance(), &KTXDeviceManager::reportKeyPressed, models,
                     [&handedOn](QString, int keyIndex) {
                         if (keyIndex == 1)
                             handedOn = Clock::now();
                     });
    model.SetDisplayedProfile("OBS", false);
    SimHid::instance().waitUntil([&] { return uploadsIdle(id); }, kDeadline);
    if (model.GetActionUUIDAtIndex(0) != kBenchIdentifier || !model.GetActionAtIndex(1)->isConfigured()) {
        std::fprintf(stderr, "the page is not as written, or the OBS key is not configured\n");
        return 1;
    }
    // The request of the page display.
    spinUntil([&] { return !peer.linesStarting("take rec=0 cmd=5 ").empty(); });

    // One walk of the process list, as each check makes it.
    std::vector<double> scans;
    for (int i = 0; i < 50; ++i) {
        const Clock::time_point start = Clock::now();
        isOtherInstanceRunning(obsName);
        scans.push_back(ms(Clock::now() - start));
    }

    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, static_cast<int>(kTapPeriodMs));
    // Both ways of checking take their taps in turns, a round of each at a
    // time, so that both meet the machine as it is over the run.
    Phase walking;
    Phase looking;
    int lost = 0; // presses that did not arrive within 10 s
    for (int round = 0; round < kRounds; ++round) {
        for (bool cached : {false, true}) {
            KA_OBS_SetProcessLookupForTesting(lookup, cached);
            Phase& figures = cached ? looking : walking;
            for (int i = 0; i < 2 * kTapsPerRound; ++i) {
                const bool obsKey = i % 2 == 0;
                pause(phase(random));
                const size_t taken = peer.linesStarting("take rec=0 cmd=8 ").size();
                const int started = benchKeyDowns().count;
                const int walksBefore = walks;
                const Clock::time_point start = Clock::now();
                pad->press(obsKey ? 1 : 0, 0);
                const bool arrived =
                    obsKey ? spinUntil([&] { return peer.linesStarting("take rec=0 cmd=8 ").size() > taken; })
                           : spinUntil([&] { return benchKeyDowns().count > started; });
                if (!arrived) {
                    // Counted, and left out of the figures.
                    ++lost;
                } else if (obsKey) {
                    figures.obs.push_back(ms(Clock::now() - start));
                    figures.handed.push_back(ms(handedOn - start));
                    if (walks > walksBefore)
                        ++figures.pressesThatWalked;
                    else {
                        figures.fresh.push_back(figures.obs.back());
                        figures.freshHanded.push_back(figures.handed.back());
                    }
                } else {
                    figures.bench.push_back(ms(benchKeyDowns().last - start));
                }
                pad->release(obsKey ? 1 : 0, 0);
                pause(static_cast<int>(kTapPeriodMs) + 5);
                SimHid::instance().waitUntil([&] { return uploadsIdle(id); }, kDeadline);
            }
        }
    }
    if (walking.obs.empty() || walking.bench.empty() || looking.fresh.empty() || looking.bench.empty()) {
        std::fprintf(stderr, "no press arrived, or every press walked the list\n");
        return 1;
    }

    std::printf("keypad press to the plugin's take of command 8, %d taps of each key each way, in %d rounds, %d "
                "extra processes\n",
                kRounds * kTapsPerRound, kRounds, kHelpers);
    std::printf("  one walk of the process list:          p50 %6.1f ms  p95 %6.1f ms\n", percentile(scans, 0.5),
                percentile(scans, 0.95));
    if (lost)
        std::printf("  %d presses did not arrive within 10 s\n", lost);
    walking.print("every check walking the list:");
    looking.print("one look at the processes standing for 500 ms:");
    const double sparedRatio = percentile(looking.handed, 0.50) / percentile(walking.handed, 0.50);
    const double ownRatio = percentile(looking.freshHanded, 0.50) / percentile(looking.bench, 0.50);
    const bool spared = sparedRatio <= kSparedTarget;
    const bool own = ownRatio <= kOwnTarget;
    std::printf(
        "  the OBS key's presses handled, p50 with one look standing to p50 with every check walking: %.2f (target: at "
        "most %.2f): %s\n",
        sparedRatio, kSparedTarget, spared ? "met" : "NOT met");
    std::printf("  the p50 of the OBS key's presses that walked no list, handled, to the bench action's p50: %.2f "
                "(target: at most %.1f): %s\n",
                ownRatio, kOwnTarget, own ? "met" : "NOT met");
    const bool ok = spared && own;
    std::printf("  %s\n", ok ? "PASS" : "FAIL: a target is missed");

    KA_OBS_SetProcessLookupForTesting(nullptr);
    model.SetDisplayedProfile("", true);
    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXDeviceManager::GetInstance()->Stop();
    IPC_Thread::DeleteInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SimHid::instance().reset();
    return ok ? 0 : 1;
}
