// The keypad HID protocol against the simulated keypads.
#include "device/hid/IDHidDev.h"
#include "device/hid/IDHidInput.h"

#include "DeviceTestHelpers.h"
#include "simkeypad/FirmwareImage.h"
#include "simkeypad/SimFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace simkeypad;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using Clock = std::chrono::steady_clock;

int at(const QByteArray& bytes, int i)
{
    return static_cast<unsigned char>(bytes[i]);
}

bool allZero(const QByteArray& bytes)
{
    return bytes.count('\0') == bytes.size();
}

unsigned char* data(QByteArray& bytes)
{
    return reinterpret_cast<unsigned char*>(bytes.data());
}

class IDHidDevTest : public SimKeypadTest
{
protected:
    static PlugOptions optionsFor(Model model)
    {
        PlugOptions options;
        options.model = model;
        options.firmware = model == Model::Keys15 ? "1.0.170134" : "1.0.200";
        return options;
    }
    static IDHidDev deviceFor(Model model, std::wstring filter = L"Korvain Systems")
    {
        return IDHidDev(kVendorId, layoutOf(model).productId, std::move(filter));
    }
    // Plugs a keypad and opens it by its path.
    std::shared_ptr<SimKeypad> openPad(IDHidDev& device, Model model)
    {
        auto pad = sim().plug(optionsFor(model));
        EXPECT_EQ(device.iD_DeviceOpenPath(pad->path().c_str()), kIDHidOk);
        return pad;
    }
    std::string writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = mDir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path.toStdString();
    }

    QTemporaryDir mDir;
};

