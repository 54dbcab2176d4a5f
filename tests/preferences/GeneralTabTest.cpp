// The General tab on simulated keypads: the device choosers, the name, the
// brightness slider, the firmware and serial rows, the firmware update from
// the built-in image and from a chosen file, forgetting a keypad and the
// check for a new version.
#include "PreferencesTestSupport.h"

#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/Settings.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"
#include "gui/KTXUpdateProgressDialog.h"
#include "preferences/PreferenceTesting.h"
#include "simkeypad/FirmwareImage.h"
#include "support/ModalAnswer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace preferencestest;

namespace {

const std::string kSerial1 = "TPK000000041";
const std::string kSerial2 = "TPK000000042";

// Presses the firmware progress dialog's button once it shows one, noting
// every text the dialog showed.
class ProgressAnswer
{
public:
    ProgressAnswer()
    {
        QObject::connect(&mTimer, &QTimer::timeout, [this] { poll(); });
        mTimer.start(5);
    }

    QStringList texts;
    bool pressed = false;

private:
    void poll()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* progress = qobject_cast<KTXUpdateProgressDialog*>(widget);
            if (!progress || !progress->isVisible())
                continue;
            for (QLabel* label : progress->findChildren<QLabel*>())
                if (!label->text().isEmpty() && !texts.contains(label->text()))
                    texts << label->text();
            for (QPushButton* button : progress->findChildren<QPushButton*>()) {
                if (button->isVisible() && !pressed) {
                    pressed = true;
                    button->click();
                }
            }
        }
    }

    QTimer mTimer;
};

// The user's pick of entry index in a device chooser.
void pick(KTXComboBox* comboBox, int index)
{
    comboBox->showPopup();
    comboBox->popupMenu()->actions().at(index)->trigger();
    comboBox->popupMenu()->hide();
}

bool anyProgressDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<KTXUpdateProgressDialog*>(widget))
            return true;
    return false;
}

} // namespace

TEST_F(PreferencesTest, OneKeypadHidesTheChoosersAndShowsItsFirmwareAndSerialNumber)
{
    plug(kSerial1);
    makeDialog();
    dialog->ShowAtTab(0);
    for (const char* name : {"cb_devices_general", "cb_devices_prof", "clb_devices_general_icon",
                             "clb_devices_prof_icon", "clb_forgetDevice"})
        EXPECT_TRUE(child<QWidget>(name)->isHidden()) << name;
    EXPECT_EQ(child<QFrame>("groupBox")->styleSheet(), QStringLiteral("background-color: rgb(20,20,24);"));
    EXPECT_EQ(child<QLabel>("lb_fwVerText")->text(), QStringLiteral("1.0.170134"));
    // The built-in image (1.0.170208) is newer than the keypad's.
    EXPECT_TRUE(child<QWidget>("clb_updateFW")->isVisible());
    EXPECT_EQ(child<QLabel>("lb_SNText")->text(), QStringLiteral("Serial Number:"));
    EXPECT_EQ(child<QLabel>("lb_SNValue")->text(), QString::fromStdString(kSerial1));
    EXPECT_TRUE(child<QWidget>("lb_SNValue")->isVisible());
    keepForReview(QStringLiteral("general-one-keypad"));
}

