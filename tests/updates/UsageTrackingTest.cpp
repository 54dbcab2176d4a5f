// The usage statistics: what is recorded in "Cache.db", the summary text of
// seeded rows with its bounds, the action codes, the purge of old rows (with
// a summary and when the tracker is made), the uptime with a clock set back,
// and a corrupt database that is built afresh.
#include "updates/KTXUpdatesClockTesting.h"
#include "updates/KTXUsageTracking.h"
#include "updates/KTXUsageTrackingTesting.h"

#include "UpdatesTestSupport.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/orv/OrvFile.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace updatestest;

namespace {

constexpr int64_t kStartSeconds = 1771156800; // system seconds when the tracker is made
constexpr int64_t kHourS = 3600;
constexpr int64_t kDayS = 86400;
constexpr int64_t kDayMs = 86400000;
const std::string kPrefix = "com.korvain.tessalypad.";

class UsageTrackingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KTXUsageTracking_ResetForTesting();
        path = KTXApplicationInformation::GetCacheDatabasePath();
        OrvFile_DeleteFile(path);
        OrvFile_DeleteFile(path + "-journal");
        KTXUpdatesClock_SetLocalTimeForTesting(baseLocalTime());
        KTXUpdatesClock_SetSystemSecondsForTesting(kStartSeconds);
    }
    void TearDown() override
    {
        KTXUsageTracking_ResetForTesting();
        KTXUpdatesClock_SetLocalTimeForTesting(QDateTime());
        KTXUpdatesClock_SetSystemSecondsForTesting(std::nullopt);
    }

    static KTXUsageTracking* tracker() { return KTXUsageTracking::instance(); }
    // Records the action secondsAgo before the base time, then puts the
    // clock back to the base time.
    static void recordAgo(int64_t secondsAgo, const std::string& identifier)
    {
        KTXUpdatesClock_SetLocalTimeForTesting(baseLocalTime().addSecs(-secondsAgo));
        if (identifier == "window")
            tracker()->RecordMainWindowOpened();
        else
            tracker()->RecordAction(identifier);
        KTXUpdatesClock_SetLocalTimeForTesting(baseLocalTime());
    }
    static std::vector<std::string> types()
    {
        std::vector<std::string> found;
        for (const Row& row : rows())
            found.push_back(row.type);
        return found;
    }

    std::string path;
};

TEST_F(UsageTrackingTest, RecordsActionsButNotNavigationOrEmptyIdentifiers)
{
    LogCapture log;
    ASSERT_FALSE(OrvFile_FileExists(path));
    KTXUsageTracking* first = tracker();
    ASSERT_EQ(tracker(), first);
    EXPECT_TRUE(OrvFile_FileExists(path));
    EXPECT_TRUE(log.contains("Creating Cache.db"));
    EXPECT_FALSE(log.contains("Failed to create Cache.db"));

    first->RecordAction(kPrefix + "obs.stream");
    first->RecordAction(kPrefix + "obs.stream"); // the same millisecond: one row
    for (const char* skipped : kBuiltinStatsExcludedActions)
        first->RecordAction(skipped);
    first->RecordAction("");
    first->RecordAction("com.example.it's \"quoted\"; DROP TABLE actions;--");
    first->RecordMainWindowOpened();

    const std::vector<Row> recorded = rows();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_THAT(types(), ::testing::UnorderedElementsAre(kPrefix + "obs.stream",
                                                         "com.example.it's \"quoted\"; DROP TABLE actions;--",
                                                         "internal.MainWindowOpened"));
    for (const Row& row : recorded)
        EXPECT_EQ(row.timestamp, localMs(baseLocalTime()));
}

