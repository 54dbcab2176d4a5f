// The local usage statistics: which actions the user triggers and how often
// the main window is opened, one row per event in the table "actions"
// (TIMESTAMP, TYPE) of "Cache.db" in the per-user data folder, and the
// one-line usage summary of the last 30 days that the client identification
// report carries. Nothing else reads the database.
//
// A process-wide singleton created on the first call of instance (which
// opens the database, creating it when missing, and removes rows older than
// 32 days) and kept open until the process ends. GUI thread only.
//
// The number of keypads ("dev") comes from the multi-device model manager,
// a layer above this one: the start-up hands its device list over through
// SetDeviceIdsSource. Without a source the count is 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class OrvSQLiteDB;
class OrvSQLiteResults;
struct sqlite3;

class KTXUsageTracking
{
public:
    using DeviceIdsSource = std::function<std::vector<std::string>()>;

    static KTXUsageTracking* instance();

    // Records one use of the action: its identifier with the current local
    // wall-clock time in milliseconds. Empty identifiers and the navigation,
    // routine and brightness actions are not recorded. Two events of one
    // identifier in the same millisecond are one row.
    void RecordAction(const std::string& identifier);
    // Records one opening of the main window ("internal.MainWindowOpened").
    void RecordMainWindowOpened();

    // The summary text "dev=..@@@apprun=..@@@d1act=..@@@...@@@topact1=.."
    // of the last 30 days; removes rows older than 32 days afterwards.
    std::string GetUsageSummary();
    // Seconds since the tracker was made. A system clock set back before the
    // start time makes the start time now (logged) and gives 0.
    int64_t GetUptimeInSeconds();

    // Where "dev" comes from: the device ids the multi-device model manager
    // knows (empty ids are not counted). An empty function counts 0.
    void SetDeviceIdsSource(DeviceIdsSource source);

private:
    friend void KTXUsageTracking_ResetForTesting();
    friend std::string KTXUsageTracking_ActionCodeForTesting(const std::string& identifier);

    KTXUsageTracking();
    ~KTXUsageTracking();

    void BuildActionCodeMap();
    std::string GetActionCode(const std::string& identifier) const;
    int64_t CountActionsBetween(int64_t from, int64_t to);
    int64_t CountMainWindowOpenedBetween(int64_t from, int64_t to);
    // Types and counts, most used first, at most 10.
    std::vector<std::pair<std::string, int64_t>> GetTopActionsBetween(int64_t from, int64_t to);
    void PurgeOldRecords(int64_t nowMs);
    static void AppendSummaryField(std::string& summary, const std::string& name, const std::string& value,
                                   bool separator);
    int64_t CountBetween(const char* query, int64_t from, int64_t to);
    void InsertEvent(const std::string& type);
    int CountDevices() const;

    std::unique_ptr<OrvSQLiteDB> mDatabase;
    // The INSERT, prepared once; made again after a failed step.
    std::unique_ptr<OrvSQLiteResults> mInsert;
    sqlite3* mInsertHandle = nullptr;
    int64_t mStartTime = 0; // system seconds since 1970
    std::map<std::string, int> mActionCodes;
    DeviceIdsSource mDeviceIds;
};

// The identifiers that are never recorded.
inline constexpr const char* kBuiltinStatsExcludedActions[] = {
    "com.korvain.tessalypad.system.keybrightness", "com.korvain.tessalypad.profile.rotate",
    "com.korvain.tessalypad.profile.backtoparent", "com.korvain.tessalypad.profile.openchild",
    "com.korvain.tessalypad.multiactions.routine", "com.korvain.tessalypad.multiactions.delay",
};
