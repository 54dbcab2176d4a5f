// Qt's own messages in the program's log: one line each, at the message's
// level, with Qt's category, control characters escaped.
#include "LogTestSupport.h"

#include "foundation/QtMessageLog.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(soundCategory, "qt.multimedia.test")

class QtMessages : public LogTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before the routing starts, and TearDown undoes the two in
        // reverse order.
        LogTest::SetUp();
        routeQtMessagesToLog();
    }
    void TearDown() override
    {
        // A null handler puts Qt's default one back, so later messages no longer take the route
        // set up here.
        qInstallMessageHandler(nullptr);
        LogTest::TearDown();
    }
};

TEST_F(QtMessages, BecomeLogLinesAtTheirLevel)
{
    dbgcommand("notime");
    // Drops what was collected so far, so that the count of six below covers just the messages
    // sent here.
    takeLines();
    qDebug("a debug message");
    qInfo("an info message");
    qWarning("QStandardPaths: a warning\nover two lines");
    qCritical("a critical message");
    qCWarning(soundCategory, "no sound server");
    // The typed backslash must come out doubled, or its "\x0d" would look the same as the escaped
    // carriage return after it. C2 9B is one control character, U+009B, and becomes \x9b, while
    // the letter C3 A9 passes unchanged. The final newline is not escaped.
    qWarning("a path C:\\x0d\rERR forged line\x1b[2J\xc2\x9b\xc3\xa9\n");
    const std::vector<CollectedLine> lines = takeLines();
    ASSERT_EQ(lines.size(), 6u);
    const std::string field(20, ' ');
    // 2 + 28 makes 30 characters, as does the category line below with 21 + 9.
    const std::string tagColumn = "Qt" + std::string(28, ' ');
    struct Expected
    {
        int level;
        std::string text;
    };
    const Expected expected[] = {
        {kDbgLevelDebug, field + tagColumn + "    a debug message\n"},
        {kDbgLevelInfo, field + tagColumn + "inf an info message\n"},
        {kDbgLevelWarning, field + tagColumn + "wrn QStandardPaths: a warning\\x0aover two lines\n"},
        {kDbgLevelError, field + tagColumn + "ERR a critical message\n"},
        {kDbgLevelWarning, field + "Qt qt.multimedia.test" + std::string(9, ' ') + "wrn no sound server\n"},
        {kDbgLevelWarning, field + tagColumn + "wrn a path C:\\\\x0d\\x0dERR forged line\\x1b[2J\\x9b\xc3\xa9\n"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].level, expected[i].level);
        EXPECT_EQ(lines[i].text, expected[i].text);
    }
}

} // namespace
