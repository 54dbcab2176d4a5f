// A keypad that cannot be opened leaves its reason in the log: the node,
// the system's words for the failure and, for a refused permission, the
// udev rule that grants it.
#include "DeviceCommTestSupport.h"

#include "device/hid/HidOpenFailure.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <cerrno>

using namespace simkeypad;

TEST(HidOpenFailure, TextNamesTheNodeTheReasonAndForAPermissionTheRule)
{
    struct Case
    {
        std::string node;
        int error;
        int driverResult;
        std::string text;
        bool namesRule;
    };
    const Case cases[] = {
        {"/dev/hidraw3", EACCES, -3, "cannot open /dev/hidraw3: Permission denied (the udev rule 70-tessalypad.rules ",
         true},
        {"/dev/hidraw3", EPERM, -3, "cannot open /dev/hidraw3: Operation not permitted (the udev rule ", true},
        {"/dev/hidraw3", ENOENT, -3, "cannot open /dev/hidraw3: No such file or directory", false},
        {"/dev/hidraw3", EBUSY, -3, "cannot open /dev/hidraw3: Device or resource busy", false},
        {"/dev/hidraw3", 0, -1, "cannot open /dev/hidraw3 (driver result -1)", false},
        {"", ENOENT, -3, "cannot open the keypad (no device node): No such file or directory", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = HidOpenFailureText(c.node, c.error, c.driverResult);
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        EXPECT_EQ(text.find(kKeypadUdevRule) != std::string::npos, c.namesRule) << text;
        if (!c.namesRule) {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(HidOpenFailure, AccessErrorOfANode)
{
    QTemporaryDir folder;
    const std::string node = folder.filePath(QStringLiteral("hidraw0")).toStdString();
    EXPECT_EQ(HidNodeAccessError(node), ENOENT);
    EXPECT_EQ(HidNodeAccessError(""), ENOENT);
    writeFile(node, "");
    EXPECT_EQ(HidNodeAccessError(node), 0);
}

using OpenFailureLog = DeviceCommTest;

// The device thread of a keypad whose open fails writes one line with the
// node and the reason; an open that works writes none.
TEST_F(OpenFailureLog, AFailedOpenLogsTheNodeAndTheReason)
{
    QTemporaryDir folder;
    const std::string node = folder.filePath(QStringLiteral("hidraw7")).toStdString();
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails);
        sim().reset();
        recorder.dismissed.clear();
        recorder.status.clear();
        LogCapture log;
        auto pad = plug();
        KTXDevice device = descriptorOf(*pad);
        device.SetProperty("$path", node);
        if (fails)
            pad->failNextOpens(1);
        KTXDeviceComm* comm = makeComm(new KTXHW63TQB5507Imp(device));
        comm->Start();
        ASSERT_TRUE(waitFor([&] { return !recorder.dismissed.empty() || recorder.connected(); }));
        const std::vector<LogCapture::Line> lines = log.LinesOf("KTXDeviceComm::OpenSequence");
        if (fails) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].message, "cannot open " + node + ": No such file or directory");
        } else {
            EXPECT_TRUE(lines.empty());
        }
        comm->Stop();
    }
}
