#include "RecoveryFixture.h"

#include "device/KTXDevice.h"
#include "device/KTXDeviceRegistry.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/orv/OrvFile.h"
#include "gui/KTXUpdateProgressDialog.h"
#include "profiles/KTXProfileManager.h"
#include "resources/TPResources.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace recoverytest {

const QString kUpdateInProgressText = QString::fromUtf8("\nFirmware update in progress…\n\nDo not unplug hardware\n");

namespace {

// Before main: the settings and the data folder (the profile store) are the
// suite's own.
struct PrivateFolders
{
    QTemporaryDir folder;
    PrivateFolders()
    {
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    }
};
const PrivateFolders gPrivateFolders;

} // namespace

std::string deviceIdOf(const std::string& serial)
{
    return "@(1)[4617/1/" + serial + "]";
}

QString serializedDevice(const std::string& modelCode, const std::string& serial, int family, const std::string& path)
{
    KTXDevice model = MakeDeviceForModel(modelCode);
    KTXDevice device(family, model.GetProperties());
    device.SetProperty("$sn", serial);
    device.SetProperty("$path", path);
    return QString::fromStdString(device.ToJson());
}

std::vector<KTXUpdateProgressDialog*> progressDialogs()
{
    std::vector<KTXUpdateProgressDialog*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<KTXUpdateProgressDialog*>(widget);
        if (dialog && dialog->isVisible())
            found.push_back(dialog);
    }
    return found;
}

QString dialogText(KTXUpdateProgressDialog* dialog)
{
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    return labels.isEmpty() ? QString() : labels.first()->text();
}

std::vector<QMessageBox*> recoveryQuestions()
{
    std::vector<QMessageBox*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->text().contains(QStringLiteral("cannot be told apart")))
            found.push_back(box);
    }
    return found;
}

void answer(QMessageBox* question, bool agree)
{
    QAbstractButton* button = question->button(agree ? QMessageBox::Yes : QMessageBox::No);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), agree ? QStringLiteral("Update Firmware") : QStringLiteral("Not Now"));
    button->click();
}

ProgressWatch::ProgressWatch()
{
    QObject::connect(&mTimer, &QTimer::timeout, [this] { poll(); });
    mTimer.start(0);
}

void ProgressWatch::poll()
{
    if (answerQuestions) {
        for (QMessageBox* question : recoveryQuestions()) {
            if (questionHook)
                questionHook(question);
            ++questions;
            answer(question, agree);
        }
    }
    const std::vector<KTXUpdateProgressDialog*> dialogs = progressDialogs();
    KTXUpdateProgressDialog* dialog = dialogs.empty() ? nullptr : dialogs.front();
    if (hook)
        hook(dialog);
    if (!dialog)
        return;
    const QString text = dialogText(dialog);
    if (texts.isEmpty() || texts.last() != text)
        texts << text;
    QPushButton* button = dialog->findChild<QPushButton*>();
    if (button && button->isVisible()) {
        if (pressButtons) {
            ++presses;
            button->click();
        }
        return;
    }
    // Progress counts while the update says it runs (setting the final
    // state passes through the events once more).
    const QPair<int, int> shown(dialog->value(), dialog->maximum());
    if (text == kUpdateInProgressText && (progress.empty() || progress.back() != shown))
        progress.push_back(shown);
}

void RecoveryTest::SetUp()
{
    SimKeypadTest::SetUp();
    TPResources_Init();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    store = KTXApplicationInformation::GetProfilesFolder("V2");
    ASSERT_FALSE(store.empty());
    QDir(QString::fromStdString(store)).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(store)));
    mBus = installSimKeypadBus();
    devices = KTXDeviceManager::GetInstance();
    ASSERT_TRUE(devices->Start(deviceTypesForMask(kKTXFamilyAll)));
}

void RecoveryTest::TearDown()
{
    delete window;
    window = nullptr;
    devices->Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(progressDialogs().empty());
    EXPECT_TRUE(recoveryQuestions().empty());
    mBus.restore();
    KTXProfileManager::GetInstance()->UnloadProfiles();
    mPads.clear();
    SimKeypadTest::TearDown();
}

void RecoveryTest::build()
{
    window = mainWindowInstance(nullptr);
    ASSERT_NE(window, nullptr);
    // The window loads the store; a test that placed profiles sees them
    // loaded whichever way the window did it.
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    if (profiles->GetProfileUUIDsForDevice(std::string()).empty())
        profiles->LoadProfilesInFolder(store);
}

simkeypad::SimKeypad* RecoveryTest::plug(const std::string& serial)
{
    simkeypad::PlugOptions options;
    options.serial = serial;
    mBus.announceNextKeypad();
    mPads.push_back(sim().plug(options));
    return mPads.back().get();
}

simkeypad::SimKeypad* RecoveryTest::plugAs(const std::string& serial, int vendorId, int productId)
{
    simkeypad::PlugOptions options;
    options.serial = serial;
    options.vendorId = vendorId;
    options.productId = productId;
    mBus.announceNext(vendorId, productId);
    mPads.push_back(sim().plug(options));
    return mPads.back().get();
}

void RecoveryTest::replug(simkeypad::SimKeypad* pad)
{
    mBus.announceNextKeypad();
    pad->replug();
}

bool RecoveryTest::deliverArrival(const std::string& path, int vendorId, int productId)
{
    HidHotplugEvent event;
    event.arrived = true;
    event.vendorId = vendorId;
    event.productId = productId;
    event.path = path;
    return mBus.deliver(event);
}

simkeypad::SimKeypad* RecoveryTest::plugOpen(const std::string& serial)
{
    simkeypad::SimKeypad* pad = plug(serial);
    const std::string id = deviceIdOf(serial);
    EXPECT_TRUE(waitUntil([&] { return devices->IsDeviceReady(id) && !devices->GetFirmwareVersion(id).empty(); }));
    return pad;
}

std::string RecoveryTest::addProfile(const std::string& deviceId, const std::string& extraMembers)
{
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const std::string folder = store + "/" + uuid + ".tyProfile";
    OrvFile_MakeDirectory(folder + "/Profiles", true);
    writeFile(folder + "/manifest.json", R"({"Actions":{},"DeviceUUID":")" + deviceId +
                                             R"(","Name":"Recovery","Version":"1.0")" + extraMembers + "}");
    return folder + "/manifest.json";
}

QTimer* RecoveryTest::recoveryTimer() const
{
    for (QTimer* timer : window->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (timer->isSingleShot() && timer->interval() == 2000 && timer->isActive())
            return timer;
    }
    return nullptr;
}

} // namespace recoverytest
