// Two simulated keypads under the multi-device model manager: key events
// reach each device's model, folder, back and rotation keys switch pages,
// and the editing operations of the grid model are on disk at once.
#include "ActionsTestSupport.h"
#include "BuildPaths.h"

#include "actions/KA_RotateProfiles.h"
#include "actions/KA_SwitchProfile.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "foundation/DesktopUtilitiesTesting.h"
#include "foundation/KTXApplicationInformationTesting.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/MainWindowInterface.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"
#include "profiles/KTXProfileManagerTesting.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

using namespace actionstest;

namespace {

const std::string kDevice1 = "@(1)[4617/1/TPK000000011]";
const std::string kDevice2 = "@(1)[4617/1/TPK000000012]";
constexpr char kOpenChild[] = "com.korvain.tessalypad.profile.openchild";
constexpr char kBack[] = "com.korvain.tessalypad.profile.backtoparent";
constexpr char kRotate[] = "com.korvain.tessalypad.profile.rotate";

std::string folderKey(const std::string& sub)
{
    return key(kOpenChild, "folder", R"({"ProfileUUID":")" + sub + R"("})");
}
std::string rotateKey(const std::string& target)
{
    return key(kRotate, "rotate", R"({"ProfileUUID":")" + target + R"("})");
}
std::string backKey()
{
    return key(kBack, "back", "null");
}

int countOf(const std::string& call)
{
    return static_cast<int>(std::count(probeCalls().begin(), probeCalls().end(), call));
}

class MainWindowDouble : public MainWindowInterface
{
public:
    void UpdateProfileMenus() override { ++redraws; }
    void ShowSwitchedProfileInMenus() override { ++updates; }
    int updates = 0;
    int redraws = 0;
};

class MultiDeviceTest : public KeypadsTest
{
protected:
    void SetUp() override
    {
        KeypadsTest::SetUp();
        startDevices();
        pad1 = plug("TPK000000011");
        pad2 = plug("TPK000000012");
        ASSERT_TRUE(waitFor([&] { return devices->IsDeviceReady(kDevice1) && devices->IsDeviceReady(kDevice2); }));

        // Device 1: A (a folder S1 holding a nested folder S2) and C;
        // device 2: D alone.
        // New folders are made from the built-in default sub-profile.
        ASSERT_TRUE(mProgram.isValid());
        const std::string program = mProgram.path().toStdString();
        OrvFile_CopyDirectory(TP_SOURCE_DIR "/resources/ProfileTemplates/DefaultSubProfile.tyProfile",
                              program + "/DefaultSubProfile.tyProfile");
        KTXApplicationInformation_SetProgramLocationForTesting(program + "/tessalypad", program);

        store = std::make_unique<Store>();
        store->addPage("A", kDevice1,
                       std::string("{") + R"("0,0":)" + key(kProbe, "a0") + R"(,"1,0":)" + folderKey("S1") +
                           R"(,"2,0":)" + rotateKey("") + R"(,"3,0":)" + rotateKey("C") + R"(,"4,0":)" +
                           rotateKey("A") + R"(,"1,1":)" + rotateKey("D") + "}",
                       {{"S1", std::string("{") + R"("0,0":)" + backKey() + R"(,"1,0":)" + key(kProbe, "s1") +
                                   R"(,"2,0":)" + folderKey("S2") + "}"},
                        {"S2", std::string("{") + R"("0,0":)" + backKey() + R"(,"1,0":)" + rotateKey("") + "}"}});
        store->addPage("C", kDevice1,
                       std::string("{") + R"("0,0":)" + key(kProbe, "c0") + R"(,"1,0":)" + rotateKey("") + "}");
        store->addPage("D", kDevice2,
                       std::string("{") + R"("0,0":)" + key(kProbe, "d0") + R"(,"1,0":)" + rotateKey("") + "}");
        store->load();
        probeCalls().clear();

        // The manager and the device manager live for the whole process: the
        // connections end with the test, or every later test would get each
        // key event once more.
        manager = KTXMultiDevicesModelManager::GetInstance();
        track(QObject::connect(devices, &KTXDeviceManager::reportKeyPressed, manager,
                               &KTXMultiDevicesModelManager::onKeyPressed));
        track(QObject::connect(devices, &KTXDeviceManager::reportKeyReleased, manager,
                               &KTXMultiDevicesModelManager::onKeyReleased));
        track(QObject::connect(devices, &KTXDeviceManager::reportProController, manager,
                               &KTXMultiDevicesModelManager::onProController));
        model1 = manager->GetModelForDevice(kDevice1, false);
        model2 = manager->GetModelForDevice(kDevice2, false);
    }