// Seeded over 40 days: counts of 1, 7 and 30 days, window openings apart
// from actions, the top list by count, the device count without empty ids,
// and the purge of rows older than 32 days after the summary.
TEST_F(UsageTrackingTest, SummaryOfSeededRows)
{
    recordAgo(1 * kHourS, kPrefix + "obs.stream");
    recordAgo(2 * kHourS, kPrefix + "obs.stream");
    recordAgo(5 * kHourS, kPrefix + "system.hotkey");
    recordAgo(3 * kDayS, kPrefix + "obs.stream");
    recordAgo(6 * kDayS, kPrefix + "system.hotkey");
    recordAgo(20 * kDayS, kPrefix + "obs.stream");
    recordAgo(25 * kDayS, "abc");
    recordAgo(600, "window");
    recordAgo(8 * kDayS, "window");
    recordAgo(31 * kDayS, kPrefix + "obs.scene"); // kept, but older than 30 days
    recordAgo(40 * kDayS, kPrefix + "obs.scene"); // purged
    recordAgo(2 * kHourS, kPrefix + "profile.openchild");
    ASSERT_EQ(rows().size(), 11u);

    tracker()->SetDeviceIdsSource([] { return std::vector<std::string>{"@(1)[4617/1/A]", "", "@(1)[4617/1/B]"}; });
    KTXUpdatesClock_SetSystemSecondsForTesting(kStartSeconds + 5400);
    EXPECT_EQ(tracker()->GetUsageSummary(), "dev=2@@@apprun=5400@@@d1act=3@@@d7act=5@@@d30act=7@@@d1win=1@@@d7win=1@@@"
                                            "d30win=2@@@topact1=14@@@topact2=23@@@topact3=c5458");
    EXPECT_EQ(rows().size(), 10u);
    EXPECT_EQ(rows().front().timestamp, localMs(baseLocalTime()) - 31 * kDayMs);
}

// Both bounds of the counts are inclusive; the purge keeps a row of exactly
// 32 days and removes one a millisecond older.
TEST_F(UsageTrackingTest, BoundsOfCountsAndPurge)
{
    tracker();
    const int64_t now = localMs(baseLocalTime());
    insertRow(now, kPrefix + "obs.scene");
    insertRow(now - kDayMs, kPrefix + "obs.record");
    insertRow(now - kDayMs - 1, kPrefix + "obs.source");
    insertRow(now - 30 * kDayMs, kPrefix + "twitch.playad");
    insertRow(now - 30 * kDayMs - 1, kPrefix + "twitch.viewers");
    insertRow(now - 32 * kDayMs, kPrefix + "xsplit.scene");
    insertRow(now - 32 * kDayMs - 1, kPrefix + "xsplit.source");
    insertRow(now + 1, kPrefix + "xsplit.record"); // beyond now: not counted

    const std::string summary = tracker()->GetUsageSummary();
    EXPECT_THAT(summary, ::testing::StartsWith("dev=0@@@apprun=0@@@d1act=2@@@d7act=3@@@d30act=4@@@d1win=0@@@"));
    EXPECT_THAT(types(),
                ::testing::ElementsAre(kPrefix + "xsplit.scene", kPrefix + "twitch.viewers", kPrefix + "twitch.playad",
                                       kPrefix + "obs.source", kPrefix + "obs.record", kPrefix + "obs.scene",
                                       kPrefix + "xsplit.record"));
}

TEST_F(UsageTrackingTest, SummaryThirtyThreeDaysLaterHasNoCountsAndRemovesTheRows)
{
    recordAgo(0, kPrefix + "obs.stream");
    recordAgo(0, "window");
    EXPECT_THAT(tracker()->GetUsageSummary(), ::testing::EndsWith("@@@d30win=1@@@topact1=14"));

    KTXUpdatesClock_SetLocalTimeForTesting(baseLocalTime().addDays(33));
    KTXUpdatesClock_SetSystemSecondsForTesting(kStartSeconds + 33 * kDayS);
    EXPECT_EQ(tracker()->GetUsageSummary(), "dev=0@@@apprun=2851200@@@d1act=0@@@d7act=0@@@d30act=0@@@d1win=0@@@"
                                            "d7win=0@@@d30win=0@@@");
    EXPECT_TRUE(rows().empty());
}

TEST_F(UsageTrackingTest, ElevenActionTypesGiveTenTopFieldsMostUsedFirst)
{
    const char* actions[] = {"obs.scene",   "obs.stream",     "twitch.playad",   "xsplit.record",
                             "system.open", "system.text",    "mixer.clear",     "twitter.tweet",
                             "obs.record",  "twitch.viewers", "livechat.message"};
    // The first is used 11 times, the last once, each use in its own millisecond.
    int64_t ago = 0;
    for (int i = 0; i < 11; ++i)
        for (int uses = 0; uses < 11 - i; ++uses)
            recordAgo(++ago, kPrefix + actions[i]);

    EXPECT_THAT(tracker()->GetUsageSummary(),
                ::testing::EndsWith("@@@d30act=66@@@d1win=0@@@d7win=0@@@d30win=0@@@topact1=10@@@topact2=14@@@"
                                    "topact3=21@@@topact4=50@@@topact5=25@@@topact6=56@@@topact7=34@@@topact8=29@@@"
                                    "topact9=13@@@topact10=16"));
}

