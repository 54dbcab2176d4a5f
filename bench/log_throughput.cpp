// Throughput of the log file sink against a plain fprintf + fflush loop that
// writes lines of the same length, and the cost of a statement whose channel
// is off against an empty loop. Prints ratios only: absolute times depend on
// the machine.
#include "foundation/DebugLog.h"

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point inStart)
{
    return std::chrono::duration<double>(Clock::now() - inStart).count();
}

// The length of the last line of a file.
size_t lastLineLength(const std::string& inPath)
{
    FILE* file = fopen(inPath.c_str(), "r");
    if (!file)
        return 0;
    char line[8192];
    size_t length = 0;
    while (fgets(line, sizeof line, file))
        length = strlen(line);
    fclose(file);
    return length;
}

double logLines(int inCount)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < inCount; ++i)
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXBench::Run", "line %07d of the throughput run", i);
    return secondsSince(start);
}

double plainLines(FILE* inFile, const std::string& inPadding, int inCount)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < inCount; ++i) {
        fprintf(inFile, "%s%07d\n", inPadding.c_str(), i);
        fflush(inFile);
    }
    return secondsSince(start);
}

double channelOffStatements(int inModule, int inChannel, long inCount)
{
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < inCount; ++i) {
        if (dbgischannelon(inModule, inChannel))
            dbgprintf_(kDbgLevelDebug, "TessalyPad", "Bench", "KTXBench::Run", "never written %ld", i);
    }
    return secondsSince(start);
}

double emptyLoop(long inCount)
{
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < inCount; ++i)
        asm volatile("" : : "r"(i) : "memory");
    return secondsSince(start);
}

} // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const std::string logPath = dir.filePath(QStringLiteral("bench.log")).toStdString();
    const std::string plainPath = dir.filePath(QStringLiteral("plain.log")).toStdString();

    dbgcommand("null");
    dbgcommand(("logfile " + logPath).c_str());
    logLines(1000); // opens the file and warms up
    const size_t lineLength = lastLineLength(logPath);
    const std::string padding(lineLength - 8, 'x'); // 7 digits and the line feed follow
    FILE* plain = fopen(plainPath.c_str(), "a");
    if (!plain || lineLength < 16) {
        fprintf(stderr, "cannot prepare the files\n");
        return 1;
    }

    // Alternate the two loops and keep the best round of each, so that both
    // see the same state of the machine.
    constexpr int kLines = 200000;
    constexpr int kRounds = 5;
    double bestLog = 1e9;
    double bestPlain = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        bestLog = std::min(bestLog, logLines(kLines));
        bestPlain = std::min(bestPlain, plainLines(plain, padding, kLines));
    }
    fclose(plain);
    if (lastLineLength(plainPath) != lineLength) {
        fprintf(stderr, "the line lengths differ\n");
        return 1;
    }

    const int module = dbgregistermodule("Bench");
    const int channel = dbgregisterchannel(module, "DBG", false);
    constexpr long kStatements = 200000000;
    double bestOff = 1e9;
    double bestEmpty = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        bestOff = std::min(bestOff, channelOffStatements(module, channel, kStatements));
        bestEmpty = std::min(bestEmpty, emptyLoop(kStatements));
    }

    const double ratio = bestPlain / bestLog;
    printf("line length: %zu characters\n", lineLength);
    printf("per line: file sink %.0f ns, fprintf+fflush %.0f ns\n", bestLog / kLines * 1e9, bestPlain / kLines * 1e9);
    printf("file sink throughput / fprintf+fflush throughput: %.2f (target >= 0.80)\n", ratio);
    printf("channel-off statement / empty loop iteration: %.2f\n", bestOff / bestEmpty);
    printf("%s\n", ratio >= 0.80 ? "PASS" : "FAIL: the file sink is too slow");
    return ratio >= 0.80 ? 0 : 1;
}
