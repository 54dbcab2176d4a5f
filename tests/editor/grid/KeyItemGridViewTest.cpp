// The key grid view on the real grid models and multi-device manager, with
// simulated keypads: its widgets, the key thumbnails at scale 1 and 2, the
// selection (cached, not sent) and the redraws (sent), the device and profile
// choosers picked through their popups, the Preferences button and the open
// property form (a test form) with its closing rules.
#include "ActionsTestSupport.h"
#include "GridTestSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "editor/KeyItemGridView.h"
#include "editor/KeyItemGridViewTesting.h"
#include "foundation/Settings.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"
#include "gui/ScreenScaleTesting.h"
#include "gui/WidgetStyles.h"
#include "preferences/Preference.h"
#include "profiles/KTXProfileManager.h"
#include "services/AccountMgr.h"
#include "support/ImageCompare.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QMenu>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace actionstest;

namespace {

const std::string kSerial1 = "TPK000000301";
const std::string kSerial2 = "TPK000000302";
const std::string kDevice1 = "@(1)[4617/1/" + kSerial1 + "]";
const std::string kDevice2 = "@(1)[4617/1/" + kSerial2 + "]";
constexpr char kHotkeyId[] = "com.korvain.tessalypad.system.hotkey";
constexpr char kHotkeySwitchId[] = "com.korvain.tessalypad.system.hotkeyswitch";

const QColor kBlue(22, 131, 251);
const QColor kFramed(51, 51, 51);
const QColor kPlain(25, 24, 28);

// Page A of device 1: probes at 0,0 and 2,1 (key indexes 0 and 7); page B a
// probe at 4,2; page D of device 2 a probe at 0,0.
std::string pageA()
{
    return std::string("{") + R"("0,0":)" + key(kProbe, "a0") + R"(,"2,1":)" + key(kProbe, "a7") + "}";
}

QImage imageOf(const QLabel* cell)
{
    return cell->pixmap(Qt::ReturnByValue).toImage();
}

// The text of a chooser's item, as its menu shows it.
QString itemText(KTXComboBox* chooser, int index)
{
    chooser->showPopup();
    QMenu* menu = chooser->popupMenu();
    const QString text =
        menu ? menu->actions().value(index) ? menu->actions().value(index)->text() : QString() : QString();
    if (menu)
        menu->hide();
    return text;
}

// The thumbnail's frame colour (on its left edge, half-way down) and whether
// it shows the probe picture in its middle.
QColor frameOf(const QImage& thumbnail)
{
    const int s = thumbnail.width() / 76;
    return pixel(thumbnail, s, thumbnail.height() / 2);
}

// Clicks the entry of a chooser's popup, opened through its icon label.
void pickFromPopup(ClickLabel* icon, KTXComboBox* chooser, int position)
{
    QTest::mouseClick(icon, Qt::LeftButton);
    QMenu* menu = chooser->popupMenu();
    ASSERT_TRUE(menu && menu->isVisible());
    QAction* entry = menu->actions().value(position);
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(entry).center());
    menu->hide();
}

class GridViewTest : public KeypadsTest
{
protected:
    void SetUp() override
    {
        KeypadsTest::SetUp();
        ScreenScale_SetFactorForTesting(1.0);
        manager = KTXMultiDevicesModelManager::GetInstance();
        store = std::make_unique<Store>();
    }

    void TearDown() override
    {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const std::string& id : {kDevice1, kDevice2}) {
            if (KTXActionsGridViewModel* model = manager->GetModelForDevice(id, true))
                model->SetDisplayedProfile("", true);
        }
        store.reset();
        delete Preference::GetInstance();
        ScreenScale_SetFactorForTesting(0);
        KeypadsTest::TearDown();
    }

    // Device 1 plugged and showing page A (and B, its second profile); with
    // two, device 2 plugged and showing D.
    void openKeypads(bool two)
    {
        startDevices();
        pad1 = plug(kSerial1);
        if (two)
            pad2 = plug(kSerial2);
        ASSERT_TRUE(
            waitFor([&] { return devices->IsDeviceReady(kDevice1) && (!two || devices->IsDeviceReady(kDevice2)); }));
        store->addPage("A", kDevice1, pageA());
        store->addPage("B", kDevice1, std::string("{") + R"("4,2":)" + key(kProbe, "b14") + "}");
        store->addPage("D", kDevice2, std::string("{") + R"("0,0":)" + key(kProbe, "d0") + "}");
        store->load();
        manager->SetDeviceName(kDevice1, "Desk");
        manager->SetDeviceName(kDevice2, "Studio");
        manager->SetDisplayedDeviceUUID(kDevice1);
        model1 = manager->GetModelForDevice(kDevice1, false);
        model2 = manager->GetModelForDevice(kDevice2, false);
        ASSERT_TRUE(show(model1, *pad1, "A"));
        if (two) {
            ASSERT_TRUE(show(model2, *pad2, "D"));
        }
    }

    ::testing::AssertionResult show(KTXActionsGridViewModel* model, simkeypad::SimKeypad& pad, const std::string& uuid,
                                    bool force = false)
    {
        model->SetDisplayedProfile(uuid, force);
        if (waitFor([&] { return idle(model->GetDeviceId()); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the keys of " << uuid << " did not all arrive";
    }

    // No image reaches the keypad for a while.
    bool nothingSent(simkeypad::SimKeypad& pad, int before)
    {
        sim().waitUntil([] { return false; }, std::chrono::milliseconds(200));
        return pad.imageCount() == before;
    }

    // The view, shown and drawn for the displayed device (which sends its
    // keys: waited for when the keypad is plugged).
    void makeView()
    {
        view = std::make_unique<KeyItemGridView>();
        view->show();
        view->UpdateAllUISlot(QString::fromStdString(manager->GetDisplayedDeviceUUID()));
        if (pad1) {
            ASSERT_TRUE(waitFor([&] { return idle(kDevice1); }));
        }
    }

    QLabel* cell(int index) const { return view->keyCells().at(index); }

    // A test form for the key, registered as the view's open form.
    QPointer<TestForm> openForm(KTXActionsGridViewModel* model, int keyIndex, const char* uuid = "")
    {
        KTXAction* action = model->GetAction(keyIndex);
        auto* form = new TestForm(model->GetDisplayedProfile(), model->GetPositionOfAction(action), action, uuid);
        view->setDetailViewForm(form);
        return form;
    }

    static bool deleted(const QPointer<TestForm>& form)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form.isNull();
    }

    KTXMultiDevicesModelManager* manager = nullptr;
    std::unique_ptr<Store> store;
    std::unique_ptr<KeyItemGridView> view;
    simkeypad::SimKeypad* pad1 = nullptr;
    simkeypad::SimKeypad* pad2 = nullptr;
    KTXActionsGridViewModel* model1 = nullptr;
    KTXActionsGridViewModel* model2 = nullptr;
};

} // namespace