TEST_F(UsageTrackingTest, ActionCodes)
{
    const std::pair<std::string, std::string> cases[] = {
        {kPrefix + "profile.openchild", "1"},
        {kPrefix + "rekordovue.scene", "4"},
        {kPrefix + "rekordovue.backsnaprecord", "9"},
        {kPrefix + "obs.stream", "14"},
        {kPrefix + "twitch.streamtitle", "22"},
        {kPrefix + "system.keybrightness", "28"},
        {kPrefix + "streamlabs.alert.mediasharing", "40"},
        {kPrefix + "streamlabs.spinwheel", "45"},
        {kPrefix + "xsplit.speakers", "54"},
        {kPrefix + "soundboard.stopaudioplay", "57"},
        {kPrefix + "twitter.name", "60"},
        {kPrefix + "streamlabsobs.stream", "65"},
        // Not in the table: "c" and the last eight bytes of the MD5 digest,
        // big-endian, modulo 10000.
        {"abc", "c5458"},
        {kPrefix + "multiactions.routine", "c2882"},
        {"obs.stream", "c1199"},
        {kPrefix + "OBS.stream", "c7719"},
    };
    for (const auto& [identifier, expected] : cases)
        EXPECT_EQ(KTXUsageTracking_ActionCodeForTesting(identifier), expected) << identifier;
}

// A system clock set back before the start makes the uptime 0 and starts it
// anew; start times past 2038 do not wrap.
TEST_F(UsageTrackingTest, UptimeWithClockSetBackAndPast2038)
{
    tracker();
    KTXUpdatesClock_SetSystemSecondsForTesting(kStartSeconds - 100);
    LogCapture log;
    EXPECT_THAT(tracker()->GetUsageSummary(), ::testing::StartsWith("dev=0@@@apprun=0@@@"));
    EXPECT_TRUE(log.contains("Invalid start time " + std::to_string(kStartSeconds) + " and current time " +
                             std::to_string(kStartSeconds - 100)));
    KTXUpdatesClock_SetSystemSecondsForTesting(kStartSeconds - 50);
    EXPECT_EQ(tracker()->GetUptimeInSeconds(), 50);

    KTXUsageTracking_ResetForTesting();
    const int64_t after2038 = 4102444800; // 2100-01-01
    KTXUpdatesClock_SetSystemSecondsForTesting(after2038);
    tracker();
    KTXUpdatesClock_SetSystemSecondsForTesting(after2038 + 7200);
    EXPECT_EQ(tracker()->GetUptimeInSeconds(), 7200);
}

// Without reports the rows would grow for ever: a new start removes those
// older than 32 days.
TEST_F(UsageTrackingTest, OldRowsGoWhenTheTrackerIsMade)
{
    tracker();
    const int64_t now = localMs(baseLocalTime());
    insertRow(now - 33 * kDayMs, kPrefix + "obs.scene");
    insertRow(now - 2 * kDayMs, kPrefix + "obs.stream");
    KTXUsageTracking_ResetForTesting();

    tracker();
    EXPECT_THAT(types(), ::testing::ElementsAre(kPrefix + "obs.stream"));
}

// A "Cache.db" that is no database is built afresh, at start and while open;
// recording goes on in the new file.
TEST_F(UsageTrackingTest, CorruptCacheDbIsRebuilt)
{
    writeFile(path, std::string(4096, 'x'));
    tracker()->RecordAction(kPrefix + "obs.scene");
    EXPECT_THAT(types(), ::testing::ElementsAre(kPrefix + "obs.scene"));

    // Damage met by a record (lost) and by a summary: each time the file is
    // built afresh, and the next record lands in the new file.
    writeFile(path, "SQLite format 3" + std::string(8192, '\x7f'));
    recordAgo(1, kPrefix + "obs.record");
    recordAgo(2, kPrefix + "obs.stream");
    EXPECT_THAT(types(), ::testing::ElementsAre(kPrefix + "obs.stream"));
    writeFile(path, "SQLite format 3" + std::string(8192, '\x7f'));
    EXPECT_THAT(tracker()->GetUsageSummary(), ::testing::EndsWith("@@@d30win=0@@@"));
    recordAgo(3, kPrefix + "obs.source");
    EXPECT_THAT(types(), ::testing::ElementsAre(kPrefix + "obs.source"));
}

} // namespace
