// The model drivers against simulated keypads: enumeration and opening by
// serial number, brightness, key and slot numbering and image orientation
// as the keypads are built, firmware versions and the update of all
// attached keypads.
#include "device/KTXDeviceRegistry.h"
#include "device/drivers/KTXHW63TQB5507Imp.h"
#include "device/drivers/KTXHW63TQM5507Imp.h"
#include "device/hid/IDHidDev.h"

#include "DeviceTestHelpers.h"
#include "simkeypad/FirmwareImage.h"
#include "simkeypad/SimFixture.h"

#include <QFile>
#include <QPair>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

using namespace simkeypad;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

using Progress = std::vector<std::pair<int, int>>;

KTXDevice descriptorOf(Model model)
{
    if (model == Model::Keys15)
        return MakeDeviceForModel("63TQB5507");
    // The 6-key model has no registry record; its descriptor is built the
    // same way.
    return KTXDevice(1, {{"$model", "63TQM5507"}, {"$hvid", "4617"}, {"$hpid", "2"}, {"$hman", "Korvain Systems"}});
}

std::unique_ptr<KTXHWCommHIDImp> driverFor(const KTXDevice& device)
{
    if (device.GetProperty("$model") == "63TQM5507")
        return std::make_unique<KTXHW63TQM5507Imp>(device);
    return std::make_unique<KTXHW63TQB5507Imp>(device);
}

// A driver for one plugged keypad, as the device manager makes it: from the
// enumerated descriptor.
std::unique_ptr<KTXHWCommHIDImp> driverForPad(Model model, const SimKeypad& pad)
{
    KTXDevice device = descriptorOf(model);
    device.SetProperty("$sn", pad.serial());
    device.SetProperty("$path", pad.path());
    return driverFor(device);
}

PlugOptions padOptions(Model model, const std::string& firmware, const std::string& serial = "TPK000000001")
{
    PlugOptions options;
    options.model = model;
    options.firmware = firmware;
    options.serial = serial;
    return options;
}

class ModelDriverTest : public SimKeypadTest
{
protected:
    void SetUp() override
    {
        SimKeypadTest::SetUp();
        RegisterDeviceKinds();
    }
};

TEST_F(ModelDriverTest, MapsProtocolResultsToDriverCodes)
{
    const std::pair<int, int> cases[] = {
        {kIDHidOk, 0},           {kIDHidErrTimeout, -2},      {kIDHidErrNoDevice, -3},    {kIDHidErrOpenOrRead, -3},
        {kIDHidErrTransfer, -1}, {kIDHidErrManufacturer, -1}, {kIDHidErrBadArgument, -1}, {kIDHidErrFileOpen, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapDriverResult(c.first), c.second) << c.first;
}

TEST_F(ModelDriverTest, EnumeratesTheModelsKeypadsWithSerialAndPath)
{
    auto first = sim().plug(padOptions(Model::Keys15, "1.0.170134", "TPK000000001"));
    auto unnamed = sim().plug(padOptions(Model::Keys15, "1.0.170134", ""));
    auto small = sim().plug(padOptions(Model::Keys6, "1.0.200", "TPM000000001"));
    PlugOptions foreign = padOptions(Model::Keys15, "1.0.170134", "OTHER0000001");
    foreign.manufacturer = "Someone Else";
    sim().plug(foreign);

    auto driver = CreateDriverForModel("63TQB5507");
    ASSERT_TRUE(driver);
    const std::vector<KTXDevice> found = driver->EnumerateDevices();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].GetId(), "@(1)[4617/1/TPK000000001]");
    EXPECT_EQ(found[0].GetProperty("$path"), first->path());
    EXPECT_EQ(found[0].GetProperty("$model"), "63TQB5507");
    EXPECT_EQ(found[1].GetId(), "@(1)[4617/1/]");
    EXPECT_EQ(found[1].GetProperty("$path"), unnamed->path());
    EXPECT_TRUE(found[1].HasProperty("$sn"));

    // Keys the driver's descriptor already has keep their values.
    KTXDevice named = descriptorOf(Model::Keys15);
    named.SetProperty("$sn", "KEPT");
    const std::vector<KTXDevice> kept = driverFor(named)->EnumerateDevices();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].GetId(), "@(1)[4617/1/KEPT]");
    EXPECT_EQ(kept[1].GetProperty("$path"), unnamed->path());

    const std::vector<KTXDevice> sixKeys = driverFor(descriptorOf(Model::Keys6))->EnumerateDevices();
    ASSERT_EQ(sixKeys.size(), 1u);
    EXPECT_EQ(sixKeys[0].GetId(), "@(1)[4617/2/TPM000000001]");
    EXPECT_EQ(sixKeys[0].GetProperty("$path"), small->path());
}

