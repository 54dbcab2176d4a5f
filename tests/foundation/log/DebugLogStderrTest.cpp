// The log's copy on standard error: the levels it takes, the lines it leaves
// out, and the log file's size limit, at which it ends with one line that
// says so while the other sinks go on.
#include "LogTestSupport.h"

#include "foundation/DebugLogOffStderr.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

const std::string kStopNote =
    "ORV WARNING the log's copy on standard error ends here, at the log file's size limit; the log file goes on\n";

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

// Moves "log.log" aside as "log.log.N", counting the rotations.
struct Aside
{
    QString path;
    int rotations = 0;

    static void rotate(void* userData)
    {
        auto* self = static_cast<Aside*>(userData);
        ++self->rotations;
        QFile::rename(self->path, self->path + QStringLiteral(".%1").arg(self->rotations));
    }
};

class StderrCopy : public LogTest
{
protected:
    void SetUp() override { reset(kDbgSinkCallback | kDbgSinkDebugger); }
};

TEST_F(StderrCopy, TakesTheLevelsItIsGiven)
{
    auto writeEveryLevel = [] {
        dbgprintf_(kDbgLevelDebug, "T", "", "f", "debug line");
        dbgprintf_(kDbgLevelInfo, "T", "", "f", "info line");
        dbgprintf_(kDbgLevelWarning, "T", "", "f", "warning line");
        dbgprintf_(kDbgLevelError, "T", "", "f", "error line");
    };
    testing::internal::CaptureStderr();
    dbgsetstderrlevel(kDbgLevelError);
    writeEveryLevel();
    // The log's reports of its own faults count as errors.
    QTemporaryDir dir;
    dbgcommand(("logfile " + dir.filePath(QStringLiteral("missing/log.log")).toStdString()).c_str());
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "to no file");
    std::vector<std::string> copied = linesOf(testing::internal::GetCapturedStderr());
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_TRUE(matchesPattern(copied[0], R"(.*ERR f\(\): +error line\n)")) << copied[0];
    EXPECT_EQ(copied[1].find("ORV WARNING could not open the log file"), 0u) << copied[1];
    // The callback sink got every line all the same.
    EXPECT_EQ(takeLines().size(), 6u);

    testing::internal::CaptureStderr();
    dbgsetstderrlevel(kDbgLevelWarning);
    writeEveryLevel();
    EXPECT_EQ(linesOf(testing::internal::GetCapturedStderr()).size(), 2u);
    testing::internal::CaptureStderr();
    dbgsetstderrlevel(kDbgLevelDebug);
    writeEveryLevel();
    EXPECT_EQ(linesOf(testing::internal::GetCapturedStderr()).size(), 4u);
}

// A line written as one for the log alone (a web page's console) is left
// out of the copy at every level; every other sink takes it, and the lines
// around it are copied as before.
TEST_F(StderrCopy, LeavesOutTheLinesForTheLogAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.log"));
    dbgcommand(("logfile " + path.toStdString()).c_str());
    takeLines();
    testing::internal::CaptureStderr();
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "copied before");
    dbgprintf_offstderr_(kDbgLevelDebug, "T", "", "f", "console debug");
    dbgprintf_offstderr_(kDbgLevelError, "T", "", "f", "console error");
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "copied after");
    const std::vector<std::string> copied = linesOf(testing::internal::GetCapturedStderr());
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_NE(copied[0].find("copied before"), std::string::npos) << copied[0];
    EXPECT_NE(copied[1].find("copied after"), std::string::npos) << copied[1];
    EXPECT_EQ(takeLines().size(), 4u);
    const std::string file = readFile(path.toStdString());
    EXPECT_NE(file.find("console debug"), std::string::npos) << file;
    EXPECT_NE(file.find("console error"), std::string::npos) << file;
}

// A run's copy on standard error ends within the log file's size limit, with
// whole lines and one last line that says so; the log file goes on through
// its rotations and the callback gets every line.
TEST_F(StderrCopy, EndsAtTheLogFileSizeLimit)
{
    constexpr int64_t kLimit = 4096;
    constexpr int kLines = 200;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Aside aside{dir.filePath(QStringLiteral("log.log"))};
    testing::internal::CaptureStderr();
    // Lines before the limit is set count too.
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "before the limit");
    dbgcommand(("logfile " + aside.path.toStdString()).c_str());
    dbgsetlogfilelimit(kLimit, &Aside::rotate, &aside);
    for (int i = 0; i < kLines; ++i)
        dbgprintf_(kDbgLevelDebug, "T", "", "f", "line %03d of the run", i);
    dbgprintf_(kDbgLevelError, "T", "", "f", "an error after the end");
    const std::string copy = testing::internal::GetCapturedStderr();

    EXPECT_LE(int64_t(copy.size()), kLimit);
    const std::vector<std::string> copied = linesOf(copy);
    ASSERT_GE(copied.size(), 3u);
    EXPECT_EQ(copied.back(), kStopNote);
    EXPECT_NE(copied[0].find("before the limit\n"), std::string::npos) << copied[0];
    EXPECT_NE(copied[1].find("using log file"), std::string::npos) << copied[1];
    // Every line up to the note, whole and in order; the next one would not
    // have left room for the note.
    const size_t numbered = copied.size() - 3;
    for (size_t i = 0; i < numbered; ++i) {
        char text[32];
        snprintf(text, sizeof text, "line %03d of the run\n", int(i));
        EXPECT_TRUE(matchesPattern(copied[2 + i], ".* f\\(\\): +" + std::string(text))) << copied[2 + i];
    }
    EXPECT_GT(int64_t(copy.size() + copied[2].size()), kLimit);
    EXPECT_EQ(copy.find("an error after the end"), std::string::npos);

    EXPECT_EQ(takeLines().size(), size_t(kLines) + 3);
    EXPECT_GE(aside.rotations, 3);
    int inFiles = 0;
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
        inFiles += int(linesOf(readFile(dir.filePath(name).toStdString())).size());
    EXPECT_EQ(inFiles, kLines + 2); // the numbered lines, the error and "using log file"
}

} // namespace
