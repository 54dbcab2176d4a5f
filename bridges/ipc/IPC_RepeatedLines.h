// The log lines of a problem that a channel meets again on every poll (a
// mailbox that cannot be made is tried anew each time, several times a
// second): a line is written once, and the same line under the same
// function name within a minute of it is only counted. The count is
// written under that name as "<n> more like this in <s> s: <line>" with the
// next such line after the minute (which is then written again and counted
// anew), for the oldest of kRememberedLines when a new line needs the room,
// when the problem is over (end) and when the object goes.
//
// No lock of its own: its owner uses it from one thread at a time.
#pragma once

#include "foundation/DebugLog.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <string>
#include <vector>

class IPC_RepeatedLines
{
public:
    static constexpr qint64 kRepeatWindowMs = 60000;
    static constexpr size_t kRememberedLines = 8;

    IPC_RepeatedLines();
    // end().
    ~IPC_RepeatedLines();
    IPC_RepeatedLines(const IPC_RepeatedLines&) = delete;
    IPC_RepeatedLines& operator=(const IPC_RepeatedLines&) = delete;

    // The line (printf format) at debug level under the function's name
    // (which must outlive the object: IPC_REPEATED_LOG passes a static
    // one), or counted as above.
    void write(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The problem is over: the counts of the lines met again go to the log,
    // and every line is forgotten.
    void end();

private:
    struct Written
    {
        const char* function;
        std::string line;
        qint64 atMs;
        int repeats;
    };
    void writeCount(const Written& written) const;

    QElapsedTimer mClock;
    std::vector<Written> mWritten;
};

// A line of the calling function through the lines object, as KTXLOG writes
// one.
#define IPC_REPEATED_LOG(lines, ...)                                                                                   \
    do {                                                                                                               \
        static const OrvFunctionName orvRepeatedFunctionName_(__PRETTY_FUNCTION__);                                    \
        (lines).write(orvRepeatedFunctionName_.c_str(), __VA_ARGS__);                                                  \
    } while (0)