TEST_F(ModelDriverTest, NonAsciiSerialNumbersStayIntact)
{
    // "TPK-", e acute, euro sign, G clef: 13 bytes of UTF-8.
    const std::string serial = "TPK-\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
    auto pad = sim().plug(padOptions(Model::Keys15, "1.0.170134", serial));

    const std::vector<KTXDevice> found = CreateDriverForModel("63TQB5507")->EnumerateDevices();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].GetProperty("$sn"), serial);
    EXPECT_EQ(found[0].GetId(), "@(1)[4617/1/" + serial + "]");
    EXPECT_EQ(nlohmann::json::parse(found[0].ToJson())["$sn"], serial);

    auto driver = found[0].CreateDriver();
    ASSERT_TRUE(driver);
    ASSERT_EQ(driver->Open(), 0);
    EXPECT_TRUE(driver->IsOpen());
    // The device's own 12 bytes cut the last character in half; only the
    // printable ASCII part is kept.
    std::string read = "unchanged";
    EXPECT_EQ(driver->ReadSerialNumber(read), 0);
    EXPECT_EQ(read, "TPK-");
    EXPECT_EQ(driver->Close(), 0);
    EXPECT_FALSE(driver->IsOpen());
}

TEST_F(ModelDriverTest, OpenAndDeviceOperationsReportDriverCodes)
{
    auto pad = sim().plug(padOptions(Model::Keys15, "1.0.170134"));
    auto driver = driverForPad(Model::Keys15, *pad);

    // Not open: every device operation answers -3 and leaves outputs alone.
    std::string text = "unchanged";
    unsigned char reportId = 0;
    unsigned char payload[64] = {};
    const QByteArray image = bmpBytes(keyPicture());
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.constData());
    EXPECT_EQ(driver->Close(), -3);
    EXPECT_EQ(driver->ShowLogo(), -3);
    EXPECT_EQ(driver->SetBacklight(50, false), -3);
    EXPECT_EQ(driver->ReadSerialNumber(text), -3);
    EXPECT_EQ(driver->ReadFirmwareVersion(text), -3);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(driver->ReadKeyReport(reportId, payload, 0), -3);
    EXPECT_EQ(driver->WriteKeyImage(1, bytes, image.size()), -3);
    EXPECT_EQ(driver->UpdateFirmware("/nonexistent"), -3);
    EXPECT_EQ(driver->UpdateFirmware(""), -1);
    EXPECT_EQ(driver->QueryCapabilities(nullptr), -7);

    ASSERT_EQ(driver->Open(), 0);
    EXPECT_EQ(driver->ReadKeyReport(reportId, payload, 0), -2);
    EXPECT_EQ(driver->ReadFirmwareVersion(text), 0);
    EXPECT_EQ(text, "1.0.170134");
    EXPECT_EQ(driver->ReadSerialNumber(text), 0);
    EXPECT_EQ(text, "TPK000000001");
    pad->failFeatureReads(17 - 1);
    EXPECT_EQ(driver->ReadSerialNumber(text), -1);
    EXPECT_EQ(text, "TPK000000001");
    EXPECT_EQ(driver->ShowLogo(), 0);
    EXPECT_EQ(pad->records().logos, 1);
    EXPECT_EQ(driver->UpdateFirmware("/nonexistent/firmware.bin"), -1);
    // A lost keypad: the failed read closes the device.
    pad->unplug();
    EXPECT_EQ(driver->ReadKeyReport(reportId, payload, 100), -3);
    EXPECT_FALSE(driver->IsOpen());

    struct Case
    {
        const char* what;
        std::function<void(SimKeypad&)> fault;
        std::string serial;
        int expected;
    };
    const Case cases[] = {
        {"no keypad with that serial number", nullptr, "TPK999999999", -3},
        {"hidapi cannot open it", [](SimKeypad& p) { p.failNextOpens(1); }, "TPK000000001", -3},
        {"another manufacturer", [](SimKeypad& p) { p.setManufacturer("Someone Else"); }, "TPK000000001", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim().reset();
        auto other = sim().plug(padOptions(Model::Keys15, "1.0.170134"));
        if (c.fault)
            c.fault(*other);
        KTXDevice device = descriptorOf(Model::Keys15);
        device.SetProperty("$sn", c.serial);
        auto failing = driverFor(device);
        EXPECT_EQ(failing->Open(), c.expected);
        EXPECT_FALSE(failing->IsOpen());
    }
}

