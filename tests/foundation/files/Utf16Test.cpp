// UTF-8 and UTF-16 conversion, and the refusal of text that is not valid.
#include "foundation/orv/OrvUtf16.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

TEST(Utf16, RoundTrips)
{
    const std::pair<std::string, std::u16string> cases[] = {
        {"", u""},
        {"ascii", u"ascii"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         u"Gr\u00FC\u00DFe"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"}, // outside the basic plane: a surrogate pair
        {"\xEF\xBB\xBFx", u"\uFEFFx"},       // a leading byte-order mark is kept as text
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrvUtf16_FromUtf8(c.first), c.second) << c.first;
        EXPECT_EQ(OrvUtf16_ToUtf8(c.second), c.first) << c.first;
    }
}

TEST(Utf16, RefusesInvalidText)
{
    const std::string badUtf8[] = {
        "\xFF", // never a UTF-8 byte
        "a\x80"
        "b",                // continuation without a lead
        "\xC3",             // cut off
        "\xC0\xAF",         // overlong "/"
        "\xED\xA0\x80",     // an encoded surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
    };
    for (const std::string& text : badUtf8)
        EXPECT_THROW(OrvUtf16_FromUtf8(text), std::range_error) << text;

    const std::u16string badUtf16[] = {
        std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00)),
        u"a" + std::u16string(1, char16_t(0xD83D)),
        std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, // the pair's halves swapped
    };
    for (const std::u16string& text : badUtf16)
        EXPECT_THROW(OrvUtf16_ToUtf8(text), std::range_error);
}

} // namespace
