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
// another profile also makes it the keypad's preferred one, which the
// settings file takes; that case runs while another process keeps the disk
// of the settings file busy, writing a file beside it and syncing it to the
// disk again and again.
//
// The keypad has a store of 4000 profiles, in an order the user saved, and
// the switch between two profiles is a press of their rotation key, as the
// program makes it: the key's action switches the page and has the main
// window mark the new profile in its menus (the key grid's profile chooser,
// which lists every profile, and the tray menu's profile sections, the
// program's own, whose submenu lists them too).
//
// That switch is judged by its time on the GUI thread as well, against the
// same switch in a store of the two profiles alone, in rounds that read the
// one store and then the other, so that the machine's load meets both
// alike: the median of the rounds' ratios of the median switch. A switch
// whose cost grows with the store (a walk over every profile to find one by
// its UUID, or to see that they are unchanged) shows there. Target: at
// most kStoreSwitchRatio x.
//
// A fifth case presses while the rest of the store is read as the start
// reads it once the window has painted: only the keypad's page read first,
// the rest taken in by the GUI thread in turns between events (as the main
// window's ReadStoreInTurns does, with its turn's length), while worker
// threads read the pages, and then the steps that end the read, each in a
// turn of its own as the main window takes them, those that go over every
// profile in a turn for each slice of the profiles: the unbound profiles
// adopted (the program's own step), every keypad's profiles sorted for
// display (in slices), the keypad's preferred profile shown, the key grid's
// profile list (which held the profile shown alone until then; made in
// slices) and the key grid filled in, the tray menu's profile sections of a
// tray made anew as at a start (the program's own, whose submenu of every
// profile is made over the turns after), and the device list. The turns of
// the read and of each step are printed, median and longest.
//
// Each press is measured against an HTTP request made in-process at the
// same moment (see KeyLatencyBench.h). Target: a p95 of at most 10 ms, or,
// on a loaded machine, at most 1.5 x the request's p95. The switch between
// two profiles and the second read are judged against settled presses of
// the same run instead, each after the press it is paired with: a p95 of at
// most 1.5 x theirs. A settled press of the switch comes as its pair does,
// while the first profile's images are written, once that switch is done.
// The second read runs in rounds of reads, each until enough presses have
// landed in its reads for a p95; once a read is done, a settled press
// follows for each of its presses, as long after the press before it as
// that one came, so that the two differ by the read alone. Each round is
// judged against its own settled presses, and the case by the median of
// the rounds' ratios, so that one busy moment of the machine decides one
// round at most.
// The GUI thread waits in its event loop, so the figure holds no wait of
// the bench's own.
#include "ActionsBenchSupport.h"
#include "KeyLatencyBench.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreatorTesting.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/MainWindow.h"
#include "app/TrayProfileMenus.h"
#include "app/TrayProfileMenusTesting.h"
#include "editor/KeyItemGridView.h"
#include "foundation/Settings.h"
#include "gui/MainWindowInterface.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace actionsbench;
using namespace simkeypad;
using keylatency::Figures;
using keylatency::msBetween;

