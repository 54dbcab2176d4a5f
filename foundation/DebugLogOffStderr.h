// Log lines that the log's copy on standard error leaves out: what a web
// page's console says, which the terminal is no place for
// (foundation/DebugLog.h). Every other sink takes them, syslog included.
#pragma once

#include "foundation/DebugLog.h"

// As dbgprintf_, for a line that the copy on standard error leaves out.
void dbgprintf_offstderr_(int level, const char* tag, const char* subTag, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// KTXLOG for a line that standard error never gets.
#define KTXLOG_OFF_STDERR(...)                                                                                         \
    do {                                                                                                               \
        static const OrvFunctionName orvLogFunctionName_(__PRETTY_FUNCTION__);                                         \
        dbgprintf_offstderr_(kDbgLevelDebug, "TessalyPad", "", orvLogFunctionName_.c_str(), __VA_ARGS__);              \
    } while (0)
