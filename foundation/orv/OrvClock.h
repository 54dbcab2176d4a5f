// Clocks, the time-of-day text of a log line, the UTF-8 validity test and the
// IPv4 socket address of a dotted address text. These functions keep no state,
// write no log lines and are safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include <netinet/in.h>

// Microseconds since 1970-01-01. With inLocal set, the local wall-clock time
// counted as if it were UTC (the zone offset of that moment is added, so the
// value jumps when the offset changes); otherwise the system (UTC) time.
int64_t OrvTime_GetTimeUs(bool inLocal);

// OrvTime_GetTimeUs(true).
int64_t OrvTime_GetLocalTimeUs();

// OrvTime_GetTimeUs(false); never 0 (falls back to the local time).
int64_t OrvTime_GetUtcTimeUs();

// Microseconds of a monotonic clock with an arbitrary origin. Due times and
// waits use this clock; it never jumps with the wall clock or the time zone.
int64_t OrvTime_GetMonotonicUs();

// Writes the local time of day as "hh:mm:ss.mmm " (with the trailing blank)
// into inBuffer, cut to inSize bytes including the terminator, and returns
// inBuffer; "---" for a null buffer.
const char* OrvTime_FormatClock(char* inBuffer, size_t inSize);

// True when the block is well-formed UTF-8 (RFC 3629): no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut by the end of the
// block. An empty block is valid.
bool OrvString_IsValidUtf8(const char* inBytes, size_t inLength);

// Clears *outAddress, sets the family AF_INET and the port (given in host
// order), and parses the dotted IPv4 text into it. False for a null text or
// address and for a text that is not a dotted IPv4 address (no name lookup).
bool OrvNet_MakeIPv4Address(const char* inDotted, uint16_t inPort, sockaddr_in* outAddress);
