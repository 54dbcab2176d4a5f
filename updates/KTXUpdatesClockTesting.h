// Test seam of KTXUpdatesClock: fixed clocks that a test sets and moves.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <optional>

// From now on the local clock reads this date and time (an invalid one
// brings the real clock back).
void KTXUpdatesClock_SetLocalTimeForTesting(const QDateTime& local);
// From now on the system clock reads these seconds (nullopt: the real one).
void KTXUpdatesClock_SetSystemSecondsForTesting(std::optional<int64_t> seconds);
