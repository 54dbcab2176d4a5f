// Keys held on a simulated keypad are let go whatever takes their action
// away: a page switch, the keypad going away, a locked session, an edit of
// the key; a brightness key steps its own keypad and repeats only the steps.
#include "KeyboardTestSupport.h"

#include "ActionsTestSupport.h"

#include "actions/KA_HotKey.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "foundation/DesktopUtilitiesTesting.h"
#include "foundation/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gmock/gmock.h>

#include <chrono>

using namespace keyboardtest;
using testing::IsEmpty;

namespace {

// The serial number at the end is the one SetUp plugs in. Change both together, or the wait for
// readiness in SetUp fails.
const std::string kDevice = "@(1)[4617/1/TPK000000031]";
constexpr char kHotkey[] = "com.korvain.tessalypad.system.hotkey";
constexpr char kMedia[] = "com.korvain.tessalypad.system.multimedia";
constexpr char kBrightness[] = "com.korvain.tessalypad.system.keybrightness";
// NativeCode 65 is 0x41, the A key, so with KeyCtrl one press puts two records into the sender's
// held list.
constexpr char kCtrlA[] = R"({"Hotkeys":[{"KeyCtrl":true,"NativeCode":65}]})";

class HeldKeys : public actionstest::KeypadsTest
{
protected:
    void SetUp() override
    {
        KeypadsTest::SetUp();
        startDevices();
        pad = plug("TPK000000031");
        ASSERT_TRUE(waitFor([&] { return devices->IsDeviceReady(kDevice); }));

        // Repeat delay 100 ms, then one repeat every 20 ms. With the sender's default of 500 and
        // 100 the 300 ms wait in the brightness test would end before the first repeat.
        sender.timings = {100, 20};
        store = std::make_unique<actionstest::Store>();
        // Columns 0 to 3 of the top row are the Ctrl+A hotkey, a media key, a brightness step up
        // and a fixed brightness of 100. The tests pick their keys by these columns.
        store->addPage("K1", kDevice,
                       std::string("{") + R"("0,0":)" + actionstest::key(kHotkey, "hotkey", kCtrlA) + R"(,"1,0":)" +
                           actionstest::key(kMedia, "media", R"({"actionIdx":5})") + R"(,"2,0":)" +
                           actionstest::key(kBrightness, "up", R"({"actionIdx":0})") + R"(,"3,0":)" +
                           actionstest::key(kBrightness, "max", R"({"actionIdx":2})") + "}");
        store->addPage("K2", kDevice, "{}");
        store->load();

        manager = KTXMultiDevicesModelManager::GetInstance();
        // Both managers live for the whole process: the connections end
        // with the test.
        track(QObject::connect(devices, &KTXDeviceManager::reportKeyPressed, manager,
                               &KTXMultiDevicesModelManager::onKeyPressed));
        track(QObject::connect(devices, &KTXDeviceManager::reportKeyReleased, manager,
                               &KTXMultiDevicesModelManager::onKeyReleased));
        model = manager->GetModelForDevice(kDevice, false);
        model->SetDisplayedProfile("K1", true);
        Settings::SetDeviceBrightness(kDevice, 80);
    }

    void TearDown() override
    {
        // TearDown runs after a failed assertion too, so a locked state set by a test does not
        // reach the next one.
        DesktopUtilities_SetSessionLockedForTesting(-1);
        // The model is still null when SetUp stopped at its readiness check.
        if (model)
            model->SetDisplayedProfile("", true);
        store.reset();
        KeypadsTest::TearDown();
    }

    // Presses the key on the keypad and waits until the sender holds it.
    void hold(int column)
    {
        // The sender books all records of one send together, so once the list has grown, both Ctrl
        // and A are down. A failed assertion leaves only this helper; the calling test goes on.
        const size_t before = sender.held.size();
        ASSERT_TRUE(pad->press(column, 0));
        ASSERT_TRUE(waitFor([&] { return sender.held.size() > before; }));
    }

    RecordingSender sender;
    KTXMultiDevicesModelManager* manager = nullptr;
    KTXActionsGridViewModel* model = nullptr;
    simkeypad::SimKeypad* pad = nullptr;
    std::unique_ptr<actionstest::Store> store;
};

} // namespace

TEST_F(HeldKeys, APageSwitchLetsGoOfHeldKeys)
{
    hold(0);
    hold(1);
    // Ctrl and A from the hotkey, plus the media key.
    EXPECT_EQ(sender.held.size(), 3u);
    model->SetDisplayedProfile("K2", false);
    // There is no wait here: the releases have to be sent before the page switch returns.
    EXPECT_THAT(sender.held, IsEmpty());
}

TEST_F(HeldKeys, TheKeypadGoingAwayLetsGoOfHeldKeys)
{
    hold(0);
    pad->unplug();
    // The loss of the keypad is noticed only while events are handled, hence the wait.
    EXPECT_TRUE(waitFor([&] { return sender.held.empty(); }));
}

TEST_F(HeldKeys, AReleaseWhileTheSessionIsLockedLetsGo)
{
    hold(1);
    // Locked only after the press, so the press goes through and just the release meets the locked
    // session.
    DesktopUtilities_SetSessionLockedForTesting(1);
    ASSERT_TRUE(pad->release(1, 0));
    EXPECT_TRUE(waitFor([&] { return sender.held.empty(); }));
}

TEST_F(HeldKeys, EditingAHeldKeyLetsGo)
{
    hold(0);
    model->RemoveActionAtPosition("K1", {0, 0});
    EXPECT_THAT(sender.held, IsEmpty());

    hold(1);
    // Setting no action is the second way to take a held key's action away; like the removal
    // above, it must let go before it returns.
    model->SetActionAtPosition(nullptr, {1, 0});
    EXPECT_THAT(sender.held, IsEmpty());
}

TEST_F(HeldKeys, BrightnessKeysStepTheirKeypadAndRepeatOnlyTheSteps)
{
    // The fixed level: set once, however long the key is held.
    ASSERT_TRUE(pad->press(3, 0));
    ASSERT_TRUE(waitFor([&] { return Settings::GetDeviceBrightness(kDevice) == 100; }));
    QElapsedTimer timer;
    timer.start();
    // Waits well past the 100 ms delay. A key that repeated every 20 ms would have written about
    // ten more levels by now.
    while (timer.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(pad->release(3, 0));
    EXPECT_EQ(pad->records().brightness.size(), 1u);

    // A step: one at once, more after the repeat delay, none after the release.
    Settings::SetDeviceBrightness(kDevice, 20);
    ASSERT_TRUE(pad->press(2, 0));
    // Steps are 10 wide: 30 at once, then 40 and 50 from repeats. Reaching 50 therefore needs at
    // least two repeats.
    ASSERT_TRUE(waitFor([&] { return Settings::GetDeviceBrightness(kDevice) >= 50; }));
    ASSERT_TRUE(pad->release(2, 0));
    timer.restart();
    // This first wait lets steps already on their way at the release finish; the second one then
    // shows that the level stays put.
    while (timer.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const int level = Settings::GetDeviceBrightness(kDevice);
    timer.restart();
    while (timer.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(Settings::GetDeviceBrightness(kDevice), level);
    EXPECT_LE(level, 100);
}
