// The device manager with the HID listener on simulated keypads: plug and
// unplug reach the production listener through a watcher driven by the
// simulated bus, so arrival, queueing, opening, conflicts, removal, sleep
// and wake and shutdown run as in the program.
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "device/comm/KTXDeviceComm.h"

#include "DeviceTestHelpers.h"
#include "SimKeypadBus.h"
#include "simkeypad/FirmwareImage.h"
#include "simkeypad/SimFixture.h"
#include "support/QtMessageCapture.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using simkeypad::Model;
using simkeypad::PlugOptions;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr std::chrono::milliseconds kDeadline{15000};

// The index of the first line of the log, as loggedLines gives it, that
// begins with the text (from the index on); -1 when there is none.
int indexOfLine(const std::vector<std::string>& lines, const std::string& start, int from = 0)
{
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i) {
        if (lines[static_cast<size_t>(i)].rfind(start, 0) == 0)
            return i;
    }
    return -1;
}

// Whether a line of the log begins with the text.
bool logged(const LogCapture& log, const std::string& start)
{
    return indexOfLine(loggedLines(log), start) >= 0;
}

// Everything the manager emitted, with whether it arrived off the GUI thread.
struct ManagerRecorder : QObject
{
    std::vector<std::pair<QString, bool>> status;
    std::vector<std::pair<int, QString>> diagnoses;
    std::vector<std::pair<QString, int>> pressed;
    bool offGuiThread = false;

    void attach(KTXDeviceManager* manager)
    {
        connect(manager, &KTXDeviceManager::deviceStatusChanged, this, [this](QString id, bool connected) {
            note();
            status.emplace_back(id, connected);
        });
        connect(manager, &KTXDeviceManager::reportDiagnosis, this, [this](int err, QString serialized) {
            note();
            diagnoses.emplace_back(err, serialized);
        });
        connect(manager, &KTXDeviceManager::reportKeyPressed, this, [this](QString id, int key) {
            note();
            pressed.emplace_back(id, key);
        });
    }
    void note()
    {
        if (QThread::currentThread() != qApp->thread())
            offGuiThread = true;
    }
    int connectedCount(const std::string& id) const
    {
        int count = 0;
        for (const auto& entry : status)
            count += entry.first.toStdString() == id && entry.second;
        return count;
    }
};

class DeviceManagerTest : public simkeypad::SimKeypadTest
{
protected:
    void SetUp() override
    {
        SimKeypadTest::SetUp();
        mBus = installSimKeypadBus();
        manager = KTXDeviceManager::GetInstance();
        recorder = std::make_unique<ManagerRecorder>();
        recorder->attach(manager);
    }

    void TearDown() override
    {
        manager->Stop();
        recorder.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mBus.restore();
        EXPECT_THAT(manager->GetConnectedDeviceIds(), IsEmpty());
        SimKeypadTest::TearDown();
    }

    // Started with the program's device kinds, listeners resumed.
    void startManager()
    {
        ASSERT_TRUE(manager->Start(deviceTypesForMask(kKTXFamilyAll)));
        manager->ResumeDeviceListeners(kKTXFamilyAll);
        ASSERT_TRUE(waitFor([&] { return mBus.ids->started > 0; }));
    }

    std::shared_ptr<simkeypad::SimKeypad> plug(const std::string& serial, Model model = Model::Keys15, int vendor = -1,
                                               int product = -1)
    {
        PlugOptions options;
        options.model = model;
        options.serial = serial;
        options.vendorId = vendor;
        options.productId = product;
        mBus.announceNext(vendor < 0 ? simkeypad::kVendorId : vendor,
                          product < 0 ? simkeypad::layoutOf(model).productId : product);
        return sim().plug(options);
    }

    static std::string idOf(const std::string& serial) { return "@(1)[4617/1/" + serial + "]"; }

    // Ready, and its connected report has reached the GUI thread.
    bool isOpen(const std::string& id) const { return manager->IsDeviceReady(id) && recorder->connectedCount(id) > 0; }

    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline)
    {
        return sim().waitUntil(condition, deadline);
    }

    // Waits without handling Qt events, so that what the device threads
    // post to the GUI thread stays queued meanwhile.
    static bool waitWithoutEvents(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Lets queued reports arrive for a short while, for tests that expect
    // nothing to happen.
    static void settle()
    {
        sim().waitUntil([] { return false; }, std::chrono::milliseconds(300));
    }

    KTXDeviceManager* manager = nullptr;
    std::unique_ptr<ManagerRecorder> recorder;
    SimKeypadBus mBus;

private:
};

