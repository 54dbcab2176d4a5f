// The local usage statistics: which actions the user triggers, one row per
// event in the table "actions" (TIMESTAMP, TYPE) of "Cache.db" in the
// per-user data folder.
//
// A process-wide singleton created on the first call of instance (which
// opens the database, creating it when missing) and kept open until the
// process ends. GUI thread only.
#pragma once

#include <memory>
#include <string>

class OrvSQLiteDB;

class KTXUsageTracking
{
public:
    static KTXUsageTracking* instance();

    // Records one use of the action: its identifier with the current local
    // wall-clock time in milliseconds. Empty identifiers and the navigation,
    // routine and brightness actions are not recorded. Two events of one
    // identifier in the same millisecond are one row.
    void RecordAction(const std::string& identifier);

private:
    KTXUsageTracking();
    ~KTXUsageTracking();

    std::unique_ptr<OrvSQLiteDB> mDatabase;
};

// The identifiers that are never recorded.
inline constexpr const char* kBuiltinStatsExcludedActions[] = {
    "com.korvain.tessalypad.system.keybrightness", "com.korvain.tessalypad.profile.rotate",
    "com.korvain.tessalypad.profile.backtoparent", "com.korvain.tessalypad.profile.openchild",
    "com.korvain.tessalypad.multiactions.routine", "com.korvain.tessalypad.multiactions.delay",
};
