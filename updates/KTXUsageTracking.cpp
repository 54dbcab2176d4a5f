#include "updates/KTXUsageTracking.h"
#include "updates/KTXUsageTrackingTesting.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/orv/OrvCrypto.h"
#include "foundation/orv/OrvFile.h"
#include "foundation/orv/OrvSQLite.h"
#include "updates/KTXUpdatesClock.h"

ORV_DBG_MODULE("KTXUsageTracking")

namespace {

constexpr char kCreateActionsTable[] =
    "CREATE TABLE actions (TIMESTAMP INTEGER, TYPE STRING, PRIMARY KEY (TIMESTAMP, TYPE));";
constexpr char kInsertAction[] = "INSERT OR REPLACE INTO actions (TIMESTAMP,TYPE) VALUES (?,?);";
constexpr char kCountActions[] =
    "SELECT COUNT(*) FROM actions where TIMESTAMP between ? and ? AND TYPE not like 'internal.%';";
constexpr char kCountMainWindowOpened[] =
    "SELECT COUNT(*) FROM actions where TIMESTAMP between ? and ? AND TYPE is 'internal.MainWindowOpened';";
// Types of equal count come in the order of their identifiers.
constexpr char kTopActions[] = "SELECT COUNT(TYPE) typeCount, TYPE FROM actions where TIMESTAMP between ? and ? AND "
                               "TYPE not like 'internal.%' GROUP BY TYPE ORDER BY typeCount DESC, TYPE ASC";
constexpr char kPurge[] = "DELETE FROM actions where TIMESTAMP < ?;";
constexpr char kMainWindowOpened[] = "internal.MainWindowOpened";

constexpr int64_t kDayMs = 86400000;
constexpr int64_t kPurgeAgeMs = 32 * kDayMs;
constexpr size_t kMaxTopActions = 10;

// The action codes of the summary: the identifier after
// "com.korvain.tessalypad." at position code - 1.
constexpr const char* kActionCodes[] = {
    "profile.openchild",
    "profile.backtoparent",
    "profile.rotate",
    "rekordovue.scene",
    "rekordovue.record",
    "rekordovue.stream",
    "rekordovue.livecommentary",
    "rekordovue.screenshot",
    "rekordovue.backsnaprecord",
    "obs.scene",
    "obs.mixeraudio",
    "obs.source",
    "obs.record",
    "obs.stream",
    "twitch.chatmessage",
    "twitch.viewers",
    "twitch.subchat",
    "twitch.slowchat",
    "twitch.followerschat",
    "twitch.emotechat",
    "twitch.playad",
    "twitch.streamtitle",
    "system.hotkey",
    "system.hotkeyswitch",
    "system.open",
    "system.website",
    "system.multimedia",
    "system.keybrightness",
    "twitter.tweet",
    "livechat.message",
    "livechat.viewers",
    "livechat.playad",
    "mixer.message",
    "mixer.clear",
    "mixer.slowchat",
    "mixer.viewers",
    "streamlabs.alert",
    "streamlabs.alert.pause",
    "streamlabs.alert.mute",
    "streamlabs.alert.mediasharing",
    "streamlabs.alert.skip",
    "streamlabs.playcredits",
    "streamlabs.emptyjar",
    "streamlabs.changeprofile",
    "streamlabs.spinwheel",
    "tipeeestream.sceneelement",
    "xsplit.scene",
    "xsplit.source",
    "xsplit.mediasource",
    "xsplit.record",
    "xsplit.screenshot",
    "xsplit.output",
    "xsplit.microphone",
    "xsplit.speakers",
    "soundboard.playaudio",
    "system.text",
    "soundboard.stopaudioplay",
    "twitch.createclip",
    "twitch.openlastclip",
    "twitter.name",
    "streamlabsobs.scene",
    "streamlabsobs.mixeraudio",
    "streamlabsobs.source",
    "streamlabsobs.record",
    "streamlabsobs.stream",
};
static_assert(sizeof(kActionCodes) / sizeof(kActionCodes[0]) == 65, "65 action codes");

KTXUsageTracking* gTracker = nullptr;

} // namespace

KTXUsageTracking* KTXUsageTracking::instance()
{
    if (!gTracker)
        gTracker = new KTXUsageTracking();
    return gTracker;
}

void KTXUsageTracking_ResetForTesting()
{
    delete gTracker;
    gTracker = nullptr;
}

std::string KTXUsageTracking_ActionCodeForTesting(const std::string& identifier)
{
    return KTXUsageTracking::instance()->GetActionCode(identifier);
}

KTXUsageTracking::KTXUsageTracking()
{
    mStartTime = KTXUpdatesClock::SystemSeconds();
    BuildActionCodeMap();
    const std::string path = KTXApplicationInformation::GetCacheDatabasePath();
    if (!OrvFile_FileExists(path))
        KTXLOG("Creating Cache.db");
    mDatabase = std::make_unique<OrvSQLiteDB>(path, kCreateActionsTable, 0, 0, nullptr);
    if (!OrvFile_FileExists(path))
        KTXLOG("Failed to create Cache.db");
    // Old rows go at every start too, not only with a report: nothing else
    // would ever remove them while no report is made.
    PurgeOldRecords(KTXUpdatesClock::LocalMilliseconds());
}

KTXUsageTracking::~KTXUsageTracking()
{
    mInsert.reset(); // before the database it belongs to
}

