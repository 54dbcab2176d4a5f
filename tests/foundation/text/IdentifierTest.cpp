// GUIDs, MD5 sums and random numbers.
#include "foundation/orv/OrvCrypto.h"
#include "foundation/orv/OrvGuid.h"
#include "foundation/orv/OrvRandom.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>

namespace {

// Lower-case on purpose: OrvGuid_ToString writes lower-case, so its result can be compared with
// this text directly.
const char kSampleGuidText[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// The upper-case text form of a version 4 GUID.
bool IsUpperCaseVersion4Text(const std::string& text)
{
    // Index 14 is the first digit of the third group and holds the version. Index 19 starts the
    // fourth group, where the variant bits 10xx allow only 8, 9, A or B.
    if (text.size() != 36 || text[14] != '4' || !strchr("89AB", text[19]))
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !strchr("0123456789ABCDEF", text[i]))
            return false;
    }
    return true;
}

TEST(OrvGuid, CreatedGuidsAreRandomVersion4AndNeverNil)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        OrvGuid guid;
        // Fills the GUID with a known pattern so that bytes left unwritten can be noticed. An
        // untouched byte 6 would give version 10 (0xA5 >> 4) and fail the check below.
        memset(&guid, 0xA5, sizeof guid);
        ASSERT_TRUE(OrvGuid_Create(guid));
        EXPECT_FALSE(guid.IsNil());
        EXPECT_EQ(guid.bytes[6] >> 4, 4);      // version 4
        EXPECT_EQ(guid.bytes[8] & 0xC0, 0x80); // RFC 4122 variant
        // insert reports false for a text that is already in the set, so a repeat among the 1000
        // GUIDs fails here.
        EXPECT_TRUE(seen.insert(OrvGuid_ToString(guid)).second);
    }
}

