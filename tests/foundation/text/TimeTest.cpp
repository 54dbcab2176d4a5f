// Time texts, epochs and the epoch selector.
#include "foundation/orv/OrvTime.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>

namespace {

// Sets the process-wide epoch selector for one test and puts 0 back.
class EpochSelector
{
public:
    explicit EpochSelector(int selector) { OrvTime_SetEpoch(selector); }
    ~EpochSelector() { OrvTime_SetEpoch(0); }
};

TEST(OrvTime, NowIsTheSystemTime)
{
    // The clock is read before and after the call, so the test holds even when a second passes in
    // between.
    const int64_t before = time(nullptr);
    const int64_t now = OrvTime_Now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, static_cast<int64_t>(time(nullptr)));
}

TEST(OrvTime, FormatNowStaysInsideTheBuffer)
{
    char full[128];
    ASSERT_EQ(OrvTime_FormatNow(full, sizeof full), full);
    EXPECT_NE(strstr(full, ", "), nullptr) << full;

    // The size includes the terminator: 1 leaves an empty text and 5 leaves four characters. The
    // two texts are formatted at different moments, so only this short start is compared, which
    // does not contain the seconds.
    for (size_t size : {1, 5}) {
        SCOPED_TRACE(size);
        char buffer[16];
        memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(OrvTime_FormatNow(buffer, size), buffer);
        EXPECT_EQ(strlen(buffer), size - 1);
        EXPECT_EQ(std::string(buffer), std::string(full, size - 1)); // the date starts the text
        for (size_t i = size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 'X');
    }
    // With no usable buffer the result is a constant text, not null, so it can still be printed.
    EXPECT_STREQ(OrvTime_FormatNow(nullptr, 10), "---");
    char untouched = 'X';
    EXPECT_STREQ(OrvTime_FormatNow(&untouched, 0), "---");
    EXPECT_EQ(untouched, 'X');
}

// The layout is fixed for four-digit years: 19 characters of UTC time, 7 for " (UTC) ", 19 of
// local time and 8 for " (Local)", together 53. The local time itself is not compared, because it
// depends on the time zone of the machine.
TEST(OrvTime, FormatUtcAndLocal)
{
    struct Case
    {
        int64_t time;
        int epoch;
        const char* utc;
    };
    // The time counts from the selected epoch. For selector 1, which starts in 1980, 86400 + 3661
    // is one day, one hour, one minute and one second, hence 1980-01-02 01:01:01.
    const Case cases[] = {
        {0, 0, "1970-01-01 00:00:00"},  {1700000000, 0, "2023-11-14 22:13:20"},
        {0, 3, "2001-01-01 00:00:00"},  {86400 + 3661, 1, "1980-01-02 01:01:01"},
        {0, 2, "1980-01-06 00:00:00"},  {0, -1, "1904-01-01 00:00:00"},
        {0, -2, "1899-12-30 00:00:00"}, {0, -3, "1601-01-01 00:00:00"},
        {0, 42, "1970-01-01 00:00:00"}, // a selector without an epoch counts from 1970
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utc);
        EpochSelector selector(c.epoch);
        char buffer[kOrvTimeUtcAndLocalSize];
        const std::string text = OrvTime_FormatUtcAndLocal(c.time, buffer);
        EXPECT_EQ(text.substr(0, 26), std::string(c.utc) + " (UTC) ");
        EXPECT_EQ(text.size(), 53u);
        EXPECT_EQ(text.substr(45), " (Local)");
    }
    EXPECT_STREQ(OrvTime_FormatUtcAndLocal(0, nullptr), "");
}

TEST(OrvTime, FormatUtcAndLocalOfFarTimesStaysInsideTheBuffer)
{
    struct Case
    {
        int64_t time;
        int epoch;
        const char* start;
    };
    // 253402300800 is the first second of the year 10000. Times that no calendar date can express
    // leave the date empty, so the text starts directly with " (UTC) ". The last two rows add an
    // offset of the same sign to the extreme value, which plain 64-bit addition cannot hold.
    const Case cases[] = {
        {253402300800, 0, "10000-01-01 00:00:00 (UTC) "}, // five-digit years make the text longer
        {INT64_MAX, 0, " (UTC) "},                        // beyond the calendar
        {INT64_MIN, 0, " (UTC) "},
        {INT64_MAX, 3, " (UTC) "}, // the epoch's offset must not overflow
        {INT64_MIN, -3, " (UTC) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        EpochSelector selector(c.epoch);
        // Eight bytes past the documented size keep the fill pattern and reveal a write beyond it.
        char buffer[kOrvTimeUtcAndLocalSize + 8];
        memset(buffer, 'X', sizeof buffer);
        const std::string text = OrvTime_FormatUtcAndLocal(c.time, buffer);
        EXPECT_EQ(text.substr(0, strlen(c.start)), c.start);
        EXPECT_LT(text.size(), kOrvTimeUtcAndLocalSize);
        for (size_t i = kOrvTimeUtcAndLocalSize; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 'X');
        OrvTime_DumpTime(c.time, nullptr); // logs without overflowing
    }
    OrvTime_DumpTime(OrvTime_Now(), "now");
}

TEST(OrvTime, Epochs)
{
    struct Case
    {
        int selector;
        int64_t offset;
    };
    // The offset is the number of seconds from 1970 to the epoch, negative for earlier ones.
    // Selector 1 is 3652 days of 86400 seconds, 315532800, and selector 2 lies five days later.
    // Selectors outside -3 to 3 give 0; INT_MIN is included because it cannot be negated in an
    // int.
    const Case cases[] = {
        {-3, -11644473600LL},
        {-2, -2209161600LL},
        {-1, -2082844800LL},
        {0, 0},
        {1, 315532800LL},
        {2, 315964800LL},
        {3, 978307200LL},
        {4, 0},
        {-4, 0},
        {INT_MIN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(OrvTime_EpochOffset(c.selector), c.offset);
    }

    EXPECT_EQ(OrvTime_GetEpoch(), 0);
    EXPECT_EQ(OrvTime_EpochDifference(3), 978307200LL);
    // Created only now, since the checks above need selector 0. The difference is the offset of
    // the argument minus that of the current selector, here 978307200 - 315532800 = 662774400.
    EpochSelector selector(1);
    EXPECT_EQ(OrvTime_GetEpoch(), 1);
    EXPECT_EQ(OrvTime_EpochDifference(3), 978307200LL - 315532800LL);
    EXPECT_EQ(OrvTime_EpochDifference(0), -315532800LL);
}

} // namespace
