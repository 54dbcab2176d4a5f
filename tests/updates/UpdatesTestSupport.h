// Shared by the updates suites: private data and settings folders for the
// whole process (set before main, so that neither "Cache.db" nor the
// "ClientCoefficients" store lands in the user's own folders), the rows of
// "Cache.db", and fixed clocks.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace updatestest {

struct Row
{
    int64_t timestamp;
    std::string type;
};

// Every row of the table "actions", oldest first.
std::vector<Row> rows();
// Adds a row directly (no tracker involved).
void insertRow(int64_t timestamp, const std::string& type);

// The local time the tests start from, and the same moment in the
// milliseconds "Cache.db" stores (local wall-clock time counted as UTC).
QDateTime baseLocalTime();
int64_t localMs(const QDateTime& local);

// The file of the "ClientCoefficients" store.
QString coefficientsFile();

} // namespace updatestest