    void TearDown() override
    {
        DesktopUtilities_SetSessionLockedForTesting(-1);
        RegisterMainWindowInterface(nullptr);
        // The models live on; their pages go with the store.
        for (KTXActionsGridViewModel* model : {model1, model2})
            if (model)
                model->SetDisplayedProfile("", true);
        store.reset();
        KTXApplicationInformation_ResetProgramLocationForTesting();
        KeypadsTest::TearDown();
    }

    // Shows the page and waits until the keypad shows all 15 keys of it.
    ::testing::AssertionResult show(KTXActionsGridViewModel* model, simkeypad::SimKeypad& pad, const std::string& uuid)
    {
        model->SetDisplayedProfile(uuid, false);
        if (waitFor([&] { return idle(model->GetDeviceId()); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the keys of " << uuid << " did not all arrive";
    }

    // Presses and releases the key and waits for the condition (normally:
    // the model shows the page).
    ::testing::AssertionResult tapUntil(simkeypad::SimKeypad& pad, int column, int row,
                                        const std::function<bool()>& condition)
    {
        if (!pad.press(column, row) || !pad.release(column, row))
            return ::testing::AssertionFailure() << "key " << column << "," << row << " cannot be pressed";
        if (waitFor(condition))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "nothing came of a tap on " << column << "," << row << " of " << model1->GetDisplayedProfileUUID()
               << " / " << model2->GetDisplayedProfileUUID();
    }

    static bool isAlert(const QImage& image) { return !image.isNull() && near(pixel(image, 36, 35), Qt::white, 40); }
    bool showsAlert(simkeypad::SimKeypad& pad, int column, int row) const
    {
        return isAlert(pad.panelImage(column, row));
    }
    // Whether the key was sent the alert mark from transfer number from on:
    // on a busy machine the mark may be gone again before the test looks.
    static bool wasSentAlert(simkeypad::SimKeypad& pad, int column, int row, size_t from)
    {
        const std::vector<QImage> sent = pad.panelImagesSince(column, row, from);
        return std::any_of(sent.begin(), sent.end(), isAlert);
    }
    // Taps the key and waits until it was sent the alert mark.
    ::testing::AssertionResult tapShowsAlert(simkeypad::SimKeypad& pad, int column, int row)
    {
        const size_t from = static_cast<size_t>(pad.imageCount());
        return tapUntil(pad, column, row, [&] { return wasSentAlert(pad, column, row, from); });
    }

    // The "Actions" of a page's manifest as read back from disk.
    nlohmann::json actionsOnDisk(const std::string& folder) const
    {
        const nlohmann::json manifest = nlohmann::json::parse(readFile(folder + "/manifest.json"), nullptr, false);
        return manifest.is_object() && manifest.contains("Actions") ? manifest["Actions"] : nlohmann::json();
    }
    std::string titleOnDisk(const std::string& folder, const std::string& position) const
    {
        const nlohmann::json actions = actionsOnDisk(folder);
        if (!actions.contains(position))
            return std::string();
        return actions[position]["States"][0].value("Title", std::string());
    }

    KTXMultiDevicesModelManager* manager = nullptr;
    simkeypad::SimKeypad* pad1 = nullptr;
    simkeypad::SimKeypad* pad2 = nullptr;
    std::unique_ptr<Store> store;
    KTXActionsGridViewModel* model1 = nullptr;
    KTXActionsGridViewModel* model2 = nullptr;

private:
    QTemporaryDir mProgram;
};

} // namespace

TEST_F(MultiDeviceTest, TwoKeypadsRunTheirPagesSideBySide)
{
    QSignalSpy relayed(manager, &KTXMultiDevicesModelManager::ModelUpdateAllUISignal);
    ASSERT_TRUE(show(model1, *pad1, "A"));
    ASSERT_TRUE(show(model2, *pad2, "D"));
    ASSERT_EQ(relayed.count(), 2);
    EXPECT_EQ(relayed[1][0].toString().toStdString(), kDevice2);

    ASSERT_TRUE(pad2->press(0, 0));
    ASSERT_TRUE(waitFor([] { return countOf("d0:down") == 1; }));
    ASSERT_TRUE(pad1->press(0, 0));
    ASSERT_TRUE(waitFor([] { return countOf("a0:down") == 1; }));
    ASSERT_TRUE(pad1->release(0, 0));
    ASSERT_TRUE(pad2->release(0, 0));
    ASSERT_TRUE(waitFor([] { return countOf("a0:up") == 1 && countOf("d0:up") == 1; }));
    EXPECT_EQ(countOf("a0:down"), 1);

    // Locked: presses are dropped, releases let the key go without its
    // action.
    DesktopUtilities_SetSessionLockedForTesting(1);
    ASSERT_TRUE(pad1->press(0, 0));
    ASSERT_TRUE(pad1->release(0, 0));
    ASSERT_TRUE(waitFor([] { return countOf("a0:stop") == 1; }));
    EXPECT_EQ(countOf("a0:down"), 1);
    EXPECT_EQ(countOf("a0:up"), 1);
    DesktopUtilities_SetSessionLockedForTesting(0);

    // A device without a model gets none from a key event.
    manager->onKeyPressed(QStringLiteral("@(1)[4617/1/NOBODY]"), 0);
    manager->onKeyReleased(QStringLiteral("@(1)[4617/1/NOBODY]"), 0);
    EXPECT_EQ(manager->GetModelForDevice("@(1)[4617/1/NOBODY]", true), nullptr);
    manager->onProController(QString::fromStdString(kDevice1), KTXProControllerChannels{1, 2, 3, 4});

    // The action's report lands on its own keypad only. The first keypad's
    // key may still be redrawing its state from the presses above.
    ASSERT_TRUE(waitFor([&] { return idle(kDevice1); }));
    const int before1 = pad1->imageCount();
    KTXAction* d0 = model2->GetActionAtIndex(0);
    EXPECT_EQ(manager->FindModelForAction(d0), model2);
    // As a step of a routine it shows nothing (the mark would come back
    // after a delay: nothing of the kind is queued).
    auto* step = static_cast<ProbeAction*>(d0);
    step->runsInRoutine = true;
    step->isRoutineStep = true;
    step->ShowResultOnKey(true);
    EXPECT_FALSE(devices->HasPendingIconUpload(kDevice2, 0, true));
    step->isRoutineStep = false;
    const size_t sentBefore = static_cast<size_t>(pad2->imageCount());
    d0->ShowResultOnKey(true);
    EXPECT_TRUE(devices->HasPendingIconUpload(kDevice2, 0, true));
    ASSERT_TRUE(waitFor([&] { return wasSentAlert(*pad2, 0, 0, sentBefore); }));
    EXPECT_EQ(pad1->imageCount(), before1);
    // An action on no shown page shows nothing.
    std::unique_ptr<KTXAction> loose(d0->Clone());
    EXPECT_EQ(manager->FindModelForAction(loose.get()), nullptr);
    loose->ShowResultOnKey(true);
    sim().waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(pad1->imageCount(), before1);
}

TEST_F(MultiDeviceTest, DeviceListNamesAndTheDisplayedDevice)
{
    std::vector<std::string> ids = manager->GetDeviceUUIDs();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{kDevice1, kDevice2}));

