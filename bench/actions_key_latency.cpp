// Key press to action start through the whole program path on a simulated
// 15-key keypad: from the keypad sending a press to the start of
// ProcessKeyDown of the action on that key (I/O thread read, device manager,
// model manager, grid model: queued uploads of the key dropped, pressed look
// queued, usage record, action call), with the main window's key grid
// listening as in the program, hidden as when the program sits in the
// tray. p50 and p95 over a few hundred taps in four cases: idle; while the
// page's 15 images upload (2 ms per report write); and during a page
// switch, to a folder's page and back, and between two profiles: while one
// page uploads, the GUI thread switches to the other, and the press comes
// at a random moment within the time such a switch takes on the GUI thread
// (measured first), so that it lands while the switch runs. A switch to
// another profile also makes it the keypad's preferred one: the settings
// file is saved and synced to the disk on the GUI thread right after the
// switch, which a busy disk makes slow.
//
// Each press is measured against an HTTP request made in-process at the
// same moment (see KeyLatencyBench.h). Target in every case: a p95 of at
// most 10 ms, or, on a loaded machine, at most 1.5 x the request's p95.
// The GUI thread waits in its event loop, so the figure holds no wait of
// the bench's own.
#include "ActionsBenchSupport.h"
#include "KeyLatencyBench.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreatorTesting.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "editor/KeyItemGridView.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <random>

using namespace actionsbench;
using namespace simkeypad;
using keylatency::Figures;
using keylatency::msBetween;