TEST_F(ModelDriverTest, BrightnessIsMappedIntoTheModelsRange)
{
    struct Case
    {
        Model model;
        std::vector<std::string> adaptations; // versions the driver was adapted to, in order
        int level;
        bool raw;
        int sent;
    };
    const Case cases[] = {
        {Model::Keys15, {}, 0, false, 10},
        {Model::Keys15, {}, 50, false, 40},
        {Model::Keys15, {}, 80, false, 58},
        {Model::Keys15, {}, 100, false, 70},
        {Model::Keys15, {}, 150, false, 70},
        {Model::Keys15, {}, -5, false, 10},
        {Model::Keys15, {}, 150, true, 150},
        {Model::Keys15, {}, 300, true, 300 & 0xFF},
        {Model::Keys15, {"1.0.170132"}, 50, false, 40},
        {Model::Keys15, {"1.0.170133"}, 50, false, 51},
        {Model::Keys15, {"1.0.170133"}, 0, false, 3},
        {Model::Keys15, {"1.0.170134"}, 100, false, 100},
        {Model::Keys15, {"garbage"}, 50, false, 40},
        {Model::Keys15, {"1.0.170134", "garbage"}, 50, false, 51},
        {Model::Keys15, {"1.0.170134", "1.0.170100"}, 50, false, 40},
        {Model::Keys6, {}, 80, false, 80},
        {Model::Keys6, {}, 0, false, 3},
        {Model::Keys6, {"1.0.1"}, 50, false, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.model == Model::Keys15 ? "15 keys" : "6 keys") << ", level " << c.level
                                        << (c.raw ? " raw" : "") << ", adaptations " << c.adaptations.size());
        sim().reset();
        auto pad = sim().plug(padOptions(c.model, "1.0.170134"));
        auto driver = driverForPad(c.model, *pad);
        for (const std::string& version : c.adaptations)
            EXPECT_TRUE(driver->AdaptToFirmware(version));
        ASSERT_EQ(driver->Open(), 0);
        EXPECT_EQ(driver->SetBacklight(c.level, c.raw), 0);
        EXPECT_THAT(pad->records().brightness, ElementsAre(c.sent));
        EXPECT_EQ(driver->Close(), 0);
    }
}