namespace {

constexpr int kTaps = 300;
constexpr int kSwitchSamples = 21;
// The rounds of the switch in the store of two profiles and in the large
// one.
constexpr int kStoreSwitchRounds = 9;
constexpr double kIdlePhaseMs = 50.0;
constexpr std::chrono::milliseconds kWriteLatency{2};
// The keypad's profiles: the two pages of the switch and the others.
constexpr int kStoreProfiles = 4000;
// How much longer a switch between two profiles may take on the GUI thread
// at kStoreProfiles profiles than at two: what is left grows with the
// store only where the switch must see every profile (the key grid's
// profile chooser checks that its entries are still those listed, the
// display order that its pages are unchanged).
constexpr double kStoreSwitchRatio = 2.0;
// The rotation key of every page, key (1,2) ("profile.rotate").
constexpr int kRotateKey = 11;
// The second-read case in rounds, each judged against its own settled
// presses, the case by the median of the rounds' ratios (so that one busy
// moment of the machine decides no more than a round): how many rounds, how
// many presses must land in a round's reads (the p95 of 200 is their 10th
// slowest), and how often the rest of the store is read in a round at least
// and at most.
constexpr int kSecondReadRounds = 5;
constexpr size_t kRoundPresses = 200;
constexpr int kLeastRoundReads = 10;
constexpr int kMostRoundReads = 200;

// The event loop that waits for a key-down (runUntilStarted).
QEventLoop* gLoop = nullptr;

enum class Case
{
    Idle,
    Upload,
    FolderSwitch,
    ProfileSwitch,
    SecondRead,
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
    while (benchKeyDowns().count <= before && deadline.isActive())
        loop.exec();
    gLoop = nullptr;
    return benchKeyDowns().count > before;
}

// Reads the page's manifest, lets edit change its "Actions" (false: no
// change wanted) and writes it back.
bool editActions(const std::string& store, const std::string& uuid,
                 const std::function<bool(nlohmann::json& actions)>& edit)
{
    QFile file(QString::fromStdString(store + "/" + uuid + ".tyProfile/manifest.json"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    nlohmann::json manifest = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    file.close();
    if (!manifest.is_object() || !manifest.contains("Actions") || !edit(manifest["Actions"]))
        return false;
    const std::string text = manifest.dump();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

// Makes key (4,2) of the page a folder key that opens the sub-page.
bool linkFolder(const std::string& store, const std::string& uuid, const std::string& subUUID)
{
    return editActions(store, uuid, [&](nlohmann::json& actions) {
        actions["4,2"] = {{"Name", "Folder"},
                          {"Settings", {{"ProfileUUID", subUUID}}},
                          {"State", 0},
                          {"UUID", "com.korvain.tessalypad.profile.openchild"}};
        return true;
    });
}

// Makes the rotation key of the page show the target profile.
bool rotateTo(const std::string& store, const std::string& uuid, const std::string& target)
{
    return editActions(store, uuid, [&](nlohmann::json& actions) {
        if (!actions.contains("1,2"))
            return false;
        actions["1,2"]["Settings"] = {{"ProfileUUID", target}};
        return true;
    });
}

// Writes the keypad's other profiles, pages without keys, and makes order an
// order of all its profiles: the others by number, with the two of the
// switch among them.
bool writeStore(const std::string& store, const std::string& deviceId, std::vector<std::string>& order)
{
    order.clear();
    for (int n = 0; n < kStoreProfiles - 2; ++n) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "FILL-%04d", n);
        const QString folder = QString::fromStdString(store + "/" + uuid + ".tyProfile");
        if (!QDir().mkpath(folder))
            return false;
        QFile manifest(folder + "/manifest.json");
        const std::string text = R"({"Actions":{},"DeviceUUID":")" + deviceId + R"(","Name":"Profile )" +
                                 std::to_string(kStoreProfiles - n) + R"(","Version":"1.0"})";
        if (!manifest.open(QIODevice::WriteOnly) ||
            manifest.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
            return false;
        order.push_back(uuid);
        if (n == kStoreProfiles / 3)
            order.push_back("OTHER");
        if (n == kStoreProfiles * 2 / 3)
            order.push_back("PAGE");
    }
    return true;
}

// Writes the two pages of the switch, the folder's page and their keys into
// the store folder.
bool writeSwitchPages(const std::string& store, const std::string& deviceId)
{
    return writePage(store, "PAGE", deviceId, "Key") && writePage(store, "OTHER", deviceId, "Other") &&
           writePage(store + "/PAGE.tyProfile/Profiles", "FOLDER", deviceId, "Folder") &&
           linkFolder(store, "PAGE", "FOLDER") && rotateTo(store, "PAGE", "OTHER") && rotateTo(store, "OTHER", "PAGE");
}