TEST(KeyGridDrawing, CellStyleSheetsAndMenuFont)
{
    struct Case
    {
        bool hasAction, highlighted, framed;
        const char* expected;
    };
    const Case cases[] = {
        {true, true, true, ""},
        {false, true, true, "background-color:rgb(0,0,0);\nborder: 3px solid rgb(22,131,251);\nborder-radius: 13px;"},
        {false, false, true, "background-color:rgb(0,0,0);\nborder: 3px solid rgb(42,42,42);\nborder-radius: 13px;"},
        {false, false, false, "background-color:rgb(0,0,0);\nborder: 3px solid rgb(25,24,28);\nborder-radius: 13px;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyCellStyleSheet(c.hasAction, c.highlighted, c.framed), QString::fromLatin1(c.expected));
    const QFont font = menuActionFont();
    EXPECT_EQ(font.family(), QStringLiteral("Arial"));
    EXPECT_EQ(font.pointSize(), 9);
    EXPECT_EQ(font.weight(), 75);
}

TEST(KeyGridDrawing, ThumbnailAtScaleOneAndTwo)
{
    const QColor image(200, 40, 40);
    for (const int s : {1, 2}) {
        SCOPED_TRACE(s);
        ScreenScale_SetFactorForTesting(s);
        QPixmap key(72 * s, 72 * s);
        key.fill(image);
        key.setDevicePixelRatio(s);
        struct Case
        {
            bool highlighted, framed;
            QColor frame;
        };
        for (const Case& c : {Case{true, true, kBlue}, Case{false, true, kFramed}, Case{false, false, kPlain}}) {
            const QPixmap thumbnail = makeKeyIconThumbnail(key, c.highlighted, c.framed);
            EXPECT_EQ(thumbnail.size(), QSize(76 * s, 76 * s));
            EXPECT_EQ(thumbnail.devicePixelRatio(), s);
            const QImage picture = thumbnail.toImage();
            // The frame's pen covers the edge (3s wide around 1.5s inside).
            EXPECT_EQ(pixel(picture, s, 38 * s), c.frame);
            EXPECT_EQ(pixel(picture, 38 * s, 76 * s - 1 - s), c.frame);
            // The image in the middle, at its own pixel size.
            EXPECT_EQ(pixel(picture, 38 * s, 38 * s), image);
            EXPECT_EQ(pixel(picture, 4 * s, 38 * s), image);
            // Transparent corners outside the rounded frame.
            EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
            EXPECT_EQ(qAlpha(picture.pixel(76 * s - 1, 76 * s - 1)), 0);
            if (s == 2 && c.highlighted)
                saveToGallery(picture, "thumbnail_selected_2x.png");
        }
        // A key image that did not load: the frame alone.
        const QImage frameOnly = makeKeyIconThumbnail(QPixmap(), false, false).toImage();
        EXPECT_EQ(pixel(frameOnly, s, 38 * s), kPlain);
        EXPECT_EQ(qAlpha(frameOnly.pixel(38 * s, 38 * s)), 0);
    }
    ScreenScale_SetFactorForTesting(0);
}

TEST_F(GridViewTest, WidgetsAndKeyIndexes)
{
    view = std::make_unique<KeyItemGridView>();
    EXPECT_EQ(view->objectName(), QStringLiteral("KeyItemGridView"));
    EXPECT_EQ(view->size(), QSize(516, 368));
    EXPECT_EQ(view->minimumSize(), view->maximumSize());
    EXPECT_TRUE(view->acceptDrops());
    EXPECT_EQ(view->focusPolicy(), Qt::ClickFocus);
    const KeyItemGridViewUi& ui = view->ui();
    EXPECT_EQ(ui.KeyItemGridViewFrame->styleSheet(), styleSheetSnippet(2));
    EXPECT_EQ(ui.gridLayoutWidget->geometry(), QRect(42, 76, 432, 254));
    EXPECT_EQ(ui.line_2->geometry(), QRect(42, 367, 432, 1));
    EXPECT_EQ(ui.buttonGridLayout->spacing(), 13);
    ASSERT_EQ(view->keyCells().size(), 15);
    for (int index = 0; index < 15; ++index) {
        EXPECT_EQ(cell(index)->size(), QSize(76, 76));
        EXPECT_EQ(cell(index)->alignment(), Qt::AlignCenter);
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        ui.buttonGridLayout->getItemPosition(ui.buttonGridLayout->indexOf(cell(index)), &row, &column, &rowSpan,
                                             &columnSpan);
        EXPECT_EQ(column + row * 5, index);
    }
    EXPECT_EQ(ui.clb_preference_icon->property("imgStr").toString(), QStringLiteral(":/images/btn_settings.png"));
    EXPECT_EQ(ui.clb_preference_icon->pixmap(Qt::ReturnByValue).size(), QSize(21, 20));
    EXPECT_EQ(ui.clb_profiles_icon->property("imgStr").toString(), QStringLiteral(":/images/select_profile.png"));
    EXPECT_EQ(ui.clb_devices_icon->pixmap(Qt::ReturnByValue).size(), QSize(16, 16));

    struct Case
    {
        QPoint point;
        int index;
    };
    const Case cases[] = {
        {{42 + 38, 76 + 38}, 0},
        {{42 + 38 + 4 * 89, 76 + 38}, 4},
        {{42 + 38 + 2 * 89, 76 + 38 + 89}, 7},
        {{42 + 38 + 4 * 89, 76 + 38 + 2 * 89}, 14},
        {{42, 76}, 0},
        {{42 + 75, 76 + 75}, 0},
        {{42 + 89, 76}, 1},
        {{42 + 431, 76 + 253}, 14},
        {{42 + 76, 76 + 10}, -1},
        {{42 + 88, 76 + 10}, -1},
        {{42 + 10, 76 + 76}, -1},
        {{42 + 10, 76 + 88}, -1},
        {{41, 100}, -1},
        {{42 + 432, 76 + 253}, -1},
        {{100, 76 + 254}, -1},
        {{0, 0}, -1},
        {{300, 20}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view->keyIndexAt(c.point), c.index) << c.point.x() << "," << c.point.y();
}

TEST_F(GridViewTest, SelectionCachesTheDeviceImageAndRedrawSendsIt)
{
    openKeypads(false);
    makeView();
    // Every key with an action shows its thumbnail; the empty ones their
    // plain style.
    EXPECT_EQ(frameOf(imageOf(cell(0))), kPlain);
    EXPECT_TRUE(imageOf(cell(1)).isNull());
    EXPECT_EQ(cell(1)->styleSheet(), keyCellStyleSheet(false, false, false));
    EXPECT_TRUE(cell(0)->styleSheet().isEmpty());

    // Selecting a key: highlighted thumbnail, device image cached, nothing
    // sent.
    ASSERT_TRUE(waitFor([&] { return idle(kDevice1); }));
    model1->ClearImageCache();
    int sent = pad1->imageCount();
    view->cancelPreviousAndThenSelectKeyButton(7);
    EXPECT_EQ(view->selectedIndex(), 7);
    EXPECT_EQ(frameOf(imageOf(cell(7))), kBlue);
    EXPECT_EQ(imageOf(cell(7)).pixel(38, 38), QColor(kProbeColour).rgb());
    const QPixmap cached = model1->GetCachedKeyImage({2, 1});
    EXPECT_FALSE(cached.isNull());
    EXPECT_EQ(cached.size(), QSize(72, 72));
    EXPECT_TRUE(nothingSent(*pad1, sent));
    saveToGallery(view->grab().toImage(), "grid_selected_key_1x.png");

    // Selecting an empty key un-selects the first (plain again, cached) and
    // shows the blue-bordered empty cell.
    model1->ClearImageCache();
    view->selectKey(3);
    EXPECT_EQ(frameOf(imageOf(cell(7))), kPlain);
    EXPECT_FALSE(model1->GetCachedKeyImage({2, 1}).isNull());
    EXPECT_EQ(cell(3)->styleSheet(), keyCellStyleSheet(false, true, false));
    EXPECT_TRUE(imageOf(cell(3)).isNull());
    EXPECT_TRUE(nothingSent(*pad1, sent));
    saveToGallery(view->grab().toImage(), "grid_selected_empty_key_1x.png");

    // A redraw of the selected empty key shows the plain border; the key
    // stays selected; the key goes to the keypad.
    ASSERT_TRUE(smudge(*pad1, kDevice1, 3));
    sent = pad1->imageCount();
    view->UpdateUIForButtonIndex(3);
    EXPECT_EQ(cell(3)->styleSheet(), keyCellStyleSheet(false, false, false));
    EXPECT_EQ(view->selectedIndex(), 3);
    ASSERT_TRUE(waitFor([&] { return pad1->imageCount() == sent + 1; }));
    // Out of range: nothing.
    for (int index : {-1, 15, 100})
        view->UpdateUIForButtonIndex(index);
    EXPECT_TRUE(nothingSent(*pad1, sent + 1));

    view->DeselectKeys();
    EXPECT_EQ(view->selectedIndex(), -1);
    EXPECT_EQ(cell(3)->styleSheet(), keyCellStyleSheet(false, false, false));

    // setButtonIcon puts any picture on a cell.
    QPixmap picture(72, 72);
    picture.fill(Qt::green);
    view->setButtonIcon(5, picture, true);
    EXPECT_EQ(frameOf(imageOf(cell(5))), kBlue);
    view->setButtonIcon(5, picture);
    EXPECT_EQ(frameOf(imageOf(cell(5))), kPlain);
}

TEST_F(GridViewTest, HighResolutionScreenGetsDoubleThumbnails)
{
    ScreenScale_SetFactorForTesting(2.0);
    openKeypads(false);
    makeView();
    view->cancelPreviousAndThenSelectKeyButton(0);
    const QPixmap thumbnail = cell(0)->pixmap(Qt::ReturnByValue);
    EXPECT_EQ(thumbnail.size(), QSize(152, 152));
    EXPECT_EQ(thumbnail.devicePixelRatio(), 2);
    EXPECT_EQ(frameOf(thumbnail.toImage()), kBlue);
    // The keypad is not a high-resolution one: its cached image is 72 x 72.
    EXPECT_EQ(model1->GetCachedKeyImage({0, 0}).size(), QSize(72, 72));
    saveToGallery(view->grab().toImage(), "grid_selected_key_2x.png");
    view->cancelPreviousAndThenSelectKeyButton(1);
    saveToGallery(view->grab().toImage(), "grid_selected_empty_key_2x.png");
}

TEST_F(GridViewTest, WholeGridRedrawsOnlyForTheDisplayedDevice)
{
    openKeypads(true);
    makeView();
    view->cancelPreviousAndThenSelectKeyButton(7);
    QPointer<TestForm> form = openForm(model1, 7);
    const int sent1 = pad1->imageCount();
    const int sent2 = pad2->imageCount();

    // Another device: nothing changes.
    view->UpdateAllUISlot(QString::fromStdString(kDevice2));
    EXPECT_EQ(view->detailViewForm(), form.data());
    EXPECT_TRUE(nothingSent(*pad1, sent1));

    // The displayed one: the form closes, all 15 keys are drawn and sent
    // (the keypad takes those it does not show yet), the selection stays
    // and its key's form opens again.
    ASSERT_TRUE(smudge(*pad1, kDevice1, 0));
    ASSERT_TRUE(smudge(*pad1, kDevice1, 14));
    view->UpdateAllUISlot(QString::fromStdString(kDevice1));
    EXPECT_TRUE(deleted(form));
    ASSERT_NE(view->detailViewForm(), nullptr);
    EXPECT_EQ(view->detailViewForm()->action(), model1->GetAction(7));
    EXPECT_EQ(view->selectedIndex(), 7);
    EXPECT_EQ(frameOf(imageOf(cell(7))), kBlue);
    ASSERT_TRUE(waitFor([&] { return pad1->imageCount() == sent1 + 4 && idle(kDevice1); }));

    // An action of device 2: only its keypad's key is sent, no cell changes.
    const QImage before = imageOf(cell(0));
    ASSERT_TRUE(smudge(*pad2, kDevice2, 0));
    view->UpdateUIForActionSlot(model2->GetAction(0));
    ASSERT_TRUE(waitFor([&] { return pad2->imageCount() == sent2 + 2; }));
    EXPECT_EQ(imageOf(cell(0)), before);
    // An action of device 1: its cell and its key.
    ASSERT_TRUE(smudge(*pad1, kDevice1, 0));
    const int now1 = pad1->imageCount();
    view->UpdateUIForActionSlot(model1->GetAction(0));
    ASSERT_TRUE(waitFor([&] { return pad1->imageCount() == now1 + 1; }));
    // Null and unknown actions: nothing.
    view->UpdateUIForActionSlot(nullptr);
    EXPECT_TRUE(nothingSent(*pad1, now1 + 1));

    // A page switch through the model redraws the grid (the manager relays
    // the model's signal).
    ASSERT_TRUE(show(model1, *pad1, "B"));
    EXPECT_TRUE(imageOf(cell(0)).isNull());
    EXPECT_EQ(frameOf(imageOf(cell(14))), kPlain);
}

// The window in the tray: a hidden grid draws no cell when the page
// changes, and is drawn whole, with its selection, once shown. The keypad
// gets the page from the model all the same.
TEST_F(GridViewTest, AHiddenGridIsDrawnWhenShownNotAtEveryPageSwitch)
{
    openKeypads(false);
    makeView();
    view->hide();
    std::vector<qint64> drawn;
    for (QLabel* label : view->keyCells())
        drawn.push_back(label->pixmap(Qt::ReturnByValue).cacheKey());

    ASSERT_TRUE(show(model1, *pad1, "B"));
    ASSERT_TRUE(show(model1, *pad1, "A"));
    ASSERT_TRUE(show(model1, *pad1, "B"));
    for (int index = 0; index < 15; ++index)
        EXPECT_EQ(cell(index)->pixmap(Qt::ReturnByValue).cacheKey(), drawn[static_cast<size_t>(index)]) << index;
    EXPECT_EQ(QColor(pad1->panelImage(0, 0).pixel(36, 36)), QColor(Qt::black));

    view->show();
    EXPECT_TRUE(imageOf(cell(0)).isNull());
    EXPECT_EQ(cell(0)->styleSheet(), keyCellStyleSheet(false, false, false));
    EXPECT_EQ(frameOf(imageOf(cell(14))), kPlain);
    EXPECT_EQ(imageOf(cell(14)).pixel(38, 38), QColor(kProbeColour).rgb());

    // A key selected on the page shown is highlighted once the grid is
    // drawn again.
    view->cancelPreviousAndThenSelectKeyButton(14);
    view->hide();
    ASSERT_TRUE(show(model1, *pad1, "B", true));
    view->show();
    EXPECT_EQ(view->selectedIndex(), 14);
    EXPECT_EQ(frameOf(imageOf(cell(14))), kBlue);
}

TEST_F(GridViewTest, DeviceChooserForZeroToThreeDevices)
{
    const char* const ids[] = {"@(1)[4617/1/TPK000000311]", "@(1)[4617/1/TPK000000312]", "@(1)[4617/1/TPK000000313]"};
    const char* const names[] = {"Charlie", "Alpha", "Bravo"};
    for (int count = 0; count <= 3; ++count) {
        SCOPED_TRACE(count);
        store = std::make_unique<Store>();
        for (int i = 0; i < count; ++i) {
            store->addPage(std::string("P") + char('0' + i), ids[i], "{}");
            manager->SetDeviceName(ids[i], names[i]);
        }
        store->load();
        if (count > 0)
            manager->SetDisplayedDeviceUUID(ids[count - 1]);
        view = std::make_unique<KeyItemGridView>();
        const KeyItemGridViewUi& ui = view->ui();
        if (count < 2) {
            EXPECT_TRUE(ui.devicesComboBox->isHidden());
            EXPECT_TRUE(ui.clb_devices_icon->isHidden());
            EXPECT_EQ(ui.devicesComboBox->count(), 0);
            continue;
        }
        EXPECT_FALSE(ui.devicesComboBox->isHidden());
        EXPECT_FALSE(ui.clb_devices_icon->isHidden());
        // Sorted by name, the displayed one current.
        const std::vector<std::string> sorted = manager->GetSortedDeviceUUIDs();
        ASSERT_EQ(ui.devicesComboBox->count(), count);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(ui.devicesComboBox->itemData(i).toString().toStdString(), sorted[i]);
            EXPECT_EQ(itemText(ui.devicesComboBox, i).toStdString(), manager->GetDeviceName(sorted[i]));
        }
        EXPECT_EQ(itemText(ui.devicesComboBox, 0), QStringLiteral("Alpha"));
        EXPECT_EQ(ui.devicesComboBox->currentData().toString().toStdString(), ids[count - 1]);
    }

    // A pick through the popup makes that device the displayed one, and the
    // chooser follows.
    view->show();
    QSignalSpy changed(manager, &KTXMultiDevicesModelManager::displayedDeviceUUIDChanged);
    pickFromPopup(view->ui().clb_devices_icon, view->ui().devicesComboBox, 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(manager->GetDisplayedDeviceUUID(), ids[1]);
    EXPECT_EQ(view->ui().devicesComboBox->currentText(), QStringLiteral("Alpha"));
}

TEST_F(GridViewTest, ProfileChooserListsTheDevicesProfilesAndEditProfiles)
{
    openKeypads(false);
    // Page B has no Name: it is listed by its UUID.
    writeFile(store->folderOf("B") + "/manifest.json", R"({"Actions":{"4,2":)" + key(kProbe, "b14") +
                                                           R"(},"DeviceUUID":")" + kDevice1 +
                                                           R"(","Name":"","Version":"1.0"})");
    store->load();
    ASSERT_TRUE(show(model1, *pad1, "A", true));
    makeView();
    view->show();
    Preference* dialog = Preference::CreateInstance(nullptr);
    dialog->ShowAtTab(0);
    dialog->hide();
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_NE(tabs, nullptr);
    KTXComboBox* chooser = view->ui().profileComboBox;
    view->UpdateProfilesComboBox();

    const std::vector<std::string> uuids = KTXProfileManager::GetInstance()->GetSortedProfileUUIDsForDevice(kDevice1);
    ASSERT_EQ(uuids.size(), 2u);
    ASSERT_EQ(chooser->count(), 4);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(chooser->itemData(i).toString().toStdString(), uuids[i]);
        EXPECT_EQ(itemText(chooser, i).toStdString(), uuids[i] == "A" ? std::string("A") : std::string("B"));
    }
    EXPECT_TRUE(itemText(chooser, 2).isEmpty());
    EXPECT_FALSE(chooser->itemData(2).isValid());
    EXPECT_EQ(itemText(chooser, 3), QStringLiteral("Edit Profiles..."));
    EXPECT_EQ(chooser->currentData().toString(), QStringLiteral("A"));

    // Picking the other profile shows it.
    const int indexOfB = uuids[0] == "B" ? 0 : 1;
    const int sent = pad1->imageCount();
    pickFromPopup(view->ui().clb_profiles_icon, chooser, indexOfB);
    EXPECT_EQ(model1->GetDisplayedProfileUUID(), "B");
    ASSERT_TRUE(waitFor([&] { return pad1->imageCount() > sent && idle(kDevice1); }));
    EXPECT_EQ(frameOf(imageOf(cell(14))), kPlain);

    // "Edit Profiles...": the dialog's Profiles tab, the chooser back on the
    // displayed profile, the page unchanged.
    pickFromPopup(view->ui().clb_profiles_icon, chooser, 3);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_EQ(chooser->currentData().toString(), QStringLiteral("B"));
    EXPECT_EQ(model1->GetDisplayedProfileUUID(), "B");
}

