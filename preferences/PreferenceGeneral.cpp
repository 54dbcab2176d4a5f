// The General tab: the displayed keypad's choice, name, brightness, serial
// number and firmware (with its update), forgetting a keypad, and the check
// for a new version of the program.
#include "preferences/Preference.h"
#include "preferences/PreferenceTesting.h"
#include "preferences/PreferenceUi.h"
#include "preferences/PreferenceWidgets.h"

#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "foundation/DebugLog.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/KTXComboBox.h"
#include "gui/KTXUpdateProgressDialog.h"
#include "gui/StyledMessageBox.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"
#include "updates/UpdatesMgr.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

// Shows the displayed keypad's name, brightness, serial number and firmware, and passes the user's
// changes on to the device and model managers and the settings. Handlers that act on a keypad ask
// the model manager for the displayed UUID when they run, so no copy of it is kept here.
// DeviceStateChangedNotification compares the keypad's firmware with the image built in for its
// model and so decides whether the update button shows. onUpdateFWButtonClicked then runs the
// update with the device listeners suspended. The PreferenceTesting functions replace that
// update's key query, file chooser and delay.
ORV_DBG_MODULE("PreferenceGeneral")

namespace {

const int kDefaultFirmwareResultDelayMs = 5000;
// How long the progress dialog waits, after the update has reported, before it shows the result.
int gFirmwareResultDelayMs = kDefaultFirmwareResultDelayMs;
std::function<Qt::KeyboardModifiers()> gModifiersQuery;
std::function<QString(const QString&, const QString&)> gFileChooser;

// Asks the system for the keys held at this moment, not for those known from the last event Qt
// handled.
Qt::KeyboardModifiers keyboardModifiers()
{
    return gModifiersQuery ? gModifiersQuery() : QGuiApplication::queryKeyboardModifiers();
}

// The images are Qt resources named after the model: "63TQB5507" gives ":/63TQB5507.bin".
QString firmwareImagePath(const std::string& modelCode)
{
    return QStringLiteral(":/%1.bin").arg(QString::fromStdString(modelCode));
}

// The version text built into the program for a keypad model; empty for an
// unknown model.
QString builtInFirmwareVersion(const std::string& modelCode)
{
    // Each model passes its own marker text and number to the version reader, so a further model
    // needs a line here besides its image in the resources.
    if (modelCode == "63TQB5507")
        return Preference::getFwVersionFromBin(firmwareImagePath(modelCode), QStringLiteral("Firmware "), 3);
    if (modelCode == "63TQM5507")
        return Preference::getFwVersionFromBin(firmwareImagePath(modelCode), QStringLiteral("__APVER_"), 0);
    return QString();
}

} // namespace

namespace PreferenceTesting {

// A negative value brings the default of 5000 back, while 0 is kept and means no wait.
void SetFirmwareResultDelayMs(int milliseconds)
{
    gFirmwareResultDelayMs = milliseconds < 0 ? kDefaultFirmwareResultDelayMs : milliseconds;
}

// An empty function brings the real keyboard query back.
void SetKeyboardModifiersQuery(std::function<Qt::KeyboardModifiers()> query)
{
    gModifiersQuery = std::move(query);
}

// The function gets the dialog's title and its start folder and returns the chosen path. An empty
// path counts as a cancelled dialog, and an empty function brings the real dialog back.
void SetFirmwareFileChooser(std::function<QString(const QString&, const QString&)> chooser)
{
    gFileChooser = std::move(chooser);
}

} // namespace PreferenceTesting

void Preference::onDeviceIndexChanged(int index)
{
    // A combo box reports -1 when it is left without a current entry, as after being cleared.
    if (index < 0)
        return;
    // The entry is read from the box that sent the signal. A direct call has no sender, and then
    // this tab's own box is used.
    auto* comboBox = qobject_cast<KTXComboBox*>(sender());
    if (!comboBox)
        comboBox = ui->cb_devices_general;
    const QString deviceId = comboBox->itemData(index).toString();
    if (deviceId.isEmpty()) {
        KTXLOG("No device at entry %d", index);
        return;
    }
    KTXMultiDevicesModelManager::GetInstance()->SetDisplayedDeviceUUID(deviceId.toStdString());
}

// Stores the name as it is typed. Emptying the field stores nothing, so the keypad keeps the last
// name that had text, and an unchanged name is neither written nor announced.
void Preference::onDeviceNameTextEdited(QString inChangedText)
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    const std::string deviceId = models->GetDisplayedDeviceUUID();
    const QString current = QString::fromStdString(models->GetDeviceName(deviceId));
    if (inChangedText.isEmpty() || inChangedText == current)
        return;
    models->SetDeviceName(deviceId, inChangedText.toStdString());
    ShowDeviceIcons();
    emit deviceNameDidChange(QString::fromStdString(deviceId));
}

