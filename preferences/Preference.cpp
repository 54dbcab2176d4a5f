/*
 * Creates and tears down the single preferences dialog and handles calls that reach it from
 * outside, such as showing a tab, a keypad's new brightness or a profile to import. The
 * constructor builds the widgets before it connects signals and loads settings into them, and the
 * destructor withdraws the registration and the global pointer. ShowAtTab runs the one-time setup
 * before it fills the tables. The firmware version reader stands apart and uses no dialog state.
 */
#include "preferences/Preference.h"
#include "preferences/PreferenceUi.h"
#include "preferences/PreferenceWidgets.h"

#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "gui/MainWindowInterface.h"

#include <QApplication>
#include <QFile>
#include <QSignalBlocker>
#include <QTabWidget>

#include <algorithm>

ORV_DBG_MODULE("Preference")

namespace {

Preference* gInstance = nullptr;

} // namespace

Preference* Preference::CreateInstance(QWidget* parent)
{
    // gInstance is assigned only after the constructor returns, so GetInstance still answers null
    // while the dialog is being built. The parent given in a later call is ignored.
    if (!gInstance)
        gInstance = new Preference(parent);
    return gInstance;
}

Preference* Preference::GetInstance()
{
    return gInstance;
}

Preference::Preference(QWidget* parent) : QDialog(parent), ui(new PreferenceUi)
{
    setupUi();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    KTXSafeConnect::Connect(models, SIGNAL(displayedDevicesListChanged()), this, SLOT(onDisplayedDevicesListChanged()));
    KTXSafeConnect::Connect(models, SIGNAL(displayedDeviceUUIDChanged(QString, QString)), this,
                            SLOT(onDisplayedDeviceUUIDChanged(QString, QString)));
    if (parent)
        KTXSafeConnect::Connect(this, SIGNAL(deviceNameDidChange(QString)), parent,
                                SLOT(onDeviceNameDidChange(QString)));
    // The end of the desktop session closes the dialog (the main window
    // closes itself on the same signal).
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        KTXSafeConnect::Connect(qApp, SIGNAL(commitDataRequest(QSessionManager&)), this, SLOT(onEndOfSession()));
    ui->brightnessSliderbar->setValue(Settings::GetDeviceBrightness(models->GetDisplayedDeviceUUID()));
    allowChooseFirmware = Settings::GetAllowChooseFirmware();
    RegisterPreferenceDialog(this);
}

Preference::~Preference()
{
    // Each pointer is cleared only if it still names this dialog, so destroying one dialog cannot
    // wipe out the registration of another.
    if (GetPreferenceDialog() == this)
        RegisterPreferenceDialog(nullptr);
    if (gInstance == this)
        gInstance = nullptr;
    delete ui;
}

QSlider* Preference::BrightnessSlider() const
{
    return ui->brightnessSliderbar;
}

void Preference::onNotifyBrightnessChanged(QString inDeviceUUID, int backlightValue)
{
    if (inDeviceUUID.toStdString() != KTXMultiDevicesModelManager::GetInstance()->GetDisplayedDeviceUUID())
        return;
    // setValue would otherwise emit valueChanged, and a level that the keypad has just confirmed
    // would be sent back to it.
    const QSignalBlocker blocker(ui->brightnessSliderbar);
    ui->brightnessSliderbar->setValue(backlightValue);
}

void Preference::ImportProfile(Preference* dialog, const std::string& path)
{
    if (dialog)
        dialog->ImportProfile(path);
}

QString Preference::getFwVersionFromBin(const QString& path, const QString& marker, int skip)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        KTXLOG("Error: Could not open firmware binary file.");
        return QString();
    }
    const QByteArray bytes = file.readAll();
    const QByteArray needle = marker.toLatin1();
    QByteArray version;
    if (!needle.isEmpty()) {
        for (int at = bytes.indexOf(needle); at >= 0; at = bytes.indexOf(needle, at + 1)) {
            // With marker "VER", skip 1 and the bytes "VER:1.2" at position 10, begin is 10 + 3 +
            // 1 = 14 and the version reads 1.2.
            const int begin = at + needle.size() + skip;
            if (begin < 0 || begin > bytes.size())
                continue;
            int end = bytes.indexOf('\0', begin);
            // Without a NUL the text runs to the end of the file; the cut at 31 bytes below bounds
            // it either way.
            if (end < 0)
                end = bytes.size();
            version = bytes.mid(begin, std::min(end - begin, 31));
        }
    }
    KTXLOG("Firmwareversion in bin: %s", version.constData());
    return QString::fromLatin1(version);
}

void Preference::ShowAtTab(int index)
{
    InitializeUI();
    if (index >= 0)
        ui->tabWidget->setCurrentIndex(index);
    ShowDeviceIcons();
    FillProfilesTable();
    BringWidgetToFront(this);
}

void Preference::ShowAccountsTab()
{
    if (!ui || !ui->tabWidget)
        return;
    ShowAtTab(1);
}

void Preference::ShowProfilesTab()
{
    if (!ui || !ui->tabWidget)
        return;
    ShowAtTab(2);
}

void Preference::RefreshForDeviceIfDisplayed(const std::string& deviceId)
{
    // A hidden dialog needs no refresh, since ShowAtTab fills the device rows whenever it brings
    // the dialog up.
    if (!isVisible() || deviceId != KTXMultiDevicesModelManager::GetInstance()->GetDisplayedDeviceUUID())
        return;
    ShowDeviceIcons();
}