    // Names are given once, numbered in the order of naming.
    Settings::SetLastUsedNameIndex(0);
    Settings::SetDeviceName(kDevice1, "");
    Settings::SetDeviceName(kDevice2, "");
    const std::string second = manager->GetDeviceName(kDevice2);
    const std::string first = manager->GetDeviceName(kDevice1);
    if (second == "Tessaly Pad 1") { // the keypads have no names of their own
        EXPECT_EQ(first, "Tessaly Pad 2");
        EXPECT_EQ(manager->GetSortedDeviceUUIDs(), (std::vector<std::string>{kDevice2, kDevice1}));
    }
    EXPECT_EQ(manager->GetDeviceName(kDevice2), second);
    EXPECT_EQ(Settings::GetLastUsedNameIndex(), second == "Tessaly Pad 1" ? 2 : 0);

    // The preferred device is shown when listed; otherwise the first by name.
    Settings::SetPreferredDevice("@(1)[4617/1/GONE]");
    EXPECT_EQ(manager->GetDefaultDeviceUUID(), manager->GetSortedDeviceUUIDs().front());
    QSignalSpy changed(manager, &KTXMultiDevicesModelManager::displayedDeviceUUIDChanged);
    manager->SetDisplayedDeviceUUID(kDevice1);
    manager->SetDisplayedDeviceUUID(kDevice1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(Settings::GetPreferredDevice(), kDevice1);
    EXPECT_EQ(manager->GetDisplayedDeviceUUID(), kDevice1);
    EXPECT_EQ(manager->GetDisplayedModel(), model1);

    // Forgetting device 2 deletes its profiles; its model stays.
    QSignalSpy listChanged(manager, &KTXMultiDevicesModelManager::displayedDevicesListChanged);
    const std::string folderD = store->folderOf("D");
    manager->ForgetDevice(kDevice2);
    EXPECT_EQ(listChanged.count(), 1);
    EXPECT_EQ(KTXProfileManager::GetInstance()->FindProfile("D"), nullptr);
    EXPECT_FALSE(OrvFile_Exists(folderD));
    EXPECT_EQ(Settings::GetDeviceName(kDevice2), "");
    EXPECT_EQ(manager->GetModelForDevice(kDevice2, true), model2);
}

TEST_F(MultiDeviceTest, FolderBackAndRotationKeysSwitchPages)
{
    MainWindowDouble window;
    RegisterMainWindowInterface(&window);
    ASSERT_TRUE(show(model1, *pad1, "A"));
    ASSERT_TRUE(show(model2, *pad2, "D"));
    auto shows = [this](const std::string& uuid) {
        return [this, uuid] { return model1->GetDisplayedProfileUUID() == uuid && idle(kDevice1); };
    };

    auto* folder = dynamic_cast<KA_SwitchProfile*>(model1->GetActionAtIndex(1));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->ProfileUUID, "S1");
    EXPECT_EQ(folder->CountActionsInFolder(), 2u); // the back key does not count
    EXPECT_EQ(folder->getSettings(), nlohmann::json({{"ProfileUUID", "S1"}}));

