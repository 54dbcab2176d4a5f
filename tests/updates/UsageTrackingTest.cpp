// The usage statistics: "Cache.db" is created in the data folder with its
// table, and a recorded action can be read back.
#include "updates/KTXUsageTracking.h"

#include "foundation/KTXApplicationInformation.h"
#include "foundation/orv/OrvClock.h"
#include "foundation/orv/OrvFile.h"
#include "foundation/orv/OrvSQLite.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Before main: "Cache.db" must not land in the user's own data folder.
struct PrivateData
{
    QTemporaryDir folder;
    PrivateData() { qputenv("XDG_DATA_HOME", folder.path().toUtf8()); }
};
const PrivateData gPrivateData;

struct Row
{
    int64_t timestamp;
    std::string type;
};

std::vector<Row> rows()
{
    OrvSQLiteDB database(KTXApplicationInformation::GetCacheDatabasePath(), "", 0, 0, nullptr);
    std::vector<Row> found;
    auto results = database.CreateResultSet("SELECT TIMESTAMP, TYPE FROM actions ORDER BY TIMESTAMP, rowid;");
    while (results && results->Next())
        found.push_back({results->GetInt64ForColumnNumber(0), results->GetStringForColumnNumber(1)});
    return found;
}

} // namespace

TEST(UsageTrackingTest, RecordsActionsButNotNavigationOrEmptyIdentifiers)
{
    LogCapture log;
    const std::string path = KTXApplicationInformation::GetCacheDatabasePath();
    ASSERT_FALSE(OrvFile_FileExists(path));
    KTXUsageTracking* tracker = KTXUsageTracking::instance();
    ASSERT_EQ(KTXUsageTracking::instance(), tracker);
    EXPECT_TRUE(OrvFile_FileExists(path));
    EXPECT_TRUE(log.contains("Creating Cache.db"));
    EXPECT_FALSE(log.contains("Failed to create Cache.db"));

    const int64_t before = OrvTime_GetLocalTimeUs() / 1000;
    tracker->RecordAction("com.korvain.tessalypad.obs.stream");
    for (const char* skipped : kBuiltinStatsExcludedActions)
        tracker->RecordAction(skipped);
    tracker->RecordAction("");
    tracker->RecordAction("com.example.plugin.action");
    const int64_t after = OrvTime_GetLocalTimeUs() / 1000;

    const std::vector<Row> recorded = rows();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].type, "com.korvain.tessalypad.obs.stream");
    EXPECT_EQ(recorded[1].type, "com.example.plugin.action");
    for (const Row& row : recorded) {
        EXPECT_GE(row.timestamp, before);
        EXPECT_LE(row.timestamp, after);
    }
}
