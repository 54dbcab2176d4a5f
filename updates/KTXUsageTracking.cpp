#include "updates/KTXUsageTracking.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/orv/OrvClock.h"
#include "foundation/orv/OrvFile.h"
#include "foundation/orv/OrvSQLite.h"

ORV_DBG_MODULE("KTXUsageTracking")

namespace {

constexpr char kCreateActionsTable[] =
    "CREATE TABLE actions (TIMESTAMP INTEGER, TYPE STRING, PRIMARY KEY (TIMESTAMP, TYPE));";
constexpr char kInsertAction[] = "INSERT OR REPLACE INTO actions (TIMESTAMP,TYPE) VALUES (?,?);";

} // namespace

KTXUsageTracking* KTXUsageTracking::instance()
{
    static KTXUsageTracking* tracker = new KTXUsageTracking();
    return tracker;
}

KTXUsageTracking::KTXUsageTracking()
{
    const std::string path = KTXApplicationInformation::GetCacheDatabasePath();
    if (!OrvFile_FileExists(path))
        KTXLOG("Creating Cache.db");
    mDatabase = std::make_unique<OrvSQLiteDB>(path, kCreateActionsTable, 0, 0, nullptr);
    if (!OrvFile_FileExists(path))
        KTXLOG("Failed to create Cache.db");
}

KTXUsageTracking::~KTXUsageTracking() = default;

void KTXUsageTracking::RecordAction(const std::string& identifier)
{
    if (identifier.empty())
        return;
    for (const char* excluded : kBuiltinStatsExcludedActions)
        if (identifier == excluded)
            return;
    const int64_t nowMs = OrvTime_GetLocalTimeUs() / 1000;
    mDatabase->ExecuteQuery(kInsertAction, {nowMs, identifier});
}