// OrvGuid_CreateString writes upper-case and OrvGuid_ToString lower-case. Code that compares the
// two forms as text has to bring them to one case first.
TEST(OrvGuid, TextForms)
{
    const std::string created = OrvGuid_CreateString();
    EXPECT_TRUE(IsUpperCaseVersion4Text(created)) << created;
    EXPECT_NE(OrvGuid_CreateString(), created);

    OrvGuid guid;
    ASSERT_TRUE(OrvGuid_FromString(kSampleGuidText, guid));
    // The bytes stand in the order of the text: the leading 3f is byte 0 and the trailing 01 is
    // byte 15. A layout with a little-endian first field would have e0 in byte 0.
    EXPECT_EQ(guid.bytes[0], 0x3F);
    EXPECT_EQ(guid.bytes[15], 0x01);
    EXPECT_EQ(OrvGuid_ToString(guid), kSampleGuidText);

    // Upper-case text parses to the same GUID; text comes back lower-case.
    OrvGuid fromUpper;
    ASSERT_TRUE(OrvGuid_FromString(created.c_str(), fromUpper));
    std::string lower = created;
    // tolower is only defined for unsigned char values and EOF, hence the inner cast.
    for (char& c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(OrvGuid_ToString(fromUpper), lower);
    EXPECT_EQ(OrvGuid_ToString(OrvGuid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(OrvGuid, MalformedTextIsRefused)
{
    // Several of these have exactly 36 bytes, for example the moved hyphen, the blank and the last
    // one with a two-byte letter. They get past a length check and have to be caught by position
    // or digit.
    const char* const cases[] = {
        "",
        "3f2504e0-4f89-41d3-9a0c-0305e82c330",    // too short
        "3f2504e0-4f89-41d3-9a0c-0305e82c33011",  // too long
        "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", // braces are not part of the form
        "{3f2504e0-4f89-41d3-9a0c-0305e82c33}",   // braces within the length
        "3f2504e0f4f89-41d3-9a0c-0305e82c3301",   // a hyphen replaced
        "3f2504e-04f89-41d3-9a0c-0305e82c3301",   // a hyphen moved
        "3f2504e04f8941d39a0c0305e82c3301",       // no hyphens
        "3f2504g0-4f89-41d3-9a0c-0305e82c3301",   // not a hexadecimal digit
        "3f2504e0-4f89-41d3-9a0c-0305e82c330 ",   // a blank
        "+f2504e0-4f89-41d3-9a0c-0305e82c3301",
        "3f2504e0-4f89-41d3-9a0c-0305e82c33\xC3\xA9",
    };
    OrvGuid guid;
    // Starts from a valid GUID, so that a failed parse which overwrites even part of it is
    // noticed.
    ASSERT_TRUE(OrvGuid_FromString(kSampleGuidText, guid));
    const OrvGuid before = guid;
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(OrvGuid_FromString(text, guid));
        EXPECT_EQ(guid, before); // left as it was
    }
    // An octal escape takes at most three digits, so \000 is the NUL and the 9 after it is text.
    // The NUL sits at index 18, in place of the third hyphen.
    const char embeddedNul[] = "3f2504e0-4f89-41d3\0009a0c-0305e82c3301";
    EXPECT_FALSE(OrvGuid_FromString(embeddedNul, guid));
    EXPECT_FALSE(OrvGuid_FromString(nullptr, guid));
    EXPECT_EQ(guid, before);
}

// The full text needs 37 bytes, 36 characters and a terminator. A smaller buffer gets the part
// that fits, still terminated, together with the error code: size 9 keeps 8 characters,
// "3f2504e0".
TEST(OrvGuid, ToBufferStaysInsideTheBuffer)
{
    OrvGuid guid;
    ASSERT_TRUE(OrvGuid_FromString(kSampleGuidText, guid));
    struct Case
    {
        size_t size;
        int result;
        std::string text;
    };
    const Case cases[] = {
        {37, kOrvGuidOk, kSampleGuidText},
        {36, kOrvGuidBufferTooSmall, std::string(kSampleGuidText, 35)},
        {9, kOrvGuidBufferTooSmall, "3f2504e0"},
        {1, kOrvGuidBufferTooSmall, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[48];
        memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(OrvGuid_ToBuffer(guid, buffer, c.size), c.result);
        EXPECT_EQ(std::string(buffer), c.text);
        for (size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 'X');
    }
    // With size 0 there is no room even for a terminator, so nothing may be written.
    char untouched = 'X';
    EXPECT_EQ(OrvGuid_ToBuffer(guid, &untouched, 0), kOrvGuidBufferTooSmall);
    EXPECT_EQ(untouched, 'X');
    EXPECT_EQ(OrvGuid_ToBuffer(guid, nullptr, 37), kOrvGuidNullBuffer);
}

// The text form is upper-case hexadecimal and the byte form holds the raw 16 bytes. They are tied
// together by the first byte: "0C" in the text must be 12 in the vector.
TEST(OrvCrypto, MD5OfTheReferenceVectors)
{
    struct Case
    {
        std::string text, digest;
    };
    const Case cases[] = {
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        {std::string("a\0b", 3), "70350F6027BCE3713F6B76473084309B"}, // every byte counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OrvCrypto_MD5(c.text), c.digest);
        const std::vector<uint8_t> bytes = OrvCrypto_MD5AsByteVector_Win(c.text);
        ASSERT_EQ(bytes.size(), 16u);
        EXPECT_EQ(bytes[0], std::stoul(c.digest.substr(0, 2), nullptr, 16));
    }
    // The empty text: the digest itself exists, the text form is empty.
    const std::vector<uint8_t> empty = OrvCrypto_MD5AsByteVector_Win("");
    ASSERT_EQ(empty.size(), 16u);
    EXPECT_EQ(empty[0], 0xD4);
    EXPECT_EQ(empty[15], 0x7E);
    EXPECT_EQ(OrvCrypto_MD5(""), "");
}

TEST(OrvCrypto, MD5AsUInt64PairReadsBothHalvesBigEndian)
{
    // Both values start at 1, so the later zeros for the empty text must have been written by the
    // call.
    uint64_t high = 1, low = 1;
    OrvCrypto_MD5AsUInt64Pair("abc", high, low);
    // The first 16 hexadecimal digits of the digest text form the high half, the last 16 the low
    // half.
    EXPECT_EQ(high, 0x900150983CD24FB0ULL);
    EXPECT_EQ(low, 0xD6963F7D28E17F72ULL);
    EXPECT_EQ(low % 10000, 5458u);

    OrvCrypto_MD5AsUInt64Pair("", high, low);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 0u);
}

TEST(OrvRandom, Get32CoversEveryBit)
{
    // Each start value is neutral for its operator: 0 for OR, all ones for AND. After 64 draws a
    // bit stuck at 0 is missing from anyBits and one stuck at 1 is left in allBits. With even
    // random bits the chance of a false alarm is about 2 to the power of -58.
    uint32_t anyBits = 0, allBits = ~0u;
    for (int i = 0; i < 64; ++i) {
        const uint32_t value = OrvRandom_Get32();
        anyBits |= value;
        allBits &= value;
    }
    EXPECT_EQ(anyBits, ~0u);
    EXPECT_EQ(allBits, 0u);
}

} // namespace