// A switch between the listed profiles only moves the chooser's current
// item, its entries staying; a profile renamed in place and an order saved
// list them anew.
TEST_F(GridViewTest, ProfileChooserListsAnewOnlyWhenItsProfilesChange)
{
    openKeypads(false);
    makeView();
    KTXComboBox* chooser = view->ui().profileComboBox;
    view->UpdateProfilesComboBox();
    // The entries of the chooser's menu, which it makes anew when it pops
    // up after its items were listed anew.
    const auto menuEntries = [&] {
        chooser->showPopup();
        chooser->popupMenu()->hide();
        return chooser->popupMenu()->actions();
    };
    const auto entries = [&] {
        QStringList texts;
        for (const QAction* entry : menuEntries())
            texts << entry->text();
        return texts;
    };
    const auto markEntries = [&] {
        for (QAction* entry : menuEntries())
            entry->setProperty("listedBefore", true);
    };
    const auto listedBefore = [&] {
        const QList<QAction*> all = menuEntries();
        return !all.isEmpty() && std::all_of(all.begin(), all.end(), [](const QAction* entry) {
            return entry->property("listedBefore").toBool();
        });
    };
    const QString edit = QStringLiteral("Edit Profiles...");
    ASSERT_EQ(entries(), QStringList({"A", "B", "", edit}));
    EXPECT_EQ(chooser->currentData().toString(), QStringLiteral("A"));
    markEntries();

    for (const char* uuid : {"B", "A", "B"}) {
        ASSERT_TRUE(show(model1, *pad1, uuid));
        view->UpdateProfilesComboBox();
        EXPECT_EQ(chooser->currentData().toString(), QString::fromLatin1(uuid));
        EXPECT_TRUE(listedBefore()) << uuid;
    }

    KTXProfileManager::GetInstance()->FindProfile("A")->SetName("Zed");
    view->UpdateProfilesComboBox();
    EXPECT_EQ(entries(), QStringList({"B", "Zed", "", edit}));
    EXPECT_EQ(chooser->currentData().toString(), QStringLiteral("B"));
    EXPECT_FALSE(listedBefore());
    markEntries();

    Settings::SetProfilesSorting(kDevice1, {"A"});
    view->UpdateProfilesComboBox();
    Settings::SetProfilesSorting(kDevice1, {});
    EXPECT_EQ(entries(), QStringList({"Zed", "B", "", edit}));
    EXPECT_EQ(chooser->currentData().toString(), QStringLiteral("B"));
    EXPECT_FALSE(listedBefore());
}

