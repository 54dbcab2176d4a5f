/*
 * Formats each line and lets KTXRepeatedLines decide whether it is written now or counted; the
 * constructor's callback writes the counts.
 */
#include "bridges/ipc/IPC_RepeatedLines.h"

#include "foundation/DebugLog.h"

#include <cstdarg>
#include <cstdio>

IPC_RepeatedLines::IPC_RepeatedLines()
    : mLines(kRememberedLines, [](const KTXRepeatedLines::Written& written, qint64 seconds) {
          dbgprintf_(kDbgLevelDebug, "TessalyPad", "", written.function, "%d more like this in %lld s: %s",
                     written.repeats, static_cast<long long>(seconds), written.line.c_str());
      })
{
}

void IPC_RepeatedLines::write(const char* function, const char* format, ...)
{
    // Longer text is cut to kDbgLineMax characters before the comparison, so lines that differ
    // only beyond that count as the same.
    char text[kDbgLineMax + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const std::string line(text);
    // Alike: the same line under the same function name.
    if (mLines.admit(std::string(function) + '\n' + line, line, function))
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, "%s", line.c_str());
}
