// The cost of recording one key press in the usage statistics:
// KTXUsageTracking::RecordAction against the same prepared INSERT run
// directly on the same database file (its own connection, the same pragma),
// 2000 calls each, interleaved, p50 and p95. Prints times and their ratios;
// the target is a ratio of at most 1.5.
#include "updates/KTXUsageTracking.h"

#include "foundation/KTXApplicationInformation.h"
#include "foundation/orv/OrvClock.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCalls = 2000;
constexpr int kWarmUp = 200;

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

} // namespace

int main()
{
    QTemporaryDir data;
    if (!data.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // Must come before the first instance() call, so that the database is created under the
    // temporary folder and not among the user's own data.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    KTXUsageTracking* tracker = KTXUsageTracking::instance(); // creates "Cache.db"

    sqlite3* direct = nullptr;
    const std::string path = KTXApplicationInformation::GetCacheDatabasePath();
    // Without SQLITE_OPEN_CREATE this opens only an existing file, so the tracker has to be
    // created first.
    if (sqlite3_open_v2(path.c_str(), &direct, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    sqlite3_exec(direct, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(direct, "INSERT OR REPLACE INTO actions (TIMESTAMP,TYPE) VALUES (?,?);", -1, &insert,
                           nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot prepare: %s\n", sqlite3_errmsg(direct));
        return 1;
    }
    // Lives outside the lambda because SQLITE_STATIC makes SQLite keep the pointer without copying
    // the text.
    const std::string directType = "com.korvain.tessalypad.obs.scene";
    auto directInsert = [&] {
        sqlite3_bind_int64(insert, 1, OrvTime_GetLocalTimeUs() / 1000);
        sqlite3_bind_text(insert, 2, directType.c_str(), int(directType.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        // SQLite refuses new binds on a stepped statement until it is reset, so each call leaves
        // it ready for the next.
        sqlite3_reset(insert);
    };
    const std::string trackedType = "com.korvain.tessalypad.obs.stream";

    // These pairs are not timed, which keeps first-call costs out of the samples.
    for (int i = 0; i < kWarmUp; ++i) {
        tracker->RecordAction(trackedType);
        directInsert();
    }
    std::vector<double> recorded;
    std::vector<double> baseline;
    for (int i = 0; i < kCalls; ++i) {
        Clock::time_point start = Clock::now();
        tracker->RecordAction(trackedType);
        recorded.push_back(microsecondsSince(start));
        start = Clock::now();
        directInsert();
        baseline.push_back(microsecondsSince(start));
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(insert);
    sqlite3_close(direct);

    const double p50 = percentile(recorded, 0.50);
    const double p95 = percentile(recorded, 0.95);
    const double b50 = percentile(baseline, 0.50);
    const double b95 = percentile(baseline, 0.95);
    std::printf("usage record: %d calls of RecordAction against the same prepared INSERT run directly\n", kCalls);
    std::printf("  RecordAction:    p50 %8.1f us  p95 %8.1f us\n", p50, p95);
    std::printf("  direct INSERT:   p50 %8.1f us  p95 %8.1f us\n", b50, b95);
    std::printf("  ratio:           p50 %8.2f     p95 %8.2f     (target <= 1.5)\n", p50 / b50, p95 / b95);
    // Only the medians decide the result and exit code: 30 us against 20 us gives 1.5 and passes,
    // 32 us gives 1.6 and fails.
    const bool met = p50 / b50 <= 1.5;
    std::printf("  %s\n", met ? "PASS" : "FAIL: the ratio is over 1.5");
    return met ? 0 : 1;
}