    // Into the folder, into the nested folder, and back out twice.
    ASSERT_TRUE(tapUntil(*pad1, 1, 0, shows("S1")));
    ASSERT_TRUE(tapUntil(*pad1, 2, 0, shows("S2")));
    EXPECT_TRUE(model1->GetActionAtIndex(0)->isConfigured());
    ASSERT_TRUE(tapUntil(*pad1, 0, 0, shows("S1")));
    ASSERT_TRUE(tapUntil(*pad1, 0, 0, shows("A")));
    EXPECT_EQ(window.updates, 0);

    // Rotation: the next profile, wrapping; a named one; from a sub-profile
    // page the next top-level page.
    ASSERT_TRUE(tapUntil(*pad1, 2, 0, shows("C")));
    EXPECT_EQ(window.updates, 1);
    // The profiles stay as they are: no rotation sorts them again.
    const int sorts = KTXProfileManager_DisplayOrderSortsForTesting();
    ASSERT_TRUE(tapUntil(*pad1, 1, 0, shows("A")));
    ASSERT_TRUE(tapUntil(*pad1, 3, 0, shows("C")));
    ASSERT_TRUE(tapUntil(*pad1, 1, 0, shows("A")));
    ASSERT_TRUE(tapUntil(*pad1, 1, 0, shows("S1")));
    ASSERT_TRUE(tapUntil(*pad1, 2, 0, shows("S2")));
    ASSERT_TRUE(tapUntil(*pad1, 1, 0, shows("C")));
    ASSERT_TRUE(tapUntil(*pad1, 1, 0, shows("A")));
    // A profile of another device: the next one instead.
    ASSERT_TRUE(tapUntil(*pad1, 1, 1, shows("C")));
    ASSERT_TRUE(tapUntil(*pad1, 1, 0, shows("A")));
    EXPECT_EQ(window.updates, 8);
    EXPECT_EQ(KTXProfileManager_DisplayOrderSortsForTesting(), sorts);
    // The menus follow; the grid has drawn the page already.
    EXPECT_EQ(window.redraws, 0);