TEST_F(IDHidDevTest, EveryDeviceOperationNeedsAnOpenDevice)
{
    auto pad = sim().plug();
    IDHidDev device = deviceFor(Model::Keys15);
    const std::string firmware = writeFile("fw.bin", makeFirmwareImage(Model::Keys15, "1.0.170200"));
    _KEYBUTTON_DATA record;
    unsigned char out[12];
    signed char serial[12] = {};
    int first = 0, second = 0;
    QByteArray image = bmpBytes(keyPicture());
    const std::vector<std::pair<const char*, std::function<int()>>> operations = {
        {"iD_DeviceClose", [&] { return device.iD_DeviceClose(); }},
        {"iD_ReadKeyButtonTimeout", [&] { return device.iD_ReadKeyButtonTimeout(&record, 0); }},
        {"iD_ReadKeyButtonTimeout without record", [&] { return device.iD_ReadKeyButtonTimeout(nullptr, 0); }},
        {"iD_ReadSerialNo", [&] { return device.iD_ReadSerialNo(out); }},
        {"iD_ReadFirmwareVersion", [&] { return device.iD_ReadFirmwareVersion(out); }},
        {"iD_WriteSerialNo", [&] { return device.iD_WriteSerialNo(serial); }},
        {"iD_SetBacklight", [&] { return device.iD_SetBacklight(50); }},
        {"iD_ShowLogo", [&] { return device.iD_ShowLogo(); }},
        {"iD_GetNumOfUSBTransaction", [&] { return device.iD_GetNumOfUSBTransaction(&first, &second); }},
        {"iD_SetNumOfUSBTransaction", [&] { return device.iD_SetNumOfUSBTransaction(2); }},
        {"iD_SetUSBDisconnectionDelayTime", [&] { return device.iD_SetUSBDisconnectionDelayTime(4000); }},
        {"iD_USBTransactionTest", [&] { return device.iD_USBTransactionTest(); }},
        {"iD_WriteImage", [&] { return device.iD_WriteImage(1, data(image), image.size()); }},
        {"iD_WriteImage too long", [&] { return device.iD_WriteImage(1, data(image), 20000); }},
        {"iD_WriteImage_NUC442", [&] { return device.iD_WriteImage_NUC442(1, data(image), image.size()); }},
        {"iD_FirmwareUpgrade", [&] { return device.iD_FirmwareUpgrade(firmware.c_str()); }},
        {"iD_FirmwareUpgrade_NUC442", [&] { return device.iD_FirmwareUpgrade_NUC442(firmware.c_str()); }},
    };
    for (const auto& operation : operations)
        EXPECT_EQ(operation.second(), kIDHidErrNoDevice) << operation.first;
    EXPECT_EQ(device.iD_DeviceOpened(), -1);
    EXPECT_THAT(sim().calls(), IsEmpty());

    // What the keypads do not offer answers -12, open or not.
    unsigned short a = 0, b = 0, c = 0;
    ASSERT_EQ(device.iD_DeviceOpenPath(pad->path().c_str()), kIDHidOk);
    sim().clearCalls();
    EXPECT_EQ(device.iD_GetBacklight(&first), kIDHidErrManufacturer);
    EXPECT_EQ(device.iD_GetLengthInfo(&a, &b, &c), kIDHidErrManufacturer);
    EXPECT_EQ(device.iD_KeyButtonCallback([](_KEYBUTTON_DATA) {}), kIDHidErrManufacturer);
    EXPECT_THAT(sim().calls(), IsEmpty());
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(IDHidDevTest, StartsAndEndsHidapi)
{
    EXPECT_EQ(IDHidDev::iD_HIDOpen(), kIDHidOk);
    EXPECT_EQ(IDHidDev::iD_HIDClose(), kIDHidOk);
    sim().setInitResult(-1);
    sim().setExitResult(-1);
    EXPECT_EQ(IDHidDev::iD_HIDOpen(), kIDHidErrTransfer);
    EXPECT_EQ(IDHidDev::iD_HIDClose(), kIDHidErrTransfer);
    EXPECT_EQ(sim().initCount(), 2);
    EXPECT_EQ(sim().exitCount(), 2);
}

TEST_F(IDHidDevTest, OpensByIdsAndSerialOrByPathCheckingTheManufacturer)
{
    enum By
    {
        Serial,
        Path,
        OtherSerial,
        OldPath
    };
    struct Case
    {
        const char* name;
        By by;
        std::string manufacturer;
        std::wstring filter;
        bool manufacturerReadFails;
        int openFailures;
        int expected;
    };
    const Case cases[] = {
        {"by serial", Serial, kManufacturer, L"Korvain Systems", false, 0, kIDHidOk},
        {"by path", Path, kManufacturer, L"Korvain Systems", false, 0, kIDHidOk},
        {"other manufacturer", Serial, "Other Maker", L"Korvain Systems", false, 0, kIDHidErrManufacturer},
        {"case differs", Path, "Korvain systems", L"Korvain Systems", false, 0, kIDHidErrManufacturer},
        {"unreadable manufacturer", Serial, kManufacturer, L"Korvain Systems", true, 0, kIDHidErrManufacturer},
        {"no filter, other manufacturer", Serial, "Other Maker", L"", false, 0, kIDHidOk},
        {"no filter, unreadable manufacturer", Path, kManufacturer, L"", true, 0, kIDHidOk},
        {"unknown serial", OtherSerial, kManufacturer, L"Korvain Systems", false, 0, kIDHidErrOpenOrRead},
        {"path of an earlier plug", OldPath, kManufacturer, L"Korvain Systems", false, 0, kIDHidErrOpenOrRead},
        {"hidapi cannot open it", Serial, kManufacturer, L"Korvain Systems", false, 1, kIDHidErrOpenOrRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim().reset();
        PlugOptions options;
        options.manufacturer = c.manufacturer;
        auto pad = sim().plug(options);
        pad->setManufacturerReadFails(c.manufacturerReadFails);
        pad->failNextOpens(c.openFailures);
        const std::string path = pad->path();
        if (c.by == OldPath) {
            pad->unplug();
            pad->replug();
        }
        IDHidDev device = deviceFor(Model::Keys15, c.filter);
        const int result = c.by == Serial        ? device.iD_DeviceOpen(L"TPK000000001")
                           : c.by == OtherSerial ? device.iD_DeviceOpen(L"TPK000000002")
                                                 : device.iD_DeviceOpenPath(path.c_str());
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(device.iD_DeviceOpened(), c.expected == kIDHidOk ? 0 : -1);
        EXPECT_EQ(sim().openHandles(), c.expected == kIDHidOk ? 1 : 0);
        if (c.expected == kIDHidOk) {
            EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
        }
        EXPECT_EQ(device.iD_DeviceClose(), kIDHidErrNoDevice);
        EXPECT_THAT(sim().violations(), IsEmpty());
    }
}

TEST_F(IDHidDevTest, ListsTheDevicesOfItsIdsThatPassTheFilter)
{
    PlugOptions first;
    first.serial = "TPK000000001";
    PlugOptions sixKeys;
    sixKeys.model = Model::Keys6;
    sixKeys.serial = "TPK000000002";
    PlugOptions otherMaker;
    otherMaker.serial = "TPK000000003";
    otherMaker.manufacturer = "Other Maker";
    PlugOptions noSerial;
    noSerial.serial = "";
    const std::string a = sim().plug(first)->path();
    sim().plug(sixKeys);
    const std::string c = sim().plug(otherMaker)->path();
    const std::string d = sim().plug(noSerial)->path();

    using Entry = std::tuple<std::string, std::wstring>;
    EXPECT_THAT(deviceFor(Model::Keys15).iD_HIDDeviceList(), ElementsAre(Entry(a, L"TPK000000001"), Entry(d, L"")));
    EXPECT_THAT(deviceFor(Model::Keys15, L"").iD_HIDDeviceList(),
                ElementsAre(Entry(a, L"TPK000000001"), Entry(c, L"TPK000000003"), Entry(d, L"")));
    sim().reset();
    EXPECT_THAT(deviceFor(Model::Keys15).iD_HIDDeviceList(), IsEmpty());
}

TEST_F(IDHidDevTest, ReadsKeyAndControllerReportsWithinItsTimeOut)
{
    IDHidDev device = deviceFor(Model::Keys15);
    auto pad = openPad(device, Model::Keys15);
    _KEYBUTTON_DATA record;

    Clock::time_point start = Clock::now();
    EXPECT_EQ(device.iD_ReadKeyButtonTimeout(&record, 0), kIDHidErrTimeout);
    EXPECT_LT(Clock::now() - start, 200ms);
    start = Clock::now();
    EXPECT_EQ(device.iD_ReadKeyButtonTimeout(&record, 40), kIDHidErrTimeout);
    EXPECT_GE(Clock::now() - start, 40ms);
    EXPECT_EQ(device.iD_ReadKeyButtonTimeout(nullptr, 0), kIDHidErrBadArgument);

    // A negative time-out waits for the next report.
    std::thread presser([&] {
        sim().waitUntil([&] { return sim().blockedReads() == 1; }, 5s);
        pad->press(0, 0);
    });
    EXPECT_EQ(device.iD_ReadKeyButtonTimeout(&record, -1), kIDHidOk);
    presser.join();
    EXPECT_EQ(record.reportId, 1);
    EXPECT_EQ(record.payload[deviceKeyAt(Model::Keys15, 0, 0)], 1);

    ASSERT_TRUE(pad->sendControllerReport(9, 8, 7, 6));
    EXPECT_EQ(device.iD_ReadKeyButtonTimeout(&record, 0), kIDHidOk);
    EXPECT_EQ(record.reportId, 12);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(record.payload + 4), 4), QByteArray("\x09\x08\x07\x06", 4));
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(IDHidDevTest, AShortReportLeavesNoStaleKeyStates)
{
    IDHidDev device = deviceFor(Model::Keys15);
    auto pad = openPad(device, Model::Keys15);
    _KEYBUTTON_DATA record;
    std::memset(&record, 0xFF, sizeof(record));
    ASSERT_TRUE(pad->sendRawReport(QByteArray("\x01\x01", 2)));
    EXPECT_EQ(device.iD_ReadKeyButtonTimeout(&record, 0), kIDHidOk);
    EXPECT_EQ(record.reportId, 1);
    EXPECT_EQ(record.payload[0], 1);
    EXPECT_TRUE(allZero(QByteArray(reinterpret_cast<const char*>(record.payload + 1), 63)));
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(IDHidDevTest, AFailedReadClosesTheDevice)
{
    const std::vector<std::pair<const char*, std::function<void(SimKeypad&)>>> faults = {
        {"read error", [](SimKeypad& pad) { pad.failNextRead(); }},
        {"unplugged while waiting",
         [](SimKeypad& pad) {
             sim().waitUntil([] { return sim().blockedReads() == 1; }, 5s);
             pad.unplug();
         }},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.first);
        sim().reset();
        IDHidDev device = deviceFor(Model::Keys15);
        auto pad = openPad(device, Model::Keys15);
        std::thread injector(fault.second, std::ref(*pad));
        _KEYBUTTON_DATA record;
        EXPECT_EQ(device.iD_ReadKeyButtonTimeout(&record, -1), kIDHidErrOpenOrRead);
        injector.join();
        EXPECT_EQ(device.iD_DeviceOpened(), -1);
        EXPECT_EQ(sim().openHandles(), 0);
        EXPECT_EQ(device.iD_ReadKeyButtonTimeout(&record, 0), kIDHidErrNoDevice);
    }
}

// The descriptor the I/O thread waits on: there while the device is open,
// readable once a report waits, gone with the device.
TEST_F(IDHidDevTest, AnOpenDeviceHasAnInputDescriptorUntilItCloses)
{
    IDHidDev device = deviceFor(Model::Keys15);
    EXPECT_EQ(device.iD_InputDescriptor(), -1);
    auto pad = openPad(device, Model::Keys15);
    const int input = device.iD_InputDescriptor();
    ASSERT_GE(input, 0);
    pollfd fd = {input, POLLIN, 0};
    EXPECT_EQ(::poll(&fd, 1, 0), 0);
    ASSERT_TRUE(pad->press(0, 0));
    EXPECT_EQ(::poll(&fd, 1, 5000), 1);
    _KEYBUTTON_DATA record;
    EXPECT_EQ(device.iD_ReadKeyButtonTimeout(&record, 0), kIDHidOk);
    EXPECT_EQ(::poll(&fd, 1, 0), 0);
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
    EXPECT_EQ(device.iD_InputDescriptor(), -1);
}

// How the program finds hidapi's descriptor on a hidraw node: the one
// descriptor of the process on that device, never a guess among several.
TEST(IDHidInputDescriptorOfNode, DuplicatesTheOnlyDescriptorOnTheDevice)
{
    struct stat node;
    ASSERT_EQ(::stat("/dev/zero", &node), 0);
    EXPECT_EQ(IDHidDuplicateOnlyDescriptorOf(node.st_rdev), -1);
    const int first = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    const int copy = IDHidDuplicateOnlyDescriptorOf(node.st_rdev);
    ASSERT_GE(copy, 0);
    EXPECT_NE(copy, first);
    struct stat copied;
    ASSERT_EQ(::fstat(copy, &copied), 0);
    EXPECT_EQ(copied.st_rdev, node.st_rdev);
    ::close(copy);
    const int second = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(second, 0);
    EXPECT_EQ(IDHidDuplicateOnlyDescriptorOf(node.st_rdev), -1);
    ::close(second);
    ::close(first);
}

TEST_F(IDHidDevTest, ReadsSerialNumberFirmwareVersionAndTransactionCounts)
{
    PlugOptions options;
    options.serial = "ABCDEFGHIJKL";
    options.firmware = "1.0.170134";
    auto pad = sim().plug(options);
    pad->setUsbTransactions(2, 3);
    IDHidDev device = deviceFor(Model::Keys15);
    ASSERT_EQ(device.iD_DeviceOpen(L"ABCDEFGHIJKL"), kIDHidOk);

    unsigned char out[16];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(device.iD_ReadSerialNo(out), kIDHidOk);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 13), QByteArray("ABCDEFGHIJKL\xEE", 13));
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(device.iD_ReadFirmwareVersion(out), kIDHidOk);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 13), QByteArray("1.0.170134\0\0\xEE", 13));
    int txiep = 0, txoep = 0;
    EXPECT_EQ(device.iD_GetNumOfUSBTransaction(&txiep, &txoep), kIDHidOk);
    EXPECT_EQ(txiep, 2);
    EXPECT_EQ(txoep, 3);
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(IDHidDevTest, AnIncompleteFeatureAnswerFailsAndLeavesTheOutputAlone)
{
    struct Case
    {
        const char* name;
        int answered;
        const char* line;
    };
    const Case cases[] = {
        {"serial", 16, "IDHidDev::iD_ReadSerialNo(): Err_Failure: extpected size 17 got 16"},
        {"serial", 18, "IDHidDev::iD_ReadSerialNo(): Err_Failure: extpected size 17 got 18"},
        {"version", -1, "IDHidDev::iD_ReadFirmwareVersion(): Err_Failure: extpected size 17 got -1"},
        {"transactions", 16, "IDHidDev::iD_GetNumOfUSBTransaction(): Err_Failure: extpect write: 17 but: 16"},
    };
    IDHidDev device = deviceFor(Model::Keys15);
    auto pad = openPad(device, Model::Keys15);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        pad->failFeatureReads(c.answered);
        LogCapture log;
        unsigned char out[12];
        std::memset(out, 0xEE, sizeof(out));
        int txiep = -7, txoep = -7;
        const std::string name = c.name;
        const int result = name == "serial"    ? device.iD_ReadSerialNo(out)
                           : name == "version" ? device.iD_ReadFirmwareVersion(out)
                                               : device.iD_GetNumOfUSBTransaction(&txiep, &txoep);
        EXPECT_EQ(result, kIDHidErrTransfer);
        EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 12), QByteArray(12, '\xEE'));
        EXPECT_EQ(txiep, -7);
        EXPECT_EQ(txoep, -7);
        EXPECT_THAT(loggedLines(log), ElementsAre(c.line));
    }
    EXPECT_EQ(device.iD_DeviceOpened(), 0);
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(IDHidDevTest, SendsBrightnessSerialLogoAndTransactionSettings)
{
    IDHidDev device = deviceFor(Model::Keys15);
    auto pad = openPad(device, Model::Keys15);
    EXPECT_EQ(device.iD_SetBacklight(300), kIDHidOk); // low byte: 44
    EXPECT_EQ(device.iD_SetBacklight(58), kIDHidOk);
    signed char serial[12];
    std::memcpy(serial, "NEWSERIAL123", 12);
    EXPECT_EQ(device.iD_WriteSerialNo(serial), kIDHidOk);
    EXPECT_EQ(device.iD_ShowLogo(), kIDHidOk);
    EXPECT_EQ(device.iD_SetNumOfUSBTransaction(258), kIDHidOk);
    EXPECT_EQ(device.iD_SetUSBDisconnectionDelayTime(0x01020304u), kIDHidOk);

    const QByteArray brightness("\x05\x4B\x54\x42\x01\x2C\0\0\0\0\0\0\0\0\0\0\0", 17);
    EXPECT_EQ(pad->featureReports().front(), brightness);
    const Records records = pad->records();
    EXPECT_THAT(records.brightness, ElementsAre(44, 58));
    EXPECT_THAT(records.serialWrites, ElementsAre("NEWSERIAL123"));
    EXPECT_EQ(records.logos, 1);
    EXPECT_EQ(pad->panelContent(0, 0), PanelContent::Logo);
    EXPECT_THAT(records.transactionCounts, ElementsAre(2));
    EXPECT_THAT(records.disconnectionDelays, ElementsAre(0x01020304u));

    unsigned char out[12];
    EXPECT_EQ(device.iD_ReadSerialNo(out), kIDHidOk);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 12), QByteArray("NEWSERIAL123"));
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(IDHidDevTest, AFailedFeatureWriteReturnsMinusOneAndOnlyTransactionSettingsLogIt)
{
    IDHidDev device = deviceFor(Model::Keys15);
    auto pad = openPad(device, Model::Keys15);
    signed char serial[12] = {};
    struct Case
    {
        const char* name;
        std::function<int()> operation;
        int written;
        const char* line; // null: fails silently
    };
    const Case cases[] = {
        {"brightness", [&] { return device.iD_SetBacklight(50); }, -1, nullptr},
        {"serial", [&] { return device.iD_WriteSerialNo(serial); }, 16, nullptr},
        {"logo", [&] { return device.iD_ShowLogo(); }, -1, nullptr},
        {"transaction count", [&] { return device.iD_SetNumOfUSBTransaction(2); }, -1,
         "IDHidDev::iD_SetNumOfUSBTransaction(): Err_Failure: to write 17 written -1"},
        {"disconnection delay", [&] { return device.iD_SetUSBDisconnectionDelayTime(4000); }, 16,
         "IDHidDev::iD_SetUSBDisconnectionDelayTime(): Err_Failure: to write 17 written 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pad->failFeatureWrites(c.written);
        LogCapture log;
        EXPECT_EQ(c.operation(), kIDHidErrTransfer);
        if (c.line) {
            EXPECT_THAT(loggedLines(log), ElementsAre(c.line));
        } else {
            EXPECT_THAT(loggedLines(log), IsEmpty());
        }
    }
    EXPECT_THAT(pad->featureReports(), IsEmpty());
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(IDHidDevTest, WritesA15KeyImageInTwoHalves)
{
    IDHidDev device = deviceFor(Model::Keys15);
    auto pad = openPad(device, Model::Keys15);
    QByteArray image = bmpBytes(keyPicture());
    ASSERT_EQ(image.size(), 15606);
    EXPECT_EQ(device.iD_WriteImage(7, data(image), image.size()), kIDHidOk);

    const std::vector<QByteArray> reports = pad->outputReports();
    ASSERT_EQ(reports.size(), 2u);
    const int half = image.size() / 2;
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        const QByteArray& report = reports[page];
        ASSERT_EQ(report.size(), 8191);
        EXPECT_EQ(report.left(16),
                  QByteArray("\x02\x01", 2) + char(page + 1) + '\0' + char(page) + '\x07' + QByteArray(10, '\0'));
        EXPECT_EQ(report.mid(16, half), image.mid(page * half, half));
        EXPECT_TRUE(allZero(report.mid(16 + half)));
    }
    ASSERT_TRUE(pad->slotImage(7));
    EXPECT_EQ(pad->slotImage(7)->bytes, image);
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(IDHidDevTest, A15KeyImageMustFitTwoReports)
{
    IDHidDev device = deviceFor(Model::Keys15);
    auto pad = openPad(device, Model::Keys15);
    QByteArray tooLong = countingBytes(16352);
    EXPECT_EQ(device.iD_WriteImage(1, data(tooLong), tooLong.size()), kIDHidErrBadArgument);
    EXPECT_EQ(device.iD_WriteImage(1, data(tooLong), -2), kIDHidErrBadArgument);
    EXPECT_EQ(pad->outputReportCount(), 0);

    // The longest image: two halves of 8175 bytes, its odd last byte dropped.
    QByteArray longest = countingBytes(16351);
    EXPECT_EQ(device.iD_WriteImage(1, data(longest), longest.size()), kIDHidOk);
    const std::vector<QByteArray> reports = pad->outputReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].mid(16), longest.left(8175));
    EXPECT_EQ(reports[1].mid(16), longest.mid(8175, 8175));
    // These bytes are no key picture, which the keypad notes.
    EXPECT_THAT(sim().violations(), ElementsAre(HasSubstr("does not start with \"BM\"")));
    sim().clearViolations();
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(IDHidDevTest, A15KeyImageStopsAtTheFailingHalf)
{
    struct Case
    {
        int failingReport;
        int written;
        const char* line;
    };
    const Case cases[] = {
        {1, -1, "IDHidDev::iD_WriteImage(): Err_Failure(block: upper): to write 8191 writen -1"},
        {2, 100, "IDHidDev::iD_WriteImage(): Err_Failure(block: lower): to write 8191 writen 100"},
    };
    QByteArray image = bmpBytes(keyPicture());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        sim().reset();
        IDHidDev device = deviceFor(Model::Keys15);
        auto pad = openPad(device, Model::Keys15);
        pad->failWriteAt(c.failingReport, c.written);
        LogCapture log;
        EXPECT_EQ(device.iD_WriteImage(3, data(image), image.size()), kIDHidErrTransfer);
        EXPECT_THAT(loggedLines(log), ElementsAre(c.line));
        EXPECT_EQ(pad->outputReportCount(), c.failingReport - 1);
        EXPECT_FALSE(pad->slotImage(3));
        // The device stays open and the next image goes through.
        EXPECT_EQ(device.iD_WriteImage(3, data(image), image.size()), kIDHidOk);
        EXPECT_TRUE(pad->slotImage(3));
        EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
    }
}

