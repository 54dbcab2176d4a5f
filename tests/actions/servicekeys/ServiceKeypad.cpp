/*
 * Drives a simulated keypad through the process-wide model manager and reads back the pictures its
 * keys receive. SetUp plugs the pad in, routes its key signals to the manager and fetches the grid
 * model; pages are then added to the store, shown, and tapped. A press travels from pad to device
 * manager to model, and the resulting picture returns to the pad, where the mark checks sample
 * single pixels. Pages must be added before show, which loads the store.
 */
#include "ServiceKeypad.h"

#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"

namespace servicekeystest {

using actionstest::near;
using actionstest::pixel;

const std::string ServiceKeypadTest::kDevice = "@(1)[4617/1/TPK000000053]";

void ServiceKeypadTest::SetUp()
{
    KeypadsTest::SetUp();
    startDevices();
    pad = plug("TPK000000053");
    ASSERT_TRUE(waitFor([&] { return devices->IsDeviceReady(kDevice); }));
    store = std::make_unique<actionstest::Store>();
    // The manager and the device manager live for the whole process: the
    // connections end with the test.
    KTXMultiDevicesModelManager* manager = KTXMultiDevicesModelManager::GetInstance();
    track(QObject::connect(devices, &KTXDeviceManager::reportKeyPressed, manager,
                           &KTXMultiDevicesModelManager::onKeyPressed));
    track(QObject::connect(devices, &KTXDeviceManager::reportKeyReleased, manager,
                           &KTXMultiDevicesModelManager::onKeyReleased));
    model = manager->GetModelForDevice(kDevice, false);
    ASSERT_NE(model, nullptr);
    // As the key editor does: a key whose state changed is sent again.
    track(QObject::connect(manager, &KTXMultiDevicesModelManager::ModelUpdateUIForActionSignal, manager,
                           [this](const KTXAction* action) {
                               // The manager signals for actions of other models too; those give a
                               // negative index here and are skipped.
                               const int index = model->GetKeyIndexOfAction(action);
                               if (index >= 0)
                                   model->RefreshKeyAtIndex(index);
                           }));
}

void ServiceKeypadTest::TearDown()
{
    // TearDown also runs when an assertion ended SetUp early, so the model may still be null.
    // Otherwise it outlives the test, so its page is taken off before the store goes.
    if (model)
        model->SetDisplayedProfile("", true);
    store.reset();
    KeypadsTest::TearDown();
}

void ServiceKeypadTest::addPage(const std::string& uuid, const std::string& actions)
{
    store->addPage(uuid, kDevice, actions);
}

::testing::AssertionResult ServiceKeypadTest::show(const std::string& uuid)
{
    store->load();
    model->SetDisplayedProfile(uuid, true);
    if (waitFor([&] { return idle(kDevice); }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the keys of " << uuid << " did not all arrive";
}

::testing::AssertionResult ServiceKeypadTest::tap(int column, int row)
{
    // Counted before the press, so a picture sent at once is not missed.
    const int before = pad->imageCount();
    if (!pad->press(column, row) || !pad->release(column, row))
        return ::testing::AssertionFailure() << "the keypad took no press";
    // The pressed look goes out with the press.
    if (!waitFor([&] { return pad->imageCount() > before; }))
        return ::testing::AssertionFailure() << "the press did not reach the model";
    return ::testing::AssertionSuccess();
}

KTXAction* ServiceKeypadTest::actionAt(int column, int row) const
{
    // Keys are numbered row by row, five to a row: column 2, row 1 is index 7.
    return model->GetActionAtIndex(column + row * 5);
}

bool ServiceKeypadTest::showsSuccess(int column, int row) const
{
    const QImage image = pad->panelImage(column, row);
    if (image.isNull())
        return false;
    const QColor colour = pixel(image, 36, 16);
    // The red limit rules out white, which is also high in green.
    return colour.green() > 120 && colour.red() < 120;
}

bool ServiceKeypadTest::showsAlert(int column, int row) const
{
    const QImage image = pad->panelImage(column, row);
    return !image.isNull() && near(pixel(image, 36, 35), Qt::white, 40);
}

bool ServiceKeypadTest::waitForSuccess(int column, int row)
{
    return waitFor([&] { return showsSuccess(column, row); });
}

bool ServiceKeypadTest::waitForAlert(int column, int row)
{
    return waitFor([&] { return showsAlert(column, row); });
}

bool ServiceKeypadTest::anyMarkWithin(int column, int row, int ms)
{
    // Returns at the first mark seen; a false result takes the full time.
    return waitFor([&] { return showsSuccess(column, row) || showsAlert(column, row); }, std::chrono::milliseconds(ms));
}

void ServiceKeypadTest::settle(int ms)
{
    // The condition never holds, so the wait runs its whole length.
    sim().waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

} // namespace servicekeystest
