// An OBS scene key pressed on a simulated 15-key keypad: from the keypad
// queuing the press until the fake OBS plugin of the tests has taken
// command 8 from the mailbox, with 300 extra processes of the user running,
// so that each check for a running OBS (made on the press by the grid model
// and again by the key) walks a long process list. In the same run, taps
// alternating with the OBS key's, the live-action benchmark's action on
// another key of the page: from the press to the start of its key-down.
// p50 and p95 of both, first with every check walking the process list,
// then with one look standing for 500 ms as the program does. Target: the
// OBS key's p95 at most 55 ms, the budget of a press when the keypad was
// read every 50 ms; presses are read as they come now, so what is left is
// the program's own work and the plugin's pace at taking commands.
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

constexpr int kTaps = 150;
constexpr int kHelpers = 300;
constexpr double kTargetMs = 55.0;
// The presses come at a random point of this period.
constexpr double kTapPeriodMs = 50.0;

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
    std::printf("keypad press to the plugin's take of command 8, %d taps each, %d extra processes\n", kTaps, kHelpers);
    std::printf("  one walk of the process list:          p50 %6.1f ms  p95 %6.1f ms\n", percentile(scans, 0.5),
                percentile(scans, 0.95));
    bool ok = true;
    // First every check walks the list; then a look stands for 500 ms, as in
    // the program.
    for (bool cached : {false, true}) {
        KA_OBS_SetProcessLookupForTesting(lookup, cached);
        std::vector<double> obsLatencies, handedLatencies, benchLatencies;
        int pressesThatWalked = 0;
        int lost = 0;                       // presses that did not arrive within 10 s
        std::vector<double> freshLatencies; // presses that found a fresh look
        for (int i = 0; i < 2 * kTaps; ++i) {
            const bool obsKey = i % 2 == 0;
            pause(phase(random));
            const size_t taken = peer.linesStarting("take rec=0 cmd=8 ").size();
            const int started = benchKeyDowns().count;
            const int walksBefore = walks;
            const Clock::time_point start = Clock::now();
            pad->press(obsKey ? 1 : 0, 0);
            const bool arrived = obsKey
                                     ? spinUntil([&] { return peer.linesStarting("take rec=0 cmd=8 ").size() > taken; })
                                     : spinUntil([&] { return benchKeyDowns().count > started; });
            if (!arrived) {
                // Counted, and left out of the figures.
                ++lost;
            } else if (obsKey) {
                obsLatencies.push_back(ms(Clock::now() - start));
                handedLatencies.push_back(ms(handedOn - start));
                if (walks > walksBefore)
                    ++pressesThatWalked;
                else
                    freshLatencies.push_back(obsLatencies.back());
            } else {
                benchLatencies.push_back(ms(benchKeyDowns().last - start));
            }
            pad->release(obsKey ? 1 : 0, 0);
            pause(static_cast<int>(kTapPeriodMs) + 5);
            SimHid::instance().waitUntil([&] { return uploadsIdle(id); }, kDeadline);
        }
        if (obsLatencies.empty() || benchLatencies.empty()) {
            std::fprintf(stderr, "no press arrived\n");
            return 1;
        }
        if (lost)
            std::printf("  %d presses did not arrive within 10 s\n", lost);
        const double obsP95 = percentile(obsLatencies, 0.95), benchP95 = percentile(benchLatencies, 0.95);
        std::printf("  %s\n",
                    cached ? "one look at the processes standing for 500 ms:" : "every check walking the list:");
        std::printf("    OBS scene key (to the plugin):       p50 %6.1f ms  p95 %6.1f ms\n",
                    percentile(obsLatencies, 0.50), obsP95);
        std::printf("      of which the press handled:        p50 %6.1f ms  p95 %6.1f ms (%d of %d presses walked "
                    "the list)\n",
                    percentile(handedLatencies, 0.50), percentile(handedLatencies, 0.95), pressesThatWalked,
                    int(obsLatencies.size()));
        if (cached && !freshLatencies.empty())
            std::printf("      presses that walked no list:       p50 %6.1f ms  p95 %6.1f ms\n",
                        percentile(freshLatencies, 0.50), percentile(freshLatencies, 0.95));
        std::printf("    bench action (to its key-down):      p50 %6.1f ms  p95 %6.1f ms\n",
                    percentile(benchLatencies, 0.50), benchP95);
        std::printf("    OBS p95 / bench p95: %.2f; OBS p95: %.1f ms (target: at most %.0f)\n", obsP95 / benchP95,
                    obsP95, kTargetMs);
        if (cached)
            ok = obsP95 <= kTargetMs;
    }

    KA_OBS_SetProcessLookupForTesting(nullptr);
    model.SetDisplayedProfile("", true);
    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXDeviceManager::GetInstance()->Stop();
    IPC_Thread::DeleteInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SimHid::instance().reset();
    return ok ? 0 : 1;
}
