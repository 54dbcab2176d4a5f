// The main window's firmware recovery: a keypad of the 15-key model that the
// device layer refuses to open because it cannot be told apart from another
// one by its serial number may be given the firmware image built into the
// program. The user is asked first: writing firmware closes every keypad of
// the model, so nothing is written unless the user agrees. Once agreed, the
// firmware is written when the devices have been quiet for two seconds.
//
// Only a keypad at a node the enumeration listed is considered (a report
// without a path is of no keypad that could be opened), and each node is
// asked about once while the program runs: a keypad that the written
// firmware did not mend, or whose question was declined, is not asked about
// again.
#include "app/MainWindow.h"

#include "device/KTXDevice.h"
#include "device/KTXDeviceManager.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/KTXUpdateProgressDialog.h"
#include "gui/StyledMessageBox.h"
#include "preferences/Preference.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPair>
#include <QTimer>

#include <string>

namespace {

constexpr const char* kRecoveryModelCode = "63TQB5507";
constexpr int kRecoveryQuietMs = 2000;

// True while onCheckHIDFWUpdater writes the firmware. Its dialog may be
// closed (and so deleted) meanwhile; a report that arrives then must not set
// up a second recovery inside the running one.
bool gFirmwareUpdateRunning = false;

QPair<int, int> progressPair(const QVariant& value)
{
    if (value.canConvert<QPair<int, int>>())
        return value.value<QPair<int, int>>();
    return qMakePair(0, 0);
}

} // namespace

void MainWindow::onReportDiagnosis(int err, QString serializedDeviceId)
{
    const KTXDevice device = KTXDevice::FromSerialized(serializedDeviceId.toStdString());
    if (device.GetFamily() != kKTXFamilyHID || device.GetProperty("$model") != kRecoveryModelCode)
        return;

    KTXLOG("problem with connecting HID device %s: %d", serializedDeviceId.toUtf8().constData(), err);

    const bool apart =
        err == KTXDeviceManager::kDiagnosisNoSerial || err == KTXDeviceManager::kDiagnosisOpenWithoutSerial;
    const QString path = QString::fromStdString(device.GetProperty("$path"));
    if (apart && path.isEmpty()) {
        KTXLOG("A keypad at a node the enumeration does not list: no firmware recovery");
    } else if (apart && !mFirmwareRecoveryNodes.contains(path)) {
        // Whatever the user answers, or whatever a running recovery does,
        // covers this node too.
        mFirmwareRecoveryNodes.insert(path);
        if (!mFirmwareRecoveryQuestion && !mFirmwareProgressDialog && !gFirmwareUpdateRunning)
            askForFirmwareRecovery();
    }
    RestartFirmwareRecoveryTimerIfArmed();
}

void MainWindow::askForFirmwareRecovery()
{
    const QString product = QStringLiteral("Tessaly") + QChar(0x00A0) + QStringLiteral("Pad");
    QMessageBox* question = createStyledMessageBox(
        tr("A %1 cannot be told apart from another one: it reports no serial number.").arg(product),
        tr("Writing the firmware built into this program into the keypads of this model can mend this. The keypads "
           "are closed while it is written; do not unplug them meanwhile. Update the firmware now?"),
        tr("Update Firmware"), tr("Not Now"), true);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::ApplicationModal);
    mFirmwareRecoveryQuestion = question;
    // A question still open when the window goes goes with it.
    connect(this, &QObject::destroyed, question, &QObject::deleteLater);
    connect(question, &QMessageBox::finished, this, [this, question](int) {
        const bool agreed = question->standardButton(question->clickedButton()) == QMessageBox::Yes;
        mFirmwareRecoveryQuestion = nullptr;
        if (agreed)
            prepareFirmwareRecovery();
        else
            KTXLOG("Firmware recovery declined");
    });
    KTXLOG("Asking whether to write the built-in firmware");
    question->show();
}