TEST_F(IDHidDevTest, WritesA6KeyImageIn1008ByteChunks)
{
    struct Case
    {
        int length;
        int reports;
        int lastBytes; // image bytes in the last report
    };
    const Case cases[] = {{15606, 16, 486}, {2016, 2, 1008}, {2017, 3, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        sim().reset();
        IDHidDev device = deviceFor(Model::Keys6);
        auto pad = openPad(device, Model::Keys6);
        QByteArray image = c.length == 15606 ? bmpBytes(keyPicture()) : countingBytes(c.length);
        ASSERT_EQ(image.size(), c.length);
        EXPECT_EQ(device.iD_WriteImage_NUC442(4, data(image), image.size()), kIDHidOk);

        const std::vector<QByteArray> reports = pad->outputReports();
        ASSERT_EQ(static_cast<int>(reports.size()), c.reports);
        for (int i = 0; i < c.reports; ++i) {
            SCOPED_TRACE(i);
            const QByteArray& report = reports[i];
            ASSERT_EQ(report.size(), 1024);
            const bool last = i == c.reports - 1;
            EXPECT_EQ(report.left(16),
                      QByteArray("\x02\x01", 2) + char(i) + '\0' + char(last ? 1 : 0) + '\x04' + QByteArray(10, '\0'));
            const int bytes = last ? c.lastBytes : 1008;
            EXPECT_EQ(report.mid(16, bytes), image.mid(i * 1008, bytes));
        }
        if (c.length == 15606) {
            ASSERT_TRUE(pad->slotImage(4));
            EXPECT_EQ(pad->slotImage(4)->bytes, image);
        }
        // Counting bytes are no key picture, which the keypad notes.
        for (const std::string& violation : sim().violations())
            EXPECT_THAT(violation, HasSubstr("does not start with \"BM\""));
        sim().clearViolations();
        EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
    }
}

TEST_F(IDHidDevTest, A6KeyImageStopsAtTheFailingChunk)
{
    struct Case
    {
        int failingReport;
        const char* line;
    };
    const Case cases[] = {
        {3, "IDHidDev::iD_WriteImage_NUC442(): Err_Failure(block: 2): to write 1024 writen -1"},
        {16, "IDHidDev::iD_WriteImage_NUC442(): Err_Failure(block: 15): to write 1024 writen -1"},
    };
    QByteArray image = bmpBytes(keyPicture());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        sim().reset();
        IDHidDev device = deviceFor(Model::Keys6);
        auto pad = openPad(device, Model::Keys6);
        pad->failWriteAt(c.failingReport, -1);
        LogCapture log;
        EXPECT_EQ(device.iD_WriteImage_NUC442(2, data(image), image.size()), kIDHidErrTransfer);
        EXPECT_THAT(loggedLines(log), ElementsAre(c.line));
        EXPECT_EQ(pad->outputReportCount(), c.failingReport - 1);
        EXPECT_FALSE(pad->slotImage(2));
        EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
    }
}