// The list made in slices: each call compares or lists a few profiles
// aside, and the chooser keeps the list it had until the call that makes the
// last part puts the whole new one in its place. A change of the store
// between calls starts it again; a list made in one go between calls leaves
// nothing to do.
TEST_F(GridViewTest, ProfileChooserListedInSlicesShowsTheOldListOrTheWholeNewOne)
{
    openKeypads(false);
    for (int n = 0; n < 10; ++n)
        store->addPage("P" + std::to_string(n), kDevice1, "{}");
    store->load();
    ASSERT_TRUE(show(model1, *pad1, "A"));
    makeView();
    KTXComboBox* chooser = view->ui().profileComboBox;
    view->UpdateProfilesComboBox();
    // What the chooser's menu lists as it pops up.
    const auto entries = [&] {
        chooser->showPopup();
        chooser->popupMenu()->hide();
        QStringList texts;
        for (const QAction* entry : chooser->popupMenu()->actions())
            texts << entry->text();
        return texts;
    };
    const auto listOf = [](const QStringList& profiles) { return profiles + QStringList({"", "Edit Profiles..."}); };
    const QStringList tens = {"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"};
    ASSERT_EQ(entries(), listOf(QStringList({"A", "B"}) + tens));
    KTXProfile* a = KTXProfileManager::GetInstance()->FindProfile("A");
    KTXProfile* b = KTXProfileManager::GetInstance()->FindProfile("B");
    ASSERT_TRUE(a && b);

    constexpr size_t kSlice = 5;
    // Lists in slices until done: true when the entries after each call are
    // the old list's or the whole new one's, no call did more than a slice,
    // and the whole new list is shown at the end. between runs after the
    // first call.
    const auto listInSlices = [&](const QStringList& old, const QStringList& whole,
                                  const std::function<void()>& between) {
        KeyItemGridView_TakeLargestProfileListSliceForTesting();
        int calls = 0;
        while (!view->ListProfilesInSlices(kSlice)) {
            if (KeyItemGridView_TakeLargestProfileListSliceForTesting() > kSlice)
                return false;
            const QStringList now = entries();
            if (now != old && now != whole)
                return false;
            if (++calls == 1 && between)
                between();
        }
        return calls > 1 && entries() == whole;
    };
    a->SetName("Zed");
    EXPECT_TRUE(listInSlices(listOf(QStringList({"A", "B"}) + tens),
                             listOf(QStringList({"B"}) + tens + QStringList({"Zed"})), {}));
    EXPECT_EQ(chooser->currentData().toString(), QStringLiteral("A"));

    b->SetName("Yew");
    EXPECT_TRUE(listInSlices(listOf(QStringList({"B"}) + tens + QStringList({"Zed"})),
                             listOf(tens + QStringList({"Xi", "Zed"})), [&] { b->SetName("Xi"); }));

    a->SetName("Alpha");
    ASSERT_FALSE(view->ListProfilesInSlices(kSlice));
    view->UpdateProfilesComboBox();
    EXPECT_EQ(entries(), listOf(QStringList({"Alpha"}) + tens + QStringList({"Xi"})));
    EXPECT_TRUE(view->ListProfilesInSlices(kSlice));
    EXPECT_EQ(chooser->currentData().toString(), QStringLiteral("A"));
}

