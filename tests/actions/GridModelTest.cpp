// The device grid model on a simulated 15-key keypad opened by the device
// manager: presses and releases become action calls with feedback on the
// key, pages switch with every key sent, and the bridges the page needs are
// asked for.
#include "ActionsTestSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "bridges/XSplitPeerProcess.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/obs/OBS_Sync.h"
#include "bridges/peers/obs/ObsPeerProcess.h"
#include "bridges/xsplit/XSplitQt.h"
#include "device/KTXDeviceManager.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "foundation/orv/OrvSQLite.h"
#include "updates/KTXUsageTracking.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

using namespace actionstest;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kSerial = "TPK000000001";
const std::string kDevice = "@(1)[4617/1/" + kSerial + "]";

std::string probe(const std::string& title, const std::string& settings = "{}")
{
    return key(kProbe, title, settings);
}

// Page A: the probes of the key tests, two integration keys and a key whose
// plugin is missing; page B: other probes.
std::string pageA()
{
    return std::string("{") + R"("0,0":)" + probe("single") + R"(,"1,0":)" + key(kProbeTwoStates, "multi", "{}") +
           R"(,"2,0":)" + probe("unset", R"({"configured":false})") + R"(,"3,0":)" +
           probe("broken", R"({"fails":true})") + R"(,"4,0":)" + probe("busy", R"({"busy":true})") + R"(,"0,1":)" +
           probe("folder") + R"(,"1,1":)" + key("com.korvain.tessalypad.obs.scene", "obs") + R"(,"2,1":)" +
           key("com.korvain.tessalypad.xsplit.scene", "xsplit") + R"(,"3,1":)" +
           key("com.korvain.tessalypad.gone.plugin", "gone", R"({"Kept":1})") + R"(,"4,1":)" +
           key(kProbeTwoStates, "stay", R"({"advances":false})") + "}";
}

std::string pageB()
{
    return std::string("{") + R"("0,0":)" + probe("other") + R"(,"0,1":)" + probe("landing") + "}";
}

int64_t recordedPresses(const std::string& identifier)
{
    KTXUsageTracking::instance(); // the database exists from here on
    OrvSQLiteDB database(KTXApplicationInformation::GetCacheDatabasePath(), "", 0, 0, nullptr);
    auto results = database.CreateResultSet("SELECT COUNT(*) FROM actions WHERE TYPE = ?;", {identifier});
    return results && results->Next() ? results->GetInt64ForColumnNumber(0) : -1;
}

int countOf(const std::string& call)
{
    return static_cast<int>(std::count(probeCalls().begin(), probeCalls().end(), call));
}

class GridModelTest : public KeypadsTest
{
protected:
    void SetUp() override
    {
        KeypadsTest::SetUp();
        pad = plug(kSerial);
        startDevices();
        ASSERT_TRUE(waitFor([&] { return devices->IsDeviceReady(kDevice); }));

        store = std::make_unique<Store>();
        store->addPage("A", kDevice, pageA());
        store->addPage("B", kDevice, pageB());
        store->load();
        probeCalls().clear();

        model = std::make_unique<KTXActionsGridViewModel>(kDevice);
        QObject::connect(devices, &KTXDeviceManager::reportKeyPressed, model.get(), [this](QString id, int index) {
            if (id.toStdString() == kDevice)
                model->onKeyPressed(index);
        });
        QObject::connect(devices, &KTXDeviceManager::reportKeyReleased, model.get(), [this](QString id, int index) {
            if (id.toStdString() == kDevice)
                model->onKeyReleased(index);
        });
    }

    void TearDown() override
    {
        model.reset();
        store.reset();
        KeypadsTest::TearDown();
    }

    static void settle()
    {
        sim().waitUntil([] { return false; }, std::chrono::milliseconds(250));
    }

    // Shows the page and waits until the keypad shows all 15 keys of it.
    void show(const std::string& uuid)
    {
        model->SetDisplayedProfile(uuid, false);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }

    bool idle() const { return KeypadsTest::idle(kDevice); }

