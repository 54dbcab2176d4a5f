// Configuration commands, queries, the module registry and the log file.
#include "LogTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

ORV_DBG_MODULE("LogTestModule")

namespace {

std::string readFile(const QString& inPath)
{
    QFile file(inPath);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

std::vector<std::string> splitLines(const std::string& inText)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < inText.size()) {
        const size_t end = inText.find('\n', start);
        lines.push_back(inText.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

bool endsWith(const std::string& inText, const std::string& inSuffix)
{
    return inText.size() >= inSuffix.size() &&
           inText.compare(inText.size() - inSuffix.size(), inSuffix.size(), inSuffix) == 0;
}

// Runs in a temporary working directory.
class ScopedWorkingDirectory
{
public:
    explicit ScopedWorkingDirectory(const QString& inPath) : mOld(QDir::currentPath()) { QDir::setCurrent(inPath); }
    ~ScopedWorkingDirectory() { QDir::setCurrent(mOld); }

private:
    QString mOld;
};

void noCallback(void*, int, const char*, int) {}

} // namespace

TEST_F(LogTest, QueriesReportTheOptions)
{
    reset(kDbgSinkDebugger);
    const struct
    {
        const char* word;
        int initial;
    } initial[] = {
        {"null", 0},      {"callback", 0},           {"syslog", 1},           {"oslog", 1},    {"printf", 0},
        {"logfile", 0},   {"android_logcat", 0},     {"colorizeloglevel", 0}, {"time", 1},     {"functionname", 1},
        {"deltatime", 0}, {"threadid", 0},           {"addtag", 1},           {"addlevel", 1}, {"functionpurename", 1},
        {"reftime", 0},   {"functionminlength", 48},
    };
    for (const auto& c : initial)
        EXPECT_EQ(dbgquery(c.word), c.initial) << c.word;

    reset(kDbgSinkCallback);
    const struct
    {
        const char* command;
        const char* query;
        int result;
    } changes[] = {
        {"colorizeloglevel", "colorizeloglevel", 1},
        {"notime", "time", 0},
        {"time", "time", 1},
        {"nofunctionname", "functionname", 0},
        {"functionname", "functionname", 1},
        {"deltatime", "deltatime", 1},
        {"nodeltatime", "deltatime", 0},
        {"threadid", "threadid", 1},
        {"nothreadid", "threadid", 0},
        {"noaddtag", "addtag", 0},
        {"addtag", "addtag", 1},
        {"noaddlevel", "addlevel", 0},
        {"addlevel", "addlevel", 1},
        {"nofunctionpurename", "functionpurename", 0},
        {"functionpurename", "functionpurename", 1},
        {"reftime", "reftime", 1},
        {"noreftime", "reftime", 0},
        {"nofunctionminlength", "functionminlength", 0},
        {"functionminlength", "functionminlength", 48},
        {"  \t threadid", "threadid", 1}, // leading blanks and control bytes are skipped
        {"nothreadid trailing words", "threadid", 0},
        {"callback", "callback", 1},
        {"nocallback", "callback", 0},
        {"null", "null", 1},
        {"oslog", "syslog", 1},
    };
    for (const auto& c : changes) {
        EXPECT_EQ(dbgcommand(c.command), 0) << c.command;
        EXPECT_EQ(dbgquery(c.query), c.result) << c.command;
    }

    // "callback" counts only with a function installed.
    reset(0);
    dbgsetcallback(nullptr, nullptr);
    dbgcommand("callback");
    EXPECT_EQ(dbgquery("callback"), 0);
    dbgsetcallback(&noCallback, nullptr);
    EXPECT_EQ(dbgquery("callback"), 1);
}

TEST_F(LogTest, InvalidCommandsAndQueriesChangeNothing)
{
    const char* const commands[] = {"", "   ", "\xC0\x80notime", "notime\xED\xA0\x80", "time\xFF"};
    for (const char* command : commands) {
        EXPECT_EQ(dbgcommand(command), 0);
        EXPECT_EQ(dbgquery("time"), 1);
        EXPECT_EQ(dbgquery(command), -1);
    }
    EXPECT_EQ(dbgcommand(nullptr), 0);
    EXPECT_EQ(dbgquery(nullptr), -1);
    EXPECT_EQ(dbgquery("nosuchword"), -1);
    EXPECT_TRUE(takeLines().empty());
}

// Which sinks see the line that a sink command writes about itself.
TEST_F(LogTest, SinkCommandsWriteTheirOwnLine)
{
    reset(0);
    dbgcommand("notime");
    dbgcommand("callback");
    EXPECT_TRUE(takeLines().empty()) << "the callback is switched on after its line";
    dbgcommand("nocallback");
    EXPECT_TRUE(endsWith(takeLine(), "orv" + std::string(27, ' ') + "    dbgcommand(): " + std::string(34, ' ') +
                                         "removing callback\n"));
    dbgcommand("callback");
    dbgcommand("null");
    EXPECT_TRUE(endsWith(takeLine(), "using /dev/null\n"));
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "after null");
    EXPECT_TRUE(takeLines().empty());

    dbgcommand("callback");
    testing::internal::CaptureStdout();
    dbgcommand("printf");
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "to standard output");
    dbgcommand("noprintf");
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "not to standard output");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> printed = splitLines(out);
    ASSERT_EQ(printed.size(), 2u) << out;
    EXPECT_TRUE(endsWith(printed[0], "using printf"));
    EXPECT_TRUE(endsWith(printed[1], "to standard output"));
    EXPECT_EQ(takeLines().size(), 4u);
}

