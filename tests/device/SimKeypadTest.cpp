// The simulated keypad itself: the hidraw behaviour it copies, the physical
// layout it models and the mistakes it catches, so that device tests can
// rely on it.
#include "device/hid/IDHidDev.h"
#include "device/hid/IDHidInput.h"

#include "DeviceTestHelpers.h"
#include "simkeypad/FirmwareImage.h"
#include "simkeypad/SimFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTransform>

#include <hidapi/hidapi.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <poll.h>
#include <unistd.h>

using namespace simkeypad;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace {

using Clock = std::chrono::steady_clock;

class SimKeypadBehaviour : public SimKeypadTest
{
protected:
    static std::shared_ptr<SimKeypad> plugModel(Model model, const std::string& firmware = "1.0.170134")
    {
        PlugOptions options;
        options.model = model;
        options.firmware = firmware;
        return sim().plug(options);
    }
};

TEST_F(SimKeypadBehaviour, KeysAndDisplaysSitWhereTheKeypadHasThem)
{
    struct Case
    {
        Model model;
        int column;
        int row;
        int deviceKey;
        int slot;
    };
    const Case cases[] = {
        {Model::Keys15, 0, 0, 4, 5},   {Model::Keys15, 4, 0, 0, 1},   {Model::Keys15, 2, 1, 7, 8},
        {Model::Keys15, 0, 2, 14, 15}, {Model::Keys15, 4, 2, 10, 11}, {Model::Keys6, 0, 0, 0, 6},
        {Model::Keys6, 2, 0, 2, 4},    {Model::Keys6, 0, 1, 3, 3},    {Model::Keys6, 2, 1, 5, 1},
        {Model::Keys15, 5, 0, -1, -1}, {Model::Keys6, 0, 2, -1, -1},  {Model::Keys6, -1, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.model == Model::Keys15 ? "15 keys " : "6 keys ") << c.column << ","
                                        << c.row);
        EXPECT_EQ(deviceKeyAt(c.model, c.column, c.row), c.deviceKey);
        EXPECT_EQ(imageSlotAt(c.model, c.column, c.row), c.slot);
        if (c.deviceKey < 0)
            continue;
        sim().reset();
        auto pad = plugModel(c.model);
        hid_device* handle = hid_open_path(pad->path().c_str());
        ASSERT_TRUE(handle);
        unsigned char report[65];
        for (unsigned char value : {0x80, 0x00}) {
            ASSERT_TRUE(pad->press(c.column, c.row, value));
            ASSERT_EQ(hid_read_timeout(handle, report, sizeof(report), 0), 65);
            QByteArray expected(65, '\0');
            expected[0] = 1;
            expected[1 + c.deviceKey] = static_cast<char>(value);
            EXPECT_EQ(QByteArray(reinterpret_cast<char*>(report), 65), expected);
        }
        hid_close(handle);
    }
}

TEST_F(SimKeypadBehaviour, DisplaysShowPicturesInTheKeypadsOrientation)
{
    // A driver turns each picture so that the keypad's own orientation
    // turns it back.
    struct Case
    {
        Model model;
        const char* firmware;
        QTransform transform;
    };
    const Case cases[] = {
        {Model::Keys15, "1.0.170133", QTransform(-1, 0, 0, -1, 0, 0)},
        {Model::Keys15, "1.0.170134", QTransform(-1, 0, 0, 1, 0, 0)},
        {Model::Keys6, "1.0.200", QTransform(0, 1, 1, 0, 0, 0)},
    };
    const QImage picture = keyPicture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        sim().reset();
        auto pad = plugModel(c.model, c.firmware);
        IDHidDev device(kVendorId, layoutOf(c.model).productId, L"");
        ASSERT_EQ(device.iD_DeviceOpenPath(pad->path().c_str()), kIDHidOk);
        auto send = [&](const QImage& image) {
            QByteArray bytes = bmpBytes(image);
            auto* raw = reinterpret_cast<unsigned char*>(bytes.data());
            const auto slot = static_cast<unsigned char>(imageSlotAt(c.model, 1, 0));
            return c.model == Model::Keys15 ? device.iD_WriteImage(slot, raw, bytes.size())
                                            : device.iD_WriteImage_NUC442(slot, raw, bytes.size());
        };
        EXPECT_EQ(pad->panelContent(1, 0), PanelContent::Dark);
        ASSERT_EQ(send(picture.transformed(c.transform)), kIDHidOk);
        EXPECT_EQ(pad->panelContent(1, 0), PanelContent::Image);
        EXPECT_EQ(pad->panelImage(1, 0), picture);
        EXPECT_TRUE(pad->panelImage(0, 0).isNull());
        ASSERT_EQ(send(picture), kIDHidOk);
        EXPECT_NE(pad->panelImage(1, 0), picture);
        EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
    }
}