void KTXUsageTracking::BuildActionCodeMap()
{
    mActionCodes.clear();
    int code = 1;
    for (const char* identifier : kActionCodes)
        mActionCodes[std::string("com.korvain.tessalypad.") + identifier] = code++;
}

void KTXUsageTracking::SetDeviceIdsSource(DeviceIdsSource source)
{
    mDeviceIds = std::move(source);
}

void KTXUsageTracking::RecordAction(const std::string& identifier)
{
    if (identifier.empty())
        return;
    for (const char* excluded : kBuiltinStatsExcludedActions)
        if (identifier == excluded)
            return;
    InsertEvent(identifier);
}

void KTXUsageTracking::RecordMainWindowOpened()
{
    InsertEvent(kMainWindowOpened);
}

void KTXUsageTracking::InsertEvent(const std::string& type)
{
    // The statement belongs to the connection it was prepared on: a database
    // built afresh after corruption is a new connection.
    if (!mInsert || !mInsert->HasStatement() || mInsertHandle != mDatabase->GetHandle()) {
        mInsert.reset();
        mInsertHandle = mDatabase->GetHandle();
        mInsert = mDatabase->CreateResultSet(kInsertAction);
        if (!mInsert)
            return;
    }
    if (!mInsert->BindParameters({KTXUpdatesClock::LocalMilliseconds(), type}))
        return;
    mInsert->NextWithResultCode(); // the result is not needed
    mInsert->Reset();
}

std::string KTXUsageTracking::GetUsageSummary()
{
    const int64_t now = KTXUpdatesClock::LocalMilliseconds();
    const int64_t d1 = now - kDayMs;
    const int64_t d7 = now - 7 * kDayMs;
    const int64_t d30 = now - 30 * kDayMs;

    std::string summary;
    AppendSummaryField(summary, "dev", std::to_string(CountDevices()), true);
    AppendSummaryField(summary, "apprun", std::to_string(GetUptimeInSeconds()), true);
    AppendSummaryField(summary, "d1act", std::to_string(CountActionsBetween(d1, now)), true);
    AppendSummaryField(summary, "d7act", std::to_string(CountActionsBetween(d7, now)), true);
    AppendSummaryField(summary, "d30act", std::to_string(CountActionsBetween(d30, now)), true);
    AppendSummaryField(summary, "d1win", std::to_string(CountMainWindowOpenedBetween(d1, now)), true);
    AppendSummaryField(summary, "d7win", std::to_string(CountMainWindowOpenedBetween(d7, now)), true);
    AppendSummaryField(summary, "d30win", std::to_string(CountMainWindowOpenedBetween(d30, now)), true);
    const auto top = GetTopActionsBetween(d30, now);
    for (size_t i = 0; i < top.size(); ++i)
        AppendSummaryField(summary, "topact" + std::to_string(i + 1), GetActionCode(top[i].first), i + 1 < top.size());
    PurgeOldRecords(now);
    return summary;
}

int64_t KTXUsageTracking::GetUptimeInSeconds()
{
    const int64_t now = KTXUpdatesClock::SystemSeconds();
    if (now < mStartTime) {
        KTXLOG("Invalid start time %lld and current time %lld", static_cast<long long>(mStartTime),
               static_cast<long long>(now));
        mStartTime = now;
    }
    return now - mStartTime;
}

int KTXUsageTracking::CountDevices() const
{
    if (!mDeviceIds)
        return 0;
    int count = 0;
    for (const std::string& id : mDeviceIds())
        count += !id.empty();
    return count;
}

std::string KTXUsageTracking::GetActionCode(const std::string& identifier) const
{
    auto it = mActionCodes.find(identifier);
    if (it != mActionCodes.end())
        return std::to_string(it->second);
    uint64_t high = 0;
    uint64_t low = 0;
    OrvCrypto_MD5AsUInt64Pair(identifier, high, low);
    return "c" + std::to_string(low % 10000u);
}

int64_t KTXUsageTracking::CountBetween(const char* query, int64_t from, int64_t to)
{
    std::unique_ptr<OrvSQLiteResults> results = mDatabase->CreateResultSet(query, {from, to});
    if (!results || !results->Next())
        return 0;
    return results->GetInt64ForColumnNumber(0);
}

int64_t KTXUsageTracking::CountActionsBetween(int64_t from, int64_t to)
{
    return CountBetween(kCountActions, from, to);
}

int64_t KTXUsageTracking::CountMainWindowOpenedBetween(int64_t from, int64_t to)
{
    return CountBetween(kCountMainWindowOpened, from, to);
}

std::vector<std::pair<std::string, int64_t>> KTXUsageTracking::GetTopActionsBetween(int64_t from, int64_t to)
{
    std::vector<std::pair<std::string, int64_t>> top;
    std::unique_ptr<OrvSQLiteResults> results = mDatabase->CreateResultSet(kTopActions, {from, to});
    while (results && top.size() < kMaxTopActions && results->Next())
        top.emplace_back(results->GetStringForColumnNumber(1), results->GetInt64ForColumnNumber(0));
    return top;
}

void KTXUsageTracking::PurgeOldRecords(int64_t nowMs)
{
    // The bound is a bound integer: a quoted literal would be refused by a
    // SQLite built without double-quoted strings.
    mDatabase->ExecuteQuery(kPurge, {nowMs - kPurgeAgeMs});
}

void KTXUsageTracking::AppendSummaryField(std::string& summary, const std::string& name, const std::string& value,
                                          bool separator)
{
    summary += name;
    summary += '=';
    summary += value;
    if (separator)
        summary += "@@@";
}
