// Test seams of the debug log facility; the program never calls these.
#pragma once

#include <cstdint>

// The UDP port that the next "syslog" command with a host sends to (514 by
// default), so that tests can reach a receiver on a free loopback port.
void dbgtest_setsyslogport(uint16_t port);

// Puts the options, filters, callback, log file, syslog receiver and the
// copy on standard error (its level and limit, what it holds) back to
// the state a process starts with (the module registry is kept) and switches
// on exactly the given sinks (a process starts with the debugger output).
void dbgtest_reset(int sinks);
