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
// its UUID, or to see that they are unchanged) shows there. Each round
// measures the switch with the key grid hidden, as when the program sits in
// the tray, and shown, when the switch draws the grid and its profile
// chooser shows the new profile. Target: at most kStoreSwitchRatio x, each.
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
// A last case changes one profile of the keypad in the preferences dialog,
// whose profile table is shown, as the user does: an archive imported (the
// keypad then shows it), the profile renamed in the table, then deleted
// after its question; at 2 profiles and at 4000, with no order saved. A
// press comes at a random moment within the time the change takes at two
// profiles, and a settled one once the change's work is done. What a change
// does on the GUI thread that does not grow with the store (an archive
// unpacked, a folder copied, a manifest saved, the page shown) is its own:
// the presses at 4000 profiles are judged against those at 2, in rounds of
// each (the median of the rounds' ratios of the p95 at most 1.5 x), the
// settled presses printed beside them. The settings file is measured
// around the first import into the 4000 profiles: it may grow by 1 KiB at
// most (an order of a few profiles saved, not of every one).
//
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
#include "foundation/KTXApplicationInformation.h"
#include "foundation/Settings.h"
#include "gui/MainWindowInterface.h"
#include "preferences/Preference.h"
#include "profiles/ProfileArchive.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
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

// The changes of a profile in the preferences: the cycles that measure each
// change's time first, the rounds and their cycles with presses, and how
// much the settings file may grow at an import into the large store (an
// order of a few profiles saved, not of the whole store).
constexpr int kChangeWarmUps = 3;
constexpr int kChangeRounds = 5;
constexpr int kChangeCycles = 40;
constexpr qint64 kSettingsGrowthBytes = 1024;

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
class BenchMainWindow : public QObject, public MainWindowInterface
{
    Q_OBJECT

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

public slots:
    // What the preferences ask of the main window after they changed the
    // store in place, as the program's main window does it: the keypad shows
    // a profile that exists, and the menus follow the store by the profiles
    // that changed.
    void ShowProfileChanges(std::string)
    {
        KTXProfileManager* profiles = KTXProfileManager::GetInstance();
        KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
        const std::string device = models->GetDisplayedDeviceUUID();
        if (KTXActionsGridViewModel* model = models->GetModelForDevice(device, false))
            model->SetDisplayedProfile(profiles->GetPreferredProfileUUID(device), false);
        mTray->MarkStale();
        mTray->RefreshChecks();
        mGrid.UpdateProfilesComboBox();
    }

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

    // The figures of the changes of a profile in the preferences at one
    // store size: the presses during each change with their settled
    // presses, each change's time on the GUI thread, and the size of the
    // settings file before and after the first import.
    struct ChangeFigures
    {
        Figures import;
        Figures rename;
        Figures remove;
        std::vector<double> importMs;
        std::vector<double> renameMs;
        std::vector<double> removeMs;
        qint64 settingsBefore = -1;
        qint64 settingsAfter = -1;
    };

    // Changes of a profile of the keypad in the preferences dialog, as the
    // user makes them, cycle by cycle: an archive imported (which the keypad
    // then shows, as the program shows an import), the imported profile
    // renamed in the table, then deleted after its question is answered.
    // measureChanges answers each change's time on the GUI thread, the
    // median of a few cycles (import, rename, delete); pressChanges runs
    // cycles in which a press comes at a random moment within windows[i]
    // from the start of change i, so that it lands while the change runs,
    // and once the change's work and what it left to later turns is done, a
    // settled press follows at a random moment as well. With sizes, the
    // settings file is measured around the first import. False when a press
    // did not reach its action or a change did not do what it should.
    bool measureChanges(Preference& dialog, const std::string& archive, int cycles, std::vector<double>& windows)
    {
        ChangeFigures measured;
        for (int cycle = 0; cycle < cycles; ++cycle)
            if (!changeCycle(dialog, archive, nullptr, measured, nullptr))
                return false;
        windows = {median(measured.importMs), median(measured.renameMs), median(measured.removeMs)};
        return true;
    }
    bool pressChanges(Preference& dialog, const std::string& archive, const std::vector<double>& windows, int cycles,
                      ChangeFigures& figures, ChangeFigures* sizes)
    {
        for (int cycle = 0; cycle < cycles; ++cycle)
            if (!changeCycle(dialog, archive, windows.data(), figures, cycle == 0 ? sizes : nullptr))
                return false;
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
        return finishPress(before, presses, requests);
    }