TEST_F(IDHidDevTest, Uploads15KeyFirmwareAndTheKeypadRestartsWithIt)
{
    IDHidDev device = deviceFor(Model::Keys15);
    auto pad = openPad(device, Model::Keys15);
    const std::string oldPath = pad->path();
    const QByteArray image = makeFirmwareImage(Model::Keys15, "1.0.170200", 16001);
    const std::string path = writeFile(QString::fromUtf8("Firmwäre 1.bin"), image);
    EXPECT_EQ(device.iD_FirmwareUpgrade(path.c_str()), kIDHidOk);

    const std::vector<QByteArray> reports = pad->outputReports();
    ASSERT_EQ(reports.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(reports[i].size(), 8191);
        EXPECT_EQ(reports[i].left(3), QByteArray("\x02\x02", 2) + char(i));
        const int bytes = i < 2 ? 8000 : 1;
        EXPECT_EQ(reports[i].mid(3, bytes), image.mid(i * 8000, bytes));
        EXPECT_TRUE(allZero(reports[i].mid(3 + bytes)));
    }
    const QByteArray end = pad->featureReports().back();
    EXPECT_EQ(at(end, 0), 7);
    EXPECT_EQ(at(end, 1), 129); // 16001 modulo 256
    EXPECT_EQ(at(end, 2), static_cast<int>(firmwareBodySum(image) % 256));

    const Records records = pad->records();
    ASSERT_EQ(records.firmware.size(), 1u);
    EXPECT_TRUE(records.firmware[0].accepted) << records.firmware[0].problem;
    EXPECT_EQ(pad->firmwareVersion(), "1.0.170200");
    EXPECT_TRUE(pad->isPlugged());
    EXPECT_NE(pad->path(), oldPath);
    // The handle belonged to the keypad before its restart.
    unsigned char out[12];
    EXPECT_EQ(device.iD_ReadSerialNo(out), kIDHidErrTransfer);
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(IDHidDevTest, Uploads6KeyFirmware)
{
    IDHidDev device = deviceFor(Model::Keys6);
    auto pad = openPad(device, Model::Keys6);
    const QByteArray image = makeFirmwareImage(Model::Keys6, "1.0.300", 2500);
    const std::string path = writeFile("fw6.bin", image);
    EXPECT_EQ(device.iD_FirmwareUpgrade_NUC442(path.c_str()), kIDHidOk);

    const std::vector<QByteArray> reports = pad->outputReports();
    ASSERT_EQ(reports.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(reports[i].size(), 1024);
        EXPECT_EQ(reports[i].left(4), QByteArray("\x02\x02\xFF", 3) + char(i));
        const int bytes = i < 2 ? 1020 : 460;
        EXPECT_EQ(reports[i].mid(4, bytes), image.mid(i * 1020, bytes));
        EXPECT_TRUE(allZero(reports[i].mid(4 + bytes)));
    }
    EXPECT_EQ(pad->featureReports().back(), QByteArray("\x07\x01", 2) + QByteArray(15, '\0'));
    EXPECT_EQ(pad->firmwareVersion(), "1.0.300");
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(IDHidDevTest, RefusesFirmwareFilesWithoutContentBeforeSendingAnything)
{
    struct Case
    {
        const char* name;
        int length; // -1: no such file
        int expected;
    };
    const Case cases[] = {
        {"missing file", -1, kIDHidErrFileOpen},
        {"empty file", 0, kIDHidErrBadArgument},
        {"header and trailer only", 77, kIDHidErrBadArgument},
        {"one body byte", 78, kIDHidOk},
    };
    for (Model model : {Model::Keys15, Model::Keys6}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (model == Model::Keys15 ? " 15" : " 6"));
            sim().reset();
            IDHidDev device = deviceFor(model);
            auto pad = openPad(device, model);
            const std::string path = c.length < 0 ? mDir.filePath("none.bin").toStdString()
                                                  : writeFile("short.bin", QByteArray(c.length, 'x'));
            const int result = model == Model::Keys15 ? device.iD_FirmwareUpgrade(path.c_str())
                                                      : device.iD_FirmwareUpgrade_NUC442(path.c_str());
            EXPECT_EQ(result, c.expected);
            EXPECT_EQ(pad->outputReportCount(), c.expected == kIDHidOk ? 1 : 0);
            EXPECT_EQ(pad->featureReports().size(), c.expected == kIDHidOk ? 1u : 0u);
            EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
        }
    }
}

