// The start with a large store: the window is built with only the keypad's
// preferred profile read, paints before the rest of the store is read, and
// any earlier question that needs a profile not read yet reads it; once the
// rest is read, the profile list and the tray menu hold every profile and the
// unbound profiles have gone to the keypad, each step that ends the read in
// a turn of its own, between which the window serves other events.
#include "ProfileSwitchFixture.h"

#include "app/MainWindow.h"
#include "app/MainWindowTesting.h"
#include "device/KTXDeviceManager.h"
#include "editor/KeyItemGridViewTesting.h"
#include "gui/KTXComboBox.h"
#include "profiles/KTXProfileManagerTesting.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kStorePages = 300;
constexpr char kPreferred[] = "S0123";
constexpr char kNotReadFirst[] = "S0200";
constexpr char kBoundToTool[] = "S0250";
constexpr char kTool[] = "/opt/x/tool";
// How long the read of the rest of the store may take: it is taken in
// between events, which a loaded machine spreads out.
constexpr int kWholeReadMs = 90000;

std::string startPage(int n)
{
    char uuid[8];
    std::snprintf(uuid, sizeof uuid, "S%04d", n);
    return uuid;
}

// The profiles a menu names, those of its submenus (opened) included.
std::set<std::string> trayEntries(QMenu* menu)
{
    std::set<std::string> uuids;
    for (const QAction* entry : menu->actions()) {
        if (QMenu* submenu = entry->menu()) {
            emit submenu->aboutToShow();
            const std::set<std::string> inside = trayEntries(submenu);
            uuids.insert(inside.begin(), inside.end());
        } else if (entry->isCheckable()) {
            uuids.insert(entry->data().toString().toStdString());
        }
    }
    return uuids;
}

// Whether the store was read whole at each paint of the window.
class PaintWatch : public QObject
{
public:
    std::vector<bool> storeWholeAtPaint;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            storeWholeAtPaint.push_back(KTXProfileManager::GetInstance()->IsStoreReadWhole());
        return false;
    }
};

class StartReadTest : public ProfileSwitchTest
{
protected:
    void SetUp() override
    {
        ProfileSwitchTest::SetUp();
        // As at a start, no keypad has been shown yet.
        models()->SetDisplayedDeviceUUID(std::string());
        mId = idOf(serial("START"));
        for (int n = 0; n < kStorePages; ++n) {
            const std::string uuid = startPage(n);
            writeProfile(store(), uuid, "Start " + std::to_string(n), mId, uuid == kBoundToTool ? kTool : "");
        }
        writeProfile(store(), "UNBOUND1", "Loose one", "");
        writeProfile(store(), "UNBOUND2", "Loose two", "");
        Settings::SetPreferredDevice(mId);
        Settings::SetPreferredProfile(mId, kPreferred);
        mAll = {"UNBOUND1", "UNBOUND2"};
        for (int n = 0; n < kStorePages; ++n)
            mAll.insert(startPage(n));
    }

    // Builds the window as the start does; only the preferred profile is
    // read then.
    void start()
    {
        build();
        ASSERT_FALSE(profiles()->IsStoreReadWhole());
        ASSERT_EQ(shownPage(mId), kPreferred);
    }

    // The profiles the window's list and the tray menu name.
    std::set<std::string> listed() const
    {
        std::set<std::string> uuids;
        const auto* chooser = child<KTXComboBox>("profileComboBox");
        for (int i = 0; chooser && i < chooser->count(); ++i)
            if (!chooser->itemData(i).toString().isEmpty())
                uuids.insert(chooser->itemData(i).toString().toStdString());
        return uuids;
    }
    std::set<std::string> inTrayMenu() const { return trayEntries(window->TrayMenu()); }

    // Whether the unbound profiles are bound to the keypad.
    bool unboundAdopted() const
    {
        const KTXProfile* loose = profiles()->FindProfile("UNBOUND1");
        return loose && loose->DeviceUUID == mId;
    }

    void TearDown() override
    {
        MainWindow_SetEndStepSliceForTesting(0);
        ProfileSwitchTest::TearDown();
    }

    // The rest of the store read and the start's steps for it done: the
    // unbound profiles are bound to the keypad, the lists filled in.
    bool startDone() const { return profiles()->IsStoreReadWhole() && window->IsStoreReadDone() && unboundAdopted(); }