TEST_F(ModelDriverTest, KeysAndImagesLandWhereTheKeypadHasThem)
{
    struct Case
    {
        Model model;
        const char* firmware;
    };
    // The 15-key keypad turns its pictures by 180 degrees before build
    // 170134 and mirrors them from then on; the 6-key one transposes them.
    const Case cases[] = {{Model::Keys15, "1.0.170133"}, {Model::Keys15, "1.0.170134"}, {Model::Keys6, "1.0.200"}};
    const QImage picture = keyPicture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        sim().reset();
        auto pad = sim().plug(padOptions(c.model, c.firmware));
        auto driver = driverForPad(c.model, *pad);
        ASSERT_EQ(driver->Open(), 0);
        std::string version;
        ASSERT_EQ(driver->ReadFirmwareVersion(version), 0);
        EXPECT_TRUE(driver->AdaptToFirmware(version));

        const KTXHWCommCaps& caps = driver->GetCaps();
        EXPECT_EQ(caps.keyGrid, QSize(layoutOf(c.model).columns, layoutOf(c.model).rows));
        EXPECT_STREQ(caps.imageFormat, "BMP");
        EXPECT_EQ(caps.keyImageSize, QSize(72, 72));
        EXPECT_FALSE(caps.highResolution);
        const QByteArray encoded = bmpBytes(picture.transformed(caps.imageTransform(), Qt::FastTransformation));

        for (int row = 0; row < caps.keyGrid.height(); ++row) {
            for (int column = 0; column < caps.keyGrid.width(); ++column) {
                SCOPED_TRACE(testing::Message() << "key " << column << "," << row);
                const int keyIndex = row * caps.keyGrid.width() + column;

                ASSERT_TRUE(pad->press(column, row));
                unsigned char reportId = 0;
                unsigned char payload[64] = {};
                ASSERT_EQ(driver->ReadKeyReport(reportId, payload, 1000), 0);
                EXPECT_EQ(reportId, 1);
                std::vector<int> down;
                for (int key = 0; key < 64; ++key) {
                    if (payload[key])
                        down.push_back(driver->DeviceKeyToKeyIndex(key));
                }
                EXPECT_THAT(down, ElementsAre(keyIndex));
                ASSERT_TRUE(pad->release(column, row));
                ASSERT_EQ(driver->ReadKeyReport(reportId, payload, 1000), 0);

                const int slot = driver->KeyIndexToImageSlot(keyIndex);
                ASSERT_GT(slot, 0);
                EXPECT_EQ(driver->WriteKeyImage(static_cast<unsigned char>(slot),
                                                reinterpret_cast<const unsigned char*>(encoded.constData()),
                                                encoded.size()),
                          0);
                EXPECT_EQ(pad->panelImage(column, row), picture);
            }
        }
        const int keys = caps.keyGrid.width() * caps.keyGrid.height();
        for (int outside : {-1, keys, 64}) {
            EXPECT_EQ(driver->DeviceKeyToKeyIndex(outside), -1) << outside;
            EXPECT_EQ(driver->KeyIndexToImageSlot(outside), -1) << outside;
        }
        EXPECT_EQ(driver->Close(), 0);
    }
}

TEST_F(ModelDriverTest, ParsesAndComparesFirmwareVersions)
{
    struct Parse
    {
        const char* text;
        bool ok;
        KTXFirmwareVersion version;
    };
    const Parse parses[] = {
        {"1.0.170134", true, {1, 0, 170134}},
        {"18446744073709551615.0.1", true, {UINT64_MAX, 0, 1}},
        {" 1.+2.3x", true, {1, 2, 3}},
        {"1.0", false, {}},
        {"1.0.", false, {}},
        {"1..2", false, {}},
        {"1.0.1.2", false, {}},
        {"", false, {}},
        {"a.b.c", false, {}},
        {"1.0.18446744073709551616", false, {}},
        {"1.0.-5", false, {}},
    };
    auto driver = CreateDriverForModel("63TQB5507");
    for (const Parse& p : parses) {
        SCOPED_TRACE(p.text);
        KTXFirmwareVersion version = {7, 7, 7};
        EXPECT_EQ(driver->ParseFirmwareVersion(p.text, version), p.ok);
        if (p.ok) {
            EXPECT_EQ(version, p.version);
        }
    }

    struct Compare
    {
        Model model;
        KTXFirmwareVersion candidate;
        KTXFirmwareVersion current;
        bool newer;
    };
    // The 15-key model replaces a pre-release (minor 999) with anything.
    const Compare compares[] = {
        {Model::Keys15, {1, 0, 170200}, {1, 999, 170300}, true},
        {Model::Keys6, {1, 0, 170200}, {1, 999, 170300}, false},
        {Model::Keys15, {1, 0, 170200}, {1, 0, 170134}, true},
        {Model::Keys15, {1, 0, 170134}, {1, 0, 170134}, false},
        {Model::Keys15, {9, 9, 1}, {1, 0, 2}, false},
        {Model::Keys6, {1, 0, 201}, {1, 0, 200}, true},
        {Model::Keys6, {1, 0, 200}, {1, 0, 200}, false},
    };
    for (const Compare& c : compares) {
        SCOPED_TRACE(testing::Message() << (c.model == Model::Keys15 ? "15 keys " : "6 keys ") << c.candidate[2]
                                        << " over " << c.current[1] << "." << c.current[2]);
        EXPECT_EQ(driverFor(descriptorOf(c.model))->IsNewerFirmware(c.candidate, c.current), c.newer);
    }

    // A version that does not parse changes nothing and is no error.
    for (Model model : {Model::Keys15, Model::Keys6}) {
        auto adapted = driverFor(descriptorOf(model));
        const KTXHWCommCaps before = adapted->GetCaps();
        EXPECT_TRUE(adapted->AdaptToFirmware("not a version"));
        EXPECT_EQ(adapted->GetCaps().imageTransform(), before.imageTransform());
        EXPECT_EQ(adapted->GetCaps().brightnessMin, before.brightnessMin);
        EXPECT_EQ(adapted->GetCaps().brightnessMax, before.brightnessMax);
    }
}