TEST_F(LogTest, StaticRegistrationAndModuleCommands)
{
    EXPECT_EQ(dbgquery("LogTestModule ERR"), 1);
    EXPECT_EQ(dbgquery("LogTestModule WRN"), 1);
    EXPECT_EQ(dbgquery("LogTestModule INF"), 1);
    EXPECT_EQ(dbgquery("LogTestModule DBG"), 0);
    const int module = dbgfindmodule("LogTestModule");
    ASSERT_GE(module, 0);
    EXPECT_EQ(dbgcommand("LogTestModule DBG:1"), module);
    EXPECT_EQ(dbgquery("LogTestModule DBG"), 1);
    EXPECT_EQ(dbgcommand("LogTestModule\tDBG:0  ERR:0"), module);
    EXPECT_EQ(dbgquery("LogTestModule DBG"), 0);
    EXPECT_EQ(dbgquery("LogTestModule ERR"), 0);
    EXPECT_TRUE(dbgischannelon(module, dbgfindchannel(module, "WRN")));
    dbgcommand("LogTestModule ERR:1");

    // A new module with a new channel that is off, then switched by suffix;
    // any suffix but ":0" means on, a word of two characters has no suffix.
    const int created = dbgcommand("LogTestNew chan");
    ASSERT_GE(created, 0);
    EXPECT_EQ(dbgfindmodule("LogTestNew"), created);
    EXPECT_EQ(dbgquery("LogTestNew chan"), 0);
    EXPECT_EQ(dbgquery("LogTestNew"), -1);
    EXPECT_EQ(dbgquery("LogTestNew other"), -1);
    EXPECT_EQ(dbgquery("NoSuchModule chan"), -1);
    dbgcommand("LogTestNew chan:1 second:x x:");
    EXPECT_EQ(dbgquery("LogTestNew chan"), 1);
    EXPECT_EQ(dbgquery("LogTestNew second"), 1);
    EXPECT_EQ(dbgquery("LogTestNew x:"), 0);
    dbgcommand("LogTestNew chan");
    EXPECT_EQ(dbgquery("LogTestNew chan"), 1) << "an existing channel keeps its state";
    dbgunregistermodule("LogTestNew");
    EXPECT_EQ(dbgfindmodule("LogTestNew"), -1);
    EXPECT_EQ(dbgquery("LogTestNew chan"), -1);
}

TEST_F(LogTest, ChannelTableLimits)
{
    const int module = dbgregistermodule("LogTestChannels");
    ASSERT_GE(module, 0);
    EXPECT_EQ(dbgregisterchannel(module, "ERR", true), 0);
    for (int i = 1; i < kDbgMaxChannels; ++i)
        EXPECT_EQ(dbgregisterchannel(module, ("c" + std::to_string(i)).c_str(), false), i);
    EXPECT_EQ(dbgregisterchannel(module, "full", true), 0);
    EXPECT_EQ(dbgfindchannel(module, "full"), -1);

    // A channel that does not fit any more must not switch channel 0.
    dbgcommand("LogTestChannels full:0");
    EXPECT_TRUE(dbgischannelon(module, 0));
    EXPECT_EQ(dbgquery("LogTestChannels ERR"), 1);

    dbgsetchannel(module, 31, true);
    EXPECT_TRUE(dbgischannelon(module, 31));
    const struct
    {
        int module;
        int channel;
    } outside[] = {{-1, 0}, {kDbgMaxModules, 0}, {module, -1}, {module, kDbgMaxChannels}, {module, 1000}};
    for (const auto& c : outside) {
        dbgsetchannel(c.module, c.channel, true);
        EXPECT_FALSE(dbgischannelon(c.module, c.channel));
    }
    EXPECT_EQ(dbgregisterchannel(-1, "x", true), 0);
    EXPECT_EQ(dbgregisterchannel(kDbgMaxModules, "x", true), 0);
    EXPECT_EQ(dbgfindchannel(kDbgMaxModules, "ERR"), -1);
    dbgunregistermodule("LogTestChannels");
}

TEST_F(LogTest, ModuleRegistryLimit)
{
    std::vector<std::string> added;
    while (true) {
        const std::string name = "LogTestFill" + std::to_string(added.size());
        const int index = dbgregistermodule(name.c_str());
        if (index < 0)
            break;
        added.push_back(name);
        ASSERT_LE(added.size(), size_t(kDbgMaxModules));
    }
    EXPECT_EQ(dbgregistermodule("LogTestOneMore"), -1);
    EXPECT_EQ(dbgcommand("LogTestOneMore chan:1"), -1);
    EXPECT_EQ(dbgregistermodule(added.front().c_str()), dbgfindmodule(added.front().c_str()));

    // A freed slot is taken again.
    const int freed = dbgfindmodule(added.back().c_str());
    dbgunregistermodule(added.back().c_str());
    added.pop_back();
    EXPECT_EQ(dbgregistermodule("LogTestOneMore"), freed);
    added.push_back("LogTestOneMore");
    for (const std::string& name : added)
        dbgunregistermodule(name.c_str());
}

