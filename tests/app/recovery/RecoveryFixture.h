// The main window with the device manager started on the simulated keypad
// bus and a private profile store, for the firmware recovery: keypads that
// cannot be told apart by serial number, and a watcher of the progress
// dialog that records what it showed and presses its button.
#pragma once

#include "app/MainWindow.h"
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "device/SimKeypadBus.h"
#include "simkeypad/SimFixture.h"

#include <QPair>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KTXUpdateProgressDialog;
class QMessageBox;

namespace recoverytest {

// What the dialog says while the firmware is written.
extern const QString kUpdateInProgressText;

std::string deviceIdOf(const std::string& serial);
// The serialized descriptor of a keypad of that model code and family at
// that node (an empty path: a node the enumeration did not list).
QString serializedDevice(const std::string& modelCode, const std::string& serial, int family = 1,
                         const std::string& path = "/dev/hidraw99");
// The visible progress dialogs.
std::vector<KTXUpdateProgressDialog*> progressDialogs();
// The label text of a progress dialog.
QString dialogText(KTXUpdateProgressDialog* dialog);
// The visible questions whether to write the built-in firmware.
std::vector<QMessageBox*> recoveryQuestions();
// Answers a question as the user would: "Update Firmware" or "Not Now".
void answer(QMessageBox* question, bool agree);

// Watches every progress dialog from a zero-interval timer (so that it also
// runs in the single event pass of each progress report): records the texts
// and the progress pairs shown, calls the hook at every pass, and presses
// the button of each final state once. It also answers the recovery's
// question, with "Update Firmware" unless told otherwise, after calling the
// question hook.
class ProgressWatch
{
public:
    ProgressWatch();

    QStringList texts;
    std::vector<QPair<int, int>> progress; // (value, maximum) while the bar shows
    int presses = 0;
    bool pressButtons = true;
    // Called at every pass with the visible dialog (may be null).
    std::function<void(KTXUpdateProgressDialog*)> hook;
    int questions = 0; // questions answered
    bool answerQuestions = true;
    bool agree = true;
    std::function<void(QMessageBox*)> questionHook;

private:
    void poll();
    QTimer mTimer;
};

class RecoveryTest : public simkeypad::SimKeypadTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    void build();
    // Plugs a 15-key keypad; an empty serial makes one the program cannot
    // tell apart from another.
    simkeypad::SimKeypad* plug(const std::string& serial);
    // Plugs a device of the 15-key model's kind under other USB ids.
    simkeypad::SimKeypad* plugAs(const std::string& serial, int vendorId, int productId);
    // Plugs the keypad in again (at a new node of the same USB ids).
    void replug(simkeypad::SimKeypad* pad);
    // An arrival the system reports at a node the keypad bus does not have.
    bool deliverArrival(const std::string& path, int vendorId, int productId);
    // Plugs a keypad with a serial number and waits until it is open.
    simkeypad::SimKeypad* plugOpen(const std::string& serial);
    // A top-level profile in the store bound to the device; extra members
    // go into its manifest. Answers the manifest's path.
    std::string addProfile(const std::string& deviceId, const std::string& extraMembers = std::string());
    // The recovery's timer: the window's active single-shot 2000 ms timer.
    QTimer* recoveryTimer() const;

    MainWindow* window = nullptr;
    KTXDeviceManager* devices = nullptr;
    std::string store;

private:
    SimKeypadBus mBus;
    std::vector<std::shared_ptr<simkeypad::SimKeypad>> mPads;
};

} // namespace recoverytest