TEST_F(ModelDriverTest, UpdatesEveryAttachedKeypadThatIsOlder)
{
    enum Fault
    {
        None,
        OpenFails,
        VersionReadFails,
        UploadFails,
    };
    struct Case
    {
        const char* what;
        Model model;
        std::vector<std::string> firmware; // of the attached keypads, in plug order
        Fault faultOfFirst;
        int expected;
        int reached; // keypads taken before the update ended
        std::vector<bool> updated;
    };
    const Case cases[] = {
        {"all current", Model::Keys15, {"1.0.170200", "1.0.170300"}, None, 0, 2, {false, false}},
        {"one older", Model::Keys15, {"1.0.170100", "1.0.170300"}, None, 0, 2, {true, false}},
        {"pre-release", Model::Keys15, {"1.999.170300"}, None, 0, 1, {true}},
        {"6 keys", Model::Keys6, {"1.0.170300", "1.0.100"}, None, 0, 2, {false, true}},
        {"no keypad", Model::Keys15, {}, None, -3, 0, {}},
        {"unreadable version", Model::Keys15, {"1.0.170100", "1.0"}, None, -7, 2, {true, false}},
        {"version of the first", Model::Keys15, {"x.y.z", "1.0.170100"}, None, -7, 1, {false, false}},
        {"cannot open", Model::Keys15, {"1.0.170100", "1.0.170100"}, OpenFails, -4, 1, {false, false}},
        {"cannot read", Model::Keys15, {"1.0.170100", "1.0.170100"}, VersionReadFails, -4, 1, {false, false}},
        {"upload fails", Model::Keys15, {"1.0.170100", "1.0.170100"}, UploadFails, -1, 1, {false, false}},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim().reset();
        std::vector<std::shared_ptr<SimKeypad>> pads;
        for (size_t i = 0; i < c.firmware.size(); ++i)
            pads.push_back(sim().plug(padOptions(c.model, c.firmware[i], "TPK00000000" + std::to_string(i))));
        if (!pads.empty()) {
            switch (c.faultOfFirst) {
            case OpenFails:
                pads[0]->failNextOpens(1);
                break;
            case VersionReadFails:
                pads[0]->failFeatureReads(-1);
                break;
            case UploadFails:
                pads[0]->failWriteAt(1, -1);
                break;
            case None:
                break;
            }
        }

        const std::string candidate = c.model == Model::Keys15 ? "1.0.170200" : "1.0.200";
        const QString path = dir.filePath(c.model == Model::Keys15 ? "15.bin" : "6.bin");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeFirmwareImage(c.model, candidate, 1000));
        file.close();

        auto driver = driverFor(descriptorOf(c.model));
        KTXFirmwareVersion version;
        ASSERT_TRUE(driver->ParseFirmwareVersion(candidate, version));
        Progress progress;
        const int result = driver->UpdateAttachedDevices(path.toStdString(), version, [&](QVariant value) {
            using Pair = QPair<int, int>;
            ASSERT_TRUE(value.canConvert<Pair>());
            const Pair pair = value.value<Pair>();
            progress.emplace_back(pair.first, pair.second);
        });
        EXPECT_EQ(result, c.expected);

        const int count = static_cast<int>(pads.size());
        Progress expected;
        for (int n = 0; n < c.reached; ++n)
            expected.emplace_back(n, count);
        expected.emplace_back(count, count);
        EXPECT_EQ(progress, expected);

        for (size_t i = 0; i < pads.size(); ++i) {
            SCOPED_TRACE(i);
            const Records records = pads[i]->records();
            const bool accepted = !records.firmware.empty() && records.firmware.back().accepted;
            EXPECT_EQ(accepted, c.updated[i]);
            EXPECT_EQ(pads[i]->firmwareVersion(), c.updated[i] ? candidate : c.firmware[i]);
        }
        EXPECT_FALSE(driver->IsOpen());
    }
}

