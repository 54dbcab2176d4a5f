// Prefix and suffix tests, joining, splitting and the bounded C-buffer copies.
#include "foundation/orv/OrvString.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using Fields = std::vector<std::string>;

// An empty part matches nothing, not even an empty text, which differs from the starts_with of
// std::string. Callers may not rely on an empty prefix meaning "accept all".
TEST(OrvString, StartsWithAndEndsWith)
{
    struct Case
    {
        std::string text, part;
        bool starts, ends;
    };
    // The plugin row differs from its suffix only in the case of one letter. The last row needs
    // explicit lengths to keep its NUL.
    const Case cases[] = {
        {"profile.json", "profile", true, false},
        {"profile.json", ".json", false, true},
        {"abc", "abc", true, true},
        {"abc", "abcd", false, false}, // longer than the text
        {"abc", "", false, false},     // an empty part never matches
        {"", "", false, false},
        {"", "a", false, false},
        {"Plugin.tessalyPadPlugin", ".TessalyPadPlugin", false, false}, // byte comparison
        {std::string("a\0b", 3), std::string("a\0", 2), true, false},   // embedded NUL counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.part);
        EXPECT_EQ(OrvString_StartsWith(c.text, c.part), c.starts);
        EXPECT_EQ(OrvString_EndsWith(c.text, c.part), c.ends);
    }
}

// The number of fields is one more than the number of separators found, so "a,,b," with three
// commas gives four fields and an empty text gives one empty field. The search goes from left to
// right without overlap: in "---" the first two characters are the separator and the third stays
// in "-c".
TEST(OrvString, Split)
{
    struct Case
    {
        std::string text, separator;
        Fields fields;
    };
    const Case cases[] = {
        {"a,,b,", ",", {"a", "", "b", ""}},
        {"", ",", {""}},
        {",", ",", {"", ""}},
        {"a, b", ", ", {"a", "b"}},
        {"a,b, c", ", ", {"a,b", "c"}}, // only the whole separator splits
        {"abc", ",", {"abc"}},
        {"a--b---c", "--", {"a", "b", "-c"}},
        {"a,b", "", {"a,b"}}, // an empty separator does not split
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' at '" + c.separator + "'");
        EXPECT_EQ(OrvString_Split(c.text, c.separator), c.fields);
    }
}

// A separator appears only once the joined text has content. {"", "", "c"} therefore gives "c",
// while {"a", "", "c"} gives "a,,c", because "a" is already there.
TEST(OrvString, Join)
{
    struct Case
    {
        Fields list;
        std::string separator, joined;
    };
    const Case cases[] = {
        {{}, ",", ""},
        {{"a"}, ",", "a"},
        {{"a", "b", "c"}, "\n", "a\nb\nc"},
        {{"", "", "c"}, ",", "c"}, // leading empty texts leave no separator
        {{"a", "", "c"}, ",", "a,,c"},
        {{"a", ""}, ",", "a,"},
        {{"a", "b"}, "", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joined);
        EXPECT_EQ(OrvString_Join(c.list, c.separator), c.joined);
    }
    // A list without empty texts survives the round trip.
    const Fields uuids = {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "B1E2", "x"};
    // Leading empty texts would be lost here, and an empty list would come back as one empty
    // field.
    EXPECT_EQ(OrvString_Split(OrvString_Join(uuids, ","), ","), uuids);
}

// The maximum length does not count the terminator: 3 keeps "pro" and needs four bytes. The copy
// belongs to the caller, who releases it with free, not delete.
TEST(OrvString, Duplicate)
{
    struct Case
    {
        const char* text;
        size_t maxLength;
        const char* copy;
    };
    const Case cases[] = {{"profile", 100, "profile"}, {"profile", 3, "pro"}, {"profile", 0, ""}, {"", 5, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copy);
        char* copy = OrvString_Duplicate(c.text, c.maxLength);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, c.copy);
        EXPECT_NE(copy, c.text);
        free(copy);
    }
    // A null text gives null, unlike an empty one, which gives an allocated empty copy.
    EXPECT_EQ(OrvString_Duplicate(nullptr, 5), nullptr);
}

// The size is that of the whole buffer, not of the room left. With "ab" in 5 bytes, two characters
// and the terminator still fit, so "cdef" is cut to "cd".
TEST(OrvString, SafeConcatStaysInsideTheBufferAndTerminates)
{
    struct Case
    {
        const char* name;
        const char* start; // null: the buffer holds no terminator within its size
        size_t size;
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        {"fits", "ab", 8, "cd", "abcd"},   {"fits exactly", "ab", 5, "cd", "abcd"},
        {"cut", "ab", 5, "cdef", "abcd"},  {"already full", "abcd", 5, "x", "abcd"},
        {"one byte", "", 1, "x", ""},      {"no terminator", nullptr, 6, "x", "XXXXX"},
        {"empty text", "ab", 8, "", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[16];
        memset(buffer, 'X', sizeof buffer);
        // Without a start text the buffer stays full of X. For size 6 the call has to place a
        // terminator at index 5, which leaves five X and nothing of the added text.
        if (c.start)
            memcpy(buffer, c.start, strlen(c.start) + 1);
        OrvString_SafeConcat(buffer, c.size, c.text);
        EXPECT_STREQ(buffer, c.result);
        for (size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 'X') << "written past the size at " << i;
    }

    char buffer[8] = "ab";
    // The first copied character overwrites the terminator that also ends the source. A copy that
    // ran until it met a NUL would not stop here, so the length must be fixed beforehand.
    OrvString_SafeConcat(buffer, sizeof buffer, buffer); // the text may be the buffer itself
    EXPECT_STREQ(buffer, "abab");

    buffer[0] = 'Q';
    OrvString_SafeConcat(buffer, 0, "x"); // a size of 0 writes nothing
    EXPECT_EQ(buffer[0], 'Q');
    // A null buffer or a null text is ignored, whatever the size says.
    OrvString_SafeConcat(nullptr, 8, "x");
    OrvString_SafeConcat(buffer, sizeof buffer, nullptr);
    EXPECT_EQ(buffer[0], 'Q');
}

// Brackets count only outside strings; an escaped quote does not end one.
TEST(OrvString, JsonNestingCountsTheBracketsOfTheJsonItself)
{
    struct Case
    {
        std::string text;
        int limit;
        bool deeper;
    };
    // The limit itself is still allowed: depth 2 passes a limit of 2 and depth 3 does not. Braces
    // and brackets count together, so {"a":{"b":[{}]}} has depth 4. In the row with the escaped
    // backslash, reading its closing quote as escaped would hide the two inner brackets and give
    // depth 1.
    const Case cases[] = {
        {"[[1]]", 2, false},
        {"[[[1]]]", 2, true},
        {R"({"a":{"b":[]}})", 3, false},
        {R"({"a":{"b":[{}]}})", 3, true},
        {R"(["[[[[", "{{{{"])", 1, false},
        {R"(["\"[[[[", 1])", 1, false},
        {R"(["\\", [[1]]])", 2, true}, // the string ends after an escaped backslash
        {"", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrvString_JsonNestsDeeperThan(c.text.data(), c.text.size(), c.limit), c.deeper) << c.text;
}

} // namespace
