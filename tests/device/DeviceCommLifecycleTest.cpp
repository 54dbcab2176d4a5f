// The device I/O thread's life on simulated keypads: the open sequence and
// what it publishes, key and controller reports, the ways it ends, requests
// while the device is not ready, and dimming and waking when idle.
#include "DeviceCommTestSupport.h"
#include "DeviceTestHelpers.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <thread>

using namespace simkeypad;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A 15-key driver whose device answers a serial-number read with a text of
// the test's choosing, or fails it. `beforeRead` runs first, on the I/O
// thread: the read is the last step of the open.
class SerialDriver : public KTXHW63TQB5507Imp
{
public:
    SerialDriver(const KTXDevice& device, std::string serial, bool fails)
        : KTXHW63TQB5507Imp(device), mSerial(std::move(serial)), mFails(fails)
    {
    }
    std::function<void()> beforeRead;

    int ReadSerialNumber(std::string& out) override
    {
        if (beforeRead)
            beforeRead();
        std::string read;
        const int code = KTXHW63TQB5507Imp::ReadSerialNumber(read);
        if (code != kKTXDriverOk || mFails)
            return kKTXDriverFailed;
        out = mSerial;
        return code;
    }

private:
    std::string mSerial;
    bool mFails;
};

QByteArray inputReport(unsigned char id)
{
    QByteArray report(65, '\0');
    report[0] = static_cast<char>(id);
    return report;
}

using DeviceCommLifecycle = DeviceCommTest;

TEST_F(DeviceCommLifecycle, OpensThenReportsKeysAndControllerAsTheProgramNumbersThem)
{
    auto pad = plug(Model::Keys15, "1.0.170134", "TPK000000042");
    KTXDeviceComm* comm = startComm(*pad);
    ASSERT_TRUE(comm->IsReady());

    EXPECT_THAT(recorder.status, ElementsAre(std::make_pair(QString("@(1)[4617/1/TPK000000042]"), true)));
    EXPECT_EQ(comm->objectName(), "KTXDeviceComm_@(1)[4617/1/TPK000000042]");
    EXPECT_EQ(comm->GetFirmwareVersion(), "1.0.170134");
    EXPECT_EQ(comm->GetSerialNumber(), "TPK000000042");
    // Adapted to the firmware: wide brightness range, mirrored pictures.
    EXPECT_EQ(comm->GetCaps().brightnessMin, 3.0);
    EXPECT_EQ(comm->GetCaps().m22, 1);

    struct Key
    {
        int column;
        int row;
        int keyIndex;
    };
    const Key keys[] = {{0, 0, 0}, {4, 0, 4}, {2, 1, 7}, {0, 2, 10}, {4, 2, 14}};
    for (const Key& key : keys) {
        const size_t before = recorder.released.size();
        ASSERT_TRUE(pad->press(key.column, key.row));
        ASSERT_TRUE(pad->release(key.column, key.row));
        ASSERT_TRUE(waitFor([&] { return recorder.released.size() > before; }));
        EXPECT_EQ(recorder.pressed.back(), key.keyIndex) << key.column << "," << key.row;
        EXPECT_EQ(recorder.released.back(), key.keyIndex) << key.column << "," << key.row;
    }
    EXPECT_EQ(recorder.pressed.size(), std::size(keys));

    ASSERT_TRUE(pad->sendControllerReport(1, 2, 3, 250));
    ASSERT_TRUE(waitFor([&] { return !recorder.controller.empty(); }));
    EXPECT_EQ(recorder.controller[0], (KTXProControllerChannels{1, 2, 3, 250}));

    EXPECT_FALSE(recorder.offGuiThread);
    EXPECT_TRUE(comm->IsRunning());
}

// Key events reach the GUI thread ahead of work queued there before them
// (a page switch leaves a settings file to save, results to hand over):
// handed over at high priority, in their own order.
TEST_F(DeviceCommLifecycle, KeyEventsOvertakeWorkQueuedOnTheGuiThread)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    std::vector<std::string> order;
    QObject context;
    QObject::connect(comm, &KTXDeviceComm::reportKeyPressed, &context,
                     [&](QString, int key) { order.push_back("pressed " + std::to_string(key)); });
    QObject::connect(comm, &KTXDeviceComm::reportKeyReleased, &context,
                     [&](QString, int key) { order.push_back("released " + std::to_string(key)); });
    QMetaObject::invokeMethod(
        &context, [&] { order.push_back("queued before"); }, Qt::QueuedConnection);

    // The GUI thread takes no event until both key events wait for it.
    const int64_t posted = KTXDeviceCommTesting::KeyEventsPosted(*comm);
    ASSERT_TRUE(pad->press(2, 1));
    ASSERT_TRUE(pad->release(2, 1));
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (KTXDeviceCommTesting::KeyEventsPosted(*comm) < posted + 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(KTXDeviceCommTesting::KeyEventsPosted(*comm), posted + 2);

    QCoreApplication::processEvents();
    EXPECT_THAT(order, ElementsAre("pressed 7", "released 7", "queued before"));
    EXPECT_FALSE(recorder.offGuiThread);
}