// The main window's part of a switch by a key, as the program's main window
// has it: the tray menu's profile sections tick the new profile and the key
// grid's profile chooser shows it. The tray menu is the program's, with a
// quit entry after its sections.
class BenchMainWindow : public MainWindowInterface
{
public:
    explicit BenchMainWindow(KeyItemGridView& grid) : mGrid(grid)
    {
        RegisterMainWindowInterface(this);
        makeTrayAnew();
    }
    ~BenchMainWindow() override { RegisterMainWindowInterface(nullptr); }
    BenchMainWindow(const BenchMainWindow&) = delete;
    BenchMainWindow& operator=(const BenchMainWindow&) = delete;
    void UpdateProfileMenus() override
    {
        mTray->MarkStale();
        mTray->RefreshChecks();
        mGrid.UpdateProfilesComboBox();
    }
    void ShowSwitchedProfileInMenus() override
    {
        mTray->RefreshChecks();
        mGrid.UpdateProfilesComboBox();
    }
    // A tray menu made as a start makes it: its sections come once the
    // store is read whole.
    void makeTrayAnew()
    {
        mMenu = std::make_unique<QMenu>();
        QAction* quit = mMenu->addAction(QStringLiteral("Quit"));
        mTray = new TrayProfileMenus(mMenu.get(), quit, mMenu.get(), SLOT(hide()));
        mTray->Update();
    }
    TrayProfileMenus& tray() { return *mTray; }

private:
    KeyItemGridView& mGrid;
    std::unique_ptr<QMenu> mMenu;
    TrayProfileMenus* mTray = nullptr; // the menu's
};

// Another process that keeps a disk busy: it writes 4 MiB into a file in
// the given folder and syncs it to the disk, again and again, until the
// object goes. What it did is counted in memory shared with this process.
class BusyDisk
{
public:
    explicit BusyDisk(const std::string& folder)
    {
        void* shared = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return;
        mCounts = new (shared) Counts;
        const std::string path = folder + "/busy-disk.bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        std::vector<char> block(kBlockBytes, 'x');
        const pid_t parent = ::getpid();
        mPid = ::fork();
        if (mPid == 0) {
            // Only calls that are safe after a fork of a process with threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(0);
            for (;;) {
                if (::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()))
                    ::_exit(1);
                timespec from;
                timespec to;
                ::clock_gettime(CLOCK_MONOTONIC, &from);
                if (::fdatasync(fd) != 0)
                    ::_exit(1);
                ::clock_gettime(CLOCK_MONOTONIC, &to);
                mCounts->syncNanoseconds += (to.tv_sec - from.tv_sec) * 1000000000LL + (to.tv_nsec - from.tv_nsec);
                ++mCounts->rounds;
            }
        }
        ::close(fd);
        mFile = path;
    }

    ~BusyDisk()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        if (!mFile.empty())
            ::unlink(mFile.c_str());
        if (mCounts)
            ::munmap(mCounts, sizeof(Counts));
    }

    BusyDisk(const BusyDisk&) = delete;
    BusyDisk& operator=(const BusyDisk&) = delete;

    // Whether the other process runs and has synced its file at least once.
    bool busy() const
    {
        if (mPid <= 0 || ::waitpid(mPid, nullptr, WNOHANG) != 0)
            return false;
        return mCounts->rounds.load() > 0;
    }
    long long rounds() const { return mCounts ? mCounts->rounds.load() : 0; }
    double averageSyncMs() const
    {
        const long long done = rounds();
        return done > 0 ? static_cast<double>(mCounts->syncNanoseconds.load()) / 1e6 / static_cast<double>(done) : 0.0;
    }
    static constexpr size_t kBlockBytes = 4 * 1024 * 1024;

private:
    struct Counts
    {
        std::atomic<long long> rounds{0};
        std::atomic<long long> syncNanoseconds{0};
    };
    Counts* mCounts = nullptr;
    pid_t mPid = -1;
    std::string mFile;
};

// Lets the GUI thread's event loop run for a while.
void runFor(double ms)
{
    SimHid::instance().waitUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(ms)));
}

