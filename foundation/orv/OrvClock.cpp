/*
 * Reads the system clocks as microsecond counts, formats the local time of day, checks UTF-8 and
 * fills IPv4 socket addresses. The wall-clock functions all go through OrvTime_GetTimeUs, and the
 * formatter reduces its local count to a time of day by arithmetic alone. The monotonic clock is
 * read separately, and its values cannot be compared with wall-clock ones.
 */
#include "foundation/orv/OrvClock.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Widens the seconds before multiplying and drops the part below a microsecond: 1 s and 999999 ns
// give 1000999.
int64_t toMicroseconds(const timespec& inTime)
{
    return int64_t(inTime.tv_sec) * 1000000 + inTime.tv_nsec / 1000;
}

// Floor division, so that times before 1970 still give a time of day in range.
int64_t floorDiv(int64_t inValue, int64_t inDivisor)
{
    // C++ division rounds toward zero, so -1 / 1000 is 0 with remainder -1, and the correction
    // gives -1. The divisor must be positive.
    const int64_t quotient = inValue / inDivisor;
    return (inValue % inDivisor < 0) ? quotient - 1 : quotient;
}

} // namespace

// Gives 0 when the clock cannot be read, and plain UTC when the zone conversion fails.
int64_t OrvTime_GetTimeUs(bool inLocal)
{
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return 0;
    int64_t result = toMicroseconds(now);
    if (inLocal) {
        tm parts{};
        const time_t seconds = now.tv_sec;
        if (localtime_r(&seconds, &parts))
            result += int64_t(parts.tm_gmtoff) * 1000000;
    }
    return result;
}

int64_t OrvTime_GetLocalTimeUs()
{
    return OrvTime_GetTimeUs(true);
}

int64_t OrvTime_GetUtcTimeUs()
{
    // Zero is the failure value of OrvTime_GetTimeUs, so it leads to a second reading through the
    // local path.
    const int64_t utc = OrvTime_GetTimeUs(false);
    return utc != 0 ? utc : OrvTime_GetLocalTimeUs();
}

int64_t OrvTime_GetMonotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return toMicroseconds(now);
}

const char* OrvTime_FormatClock(char* inBuffer, size_t inSize)
{
    if (!inBuffer)
        return "---";
    if (inSize == 0)
        return inBuffer;
    const int64_t localUs = OrvTime_GetLocalTimeUs();
    const int64_t ms = floorDiv(localUs, 1000);
    // Stays within 0 to 86399999 even before 1970: for ms = -1 the floor is -1 day, which leaves
    // 86399999, shown as 23:59:59.999.
    const int64_t dayMs = ms - floorDiv(ms, 86400000) * 86400000;
    const int hours = int(dayMs / 3600000);
    const int minutes = int(dayMs / 60000 % 60);
    const int seconds = int(dayMs / 1000 % 60);
    const int milliseconds = int(dayMs % 1000);
    // The whole text takes 14 bytes with its terminator; snprintf cuts it for a smaller buffer.
    snprintf(inBuffer, inSize, "%02d:%02d:%02d.%03d ", hours, minutes, seconds, milliseconds);
    return inBuffer;
}

bool OrvString_IsValidUtf8(const char* inBytes, size_t inLength)
{
    if (inLength == 0)
        return true;
    if (!inBytes)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(inBytes);
    size_t i = 0;
    while (i < inLength) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t count;
        // Only the second byte has a range that depends on the lead byte; the loop further down
        // checks later bytes for the plain 80..BF form.
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false; // continuation byte, overlong C0/C1 or F5..FF
        }
        // Tested before any following byte is read: a lead E2 at index 4 of 6 bytes has 1 byte
        // after it but needs 2.
        if (inLength - i - 1 < count)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k <= count; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += count + 1;
    }
    return true;
}

bool OrvNet_MakeIPv4Address(const char* inDotted, uint16_t inPort, sockaddr_in* outAddress)
{
    if (!inDotted || !outAddress)
        return false;
    // The address is cleared and given its family and port before the text is parsed, so a
    // malformed text still changes it.
    memset(outAddress, 0, sizeof *outAddress);
    outAddress->sin_family = AF_INET;
    outAddress->sin_port = htons(inPort);
    return inet_pton(AF_INET, inDotted, &outAddress->sin_addr) == 1;
}
