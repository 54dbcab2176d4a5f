#include "bridges/ipc/IPC_RepeatedLines.h"

#include "foundation/DebugLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

IPC_RepeatedLines::IPC_RepeatedLines()
{
    mClock.start();
}

IPC_RepeatedLines::~IPC_RepeatedLines()
{
    end();
}

void IPC_RepeatedLines::write(const char* function, const char* format, ...)
{
    char text[kDbgLineMax + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const std::string line(text);

    const qint64 now = mClock.elapsed();
    const auto earlier = std::find_if(mWritten.begin(), mWritten.end(), [&](const Written& written) {
        return written.line == line && std::string(written.function) == function;
    });
    if (earlier != mWritten.end()) {
        if (now - earlier->atMs < kRepeatWindowMs) {
            ++earlier->repeats;
            return;
        }
        writeCount(*earlier);
        mWritten.erase(earlier);
    }
    if (mWritten.size() >= kRememberedLines) {
        const auto oldest = std::min_element(mWritten.begin(), mWritten.end(),
                                             [](const Written& a, const Written& b) { return a.atMs < b.atMs; });
        writeCount(*oldest);
        mWritten.erase(oldest);
    }
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, "%s", line.c_str());
    mWritten.push_back(Written{function, line, now, 0});
}

void IPC_RepeatedLines::end()
{
    for (const Written& written : mWritten)
        writeCount(written);
    mWritten.clear();
}

void IPC_RepeatedLines::writeCount(const Written& written) const
{
    if (written.repeats > 0)
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", written.function, "%d more like this in %lld s: %s",
                   written.repeats, static_cast<long long>((mClock.elapsed() - written.atMs) / 1000),
                   written.line.c_str());
}