TEST_F(SimKeypadBehaviour, AReplugGivesANewPathAndEndsTheOldHandles)
{
    std::vector<std::pair<std::string, bool>> events;
    sim().addPlugListener([&](const std::string& path, bool arrived) { events.emplace_back(path, arrived); });
    auto pad = sim().plug();
    const std::string first = pad->path();
    hid_device* handle = hid_open_path(first.c_str());
    ASSERT_TRUE(handle);
    pad->unplug();
    unsigned char report[65];
    EXPECT_EQ(hid_read_timeout(handle, report, sizeof(report), 0), -1);
    EXPECT_EQ(hid_write(handle, report, sizeof(report)), -1);
    EXPECT_EQ(hid_get_feature_report(handle, report, 17), -1);
    EXPECT_FALSE(pad->press(0, 0));
    pad->replug();
    const std::string second = pad->path();
    EXPECT_NE(second, first);
    EXPECT_EQ(hid_read_timeout(handle, report, sizeof(report), 0), -1);
    EXPECT_FALSE(hid_open_path(first.c_str()));
    hid_close(handle);
    EXPECT_THAT(events, ElementsAre(Pair(first, true), Pair(first, false), Pair(second, true)));

    hid_device_info* list = hid_enumerate(kVendorId, 0);
    ASSERT_TRUE(list);
    EXPECT_EQ(std::string(list->path), second);
    EXPECT_EQ(std::wstring(list->manufacturer_string), L"Korvain Systems");
    EXPECT_FALSE(list->next);
    hid_free_enumeration(list);
    EXPECT_FALSE(hid_enumerate(kVendorId, 0x7777));
}

// As hidapi's: a read without a time-out waits for a report or the end of
// the device. Another thread's call on the handle meanwhile is caught (the
// read and a write share the handle's error text, and a close frees the
// handle under the read).
TEST_F(SimKeypadBehaviour, ABlockingReadEndsWithAReportOrAnUnplugAndOtherThreadsKeepOut)
{
    struct Ending
    {
        const char* name;
        std::function<void(SimKeypad&, hid_device*)> act;
        int result;
        const char* violation; // empty: none
    };
    const unsigned char logo[17] = {0x0B, 0x63};
    const std::vector<Ending> endings = {
        {"report", [](SimKeypad& pad, hid_device*) { pad.press(1, 1); }, 65, ""},
        {"unplug", [](SimKeypad& pad, hid_device*) { pad.unplug(); }, -1, ""},
        {"write",
         [&](SimKeypad& pad, hid_device* handle) {
             hid_send_feature_report(handle, logo, sizeof(logo));
             pad.press(1, 1);
         },
         65, "hid_send_feature_report while another thread is inside hid_read_timeout"},
        {"close", [](SimKeypad&, hid_device* handle) { hid_close(handle); }, -1,
         "hid_close while another thread is inside hid_read_timeout"},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        sim().reset();
        auto pad = sim().plug();
        hid_device* handle = hid_open_path(pad->path().c_str());
        ASSERT_TRUE(handle);
        int result = 0;
        std::thread reader([&] {
            unsigned char report[65];
            result = hid_read_timeout(handle, report, sizeof(report), -1);
        });
        EXPECT_TRUE(sim().waitUntil([] { return sim().blockedReads() == 1; }, 5s));
        ending.act(*pad, handle);
        reader.join();
        EXPECT_EQ(result, ending.result);
        if (*ending.violation) {
            EXPECT_THAT(sim().violations(), ElementsAre(HasSubstr(ending.violation)));
            sim().clearViolations();
        }
        if (std::string(ending.name) != "close")
            hid_close(handle);
    }
}

