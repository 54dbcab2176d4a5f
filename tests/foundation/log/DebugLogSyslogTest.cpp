// Syslog output over UDP to a receiver on the loopback interface.
#include "LogTestSupport.h"

#include <unistd.h>

namespace {

const std::string kAddress = R"(\d{1,3}(\.\d{1,3}){3})";
const std::string kProgram = "test_foundation_log";

std::string withoutLineFeed(const std::string& inLine)
{
    return (!inLine.empty() && inLine.back() == '\n') ? inLine.substr(0, inLine.size() - 1) : inLine;
}

std::string escaped(const std::string& inText)
{
    return QRegularExpression::escape(QString::fromStdString(inText)).toStdString();
}

} // namespace

class SyslogTest : public LogTest
{
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        dbgtest_setsyslogport(mReceiver.port());
    }

    // Turns syslog on with the given arguments and returns the line of the command.
    std::string useSyslog(const std::string& inArguments)
    {
        dbgcommand(("syslog " + inArguments).c_str());
        return takeLine();
    }

    UdpReceiver mReceiver;
};

TEST_F(SyslogTest, HeaderTypes)
{
    const std::string pid = std::to_string(getpid());
    const struct
    {
        const char* word;
        int type;
        std::string header; // %P stands for the priority
    } cases[] = {
        {"", 1, "<%P> "},
        {"none", 0, ""},
        {"PRI", 1, "<%P> "},
        {"levelonly", 1, "<%P> "},
        {"unknown", 1, "<%P> "},
        {"RFC3164", 2,
         "<%P>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d\\d \\d\\d:\\d\\d:\\d\\d " + kAddress + " " +
             kProgram + "\\[" + pid + "\\]: "},
        {"rfc5424", 3, "<%P>1 - " + kAddress + " " + kProgram + " " + pid + " orv - "},
    };
    const struct
    {
        int level;
        int priority;
    } levels[] = {{kDbgLevelError, 11}, {kDbgLevelWarning, 12}, {kDbgLevelInfo, 14}, {kDbgLevelDebug, 15}, {6, 15}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        auto header = [&c](int inPriority) {
            return QString::fromStdString(c.header).replace("%P", QString::number(inPriority)).toStdString();
        };
        // The command's own line is the first datagram.
        const std::string commandLine = useSyslog(std::string("127.0.0.1 ") + c.word);
        EXPECT_NE(commandLine.find("using syslog via UDP to 127.0.0.1:" + std::to_string(mReceiver.port()) +
                                   " (header type = " + std::to_string(c.type) + ")\n"),
                  std::string::npos)
            << commandLine;
        std::optional<std::string> datagram = mReceiver.receive();
        ASSERT_TRUE(datagram);
        EXPECT_TRUE(matchesPattern(*datagram, header(15) + escaped(withoutLineFeed(commandLine)))) << *datagram;

        for (const auto& l : levels) {
            dbgprintf_(l.level, "TessalyPad", "", "f", "level %d", l.level);
            const std::string line = takeLine();
            datagram = mReceiver.receive();
            ASSERT_TRUE(datagram);
            EXPECT_TRUE(matchesPattern(*datagram, header(l.priority) + escaped(withoutLineFeed(line)))) << *datagram;
        }
    }

    // A datagram keeps to 4095 characters; the cut line loses its line feed.
    useSyslog("127.0.0.1 RFC5424");
    ASSERT_TRUE(mReceiver.receive());
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "f", "%s", std::string(5000, 'x').c_str());
    const std::optional<std::string> datagram = mReceiver.receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->size(), 4095u);
    EXPECT_EQ(datagram->back(), 'x');
}

// With a receiver set the debugger output gets nothing; "syslog" alone
// brings the lines back to it.
TEST_F(SyslogTest, ReceiverReplacesTheDebuggerOutput)
{
    testing::internal::CaptureStderr();
    useSyslog("127.0.0.1");
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "f", "to the receiver");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    takeLines();
    ASSERT_TRUE(mReceiver.receive());
    const std::optional<std::string> datagram = mReceiver.receive();
    ASSERT_TRUE(datagram);
    EXPECT_NE(datagram->find("to the receiver"), std::string::npos);

    testing::internal::CaptureStderr();
    const std::string local = useSyslog("");
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "f", "to standard error");
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(local.find("using syslog (local)\n"), std::string::npos);
    EXPECT_EQ(error, local + takeLine());
    EXPECT_NE(error.find("to standard error\n"), std::string::npos);

    // Nothing more reached the receiver: the next datagram is the line of
    // the next "syslog" command.
    const std::string again = useSyslog("127.0.0.1 none");
    EXPECT_EQ(mReceiver.receive(), withoutLineFeed(again));
}

// A host that is not a dotted IPv4 address leaves the first sink silent.
TEST_F(SyslogTest, HostThatIsNoAddress)
{
    for (const char* host : {"localhost", "1.2.3.4.5", "::1", "999.1.1.1"}) {
        SCOPED_TRACE(host);
        testing::internal::CaptureStderr();
        useSyslog(host);
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "f", "dropped");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(dbgquery("syslog"), 1);
        takeLines();

        const std::string next = useSyslog("127.0.0.1 none");
        EXPECT_EQ(mReceiver.receive(), withoutLineFeed(next));
    }
}