namespace {

constexpr int kTaps = 300;
constexpr int kSwitchSamples = 21;
constexpr double kIdlePhaseMs = 50.0;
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

enum class Case
{
    Idle,
    Upload,
    FolderSwitch,
    ProfileSwitch,
};

// The two pages of a switch: a profile's page and its folder's page, or
// two profiles.
const char* pageOf(Case kind, int n)
{
    if (n % 2 == 0)
        return "PAGE";
    return kind == Case::FolderSwitch ? "FOLDER" : "OTHER";
}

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

// Makes key (4,2) of the page a folder key that opens the sub-page.
bool linkFolder(const std::string& store, const std::string& uuid, const std::string& subUUID)
{
    QFile file(QString::fromStdString(store + "/" + uuid + ".tyProfile/manifest.json"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    nlohmann::json manifest = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    file.close();
    if (!manifest.is_object() || !manifest.contains("Actions"))
        return false;
    manifest["Actions"]["4,2"] = {{"Name", "Folder"},
                                  {"Settings", {{"ProfileUUID", subUUID}}},
                                  {"State", 0},
                                  {"UUID", "com.korvain.tessalypad.profile.openchild"}};
    const std::string text = manifest.dump();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

// Lets the GUI thread's event loop run for a while.
void runFor(double ms)
{
    SimHid::instance().waitUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(ms)));
}

class Bench
{
public:
    Bench(KTXActionsGridViewModel& model, SimKeypad& pad, std::string id, keylatency::InProcessHttp& http)
        : mModel(model), mPad(pad), mId(std::move(id)), mPresser(http)
    {
    }

    // What a page switch made while the other page uploads takes on the GUI
    // thread: the median of a few.
    double switchMs(Case kind)
    {
        std::vector<double> durations;
        for (int i = 0; i < kSwitchSamples; ++i) {
            // From the one page to the other while the one uploads.
            switchTo(kind, 0);
            runFor(uploadPhase());
            const Clock::time_point start = Clock::now();
            switchTo(kind, 1);
            durations.push_back(msBetween(start, Clock::now()));
            if (!SimHid::instance().waitUntil([&] { return uploadsIdle(mId); }, kDeadline))
                return -1.0;
        }
        return median(durations);
    }

    // kTaps presses of key (0,0); false when one did not reach its action.
    bool tap(Case kind, double switchWindowMs, Figures& figures)
    {
        std::uniform_real_distribution<double> idlePhase(0.0, kIdlePhaseMs);
        std::uniform_real_distribution<double> inSwitch(0.0, switchWindowMs);
        for (int i = 0; i < kTaps; ++i) {
            Clock::time_point moment = Clock::now();
            switch (kind) {
            case Case::Idle:
                runFor(idlePhase(mRandom));
                moment = Clock::now();
                break;
            case Case::Upload:
                // The press lands while the page's images are written: the
                // two pages alternate (their titles differ, so every key's
                // image is written anew) and the press comes before the last
                // image is out.
                switchTo(kind, i);
                runFor(uploadPhase());
                moment = Clock::now();
                break;
            case Case::FolderSwitch:
            case Case::ProfileSwitch:
                // From the one page to the other while the one uploads; the
                // press comes while the switch runs on the GUI thread.
                switchTo(kind, 0);
                runFor(uploadPhase());
                moment = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(inSwitch(mRandom) * 1000.0));
                break;
            }
            const int before = gStarted;
            mPresser.at(moment, [this] { mPad.press(0, 0); });
            if (kind == Case::FolderSwitch || kind == Case::ProfileSwitch)
                switchTo(kind, 1);
            const bool started = runUntilStarted(before);
            Clock::time_point pressedAt;
            double requestMs = 0.0;
            mPresser.wait(pressedAt, requestMs);
            if (!started || requestMs < 0.0)
                return false;
            figures.presses.push_back(msBetween(pressedAt, gStartedAt));
            figures.requests.push_back(requestMs);
            mPad.release(0, 0);
            runFor(kIdlePhaseMs + 5.0);
            if (kind != Case::Idle && !SimHid::instance().waitUntil([&] { return uploadsIdle(mId); }, kDeadline))
                return false;
        }
        return true;
    }

private:
    void switchTo(Case kind, int n) { mModel.SetDisplayedProfile(pageOf(kind, n), false); }

    // A moment within the first two thirds of a page's upload.
    double uploadPhase()
    {
        const double uploadMs = 15.0 * 2.0 * static_cast<double>(kWriteLatency.count());
        return std::uniform_real_distribution<double>(0.0, uploadMs * 2.0 / 3.0)(mRandom);
    }

    KTXActionsGridViewModel& mModel;
    SimKeypad& mPad;
    const std::string mId;
    keylatency::Presser mPresser;
    std::mt19937 mRandom{1};
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateFolders folders;
    QApplication app(argc, argv);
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
    // The bench action sits on key (0,0), index 0 ("system.hotkey"), of
    // every page.
    if (!writePage(folders.store(), "PAGE", id, "Key") || !writePage(folders.store(), "OTHER", id, "Other") ||
        !writePage(folders.store() + "/PAGE.tyProfile/Profiles", "FOLDER", id, "Folder") ||
        !linkFolder(folders.store(), "PAGE", "FOLDER")) {
        std::fprintf(stderr, "cannot write the page\n");
        return 1;
    }
    KTXProfileManager::GetInstance()->LoadProfilesInFolder(folders.store());
    // Key events go the program's way: device manager, model manager, the
    // device's grid model. The main window's key grid hears of every page
    // switch, hidden as in the tray.
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    models->SetDisplayedDeviceUUID(id);
    KTXActionsGridViewModel& model = *models->GetModelForDevice(id, false);
    QObject::connect(KTXDeviceManager::GetInstance(), &KTXDeviceManager::reportKeyPressed, models,
                     &KTXMultiDevicesModelManager::onKeyPressed);
    QObject::connect(KTXDeviceManager::GetInstance(), &KTXDeviceManager::reportKeyReleased, models,
                     &KTXMultiDevicesModelManager::onKeyReleased);
    KeyItemGridView grid;
    pad->setWriteLatency(kWriteLatency);
    model.SetDisplayedProfile("PAGE", false);
    SimHid::instance().waitUntil([&] { return uploadsIdle(id); }, kDeadline);
    if (model.GetActionUUIDAtIndex(0) != kBenchIdentifier) {
        std::fprintf(stderr, "the bench action is not on key 0\n");
        return 1;
    }
    keylatency::InProcessHttp http;
    if (!http.start()) {
        std::fprintf(stderr, "the in-process HTTP server did not start\n");
        return 1;
    }

    Bench bench(model, *pad, id, http);
    const double folderSwitchMs = bench.switchMs(Case::FolderSwitch);
    const double profileSwitchMs = bench.switchMs(Case::ProfileSwitch);
    if (folderSwitchMs < 0.0 || profileSwitchMs < 0.0) {
        std::fprintf(stderr, "a page did not arrive\n");
        return 1;
    }
    std::printf("key press to the start of the action's key-down, %d taps each, the key grid hidden\n", kTaps);
    std::printf("  %lld ms per report write; a page switch during an upload takes %.2f ms on the GUI thread to a "
                "folder's page, %.2f ms to another profile\n",
                static_cast<long long>(kWriteLatency.count()), folderSwitchMs, profileSwitchMs);
    std::printf("  target: p95 at most %.0f ms, or %.1f x the in-process request's p95 when that is more\n",
                keylatency::kTargetP95Ms, keylatency::kLoadRatio);
    bool ok = true;
    const struct
    {
        Case kind;
        const char* label;
    } cases[] = {
        {Case::Idle, "idle:"},
        {Case::Upload, "while the page's 15 images upload:"},
        {Case::FolderSwitch, "during a switch to a folder's page and back (pressed within its time):"},
        {Case::ProfileSwitch, "during a switch between two profiles (pressed within its time):"},
    };
    for (const auto& c : cases) {
        const int imagesBefore = pad->imageCount();
        Figures figures;
        if (!bench.tap(c.kind, c.kind == Case::FolderSwitch ? folderSwitchMs : profileSwitchMs, figures)) {
            std::fprintf(stderr, "a press did not reach its action\n");
            ok = false;
            break;
        }
        const int images = pad->imageCount() - imagesBefore;
        if (c.kind == Case::Upload && images < 15 * kTaps) {
            std::printf("  only %d images were written under upload (at least %d expected)\n", images, 15 * kTaps);
            ok = false;
        }
        if (!keylatency::report(c.label, figures)) {
            std::printf("    target missed\n");
            ok = false;
        }
    }

    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXDeviceManager::GetInstance()->Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SimHid::instance().reset();
    std::printf("  %s\n", ok ? "PASS" : "FAIL: a target is missed");
    return ok ? 0 : 1;
}