TEST_F(DeviceManagerTest, PluggedKeypadOpensRelaysKeysAndClosesOnUnplug)
{
    auto attached = plug("TPK000000001"); // before start: found by the scan of the resume
    startManager();
    ASSERT_TRUE(waitFor([&] { return isOpen(idOf("TPK000000001")); }));

    auto pad = plug("TPK000000002"); // after start: found by its arrival
    ASSERT_TRUE(waitFor([&] { return isOpen(idOf("TPK000000002")); }));

    // Reports of devices already open (another scan) open nothing twice.
    manager->RestartDeviceListeners(kKTXFamilyHID);
    settle();
    EXPECT_EQ(manager->GetConnectedDeviceIds().size(), 2u);
    EXPECT_EQ(recorder->connectedCount(idOf("TPK000000001")), 1);
    EXPECT_EQ(sim().openHandles(), 2);

    ASSERT_TRUE(pad->press(0, 0));
    ASSERT_TRUE(waitFor([&] { return !recorder->pressed.empty(); }));
    EXPECT_EQ(recorder->pressed[0].first.toStdString(), idOf("TPK000000002"));
    EXPECT_EQ(recorder->pressed[0].second, 0);
    EXPECT_FALSE(recorder->offGuiThread);

    pad->unplug();
    ASSERT_TRUE(waitFor([&] { return manager->GetConnectedDeviceIds().size() == 1u; }));
    EXPECT_THAT(manager->GetConnectedDeviceIds(), ElementsAre(idOf("TPK000000001")));
    EXPECT_EQ(sim().openHandles(), 1);
    EXPECT_THAT(recorder->diagnoses, IsEmpty());
}

// Suspended listeners report nothing; their resume finds what arrived meanwhile.
TEST_F(DeviceManagerTest, SuspendedListenersReportNothingUntilResumed)
{
    startManager();
    manager->SuspendDeviceListeners(kKTXFamilyHID);
    ASSERT_TRUE(waitFor([&] { return mBus.ids->stopped > 0; }));
    auto pad = plug("TPK000000001");
    settle();
    EXPECT_THAT(manager->GetConnectedDeviceIds(), IsEmpty());
    manager->ResumeDeviceListeners(kKTXFamilyHID);
    ASSERT_TRUE(waitFor([&] { return isOpen(idOf("TPK000000001")); }));
}

// The manager's steps and the device threads' are lines of the log; none
// of them reaches Qt's debug output (which goes to standard error).
TEST_F(DeviceManagerTest, DevicesPluggedTogetherOpenOneAfterTheOther)
{
    QtMessageCapture debug;
    LogCapture log;
    plug("TPK000000001");
    plug("TPK000000002");
    startManager();
    ASSERT_TRUE(waitFor([&] { return isOpen(idOf("TPK000000001")) && isOpen(idOf("TPK000000002")); }));

    const std::vector<std::string> lines = loggedLines(log);
    const std::string opening = "KTXDeviceManager::onConnectDevice(): opening device: ";
    const int firstOpened = indexOfLine(lines, opening + idOf("TPK000000001"));
    const int secondOpened = indexOfLine(lines, opening + idOf("TPK000000002"));
    const int firstConnected = indexOfLine(
        lines, "KTXDeviceManager::onDeviceStatusChanged(): device changed status(true): " + idOf("TPK000000001"));
    ASSERT_GE(firstOpened, 0);
    ASSERT_GE(secondOpened, 0);
    ASSERT_GE(firstConnected, 0);
    EXPECT_LT(firstConnected, secondOpened);
    // Each device thread says so as it starts.
    const std::string warming = "KTXDeviceComm::run(): warming up: ";
    EXPECT_GT(indexOfLine(lines, warming + idOf("TPK000000001")), firstOpened);
    EXPECT_GT(indexOfLine(lines, warming + idOf("TPK000000002")), secondOpened);
    EXPECT_TRUE(debug.lines().isEmpty()) << debug.lines().join('\n').toStdString();
}

