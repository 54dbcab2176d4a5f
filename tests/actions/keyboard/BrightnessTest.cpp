// Brightness keys on two simulated keypads: each step starts from the level
// stored for its own keypad, the level is stored and the preferences dialog
// told only when the keypad confirms it, and a refusal changes nothing.
#include "ActionsTestSupport.h"
#include "KeyboardTestSupport.h"

#include "actions/KA_KeyBrightness.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "foundation/Settings.h"
#include "preferences/Preference.h"

#include <QCoreApplication>
#include <QSlider>

#include <chrono>

using namespace keyboardtest;

namespace {

const std::string kDevice1 = "@(1)[4617/1/TPK000000021]";
const std::string kDevice2 = "@(1)[4617/1/TPK000000022]";

class BrightnessKeys : public actionstest::KeypadsTest
{
protected:
    void SetUp() override
    {
        KeypadsTest::SetUp();
        startDevices();
        pad1 = plug("TPK000000021");
        pad2 = plug("TPK000000022");
        ASSERT_TRUE(waitFor([&] { return devices->IsDeviceReady(kDevice1) && devices->IsDeviceReady(kDevice2); }));
        Settings::SetDeviceBrightness(kDevice1, 80);
        Settings::SetDeviceBrightness(kDevice2, 5);
        dialog = Preference::CreateInstance(nullptr);
        dialog->BrightnessSlider()->setValue(33);
    }

    void TearDown() override
    {
        delete Preference::GetInstance();
        KeypadsTest::TearDown();
    }

    // Applies the action index to the device and waits for the keypad's
    // answer to be handled.
    void step(const std::string& deviceId, int index)
    {
        auto action = makeAction("system.keybrightness", R"({"actionIdx":)" + std::to_string(index) + "}");
        bool answered = false;
        as(action)->ComputeBrightness(deviceId);
        // A request queued after it is answered after it.
        devices->ReadSerialNumber(deviceId, [&answered](const QVariant&) { answered = true; });
        ASSERT_TRUE(waitUntil([&] { return answered; }));
        QCoreApplication::processEvents();
    }

    static KA_KeyBrightness* as(const std::unique_ptr<KTXAction>& action)
    {
        return dynamic_cast<KA_KeyBrightness*>(action.get());
    }

    simkeypad::SimKeypad* pad1 = nullptr;
    simkeypad::SimKeypad* pad2 = nullptr;
    Preference* dialog = nullptr;
};

} // namespace

TEST_F(BrightnessKeys, StepsFromEachKeypadsOwnStoredLevelAndTellsTheDialog)
{
    const std::string displayed = KTXMultiDevicesModelManager::GetInstance()->GetDisplayedDeviceUUID();
    ASSERT_TRUE(displayed == kDevice1 || displayed == kDevice2);
    const std::string other = displayed == kDevice1 ? kDevice2 : kDevice1;

    step(kDevice1, 0);
    EXPECT_EQ(Settings::GetDeviceBrightness(kDevice1), 90);
    step(kDevice1, 0);
    step(kDevice1, 0);
    EXPECT_EQ(Settings::GetDeviceBrightness(kDevice1), 100);
    EXPECT_EQ(pad1->records().brightness.size(), 3u);

    step(kDevice2, 1);
    EXPECT_EQ(Settings::GetDeviceBrightness(kDevice2), 0);
    EXPECT_EQ(pad2->records().brightness.size(), 1u);
    EXPECT_EQ(Settings::GetDeviceBrightness(kDevice1), 100);

    // The slider shows the displayed keypad's level only, and moving it
    // there reports nothing.
    dialog->BrightnessSlider()->setValue(33);
    int moved = 0;
    QObject::connect(dialog->BrightnessSlider(), &QSlider::valueChanged, [&moved] { ++moved; });
    step(other, 4);
    EXPECT_EQ(dialog->BrightnessSlider()->value(), 33);
    step(displayed, 3);
    EXPECT_EQ(dialog->BrightnessSlider()->value(), 75);
    EXPECT_EQ(moved, 0);
}

TEST_F(BrightnessKeys, ARefusedLevelChangesNothingAndAMissingDialogIsLogged)
{
    pad1->failFeatureWrites(-1, 1000);
    const size_t before = pad1->records().brightness.size();
    step(kDevice1, 2);
    EXPECT_EQ(Settings::GetDeviceBrightness(kDevice1), 80);
    EXPECT_EQ(pad1->records().brightness.size(), before);
    EXPECT_EQ(dialog->BrightnessSlider()->value(), 33);

    delete dialog;
    EXPECT_EQ(Preference::GetInstance(), nullptr);
    LogCapture log;
    step(kDevice2, 5);
    EXPECT_EQ(Settings::GetDeviceBrightness(kDevice2), 25);
    EXPECT_TRUE(log.contains("SafeInvoke failed: onNotifyBrightnessChanged"));
}