void Preference::onBrightnessValueChanged(int val)
{
    const std::string deviceId = KTXMultiDevicesModelManager::GetInstance()->GetDisplayedDeviceUUID();
    // The device takes an unsigned value, and without the lower bound a -1 would turn into a huge
    // number.
    KTXDeviceManager::GetInstance()->SetBrightness(deviceId, static_cast<unsigned>(std::max(0, val)),
                                                   KTXCommCallback());
    Settings::SetDeviceBrightness(deviceId, val);
}

void Preference::onDoubleClickBrightnessBar()
{
    ui->brightnessSliderbar->setValue(80);
}

// Fills the firmware and serial number lines. The firmware text doubles as the flag: each way of
// failing empties it, and one block below then hides the update button and shows the message.
void Preference::DeviceStateChangedNotification(bool severalDevices)
{
    PreferenceUi& u = *ui;
    KTXDeviceManager* devices = KTXDeviceManager::GetInstance();
    const std::string deviceId = KTXMultiDevicesModelManager::GetInstance()->GetDisplayedDeviceUUID();
    std::string firmware = devices->GetFirmwareVersion(deviceId);
    const KTXDevice device = devices->GetDevice(deviceId);
    // Family 0 is how a device that could not be found shows itself, here and in
    // onUpdateFWButtonClicked.
    if (!firmware.empty() && device.GetFamily() != 0) {
        KTXFirmwareVersion own{};
        KTXFirmwareVersion builtIn{};
        const bool ownParsed = devices->GetParsedFirmwareVersion(deviceId, own);
        const QString builtInText = builtInFirmwareVersion(device.GetProperty("$model"));
        const bool builtInParsed = devices->ParseFirmwareVersion(deviceId, builtInText.toStdString(), builtIn);
        if (ownParsed && builtInParsed) {
            // Where the user may choose an image, the button shows whatever the versions are,
            // since an older or equal image can be wanted too.
            const bool showUpdate = allowChooseFirmware || devices->IsNewerFirmware(deviceId, builtIn, &own);
            KTXLOG("Dev FW ver: %lld.%lld.%lld, Embed FW ver: %lld.%lld.%lld", static_cast<long long>(own[0]),
                   static_cast<long long>(own[1]), static_cast<long long>(own[2]), static_cast<long long>(builtIn[0]),
                   static_cast<long long>(builtIn[1]), static_cast<long long>(builtIn[2]));
            KTXLOG("show update fw button: %s", showUpdate ? "yes" : "no");
            u.clb_updateFW->setVisible(showUpdate);
            u.lb_fwVerText->setText(QString::fromStdString(firmware));
        } else {
            KTXLOG("Firmware versions do not parse: device \"%s\", built-in \"%s\"", firmware.c_str(),
                   builtInText.toUtf8().constData());
            firmware.clear();
        }
    } else {
        firmware.clear();
    }
    if (firmware.empty()) {
        u.clb_updateFW->hide();
        // Whether there are several keypads changes only the wording of the message.
        u.lb_fwVerText->setText(severalDevices ? tr("Device not found") : tr("No device found"));
    }

    // The serial number is asked for separately, so it can show even when the firmware line
    // reports no device.
    const std::string serial = devices->GetSerialNumber(deviceId);
    if (!serial.empty()) {
        KTXLOG("Serial No: %s", serial.c_str());
        u.lb_SNValue->setText(QString::fromStdString(serial));
        u.lb_SNValue->show();
        u.lb_SNText->setText(tr("Serial Number:"));
    } else {
        u.lb_SNValue->hide();
        u.lb_SNText->setText(QString());
    }
}