    // The colour the keypad shows at (x, y) of the key.
    QColor shown(int column, int row, int x, int y) const
    {
        const QImage image = pad->panelImage(column, row);
        return image.isNull() ? QColor(Qt::transparent) : pixel(image, x, y);
    }
    // The plain picture of a probe: its colour at the corner and the centre.
    bool showsPlain(int column, int row, const QColor& colour) const
    {
        return near(shown(column, row, 2, 2), colour) && near(shown(column, row, 36, 35), colour);
    }
    // The pressed look: the picture shrunk to the icon size on black.
    bool showsPressed(int column, int row, const QColor& colour) const
    {
        return near(shown(column, row, 2, 2), Qt::black) && near(shown(column, row, 36, 35), colour);
    }
    // The alert mark: the white stem of its exclamation mark in the middle.
    static bool isAlert(const QImage& image) { return !image.isNull() && near(pixel(image, 36, 35), Qt::white, 40); }
    bool showsAlert(int column, int row) const { return isAlert(pad->panelImage(column, row)); }
    // Whether the key was sent the alert mark from transfer number from on
    // (the mark may be gone again by the time a busy machine looks).
    bool wasSentAlert(int column, int row, size_t from) const
    {
        const std::vector<QImage> sent = pad->panelImagesSince(column, row, from);
        return std::any_of(sent.begin(), sent.end(), isAlert);
    }

    void tap(int column, int row)
    {
        ASSERT_TRUE(pad->press(column, row));
        ASSERT_TRUE(pad->release(column, row));
    }

    simkeypad::SimKeypad* pad = nullptr;
    std::unique_ptr<Store> store;
    std::unique_ptr<KTXActionsGridViewModel> model;
};

} // namespace