    // Runs look in every turn of the window's event loop (an event posted
    // again each time, served between the start's steps) until the start
    // is done; true when it was done in time.
    bool lookAtEveryTurnUntilStartDone(const std::function<void()>& look)
    {
        bool watching = true;
        bool posted = true;
        std::function<void()> turn = [&] {
            look();
            posted = watching;
            if (watching)
                QTimer::singleShot(0, window, turn);
        };
        QTimer::singleShot(0, window, turn);
        const bool done = waitUntil([&] { return startDone(); }, kWholeReadMs);
        watching = false;
        // The last event posted is served before the locals it uses go.
        return waitUntil([&] { return !posted; }) && done;
    }

    std::string mId;
    std::set<std::string> mAll;
};

TEST_F(StartReadTest, TheWindowPaintsBeforeTheRestOfTheStoreIsRead)
{
    LogCapture log;
    start();
    EXPECT_EQ(listed(), std::set<std::string>{kPreferred});
    PaintWatch watch;
    window->installEventFilter(&watch);
    window->show();

    ASSERT_TRUE(waitUntil([&] { return startDone(); }, kWholeReadMs));
    window->removeEventFilter(&watch);
    ASSERT_FALSE(watch.storeWholeAtPaint.empty());
    EXPECT_FALSE(watch.storeWholeAtPaint.front());
    EXPECT_TRUE(log.contains("Reading the rest of the profiles in " + store() + " (asked for by the main window)"));
    EXPECT_EQ(shownPage(mId), kPreferred);
}

TEST_F(StartReadTest, AfterTheReadTheProfileListAndTheTrayMenuHoldEveryProfile)
{
    start();
    EXPECT_TRUE(inTrayMenu().empty());
    // Not shown: the rest is read as soon as the event loop runs.
    ASSERT_TRUE(waitUntil([&] { return startDone(); }, kWholeReadMs));
    EXPECT_EQ(listed(), mAll);
    EXPECT_EQ(inTrayMenu(), mAll);
    const auto* chooser = child<KTXComboBox>("profileComboBox");
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->currentData().toString().toStdString(), kPreferred);
}

// The end of the read (the unbound profiles adopted, the profiles sorted,
// the profile list filled) holds the window's events for one step at a time:
// an event posted meanwhile is served between the steps. A chain of such
// events notes what each of them finds done.
TEST_F(StartReadTest, TheStepsThatEndTheReadEachTakeATurnOfTheirOwn)
{
    start();
    struct Seen
    {
        bool whole;
        bool adopted;
        bool listed;
    };
    std::vector<Seen> seen;
    ASSERT_TRUE(lookAtEveryTurnUntilStartDone([&] {
        // Asked only of the whole store: a question about a profile not
        // read yet reads the rest at once.
        const bool whole = profiles()->IsStoreReadWhole();
        seen.push_back({whole, whole && unboundAdopted(), listed() == mAll});
    }));
    EXPECT_EQ(listed(), mAll);
    const auto saw = [&](bool whole, bool adopted, bool listedAll) {
        return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.whole == whole && s.adopted == adopted && s.listed == listedAll;
        });
    };
    EXPECT_TRUE(saw(true, false, false)) << "read whole, nothing ended yet";
    EXPECT_TRUE(saw(true, true, false)) << "the unbound profiles adopted, the list not filled yet";
    EXPECT_TRUE(saw(true, true, true));
}

// The steps that go over every profile (the sort for display, the profile
// list) take a turn for each slice of the profiles: no turn of theirs
// handles more than a slice (here 40 of the 302 profiles), and the profile
// list shows the profile read first alone or every profile, never a part.
TEST_F(StartReadTest, TheStepsOverEveryProfileTakeATurnForEachSliceOfThem)
{
    constexpr size_t kSlice = 40;
    MainWindow_SetEndStepSliceForTesting(kSlice);
    KTXProfileManager_TakeLargestDisplaySortSliceForTesting();
    KeyItemGridView_TakeLargestProfileListSliceForTesting();
    start();
    int looks = 0;
    int partLists = 0;
    ASSERT_TRUE(lookAtEveryTurnUntilStartDone([&] {
        const std::set<std::string> now = listed();
        ++looks;
        if (now != std::set<std::string>{kPreferred} && now != mAll)
            ++partLists;
    }));
    EXPECT_EQ(listed(), mAll);
    EXPECT_GT(looks, 0);
    EXPECT_EQ(partLists, 0);
    const size_t sortSlice = KTXProfileManager_TakeLargestDisplaySortSliceForTesting();
    const size_t listSlice = KeyItemGridView_TakeLargestProfileListSliceForTesting();
    EXPECT_GT(sortSlice, 0u);
    EXPECT_LE(sortSlice, kSlice);
    EXPECT_GT(listSlice, 0u);
    EXPECT_LE(listSlice, kSlice);
}

