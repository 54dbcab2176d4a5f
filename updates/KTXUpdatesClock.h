// The clocks of the usage statistics and the client identification report:
// the local wall-clock time, as a date and time and in milliseconds counted
// as if it were UTC (the zone offset added, as the database stores it), and
// the system time in whole seconds since 1970. Tests set them through
// KTXUpdatesClockTesting.h; the program never does. Any thread.
#pragma once

#include <QDateTime>

#include <cstdint>

namespace KTXUpdatesClock {

// The current local date and time (Qt::LocalTime).
QDateTime LocalDateTime();
// The current local wall-clock time in milliseconds since 1970, counted as
// if it were UTC.
int64_t LocalMilliseconds();
// The current system (UTC) time in whole seconds since 1970.
int64_t SystemSeconds();

} // namespace KTXUpdatesClock
