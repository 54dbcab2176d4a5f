// The SQLite wrapper: creation, bound queries, the rebuild of damaged files
// in place and the behaviour of a closed database.
#include "FilesTestSupport.h"
#include "foundation/orv/OrvFile.h"
#include "foundation/orv/OrvSQLite.h"

#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

using filestest::LogCapture;

// Runs the database wrapper against real files in a temporary folder made for each test.
// OrvSQLiteDB creates a missing file from the creation statements; rows come back through a result
// set that must be stepped with Next before a column is read. When a query meets a damaged file,
// the database is built again from the same statements, so later queries find an empty table.
// Other errors leave the data alone. ObservedDB exposes the integers and the number of closes that
// these steps change.
const char* const kCreate = "CREATE TABLE actions (TIMESTAMP INTEGER, TYPE STRING, PRIMARY KEY (TIMESTAMP, TYPE));";

// Shows the stored integers and counts the close hook.
class ObservedDB : public OrvSQLiteDB
{
public:
    using OrvSQLiteDB::OrvSQLiteDB;
    // A close made by the base class destructor would not reach this override, as the derived part
    // is gone by then.
    void OnClose() override { ++closes; }
    int32_t integerA() const { return mIntegerA; }
    int32_t integerB() const { return mIntegerB; }
    int closes = 0;
};

class SQLite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        // Only the path is set here; each test decides whether the file is missing or already
        // filled when the database opens.
        mPath = mDir.path().toStdString() + "/Cache.db";
    }

    // Gives -1 when the query cannot be made or yields no row, so a failure is not mistaken for an
    // empty table, which gives 0.
    static int64_t count(OrvSQLiteDB& db)
    {
        auto results = db.CreateResultSet("SELECT count(*) FROM actions");
        return results && results->Next() ? results->GetInt64ForColumnNumber(0) : -1;
    }

    QTemporaryDir mDir;
    std::string mPath;
};

TEST_F(SQLite, CreatesAMissingFileAndOnlyOpensAnExistingOne)
{
    {
        OrvSQLiteDB db(mPath, kCreate, 1, 0, nullptr);
        ASSERT_TRUE(db.IsOpen());
        EXPECT_TRUE(OrvFile_FileExists(mPath));
        EXPECT_TRUE(db.TableExists("actions"));
        EXPECT_FALSE(db.TableExists("missing"));
        EXPECT_TRUE(db.ExecuteQuery("INSERT INTO actions VALUES (?, ?)", {int64_t(1700000000000000), "keyPress"}));
    }
    // The same creation statements are passed again, yet the row written before the close is still
    // there.
    OrvSQLiteDB again(mPath, kCreate, 1, 0, nullptr);
    ASSERT_TRUE(again.IsOpen());
    EXPECT_EQ(count(again), 1);
}

TEST_F(SQLite, TableNamesAreBoundNotPasted)
{
    OrvSQLiteDB db(mPath, kCreate, 1, 0, nullptr);
    // Pasted into the lookup, the first name would make its condition true and the second would
    // end the statement and drop the table. Bound, both are just names that no table has.
    EXPECT_FALSE(db.TableExists("x' OR '1'='1"));
    EXPECT_FALSE(db.TableExists("x'; DROP TABLE actions; --"));
    EXPECT_TRUE(db.TableExists("actions"));
}

TEST_F(SQLite, BoundValuesOfEveryTypeComeBack)
{
    OrvSQLiteDB db(mPath, "CREATE TABLE t (i INTEGER, d REAL, s TEXT);", 1, 0, nullptr);
    // The length 10 covers 3 letters, the NUL and 6 more letters; without it the text would end at
    // "nul".
    const std::string withNul("nul\0inside", 10);
    // The integer is -(2^53 + 1), which a double cannot hold: a detour through one would bring
    // back -9007199254740992.
    EXPECT_TRUE(db.ExecuteQuery("INSERT INTO t VALUES (?, ?, ?)", {int64_t(-9007199254740993), 2.5, withNul}));
    EXPECT_EQ(db.GetLastInsertRowId(), 1);
    EXPECT_TRUE(db.ExecuteQuery("INSERT INTO t VALUES (?, NULL, NULL)", {7}));

    auto results = db.CreateResultSet("SELECT i, d, s FROM t ORDER BY rowid");
    ASSERT_TRUE(results);
    ASSERT_TRUE(results->Next());
    EXPECT_EQ(results->GetInt64ForColumnNumber(0), -9007199254740993);
    EXPECT_EQ(results->GetDoubleForColumnNumber(1), 2.5);
    EXPECT_EQ(results->GetStringForColumnNumber(2), withNul);
    ASSERT_TRUE(results->Next());
    EXPECT_EQ(results->GetStringForColumnNumber(2), ""); // SQL NULL
    EXPECT_EQ(results->GetDoubleForColumnNumber(1), 0.0);
    EXPECT_FALSE(results->Next());
    EXPECT_EQ(results->GetInt64ForColumnNumber(0), 0); // no current row
}