TEST_F(PreferencesTest, FirmwareRowByVersionAndTheChooseFirmwareSetting)
{
    struct Case
    {
        const char* firmware;
        bool allowChoose;
        bool button;
        const char* shown;
    };
    const Case cases[] = {
        {"1.0.170208", false, false, "1.0.170208"}, // equal to the built-in image
        {"1.0.170300", false, false, "1.0.170300"}, // newer than the built-in image
        {"1.0.170300", true, true, "1.0.170300"},   // offered anyway
        {"garbage", true, false, "No device found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        g_settings->setValue(QStringLiteral("hd_update_allow_choose_firmware"), c.allowChoose);
        simkeypad::SimKeypad* pad = plug(kSerial1, c.firmware);
        makeDialog();
        dialog->ShowAtTab(0);
        EXPECT_EQ(child<QWidget>("clb_updateFW")->isVisible(), c.button);
        EXPECT_EQ(child<QLabel>("lb_fwVerText")->text(), QLatin1String(c.shown));
        delete dialog;
        dialog = nullptr;
        pad->unplug();
        ASSERT_TRUE(waitUntil([&] { return devices->GetConnectedDeviceIds().empty(); }));
    }
}

TEST_F(PreferencesTest, TwoKeypadsFillBothChoosersAndAPickSwitchesTheDisplayedKeypad)
{
    plug(kSerial1);
    plug(kSerial2);
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    models->SetDeviceName(deviceIdOf(kSerial1), "Beta");
    models->SetDeviceName(deviceIdOf(kSerial2), "Alpha");
    models->SetDisplayedDeviceUUID(deviceIdOf(kSerial1));
    makeDialog();
    dialog->ShowAtTab(0);

    for (const char* name : {"cb_devices_general", "cb_devices_prof"}) {
        auto* chooser = child<KTXComboBox>(name);
        EXPECT_FALSE(chooser->isHidden()) << name;
        ASSERT_EQ(chooser->count(), 2);
        EXPECT_EQ(chooser->itemData(0).toString(), QString::fromStdString(deviceIdOf(kSerial2)));
        EXPECT_EQ(chooser->currentText(), QStringLiteral("Beta"));
    }
    EXPECT_TRUE(child<QWidget>("clb_devices_general_icon")->isVisible());
    EXPECT_FALSE(child<QWidget>("clb_devices_prof_icon")->isHidden());
    EXPECT_FALSE(child<QWidget>("clb_forgetDevice")->isVisible());
    EXPECT_EQ(child<QLineEdit>("le_deviceNameValue")->text(), QStringLiteral("Beta"));
    keepForReview(QStringLiteral("general-two-keypads"));

    // Refilling never reports a pick.
    QSignalSpy switched(models, &KTXMultiDevicesModelManager::displayedDeviceUUIDChanged);
    dialog->RefreshForDeviceIfDisplayed(deviceIdOf(kSerial1));
    EXPECT_EQ(switched.count(), 0);

    pick(child<KTXComboBox>("cb_devices_general"), 0);
    EXPECT_EQ(models->GetDisplayedDeviceUUID(), deviceIdOf(kSerial2));
    EXPECT_EQ(switched.count(), 1);
    // The dialog followed: both choosers and the name show the new keypad.
    EXPECT_EQ(child<KTXComboBox>("cb_devices_prof")->currentText(), QStringLiteral("Alpha"));
    EXPECT_EQ(child<QLineEdit>("le_deviceNameValue")->text(), QStringLiteral("Alpha"));
    EXPECT_EQ(child<QLabel>("lb_SNValue")->text(), QString::fromStdString(kSerial2));

    // The icon pops the chooser up.
    dialog->ShowAtTab(2);
    QTest::mouseClick(child<ClickLabel>("clb_devices_prof_icon"), Qt::LeftButton);
    EXPECT_TRUE(child<KTXComboBox>("cb_devices_prof")->popupMenu()->isVisible());
    child<KTXComboBox>("cb_devices_prof")->popupMenu()->hide();
}

TEST_F(PreferencesTest, NameIsStoredAtEachNonEmptyKeystrokeAndShownEverywhere)
{
    plug(kSerial1);
    plug(kSerial2);
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    models->SetDisplayedDeviceUUID(deviceIdOf(kSerial1));
    models->SetDeviceName(deviceIdOf(kSerial1), "Desk");
    makeDialog();
    dialog->ShowAtTab(0);
    auto* name = child<QLineEdit>("le_deviceNameValue");
    name->setFocus();
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_EQ(Settings::GetDeviceName(deviceIdOf(kSerial1)), "Desk");
    EXPECT_TRUE(mainWindow->renamed.isEmpty());

    QTest::keyClicks(name, QStringLiteral("Z"));
    EXPECT_EQ(Settings::GetDeviceName(deviceIdOf(kSerial1)), "Z");
    QTest::keyClicks(name, QStringLiteral("ed"));
    EXPECT_EQ(Settings::GetDeviceName(deviceIdOf(kSerial1)), "Zed");
    EXPECT_EQ(mainWindow->renamed.count(), 3);
    EXPECT_EQ(mainWindow->renamed.last(), QString::fromStdString(deviceIdOf(kSerial1)));
    EXPECT_EQ(name->text(), QStringLiteral("Zed"));
    for (const char* chooser : {"cb_devices_general", "cb_devices_prof"}) {
        auto* comboBox = child<KTXComboBox>(chooser);
        EXPECT_EQ(comboBox->itemData(comboBox->findData(QString::fromStdString(deviceIdOf(kSerial1)))).toString(),
                  QString::fromStdString(deviceIdOf(kSerial1)));
        EXPECT_EQ(comboBox->currentText(), QStringLiteral("Zed")) << chooser;
    }
    // The other keypad keeps its name.
    EXPECT_NE(Settings::GetDeviceName(deviceIdOf(kSerial2)), "Zed");
}

TEST_F(PreferencesTest, SliderReachesTheKeypadAndTheSettingsAndKeyNoticesDoNotEcho)
{
    simkeypad::SimKeypad* pad = plug(kSerial1);
    Settings::SetDeviceBrightness(deviceIdOf(kSerial1), 55);
    makeDialog();
    auto* slider = child<QSlider>("brightnessSliderbar");
    EXPECT_EQ(slider->value(), 55);
    EXPECT_EQ(dialog->BrightnessSlider(), slider);
    dialog->ShowAtTab(0);
    const size_t before = pad->records().brightness.size();

    slider->setValue(30);
    ASSERT_TRUE(waitUntil([&] { return pad->records().brightness.size() == before + 1; }));
    EXPECT_EQ(Settings::GetDeviceBrightness(deviceIdOf(kSerial1)), 30);

    // A double click gives 80; a second one at 80 sends nothing.
    QTest::mouseDClick(slider, Qt::LeftButton);
    EXPECT_EQ(slider->value(), 80);
    ASSERT_TRUE(waitUntil([&] { return pad->records().brightness.size() == before + 2; }));
    EXPECT_EQ(Settings::GetDeviceBrightness(deviceIdOf(kSerial1)), 80);
    QTest::mouseDClick(slider, Qt::LeftButton);

    // A level confirmed from a brightness key moves the slider only.
    QMetaObject::invokeMethod(dialog, "onNotifyBrightnessChanged", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(deviceIdOf(kSerial1))), Q_ARG(int, 10));
    QMetaObject::invokeMethod(dialog, "onNotifyBrightnessChanged", Qt::QueuedConnection,
                              Q_ARG(QString, QStringLiteral("@(1)[4617/1/OTHER]")), Q_ARG(int, 90));
    ASSERT_TRUE(waitUntil([&] { return slider->value() == 10; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(slider->value(), 10);
    EXPECT_EQ(Settings::GetDeviceBrightness(deviceIdOf(kSerial1)), 80);
    // Nothing more reached the keypad (a later request is answered after
    // any earlier one).
    bool answered = false;
    devices->ReadSerialNumber(deviceIdOf(kSerial1), [&answered](const QVariant&) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(pad->records().brightness.size(), before + 2);
}

TEST_F(PreferencesTest, FirmwareUpdateFromTheBuiltInImage)
{
    simkeypad::SimKeypad* pad = plug(kSerial1);
    // A page that an earlier keypad identity left on this keypad is bound
    // to the keypad's own identity before the update, and saved.
    const std::string manifest = addPage(deviceIdOf(kSerial1), "Stream", R"(,"DeviceSynthUUID":"@(1)[4617/1/OLD]")");
    ASSERT_NE(readFile(manifest).find("OLD"), std::string::npos);
    makeDialog();
    dialog->ShowAtTab(0);
    ASSERT_TRUE(child<QWidget>("clb_updateFW")->isVisible());

    ProgressAnswer answer;
    QTest::mouseClick(child<QPushButton>("clb_updateFW"), Qt::LeftButton);
    EXPECT_TRUE(answer.pressed);
    EXPECT_TRUE(answer.texts.contains(QStringLiteral("\nFirmware update in progress\n\nDo not unplug hardware\n")));
    EXPECT_TRUE(answer.texts.contains(QStringLiteral("\nUpdate successful\n")));
    ASSERT_EQ(pad->records().firmware.size(), 1u);
    EXPECT_TRUE(pad->records().firmware[0].accepted);
    EXPECT_EQ(pad->records().firmware[0].version, "1.0.170208");
    EXPECT_EQ(readFile(manifest).find("OLD"), std::string::npos);
    EXPECT_NE(readFile(manifest).find(deviceIdOf(kSerial1)), std::string::npos);
    // The progress dialog is gone and arrivals are heard again: the keypad
    // that restarted with the new image is opened again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(anyProgressDialog());
    ASSERT_TRUE(waitUntil([&] { return devices->GetFirmwareVersion(deviceIdOf(kSerial1)) == "1.0.170208"; }));
    dialog->RefreshForDeviceIfDisplayed(deviceIdOf(kSerial1));
    EXPECT_EQ(child<QLabel>("lb_fwVerText")->text(), QStringLiteral("1.0.170208"));
    EXPECT_FALSE(child<QWidget>("clb_updateFW")->isVisible());
}

TEST_F(PreferencesTest, ChosenFirmwareFileUnlessCtrlIsHeld)
{
    g_settings->setValue(QStringLiteral("hd_update_allow_choose_firmware"), true);
    QTemporaryDir folder;
    const QString imagePath = folder.filePath(QStringLiteral("custom.bin"));
    const QByteArray image = simkeypad::makeFirmwareImage(simkeypad::Model::Keys15, "1.0.170500");
    writeFile(imagePath.toStdString(), image.toStdString());
    Settings::SetLastSelectedFirmwarePath(folder.path().toStdString());

    simkeypad::SimKeypad* pad = plug(kSerial1);
    makeDialog();
    dialog->ShowAtTab(0);
    QStringList asked;
    QString answerWith;
    PreferenceTesting::SetFirmwareFileChooser([&](const QString& title, const QString& start) {
        asked << title << start;
        return answerWith;
    });
    bool ctrl = false;
    PreferenceTesting::SetKeyboardModifiersQuery([&] { return ctrl ? Qt::ControlModifier : Qt::NoModifier; });

    // A cancelled chooser ends it before anything starts.
    QTest::mouseClick(child<QPushButton>("clb_updateFW"), Qt::LeftButton);
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Select Firmware File"), folder.path()}));
    EXPECT_TRUE(pad->records().firmware.empty());
    EXPECT_FALSE(anyProgressDialog());

    {
        answerWith = imagePath;
        ProgressAnswer answer;
        QTest::mouseClick(child<QPushButton>("clb_updateFW"), Qt::LeftButton);
        ASSERT_EQ(pad->records().firmware.size(), 1u);
        EXPECT_EQ(pad->records().firmware[0].version, "1.0.170500");
        EXPECT_EQ(Settings::GetLastSelectedFirmwarePath(), folder.path().toStdString());
    }
    ASSERT_TRUE(waitUntil([&] { return devices->GetFirmwareVersion(deviceIdOf(kSerial1)) == "1.0.170500"; }));

    // With Ctrl held: the built-in image, no chooser.
    asked.clear();
    ctrl = true;
    {
        ProgressAnswer answer;
        QTest::mouseClick(child<QPushButton>("clb_updateFW"), Qt::LeftButton);
        EXPECT_TRUE(asked.isEmpty());
        ASSERT_EQ(pad->records().firmware.size(), 2u);
        EXPECT_EQ(pad->records().firmware[1].version, "1.0.170208");
    }
}

TEST_F(PreferencesTest, UnpluggedDuringTheUpdateReportsAFailure)
{
    simkeypad::SimKeypad* pad = plug(kSerial1);
    makeDialog();
    dialog->ShowAtTab(0);
    pad->unplug();
    ProgressAnswer answer;
    QTest::mouseClick(child<QPushButton>("clb_updateFW"), Qt::LeftButton);
    EXPECT_TRUE(answer.texts.contains(QStringLiteral("\nUpdate failed\n")));
    EXPECT_FALSE(anyProgressDialog());
}

TEST_F(PreferencesTest, ForgetsAnUnpluggedKeypadAfterTheQuestion)
{
    plug(kSerial1);
    simkeypad::SimKeypad* second = plug(kSerial2);
    addPage(deviceIdOf(kSerial2), "Stream");
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    models->SetDeviceName(deviceIdOf(kSerial2), "Studio");
    models->SetDisplayedDeviceUUID(deviceIdOf(kSerial2));
    second->unplug();
    ASSERT_TRUE(waitUntil([&] { return !devices->IsDeviceReady(deviceIdOf(kSerial2)); }));
    makeDialog();
    dialog->ShowAtTab(0);
    EXPECT_TRUE(child<QWidget>("clb_forgetDevice")->isVisible());
    EXPECT_EQ(child<QLabel>("lb_fwVerText")->text(), QStringLiteral("Device not found"));
    EXPECT_FALSE(child<QWidget>("lb_SNValue")->isVisible());
    EXPECT_FALSE(child<QWidget>("clb_updateFW")->isVisible());

    QString question;
    {
        ModalAnswer answer([&](QWidget* box) {
            question = qobject_cast<QMessageBox*>(box) ? qobject_cast<QMessageBox*>(box)->informativeText() : QString();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QTest::mouseClick(child<QPushButton>("clb_forgetDevice"), Qt::LeftButton);
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_EQ(question, QStringLiteral("Profiles associated with device \"Studio\" will be deleted."));
    EXPECT_EQ(models->GetSortedDeviceUUIDs().size(), 2u);

    {
        ModalAnswer answer([](QWidget* box) {
            if (auto* messageBox = qobject_cast<QMessageBox*>(box))
                messageBox->button(QMessageBox::Yes)->click();
        });
        QTest::mouseClick(child<QPushButton>("clb_forgetDevice"), Qt::LeftButton);
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_EQ(models->GetSortedDeviceUUIDs(), std::vector<std::string>{deviceIdOf(kSerial1)});
    // The dialog followed: one keypad left, no chooser and no forget button.
    EXPECT_TRUE(child<QWidget>("cb_devices_general")->isHidden());
    EXPECT_TRUE(child<QWidget>("cb_devices_prof")->isHidden());
    EXPECT_FALSE(child<QWidget>("clb_forgetDevice")->isVisible());
}

TEST_F(PreferencesTest, OneKnownKeypadThatIsNotPluggedIn)
{
    addPage(deviceIdOf(kSerial2), "Stream");
    makeDialog();
    dialog->ShowAtTab(0);
    EXPECT_EQ(child<QLabel>("lb_fwVerText")->text(), QStringLiteral("No device found"));
    EXPECT_FALSE(child<QWidget>("clb_updateFW")->isVisible());
    EXPECT_TRUE(child<QWidget>("clb_forgetDevice")->isHidden());
    EXPECT_TRUE(child<QWidget>("lb_SNValue")->isHidden());
    EXPECT_TRUE(child<QLabel>("lb_SNText")->text().isEmpty());
    // Clicking the update button's slot anyway does nothing for a keypad the
    // device manager does not hold.
    LogCapture log;
    QMetaObject::invokeMethod(dialog, "onUpdateFWButtonClicked");
    EXPECT_FALSE(anyProgressDialog());
    EXPECT_TRUE(log.contains("No device to update"));
}

TEST_F(PreferencesTest, CheckForUpdatesForgetsTheSkippedVersion)
{
    Settings::SetSkipThisVersion("9.9.9");
    makeDialog();
    dialog->ShowAtTab(0);
    LogCapture log;
    QTest::mouseClick(child<QPushButton>("clb_updateSW"), Qt::LeftButton);
    EXPECT_EQ(Settings::GetSkipThisVersion(), "");
    EXPECT_TRUE(log.contains("No update manager"));
}