TEST_F(IDHidDevTest, AFirmwareUploadStopsAtTheFailingReport)
{
    struct Case
    {
        Model model;
        int failingReport; // 0: the end report fails
        int written;
        const char* line;
    };
    const Case cases[] = {
        {Model::Keys15, 2, -1, "IDHidDev::iD_FirmwareUpgrade(): Err_Failure: expected write 8191 written -1"},
        {Model::Keys15, 3, 5, "IDHidDev::iD_FirmwareUpgrade(): Err_Failure: to write 8191 written 5"},
        {Model::Keys6, 2, -1, "IDHidDev::iD_FirmwareUpgrade_NUC442(): Err_Failure: to write 1024 written -1"},
        {Model::Keys15, 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingReport);
        sim().reset();
        const bool keys15 = c.model == Model::Keys15;
        IDHidDev device = deviceFor(c.model);
        auto pad = openPad(device, c.model);
        const std::string before = pad->firmwareVersion();
        const std::string path = writeFile("fw.bin", makeFirmwareImage(c.model, "9.9.999999", keys15 ? 16001 : 2500));
        if (c.failingReport > 0)
            pad->failWriteAt(c.failingReport, c.written);
        else
            pad->failFeatureWrites(c.written);
        LogCapture log;
        const int result =
            keys15 ? device.iD_FirmwareUpgrade(path.c_str()) : device.iD_FirmwareUpgrade_NUC442(path.c_str());
        EXPECT_EQ(result, kIDHidErrTransfer);
        if (c.line) {
            EXPECT_THAT(loggedLines(log), ElementsAre(c.line));
        } else {
            EXPECT_THAT(loggedLines(log), IsEmpty());
        }
        EXPECT_EQ(pad->outputReportCount(), c.failingReport > 0 ? c.failingReport - 1 : 3);
        EXPECT_THAT(pad->featureReports(), IsEmpty());
        EXPECT_FALSE(pad->records().firmware.at(0).finished);
        EXPECT_EQ(pad->firmwareVersion(), before);
        EXPECT_EQ(device.iD_DeviceOpened(), 0);
        EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
    }
}