TEST_F(DeviceCommLifecycle, KeepsTheEnumeratedSerialAndNotesTheOneTheDeviceTells)
{
    struct Case
    {
        const char* enumerated; // the USB serial number string
        const char* told;       // what the device answers over the protocol
        const char* serial;     // the serial number the thread then holds
        const char* secondSerial;
    };
    const Case cases[] = {
        {"TPK000000042", "TPK000000099", "TPK000000042", "TPK000000099"},
        {"TPK000000042", "TPK000000042", "TPK000000042", ""},
        {"", "TPK000000099", "TPK000000099", ""},
        {"TPK000000042", "", "TPK000000042", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.enumerated) + " / " + c.told);
        sim().reset();
        auto pad = plug(Model::Keys15, "1.0.170134", c.enumerated);
        KTXDeviceComm* comm = startComm(new SerialDriver(descriptorOf(*pad), c.told, false));
        EXPECT_EQ(comm->GetSerialNumber(), c.serial);
        EXPECT_EQ(comm->GetDevice().GetProperty("$sn2"), c.secondSerial);
        EXPECT_EQ(comm->GetDevice().GetId(), "@(1)[4617/1/" + std::string(c.enumerated) + "]");
        comm->Stop();
    }
}

TEST_F(DeviceCommLifecycle, DeviceThatCannotBeOpenedIsReportedOnlyAsDiagnosis)
{
    enum class Fault
    {
        WrongManufacturer,
        VersionUnreadable,
        SerialUnreadable,
        Unplugged,
        StoppedWhileOpening, // the open itself succeeds
    };
    for (Fault fault : {Fault::WrongManufacturer, Fault::VersionUnreadable, Fault::SerialUnreadable, Fault::Unplugged,
                        Fault::StoppedWhileOpening}) {
        SCOPED_TRACE(static_cast<int>(fault));
        sim().reset();
        recorder.diagnoses.clear();
        recorder.dismissed.clear();
        recorder.status.clear();
        auto pad = plug();
        const KTXDevice device = descriptorOf(*pad);
        if (fault == Fault::WrongManufacturer)
            pad->setManufacturer("Another Maker");
        if (fault == Fault::VersionUnreadable)
            pad->failFeatureReads(16);
        if (fault == Fault::Unplugged)
            pad->unplug();
        auto* driver = new SerialDriver(device, pad->serial(), fault == Fault::SerialUnreadable);
        KTXDeviceComm* comm = makeComm(driver);
        std::atomic<bool> opening{false};
        if (fault == Fault::StoppedWhileOpening) {
            driver->beforeRead = [&] {
                opening = true;
                while (comm->IsRunning())
                    QThread::msleep(1);
            };
        }
        comm->Start();
        if (fault == Fault::StoppedWhileOpening) {
            ASSERT_TRUE(waitFor([&] { return opening.load(); }));
            comm->Stop();
        }
        ASSERT_TRUE(waitFor([&] { return !recorder.dismissed.empty(); }));

        EXPECT_THAT(recorder.status, IsEmpty());
        ASSERT_EQ(recorder.diagnoses.size(), 1u);
        EXPECT_EQ(recorder.diagnoses[0].first, -4);
        EXPECT_EQ(recorder.diagnoses[0].second.toStdString(), device.ToJson());
        EXPECT_EQ(recorder.dismissed[0].toStdString(), device.GetId());
        EXPECT_FALSE(comm->IsRunning());
        EXPECT_FALSE(comm->IsReady());
        // Never given a brightness, the keypad keeps its own.
        EXPECT_THAT(pad->records().brightness, IsEmpty());
        comm->Stop();
    }
}

