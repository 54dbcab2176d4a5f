/*
 * Decides by key and age whether a line is written or only counted. admit() keeps the written
 * lines in mWritten, and a line that leaves it, there or through end(), first has any count handed
 * to the owner's writer.
 */
#include "foundation/RepeatedLines.h"

#include <algorithm>
#include <utility>

KTXRepeatedLines::KTXRepeatedLines(size_t remembered, CountWriter writeCount)
    : mRemembered(remembered), mWriteCount(std::move(writeCount))
{
    mClock.start();
}

KTXRepeatedLines::~KTXRepeatedLines()
{
    end();
}

bool KTXRepeatedLines::admit(const std::string& key, const std::string& line, const char* function)
{
    const qint64 now = mClock.elapsed();
    const auto earlier =
        std::find_if(mWritten.begin(), mWritten.end(), [&](const Written& written) { return written.key == key; });
    if (earlier != mWritten.end()) {
        // atMs stays at the time of writing, so repeats don't extend the window: a line written at
        // 0 is counted at 59999 and written again at 60000.
        if (now - earlier->atMs < kRepeatWindowMs) {
            ++earlier->repeats;
            return false;
        }
        writeCount(*earlier);
        mWritten.erase(earlier);
    }
    if (mWritten.size() >= mRemembered) {
        const auto oldest = std::min_element(mWritten.begin(), mWritten.end(),
                                             [](const Written& a, const Written& b) { return a.atMs < b.atMs; });
        writeCount(*oldest);
        mWritten.erase(oldest);
    }
    mWritten.push_back(Written{key, line, function, now, 0});
    return true;
}

void KTXRepeatedLines::end()
{
    for (const Written& written : mWritten)
        writeCount(written);
    mWritten.clear();
}

void KTXRepeatedLines::writeCount(const Written& written) const
{
    // A line without repeats reports nothing; 61500 ms are given as 61 seconds.
    if (written.repeats > 0)
        mWriteCount(written, (mClock.elapsed() - written.atMs) / 1000);
}
