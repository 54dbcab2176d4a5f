#include "UpdatesTestSupport.h"

#include "foundation/KTXApplicationInformation.h"
#include "foundation/orv/OrvSQLite.h"

#include <QTemporaryDir>

namespace updatestest {

namespace {

struct PrivateFolders
{
    QTemporaryDir data;
    QTemporaryDir config;
    PrivateFolders()
    {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }
};
const PrivateFolders gPrivateFolders;

} // namespace

std::vector<Row> rows()
{
    OrvSQLiteDB database(KTXApplicationInformation::GetCacheDatabasePath(), "", 0, 0, nullptr);
    std::vector<Row> found;
    auto results = database.CreateResultSet("SELECT TIMESTAMP, TYPE FROM actions ORDER BY TIMESTAMP, rowid;");
    while (results && results->Next())
        found.push_back({results->GetInt64ForColumnNumber(0), results->GetStringForColumnNumber(1)});
    return found;
}

void insertRow(int64_t timestamp, const std::string& type)
{
    OrvSQLiteDB database(KTXApplicationInformation::GetCacheDatabasePath(), "", 0, 0, nullptr);
    database.ExecuteQuery("INSERT INTO actions (TIMESTAMP,TYPE) VALUES (?,?);", {timestamp, type});
}

QDateTime baseLocalTime()
{
    return QDateTime(QDate(2026, 2, 15), QTime(12, 0, 0), Qt::LocalTime);
}

int64_t localMs(const QDateTime& local)
{
    return QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
}

QString coefficientsFile()
{
    return gPrivateFolders.config.path() + QStringLiteral("/Korvain Systems GmbH/ClientCoefficients.conf");
}

} // namespace updatestest
