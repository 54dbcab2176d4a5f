// The preferences dialog on simulated keypads: the device manager started
// with arrivals from the simulated bus, a stand-in main window that records
// the dialog's name notices, private settings and data folders, and a page
// store for the keypads that are known without being plugged in.
#pragma once

#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "device/SimKeypadBus.h"
#include "preferences/Preference.h"
#include "simkeypad/SimFixture.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace preferencestest {

// The keypad ids the fixture's plug() gives for a serial number.
std::string deviceIdOf(const std::string& serial);

// Stands in for the main window: the dialog's parent, which it tells about
// stored device names.
class FakeMainWindow : public QWidget
{
    Q_OBJECT

public:
    QStringList renamed;

public slots:
    void onDeviceNameDidChange(QString inDeviceUUID) { renamed << inDeviceUUID; }
};

class PreferencesTest : public simkeypad::SimKeypadTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a 15-key keypad and waits until it is open.
    simkeypad::SimKeypad* plug(const std::string& serial, const std::string& firmware = "1.0.170134");
    // A page bound to the device in the store, loaded with the others;
    // extraMembers (",\"Key\":value...") go into its manifest. Answers the
    // manifest's path.
    std::string addPage(const std::string& deviceId, const std::string& name, const std::string& extraMembers = "");
    // Makes the dialog (after the keypads and pages the test wants).
    Preference* makeDialog();

    template <typename T> T* child(const char* name) const { return dialog->findChild<T*>(QLatin1String(name)); }

    // Saves a picture of the dialog for review, in the folder that
    // TP_PREFERENCES_GALLERY names, else in the build's gallery folder.
    void keepForReview(const QString& name) const;

    KTXDeviceManager* devices = nullptr;
    FakeMainWindow* mainWindow = nullptr;
    Preference* dialog = nullptr;

private:
    SimKeypadBus mBus;
    std::vector<std::shared_ptr<simkeypad::SimKeypad>> mPads;
    std::unique_ptr<QTemporaryDir> mStore;
};

} // namespace preferencestest