TEST_F(GridModelTest, PageSwitchSendsEveryKeyAndAsksForTheBridgesOfThePage)
{
    EXPECT_EQ(model->GetDeviceId(), kDevice);
    EXPECT_EQ(model->GetGridSize(), QSize(5, 3));
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "");
    QSignalSpy allChanged(model.get(), &KTXActionsGridViewModel::ModelUpdateAllUISignal);

    // The OBS channel with the fake OBS plugin, and the XSplit client with
    // the fake XSplit plugin, which it has heard from.
    IPC_Thread::GetInstance()->start(5);
    ObsPeerProcess obs;
    ASSERT_TRUE(obs.start());
    XSplitQt* xsplit = XSplitQt::GetInstance();
    // The client tells that XSplit runs from its own thread; the keys hear
    // it here, queued. Heard here too, queued behind theirs, it has reached
    // them (a key that hears it late subscribes once more).
    QObject hearing;
    bool heardRunning = false;
    const QMetaObject::Connection hearingRunning = QObject::connect(
        xsplit, &XSplitQt::SignalRunning, &hearing, [&](bool running) { heardRunning = running; },
        Qt::QueuedConnection);
    XSplitPeerProcess xsplitPlugin;
    ASSERT_TRUE(xsplitPlugin.start());
    xsplitPlugin.command("echo off");
    xsplitPlugin.command(R"(reply getActiveScene {"activeScene":"1"})");
    ASSERT_TRUE(waitFor([&] { return xsplit->IsConnected() && heardRunning; }));
    // Let go while the client is steady: cut while its thread sends (as the
    // plugin goes at the end), a queued connection to a lambda can be left
    // behind unfreed.
    QObject::disconnect(hearingRunning);
    OBS_Sync* relay = OBS_Sync::GetInstance();
    QSignalSpy recording(relay, SIGNAL(recordingStateChanged(bool)));
    QSignalSpy streaming(relay, SIGNAL(streamingStateChanged(bool)));
    LogCapture log;

    show("A");
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "A");
    EXPECT_EQ(model->GetDisplayedRootProfileUUID(), "A");
    EXPECT_EQ(Settings::GetPreferredProfile(kDevice), "A");
    ASSERT_EQ(allChanged.count(), 1);
    EXPECT_EQ(allChanged[0][0].toString().toStdString(), kDevice);
    EXPECT_EQ(model->GetActionUUIDAtIndex(7), "com.korvain.tessalypad.xsplit.scene");
    EXPECT_EQ(model->GetKeyIndexOfAction(model->GetActionAtIndex(6)), 6);
    EXPECT_EQ(model->GetActionAtIndex(15), nullptr);
    EXPECT_EQ(model->GetActionAtIndex(-1), nullptr);

    // Every key of the keypad shows its picture: the probes' colours, the
    // two-state probe in its state, black where the page has no key, the
    // unknown-action picture for the key whose plugin is missing.
    EXPECT_TRUE(showsPlain(0, 0, kProbeColour));
    EXPECT_TRUE(showsPlain(1, 0, kStateColours[0]));
    EXPECT_TRUE(showsPlain(0, 2, Qt::black));
    EXPECT_TRUE(near(shown(3, 1, 2, 2), QColor(58, 62, 70), 24));
    EXPECT_EQ(pad->panelImage(3, 1).size(), QSize(72, 72));
    // The page's OBS key asks OBS for its scene (command 5) and gets the
    // flags the relay knows; its XSplit key subscribes to the scene changes
    // (the active scene it asks for may come from the client's fresh answer
    // to its own probe).
    EXPECT_EQ(recording.count(), 1);
    EXPECT_EQ(streaming.count(), 1);
    const std::vector<std::string> takes = obs.waitForTakes(1);
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].rfind("take rec=0 cmd=5 ", 0), 0u) << takes[0];
    EXPECT_TRUE(xsplitPlugin.waitForLine("msg subscribeSceneChange@@@@@true"));
    // A request no page makes, behind whatever the page sent: once it has
    // arrived, so has everything before it.
    int markers = 0;
    auto subscribedSoFar = [&] {
        xsplit->IsAudioSpeakerEnabled();
        EXPECT_TRUE(xsplitPlugin.waitForLine("msg isAudioSpeakerEnabled@@@@@", ++markers));
        return xsplitPlugin.countLines("msg subscribeSceneChange@@@@@true");
    };
    const int subscribed = subscribedSoFar();
    // What was asked is neither kept nor logged request by request.
    EXPECT_FALSE(log.contains("OBS_Sync::reqCurrentCollectionAndSceneName("));
    EXPECT_FALSE(log.contains("OBS_Sync::reportRecordingAndStreamingState("));
    EXPECT_FALSE(log.contains("XSplitQt::IsConnected()"));

    // The same page again does nothing unless forced.
    const int images = pad->imageCount();
    model->SetDisplayedProfile("A", false);
    settle();
    EXPECT_EQ(pad->imageCount(), images);
    EXPECT_EQ(allChanged.count(), 1);

    // A held key is let go when the page changes; the new page replaces the
    // old one on every key. It has no OBS or XSplit key: nothing is asked.
    ASSERT_TRUE(pad->press(0, 0));
    ASSERT_TRUE(waitFor([] { return countOf("single:down") == 1; }));
    show("B");
    EXPECT_EQ(countOf("single:stop"), 1);
    EXPECT_TRUE(showsPlain(1, 0, Qt::black));
    EXPECT_TRUE(showsPlain(0, 0, kProbeColour));
    EXPECT_EQ(recording.count(), 1);
    EXPECT_EQ(streaming.count(), 1);
    ASSERT_TRUE(pad->release(0, 0));
    settle();
    EXPECT_EQ(countOf("other:up"), 0);
    EXPECT_EQ(obs.linesStarting("take ").size(), 1u);
    EXPECT_EQ(subscribedSoFar(), subscribed);
    IPC_Thread::DeleteInstance();
}

TEST_F(GridModelTest, PressShowsThePressedLookRecordsAndRunsTheActionReleaseRendersAgain)
{
    show("A");
    const int64_t before = recordedPresses(kProbe);
    ASSERT_TRUE(pad->press(0, 0));
    ASSERT_TRUE(waitFor([&] { return countOf("single:down") == 1 && showsPressed(0, 0, kProbeColour); }));
    EXPECT_EQ(recordedPresses(kProbe), before + 1);
    ASSERT_TRUE(pad->release(0, 0));
    ASSERT_TRUE(waitFor([&] { return countOf("single:up") == 1 && showsPlain(0, 0, kProbeColour); }));
    EXPECT_EQ(probeCalls(), (std::vector<std::string>{"single:down", "single:up"}));
}

