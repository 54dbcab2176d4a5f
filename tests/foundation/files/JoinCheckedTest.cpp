// Joining names that come from outside input (manifest links, archive entries,
// image and plugin folder names) below a base folder.
#include "FilesTestSupport.h"
#include "foundation/orv/OrvFile.h"

#include <gtest/gtest.h>

namespace {

using filestest::LogCapture;

// Puts names below a base folder with the two checked join functions and compares the outcome. A
// refused name gives false, a log line and an output string left as it was; an accepted one gives
// true and the joined text. OrvFile_JoinChecked takes names of several components,
// OrvFile_JoinCheckedName just a single one.
TEST(JoinChecked, RefusesHostileNames)
{
    // Refusal is stricter than staying below the base: "a/.." would end at the base itself and is
    // still refused. The explicit lengths 3 and 1 keep the NUL bytes; without them the strings
    // would end there, as "a" and "".
    const std::string hostile[] = {
        "",
        ".",
        "./",
        "..",
        "../x",
        "a/../../x",
        "a/..",
        "a\\..\\..\\x",
        "..\\x",
        "/etc/passwd",
        "\\etc\\passwd",
        "\\\\server\\share\\x",
        "C:",
        "C:x",
        "a:b",
        "c:\\windows\\x",
        std::string("a\0b", 3),
        std::string("\0", 1),
    };
    for (const std::string& name : hostile) {
        // A fresh capture for each name, so that a line logged for an earlier one cannot satisfy
        // the check.
        LogCapture log;
        std::string out = "untouched";
        EXPECT_FALSE(OrvFile_JoinChecked("/base/folder", name, &out)) << name;
        EXPECT_FALSE(OrvFile_JoinCheckedName("/base/folder", name, &out)) << name;
        EXPECT_EQ(out, "untouched") << name;
        EXPECT_TRUE(log.contains("Refused the name")) << name;
    }
}

TEST(JoinChecked, JoinsHarmlessNamesBelowTheBase)
{
    struct Case
    {
        const char* base;
        const char* name;
        const char* expected;
    };
    // In the name, "." and empty components drop out, so "./a//b/" becomes "a/b". The base loses
    // just its trailing slashes.
    const Case cases[] = {
        {"/base", "a.png", "/base/a.png"},
        {"/base/", "a.png", "/base/a.png"},
        {"/base", "Images/a.png", "/base/Images/a.png"},
        {"/base", "Images\\Sub\\a.png", "/base/Images/Sub/a.png"}, // written elsewhere with "\"
        {"/base", "./a//b/", "/base/a/b"},
        {"/base", "..a", "/base/..a"}, // only a whole ".." component climbs
        {"/base", "a..", "/base/a.."},
        {"/base", "ab:c", "/base/ab:c"}, // a colon further on is no drive
        {"/", "x", "/x"},
        {"//", "x", "/x"},
        {"/base//", "a.png", "/base/a.png"},
        {"/a/../b", "x", "/a/../b/x"}, // the base is taken as it is written
        {"rel", "x", "rel/x"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(OrvFile_JoinChecked(c.base, c.name, &out)) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(JoinChecked, SingleNameRefusesSeparatorsAndAnEmptyBase)
{
    LogCapture log;
    std::string out;
    EXPECT_TRUE(OrvFile_JoinCheckedName("/plugins", "com.example.plugin", &out));
    EXPECT_EQ(out, "/plugins/com.example.plugin");
    EXPECT_FALSE(OrvFile_JoinCheckedName("/plugins", "a/b", &out));
    EXPECT_FALSE(OrvFile_JoinCheckedName("/plugins", "a\\b", &out));
    // A trailing slash counts as a separator here, while OrvFile_JoinChecked drops it.
    EXPECT_FALSE(OrvFile_JoinCheckedName("/plugins", "a/", &out));
    EXPECT_FALSE(OrvFile_JoinChecked("", "a", &out));
}

} // namespace