TEST_F(IDHidDevTest, SendsATransactionTestReportWithItsSum)
{
    IDHidDev device = deviceFor(Model::Keys15);
    auto pad = openPad(device, Model::Keys15);
    EXPECT_EQ(device.iD_USBTransactionTest(), kIDHidOk);
    EXPECT_EQ(pad->records().transactionTests, 1);
    pad->failWriteAt(1, -1);
    LogCapture log;
    EXPECT_EQ(device.iD_USBTransactionTest(), kIDHidErrTransfer);
    EXPECT_THAT(loggedLines(log),
                ElementsAre("IDHidDev::iD_USBTransactionTest(): Err_Failure: to write 8191 written -1"));
    EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
}

TEST_F(IDHidDevTest, GlobalCallsOfManyThreadsNeverOverlap)
{
    PlugOptions options;
    for (int i = 0; i < 4; ++i) {
        options.serial = "TPK00000000" + std::to_string(i);
        sim().plug(options);
    }
    sim().setGlobalCallDwell(2ms);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            IDHidDev device = deviceFor(Model::Keys15);
            for (int i = 0; i < 5; ++i) {
                if (t == 0) {
                    IDHidDev::iD_HIDOpen();
                    IDHidDev::iD_HIDClose();
                }
                const auto devices = device.iD_HIDDeviceList();
                EXPECT_EQ(devices.size(), 4u);
                EXPECT_EQ(device.iD_DeviceOpenPath(std::get<0>(devices[t]).c_str()), kIDHidOk);
                EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
                EXPECT_EQ(device.iD_DeviceOpen(std::get<1>(devices[t]).c_str()), kIDHidOk);
                EXPECT_EQ(device.iD_DeviceClose(), kIDHidOk);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::thread::id> callers;
    for (const CallRecord& call : sim().calls())
        callers.insert(call.thread);
    EXPECT_EQ(callers.size(), 4u);
}

TEST_F(IDHidDevTest, CopiesShareTheHandleAndTheDestructorLeavesItOpen)
{
    auto pad = sim().plug();
    IDHidDev original = deviceFor(Model::Keys15);
    ASSERT_EQ(original.iD_DeviceOpenPath(pad->path().c_str()), kIDHidOk);
    {
        IDHidDev copy(original);
        EXPECT_EQ(copy.iD_DeviceOpened(), 0);
        EXPECT_EQ(copy.iD_GetVID(), kVendorId);
        EXPECT_EQ(copy.iD_GetPID(), layoutOf(Model::Keys15).productId);
    }
    EXPECT_EQ(sim().openHandles(), 1);
    IDHidDev moved = std::move(original);
    EXPECT_EQ(original.iD_DeviceOpened(), 0);
    EXPECT_EQ(moved.iD_SetBacklight(10), kIDHidOk);
    EXPECT_EQ(moved.iD_DeviceClose(), kIDHidOk);
    EXPECT_EQ(sim().openHandles(), 0);
}

} // namespace