TEST_F(DeviceCommLifecycle, EndsWithLogoBrightnessAndClose)
{
    enum class End
    {
        UnknownReport,
        ReadError,
        Stopped,
        Unplugged,
    };
    for (End end : {End::UnknownReport, End::ReadError, End::Stopped, End::Unplugged}) {
        SCOPED_TRACE(static_cast<int>(end));
        sim().reset();
        recorder.status.clear();
        recorder.dismissed.clear();
        recorder.diagnoses.clear();
        auto pad = plug();
        KTXDeviceComm* comm = startComm(*pad);
        Results results;
        comm->SetBrightness(60, results.callback());
        ASSERT_TRUE(waitForResults(results, 1));
        const size_t featuresBefore = pad->featureReports().size();
        // Each end comes while the thread waits for a report.
        ASSERT_TRUE(waitForSleep(*comm));

        switch (end) {
        case End::UnknownReport:
            ASSERT_TRUE(pad->sendRawReport(inputReport(5)));
            break;
        case End::ReadError:
            pad->failNextRead();
            break;
        case End::Stopped:
            EXPECT_TRUE(comm->Stop());
            break;
        case End::Unplugged:
            pad->unplug();
            break;
        }
        ASSERT_TRUE(waitFor([&] { return !recorder.dismissed.empty(); }));

        EXPECT_FALSE(comm->IsRunning());
        EXPECT_FALSE(comm->IsReady());
        ASSERT_EQ(recorder.status.size(), 2u);
        EXPECT_FALSE(recorder.status[1].second);
        EXPECT_THAT(recorder.diagnoses, IsEmpty());
        EXPECT_EQ(sim().openHandles(), 0);
        const std::vector<QByteArray> features = pad->featureReports();
        if (end == End::Unplugged || end == End::ReadError) {
            // A failed read closes the device: nothing more reaches it.
            EXPECT_EQ(features.size(), featuresBefore);
        } else {
            // The logo, then the level the program gave (60 in 3..100 is 61).
            ASSERT_EQ(features.size(), featuresBefore + 2);
            EXPECT_EQ(static_cast<unsigned char>(features[featuresBefore][0]), 0x0B);
            EXPECT_EQ(static_cast<unsigned char>(features[featuresBefore + 1][0]), 5);
            EXPECT_EQ(pad->records().brightness.back(), 61);
            EXPECT_EQ(pad->panelContent(0, 0), PanelContent::Logo);
        }
    }
}

TEST_F(DeviceCommLifecycle, StoppedThreadOpensTheDeviceAgainWhenStarted)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    ASSERT_TRUE(comm->Stop());
    ASSERT_TRUE(waitFor([&] { return recorder.dismissed.size() == 1; }));

    comm->Start();
    ASSERT_TRUE(waitFor([&] { return recorder.status.size() == 3 && comm->IsReady(); }));
    EXPECT_TRUE(recorder.status[2].second);
    ASSERT_TRUE(pad->press(1, 0));
    ASSERT_TRUE(waitFor([&] { return !recorder.pressed.empty(); }));
    EXPECT_EQ(recorder.pressed[0], 1);
}

TEST_F(DeviceCommLifecycle, RequestsToADeviceThatIsNotReadyAnswerAtOnce)
{
    auto pad = plug();
    KTXDeviceComm* comm = makeComm(driverFor(*pad));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "never started" : "stopped");
        Results results;
        comm->SetBrightness(50, results.callback());
        comm->ShowLogo(results.callback());
        comm->UpdateFirmware(":/63TQB5507.bin", results.callback());
        comm->UploadKeyImage(0, QPixmap::fromImage(tintedPicture(0)), 0, 0, results.callback());
        comm->ReadSerialNumber(results.callback());
        comm->ReadFirmwareVersion(results.callback());
        comm->SetBrightness(50, KTXCommCallback()); // an empty callback is allowed
        ASSERT_EQ(results.values.size(), 6u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(results.values[static_cast<size_t>(i)], QVariant(false));
        EXPECT_EQ(results.values[4], QVariant(QString()));
        EXPECT_EQ(results.values[5], QVariant(QString()));
        EXPECT_TRUE(comm->HasPendingIconUpload(0, false));
        comm->CancelIconUploads(0);
        comm->CancelAllIconUploads();
        comm->SetIdleTimeout(1000);

        if (round == 0) {
            comm->Start();
            ASSERT_TRUE(waitFor([&] { return comm->IsReady(); }));
            comm->Stop();
        }
    }
    QApplication::processEvents();
    // Only what the open and the end sent: no brightness of a request.
    EXPECT_THAT(pad->records().brightness, IsEmpty());
    EXPECT_EQ(pad->imageCount(), 0);
}