    // Refused with the alert, the page unchanged: the shown profile named,
    // a device with a single profile.
    auto* self = dynamic_cast<KA_RotateProfiles*>(model1->GetActionAtIndex(4));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->getSettings(), nlohmann::json({{"ProfileUUID", "A"}}));
    ASSERT_FALSE(showsAlert(*pad1, 4, 0));
    ASSERT_TRUE(tapShowsAlert(*pad1, 4, 0));
    EXPECT_FALSE(model2->GetActionAtIndex(1)->isConfigured());
    ASSERT_FALSE(showsAlert(*pad2, 1, 0));
    ASSERT_TRUE(tapShowsAlert(*pad2, 1, 0));
    EXPECT_EQ(model1->GetDisplayedProfileUUID(), "A");
    EXPECT_EQ(model2->GetDisplayedProfileUUID(), "D");
    EXPECT_EQ(window.updates, 8);

    // A folder whose page is gone: the key stays, refused with the alert,
    // and no file changes.
    const std::string folderS1 = store->subFolderOf("A", "S1");
    const std::string manifestS1 = readFile(folderS1 + "/manifest.json");
    KTXProfileManager::GetInstance()->DeleteProfile("S2");
    ASSERT_TRUE(tapUntil(*pad1, 1, 0, shows("S1")));
    ASSERT_NE(model1->GetActionAtIndex(2), nullptr);
    EXPECT_FALSE(model1->GetActionAtIndex(2)->isConfigured());
    ASSERT_FALSE(showsAlert(*pad1, 2, 0));
    ASSERT_TRUE(tapShowsAlert(*pad1, 2, 0));
    EXPECT_EQ(model1->GetDisplayedProfileUUID(), "S1");
    EXPECT_EQ(readFile(folderS1 + "/manifest.json"), manifestS1);
    ASSERT_TRUE(tapUntil(*pad1, 0, 0, shows("A")));

    // Without a main window nothing is called.
    RegisterMainWindowInterface(nullptr);
    ASSERT_TRUE(tapUntil(*pad1, 2, 0, shows("C")));
    EXPECT_EQ(window.updates, 8);

    // Read again without that page, the folder key is dropped by the reader
    // (logged) and its key is empty; the manifest keeps the key until the
    // page is saved again.
    store->load();
    ASSERT_TRUE(show(model1, *pad1, "S1"));
    EXPECT_EQ(model1->GetActionAtIndex(2), nullptr);
    EXPECT_NE(model1->GetActionAtIndex(0), nullptr);
    EXPECT_EQ(readFile(folderS1 + "/manifest.json"), manifestS1);
}

