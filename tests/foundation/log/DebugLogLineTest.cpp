// The composition of a log line: its columns, options, filters and length.
#include "LogTestSupport.h"

#include <cwchar>

namespace {

const std::string kBlankField(20, ' ');

std::string blanks(size_t inCount)
{
    return std::string(inCount, ' ');
}

} // namespace

// The start-up line of the program's main with the initial options.
TEST_F(LogTest, ProgramLineLayout)
{
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", OrvFunctionName("int main(int, char**)").c_str(), "Arguments:");
    const std::vector<CollectedLine> lines = takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kDbgLevelDebug);
    const std::string& line = lines[0].text;
    ASSERT_GE(line.size(), 13u);
    EXPECT_TRUE(matchesPattern(line.substr(0, 13), R"(\d\d:\d\d:\d\d\.\d\d\d )")) << line;
    EXPECT_EQ(line.substr(13),
              kBlankField + "TessalyPad" + blanks(20) + blanks(4) + "main" + "()" + ": " + blanks(40) + "Arguments:\n");
    EXPECT_EQ(line.find("Arguments:"), 115u);
}

// Each case switches the time column off and compares the whole line.
TEST_F(LogTest, ColumnsFollowTheOptions)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> commands;
        int level;
        const char* tag;
        const char* subTag;
        const char* function;
        std::string expected;
    };
    const std::string function48 = "KTXProfileManager::CreateDefaultProfile(): " + blanks(5);
    const std::string longFunction(60, 'f');
    const Case cases[] = {
        {"sub-tag and error label",
         {},
         kDbgLevelError,
         "TessalyPad",
         "OrvSQLiteDB",
         "OrvSQLiteDB::Open",
         kBlankField + "TessalyPad OrvSQLiteDB" + blanks(8) + "ERR " + "OrvSQLiteDB::Open(): " + blanks(27) + "m\n"},
        {"warning label",
         {},
         kDbgLevelWarning,
         "TessalyPad",
         "",
         "KTXProfileManager::CreateDefaultProfile",
         kBlankField + "TessalyPad" + blanks(20) + "wrn " + function48 + "m\n"},
        {"information label",
         {},
         kDbgLevelInfo,
         "TessalyPad",
         nullptr,
         "KTXProfileManager::CreateDefaultProfile",
         kBlankField + "TessalyPad" + blanks(20) + "inf " + function48 + "m\n"},
        {"other levels are blank",
         {},
         9,
         "TessalyPad",
         "",
         "KTXProfileManager::CreateDefaultProfile",
         kBlankField + "TessalyPad" + blanks(20) + "    " + function48 + "m\n"},
        {"absent tag",
         {},
         kDbgLevelDebug,
         nullptr,
         "",
         "f",
         kBlankField + blanks(30) + "    f(): " + blanks(43) + "m\n"},
        {"long tag text is cut to 31 characters",
         {},
         kDbgLevelDebug,
         "TessalyPadTessalyPadTessalyPad",
         "Sub",
         "f",
         kBlankField + "TessalyPadTessalyPadTessalyPad " + " " + "    f(): " + blanks(43) + "m\n"},
        {"no tag column",
         {"noaddtag"},
         kDbgLevelError,
         "TessalyPad",
         "",
         "f",
         kBlankField + "ERR f(): " + blanks(43) + "m\n"},
        {"no level column",
         {"noaddlevel"},
         kDbgLevelError,
         "T",
         "",
         "f",
         kBlankField + "T" + blanks(29) + "f(): " + blanks(43) + "m\n"},
        {"no function column",
         {"nofunctionname"},
         kDbgLevelDebug,
         "T",
         "",
         "f",
         kBlankField + "T" + blanks(29) + "    m\n"},
        {"empty function name", {}, kDbgLevelDebug, "T", "", "", kBlankField + "T" + blanks(29) + "    m\n"},
        {"no smallest function width",
         {"nofunctionminlength"},
         kDbgLevelDebug,
         "T",
         "",
         "f",
         kBlankField + "T" + blanks(29) + "    f(): m\n"},
        {"width restored",
         {"nofunctionminlength", "functionminlength"},
         kDbgLevelDebug,
         "T",
         "",
         "f",
         kBlankField + "T" + blanks(29) + "    f(): " + blanks(43) + "m\n"},
        {"long function names are neither cut nor padded",
         {},
         kDbgLevelDebug,
         "T",
         "",
         longFunction.c_str(),
         kBlankField + "T" + blanks(29) + "    " + longFunction + "(): m\n"},
        {"a path-like function name gets a leading blank",
         {},
         kDbgLevelDebug,
         "T",
         "",
         "/usr/f",
         kBlankField + "T" + blanks(29) + "     /usr/f(): " + blanks(37) + "m\n"},
        {"bare columns",
         {"noaddtag", "noaddlevel", "nofunctionname"},
         kDbgLevelDebug,
         "T",
         "",
         "f",
         kBlankField + "m\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(kDbgSinkCallback);
        dbgcommand("notime");
        for (const char* command : c.commands)
            dbgcommand(command);
        dbgprintf_(c.level, c.tag, c.subTag, c.function, "%s", "m");
        EXPECT_EQ(takeLine(), c.expected);
    }
}