class Bench
{
public:
    Bench(KTXActionsGridViewModel& model, SimKeypad& pad, KeyItemGridView& grid, BenchMainWindow& window,
          std::string id, std::string store, keylatency::InProcessHttp& http)
        : mModel(model), mPad(pad), mGrid(grid), mWindow(window), mId(std::move(id)), mStore(std::move(store)),
          mPresser(http)
    {
        TrayProfileMenus_SetTurnObserverForTesting([this](double ms) {
            if (mReading)
                mEndStepMs[kTrayTurns].push_back(ms);
        });
    }
    ~Bench() { TrayProfileMenus_SetTurnObserverForTesting(nullptr); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // The names of the steps that end the read, in their order, and of the
    // tray's turns of its own after them.
    static const std::vector<const char*>& endStepNames()
    {
        static const std::vector<const char*> names = {
            "store read",   "unbound adopted", "sorted",      "profile shown",
            "profile list", "tray menu",       "device list", "tray submenus",
        };
        return names;
    }

    // Presses while the rest of the store is read in turns and the steps
    // that end the read run, in kSecondReadRounds rounds of reads, each until
    // kRoundPresses presses have landed in its reads; each round's ratio of
    // the p95 of its presses to that of its settled presses goes into ratios,
    // and every press into figures. False when a press did not reach its
    // action or the page was not shown.
    bool secondRead(Figures& figures, std::vector<double>& ratios)
    {
        for (int round = 0; round < kSecondReadRounds; ++round) {
            Figures inRound;
            for (int read = 0;
                 read < kMostRoundReads && (read < kLeastRoundReads || inRound.presses.size() < kRoundPresses); ++read)
                if (!readOnce(inRound))
                    return false;
            const double settled = keylatency::percentile(inRound.settled, 0.95);
            ratios.push_back(settled > 0.0 ? keylatency::percentile(inRound.presses, 0.95) / settled : 0.0);
            const auto append = [](std::vector<double>& into, const std::vector<double>& from) {
                into.insert(into.end(), from.begin(), from.end());
            };
            append(figures.presses, inRound.presses);
            append(figures.requests, inRound.requests);
            append(figures.settled, inRound.settled);
        }
        return KTXProfileManager::GetInstance()->CountProfilesForDevice(mId) == kStoreProfiles;
    }

    // One read of the rest of the store, as a start's: the page read first,
    // the rest taken in by turns as the main window takes it, and the steps
    // that end the read, with presses following each other at random
    // moments until its last step is done. Once the read is done, a settled
    // press follows for each of them, at the same moment after the press
    // before it, so that the two differ by the read alone.
    bool readOnce(Figures& figures)
    {
        KTXProfileManager* profiles = KTXProfileManager::GetInstance();
        std::uniform_real_distribution<double> pause(0.0, 5.0);
        // The steps of the main window's end of the read, in its order: a
        // turn of each, true when the step is done; those that go over every
        // profile take a turn for each slice of them and one to end.
        const std::vector<std::function<bool()>> endSteps = {
            [&] {
                MainWindow::AdoptUnboundProfiles(mStore);
                return true;
            },
            [&] { return MainWindow::SortForDisplayInSlice(MainWindow::kEndStepSlice); },
            [&] {
                mModel.SetDisplayedProfile(profiles->GetPreferredProfileUUID(mId), false);
                return true;
            },
            [&] {
                if (!mGrid.ListProfilesInSlices(MainWindow::kEndStepSlice))
                    return false;
                mWindow.UpdateProfileMenus();
                mGrid.UpdateAllUISlot(QString::fromStdString(mId));
                return true;
            },
            [&] {
                mWindow.tray().Update();
                return true;
            },
            [&] {
                mGrid.UpdateDevicesComboBox();
                return true;
            },
        };
        ++mSecondReads;
        // As at a start, the tray has no sections yet.
        mWindow.makeTrayAnew();
        profiles->UnloadProfiles();
        if (!profiles->LoadProfilesInFolderFirst(mStore, false, {"PAGE"}) || profiles->IsStoreReadWhole())
            return false;
        mModel.SetDisplayedProfile("PAGE", true);
        // As at a start, the profile list holds the profile shown alone.
        mGrid.UpdateProfilesComboBox();
        if (!SimHid::instance().waitUntil([&] { return uploadsIdle(mId); }, kDeadline))
            return false;
        QTimer turns;
        turns.setTimerType(Qt::PreciseTimer);
        turns.setSingleShot(true);
        size_t nextStep = 0;
        QObject::connect(&turns, &QTimer::timeout, [&] {
            const Clock::time_point start = Clock::now();
            if (!profiles->IsStoreReadWhole()) {
                profiles->ReadMoreOfStore("the bench", MainWindow::kStoreReadTurn);
                mEndStepMs[kReadTurns].push_back(msBetween(start, Clock::now()));
                turns.start(0);
                return;
            }
            const bool done = endSteps[nextStep]();
            mEndStepMs[kReadTurns + 1 + nextStep].push_back(msBetween(start, Clock::now()));
            if (done)
                ++nextStep;
            if (nextStep < endSteps.size())
                turns.start(0);
        });
        turns.start(0);
        mReading = true;
        // The two pauses of each press: before it is scheduled, and from
        // then to the press.
        std::vector<std::pair<double, double>> pauses;
        while (!profiles->IsStoreReadWhole() || nextStep < endSteps.size() || mWindow.tray().IsBusy()) {
            pauses.emplace_back(pause(mRandom), pause(mRandom));
            runFor(pauses.back().first);
            if (!pressOnce(Clock::now() +
                               std::chrono::microseconds(static_cast<int64_t>(pauses.back().second * 1000.0)),
                           figures.presses, figures.requests))
                return false;
        }
        mReading = false;
        for (const auto& paused : pauses) {
            runFor(paused.first);
            std::vector<double> requests;
            if (!pressOnce(Clock::now() + std::chrono::microseconds(static_cast<int64_t>(paused.second * 1000.0)),
                           figures.settled, requests))
                return false;
        }
        return true;
    }

    // How often secondRead read the rest of the store.
    int secondReads() const { return mSecondReads; }
    // Each turn's time of each step that ends the read (endStepNames).
    const std::vector<std::vector<double>>& endStepMs() const { return mEndStepMs; }

    // Reads the store folder as the program reads it again, with the saved
    // order, and shows the page of the switch with the menus brought up to
    // date and the uploads done; false when the keypad's profiles are not
    // those expected.
    bool useStore(const std::string& folder, const std::vector<std::string>& order, int profiles)
    {
        KTXProfileManager* manager = KTXProfileManager::GetInstance();
        Settings::SetProfilesSorting(mId, order);
        manager->UnloadProfiles();
        manager->LoadProfilesInFolder(folder);
        if (manager->CountProfilesForDevice(mId) != profiles)
            return false;
        mModel.SetDisplayedProfile("PAGE", false);
        mWindow.UpdateProfileMenus();
        return SimHid::instance().waitUntil([&] { return uploadsIdle(mId) && !mWindow.tray().IsBusy(); }, kDeadline);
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
            case Case::SecondRead:
                break; // secondRead
            }
            const bool switching = kind == Case::FolderSwitch || kind == Case::ProfileSwitch;
            if (!pressOnce(moment, figures.presses, figures.requests, [&] {
                    if (switching)
                        switchTo(kind, 1);
                }))
                return false;
            runFor(kIdlePhaseMs + 5.0);
            if (kind != Case::Idle && !SimHid::instance().waitUntil([&] { return uploadsIdle(mId); }, kDeadline))
                return false;
            // The settled press of the pair: as the press during the switch,
            // while the first page's images are written, but once its switch
            // is done on the GUI thread and with no other switch beside it.
            // Both wait alike for the image being written; the difference is
            // what the switch holds the press for.
            if (kind == Case::ProfileSwitch) {
                switchTo(kind, 0);
                runFor(uploadPhase());
                std::vector<double> requests;
                if (!pressOnce(Clock::now(), figures.settled, requests))
                    return false;
                runFor(kIdlePhaseMs + 5.0);
                if (!SimHid::instance().waitUntil([&] { return uploadsIdle(mId); }, kDeadline))
                    return false;
            }
        }
        return true;
    }