// A keypad that cannot be told apart by its id from an open one is refused
// with a diagnosis and not opened.
TEST_F(DeviceManagerTest, IndistinguishableKeypadsAreRefused)
{
    struct Case
    {
        const char* open;
        const char* arriving;
        int diagnosis;
    };
    for (const Case& c : {Case{"TPK000000001", "", -5}, Case{"", "TPK000000002", -6}, Case{"", "", -5}}) {
        SCOPED_TRACE(std::string("open '") + c.open + "', arriving '" + c.arriving + "'");
        sim().reset();
        recorder->diagnoses.clear();
        plug(c.open);
        startManager();
        ASSERT_TRUE(waitFor([&] { return isOpen(idOf(c.open)); }));

        plug(c.arriving);
        ASSERT_TRUE(waitFor([&] { return !recorder->diagnoses.empty(); }));
        EXPECT_EQ(recorder->diagnoses[0].first, c.diagnosis);
        const KTXDevice refused = KTXDevice::FromSerialized(recorder->diagnoses[0].second.toStdString());
        EXPECT_EQ(refused.GetProperty("$sn"), c.arriving);
        settle();
        EXPECT_EQ(manager->GetConnectedDeviceIds().size(), 1u);
        EXPECT_EQ(sim().openHandles(), 1);
        manager->Stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Arrivals beside an open keypad: only a keypad at a node the enumeration
// lists and without a serial number is reported as one that cannot be told
// apart (the report a firmware recovery answers). A node the enumeration
// does not list (gone again at once, or another device that carries a
// keypad's USB ids) is looked for once more and then ignored; another
// maker's device is no keypad. Each row ends with a keypad plugged after
// it, opened in turn, so that everything the row caused has happened.
TEST_F(DeviceManagerTest, OnlyAListedKeypadWithoutSerialNumberIsReportedAsIndistinguishable)
{
    const std::string open = "TPK000000001";
    const std::string after = "TPK000000009";
    const std::string unlisted = "/dev/hidraw-not-listed";
    struct Row
    {
        const char* what;
        std::function<std::string()> arrive; // answers the path of the node, empty when none
        const char* opens;                   // the serial number of a keypad that opens, or null
        bool reported;                       // the -5 report
    };
    const Row rows[] = {
        {"listed, with a serial number", [&] { return plug("TPK000000002")->path(); }, "TPK000000002", false},
        {"listed, without a serial number", [&] { return plug("")->path(); }, nullptr, true},
        {"not listed",
         [&] {
             LogCapture log;
             HidHotplugEvent event;
             event.arrived = true;
             event.vendorId = simkeypad::kVendorId;
             event.productId = simkeypad::layoutOf(Model::Keys15).productId;
             event.path = unlisted;
             EXPECT_TRUE(mBus.deliver(event));
             EXPECT_TRUE(waitFor([&] {
                 return logged(log, "KTXHIDNotifierImp::handleDeviceChange(): ignoring an arrival that the "
                                    "enumeration does not list: " +
                                        unlisted);
             }));
             return std::string();
         },
         nullptr, false},
        {"another maker", [&] { return plug("", Model::Keys15, 0x1234, 0x0001)->path(); }, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim().reset();
        recorder = std::make_unique<ManagerRecorder>();
        recorder->attach(manager);
        plug(open);
        startManager();
        ASSERT_TRUE(waitFor([&] { return isOpen(idOf(open)); }));

        const std::string path = row.arrive();
        plug(after);
        ASSERT_TRUE(waitFor([&] { return isOpen(idOf(after)); }));

        std::vector<std::string> expected = {idOf(open), idOf(after)};
        if (row.opens)
            expected.push_back(idOf(row.opens));
        std::vector<std::string> ids = manager->GetConnectedDeviceIds();
        std::sort(ids.begin(), ids.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(sim().openHandles(), static_cast<int>(expected.size()));
        if (row.reported) {
            ASSERT_EQ(recorder->diagnoses.size(), 1u);
            EXPECT_EQ(recorder->diagnoses[0].first, KTXDeviceManager::kDiagnosisNoSerial);
            const KTXDevice refused = KTXDevice::FromSerialized(recorder->diagnoses[0].second.toStdString());
            EXPECT_EQ(refused.GetProperty("$sn"), "");
            EXPECT_EQ(refused.GetProperty("$path"), path);
        } else {
            EXPECT_THAT(recorder->diagnoses, IsEmpty());
        }
        manager->Stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A report of a keypad without a node to open (no path) is dropped where
// the manager takes it from its queue: it is neither opened nor reported.
TEST_F(DeviceManagerTest, AReportWithoutANodeIsDropped)
{
    auto pad = plug("TPK000000001");
    startManager();
    ASSERT_TRUE(waitFor([&] { return isOpen(idOf("TPK000000001")); }));
    LogCapture log;
    KTXDevice device = MakeDeviceForModel("63TQB5507");
    device.SetProperty("$sn", "");
    device.SetProperty("$path", "");
    ASSERT_TRUE(QMetaObject::invokeMethod(manager, "onReportDeviceAdded",
                                          Q_ARG(QString, QString::fromStdString(device.ToJson()))));
    ASSERT_TRUE(waitFor([&] {
        return logged(log, "KTXDeviceManager::CheckDeviceConflicts(): ignoring a device without a listed node: "
                           "@(1)[4617/1/]");
    }));
    EXPECT_THAT(recorder->diagnoses, IsEmpty());
    EXPECT_THAT(manager->GetConnectedDeviceIds(), ElementsAre(idOf("TPK000000001")));
}

// A removal carries no serial number: unplugging a refused keypad must not
// stop the open one that has no serial number either.
TEST_F(DeviceManagerTest, UnplugOfRefusedKeypadLeavesTheOpenOneRunning)
{
    auto open = plug("");
    startManager();
    ASSERT_TRUE(waitFor([&] { return isOpen(idOf("")); }));

    auto refused = plug("");
    ASSERT_TRUE(waitFor([&] { return !recorder->diagnoses.empty(); }));
    LogCapture log;
    refused->unplug();
    ASSERT_TRUE(waitFor([&] {
        return logged(log, "KTXDeviceManager::onReportDeviceRemoved(): ignoring unregistered detached device");
    }));
    EXPECT_TRUE(isOpen(idOf("")));
    EXPECT_EQ(sim().openHandles(), 1);

    open->unplug();
    ASSERT_TRUE(waitFor([&] { return manager->GetConnectedDeviceIds().empty(); }));
    EXPECT_EQ(sim().openHandles(), 0);
}

// One open keypad, then something that must neither darken it nor open
// anything twice: each case ends with the keypads it names open, once each
// (the first one as often as it says), and no diagnosis.
TEST_F(DeviceManagerTest, ReplugRescanAndSleepKeepTheKeypadsApart)
{
    const std::string first = "TPK000000001";
    const std::string second = "TPK000000002";
    // Reports the keypad at its new node the way the listener would, and
    // lets the manager take it from the queue at once: before the GUI
    // thread hears that the old node's thread ended.
    auto reportArrival = [&](const simkeypad::SimKeypad& pad) {
        KTXDevice device = MakeDeviceForModel("63TQB5507");
        device.SetProperty("$sn", pad.serial());
        device.SetProperty("$path", pad.path());
        return QMetaObject::invokeMethod(manager, "onReportDeviceAdded", Qt::DirectConnection,
                                         Q_ARG(QString, QString::fromStdString(device.ToJson()))) &&
               QMetaObject::invokeMethod(manager, "onConnectDevice", Qt::DirectConnection);
    };
    // The steps below answer whether their waits got through.
    // Unplugged and plugged in again at once: the removal names no serial
    // number, so only the old thread's failing poll would end it.
    auto replug = [&](simkeypad::SimKeypad& pad, bool oldThreadEnded) {
        const std::string id = idOf(pad.serial());
        const int stopped = mBus.ids->stopped;
        manager->SuspendDeviceListeners(kKTXFamilyHID); // the test reports the arrival itself
        if (!waitFor([&] { return mBus.ids->stopped > stopped; }))
            return false;
        pad.unplug();
        pad.replug();
        if (oldThreadEnded && !waitWithoutEvents([&] { return !manager->IsDeviceRunning(id); }))
            return false;
        EXPECT_TRUE(reportArrival(pad));
        return waitFor([&] {
            return manager->GetDevice(id).GetProperty("$path") == pad.path() && isOpen(id) &&
                   recorder->connectedCount(id) == 2;
        });
    };
    // Lets the scan of a listener restart reach the manager's queue.
    auto rescan = [&](simkeypad::SimKeypad&) {
        LogCapture log;
        const int started = mBus.ids->started;
        manager->RestartDeviceListeners(kKTXFamilyHID);
        return waitFor([&] {
            return mBus.ids->started > started &&
                   logged(log, "KTXDeviceManager::onConnectDevice(): ping opening queue");
        });
    };
    // A keypad arrives while the system goes to sleep: nothing is opened
    // until the wake.
    auto sleepWhileOneArrives = [&](simkeypad::SimKeypad&) {
        LogCapture log;
        plug(second);
        manager->onSuspend();
        if (!waitFor([&] {
                const std::vector<std::string> lines = loggedLines(log);
                const int attached = indexOfLine(lines, "KTXDeviceManager::onReportDeviceAdded(): device attached: ");
                return attached >= 0 &&
                       indexOfLine(lines, "KTXDeviceManager::onConnectDevice(): ping opening queue", attached) >= 0;
            }))
            return false;
        EXPECT_THAT(manager->GetConnectedDeviceIds(), IsEmpty());
        EXPECT_EQ(sim().openHandles(), 0);
        manager->onResume();
        return waitFor([&] { return isOpen(idOf(first)) && isOpen(idOf(second)); });
    };

    struct Case
    {
        const char* name;
        std::string serial; // of the keypad open at the start
        std::function<bool(simkeypad::SimKeypad&)> disturb;
        std::vector<std::string> open;
        int connectedReports; // of the first keypad
    };
    const Case cases[] = {
        {"replug, old thread still polling", first, [&](auto& pad) { return replug(pad, false); }, {idOf(first)}, 2},
        {"replug, old thread ended", first, [&](auto& pad) { return replug(pad, true); }, {idOf(first)}, 2},
        {"replug without serial number", "", [&](auto& pad) { return replug(pad, true); }, {idOf("")}, 2},
        {"rescan without serial number", "", rescan, {idOf("")}, 1},
        {"sleep while another arrives", first, sleepWhileOneArrives, {idOf(first), idOf(second)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim().reset();
        recorder = std::make_unique<ManagerRecorder>();
        recorder->attach(manager);
        auto pad = plug(c.serial);
        startManager();
        ASSERT_TRUE(waitFor([&] { return isOpen(idOf(c.serial)); }));

        EXPECT_TRUE(c.disturb(*pad));
        settle();
        std::vector<std::string> ids = manager->GetConnectedDeviceIds();
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.open);
        for (const std::string& id : c.open)
            EXPECT_TRUE(isOpen(id)) << id;
        EXPECT_EQ(sim().openHandles(), static_cast<int>(c.open.size()));
        EXPECT_EQ(recorder->connectedCount(idOf(c.serial)), c.connectedReports);
        EXPECT_THAT(recorder->diagnoses, IsEmpty());
        manager->Stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(DeviceManagerTest, ForeignAndUnregisteredKeypadsAreNotOpened)
{
    startManager();
    plug("TPK000000006", Model::Keys6); // the 6-key model has no registry record
    plug("TPK000000009", Model::Keys15, 0x1234, 0x0001);
    plug("TPK000000010", Model::Keys15, simkeypad::kVendorId, 0x0077);
    settle();
    EXPECT_THAT(manager->GetConnectedDeviceIds(), IsEmpty());
    EXPECT_THAT(recorder->diagnoses, IsEmpty());
    EXPECT_EQ(sim().openHandles(), 0);
}

TEST_F(DeviceManagerTest, MalformedReportsAreDropped)
{
    auto pad = plug("TPK000000001");
    startManager();
    ASSERT_TRUE(waitFor([&] { return isOpen(idOf("TPK000000001")); }));
    for (const char* text : {"", "not json", "[1,2]", "{\"$family\":\"0\"}", "{\"$family\":\"x\"}", "null",
                             "{\"$family\":\"1\",\"$model\":\"nope\",\"$sn\":\"TPK000000001\"}"}) {
        SCOPED_TRACE(text);
        for (const char* slot : {"onReportDeviceAdded", "onReportDeviceRemoved"})
            ASSERT_TRUE(QMetaObject::invokeMethod(manager, slot, Q_ARG(QString, QString::fromUtf8(text))));
    }
    // An added report of a model without driver is dropped at its turn.
    settle();
    EXPECT_THAT(manager->GetConnectedDeviceIds(), ElementsAre(idOf("TPK000000001")));
    EXPECT_TRUE(isOpen(idOf("TPK000000001")));
}

TEST_F(DeviceManagerTest, SleepParksTheDevicesAndWakeRestartsThem)
{
    auto first = plug("TPK000000001");
    auto second = plug("TPK000000002");
    startManager();
    ASSERT_TRUE(waitFor([&] { return isOpen(idOf("TPK000000001")) && isOpen(idOf("TPK000000002")); }));

    manager->onSuspend();
    EXPECT_THAT(manager->GetConnectedDeviceIds(), IsEmpty());
    EXPECT_EQ(sim().openHandles(), 0);

    second->unplug(); // during the sleep
    manager->onResume();
    ASSERT_TRUE(waitFor([&] { return recorder->connectedCount(idOf("TPK000000001")) == 2; }));
    EXPECT_TRUE(isOpen(idOf("TPK000000001")));
    // The unplugged one fails to open and is purged.
    ASSERT_TRUE(waitFor([&] { return manager->GetConnectedDeviceIds().size() == 1u; }));
    EXPECT_EQ(sim().openHandles(), 1);
}

TEST_F(DeviceManagerTest, UnplugDuringUploadEndsTheDevice)
{
    auto pad = plug("TPK000000001");
    startManager();
    ASSERT_TRUE(waitFor([&] { return isOpen(idOf("TPK000000001")); }));
    pad->setWriteLatency(std::chrono::milliseconds(2));
    const QPixmap image = QPixmap::fromImage(keyPicture());
    for (int key = 0; key < 15; ++key)
        manager->UploadKeyImage(idOf("TPK000000001"), key, image, 0, 0, nullptr);
    ASSERT_TRUE(waitFor([&] { return pad->outputReportCount() > 3; }));
    pad->unplug();
    ASSERT_TRUE(waitFor([&] { return manager->GetConnectedDeviceIds().empty(); }));
    EXPECT_EQ(sim().openHandles(), 0);
}

// Requests and queries for an id without an I/O thread answer at once.
TEST_F(DeviceManagerTest, UnknownIdsGetImmediateAnswers)
{
    const std::string id = idOf("NOSUCHDEVICE");
    std::vector<QVariant> answers;
    auto callback = [&](QVariant value) { answers.push_back(value); };
    manager->SetBrightness(id, 50, callback);
    manager->ShowLogo(id, callback);
    manager->UpdateFirmware(id, "/nonexistent", callback);
    manager->UploadKeyImage(id, 0, QPixmap(), 0, 0, callback);
    manager->ReadFirmwareVersion(id, callback);
    manager->ReadSerialNumber(id, callback);
    manager->SetBrightness(id, 50, nullptr); // an empty callback: nothing at all
    ASSERT_EQ(answers.size(), 6u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(answers[i], QVariant(false)) << i;
    EXPECT_EQ(answers[4], QVariant(QString()));
    EXPECT_EQ(answers[5], QVariant(QString()));

    KTXFirmwareVersion version{};
    EXPECT_EQ(manager->GetDevice(id).GetFamily(), kKTXFamilyNone);
    EXPECT_FALSE(manager->IsDeviceReady(id));
    EXPECT_FALSE(manager->IsDeviceRunning(id));
    EXPECT_EQ(manager->GetFirmwareVersion(id), "");
    EXPECT_EQ(manager->GetSerialNumber(id), "");
    EXPECT_FALSE(manager->ParseFirmwareVersion(id, "1.0.1", version));
    EXPECT_FALSE(manager->GetParsedFirmwareVersion(id, version));
    EXPECT_FALSE(manager->IsNewerFirmware(id, {1, 0, 999999}));
    EXPECT_FALSE(manager->IsHighResolutionDevice(id));
    EXPECT_FALSE(manager->GetKeyGridSize(id).isValid());
    EXPECT_EQ(manager->GetVendorProductId(id), 0);
    EXPECT_TRUE(manager->HasPendingIconUpload(id, 0, false));
    manager->CancelIconUploads(id, 0);
    manager->CancelAllIconUploads(id);
    EXPECT_EQ(manager->GetPersistentDeviceId(id), "");
}

TEST_F(DeviceManagerTest, QueriesOfAnOpenDevice)
{
    auto pad = plug("TPK000000001");
    startManager();
    const std::string id = idOf("TPK000000001");
    ASSERT_TRUE(waitFor([&] { return isOpen(id); }));
    EXPECT_EQ(manager->GetPersistentDeviceId(id), id);
    EXPECT_EQ(manager->GetVendorProductId(id), (0x1209 << 16) | 0x0001);
    EXPECT_EQ(manager->GetKeyGridSize(id), QSize(5, 3));
    EXPECT_EQ(manager->GetSerialNumber(id), "TPK000000001");
    EXPECT_EQ(manager->GetFirmwareVersion(id), pad->firmwareVersion());
    EXPECT_TRUE(manager->HasDevicesOfFamily(kKTXFamilyHID));
    EXPECT_FALSE(manager->HasDevicesOfFamily(kKTXFamilyWiFi));

    std::vector<QVariant> answers;
    manager->SetBrightness(id, 40, [&](QVariant value) { answers.push_back(value); });
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
    EXPECT_EQ(answers[0], QVariant(true));
}

TEST_F(DeviceManagerTest, ModelFirmwareUpdate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("fw.bin");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(simkeypad::makeFirmwareImage(Model::Keys15, "1.0.180000"));
    }
    auto pad = plug("TPK000000001");
    startManager();
    ASSERT_TRUE(waitFor([&] { return isOpen(idOf("TPK000000001")); }));

    EXPECT_EQ(manager->UpdateFirmwareOfModel("63TQM5507", path.toStdString(), "1.0.180000", nullptr), -7);
    EXPECT_EQ(manager->UpdateFirmwareOfModel("63TQB5507", path.toStdString(), "1.0", nullptr), -7);
    EXPECT_TRUE(isOpen(idOf("TPK000000001")));

    manager->SuspendDeviceListeners(kKTXFamilyHID);
    std::vector<std::pair<int, int>> progress;
    EXPECT_EQ(manager->UpdateFirmwareOfModel("63TQB5507", path.toStdString(), "1.0.180000",
                                             [&](QVariant value) {
                                                 const auto pair = value.value<QPair<int, int>>();
                                                 progress.emplace_back(pair.first, pair.second);
                                             }),
              0);
    EXPECT_THAT(manager->GetConnectedDeviceIds(), IsEmpty());
    ASSERT_TRUE(waitFor([&] { return !pad->records().firmware.empty() && pad->records().firmware.back().accepted; }));
    // One keypad: its start, then the end of all.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));
    manager->ResumeDeviceListeners(kKTXFamilyHID);
    ASSERT_TRUE(waitFor([&] { return isOpen(idOf("TPK000000001")); }));
    EXPECT_EQ(manager->GetFirmwareVersion(idOf("TPK000000001")), "1.0.180000");
}

// Stop ends the listeners (and with them any scan) before the HID library
// shuts down; a failing start leaves the HID family down.
TEST_F(DeviceManagerTest, StopEndsListenersBeforeHidExit)
{
    sim().setGlobalCallDwell(std::chrono::milliseconds(5)); // overlapping global calls are caught
    plug("TPK000000001");
    ASSERT_TRUE(manager->Start(deviceTypesForMask(kKTXFamilyAll)));
    manager->ResumeDeviceListeners(kKTXFamilyAll);
    ASSERT_TRUE(waitFor([&] { return mBus.ids->started > 0; }));
    EXPECT_TRUE(manager->Stop());
    const auto calls = sim().calls();
    int exitAt = -1;
    int lastEnumerate = -1;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].function == "hid_exit")
            exitAt = static_cast<int>(i);
        if (calls[i].function == "hid_enumerate")
            lastEnumerate = static_cast<int>(i);
    }
    ASSERT_GE(exitAt, 0);
    EXPECT_LT(lastEnumerate, exitAt);
    EXPECT_EQ(sim().exitCount(), 1);

    sim().setInitResult(-1);
    EXPECT_FALSE(manager->Start(deviceTypesForMask(kKTXFamilyAll)));
    manager->ResumeDeviceListeners(kKTXFamilyAll); // no listener: nothing happens
    settle();
    EXPECT_THAT(manager->GetConnectedDeviceIds(), IsEmpty());
}

} // namespace