// While the rest of the store is read, the keypad lights up with the page
// read first and its presses are served from it, the window shown or not;
// the read is held in the middle meanwhile.
class WhileTheRestIsReadTest : public StartReadTest, public ::testing::WithParamInterface<bool>
{
protected:
    void TearDown() override
    {
        KTXProfileManager_HoldReadInTurnsForTesting(false);
        KTXProfileManager_SetRecentChangeWindowForTesting(-1);
        StartReadTest::TearDown();
    }
};

TEST_P(WhileTheRestIsReadTest, TheKeypadLightsAndServesPressesFromThePagesReadFirst)
{
    // The store is no younger than a start's: the keypad's arrival keeps
    // what was read.
    KTXProfileManager_SetRecentChangeWindowForTesting(0);
    KTXProfileManager_HoldReadInTurnsForTesting(true);
    LogCapture log;
    simkeypad::SimKeypad* pad = plug(serial("START"));
    start();
    if (GetParam())
        window->show();
    ASSERT_TRUE(sim().waitUntil(
        [&] {
            if (shownPage(mId) != kPreferred || !devices->IsDeviceReady(mId) || pad->imageCount() < 15)
                return false;
            for (int key = 0; key < 15; ++key)
                if (pad->panelImage(key % 5, key / 5).isNull())
                    return false;
            return true;
        },
        std::chrono::seconds(20)));
    EXPECT_FALSE(profiles()->IsStoreReadWhole());
    // Served: the GUI thread has handed the press to the keypad's page (a
    // call connected after the window's own runs after it).
    bool served = false;
    bool servedWhileReading = false;
    QObject::connect(devices, &KTXDeviceManager::reportKeyPressed, window, [&] {
        served = true;
        servedWhileReading = !profiles()->IsStoreReadWhole();
    });
    pad->press(0, 0);
    pad->release(0, 0);
    ASSERT_TRUE(waitUntil([&] { return served; }));
    EXPECT_TRUE(servedWhileReading);
    EXPECT_TRUE(log.contains("Reading the rest of the profiles in " + store() + " (asked for by the main window)"));

    KTXProfileManager_HoldReadInTurnsForTesting(false);
    EXPECT_TRUE(waitUntil([&] { return startDone(); }, kWholeReadMs));
    EXPECT_EQ(listed(), mAll);
    EXPECT_FALSE(log.contains("at once"));
}

INSTANTIATE_TEST_SUITE_P(Window, WhileTheRestIsReadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Shown" : "Hidden");
                         });

struct EarlyAsk
{
    const char* what;
    // Asks, before the event loop has run, for something of the profile
    // kNotReadFirst or kBoundToTool; true when the answer is right.
    std::function<bool(MainWindow* window, const std::string& id)> ask;
};

void PrintTo(const EarlyAsk& ask, std::ostream* out)
{
    *out << ask.what;
}

class EarlyAskTest : public StartReadTest, public ::testing::WithParamInterface<EarlyAsk>
{
};

TEST_P(EarlyAskTest, GetsAProfileNotReadYet)
{
    start();
    EXPECT_TRUE(GetParam().ask(window, mId));
    EXPECT_TRUE(profiles()->IsStoreReadWhole());
    // The start's steps still follow.
    EXPECT_TRUE(waitUntil([&] { return startDone(); }, kWholeReadMs));
    EXPECT_EQ(profilesOf("").size(), mAll.size());
}

const EarlyAsk kEarlyAsks[] = {
    {"Lookup",
     [](MainWindow*, const std::string&) {
         const KTXProfile* page = KTXProfileManager::GetInstance()->FindProfile(kNotReadFirst);
         return page && page->Name == "Start 200";
     }},
    {"ProfileSwitch",
     [](MainWindow*, const std::string& id) {
         KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(id, true)->SetDisplayedProfile(kNotReadFirst,
                                                                                                      false);
         return Settings::GetPreferredProfile(id) == kNotReadFirst;
     }},
    {"ForegroundApplication",
     [](MainWindow* window, const std::string& id) {
         window->ForegroundAppDidChangeSlot(QString::fromLatin1(kTool));
         return KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(id, true)->GetDisplayedProfileUUID() ==
                kBoundToTool;
     }},
    {"TrayMenuOpened",
     [](MainWindow* window, const std::string&) {
         emit window->TrayMenu()->aboutToShow();
         return trayEntries(window->TrayMenu()).count(kNotReadFirst) == 1;
     }},
};

INSTANTIATE_TEST_SUITE_P(Asks, EarlyAskTest, ::testing::ValuesIn(kEarlyAsks),
                         [](const ::testing::TestParamInfo<EarlyAsk>& info) { return std::string(info.param.what); });

} // namespace