// The input descriptor of a handle polls readable exactly while a read would
// not wait: a report is queued, a read fault is armed, or the device is gone.
TEST_F(SimKeypadBehaviour, TheInputDescriptorIsReadableWhileAReadWouldNotWait)
{
    auto pad = sim().plug();
    hid_device* handle = hid_open_path(pad->path().c_str());
    ASSERT_TRUE(handle);
    const int input = IDHidOpenInputDescriptor(handle);
    ASSERT_GE(input, 0);
    auto readable = [&] {
        pollfd fd = {input, POLLIN, 0};
        return ::poll(&fd, 1, 0) == 1;
    };
    unsigned char report[65];
    EXPECT_FALSE(readable());
    pad->press(0, 0);
    pad->release(0, 0);
    EXPECT_TRUE(readable());
    EXPECT_EQ(hid_read_timeout(handle, report, sizeof(report), 0), 65);
    EXPECT_TRUE(readable());
    EXPECT_EQ(hid_read_timeout(handle, report, sizeof(report), 0), 65);
    EXPECT_FALSE(readable());
    pad->failNextRead();
    EXPECT_TRUE(readable());
    EXPECT_EQ(hid_read_timeout(handle, report, sizeof(report), 0), -1);
    EXPECT_FALSE(readable());
    pad->unplug();
    EXPECT_TRUE(readable());
    EXPECT_EQ(hid_read_timeout(handle, report, sizeof(report), 0), -1);
    ::close(input);
    hid_close(handle);
}

TEST_F(SimKeypadBehaviour, CatchesTwoThreadsInsideGlobalCalls)
{
    sim().setGlobalCallDwell(100ms);
    std::thread other([] { hid_free_enumeration(hid_enumerate(0, 0)); });
    hid_init();
    other.join();
    EXPECT_THAT(sim().violations(), Contains(HasSubstr("two threads inside global hidapi calls")));
    sim().clearViolations();
}