TEST_F(SQLite, BoundTextIsCopied)
{
    OrvSQLiteDB db(mPath, kCreate, 1, 0, nullptr);
    std::unique_ptr<OrvSQLiteResults> results;
    {
        // The parameter list and its texts end here, before the statement runs.
        OrvSQLiteParams params = {std::string(64, 'x') + "-bound"};
        // The statement runs at Next, after params is gone. With 64 + 6 = 70 characters the text
        // is too long for the inline buffer of common std::string implementations, so a binding
        // that kept just a pointer would read freed memory.
        results = db.CreateResultSet("SELECT ?", params);
    }
    ASSERT_TRUE(results);
    ASSERT_TRUE(results->Next());
    EXPECT_EQ(results->GetStringForColumnNumber(0), std::string(64, 'x') + "-bound");
}

TEST_F(SQLite, FailedQueriesReportFailureWithoutRebuilding)
{
    OrvSQLiteDB db(mPath, kCreate, 1, 0, nullptr);
    ASSERT_TRUE(db.ExecuteQuery("INSERT INTO actions VALUES (?, ?)", {1, "a"}));
    LogCapture log;

    // A query that yields a row is no success of ExecuteQuery.
    EXPECT_FALSE(db.ExecuteQuery("SELECT * FROM actions"));
    EXPECT_FALSE(db.CreateResultSet("SELECT * FROM nowhere"));
    EXPECT_FALSE(db.ExecuteQuery("NOT SQL"));
    OrvSQLiteParam unknown;
    // The SQL is valid here; it is the binding of an unknown type that fails, and that too gives
    // no result set.
    unknown.type = 7;
    EXPECT_FALSE(db.CreateResultSet("SELECT ?", {unknown}));

    // A failed step releases the statement; the getters then answer 0.
    auto duplicate = db.CreateResultSet("INSERT INTO actions VALUES (?, ?)", {1, "a"});
    // Making the statement succeeds. The clash with the row (1, "a") appears only when it is
    // stepped, as the primary key spans both columns.
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->NextWithResultCode(), SQLITE_CONSTRAINT);
    EXPECT_FALSE(duplicate->HasStatement());
    EXPECT_EQ(duplicate->GetInt64ForColumnNumber(0), 0);
    EXPECT_EQ(duplicate->GetStringForColumnNumber(0), "");
    // 0 is SQLITE_OK, neither a row nor SQLITE_DONE, so a loop that waits for SQLITE_DONE would
    // not end on a released statement.
    EXPECT_EQ(duplicate->NextWithResultCode(), 0);
    EXPECT_TRUE(log.contains("mStmt is NULL"));
    EXPECT_TRUE(log.contains("sqlite3_step"));

    // None of these errors is damage: the data stays.
    EXPECT_EQ(count(db), 1);
}

TEST_F(SQLite, DamagedFilesAreRebuiltInPlace)
{
    // A database with enough rows to span many pages, cut at several points.
    const std::string good = mDir.path().toStdString() + "/good.db";
    {
        OrvSQLiteDB db(good, kCreate, 1, 0, nullptr);
        // One transaction for all rows; otherwise each insert would be committed on its own, which
        // is far slower.
        ASSERT_TRUE(db.ExecuteStatements("BEGIN"));
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE(db.ExecuteQuery("INSERT INTO actions VALUES (?, ?)", {i, std::string(40, 'x')}));
        ASSERT_TRUE(db.ExecuteStatements("COMMIT"));
    }
    const std::string goodBytes = filestest::readFile(good);
    // The texts alone take 3000 x 40 = 120000 bytes, so the cuts below do remove data.
    ASSERT_GT(goodBytes.size(), 100000u);

    // SQLite's file header is 100 bytes long, so 50 bytes cut it short. The two longer cuts keep
    // it whole: such a file starts like a database, and the damage lies in the missing pages.
    const std::pair<const char*, std::string> damaged[] = {
        {"garbage", std::string(5000, '\x5a')},
        {"text file", "This is not a database.\n"},
        {"cut in the header", goodBytes.substr(0, 50)},
        {"first page only", goodBytes.substr(0, 4096)},
        {"cut in half", goodBytes.substr(0, goodBytes.size() / 2)},
        {"empty", ""},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.first);
        filestest::writeFile(mPath, c.second);
        LogCapture log;
        ObservedDB db(mPath, kCreate, 1, 5, nullptr);
        // The first query meets the damage and fails; the file is built
        // afresh and reopened, with the owner's integers kept.
        count(db);
        EXPECT_TRUE(db.IsOpen());
        EXPECT_TRUE(db.TableExists("actions"));
        EXPECT_EQ(count(db), 0);
        EXPECT_TRUE(db.ExecuteQuery("INSERT INTO actions VALUES (?, ?)", {1, "after"}));
        EXPECT_EQ(count(db), 1);
        EXPECT_EQ(db.integerA(), 1);
        EXPECT_EQ(db.integerB(), 5);
    }
}