TEST_F(GridModelTest, MultiStateReleaseAdvancesAndRewritesTheManifest)
{
    show("A");
    QSignalSpy changed(model.get(), &KTXActionsGridViewModel::ModelUpdateUIForActionSignal);
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return countOf("multi:up") == 1; }));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<const KTXAction*>(), model->GetActionAtIndex(1));
    EXPECT_EQ(model->GetActionAtIndex(1)->GetCurrentStateIndex(), 1);
    nlohmann::json manifest = nlohmann::json::parse(readFile(store->folderOf("A") + "/manifest.json"));
    EXPECT_EQ(manifest["Actions"]["1,0"]["State"], 1);
    // Every key's record is written back whole, the missing plugin's too.
    EXPECT_EQ(manifest["Actions"]["3,1"]["UUID"], "com.korvain.tessalypad.gone.plugin");
    EXPECT_EQ(manifest["Actions"]["3,1"]["Settings"]["Kept"], 1);

    // The next release wraps around to state 0.
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return countOf("multi:up") == 2; }));
    EXPECT_EQ(model->GetActionAtIndex(1)->GetCurrentStateIndex(), 0);

    // An action that does not advance keeps its state and saves nothing.
    tap(4, 1);
    ASSERT_TRUE(waitFor([&] { return countOf("stay:up") == 1; }));
    EXPECT_EQ(model->GetActionAtIndex(9)->GetCurrentStateIndex(), 0);
    EXPECT_EQ(changed.count(), 2);

    // SetActionState takes the state modulo the state count.
    model->SetActionState(model->GetActionAtIndex(1), 2);
    EXPECT_EQ(model->GetActionAtIndex(1)->GetCurrentStateIndex(), 0);
    model->SetActionState(model->GetActionAtIndex(1), 3);
    EXPECT_EQ(model->GetActionAtIndex(1)->GetCurrentStateIndex(), 1);
}

// The bridges tell their keys' states at every page switch, mostly the
// same again: a state the page holds on disk leaves the page alone (the key
// is still drawn again); any other is written, also one the action took
// before without the page being saved. The files on disk carry a mark that
// only a rewrite removes.
TEST_F(GridModelTest, AStateToldAgainLeavesThePageOnDiskAlone)
{
    show("A");
    const std::string manifestPath = store->folderOf("A") + "/manifest.json";
    KTXAction* multi = model->GetActionAtIndex(1);
    ASSERT_EQ(multi->GetCurrentStateIndex(), 0);
    struct Case
    {
        int takenBefore; // a state the action takes unsaved first; -1 for none
        unsigned int state;
        bool written;
    };
    const Case cases[] = {
        {-1, 0, false}, {-1, 2, false}, {-1, 1, true}, {-1, 3, false}, {-1, 0, true}, {1, 1, true}, {0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.takenBefore) + " then " + std::to_string(c.state));
        if (c.takenBefore >= 0)
            multi->SetCurrentStateIndex(c.takenBefore);
        const std::string marked = readFile(manifestPath) + "\n";
        writeFile(manifestPath, marked);
        QSignalSpy changed(model.get(), &KTXActionsGridViewModel::ModelUpdateUIForActionSignal);
        model->SetActionState(multi, c.state);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(multi->GetCurrentStateIndex(), static_cast<int>(c.state % 2));
        const std::string now = readFile(manifestPath);
        EXPECT_EQ(now != marked, c.written);
        EXPECT_EQ(nlohmann::json::parse(now)["Actions"]["1,0"]["State"], static_cast<int>(c.state % 2));
    }
}