TEST_F(MultiDeviceTest, EditingOperationsAreOnDiskAtOnce)
{
    ASSERT_TRUE(show(model1, *pad1, "A"));
    const std::string folderA = store->folderOf("A");
    const std::string folderC = store->folderOf("C");
    QTemporaryDir pictures;
    const std::string picture = pictures.filePath("state0.png").toStdString();
    ASSERT_TRUE(QImage(72, 72, QImage::Format_RGB32).save(QString::fromStdString(picture)));

    // A copy with its image.
    KTXAction* a0 = model1->GetActionAtIndex(0);
    KTXAction* copy = model1->PlaceActionCopy(a0, {picture}, {4, 2}, false);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a0);
    EXPECT_EQ(titleOnDisk(folderA, "4,2"), "a0");
    EXPECT_TRUE(OrvFile_Exists(folderA + "/4,2/CustomImages/state0.png"));

    // A folder copy gets its own sub-profile tree unless it keeps it.
    auto* own =
        dynamic_cast<KA_SwitchProfile*>(model1->PlaceActionCopy(model1->GetActionAtIndex(1), {}, {3, 2}, false));
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->ProfileUUID, "S1");
    ASSERT_NE(KTXProfileManager::GetInstance()->FindProfile(own->ProfileUUID), nullptr);
    EXPECT_EQ(actionsOnDisk(folderA)["3,2"]["Settings"]["ProfileUUID"], own->ProfileUUID);
    auto* shared =
        dynamic_cast<KA_SwitchProfile*>(model1->PlaceActionCopy(model1->GetActionAtIndex(1), {}, {2, 2}, true));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->ProfileUUID, "S1");

    // A new folder: its page exists on disk with the back key only.
    auto* made = dynamic_cast<KA_SwitchProfile*>(model1->CreateFolderAtKey({1, 2}));
    ASSERT_NE(made, nullptr);
    const KTXProfile* madePage = KTXProfileManager::GetInstance()->FindProfile(made->ProfileUUID);
    ASSERT_NE(madePage, nullptr);
    EXPECT_EQ(KTXProfileManager::GetInstance()->FindParentProfile(made->ProfileUUID)->UUID, "A");
    EXPECT_EQ(made->CountActionsInFolder(), 0u);
    EXPECT_EQ(actionsOnDisk(folderA)["1,2"]["Settings"]["ProfileUUID"], made->ProfileUUID);

    // Key 0 gets a custom image the way the key editor gives one (stored in
    // the page, whose record the action then takes), and moves into a new
    // folder with it, to (1,0) of the folder.
    KTXProfile* pageA = KTXProfileManager::GetInstance()->FindProfile("A");
    pageA->SetStateImage({0, 0}, 0, picture);
    a0->CreateSettingsRecord(pageA->GetActionSettingsAt({0, 0}));
    model1->SaveToProfile();
    ASSERT_EQ(pageA->GetStateImagePaths({0, 0}), std::vector<std::string>{folderA + "/0,0/CustomImages/state0.png"});
    ASSERT_TRUE(model1->MoveActionIntoNewFolder(0));
    auto* moved = dynamic_cast<KA_SwitchProfile*>(model1->GetActionAtIndex(0));
    ASSERT_NE(moved, nullptr);
    const KTXProfile* movedPage = KTXProfileManager::GetInstance()->FindProfile(moved->ProfileUUID);
    ASSERT_NE(movedPage, nullptr);
    EXPECT_EQ(titleOnDisk(movedPage->Folder, "1,0"), "a0");
    EXPECT_EQ(movedPage->GetStateImagePath({1, 0}, 0), movedPage->Folder + "/1,0/CustomImages/state0.png");
    EXPECT_EQ(actionsOnDisk(movedPage->Folder)["1,0"]["States"][0]["Image"], "state0.png");
    EXPECT_FALSE(OrvFile_Exists(folderA + "/0,0/CustomImages"));
    EXPECT_EQ(actionsOnDisk(folderA)["0,0"]["UUID"], kOpenChild);

    // A folder key moved into a new folder takes its page along: that page's
    // back key leads to the new folder.
    ASSERT_TRUE(model1->MoveActionIntoNewFolder(1));
    auto* outer = dynamic_cast<KA_SwitchProfile*>(model1->GetActionAtIndex(1));
    ASSERT_NE(outer, nullptr);
    const KTXProfile* outerPage = KTXProfileManager::GetInstance()->FindProfile(outer->ProfileUUID);
    ASSERT_NE(outerPage, nullptr);
    EXPECT_EQ(actionsOnDisk(outerPage->Folder)["1,0"]["Settings"]["ProfileUUID"], "S1");
    EXPECT_EQ(KTXProfileManager::GetInstance()->FindParentProfile("S1"), outerPage);

    // Moving from a page that is not shown takes the key's action with it.
    ASSERT_TRUE(model1->MoveAction("C", nullptr, {0, 0}, {4, 1}));
    EXPECT_EQ(titleOnDisk(folderA, "4,1"), "c0");
    EXPECT_FALSE(actionsOnDisk(folderC).contains("0,0"));
    EXPECT_EQ(model1->GetActionAtIndex(9)->GetTitle(), "c0");
    // An empty key moves nothing and changes nothing.
    const std::string manifestA = readFile(folderA + "/manifest.json");
    const std::string manifestC = readFile(folderC + "/manifest.json");
    EXPECT_FALSE(model1->MoveAction("C", nullptr, {0, 0}, {0, 2}));
    EXPECT_FALSE(model1->MoveAction("A", nullptr, {0, 2}, {0, 2}));
    EXPECT_EQ(readFile(folderA + "/manifest.json"), manifestA);
    EXPECT_EQ(readFile(folderC + "/manifest.json"), manifestC);

    // A new action dropped on a key of the shown page.
    ASSERT_TRUE(model1->MoveAction("A", model1->GetActionAtIndex(9)->Clone(), {0, 2}, {0, 2}));
    EXPECT_EQ(titleOnDisk(folderA, "0,2"), "c0");
    // A move within the page carries the key's images and the folder's link.
    ASSERT_TRUE(model1->MoveAction("A", nullptr, {4, 2}, {3, 1}));
    EXPECT_EQ(titleOnDisk(folderA, "3,1"), "a0");
    EXPECT_FALSE(actionsOnDisk(folderA).contains("4,2"));
    EXPECT_TRUE(OrvFile_Exists(folderA + "/3,1/CustomImages/state0.png"));

    // A folder moved from a sub-profile page to the shown page takes its
    // sub-profile along.
    ASSERT_TRUE(model1->MoveAction("S1", nullptr, {2, 0}, {2, 1}));
    EXPECT_EQ(KTXProfileManager::GetInstance()->FindParentProfile("S2")->UUID, "A");
    EXPECT_FALSE(actionsOnDisk(store->subFolderOf("A", "S1")).contains("2,0"));

    // Swap two keys with their image folders.
    KTXAction* left = model1->GetActionAtIndex(11); // (1,2) the new folder
    KTXAction* right = model1->GetActionAtIndex(8); // (3,1) a0 with its image
    ASSERT_TRUE(model1->SwapActions("A", left, {1, 2}, right));
    EXPECT_EQ(titleOnDisk(folderA, "1,2"), "a0");
    EXPECT_EQ(actionsOnDisk(folderA)["3,1"]["UUID"], kOpenChild);
    EXPECT_TRUE(OrvFile_Exists(folderA + "/1,2/CustomImages/state0.png"));
    EXPECT_FALSE(OrvFile_Exists(folderA + "/3,1/CustomImages"));

    // Removing a key of a page that is not shown.
    model1->RemoveActionAtPosition("C", {1, 0});
    EXPECT_FALSE(actionsOnDisk(folderC).contains("1,0"));
    EXPECT_EQ(KTXProfileManager::GetInstance()->FindProfile("C")->GetActionSettingsAt({1, 0}), nullptr);
}