private:
    // One press of key (0,0) at the moment, its time to the action's start
    // noted in presses (and the request's in requests); the key is released
    // again. meanwhile runs on the GUI thread right after the press is
    // scheduled, before the wait for the action's start (a switch).
    bool pressOnce(Clock::time_point moment, std::vector<double>& presses, std::vector<double>& requests,
                   const std::function<void()>& meanwhile = {})
    {
        const int before = benchKeyDowns().count;
        mPresser.at(moment, [this] { mPad.press(0, 0); });
        if (meanwhile)
            meanwhile();
        const bool started = runUntilStarted(before);
        Clock::time_point pressedAt;
        double requestMs = 0.0;
        mPresser.wait(pressedAt, requestMs);
        if (!started || requestMs < 0.0)
            return false;
        presses.push_back(msBetween(pressedAt, benchKeyDowns().last));
        requests.push_back(requestMs);
        mPad.release(0, 0);
        return true;
    }

    void switchTo(Case kind, int n)
    {
        const std::string page = pageOf(kind, n);
        if (kind != Case::ProfileSwitch) {
            mModel.SetDisplayedProfile(page, false);
            return;
        }
        // A press of the shown profile's rotation key, which shows the other;
        // from a page of another case, straight there.
        const std::string& shown = mModel.GetDisplayedProfileUUID();
        if (shown == page)
            return;
        if (shown != pageOf(kind, n + 1)) {
            mModel.SetDisplayedProfile(page, false);
            return;
        }
        mModel.onKeyPressed(kRotateKey);
        mModel.onKeyReleased(kRotateKey);
    }

    // A moment within the first two thirds of a page's upload.
    double uploadPhase()
    {
        const double uploadMs = 15.0 * 2.0 * static_cast<double>(kWriteLatency.count());
        return std::uniform_real_distribution<double>(0.0, uploadMs * 2.0 / 3.0)(mRandom);
    }

    // The places in mEndStepMs of the read's own turns, which come first,
    // and of the tray's, which come last.
    static constexpr size_t kReadTurns = 0;
    static constexpr size_t kTrayTurns = 7;

    KTXActionsGridViewModel& mModel;
    SimKeypad& mPad;
    KeyItemGridView& mGrid;
    BenchMainWindow& mWindow;
    const std::string mId;
    const std::string mStore;
    keylatency::Presser mPresser;
    std::mt19937 mRandom{1};
    int mSecondReads = 0;
    std::vector<std::vector<double>> mEndStepMs = std::vector<std::vector<double>>(endStepNames().size());
    bool mReading = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateFolders folders;
    QApplication app(argc, argv);
    ObsChannelRunning obsChannel;
    loadCatalogue();
    KTXActionCreator_SetMakerForTesting(
        kBenchIdentifier, [](const KTXPluginAction* definition, KTXProfileActionSettings* record) -> KTXAction* {
            return new BenchAction(definition, record);
        });
    benchKeyDowns().then = [] {
        if (gLoop)
            gLoop->quit();
    };

    std::shared_ptr<SimKeypad> pad;
    const std::string id = openKeypad(pad);
    if (id.empty()) {
        std::fprintf(stderr, "the simulated keypad did not open\n");
        return 1;
    }
    // The bench action sits on key (0,0), index 0 ("system.hotkey"), of
    // every page. The two profiles of the switch alone in one store, and
    // among the others in the large one, in the order they have there.
    const std::string twoStore = folders.store() + "-two";
    const std::vector<std::string> twoOrder = {"OTHER", "PAGE"};
    std::vector<std::string> order;
    if (!writeSwitchPages(twoStore, id) || !writeSwitchPages(folders.store(), id) ||
        !writeStore(folders.store(), id, order)) {
        std::fprintf(stderr, "cannot write the stores\n");
        return 1;
    }
    Settings::SetProfilesSorting(id, twoOrder);
    KTXProfileManager::GetInstance()->LoadProfilesInFolder(twoStore);
    if (KTXProfileManager::GetInstance()->CountProfilesForDevice(id) != 2) {
        std::fprintf(stderr, "the store of two profiles did not load whole\n");
        return 1;
    }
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
    BenchMainWindow window(grid);
    pad->setWriteLatency(kWriteLatency);
    model.SetDisplayedProfile("PAGE", false);
    window.UpdateProfileMenus();
    SimHid::instance().waitUntil([&] { return uploadsIdle(id); }, kDeadline);
    if (model.GetActionUUIDAtIndex(0) != kBenchIdentifier ||
        model.GetActionUUIDAtIndex(kRotateKey) != "com.korvain.tessalypad.profile.rotate") {
        std::fprintf(stderr, "the bench action is not on key 0, or the rotation key not on key %d\n", kRotateKey);
        return 1;
    }
    keylatency::InProcessHttp http;
    if (!http.start()) {
        std::fprintf(stderr, "the in-process HTTP server did not start\n");
        return 1;
    }

    Bench bench(model, *pad, grid, window, id, folders.store(), http);
    // The switch in the store of two profiles and in the large one, round
    // by round; the large store stays for the cases after it.
    std::vector<double> fewSwitches;
    std::vector<double> storeSwitches;
    std::vector<double> storeSwitchRatios;
    for (int round = 0; round < kStoreSwitchRounds; ++round) {
        if (!bench.useStore(twoStore, twoOrder, 2)) {
            std::fprintf(stderr, "the store of two profiles did not load whole\n");
            return 1;
        }
        const double few = bench.switchMs(Case::ProfileSwitch);
        if (!bench.useStore(folders.store(), order, kStoreProfiles)) {
            std::fprintf(stderr, "the store did not load whole\n");
            return 1;
        }
        const double many = bench.switchMs(Case::ProfileSwitch);
        if (few <= 0.0 || many < 0.0) {
            std::fprintf(stderr, "a page did not arrive\n");
            return 1;
        }
        fewSwitches.push_back(few);
        storeSwitches.push_back(many);
        storeSwitchRatios.push_back(many / few);
    }
    const double folderSwitchMs = bench.switchMs(Case::FolderSwitch);
    if (folderSwitchMs < 0.0) {
        std::fprintf(stderr, "a page did not arrive\n");
        return 1;
    }
    std::printf("key press to the start of the action's key-down, %d taps each, the key grid hidden, %d profiles\n",
                kTaps, kStoreProfiles);
    std::printf("  %lld ms per report write; a page switch during an upload takes %.2f ms on the GUI thread to a "
                "folder's page\n",
                static_cast<long long>(kWriteLatency.count()), folderSwitchMs);
    std::printf("  target: p95 at most %.0f ms, or %.1f x the in-process request's p95 when that is more\n",
                keylatency::kTargetP95Ms, keylatency::kLoadRatio);
    const double storeSwitchRatio = median(storeSwitchRatios);
    std::printf("  a switch between two profiles by the rotation key during an upload takes %.2f ms on the GUI thread "
                "at %d profiles, %.2f ms at 2 (medians of %d rounds of %d switches each): %.2f x, the median of the "
                "rounds' ratios (target: at most %.1f x)\n",
                median(storeSwitches), kStoreProfiles, median(fewSwitches), kStoreSwitchRounds, kSwitchSamples,
                storeSwitchRatio, kStoreSwitchRatio);
    std::printf("    rounds:");
    for (size_t round = 0; round < storeSwitchRatios.size(); ++round)
        std::printf(" %.2f/%.2f=%.2f", storeSwitches[round], fewSwitches[round], storeSwitchRatios[round]);
    std::printf("\n");
    bool ok = storeSwitchRatio <= kStoreSwitchRatio;
    if (!ok)
        std::printf("    target missed\n");
    // The folder of the settings file, where the busy disk's file goes.
    const QString settingsFolder = QFileInfo(g_settings->fileName()).absolutePath();
    QDir().mkpath(settingsFolder);
    std::unique_ptr<BusyDisk> busyDisk;
    const struct
    {
        Case kind;
        const char* label;
    } cases[] = {
        {Case::Idle, "idle:"},
        {Case::Upload, "while the page's 15 images upload:"},
        {Case::FolderSwitch, "during a switch to a folder's page and back (pressed within its time):"},
        {Case::ProfileSwitch, "during a switch between two profiles (pressed within its time):"},
        {Case::SecondRead, "while the rest of the store is read in turns, the keypad's page read first:"},
    };
    for (const auto& c : cases) {
        double switchWindowMs = folderSwitchMs;
        if (c.kind == Case::ProfileSwitch) {
            busyDisk = std::make_unique<BusyDisk>(settingsFolder.toStdString());
            if (!SimHid::instance().waitUntil([&] { return busyDisk->busy(); }, kDeadline)) {
                std::fprintf(stderr, "the process that keeps the disk busy did not start\n");
                ok = false;
                break;
            }
            switchWindowMs = bench.switchMs(Case::ProfileSwitch);
            if (switchWindowMs < 0.0) {
                std::fprintf(stderr, "a page did not arrive\n");
                ok = false;
                break;
            }
            std::printf("  another process writes %zu MiB beside the settings file and syncs it to the disk, again "
                        "and again; a page switch during an upload takes %.2f ms on the GUI thread to another "
                        "profile by its rotation key\n",
                        BusyDisk::kBlockBytes / (1024 * 1024), switchWindowMs);
        }
        if (c.kind == Case::SecondRead) {
            busyDisk.reset();
            Figures figures;
            std::vector<double> ratios;
            if (!bench.secondRead(figures, ratios)) {
                std::fprintf(stderr, "a press during the read did not reach its action\n");
                ok = false;
                break;
            }
            if (!keylatency::reportRoundsAgainstSettled(c.label, figures, ratios)) {
                std::printf("    target missed\n");
                ok = false;
            }
            const std::vector<std::vector<double>>& steps = bench.endStepMs();
            std::printf("    the rest of the store read %d times; the turns of the read and of each step that ends "
                        "it, median and longest:",
                        bench.secondReads());
            for (size_t step = 0; step < steps.size(); ++step) {
                const double longest =
                    steps[step].empty() ? 0.0 : *std::max_element(steps[step].begin(), steps[step].end());
                std::printf("%s %s %.2f/%.2f", step ? "," : "", Bench::endStepNames()[step],
                            steps[step].empty() ? 0.0 : median(steps[step]), longest);
            }
            std::printf(" ms\n");
            continue;
        }
        const long long roundsBefore = busyDisk ? busyDisk->rounds() : 0;
        const int imagesBefore = pad->imageCount();
        Figures figures;
        if (!bench.tap(c.kind, switchWindowMs, figures)) {
            std::fprintf(stderr, "a press did not reach its action\n");
            ok = false;
            break;
        }
        const int images = pad->imageCount() - imagesBefore;
        if (c.kind == Case::Upload && images < 15 * kTaps) {
            std::printf("  only %d images were written under upload (at least %d expected)\n", images, 15 * kTaps);
            ok = false;
        }
        const bool met = c.kind == Case::ProfileSwitch ? keylatency::reportAgainstSettled(c.label, figures)
                                                       : keylatency::report(c.label, figures);
        if (!met) {
            std::printf("    target missed\n");
            ok = false;
        }
        if (busyDisk) {
            const long long rounds = busyDisk->rounds() - roundsBefore;
            std::printf("    meanwhile the other process synced its file %lld times (%.1f ms a sync on average)\n",
                        rounds, busyDisk->averageSyncMs());
            if (rounds < 1) {
                std::printf("    the disk was not kept busy\n");
                ok = false;
            }
        }
    }
    busyDisk.reset();

    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXDeviceManager::GetInstance()->Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SimHid::instance().reset();
    std::printf("  %s\n", ok ? "PASS" : "FAIL: a target is missed");
    return ok ? 0 : 1;
}
