// Charset names and conversions between UTF-8, UTF-16 and the 8-bit and
// East Asian charsets.
#include "foundation/orv/OrvCharset.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// The output starts as "stale", so a conversion that returns without touching it shows up in the
// comparison. A caller that only needs the text leaves ok null.
std::string Convert(const std::string& source, const char* from, const char* to, bool* ok = nullptr)
{
    std::string out = "stale";
    const bool converted = OrvCharset_ConvertToString(source.data(), source.size(), from, out, to);
    if (ok)
        *ok = converted;
    return out;
}

// Names are compared with case: "ISO-8859-1" gives 28591, but "iso-8859-1" falls back to 65001
// like an unknown, empty or null name.
TEST(OrvCharset, CodePageOfName)
{
    struct Case
    {
        const char* name;
        int codePage;
    };
    // ISO-8859-1, -13 and -15 follow the pattern 28590 plus the part number, 28603 for part 13.
    // ISO-8859-8 breaks it with 38598, so the number cannot be computed from the name.
    const Case cases[] = {
        {"ISO-8859-1", 28591}, {"ISO-8859-13", 28603}, {"ISO-8859-15", 28605}, {"CP1252", 1252},
        {"ISO-8859-8", 38598}, {"EUC-CN", 51936},      {"BIG5-HKSCS", 950},    {"UTF-8", 65001},
        {"UCS-2LE", 1200},     {"UTF-16LE", 1200},     {"UCS-2BE", 1201},      {"UTF-16BE", 1201},
        {"utf-8", 65001},      {"iso-8859-1", 65001},  {"KOI8-R", 65001},      {"", 65001},
        {nullptr, 65001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(OrvCharset_CodePage(c.name), c.codePage);
    }
}

// A replaced character does not make a conversion fail. Rows that expect "?" or U+FFFD (EF BF BD
// in UTF-8) still have to report success.
TEST(OrvCharset, ConvertsBetweenCharsets)
{
    struct Case
    {
        std::string source;
        const char* from;
        const char* to;
        std::string result;
    };
    // Sources or results with a NUL inside carry an explicit length, because a std::string built
    // from a plain literal stops at the first NUL. A letter after a hex escape is written as an
    // escape too: "\xDFe" would be read as one number that is too large. The surrogate pair row
    // holds the units D83D and DE00, so 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F
    // 98 80 in UTF-8.
    const Case cases[] = {
        {"Gr\xC3\xBC\xC3\x9F\x65", "UTF-8", "ISO-8859-1", "Gr\xFC\xDF\x65"},
        {"Gr\xFC\xDF\x65", "ISO-8859-1", "UTF-8", "Gr\xC3\xBC\xC3\x9F\x65"},
        {"\xE2\x82\xAC", "UTF-8", "CP1252", "\x80"},
        {"\xE2\x82\xAC", "UTF-8", "ISO-8859-15", "\xA4"},
        {"\xE2\x82\xAC", "UTF-8", "ISO-8859-1", "?"}, // a character the target lacks
        {"\xE0", "ISO-8859-8", "UTF-8", "\xD7\x90"},
        {"\xB0", "ISO-8859-5", "UTF-8", "\xD0\x90"},
        {"\xE4\xB8\xAD", "UTF-8", "EUC-CN", "\xD6\xD0"},
        {"\xA4\xA4", "BIG5-HKSCS", "UTF-8", "\xE4\xB8\xAD"},
        {std::string("A\0\xAC\x20", 4), "UTF-16LE", "UTF-8", "A\xE2\x82\xAC"},
        {std::string("\0A\x20\xAC", 4), "UTF-16BE", "UTF-8", "A\xE2\x82\xAC"},
        {std::string("\x3D\xD8\x00\xDE", 4), "UTF-16LE", "UTF-8", "\xF0\x9F\x98\x80"}, // surrogate pair
        {std::string("\x3D\xD8\x41\0", 4), "UTF-16LE", "UTF-8", "\xEF\xBF\xBD\x41"},   // lone surrogate
        {"\x3D\xD8", "UCS-2LE", "ISO-8859-1", "?"},                                    // lone surrogate at the end
        {std::string("A\0B", 3), "UCS-2LE", "UTF-8", "A"},                             // an odd last byte is dropped
        {"A\xE2\x82\xAC", "UTF-8", "UTF-16LE", std::string("A\0\xAC\x20", 4)},
        {"a\xFF\x62", "UTF-8", "UTF-8", "a\xEF\xBF\xBD\x62"},       // invalid source byte
        {"\xC0\x80", "UTF-8", "UTF-8", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // overlong form
        {"\xE2\x82", "UTF-8", "ISO-8859-1", "??"},                  // sequence cut by the end
        {"\xC3\xBC", "utf-8", "latin1", "\xC3\xBC"},                // unknown names are UTF-8
        {std::string("ab\0cd", 5), "UTF-8", "ISO-8859-1", "ab"},    // the text ends at NUL
        {std::string("\0", 1), "UTF-8", "UTF-8", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to + ": " + c.result);
        bool ok = false;
        EXPECT_EQ(Convert(c.source, c.from, c.to, &ok), c.result);
        EXPECT_TRUE(ok);
    }
}

// Each text uses only characters that its charset can hold; a character replaced on the way out
// could not come back.
TEST(OrvCharset, RoundTripsThroughEveryCharset)
{
    struct Case
    {
        const char* charset;
        std::string text; // UTF-8
    };
    const Case cases[] = {
        {"ISO-8859-1", "caf\xC3\xA9"},
        {"ISO-8859-2", "\xC4\x85"},
        {"ISO-8859-3", "\xC4\x89"},
        {"ISO-8859-4", "\xC4\x81"},
        {"ISO-8859-5", "\xD0\x96"},
        {"ISO-8859-6", "\xD8\xB9"},
        {"ISO-8859-7", "\xCE\xB1\xCE\xB2"},
        {"ISO-8859-8", "\xD7\xA9\xD7\x9C"},
        {"ISO-8859-9", "\xC4\x9F"},
        {"ISO-8859-13", "\xC5\xBE"},
        {"ISO-8859-15", "\xE2\x82\xAC"},
        {"CP1252", "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"EUC-CN", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"BIG5-HKSCS", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"UTF-16LE", "A\xE2\x82\xAC\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        bool there = false, back = false;
        const std::string encoded = Convert(c.text, "UTF-8", c.charset, &there);
        EXPECT_TRUE(there);
        // A charset name that fell back to UTF-8 would survive the round trip unnoticed, since the
        // bytes would pass through unchanged. Requiring different bytes rules that out.
        EXPECT_NE(encoded, c.text);
        EXPECT_EQ(Convert(encoded, c.charset, "UTF-8", &back), c.text);
        EXPECT_TRUE(back);
    }
}

// Null pointers, an empty source and an unsupported target are refused with false, unlike the
// lossy conversions above, which succeed.
TEST(OrvCharset, RefusedConversions)
{
    char target[8] = "x";
    const char source[] = "abc";
    EXPECT_FALSE(OrvCharset_Convert(nullptr, 3, "UTF-8", target, sizeof target, "UTF-8"));
    EXPECT_FALSE(OrvCharset_Convert(source, 3, nullptr, target, sizeof target, "UTF-8"));
    EXPECT_FALSE(OrvCharset_Convert(source, 3, "UTF-8", nullptr, sizeof target, "UTF-8"));
    EXPECT_FALSE(OrvCharset_Convert(source, 3, "UTF-8", target, sizeof target, nullptr));
    EXPECT_FALSE(OrvCharset_Convert(source, 0, "UTF-8", target, sizeof target, "UTF-8")); // nothing to convert
    // The target began as "x", so a refused call must have emptied it instead of leaving old text
    // behind.
    EXPECT_STREQ(target, "");
    // A big-endian UTF-16 target is not supported.
    bool ok = true;
    // The string form clears its output as well: the helper's "stale" has to be gone.
    EXPECT_EQ(Convert("abc", "UTF-8", "UTF-16BE", &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(Convert("abc", "UTF-8", "UCS-2BE", &ok), "");
    EXPECT_FALSE(ok);
}

// The size counts bytes and includes the terminator, which takes two bytes in UTF-16. A cut text
// is still delivered, but the call returns false so that the caller can tell.
TEST(OrvCharset, SmallTargetIsCutAtACharacterAndTerminated)
{
    struct Case
    {
        const char* to;
        size_t size;
        std::string kept; // terminator included
    };
    const std::string source = "a\xC3\xA9\xE2\x82\xAC"; // a, e acute, euro sign
    // In the first row "a" and e acute take 3 bytes and the euro sign would need 3 more plus the
    // terminator, 7 in all. With 5 bytes the result is those 3 bytes and a NUL. For UTF-16LE, 6
    // bytes hold two units and the terminator; a seventh byte cannot hold half a unit. One byte
    // leaves room for a single NUL byte only.
    const Case cases[] = {
        {"UTF-8", 5, std::string("a\xC3\xA9\0", 4)}, // the euro sign would be cut in half
        {"UTF-8", 1, std::string("\0", 1)},
        {"UTF-16LE", 6, std::string("a\0\xE9\0\0\0", 6)},
        {"UTF-16LE", 7, std::string("a\0\xE9\0\0\0", 6)},
        {"UTF-16LE", 1, std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " into " + std::to_string(c.size));
        char target[16];
        memset(target, 'X', sizeof target);
        EXPECT_FALSE(OrvCharset_Convert(source.data(), source.size(), "UTF-8", target, c.size, c.to));
        EXPECT_EQ(std::string(target, c.kept.size()), c.kept);
        // The array is larger than any size in the table, so bytes from c.size on must still hold
        // the fill.
        for (size_t i = c.size; i < sizeof target; ++i)
            ASSERT_EQ(target[i], 'X') << "written past the size at " << i;
    }
    // A surrogate pair is never split.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // Four bytes would hold the pair without a terminator, or its first half with one. Neither is
    // accepted, so only the two-byte terminator is expected.
    char target[4];
    EXPECT_FALSE(OrvCharset_Convert(emoji.data(), emoji.size(), "UTF-8", target, sizeof target, "UTF-16LE"));
    EXPECT_EQ(std::string(target, 2), std::string("\0\0", 2));
}

} // namespace