TEST_F(MultiDeviceTest, RefusedEditsChangeNothing)
{
    ASSERT_TRUE(show(model1, *pad1, "A"));
    const std::string folderA = store->folderOf("A");
    KTXProfile::CopyImagesToKeyFolder({}, folderA, {0, 0});
    QTemporaryDir pictures;
    const std::string picture = pictures.filePath("state0.png").toStdString();
    ASSERT_TRUE(QImage(72, 72, QImage::Format_RGB32).save(QString::fromStdString(picture)));
    KTXProfile::CopyImagesToKeyFolder({picture}, folderA, {0, 0});
    const std::string manifest = readFile(folderA + "/manifest.json");
    KTXAction* a0 = model1->GetActionAtIndex(0);
    KTXAction* folder = model1->GetActionAtIndex(1);

    EXPECT_EQ(model1->PlaceActionCopy(nullptr, {}, {0, 2}, true), nullptr);
    EXPECT_EQ(model1->PlaceActionCopy(a0, {}, {-1, 0}, true), nullptr);
    EXPECT_EQ(model1->PlaceActionCopy(a0, {}, {5, 0}, true), nullptr);
    EXPECT_EQ(model1->CreateFolderAtKey({0, -1}), nullptr);
    EXPECT_FALSE(model1->MoveActionIntoNewFolder(-1));
    EXPECT_FALSE(model1->MoveActionIntoNewFolder(14)); // an empty key
    EXPECT_FALSE(model1->MoveAction("", nullptr, {0, 0}, {0, 2}));
    EXPECT_FALSE(model1->MoveAction("A", nullptr, {0, 0}, {0, -1}));
    EXPECT_FALSE(model1->MoveAction("nothing", nullptr, {0, 0}, {0, 2}));
    model1->RemoveActionAtPosition("", {0, 0});
    model1->RemoveActionAtPosition("nothing", {0, 0});
    model1->RemoveActionAtPosition("A", {-1, 0});
    EXPECT_FALSE(model1->SwapActions("A", a0, {-1, 0}, folder));
    EXPECT_FALSE(model1->SwapActions("A", nullptr, {0, 0}, folder));
    EXPECT_EQ(readFile(folderA + "/manifest.json"), manifest);
    EXPECT_TRUE(OrvFile_Exists(folderA + "/0,0/CustomImages/state0.png"));
    EXPECT_EQ(model1->GetActionAtIndex(0), a0);

    // The image folders cannot be exchanged (the other key's folder is a
    // file): both keys keep their actions and images.
    writeFile(folderA + "/1,0", "in the way");
    EXPECT_FALSE(model1->SwapActions("A", a0, {0, 0}, folder));
    EXPECT_EQ(model1->GetActionAtIndex(0), a0);
    EXPECT_EQ(model1->GetActionAtIndex(1), folder);
    EXPECT_TRUE(OrvFile_Exists(folderA + "/0,0/CustomImages/state0.png"));
    EXPECT_EQ(readFile(folderA + "/manifest.json"), manifest);

    // Without a shown profile nothing is made.
    model2->SetDisplayedProfile("nothing", true);
    EXPECT_EQ(model2->CreateFolderAtKey({0, 0}), nullptr);
    EXPECT_FALSE(model2->MoveActionIntoNewFolder(0));
}

TEST_F(MultiDeviceTest, AKeyHeldWhenItsKeypadGoesIsLetGo)
{
    ASSERT_TRUE(show(model1, *pad1, "A"));
    ASSERT_TRUE(show(model2, *pad2, "D"));
    ASSERT_TRUE(pad2->press(0, 0));
    ASSERT_TRUE(waitFor([] { return countOf("d0:down") == 1; }));
    pad2->unplug();
    ASSERT_TRUE(waitFor([] { return countOf("d0:stop") == 1; }));
    EXPECT_EQ(countOf("a0:stop"), 0);
    EXPECT_EQ(countOf("d0:up"), 0);
}
