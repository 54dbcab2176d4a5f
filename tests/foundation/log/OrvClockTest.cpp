#include "foundation/orv/OrvClock.h"

#include "LogTestSupport.h"

#include <QDateTime>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

// Sets the time zone for the life of the object.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* inZone)
    {
        const char* old = getenv("TZ");
        mHadOld = old != nullptr;
        if (old)
            mOld = old;
        setenv("TZ", inZone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (mHadOld)
            setenv("TZ", mOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool mHadOld = false;
    std::string mOld;
};

constexpr int64_t kSecondUs = 1000000;

} // namespace

TEST(OrvClock, Utf8Validity)
{
    struct Case
    {
        const char* bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"\xE2\x82\xAC", true},      // euro sign
        {"\xC2\x80\xDF\xBF", true},  // smallest and largest two-byte forms
        {"\xED\x9F\xBF", true},      // just below the surrogates
        {"\xEF\xBF\xBF", true},      // U+FFFF
        {"\xF0\x9F\x98\x80", true},  // four bytes
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC0\x80", false},         // overlong NUL
        {"\xC1\xBF", false},         // overlong
        {"\xE0\x80\x80", false},     // overlong three-byte form
        {"\xF0\x80\x80\x80", false}, // overlong four-byte form
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xF5\x80\x80\x80", false}, // no such lead byte
        {"\x80", false},             // lone continuation byte
        {"a\xE2\x82", false},        // cut by the end of the block
        {"\xE2\x28\xA1", false},     // second byte is no continuation
        {"\xE2\x82\x28", false},     // third byte is no continuation
        {"\xFF", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrvString_IsValidUtf8(c.bytes, strlen(c.bytes)), c.valid) << testing::PrintToString(c.bytes);

    // The length, not a terminator, ends the block.
    EXPECT_FALSE(OrvString_IsValidUtf8("\xE2\x82\xAC", 2));
    EXPECT_TRUE(OrvString_IsValidUtf8("ab\0cd", 5));
    EXPECT_TRUE(OrvString_IsValidUtf8(nullptr, 0));
}

TEST(OrvClock, UtcTimeIsTheSystemTime)
{
    const int64_t before = QDateTime::currentMSecsSinceEpoch() * 1000;
    const int64_t utc = OrvTime_GetUtcTimeUs();
    const int64_t after = QDateTime::currentMSecsSinceEpoch() * 1000;
    EXPECT_NE(utc, 0);
    EXPECT_GE(utc, before - 1000);
    EXPECT_LE(utc, after + 1000);
    EXPECT_EQ(OrvTime_GetTimeUs(false) / kSecondUs, utc / kSecondUs);
}

// The local clock is the local wall-clock time counted as if it were UTC,
// so it runs ahead of UTC east of Greenwich and behind it west of it.
TEST(OrvClock, LocalTimeAddsTheZoneOffset)
{
    const struct
    {
        const char* zone;
        int64_t offsetSeconds;
    } cases[] = {{"UTC0", 0}, {"<+0530>-5:30", 5 * 3600 + 1800}, {"<-03>3", -3 * 3600}};
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        const int64_t utc = OrvTime_GetUtcTimeUs();
        const int64_t local = OrvTime_GetLocalTimeUs();
        EXPECT_NEAR(double(local - utc), double(c.offsetSeconds * kSecondUs), double(kSecondUs)) << c.zone;
        EXPECT_NEAR(double(OrvTime_GetTimeUs(true) - utc), double(c.offsetSeconds * kSecondUs), double(kSecondUs));
    }
}

TEST(OrvClock, MonotonicClockNeverGoesBack)
{
    int64_t previous = OrvTime_GetMonotonicUs();
    EXPECT_GT(previous, 0);
    for (int i = 0; i < 1000; ++i) {
        const int64_t now = OrvTime_GetMonotonicUs();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(OrvClock, FormatClockShowsTheLocalTimeOfDay)
{
    ScopedTimeZone zone("<+0530>-5:30");
    char text[32];
    std::string clock;
    std::string expected;
    // Read the clock between two readings of the same minute.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString before = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"));
        clock = OrvTime_FormatClock(text, sizeof text);
        expected = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm")).toStdString();
        if (before.toStdString() == expected)
            break;
    }
    EXPECT_TRUE(matchesPattern(clock, R"(\d\d:\d\d:\d\d\.\d\d\d )")) << clock;
    EXPECT_EQ(clock.substr(0, 5), expected);
    EXPECT_EQ(OrvTime_FormatClock(text, sizeof text), text);

    char small[5];
    memset(small, 'x', sizeof small);
    OrvTime_FormatClock(small, sizeof small);
    EXPECT_EQ(strlen(small), 4u);
    EXPECT_EQ(small[2], ':');
    EXPECT_STREQ(OrvTime_FormatClock(nullptr, 10), "---");
}

TEST(OrvClock, MakeIPv4Address)
{
    const struct
    {
        const char* text;
        bool ok;
    } cases[] = {
        {"127.0.0.1", true}, {"255.255.255.255", true}, {"0.0.0.0", true},   {"localhost", false},
        {"1.2.3", false},    {"1.2.3.256", false},      {" 1.2.3.4", false}, {"", false},
    };
    for (const auto& c : cases) {
        sockaddr_in address;
        memset(&address, 0xAA, sizeof address);
        EXPECT_EQ(OrvNet_MakeIPv4Address(c.text, 514, &address), c.ok) << c.text;
        EXPECT_EQ(address.sin_family, AF_INET);
        EXPECT_EQ(address.sin_port, htons(514));
        for (unsigned char byte : address.sin_zero)
            EXPECT_EQ(byte, 0);
    }
    sockaddr_in address{};
    ASSERT_TRUE(OrvNet_MakeIPv4Address("10.1.2.3", 5140, &address));
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), 0x0A010203u);
    EXPECT_EQ(ntohs(address.sin_port), 5140);
    EXPECT_FALSE(OrvNet_MakeIPv4Address(nullptr, 514, &address));
    EXPECT_FALSE(OrvNet_MakeIPv4Address("10.1.2.3", 514, nullptr));
}