// The order matters: the image is settled first, then the listeners are suspended, the profiles
// are saved under the persistent id, and only then does the update start. The function stays here
// until the dialog has been acknowledged.
void Preference::onUpdateFWButtonClicked()
{
    KTXDeviceManager* devices = KTXDeviceManager::GetInstance();
    const std::string deviceId = KTXMultiDevicesModelManager::GetInstance()->GetDisplayedDeviceUUID();
    const KTXDevice device = devices->GetDevice(deviceId);
    if (device.GetFamily() == 0) {
        KTXLOG("No device to update: %s", deviceId.c_str());
        return;
    }
    QString imagePath = firmwareImagePath(device.GetProperty("$model"));

    // Holding Ctrl skips the file dialog and takes the built-in image even where choosing is
    // allowed.
    if (allowChooseFirmware && !(keyboardModifiers() & Qt::ControlModifier)) {
        const std::string lastFolder = Settings::GetLastSelectedFirmwarePath();
        // A remembered folder that no longer exists gives way to the home folder.
        const QString folder = !lastFolder.empty() && OrvFile_DirectoryExists(lastFolder)
                                   ? QString::fromStdString(lastFolder)
                                   : QDir::homePath();
        const QString title = tr("Select Firmware File");
        const QString chosen =
            gFileChooser ? gFileChooser(title, folder) : QFileDialog::getOpenFileName(this, title, folder);
        // Cancelling leaves before anything has been suspended or opened, so there is nothing to
        // undo.
        if (chosen.isEmpty())
            return;
        imagePath = chosen;
        Settings::SetLastSelectedFirmwarePath(OrvFile_GetParentFolder(chosen.toStdString()));
    }

    // Stays in force until ResumeDeviceListeners at the end. There is no return between the two,
    // and one added there would have to resume the listeners first.
    devices->SuspendDeviceListeners(kKTXFamilyHID);

    // The guarded pointer becomes null when the dialog is deleted. The callback, the timer and the
    // end of this function all check it.
    QPointer<KTXUpdateProgressDialog> progress = new KTXUpdateProgressDialog(tr("Firmware Update"));
    progress->SetProgress(tr("\nFirmware update in progress\n\nDo not unplug hardware\n"), -1, -1, QString());
    progress->ShowBusy();

    // The profiles move to the persistent id before the update begins. A profile that can't be
    // saved is logged and doesn't stop the update, and without a persistent id they stay as they
    // are.
    const std::string persistentId = devices->GetPersistentDeviceId(deviceId);
    if (!persistentId.empty()) {
        KTXProfileManager* profiles = KTXProfileManager::GetInstance();
        for (const std::string& uuid : profiles->GetProfileUUIDsForDevice(deviceId)) {
            if (KTXProfile* profile = profiles->FindProfile(uuid)) {
                profile->SetDeviceUUID(deviceId, persistentId);
                if (!profile->Save())
                    KTXLOG("Could not save profile %s", uuid.c_str());
            }
        }
    }

    const QString successText = tr("\nUpdate successful\n");
    const QString failureText = tr("\nUpdate failed\n");
    const QString okText = tr("OK");
    const int delay = gFirmwareResultDelayMs;
    // Everything is captured by value, so the callback doesn't depend on this function's local
    // variables.
    devices->UpdateFirmware(deviceId, imagePath.toStdString(), [=](QVariant result) {
        const bool success = result.toBool();
        KTXLOG("Firmware update result: %s", success ? "success" : "failure");
        if (!progress)
            return;
        // With the dialog as its context, the timer doesn't fire once the dialog is gone.
        QTimer::singleShot(delay, progress, [=] {
            if (progress)
                progress->SetProgress(success ? successText : failureText, -1, -1, okText);
        });
    });

    if (progress)
        progress->WaitForAcknowledge();
    // Deleting a null pointer does nothing, which covers a dialog that has already gone.
    delete progress.data();

    devices->ResumeDeviceListeners(kKTXFamilyHID);
}

void Preference::onUpdateSWButtonClicked()
{
    // Forgotten before the check, so that a version the user once skipped can be offered again
    // when they ask by hand.
    Settings::RemoveSkipThisVersion();
    UpdatesMgr* updates = UpdatesMgr::instance();
    if (!updates) {
        KTXLOG("No update manager");
        return;
    }
    updates->checkForUpdate(true, static_cast<UpdatesMgr::KTXSoftwareCheckType>(0));
}

void Preference::onForgetDeviceButtonClicked()
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    // Read once before the question, so the keypad forgotten is the one the question named, even
    // if another is displayed by the time it is answered.
    const std::string deviceId = models->GetDisplayedDeviceUUID();
    const QString name = QString::fromStdString(models->GetDeviceName(deviceId));
    const int answer = showStyledMessageBox(tr("Do you want to forget this device?"),
                                            tr("Profiles associated with device \"%1\" will be deleted.").arg(name),
                                            tr("Forget"), tr("Cancel"), false, QString(), nullptr, false);
    if (answer != QMessageBox::Yes)
        return;
    KTXLOG("Forget device with uuid: %s", deviceId.c_str());
    models->ForgetDevice(deviceId);
}