TEST_F(LogTest, ThreadIdColumn)
{
    dbgcommand("notime");
    dbgcommand("threadid");
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "m");
    char ids[32];
    snprintf(ids, sizeof ids, "%04X-%04X: ", dbggetprocessid(), dbggetthreadid());
    EXPECT_EQ(takeLine(), kBlankField + ids + "T" + blanks(29) + "    f(): " + blanks(43) + "m\n");
    EXPECT_EQ(dbggetthreadid(), dbggetprocessid()) << "the test body runs on the main thread";
}

TEST_F(LogTest, ReferenceAndDeltaTimeColumns)
{
    const std::string elapsed = R"([ \d-]\d\.[ \d-]{2}\d\.[ \d-]{2}\d )";
    const std::string plain = kBlankField + "T ";
    const std::string one = elapsed + kBlankField + "T ";
    const std::string two = elapsed + elapsed + kBlankField + "T ";
    auto line = [this]() {
        dbgprintf_(kDbgLevelDebug, "T", "", "f", "m");
        return takeLine();
    };
    dbgcommand("notime");
    EXPECT_TRUE(matchesPattern(line(), plain, false));

    // The first line after "deltatime" has no delta column, every later one has.
    dbgcommand("deltatime");
    EXPECT_TRUE(matchesPattern(line(), plain, false));
    EXPECT_TRUE(matchesPattern(line(), one, false));
    EXPECT_TRUE(matchesPattern(line(), one, false));
    dbgcommand("reftime");
    EXPECT_TRUE(matchesPattern(line(), two, false));
    dbgcommand("nodeltatime");
    const std::string referenceOnly = line();
    EXPECT_TRUE(matchesPattern(referenceOnly, one, false)) << referenceOnly;
    EXPECT_EQ(referenceOnly.substr(0, 2), " 0") << "less than a second since the reference";
    dbgcommand("noreftime");
    EXPECT_TRUE(matchesPattern(line(), plain, false));
}

TEST_F(LogTest, LevelFilters)
{
    dbgcommand("notime");
    auto shown = [this](int level, const char* function, const char* message) {
        dbgprintf_(level, "T", "", function, "%s", message);
        return !takeLines().empty();
    };
    dbgcommand("filter_debug Needle");
    EXPECT_TRUE(shown(kDbgLevelDebug, "f", "a nEEDLE in the message"));
    EXPECT_TRUE(shown(kDbgLevelDebug, "Haystack::needle", "no match in the message"));
    EXPECT_FALSE(shown(kDbgLevelDebug, "f", "nothing here"));
    EXPECT_FALSE(shown(kDbgLevelDebug, nullptr, "nothing here"));
    EXPECT_TRUE(shown(kDbgLevelError, "f", "nothing here"));
    EXPECT_TRUE(shown(kDbgLevelWarning, "f", "nothing here"));
    EXPECT_TRUE(shown(kDbgLevelInfo, "f", "nothing here"));
    EXPECT_TRUE(shown(7, "f", "nothing here")) << "only level 3 has the debug filter";
    dbgcommand("filter_debug");
    EXPECT_TRUE(shown(kDbgLevelDebug, "f", "nothing here"));

    // A quoted word may hold blanks; each level has its own filter.
    dbgcommand("filter_info 'two words' ignored");
    dbgcommand("filter_warning \"warn");
    EXPECT_TRUE(shown(kDbgLevelInfo, "f", "has Two Words in it"));
    EXPECT_FALSE(shown(kDbgLevelInfo, "f", "has two  words in it"));
    EXPECT_TRUE(shown(kDbgLevelWarning, "f", "a WARNING"));
    EXPECT_FALSE(shown(kDbgLevelWarning, "f", "has two words in it"));
    EXPECT_TRUE(shown(kDbgLevelDebug, "f", "nothing here"));
    dbgsetfilter("", kDbgLevelInfo);
    dbgsetfilter(nullptr, kDbgLevelWarning);
    EXPECT_TRUE(shown(kDbgLevelInfo, "f", "nothing here"));
    EXPECT_TRUE(shown(kDbgLevelWarning, "f", "nothing here"));
}