TEST_F(GridViewTest, DeviceWithoutProfilesOffersOnlyEditProfiles)
{
    store->addPage("X", "@(1)[4617/1/TPK000000399]", "{}");
    store->load();
    manager->SetDisplayedDeviceUUID("@(1)[4617/1/TPK000000399]");
    store = std::make_unique<Store>();
    store->load();
    view = std::make_unique<KeyItemGridView>();
    view->UpdateProfilesComboBox();
    KTXComboBox* chooser = view->ui().profileComboBox;
    ASSERT_EQ(chooser->count(), 1);
    EXPECT_EQ(itemText(chooser, 0), QStringLiteral("Edit Profiles..."));
    EXPECT_EQ(chooser->currentIndex(), 0);
}

TEST_F(GridViewTest, PreferencesButtonPicturesAndClick)
{
    openKeypads(false);
    makeView();
    view->show();
    ClickLabel* button = view->ui().clb_preference_icon;
    // The button's pictures come from files through a QPixmap: the file is
    // decoded the same way here.
    auto shows = [button](const char* path) {
        return imagecompare::picturesMatch(button->pixmap(Qt::ReturnByValue).toImage(),
                                           imagecompare::pixmapPicture(QLatin1String(path)));
    };
    ASSERT_TRUE(shows(":/images/btn_settings.png"));
    EXPECT_FALSE(shows(":/images/btn_settings_over.png"));

    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_TRUE(shows(":/images/btn_settings_over.png"));
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_TRUE(shows(":/images/btn_settings_down.png"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_TRUE(shows(":/images/btn_settings.png"));
    QTest::mouseRelease(button, Qt::LeftButton);

    // A click without a dialog: nothing, the form stays.
    view->cancelPreviousAndThenSelectKeyButton(0);
    QPointer<TestForm> form = openForm(model1, 0);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(view->detailViewForm(), form.data());

    // With the dialog: the form closes and the dialog keeps its tab; the
    // accounts tab keeps the form.
    Preference* dialog = Preference::CreateInstance(nullptr);
    dialog->ShowAtTab(0);
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_NE(tabs, nullptr);
    view->showPreference(true);
    EXPECT_EQ(view->detailViewForm(), form.data());
    EXPECT_EQ(tabs->currentIndex(), 1);
    dialog->hide();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(view->detailViewForm(), nullptr);
    EXPECT_TRUE(deleted(form));
    EXPECT_EQ(view->selectedIndex(), -1);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(tabs->currentIndex(), 1);

    // A picture that does not load leaves the button as it is.
    const QImage before = button->pixmap(Qt::ReturnByValue).toImage();
    button->setProperty("imgStr", QStringLiteral(":/images/no_such_picture.png"));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->pixmap(Qt::ReturnByValue).toImage(), before);
}

// The selection and the form go together: whatever closes the selected
// key's form (the Preferences button, a redraw, another profile in the
// chooser) leaves no key highlighted without it, a click on the selected
// key brings a closed form back, and the hint below the grid tells "select
// a key" unless the selected key is empty.
TEST_F(GridViewTest, AHighlightedKeyAlwaysShowsItsForm)
{
    openKeypads(false);
    RecordingMainWindow window;
    makeView();
    view->show();
    Preference* dialog = Preference::CreateInstance(nullptr);
    auto clickKey = [&](int index) {
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(42 + 38 + (index % 5) * 89, 76 + 38 + (index / 5) * 89));
    };
    auto formAction = [&]() -> const KTXAction* {
        return view->detailViewForm() ? view->detailViewForm()->action() : nullptr;
    };
    auto lastHint = [&] {
        for (auto call = window.calls.crbegin(); call != window.calls.crend(); ++call)
            if (call->startsWith(QLatin1String("explain")))
                return *call;
        return QString();
    };

    clickKey(7);
    ASSERT_EQ(view->selectedIndex(), 7);
    EXPECT_EQ(formAction(), model1->GetAction(7));

    // The Preferences button closes the form and unselects the key; closing
    // the dialog (a whole redraw) brings neither back.
    QTest::mouseClick(view->ui().clb_preference_icon, Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(view->detailViewForm(), nullptr);
    EXPECT_EQ(view->selectedIndex(), -1);
    EXPECT_EQ(lastHint(), QStringLiteral("explain -1"));
    dialog->close();
    EXPECT_EQ(view->selectedIndex(), -1);
    EXPECT_EQ(view->detailViewForm(), nullptr);
    EXPECT_EQ(frameOf(imageOf(cell(7))), kPlain);

    // A redraw of the same page keeps the selection and reopens its form.
    clickKey(7);
    view->UpdateAllUISlot(QString::fromStdString(kDevice1));
    EXPECT_EQ(view->selectedIndex(), 7);
    EXPECT_EQ(formAction(), model1->GetAction(7));
    EXPECT_EQ(frameOf(imageOf(cell(7))), kBlue);

    // A form closed some other way: the hint does not ask for a drop on an
    // empty key, and a click on the selected key opens the form again.
    view->DeleteDetailViewForm();
    EXPECT_EQ(lastHint(), QStringLiteral("explain -1"));
    clickKey(7);
    EXPECT_EQ(view->selectedIndex(), 7);
    EXPECT_EQ(formAction(), model1->GetAction(7));

    // Another profile in the chooser: index 7 is another key there, so the
    // selection goes with the form.
    view->UpdateProfilesComboBox();
    KTXComboBox* chooser = view->ui().profileComboBox;
    const int indexOfB = chooser->findData(QStringLiteral("B"));
    ASSERT_GE(indexOfB, 0);
    pickFromPopup(view->ui().clb_profiles_icon, chooser, indexOfB);
    ASSERT_EQ(model1->GetDisplayedProfileUUID(), "B");
    EXPECT_EQ(view->selectedIndex(), -1);
    EXPECT_EQ(view->detailViewForm(), nullptr);
    EXPECT_EQ(cell(7)->styleSheet(), keyCellStyleSheet(false, false, false));
    EXPECT_EQ(lastHint(), QStringLiteral("explain -1"));

    // A selected empty key has no form and its own hint.
    clickKey(7);
    EXPECT_EQ(view->selectedIndex(), 7);
    EXPECT_EQ(view->detailViewForm(), nullptr);
    EXPECT_EQ(lastHint(), QStringLiteral("explain 7"));
}

TEST_F(GridViewTest, FormClosingRules)
{
    openKeypads(true);
    makeView();
    struct Case
    {
        const char* what;
        int selected;                    // -1: none
        KTXActionsGridViewModel** model; // whose key 0 or 7 is handed over
        int key;                         // -1: null
        bool stays;
    };
    const Case cases[] = {
        {"null", 7, &model1, -1, false},
        {"the selected key's action", 7, &model1, 7, false},
        {"another key's action", 7, &model1, 0, true},
        {"another key's action, nothing selected", -1, &model1, 0, false},
        {"another device's action", 7, &model2, 0, false},
    };
    for (const bool withWindow : {false, true}) {
        std::unique_ptr<RecordingMainWindow> window;
        if (withWindow)
            window = std::make_unique<RecordingMainWindow>();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withWindow ? " (main window)" : ""));
            view->selectKey(c.selected);
            QPointer<TestForm> form = openForm(model1, 7);
            if (window)
                window->calls.clear();
            view->DeleteDetailViewFormIfNeededSlot(c.key < 0 ? nullptr : (*c.model)->GetAction(c.key));
            if (c.stays) {
                EXPECT_EQ(view->detailViewForm(), form.data());
                view->DeleteDetailViewForm();
            } else {
                EXPECT_EQ(view->detailViewForm(), nullptr);
                // The hint: key 7 holds an action, so it is "select a key"
                // either way.
                if (window) {
                    EXPECT_EQ(window->calls, QStringList({"delete", QStringLiteral("explain -1")}));
                }
            }
            EXPECT_TRUE(deleted(form));
        }
    }
    // Through the manager's relay of a model's signal.
    view->selectKey(7);
    QPointer<TestForm> form = openForm(model1, 7);
    emit model1->ModelDeleteDetailViewFormIfNeededSignal(model1->GetAction(0));
    EXPECT_EQ(view->detailViewForm(), form.data());
    emit model1->ModelDeleteDetailViewFormIfNeededSignal(model1->GetAction(7));
    EXPECT_TRUE(deleted(form));
}

