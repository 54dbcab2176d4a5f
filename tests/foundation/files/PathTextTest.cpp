// The pure path text functions: joining, splitting and naming parts of paths
// written with "/" and, on input, "\".
#include "foundation/orv/OrvFile.h"

#include <gtest/gtest.h>

namespace {

// Runs tables of input and expected text through the path functions, which work on the text alone.
// A TwoIn row holds two parts and their join, a OneIn row a path and the one value expected from
// it. Each loop prints the input on a mismatch, so that the failing row can be found. The rows
// cover empty text, the bare root, repeated or trailing separators and "\" in place of "/".
struct TwoIn
{
    const char* a;
    const char* b;
    const char* expected;
};

struct OneIn
{
    const char* path;
    const char* expected;
};

TEST(PathText, JoinPathPutsExactlyOneSlashBetween)
{
    const TwoIn cases[] = {
        {"/a", "", "/a/"},           // a separator is added for an empty part
        {"", "x\\y", "x\\y"},        // an empty base leaves the part untouched
        {"/a/", "/b", "/a/b"},       // both sides have one: one is kept
        {"/a", "/b", "/a/b"},        //
        {"/a/", "b", "/a/b"},        //
        {"/a", "b", "/a/b"},         //
        {"\\a\\", "b\\c", "/a/b/c"}, // "\" accepted on input, "/" written
        {"/a\\", "\\b", "/a/b"},     //
        {"rel", "x", "rel/x"},       //
    };
    for (const TwoIn& c : cases)
        EXPECT_EQ(OrvFile_JoinPath(c.a, c.b), c.expected) << c.a << " + " << c.b;

    // The parts come first and the base last. Without parts the base returns unchanged, with no
    // slash added, unlike joining one empty part; an empty base adds no leading slash, so "x/y"
    // stays relative.
    EXPECT_EQ(OrvFile_JoinPaths({"b", "c\\d"}, "/a"), "/a/b/c/d");
    EXPECT_EQ(OrvFile_JoinPaths({}, "/a"), "/a");
    EXPECT_EQ(OrvFile_JoinPaths({"x", "y"}, ""), "x/y");
}

TEST(PathText, NoLongPathPrefixOnThisSystem)
{
    // One slash and 299 letters make 300 characters; even then no prefix appears.
    const std::string longPath = "/" + std::string(299, 'a');
    EXPECT_EQ(OrvFile_LongPath(longPath), longPath);
    EXPECT_EQ(OrvFile_JoinPath(longPath, "b"), longPath + "/b");
    EXPECT_EQ(OrvFile_GetParentFolder(longPath + "/b"), longPath);
}

TEST(PathText, GetFileNameTakesTheLastComponent)
{
    const OneIn cases[] = {
        {"/dir/sub/", "sub"},
        {"/", "/"},
        {"//", "/"},
        {"", ""},
        {"name", "name"},
        {"/a\\b", "b"},
        {"a\\b\\c.txt", "c.txt"},
        {"/a/b.png", "b.png"},
    };
    for (const OneIn& c : cases)
        EXPECT_EQ(OrvFile_GetFileName(c.path), c.expected) << c.path;
}

TEST(PathText, GetExtensionKeepsTheDot)
{
    // A leading dot starts an extension too, so ".settings" is all extension. A dot with nothing
    // after it gives none, and a dot in a folder name is ignored.
    const OneIn cases[] = {
        {"x/archive.tar.gz", ".gz"},
        {"x/name.", ""},
        {"x/.settings", ".settings"},
        {"x\\a.png", ".png"},
        {"x.d/name", ""},
        {"", ""},
        {"/", ""},
        {"..", ""},
    };
    for (const OneIn& c : cases)
        EXPECT_EQ(OrvFile_GetExtension(c.path), c.expected) << c.path;
}

TEST(PathText, GetParentFolder)
{
    // The root is its own parent, so a loop that climbs must stop when the path no longer changes;
    // a relative name ends at empty text instead.
    const OneIn cases[] = {
        {"/a/b", "/a"}, {"/a", "/"},     {"/", "/"},      {"//", "/"},   {"\\x", ""},       {"name", ""},
        {"", ""},       {"/a/b/", "/a"}, {"/a//b", "/a"}, {"a\\b", "a"}, {"a/b\\c", "a/b"},
    };
    for (const OneIn& c : cases)
        EXPECT_EQ(OrvFile_GetParentFolder(c.path), c.expected) << c.path;
}

TEST(PathText, SplitPathPutsTheRootFirst)
{
    using List = std::vector<std::string>;
    const std::pair<const char*, List> cases[] = {
        {"/a/b.txt", {"/", "a", "b.txt"}},
        {"a\\b", {"a", "b"}},
        {"/a/b/", {"/", "a", "b"}},
        {"//x", {"/", "x"}},
        {"/", {"/"}},
        {"", {}},
        {"name", {"name"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrvFile_SplitPath(c.first), c.second) << c.first;
}

TEST(PathText, SanitizeFileName)
{
    const std::string raw = "a/b\\c:d*e?f|g\"h<i>j";
    // The function changes its argument in place, so each mode gets its own copy. Every
    // replacement is one character for one, which keeps the length.
    std::string slashOnly = raw;
    OrvFile_SanitizeFileName(slashOnly, false);
    EXPECT_EQ(slashOnly, "a-b\\c:d*e?f|g\"h<i>j");
    std::string all = raw;
    OrvFile_SanitizeFileName(all, true);
    EXPECT_EQ(all, "a-b-c_d_e_f_g'h{i}j");
}

} // namespace