TEST_F(LogTest, InitModuleWithExtraChannels)
{
    const OrvDbgChannelEntry extra[] = {{4, "TRACE", 1}, {5, "DUMP", 0}, {kDbgMaxChannels, "IGNORED", 1}};
    OrvDbgModule record;
    dbginitmodule(&record, "LogTestInit", 0, extra, 3);
    ASSERT_GE(record.module, 0);
    EXPECT_STREQ(record.name, "LogTestInit");
    const char* const names[] = {"ERR", "WRN", "INF", "DBG", "TRACE", "DUMP"};
    const bool on[] = {true, false, false, false, true, false};
    for (int slot = 0; slot < 6; ++slot) {
        EXPECT_EQ(record.channels[slot], dbgfindchannel(record.module, names[slot])) << names[slot];
        EXPECT_EQ(dbgischannelon(record.module, record.channels[slot]), on[slot]) << names[slot];
    }
    EXPECT_EQ(dbgfindchannel(record.module, "IGNORED"), -1);
    dbgunregistermodule("LogTestInit");
}

TEST_F(LogTest, CloseUnregistersEveryModule)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("close.log").toStdString();
    dbgcommand(("logfile " + path).c_str());
    dbgclose();
    EXPECT_EQ(dbgfindmodule("LogTestModule"), -1);
    EXPECT_EQ(dbgquery("logfile"), 0);
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "after close");
    EXPECT_EQ(splitLines(readFile(dir.filePath("close.log"))).size(), 1u);

    // Put this file's module back for the other tests.
    dbginitmodule(&orvDbgModuleOfThisFile.record, "LogTestModule", 2, nullptr, 0);
    EXPECT_EQ(dbgquery("LogTestModule INF"), 1);
}

TEST_F(LogTest, LogFileIsAppendedLineByLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("with blanks")));
    const QString fresh = dir.filePath(QStringLiteral("with blanks/new log.txt"));
    const QString existing = dir.filePath(QStringLiteral("existing.log"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }

    dbgcommand("notime");
    dbgcommand(("logfile " + fresh.toStdString()).c_str());
    EXPECT_EQ(dbgquery("logfile"), 1);
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "first");
    // Each line is on disk as soon as it is written.
    std::vector<std::string> lines = splitLines(readFile(fresh));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(endsWith(lines[0], "using log file '" + fresh.toStdString() + "'"));
    EXPECT_TRUE(endsWith(lines[1], "f(): " + std::string(43, ' ') + "first"));
    struct stat info
    {
    };
    ASSERT_EQ(stat(fresh.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    dbgcommand(("logfile " + existing.toStdString()).c_str());
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "second\r");
    const std::string text = readFile(existing);
    EXPECT_EQ(text.substr(0, 5), "kept\n");
    EXPECT_TRUE(endsWith(text, "second\r\n"));
    EXPECT_EQ(splitLines(text).size(), 3u);
    EXPECT_EQ(splitLines(readFile(fresh)).size(), 2u) << "the previous file gets nothing more";
    EXPECT_EQ(takeLines().size(), 4u) << "the other sinks see every line";
}

TEST_F(LogTest, LogFilePathsRelativeToTheWorkingDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedWorkingDirectory cwd(dir.path());
    const struct
    {
        const char* command;
        const char* file;
    } cases[] = {
        {"logfile", "korvain.log"},
        {"logfile ", "korvain.log"},
        {"logfile ~/tilde.log", "tilde.log"},
        {"logfile relative name.log", "relative name.log"},
    };
    for (const auto& c : cases) {
        dbgcommand(c.command);
        dbgprintf_(kDbgLevelDebug, "T", "", "f", "%s", c.command);
        const std::string text = readFile(dir.filePath(QString::fromUtf8(c.file)));
        EXPECT_TRUE(endsWith(text, std::string(c.command) + "\n")) << c.command << ": " << text;
    }
}

// A log file that cannot be opened drops its lines, says so once, and is
// tried again with every line.
TEST_F(LogTest, LogFileOpenIsRetried)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("later/log.txt"));
    testing::internal::CaptureStderr();
    dbgcommand(("logfile " + path.toStdString()).c_str());
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "lost");
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.find("ORV WARNING could not open the log file"), 0u) << error;
    EXPECT_EQ(splitLines(error).size(), 1u) << error;
    EXPECT_EQ(takeLines().size(), 2u);

    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("later")));
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "kept");
    const std::vector<std::string> lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(endsWith(lines[0], "kept"));

    // A path too long for the system is never opened under a shortened name.
    const std::string longPath = dir.path().toStdString() + "/" + std::string(5000, 'a');
    testing::internal::CaptureStderr();
    dbgcommand(("logfile " + longPath).c_str());
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "nowhere");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("could not open"), std::string::npos);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 0);
}