// An idle keypad costs nothing: the thread sleeps until a report arrives
// and reads each report once, as it comes.
TEST_F(DeviceCommLifecycle, SleepsUntilAReportArrivesAndReadsItOnce)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    auto reads = [] {
        const auto calls = sim().calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const CallRecord& call) { return call.function == "hid_read_timeout"; });
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitForSleep(*comm));
        sim().clearCalls();
        ASSERT_TRUE(pad->press(round, 0));
        ASSERT_TRUE(waitFor([&] { return recorder.pressed.size() == static_cast<size_t>(round) + 1; }));
        ASSERT_TRUE(waitForSleep(*comm));
        EXPECT_EQ(reads(), 1);
        ASSERT_TRUE(pad->release(round, 0));
        ASSERT_TRUE(waitFor([&] { return recorder.released.size() == static_cast<size_t>(round) + 1; }));
    }
    EXPECT_THAT(recorder.keyEvents, ElementsAre(1, -1, 2, -2, 3, -3));
}

// The keypad's own brightness cannot be read back: without a level given,
// there is nothing to dim from or to wake to, so it keeps its own.
TEST_F(DeviceCommLifecycle, NeverDimsWithoutAGivenLevel)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    // 0: dim at the next idle test, were there a level. Either way no idle
    // test falls due: the thread sleeps with nothing due.
    for (int64_t timeout : {100, 0}) {
        comm->SetIdleTimeout(timeout);
        ASSERT_TRUE(waitForSleep(*comm)) << timeout;
    }

    // A key still counts as a press (a dimmed keypad would only wake).
    ASSERT_TRUE(pad->press(1, 1));
    ASSERT_TRUE(waitFor([&] { return !recorder.pressed.empty(); }));
    EXPECT_THAT(recorder.pressed, ElementsAre(6));
    EXPECT_THAT(pad->records().brightness, IsEmpty());
}

TEST_F(DeviceCommLifecycle, DimsWhenIdleAndWakesOnAKeyOrABrightnessChange)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    Results results;
    comm->SetBrightness(80, results.callback());
    ASSERT_TRUE(waitForResults(results, 1));

    // Without an idle time-out it never dims: nothing falls due.
    ASSERT_TRUE(waitForSleep(*comm));
    EXPECT_THAT(pad->records().brightness, ElementsAre(80));

    // Four steps of a fifth each (64, 48, 32, 16 in 3..100), then blank.
    comm->SetIdleTimeout(300);
    ASSERT_TRUE(waitFor([&] { return pad->records().brightness.size() >= 6; }));
    EXPECT_THAT(pad->records().brightness, ElementsAre(80, 65, 49, 34, 18, 0));

    // The key that wakes it only wakes it: no press, no release.
    ASSERT_TRUE(pad->press(2, 2));
    ASSERT_TRUE(waitFor([&] { return pad->records().brightness.size() >= 7; }));
    EXPECT_EQ(pad->records().brightness.back(), 80);
    ASSERT_TRUE(pad->release(2, 2));
    ASSERT_TRUE(pad->press(3, 2));
    ASSERT_TRUE(waitFor([&] { return !recorder.pressed.empty(); }));
    EXPECT_THAT(recorder.pressed, ElementsAre(13));
    EXPECT_THAT(recorder.released, IsEmpty());

    // A zero time-out dims at the next idle poll; a brightness change during
    // the dimming wakes it at the next keep-alive read, at the new level.
    ASSERT_TRUE(pad->release(3, 2));
    ASSERT_TRUE(waitFor([&] { return recorder.released.size() == 1; }));
    comm->SetIdleTimeout(0);
    ASSERT_TRUE(waitFor([&] { return pad->records().brightness.back() == 0; }));
    comm->SetBrightness(50, results.callback());
    ASSERT_TRUE(waitFor([&] {
        const auto levels = pad->records().brightness;
        return levels.size() >= 2 && levels[levels.size() - 2] == 51 && levels.back() == 51;
    }));
    ASSERT_TRUE(pad->press(0, 1));
    ASSERT_TRUE(waitFor([&] { return recorder.pressed.size() == 2; }));
    EXPECT_EQ(recorder.pressed.back(), 5);
    EXPECT_TRUE(comm->IsReady());
}

} // namespace