void MainWindow::prepareFirmwareRecovery()
{
    if (mFirmwareProgressDialog || gFirmwareUpdateRunning)
        return;
    // A timer of an earlier recovery whose dialog was closed is replaced.
    if (mFirmwareRecoveryTimer) {
        mFirmwareRecoveryTimer->stop();
        mFirmwareRecoveryTimer->deleteLater();
        mFirmwareRecoveryTimer = nullptr;
    }
    auto* dialog = new KTXUpdateProgressDialog(tr("Firmware update"));
    mFirmwareProgressDialog = dialog;
    // A dialog still open when the window goes goes with it.
    connect(this, &QObject::destroyed, dialog, &QObject::deleteLater);
    dialog->SetProgress(tr("\nGathering TessalyPad device information for firmware update\n\nDo not unplug hardware\n"),
                        -1, -1, QString());
    dialog->ShowBusy();
    mFirmwareRecoveryTimer = new QTimer(this);
    mFirmwareRecoveryTimer->setSingleShot(true);
    KTXSafeConnect::Connect(mFirmwareRecoveryTimer, SIGNAL(timeout()), this, SLOT(onCheckHIDFWUpdater()));
    RestartFirmwareRecoveryTimerIfArmed();
}

void MainWindow::RestartFirmwareRecoveryTimerIfArmed()
{
    if (mFirmwareProgressDialog && mFirmwareRecoveryTimer)
        mFirmwareRecoveryTimer->start(kRecoveryQuietMs);
}

void MainWindow::onCheckHIDFWUpdater()
{
    KTXLOG("ready to update HID devices");

    if (mFirmwareRecoveryTimer) {
        mFirmwareRecoveryTimer->disconnect(this);
        mFirmwareRecoveryTimer->deleteLater();
        mFirmwareRecoveryTimer = nullptr;
    }
    if (!mFirmwareProgressDialog || gFirmwareUpdateRunning)
        return;
    gFirmwareUpdateRunning = true;
    // The dialog of this run, whatever a nested call does with the member.
    const QPointer<KTXUpdateProgressDialog> dialog = mFirmwareProgressDialog;

    const QString progressText = tr("\nFirmware update in progress…\n\nDo not unplug hardware\n");
    KTXDeviceManager* devices = KTXDeviceManager::GetInstance();
    devices->SuspendDeviceListeners(kKTXFamilyHID);

    // Each device's profiles remember the id it has now, so that a device
    // that comes back under another id after the update gets them back.
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    for (const std::string& deviceId : profiles->GetProfileDeviceUUIDs()) {
        if (deviceId.empty())
            continue;
        const std::string persistentId = devices->GetPersistentDeviceId(deviceId);
        if (persistentId.empty())
            continue;
        for (const std::string& uuid : profiles->GetProfileUUIDsForDevice(deviceId)) {
            KTXProfile* profile = profiles->FindProfile(uuid);
            if (!profile)
                continue;
            profile->SetDeviceUUID(deviceId, persistentId);
            if (!profile->Save())
                KTXLOG("Could not save profile %s", uuid.c_str());
        }
    }

    const QString imagePath = QStringLiteral(":/%1.bin").arg(QLatin1String(kRecoveryModelCode));
    const QString versionText = Preference::getFwVersionFromBin(imagePath, QStringLiteral("Firmware "), 3);
    const int result = devices->UpdateFirmwareOfModel(
        kRecoveryModelCode, imagePath.toUtf8().toStdString(), versionText.toUtf8().toStdString(),
        [dialog, progressText](QVariant value) {
            const QPair<int, int> progress = progressPair(value);
            if (dialog)
                dialog->SetProgress(progressText, progress.first, progress.second, QString());
            QCoreApplication::processEvents();
        });
    KTXLOG("Firmware recovery result: %d", result);

    if (dialog) {
        dialog->SetProgress(result == 0 ? tr("\nUpdate successful\n") : tr("\nUpdate failed\n"), -1, -1, tr("OK"));
        dialog->WaitForAcknowledge();
    }
    // Acknowledged, the dialog is only hidden: it does not delete itself.
    if (dialog)
        dialog->deleteLater();
    mFirmwareProgressDialog = nullptr;
    gFirmwareUpdateRunning = false;
    devices->ResumeDeviceListeners(kKTXFamilyHID);
}