TEST_F(GridModelTest, UnconfiguredOrFailingPressShowsTheAlertThenThePlainImageAfterTheAlertTime)
{
    show("A");
    const int64_t recorded = recordedPresses(kProbe);
    for (int column : {2, 3}) {
        SCOPED_TRACE(column);
        const Clock::time_point start = Clock::now();
        const size_t sentBefore = static_cast<size_t>(pad->imageCount());
        ASSERT_TRUE(pad->press(column, 0));
        ASSERT_TRUE(waitFor([&] { return wasSentAlert(column, 0, sentBefore); }));
        ASSERT_TRUE(pad->release(column, 0));
        ASSERT_TRUE(waitFor([&] { return showsPlain(column, 0, kProbeColour); }));
        // The probes' alert time is 1 second.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    }
    // The unconfigured action is neither run nor recorded; the failing one
    // ran, was recorded, and gets its release.
    EXPECT_EQ(countOf("unset:down") + countOf("unset:up"), 0);
    EXPECT_EQ(countOf("broken:down"), 1);
    EXPECT_EQ(countOf("broken:up"), 1);
    EXPECT_EQ(recordedPresses(kProbe), recorded + 1);

    // A busy action is not run and its key gets no image; only its release
    // is passed on.
    const int images = pad->imageCount();
    tap(4, 0);
    ASSERT_TRUE(waitFor([&] { return countOf("busy:up") == 1; }));
    settle();
    EXPECT_EQ(pad->imageCount(), images);
    EXPECT_EQ(countOf("busy:down"), 0);
}

// A press that opens another page: its release meets another action on the
// new page and calls nothing.
TEST_F(GridModelTest, ReleaseAfterThePressChangedThePageCallsNothing)
{
    show("A");
    probeTitled("folder")->onKeyDown = [this] { model->SetDisplayedProfile("B", false); };
    ASSERT_TRUE(pad->press(0, 1));
    ASSERT_TRUE(waitFor([&] { return model->GetDisplayedProfileUUID() == "B"; }));
    ASSERT_TRUE(pad->release(0, 1));
    settle();
    EXPECT_EQ(probeCalls(), (std::vector<std::string>{"folder:down", "single:stop", "multi:stop", "unset:stop",
                                                      "broken:stop", "busy:stop", "folder:stop", "stay:stop"}));
}

// A key released while the session is locked is let go: its repeats stop,
// its action is not called, and the later real release calls nothing.
TEST_F(GridModelTest, LockedReleaseStopsTheKeyRepeatWithoutCallingTheAction)
{
    show("A");
    ASSERT_TRUE(pad->press(0, 0));
    ASSERT_TRUE(waitFor([&] { return countOf("single:down") == 1 && showsPressed(0, 0, kProbeColour); }));
    model->onKeyReleasedDummy(0);
    EXPECT_EQ(probeCalls(), (std::vector<std::string>{"single:down", "single:stop"}));
    ASSERT_TRUE(waitFor([&] { return showsPlain(0, 0, kProbeColour); }));
    ASSERT_TRUE(pad->release(0, 0));
    settle();
    EXPECT_EQ(countOf("single:up"), 0);

    // A multi-state key advances as on a real release, without its action.
    ASSERT_TRUE(pad->press(1, 0));
    ASSERT_TRUE(waitFor([&] { return countOf("multi:down") == 1; }));
    model->onKeyReleasedDummy(1);
    EXPECT_EQ(model->GetActionAtIndex(1)->GetCurrentStateIndex(), 1);
    EXPECT_EQ(countOf("multi:up"), 0);
    ASSERT_TRUE(pad->release(1, 0));
}

// A UUID that names no page (the shell passes "" for a device without
// profiles) empties the keypad; the preferred profile stays.
TEST_F(GridModelTest, PageThatDoesNotExistShowsTheEmptyPage)
{
    show("A");
    ASSERT_EQ(Settings::GetPreferredProfile(kDevice), "A");
    show("");
    for (int index = 0; index < 15; ++index) {
        EXPECT_EQ(model->GetActionAtIndex(index), nullptr);
        EXPECT_TRUE(showsPlain(index % 5, index / 5, Qt::black)) << index;
    }
    EXPECT_EQ(countOf("single:stop"), 1);
    EXPECT_EQ(model->GetDisplayedProfile(), nullptr);
    EXPECT_EQ(model->GetDisplayedRootProfileUUID(), "");
    EXPECT_EQ(Settings::GetPreferredProfile(kDevice), "A");
    tap(0, 0);
    settle();
    EXPECT_EQ(countOf("single:down"), 0);
}

TEST_F(GridModelTest, ShowResultMarksTheKeyAndReturnsToThePlainImage)
{
    show("A");
    // Each mark is looked for among the pictures the key was sent: on a
    // busy machine it may be gone again before the test looks at the key.
    size_t sentBefore = static_cast<size_t>(pad->imageCount());
    model->ShowResultAtPosition({0, 0}, 1, false);
    // The success mark: its green disc above the tick.
    ASSERT_TRUE(waitFor([&] {
        const std::vector<QImage> sent = pad->panelImagesSince(0, 0, sentBefore);
        return std::any_of(sent.begin(), sent.end(), [](const QImage& image) {
            const QColor colour = pixel(image, 36, 16);
            return colour.green() > 120 && colour.red() < 120;
        });
    }));
    ASSERT_TRUE(waitFor([&] { return showsPlain(0, 0, kProbeColour); }));
    sentBefore = static_cast<size_t>(pad->imageCount());
    model->ShowResultAtPosition({0, 0}, 1, true);
    ASSERT_TRUE(waitFor([&] { return wasSentAlert(0, 0, sentBefore); }));
    ASSERT_TRUE(waitFor([&] { return showsPlain(0, 0, kProbeColour); }));
    model->ShowResultAtPosition({5, 0}, 1, true); // outside the grid: nothing
    model->ShowResultAtPosition({-1, 0}, 1, true);
}

// A keypad stuck in the middle of a write (for as long as the limit of the
// simulated keypad's gate, unless released) holds up neither a page switch
// nor a press: both return while the write still stalls, the window's event
// loop keeps turning, none of the cancelled images reaches the keypad
// afterwards, and the page shown then arrives whole.
TEST_F(GridModelTest, NeitherAPageSwitchNorAPressWaitsForAKeypadStuckInAWrite)
{
    show("A");
    std::vector<QImage> pageA;
    for (int index = 0; index < 15; ++index)
        pageA.push_back(pad->panelImage(index % 5, index / 5));
    const int imagesBefore = pad->imageCount();

    // Page B's first image stalls on its way; the rest of B waits behind it.
    pad->armWriteGate(kDeadline);
    model->SetDisplayedProfile("B", false);
    ASSERT_TRUE(waitFor([&] { return pad->writeGateHeld(); }));

    // Back to page A, and a press and release of its key (0,0), which has
    // uploads queued: handed to the model directly, since the keypad's
    // thread is stuck and reads nothing.
    model->SetDisplayedProfile("A", false);
    EXPECT_TRUE(pad->writeGateHeld());
    model->onKeyPressed(0);
    model->onKeyReleased(0);
    EXPECT_EQ(countOf("single:down"), 1);
    EXPECT_EQ(countOf("single:up"), 1);
    EXPECT_TRUE(pad->writeGateHeld());
    bool turned = false;
    QTimer::singleShot(0, model.get(), [&] { turned = true; });
    ASSERT_TRUE(waitFor([&] { return turned; }));
    EXPECT_TRUE(pad->writeGateHeld());

    pad->releaseWriteGate();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // Only key (0,0) was written since: B's image that was on the wire, then
    // A's own for the press and the release. None of B's other keys.
    const std::vector<simkeypad::ImageRecord> images = pad->records().images;
    ASSERT_GT(images.size(), static_cast<size_t>(imagesBefore));
    for (size_t i = static_cast<size_t>(imagesBefore); i < images.size(); ++i)
        EXPECT_EQ(images[i].slot, simkeypad::imageSlotAt(simkeypad::Model::Keys15, 0, 0)) << "image " << i;
    for (int index = 0; index < 15; ++index)
        EXPECT_EQ(pad->panelImage(index % 5, index / 5), pageA[static_cast<size_t>(index)]) << "key " << index;
    EXPECT_THAT(sim().violations(), ::testing::IsEmpty());
}

// A switch to another profile makes it the keypad's preferred one, which the
// settings file takes off the GUI thread: while the file's write is held
// where it syncs to the disk, a press on the new page reaches its action;
// the file has the profile once the write goes on.
TEST_F(GridModelTest, APressDuringAProfileSwitchDoesNotWaitForTheSettingsFile)
{
    show("A");
    Settings_SavePreferredProfilesForTesting();
    ASSERT_EQ(Settings_PreferredProfileInFileForTesting(kDevice), "A");
    const int writes = Settings_PreferredProfileWritesForTesting();
    Settings_HoldPreferredProfileWritesForTesting(true);
    struct Release
    {
        ~Release() { Settings_HoldPreferredProfileWritesForTesting(false); }
    } release;

    model->SetDisplayedProfile("B", false);
    EXPECT_EQ(Settings::GetPreferredProfile(kDevice), "B");
    ASSERT_TRUE(Settings_WaitForHeldPreferredProfileWriteForTesting(static_cast<int>(kDeadline.count())));
    ASSERT_TRUE(pad->press(0, 0));
    ASSERT_TRUE(waitFor([] { return countOf("other:down") == 1; }));
    ASSERT_TRUE(pad->release(0, 0));
    ASSERT_TRUE(waitFor([] { return countOf("other:up") == 1; }));
    EXPECT_EQ(Settings_PreferredProfileWritesForTesting(), writes);
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDevice), "A");

    Settings_HoldPreferredProfileWritesForTesting(false);
    Settings_SavePreferredProfilesForTesting();
    EXPECT_EQ(Settings_PreferredProfileWritesForTesting(), writes + 1);
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDevice), "B");
}
