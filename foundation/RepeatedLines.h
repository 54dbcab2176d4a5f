// Log lines of a problem met again and again (a try repeated several times
// a second, a page's script failing at every attempt): a line is written
// once, and one alike within a minute of it is only counted. The count goes
// out through the owner's writer with the next such line after the minute
// (which is then written again and counted anew), for the oldest remembered
// line when a new one needs the room, at end() and when the object goes.
//
// No lock of its own: its owner uses it from one thread at a time.
#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <functional>
#include <string>
#include <vector>

class KTXRepeatedLines
{
public:
    static constexpr qint64 kRepeatWindowMs = 60000;

    // A line written, and how many like it came since.
    struct Written
    {
        std::string key;      // what makes two lines alike
        std::string line;     // what was written
        const char* function; // the owner's, handed back to its writer
        qint64 atMs;
        int repeats;
    };
    // Writes the count of a line that was met again, with the whole seconds
    // since it was written.
    using CountWriter = std::function<void(const Written& written, qint64 seconds)>;

    KTXRepeatedLines(size_t remembered, CountWriter writeCount);
    // end().
    ~KTXRepeatedLines();
    KTXRepeatedLines(const KTXRepeatedLines&) = delete;
    KTXRepeatedLines& operator=(const KTXRepeatedLines&) = delete;

    // Whether the line is to be written now (it is remembered from now on),
    // or was only counted since one alike was written within the window.
    // Counts of lines that give way to it go out first.
    bool admit(const std::string& key, const std::string& line, const char* function = nullptr);
    // The counts of the lines met again go out, and every line is forgotten.
    void end();

private:
    void writeCount(const Written& written) const;

    const size_t mRemembered;
    const CountWriter mWriteCount;
    QElapsedTimer mClock;
    std::vector<Written> mWritten;
};
