#include "ProgramKeysSupport.h"

#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "gui/ResourceImages.h"

#include <nlohmann/json.hpp>

namespace programkeys {

using namespace actionstest;

std::string cell(int column, int row)
{
    return std::to_string(column) + "," + std::to_string(row);
}

void ProgramKeysTest::SetUp()
{
    KeypadsTest::SetUp();
    startDevices();
    pad = plug(kSerial);
    ASSERT_TRUE(waitFor([&] { return devices->IsDeviceReady(kDevice); }));
    store = std::make_unique<Store>();
    KTXMultiDevicesModelManager* manager = KTXMultiDevicesModelManager::GetInstance();
    track(QObject::connect(devices, &KTXDeviceManager::reportKeyPressed, manager,
                           &KTXMultiDevicesModelManager::onKeyPressed));
    track(QObject::connect(devices, &KTXDeviceManager::reportKeyReleased, manager,
                           &KTXMultiDevicesModelManager::onKeyReleased));
    // The key grid's part: a key whose state changed is drawn and sent again.
    track(QObject::connect(manager, &KTXMultiDevicesModelManager::ModelUpdateUIForActionSignal, manager,
                           [manager](const KTXAction* action) {
                               if (KTXActionsGridViewModel* owner = manager->FindModelForAction(action))
                                   owner->RefreshKeyAtIndex(owner->GetKeyIndexOfAction(action));
                           }));
    model = manager->GetModelForDevice(kDevice, false);
}

void ProgramKeysTest::TearDown()
{
    // The model lives on; its page goes with the store.
    if (model)
        model->SetDisplayedProfile("", true);
    store.reset();
    KeypadsTest::TearDown();
}

void ProgramKeysTest::showPage(const std::string& actions)
{
    store->addPage("P", kDevice, actions);
    store->load();
    model->SetDisplayedProfile("P", true);
    ASSERT_TRUE(waitIdle());
}

KTXAction* ProgramKeysTest::actionAt(int column, int row) const
{
    return model->GetActionAtPosition(KTXKeyPosition{column, row});
}

int ProgramKeysTest::stateAt(int column, int row) const
{
    KTXAction* action = actionAt(column, row);
    return action ? action->GetCurrentStateIndex() : -1;
}

bool ProgramKeysTest::waitForState(int column, int row, int state)
{
    return waitFor([&] { return stateAt(column, row) == state; });
}

int ProgramKeysTest::savedStateAt(int column, int row) const
{
    const nlohmann::json manifest =
        nlohmann::json::parse(readFile(store->folderOf("P") + "/manifest.json"), nullptr, false);
    const std::string name = cell(column, row);
    if (!manifest.is_object() || !manifest.contains("Actions") || !manifest["Actions"].contains(name))
        return -1;
    return manifest["Actions"][name].value("State", -1);
}

void ProgramKeysTest::tap(int column, int row)
{
    ASSERT_TRUE(pad->press(column, row));
    ASSERT_TRUE(pad->release(column, row));
}

bool ProgramKeysTest::showsMark(int column, int row, const char* mark) const
{
    const QImage shown = pad->panelImage(column, row);
    QImage picture(QString::fromStdString(resourceImagePath(mark, "png", kResourceImageNormal)));
    if (shown.isNull() || picture.isNull())
        return false;
    picture = picture.convertToFormat(QImage::Format_ARGB32).scaled(shown.size());
    // Every opaque pixel of the mark, within the tolerance of the keypad's
    // colour conversion.
    int opaque = 0;
    int matching = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor colour = picture.pixelColor(x, y);
            if (colour.alpha() < 255)
                continue;
            ++opaque;
            matching += near(pixel(shown, x, y), colour.toRgb(), 24);
        }
    return opaque > 0 && matching * 10 >= opaque * 9;
}

bool ProgramKeysTest::waitForMark(int column, int row, const char* mark)
{
    return waitFor([&] { return showsMark(column, row, mark); });
}

bool ProgramKeysTest::waitIdle()
{
    return waitFor([&] { return idle(kDevice); });
}

void ProgramKeysTest::settle()
{
    sim().waitUntil([] { return false; }, std::chrono::milliseconds(250));
}

} // namespace programkeys