TEST_F(SQLite, FirstQueryOnGarbageFailsAndRebuilds)
{
    filestest::writeFile(mPath, std::string(5000, '\x5a'));
    LogCapture log;
    ObservedDB db(mPath, kCreate, 1, 0, nullptr);
    // SQLite does not read the content when it opens a file, so garbage goes unnoticed until the
    // first query.
    ASSERT_TRUE(db.IsOpen());
    const int closesBefore = db.closes;
    // The insert is not repeated after the rebuild: its row is lost, and the count below is 0. A
    // caller that needs the row must send it again.
    EXPECT_FALSE(db.ExecuteQuery("INSERT INTO actions VALUES (?, ?)", {1, "lost"}));
    // The rebuild closes the database at least once; the exact number is left open here, while
    // Remove is held to exactly one.
    EXPECT_GT(db.closes, closesBefore);
    EXPECT_TRUE(log.contains("sqlite3_prepare"));
    EXPECT_EQ(count(db), 0);
}

TEST_F(SQLite, RemoveClosesForgetsAndDeletes)
{
    ObservedDB db(mPath, kCreate, 3, 4, nullptr);
    ASSERT_TRUE(db.IsOpen());
    const int closesBefore = db.closes;
    db.Remove();
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.closes, closesBefore + 1);
    EXPECT_FALSE(OrvFile_Exists(mPath));
    EXPECT_EQ(db.integerA(), 0);
    EXPECT_EQ(db.integerB(), 0);
    {
        LogCapture log;
        db.Remove(); // a missing file is no failure
        EXPECT_FALSE(log.contains("Couldn't remove database"));
    }

    // Closed: every operation fails and says why.
    {
        LogCapture log;
        EXPECT_FALSE(db.ExecuteStatements("SELECT 1"));
        EXPECT_FALSE(db.ExecuteQuery("SELECT 1"));
        EXPECT_FALSE(db.CreateResultSet("SELECT 1"));
        EXPECT_EQ(db.GetLastInsertRowId(), 0);
        EXPECT_FALSE(db.TableExists("actions"));
        EXPECT_TRUE(log.contains("No database to send query SELECT 1 to."));
        EXPECT_TRUE(log.contains("No database to send last insert row."));
        EXPECT_TRUE(log.contains("TessalyPad OrvSQLiteDB")); // the module as sub-tag
    }

    // Brought back from the creation statements; it stays closed.
    EXPECT_TRUE(db.RecreateIfMissing(8, 9));
    // The file and its table exist again, but a database that was closed before the call needs its
    // own Open.
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.integerA(), 8);
    EXPECT_TRUE(db.Open());
    EXPECT_TRUE(db.TableExists("actions"));
    // Nothing is missing this time, so the call takes over the new integers and leaves the open
    // database open.
    EXPECT_TRUE(db.RecreateIfMissing(6, 7));
    EXPECT_EQ(db.integerA(), 6);
    EXPECT_EQ(db.integerB(), 7);
    EXPECT_TRUE(db.IsOpen());
}

// A database in a folder its user may not change stays, and the log says
// so. It runs with an ordinary user's rights, for whom the folder's
// permissions count.
TEST_F(SQLite, RemoveLogsAFailedDeletion)
{
    // The ordinary user must own the temporary folder to make a folder in it. The group -1 leaves
    // the group unchanged.
    ASSERT_EQ(chown(mDir.path().toUtf8().constData(), ordinaryUserId(), gid_t(-1)), 0);
    const std::string folder = mDir.path().toStdString() + "/locked";
    LogCapture log;
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        ASSERT_TRUE(OrvFile_MakeDirectory(folder, false));
        OrvSQLiteDB db(folder + "/Cache.db", kCreate, 1, 0, nullptr);
        ASSERT_TRUE(db.IsOpen());
        // Deleting a file needs write permission on its folder, not on the file. It is taken away
        // only after the open, which has to create the file there.
        ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
        db.Remove();
        // Restored so that the temporary folder can be deleted with its content at the end.
        chmod(folder.c_str(), 0700);
    }));
    EXPECT_TRUE(log.contains("Couldn't remove database"));
}

TEST_F(SQLite, ConfigureActsOnceFromAnyThread)
{
    std::vector<std::future<bool>> calls;
    // The async policy gives each call its own thread; the default one could run them lazily, one
    // after another, inside get.
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [] { return OrvSQLiteConfigure(); }));
    for (auto& call : calls)
        EXPECT_TRUE(call.get());
    EXPECT_TRUE(OrvSQLiteConfigure());
    // 0 would mean an SQLite built without its mutexes, which no configuration at run time can
    // bring back.
    EXPECT_GT(sqlite3_threadsafe(), 0);
}

} // namespace