    // After a press of key (0,0) scheduled when benchKeyDowns() counted
    // before: waits for its action's start, notes its time in presses (and
    // the request's in requests) and releases the key again.
    bool finishPress(int before, std::vector<double>& presses, std::vector<double>& requests)
    {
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

    // Waits until the keypad's images are written and the tray's later
    // turns are done.
    bool settle()
    {
        return SimHid::instance().waitUntil([&] { return uploadsIdle(mId) && !mWindow.tray().IsBusy(); }, kDeadline);
    }

    // Runs a change on the GUI thread: it calls begin as it starts, which
    // notes the time and, with a window, has the key pressed at a random
    // moment within it. Its time goes into times; the press, once its
    // action started, into figures, followed by a settled press once the
    // change's work is done.
    bool pressDuring(const std::function<bool(const std::function<void()>& begin)>& change, double windowMs,
                     Figures& figures, std::vector<double>& times)
    {
        const int before = benchKeyDowns().count;
        Clock::time_point start = Clock::now();
        bool pressing = false;
        const auto begin = [&] {
            start = Clock::now();
            if (windowMs <= 0.0)
                return;
            const double offset = std::uniform_real_distribution<double>(0.0, windowMs)(mRandom);
            mPresser.at(start + std::chrono::microseconds(static_cast<int64_t>(offset * 1000.0)),
                        [this] { mPad.press(0, 0); });
            pressing = true;
        };
        if (!change(begin))
            return false;
        times.push_back(msBetween(start, Clock::now()));
        if (!pressing)
            return settle();
        if (!finishPress(before, figures.presses, figures.requests) || !settle())
            return false;
        std::vector<double> requests;
        const double offset = std::uniform_real_distribution<double>(0.0, windowMs)(mRandom);
        return pressOnce(Clock::now() + std::chrono::microseconds(static_cast<int64_t>(offset * 1000.0)),
                         figures.settled, requests);
    }

    // The size of the settings file once what the store holds is written.
    static qint64 settingsFileSize()
    {
        g_settings->sync();
        return QFileInfo(g_settings->fileName()).size();
    }

    // Names the profile in the preferences' table as the user does, by
    // editing its name.
    static bool renameInTable(Preference& dialog, const std::string& uuid, const QString& name)
    {
        auto* table = dialog.findChild<QTableView*>(QStringLiteral("profilesTable"));
        QAbstractItemModel* rows = table ? table->model() : nullptr;
        if (!rows)
            return false;
        for (int row = 0; row < rows->rowCount(); ++row)
            if (rows->index(row, 0).data(Qt::UserRole).toString().toStdString() == uuid)
                return rows->setData(rows->index(row, 1), name);
        return false;
    }

    // One cycle of changes (see profileChanges); with windows, each change
    // has a press during it (import, rename, delete), else only its time is
    // noted. With sizes, the settings file is measured around the import.
    bool changeCycle(Preference& dialog, const std::string& archive, const double* windows, ChangeFigures& figures,
                     ChangeFigures* sizes)
    {
        KTXProfileManager* profiles = KTXProfileManager::GetInstance();
        // The keypad shows its page.
        if (mModel.GetDisplayedProfileUUID() != "PAGE") {
            mModel.SetDisplayedProfile("PAGE", false);
            mWindow.ShowSwitchedProfileInMenus();
        }
        if (!settle())
            return false;
        if (sizes)
            sizes->settingsBefore = settingsFileSize();
        std::string imported;
        const bool importDone = pressDuring(
            [&](const std::function<void()>& begin) {
                begin();
                dialog.ImportProfile(archive);
                imported = mModel.GetDisplayedRootProfileUUID();
                return imported != "PAGE" && profiles->FindProfile(imported);
            },
            windows ? windows[0] : 0.0, figures.import, figures.importMs);
        if (!importDone)
            return false;
        if (sizes)
            sizes->settingsAfter = settingsFileSize();
        mModel.SetDisplayedProfile("PAGE", false);
        mWindow.ShowSwitchedProfileInMenus();
        if (!settle())
            return false;
        const bool renamed = pressDuring(
            [&](const std::function<void()>& begin) {
                begin();
                const KTXProfile* page = renameInTable(dialog, imported, QStringLiteral("Renamed"))
                                             ? profiles->FindProfile(imported)
                                             : nullptr;
                return page && page->Name == "Renamed";
            },
            windows ? windows[1] : 0.0, figures.rename, figures.renameMs);
        if (!renamed)
            return false;
        return pressDuring(
            [&](const std::function<void()>& begin) {
                // The question is answered as soon as it shows; the change
                // starts there.
                QTimer answer;
                QObject::connect(&answer, &QTimer::timeout, [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    if (!box || !box->isVisible() || !box->button(QMessageBox::Yes))
                        return;
                    answer.stop();
                    begin();
                    box->button(QMessageBox::Yes)->click();
                });
                answer.start(0);
                dialog.DeleteProfile(imported);
                return !profiles->FindProfile(imported);
            },
            windows ? windows[2] : 0.0, figures.remove, figures.removeMs);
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

// Writes a profile archive of one page with the bench action on key 0, as
// an export makes it; its path, or "" when it cannot be written.
std::string writeArchive(const std::string& folder)
{
    const std::string source = folder + "/source";
    if (!writePage(source, "ARCHIVED", "", "Imported"))
        return std::string();
    const std::string path = folder + "/Imported.tessalyPadProfile";
    ProfileArchive::Writer writer = ProfileArchive::openWriter(path, 0, 9);
    if (!writer.isOpen())
        return std::string();
    const bool added =
        ProfileArchive::addFolderTree(writer, source + "/ARCHIVED.tyProfile", true, "ARCHIVED.tyProfile");
    return ProfileArchive::closeWriter(writer) && added ? path : std::string();
}

// The case of the changes of a profile in the preferences: the store of two
// profiles and the large one take the program's own store folder in turn,
// with no order saved, and the dialog shows its profile table. The presses
// come within the time each change takes at two profiles; in rounds, each
// a run of cycles in the store of two profiles and one in the large store,
// a change's presses at kStoreProfiles profiles are judged against its
// presses at two profiles (the p95 of each round, the median of the rounds'
// ratios at most kLoadRatio): what a change does on the GUI thread beyond
// the work of the change itself (an archive unpacked, a folder copied, a
// manifest saved, the page shown) does not grow with the store. The
// settled presses after the changes are printed beside them. The settings
// file may grow by kSettingsGrowthBytes at most at an import into the large
// store.
bool profileChangesCase(Bench& bench, const PrivateFolders& folders, const std::string& twoStore)
{
    const std::string programStore = KTXApplicationInformation::GetProfilesFolder("V2");
    const std::string archive = writeArchive(folders.store() + "-archive");
    if (archive.empty() || !QDir().mkpath(QFileInfo(QString::fromStdString(programStore)).absolutePath())) {
        std::fprintf(stderr, "cannot write the archive to import\n");
        return false;
    }
    Preference* dialog = Preference::CreateInstance(nullptr);
    dialog->ShowProfilesTab();
    // Puts a store in the program's place while it runs, and back.
    const auto inStore = [&](const std::string& folder, int profiles, const std::function<bool()>& run) {
        if (!QDir().rename(QString::fromStdString(folder), QString::fromStdString(programStore)))
            return false;
        const bool done = bench.useStore(programStore, {}, profiles) && run();
        return QDir().rename(QString::fromStdString(programStore), QString::fromStdString(folder)) && done;
    };
    std::vector<double> windows;
    const int changeCount = 3;
    std::vector<Bench::ChangeFigures> few(kChangeRounds);
    std::vector<Bench::ChangeFigures> many(kChangeRounds);
    Bench::ChangeFigures sizes;
    bool done = inStore(twoStore, 2, [&] { return bench.measureChanges(*dialog, archive, kChangeWarmUps, windows); });
    for (int round = 0; done && round < kChangeRounds; ++round) {
        done = inStore(twoStore, 2,
                       [&] {
                           return bench.pressChanges(*dialog, archive, windows, kChangeCycles, few[size_t(round)],
                                                     nullptr);
                       }) &&
               inStore(folders.store(), kStoreProfiles, [&] {
                   return bench.pressChanges(*dialog, archive, windows, kChangeCycles, many[size_t(round)],
                                             round == 0 ? &sizes : nullptr);
               });
    }
    delete dialog;
    if (!done) {
        std::fprintf(stderr, "a change of a profile did not do what it should, or a press did not reach its action\n");
        return false;
    }
    std::printf("  a change of a profile in the preferences, the profile table shown, no order saved (an import, "
                "which the keypad then shows; a rename; a delete), pressed within the time it takes on the GUI thread "
                "at 2 profiles, at 2 and at %d profiles in %d rounds of %d changes each\n",
                kStoreProfiles, kChangeRounds, kChangeCycles);
    bool ok = true;
    const char* labels[changeCount] = {"an import", "a rename", "a delete"};
    const auto figuresOf = [](Bench::ChangeFigures& figures, int change) -> Figures& {
        return change == 0 ? figures.import : change == 1 ? figures.rename : figures.remove;
    };
    const auto timesOf = [](const Bench::ChangeFigures& figures, int change) -> const std::vector<double>& {
        return change == 0 ? figures.importMs : change == 1 ? figures.renameMs : figures.removeMs;
    };
    for (int change = 0; change < changeCount; ++change) {
        std::vector<double> ratios;
        Figures allFew;
        Figures allMany;
        std::vector<double> fewMs;
        std::vector<double> manyMs;
        for (int round = 0; round < kChangeRounds; ++round) {
            Figures& a = figuresOf(few[size_t(round)], change);
            Figures& b = figuresOf(many[size_t(round)], change);
            const double base = keylatency::percentile(a.presses, 0.95);
            ratios.push_back(base > 0.0 ? keylatency::percentile(b.presses, 0.95) / base : 0.0);
            for (auto* into : {&allFew, &allMany}) {
                const Figures& from = into == &allFew ? a : b;
                into->presses.insert(into->presses.end(), from.presses.begin(), from.presses.end());
                into->settled.insert(into->settled.end(), from.settled.begin(), from.settled.end());
            }
            const auto& aMs = timesOf(few[size_t(round)], change);
            const auto& bMs = timesOf(many[size_t(round)], change);
            fewMs.insert(fewMs.end(), aMs.begin(), aMs.end());
            manyMs.insert(manyMs.end(), bMs.begin(), bMs.end());
        }
        std::printf("  %s, pressed within %.2f ms:\n", labels[change], windows[size_t(change)]);
        for (const auto& size : {std::make_pair(2, &allFew), std::make_pair(kStoreProfiles, &allMany)}) {
            const Figures& figures = *size.second;
            std::printf(
                "    at %d profiles, %.2f ms on the GUI thread: %zu presses p50 %6.2f  p95 %6.2f  max %6.2f ms; "
                "settled presses p50 %5.2f  p95 %5.2f ms\n",
                size.first, median(size.first == 2 ? fewMs : manyMs), figures.presses.size(),
                keylatency::percentile(figures.presses, 0.50), keylatency::percentile(figures.presses, 0.95),
                keylatency::percentile(figures.presses, 1.0), keylatency::percentile(figures.settled, 0.50),
                keylatency::percentile(figures.settled, 0.95));
        }
        std::printf("    the p95 at %d profiles against the p95 at 2 in %d rounds:", kStoreProfiles, kChangeRounds);
        for (const double ratio : ratios)
            std::printf(" %.2f", ratio);
        const double judged = median(ratios);
        std::printf(" x; their median %.2f x (target: at most %.1f x)\n", judged, keylatency::kLoadRatio);
        if (!(judged > 0.0 && judged <= keylatency::kLoadRatio)) {
            std::printf("    target missed\n");
            ok = false;
        }
    }
    const qint64 growth = sizes.settingsAfter - sizes.settingsBefore;
    std::printf("  the settings file: %lld bytes before the import at %d profiles, %lld after it (target: at most "
                "%lld bytes more)\n",
                static_cast<long long>(sizes.settingsBefore), kStoreProfiles,
                static_cast<long long>(sizes.settingsAfter), static_cast<long long>(kSettingsGrowthBytes));
    if (sizes.settingsBefore < 0 || growth > kSettingsGrowthBytes) {
        std::printf("    target missed\n");
        ok = false;
    }
    return ok;
}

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
    // by round, the key grid hidden and shown in each; the large store stays
    // for the cases after it.
    struct SwitchRounds
    {
        std::vector<double> few;
        std::vector<double> many;
        std::vector<double> ratios;
    };
    SwitchRounds hiddenGrid;
    SwitchRounds shownGrid;
    // The switch's time with the grid hidden and then shown, into rounds.
    const auto switchBothWays = [&](std::vector<double> SwitchRounds::*into) {
        const double hidden = bench.switchMs(Case::ProfileSwitch);
        grid.show();
        runFor(kIdlePhaseMs);
        const double shown = bench.switchMs(Case::ProfileSwitch);
        grid.hide();
        (hiddenGrid.*into).push_back(hidden);
        (shownGrid.*into).push_back(shown);
        return hidden > 0.0 && shown > 0.0;
    };
    for (int round = 0; round < kStoreSwitchRounds; ++round) {
        if (!bench.useStore(twoStore, twoOrder, 2)) {
            std::fprintf(stderr, "the store of two profiles did not load whole\n");
            return 1;
        }
        const bool few = switchBothWays(&SwitchRounds::few);
        if (!bench.useStore(folders.store(), order, kStoreProfiles)) {
            std::fprintf(stderr, "the store did not load whole\n");
            return 1;
        }
        if (!few || !switchBothWays(&SwitchRounds::many)) {
            std::fprintf(stderr, "a page did not arrive\n");
            return 1;
        }
        for (SwitchRounds* rounds : {&hiddenGrid, &shownGrid})
            rounds->ratios.push_back(rounds->many.back() / rounds->few.back());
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
    bool ok = true;
    for (const auto& rounds : {std::make_pair("hidden", &hiddenGrid), std::make_pair("shown", &shownGrid)}) {
        const SwitchRounds& measured = *rounds.second;
        const double storeSwitchRatio = median(measured.ratios);
        std::printf("  a switch between two profiles by the rotation key during an upload, the key grid %s, takes "
                    "%.2f ms on the GUI thread at %d profiles, %.2f ms at 2 (medians of %d rounds of %d switches "
                    "each): %.2f x, the median of the rounds' ratios (target: at most %.1f x)\n",
                    rounds.first, median(measured.many), kStoreProfiles, median(measured.few), kStoreSwitchRounds,
                    kSwitchSamples, storeSwitchRatio, kStoreSwitchRatio);
        std::printf("    rounds:");
        for (size_t round = 0; round < measured.ratios.size(); ++round)
            std::printf(" %.2f/%.2f=%.2f", measured.many[round], measured.few[round], measured.ratios[round]);
        std::printf("\n");
        if (storeSwitchRatio > kStoreSwitchRatio) {
            std::printf("    target missed\n");
            ok = false;
        }
    }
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

    if (!profileChangesCase(bench, folders, twoStore))
        ok = false;

    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXDeviceManager::GetInstance()->Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SimHid::instance().reset();
    std::printf("  %s\n", ok ? "PASS" : "FAIL: a target is missed");
    return ok ? 0 : 1;
}
#include "actions_key_latency.moc"