TEST_F(SimKeypadBehaviour, RecordsWhatAKeypadWouldNotAccept)
{
    auto feature = [](std::initializer_list<int> bytes, size_t length = 17) {
        std::vector<unsigned char> report(std::max<size_t>(length, 17), 0);
        int i = 0;
        for (int byte : bytes)
            report[i++] = static_cast<unsigned char>(byte);
        return report;
    };
    struct Case
    {
        const char* name;
        std::function<void(hid_device*)> call;
        const char* violation;
    };
    const Case cases[] = {
        {"brightness without prefix",
         [&](hid_device* h) {
             hid_send_feature_report(h, feature({5, 0, 0, 0, 1, 50}).data(), 17);
         },
         "brightness report without its command prefix"},
        {"brightness with stray bytes",
         [&](hid_device* h) {
             hid_send_feature_report(h, feature({5, 0x4B, 0x54, 0x42, 1, 50, 0, 9}).data(), 17);
         },
         "brightness report: byte 7"},
        {"short feature report", [&](hid_device* h) { hid_send_feature_report(h, feature({5}).data(), 16); },
         "sent with 16 bytes, not 17"},
        {"unknown feature report", [&](hid_device* h) { hid_send_feature_report(h, feature({9}).data(), 17); },
         "unknown feature report 9"},
        {"feature read of too few bytes", [&](hid_device* h) { hid_get_feature_report(h, feature({3}).data(), 16); },
         "not 17"},
        {"end of firmware without upload",
         [&](hid_device* h) {
             hid_send_feature_report(h, feature({7, 1, 2}).data(), 17);
         },
         "without an upload in progress"},
        {"lower image half alone",
         [&](hid_device* h) {
             std::vector<unsigned char> report(8191, 0);
             const unsigned char header[] = {2, 1, 2, 0, 1, 3};
             std::memcpy(report.data(), header, sizeof(header));
             hid_write(h, report.data(), report.size());
         },
         "without its upper half"},
        {"6-key report to the 15-key model",
         [&](hid_device* h) {
             std::vector<unsigned char> report(1024, 0);
             const unsigned char header[] = {2, 1, 0, 0, 1, 3};
             std::memcpy(report.data(), header, sizeof(header));
             hid_write(h, report.data(), report.size());
         },
         "has 1024 bytes, not 8191"},
        {"firmware chunk out of order",
         [&](hid_device* h) {
             std::vector<unsigned char> report(8191, 0);
             report[0] = 2;
             report[1] = 2;
             hid_write(h, report.data(), report.size());
             report[2] = 2;
             hid_write(h, report.data(), report.size());
         },
         "firmware chunk 2 out of order, 1 expected"},
        {"closed twice",
         [&](hid_device* h) {
             hid_close(h);
             hid_close(h);
         },
         "hid_close of a handle already closed"},
        {"use after close",
         [&](hid_device* h) {
             hid_close(h);
             hid_write(h, feature({}).data(), 17);
         },
         "hid_write on a closed handle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim().reset();
        auto pad = sim().plug();
        hid_device* handle = hid_open_path(pad->path().c_str());
        ASSERT_TRUE(handle);
        c.call(handle);
        EXPECT_THAT(sim().violations(), ElementsAre(HasSubstr(c.violation)));
        if (sim().openHandles() > 0)
            hid_close(handle);
        sim().clearViolations();
    }
}

TEST_F(SimKeypadBehaviour, FirmwareImagesFollowTheLayoutTheProgramReads)
{
    for (Model model : {Model::Keys15, Model::Keys6}) {
        SCOPED_TRACE(layoutOf(model).code);
        const QByteArray image = makeFirmwareImage(model, "1.0.170134", 3000);
        ASSERT_EQ(image.size(), 3000);
        EXPECT_TRUE(image.startsWith("TPFW"));
        EXPECT_EQ(image.mid(4, 16), QByteArray(layoutOf(model).code).leftJustified(16, '\0'));
        const QByteArray trailer = image.right(kFirmwareTrailerLength);
        EXPECT_TRUE(trailer.startsWith("TPFE"));
        const unsigned int sum = firmwareBodySum(image);
        EXPECT_EQ(trailer.mid(4, 4), QByteArray(reinterpret_cast<const char*>(&sum), 4));
        EXPECT_EQ(firmwareImageVersion(image, model), "1.0.170134");
        const QByteArray wrong = makeFirmwareImage(model, "1.0.170134", 3000, false);
        EXPECT_EQ(wrong.left(wrong.size() - kFirmwareTrailerLength), image.left(image.size() - kFirmwareTrailerLength));
        EXPECT_NE(wrong, image);
        EXPECT_TRUE(makeFirmwareImage(model, "1.0.170134", 100).isEmpty());
    }
    // Where the version text lies: 3 bytes after "Firmware ", directly after "__APVER_".
    const QByteArray keys15 = makeFirmwareImage(Model::Keys15, "2.3.4");
    EXPECT_EQ(keys15.mid(keys15.indexOf("Firmware ") + 9, 9), QByteArray("\0\0\0"
                                                                         "2.3.4\0",
                                                                         9));
    const QByteArray keys6 = makeFirmwareImage(Model::Keys6, "2.3.4");
    EXPECT_EQ(keys6.mid(keys6.indexOf("__APVER_") + 8, 6), QByteArray("2.3.4\0", 6));
}

TEST_F(SimKeypadBehaviour, TheKeypadRefusesABadFirmwareImageAndKeepsRunning)
{
    struct Case
    {
        const char* name;
        QByteArray image;
        const char* problem;
    };
    const Case cases[] = {
        {"wrong checksum", makeFirmwareImage(Model::Keys15, "1.0.170200", 9000, false), "checksum is wrong"},
        {"other model", makeFirmwareImage(Model::Keys6, "1.0.170200", 9000), "for model 63TQM5507"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim().reset();
        auto pad = plugModel(Model::Keys15);
        const std::string path = pad->path();
        const QString file = dir.filePath("image.bin");
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.image);
        out.close();
        IDHidDev device(kVendorId, layoutOf(Model::Keys15).productId, L"");
        ASSERT_EQ(device.iD_DeviceOpenPath(path.c_str()), kIDHidOk);
        EXPECT_EQ(device.iD_FirmwareUpgrade(file.toUtf8().constData()), kIDHidOk);
        const FirmwareUpload upload = pad->records().firmware.at(0);
        EXPECT_TRUE(upload.finished);
        EXPECT_FALSE(upload.accepted);
        EXPECT_THAT(upload.problem, HasSubstr(c.problem));
        EXPECT_EQ(pad->firmwareVersion(), "1.0.170134");
        EXPECT_EQ(pad->path(), path);
        EXPECT_EQ(device.iD_SetBacklight(10), kIDHidOk);
        EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
    }
}

TEST_F(SimKeypadBehaviour, AWriteWaitsForTheGateAndItsLatency)
{
    auto pad = sim().plug();
    IDHidDev device(kVendorId, layoutOf(Model::Keys15).productId, L"");
    ASSERT_EQ(device.iD_DeviceOpenPath(pad->path().c_str()), kIDHidOk);
    QByteArray image = bmpBytes(keyPicture());
    auto* raw = reinterpret_cast<unsigned char*>(image.data());

    pad->armWriteGate();
    int result = 1;
    std::thread writer([&] { result = device.iD_WriteImage(1, raw, image.size()); });
    EXPECT_TRUE(sim().waitUntil([&] { return pad->writeGateHeld(); }, 5s));
    EXPECT_EQ(pad->outputReportCount(), 0);
    pad->releaseWriteGate();
    writer.join();
    EXPECT_EQ(result, kIDHidOk);
    EXPECT_EQ(pad->outputReportCount(), 2);

    // A keypad unplugged while a write stalls fails that write.
    pad->armWriteGate();
    std::thread stalled([&] { result = device.iD_WriteImage(1, raw, image.size()); });
    EXPECT_TRUE(sim().waitUntil([&] { return pad->writeGateHeld(); }, 5s));
    pad->unplug();
    stalled.join();
    EXPECT_EQ(result, kIDHidErrTransfer);
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);

    pad->replug();
    ASSERT_EQ(device.iD_DeviceOpenPath(pad->path().c_str()), kIDHidOk);
    // A gate with a limit lets the write through once the limit has passed,
    // without a release.
    pad->armWriteGate(100ms);
    const Clock::time_point gated = Clock::now();
    EXPECT_EQ(device.iD_WriteImage(1, raw, image.size()), kIDHidOk);
    EXPECT_GE(Clock::now() - gated, 100ms);
    EXPECT_FALSE(pad->writeGateHeld());
    EXPECT_EQ(pad->outputReportCount(), 4);

    pad->setWriteLatency(30ms);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(device.iD_WriteImage(1, raw, image.size()), kIDHidOk);
    EXPECT_GE(Clock::now() - start, 60ms);
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(SimKeypadBehaviour, TheCallLogNamesTheCallingThreadAndDevice)
{
    auto pad = sim().plug();
    hid_device* handle = hid_open_path(pad->path().c_str());
    ASSERT_TRUE(handle);
    std::thread::id readerId;
    std::thread reader([&] {
        readerId = std::this_thread::get_id();
        unsigned char report[65];
        hid_read_timeout(handle, report, sizeof(report), 0);
    });
    reader.join();
    hid_close(handle);
    const std::vector<CallRecord> calls = sim().calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].function, "hid_open_path");
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[1].function, "hid_read_timeout");
    EXPECT_EQ(calls[1].thread, readerId);
    EXPECT_EQ(calls[1].path, pad->path());
    EXPECT_EQ(calls[1].result, 0);
    EXPECT_EQ(calls[2].function, "hid_close");
}

TEST_F(SimKeypadBehaviour, WaitUntilGivesUpAtItsDeadline)
{
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(sim().waitUntil([] { return false; }, 50ms));
    EXPECT_GE(Clock::now() - start, 50ms);
    EXPECT_TRUE(sim().waitUntil([] { return true; }, 0ms));
}

} // namespace