TEST_F(GridViewTest, CapturingHotkeyFormGetsTheWindowsClose)
{
    openKeypads(false);
    makeView();
    QCloseEvent close;
    EXPECT_FALSE(view->isCapturingHotkey());
    view->forwardCloseEventToInspector(&close);

    struct Case
    {
        const char* uuid;
        bool observing;
        bool capturing;
    };
    const Case cases[] = {
        {kHotkeyId, true, true},   {kHotkeySwitchId, true, true},
        {kHotkeyId, false, false}, {"com.korvain.tessalypad.system.text", true, false},
        {"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uuid);
        QPointer<TestForm> form = openForm(model1, 0, c.uuid);
        form->observing = c.observing;
        EXPECT_EQ(view->isCapturingHotkey(), c.capturing);
        view->forwardCloseEventToInspector(&close);
        EXPECT_EQ(form->closeEvents, c.capturing ? 1 : 0);
        view->DeleteDetailViewForm();
        EXPECT_TRUE(deleted(form));
    }

    // A capturing form without the slot: logged.
    KTXAction* action = model1->GetAction(0);
    auto* bare =
        new TestFormWithoutCloseSlot(model1->GetDisplayedProfile(), model1->GetPositionOfAction(action), action);
    bare->setProperty("actionUUID", QString::fromLatin1(kHotkeyId));
    view->setDetailViewForm(bare);
    LogCapture log;
    view->forwardCloseEventToInspector(&close);
    EXPECT_TRUE(log.contains("SafeInvoke failed: onGotCloseEvent"));
}

TEST_F(GridViewTest, AccountChangeRebuildsTheFormOfThatAccountKind)
{
    openKeypads(false);
    makeView();
    view->cancelPreviousAndThenSelectKeyButton(7);
    QPointer<TestForm> form = openForm(model1, 7);
    form->accountKind = AccountTypeTwitch;

    // Kind 0 and another kind: the form stays as it is.
    emit AccountMgr::instance()->didUpdateAccounts(AccountType(0), "id", "name", true);
    emit AccountMgr::instance()->didUpdateAccounts(AccountTypeMixer, "id", "name", true);
    EXPECT_EQ(view->detailViewForm(), form.data());
    EXPECT_TRUE(form->selectedAccounts.isEmpty());

    // The form's kind: the form factory makes the form of the same key
    // again, and the form then open takes the account by its name.
    emit AccountMgr::instance()->didUpdateAccounts(AccountTypeTwitch, "id", "streamer", false);
    PropertyInspectorBase* now = view->detailViewForm();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->action(), model1->GetAction(7));
    EXPECT_EQ(now->keyPosition().column, 2);
    EXPECT_EQ(now->keyPosition().row, 1);
    if (now == form.data()) {
        EXPECT_EQ(form->selectedAccounts, QStringList{QStringLiteral("streamer")});
    } else {
        EXPECT_TRUE(deleted(form));
    }
}
