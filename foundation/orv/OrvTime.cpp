#include "foundation/orv/OrvTime.h"

#include "foundation/DebugLog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

ORV_DBG_MODULE("PortableLibrary");

namespace {

std::atomic<int> gEpochSelector{0};

// Formats the time with "%Y-%m-%d %H:%M:%S" as UTC or local time into a
// 30-byte work buffer; empty when the calendar cannot express the time.
void FormatDateTime(int64_t time, bool utc, char (&text)[30])
{
    text[0] = '\0';
    const time_t value = static_cast<time_t>(time);
    if (static_cast<int64_t>(value) != time)
        return;
    struct tm parts;
    if (!(utc ? gmtime_r(&value, &parts) : localtime_r(&value, &parts)))
        return;
    if (strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        text[0] = '\0';
}

} // namespace

int64_t OrvTime_Now()
{
    return static_cast<int64_t>(::time(nullptr));
}

const char* OrvTime_FormatNow(char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return "---";
    buffer[0] = '\0';
    const time_t now = ::time(nullptr);
    struct tm parts;
    if (!localtime_r(&now, &parts))
        return buffer;
    // strftime leaves nothing usable when the text does not fit, so it
    // formats into a work buffer first and the copy is cut to size.
    char text[256];
    if (strftime(text, sizeof text, "%x, %X", &parts) == 0)
        return buffer;
    snprintf(buffer, size, "%s", text);
    return buffer;
}

const char* OrvTime_FormatUtcAndLocal(int64_t time, char* buffer)
{
    if (!buffer)
        return "";
    char utc[30] = "";
    char local[30] = "";
    int64_t shifted = 0;
    if (!__builtin_add_overflow(time, OrvTime_EpochOffset(OrvTime_GetEpoch()), &shifted)) {
        FormatDateTime(shifted, true, utc);
        FormatDateTime(shifted, false, local);
    }
    // Years beyond 9999 make the text longer than the buffer: it is cut.
    const std::string text = std::string(utc) + " (UTC) " + local + " (Local)";
    const size_t length = std::min(text.size(), kOrvTimeUtcAndLocalSize - 1);
    memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return buffer;
}

void OrvTime_DumpTime(int64_t time, const char* label)
{
    const int64_t now = OrvTime_Now();
    char timeText[kOrvTimeUtcAndLocalSize];
    char nowText[kOrvTimeUtcAndLocalSize];
    // Wrapping subtraction: a far-off time must not overflow.
    const auto difference = static_cast<long long>(static_cast<uint64_t>(now) - static_cast<uint64_t>(time));
    KTXLOG("%s: UTC_time: %s ; now: %s ; diff: %lld secs", label ? label : "",
           OrvTime_FormatUtcAndLocal(time, timeText), OrvTime_FormatUtcAndLocal(now, nowText), difference);
}

int64_t OrvTime_EpochOffset(int selector)
{
    switch (selector) {
    case -3:
        return -11644473600LL; // 1601-01-01
    case -2:
        return -2209161600LL; // 1899-12-30
    case -1:
        return -2082844800LL; // 1904-01-01
    case 1:
        return 315532800LL; // 1980-01-01
    case 2:
        return 315964800LL; // 1980-01-06
    case 3:
        return 978307200LL; // 2001-01-01
    default:
        return 0; // 1970-01-01, and any selector without an epoch
    }
}

int64_t OrvTime_EpochDifference(int selector)
{
    return OrvTime_EpochOffset(selector) - OrvTime_EpochOffset(OrvTime_GetEpoch());
}

int OrvTime_GetEpoch()
{
    return gEpochSelector.load(std::memory_order_relaxed);
}

void OrvTime_SetEpoch(int selector)
{
    gEpochSelector.store(selector, std::memory_order_relaxed);
}
