#include "updates/KTXUpdatesClock.h"
#include "updates/KTXUpdatesClockTesting.h"

#include "foundation/orv/OrvClock.h"

#include <mutex>

namespace {

std::mutex gClockMutex;
QDateTime gLocalForTesting;
std::optional<int64_t> gSystemSecondsForTesting;

} // namespace

QDateTime KTXUpdatesClock::LocalDateTime()
{
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        if (gLocalForTesting.isValid())
            return gLocalForTesting;
    }
    return QDateTime::currentDateTime();
}

int64_t KTXUpdatesClock::LocalMilliseconds()
{
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        if (gLocalForTesting.isValid())
            return QDateTime(gLocalForTesting.date(), gLocalForTesting.time(), Qt::UTC).toMSecsSinceEpoch();
    }
    return OrvTime_GetLocalTimeUs() / 1000;
}

int64_t KTXUpdatesClock::SystemSeconds()
{
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        if (gSystemSecondsForTesting)
            return *gSystemSecondsForTesting;
    }
    return OrvTime_GetUtcTimeUs() / 1000000;
}

void KTXUpdatesClock_SetLocalTimeForTesting(const QDateTime& local)
{
    std::lock_guard<std::mutex> lock(gClockMutex);
    gLocalForTesting = local.isValid() ? local.toLocalTime() : QDateTime();
}

void KTXUpdatesClock_SetSystemSecondsForTesting(std::optional<int64_t> seconds)
{
    std::lock_guard<std::mutex> lock(gClockMutex);
    gSystemSecondsForTesting = seconds;
}
