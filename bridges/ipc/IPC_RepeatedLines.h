// The log lines of a problem that a channel meets again on every poll (a
// mailbox that cannot be made is tried anew each time, several times a
// second): a line is written once at debug level, and the same line under
// the same function name within a minute of it is only counted, as
// KTXRepeatedLines does, the count written under that name as
// "<n> more like this in <s> s: <line>".
//
// No lock of its own: its owner uses it from one thread at a time.
#pragma once

#include "foundation/DebugLog.h"
#include "foundation/RepeatedLines.h"

class IPC_RepeatedLines
{
public:
    static constexpr size_t kRememberedLines = 8;

    IPC_RepeatedLines();

    // The line (printf format) at debug level under the function's name
    // (which must outlive the object: IPC_REPEATED_LOG passes a static
    // one), or counted as above.
    void write(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The problem is over: the counts of the lines met again go to the log,
    // and every line is forgotten.
    void end() { mLines.end(); }

private:
    KTXRepeatedLines mLines;
};

// A line of the calling function through the lines object, as KTXLOG writes
// one.
#define IPC_REPEATED_LOG(lines, ...)                                                                                   \
    do {                                                                                                               \
        static const OrvFunctionName orvRepeatedFunctionName_(__PRETTY_FUNCTION__);                                    \
        (lines).write(orvRepeatedFunctionName_.c_str(), __VA_ARGS__);                                                  \
    } while (0)