TEST_F(LogTest, FunctionNameFilterDropsTheFunctionColumn)
{
    dbgcommand("notime");
    dbgcommand("functionnamefilter Secret more words");
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "a Secret here");
    EXPECT_EQ(takeLine(), kBlankField + "T" + blanks(29) + "    a Secret here\n");
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "a secret here");
    EXPECT_EQ(takeLine(), kBlankField + "T" + blanks(29) + "    f(): " + blanks(43) + "a secret here\n");

    // The filter text keeps at most 15 characters.
    dbgcommand("functionnamefilter 0123456789abcdefXYZ");
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "0123456789abcde");
    EXPECT_EQ(takeLine(), kBlankField + "T" + blanks(29) + "    0123456789abcde\n");
    dbgcommand("functionnamefilter");
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "a Secret here");
    EXPECT_NE(takeLine().find("f(): "), std::string::npos);
}

// Every line ends with exactly one line feed and never exceeds 4095
// characters, whatever the message length or its last character.
TEST_F(LogTest, LongLinesAndLineEnds)
{
    const size_t prefix = 115; // time, blank field, tag, level and function columns of "main"
    struct Case
    {
        std::string message;
        std::string expectedMessage;
    };
    const std::string x(5000, 'x');
    const Case cases[] = {
        {x.substr(0, 4095), x.substr(0, 4095 - prefix - 1)},  // cut to the room left
        {x.substr(0, 3979), x.substr(0, 3979)},               // 4094 characters before the line feed
        {x.substr(0, 3978), x.substr(0, 3978)},               // 4093 characters before the line feed
        {x.substr(0, 3980), x.substr(0, 3979)},               // one character too many
        {x.substr(0, 3000) + "\r", x.substr(0, 3000) + "\r"}, // a carriage return gets its line feed
        {x.substr(0, 3978) + "\r", x.substr(0, 3978) + "\r"}, // ... also at 4094 characters
        {x.substr(0, 3979) + "\r", x.substr(0, 3979)},        // ... and a full line loses it
        {x.substr(0, 3979) + "\n", x.substr(0, 3979)},        // a line feed of its own is kept
        {"short\n", "short"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.size());
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "main", "%s", c.message.c_str());
        const std::string line = takeLine();
        ASSERT_LE(line.size(), 4095u);
        ASSERT_GE(line.size(), prefix + 1);
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(line.substr(prefix, line.size() - prefix - 1), c.expectedMessage);
    }

    // A message longer than the message buffer is cut there.
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "main", "%s%s", x.c_str(), x.c_str());
    EXPECT_EQ(takeLine().size(), 4095u);
}

// A value that the formatter refuses loses the line and leaves a warning on
// standard error.
TEST_F(LogTest, FormattingFault)
{
    const wchar_t surrogate[] = {wchar_t(0xD800), 0};
    testing::internal::CaptureStderr();
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "bad %ls value", surrogate);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(takeLines().empty());
    EXPECT_EQ(error, "ORV WARNING dbgprintf_() - invalid format string: bad %ls value\n");

    // The next line is written as usual.
    dbgprintf_(kDbgLevelDebug, "T", "", "f", "good %ls value", L"wide");
    EXPECT_NE(takeLine().find("good wide value\n"), std::string::npos);
}
