/*
 * Makes, formats and parses GUIDs held as 16 raw bytes. Creation fills the bytes through
 * FillRandom and then stamps the version and variant bits; both text outputs go through FormatGuid
 * and differ only in the digit table they hand it. Formatter and parser share IsHyphenPosition, so
 * the two always agree on the layout.
 */
#include "foundation/orv/OrvGuid.h"

#include "foundation/DebugLog.h"
#include "foundation/orv/OrvError.h"
#include "foundation/orv/OrvRandom.h"

#include <algorithm>
#include <cstring>

ORV_DBG_MODULE("PortableLibrary");

namespace {

// Positions of the hyphens in the text form.
bool IsHyphenPosition(size_t position)
{
    return position == 8 || position == 13 || position == 18 || position == 23;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string FormatGuid(const OrvGuid& guid, const char* digits)
{
    std::string text;
    text.reserve(kOrvGuidTextLength);
    for (size_t i = 0; i < sizeof guid.bytes; ++i) {
        // The length so far is the position of the next character, so no counter is needed: after
        // four bytes it is 8 and a hyphen goes in, after two more bytes it is 13 and the next one
        // follows.
        if (IsHyphenPosition(text.size()))
            text += '-';
        text += digits[guid.bytes[i] >> 4];
        text += digits[guid.bytes[i] & 0x0F];
    }
    return text;
}

const char kLowerDigits[] = "0123456789abcdef";
const char kUpperDigits[] = "0123456789ABCDEF";

} // namespace

bool OrvGuid::operator==(const OrvGuid& other) const
{
    return memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

bool OrvGuid::IsNil() const
{
    return *this == OrvGuid{};
}

bool OrvGuid_Create(OrvGuid& guid)
{
    if (!orv_detail::FillRandom(guid.bytes, sizeof guid.bytes)) {
        KTXLOG("No random bytes for a new GUID: %s", OrvError_GetLastErrorText().c_str());
        guid = OrvGuid{};
        return false;
    }
    // Version 4 (random) and the variant of RFC 4122; with these bits set the
    // GUID can never be the nil GUID.
    guid.bytes[6] = uint8_t((guid.bytes[6] & 0x0F) | 0x40);
    // Keeps the low six bits and forces the top two to binary 10: 0xFF becomes 0xBF, 0x00 becomes
    // 0x80.
    guid.bytes[8] = uint8_t((guid.bytes[8] & 0x3F) | 0x80);
    return true;
}

std::string OrvGuid_CreateString()
{
    OrvGuid guid;
    if (!OrvGuid_Create(guid))
        return std::string();
    return FormatGuid(guid, kUpperDigits);
}

std::string OrvGuid_ToString(const OrvGuid& guid)
{
    return FormatGuid(guid, kLowerDigits);
}

int OrvGuid_ToBuffer(const OrvGuid& guid, char* buffer, size_t size)
{
    if (!buffer)
        return kOrvGuidNullBuffer;
    if (size == 0)
        return kOrvGuidBufferTooSmall;
    const std::string text = OrvGuid_ToString(guid);
    // One byte is kept for the terminator: a size of 10 copies 9 characters. The subtraction
    // cannot wrap, as size 0 has returned above.
    const size_t length = std::min(text.size(), size - 1);
    memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length == text.size() ? kOrvGuidOk : kOrvGuidBufferTooSmall;
}

bool OrvGuid_FromString(const char* text, OrvGuid& guid)
{
    if (!text || strnlen(text, kOrvGuidTextLength + 1) != kOrvGuidTextLength)
        return false;
    OrvGuid parsed{};
    size_t byte = 0;
    for (size_t position = 0; position < kOrvGuidTextLength;) {
        if (IsHyphenPosition(position)) {
            if (text[position] != '-')
                return false;
            ++position;
            continue;
        }
        const int high = HexValue(text[position]);
        // Reading one character ahead stays inside the text: each group has an even number of
        // digits, so a pair never spans a hyphen or the end.
        const int low = HexValue(text[position + 1]);
        if (high < 0 || low < 0)
            return false;
        parsed.bytes[byte++] = uint8_t(high << 4 | low);
        position += 2;
    }
    guid = parsed;
    return true;
}
