// Time texts and epochs of the platform library. The microsecond clocks and
// the time of day of log lines are in foundation/orv/OrvClock.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the text of OrvTime_FormatUtcAndLocal, terminator included; longer
// results (years beyond 9999) are cut to it.
constexpr size_t kOrvTimeUtcAndLocalSize = 54;

// Seconds since 1970-01-01 00:00 UTC.
int64_t OrvTime_Now();

// Writes the local date and time ("%x, %X" of the current locale) into the
// buffer, cut to size and terminated, and returns the buffer; "---" for a
// null buffer or a size of 0.
const char* OrvTime_FormatNow(char* buffer, size_t size);

// Writes "<UTC> (UTC) <local> (Local)" for the time, counted from the
// current epoch, into the buffer of at least kOrvTimeUtcAndLocalSize bytes
// and returns it; each half reads "%Y-%m-%d %H:%M:%S" (empty for a time the
// calendar cannot express). Returns the empty text for a null buffer.
const char* OrvTime_FormatUtcAndLocal(int64_t time, char* buffer);

// Logs the time and the current time, both formatted as above, and their
// difference in seconds, under the label (null gives the empty text).
void OrvTime_DumpTime(int64_t time, const char* label);

// Epoch selectors: -3 1601-01-01, -2 1899-12-30, -1 1904-01-01,
// 0 1970-01-01, 1 1980-01-01, 2 1980-01-06, 3 2001-01-01.

// Seconds from 1970-01-01 00:00 UTC to the selector's epoch; 0 for an
// unknown selector.
int64_t OrvTime_EpochOffset(int selector);

// The selector's offset minus the offset of the current selector.
int64_t OrvTime_EpochDifference(int selector);

// The process-wide epoch selector (0 at start).
int OrvTime_GetEpoch();
void OrvTime_SetEpoch(int selector);