// Both refusals reach the caller as -7; the log is where they differ, and
// each names only its own reason.
TEST_F(ModelDriverTest, RefusalsShareTheirCodeButLogTheirOwnReason)
{
    const char* const unreadable = "unreadable firmware version";
    const char* const unsupported = "not supported by this driver";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath("15.bin");
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(makeFirmwareImage(Model::Keys15, "1.0.170200", 1000));
    file.close();

    struct Case
    {
        const char* what;
        std::function<int(KTXHWCommHIDImp&)> call;
        const char* reason;
        const char* otherReason;
        const char* detail; // also in the reason's line
    };
    const Case cases[] = {
        {"capabilities", [](KTXHWCommHIDImp& driver) { return driver.QueryCapabilities(nullptr); }, unsupported,
         unreadable, "KTXHWCommHIDImp::QueryCapabilities(): "},
        {"update over a version that does not parse",
         [&](KTXHWCommHIDImp& driver) {
             KTXFirmwareVersion candidate;
             EXPECT_TRUE(driver.ParseFirmwareVersion("1.0.170200", candidate));
             return driver.UpdateAttachedDevices(image.toStdString(), candidate, nullptr);
         },
         unreadable, unsupported, "\"1.0.x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim().reset();
        sim().plug(padOptions(Model::Keys15, "1.0.x"));
        auto driver = driverFor(descriptorOf(Model::Keys15));
        LogCapture log;
        EXPECT_EQ(c.call(*driver), -7);
        QStringList lines;
        for (const std::string& line : loggedLines(log))
            lines << QString::fromStdString(line);
        EXPECT_EQ(lines.filter(c.reason).size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.filter(c.otherReason).isEmpty()) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.filter(c.reason).value(0).contains(c.detail)) << lines.join('\n').toStdString();
    }
}

TEST_F(ModelDriverTest, ProbesUsbTransactionsPhaseByPhase)
{
    struct Case
    {
        const char* phase; // "$hprobe" before, null when absent
        int txiep;
        bool readFails;
        bool keep;
        int nextPhase;
        bool requestsFastMode; // disconnection delay 4000 and two transactions sent
        int transactionTests;
    };
    const Case cases[] = {
        {nullptr, 1, false, false, 1, true, 0}, {nullptr, 2, false, true, 4, false, 0},
        {"1", 2, false, false, 2, false, 1},    {"1", 1, false, true, 3, false, 0},
        {"2", 2, false, true, 4, false, 0},     {"2", 1, false, true, 3, false, 0},
        {"3", 2, false, true, 3, false, 0},     {"4", 2, false, true, 4, false, 0},
        {"4", 1, false, false, 1, true, 0},     {nullptr, 1, true, true, 3, false, 0},
        {"7", 2, false, true, 7, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.phase ? c.phase : "none") << ", TXIEP " << c.txiep
                                        << (c.readFails ? ", read fails" : ""));
        sim().reset();
        auto pad = sim().plug(padOptions(Model::Keys15, "1.0.170134"));
        pad->setUsbTransactions(c.txiep, 1);
        auto driver = driverForPad(Model::Keys15, *pad);
        if (c.phase)
            driver->GetDevice().SetProperty("$hprobe", c.phase);
        ASSERT_EQ(driver->Open(), 0);
        if (c.readFails)
            pad->failFeatureReads(-1);

        EXPECT_EQ(driver->ProbeUSBTransactions(), c.keep);
        EXPECT_EQ(driver->GetDevice().GetIntProperty("$hprobe"), c.nextPhase);
        const Records records = pad->records();
        if (c.requestsFastMode) {
            EXPECT_THAT(records.disconnectionDelays, ElementsAre(4000u));
            EXPECT_THAT(records.transactionCounts, ElementsAre(2));
        } else {
            EXPECT_THAT(records.disconnectionDelays, IsEmpty());
            EXPECT_THAT(records.transactionCounts, IsEmpty());
        }
        EXPECT_EQ(records.transactionTests, c.transactionTests);
        EXPECT_EQ(driver->Close(), 0);
    }
    // The HID drivers of both models answer true by default.
    EXPECT_TRUE(driverFor(descriptorOf(Model::Keys6))->ProbeUSBTransactions());
}

} // namespace
