/*
 * Keeps one SQLite database file per OrvSQLiteDB and runs prepared statements on it. A query
 * passes from PrepareAndBind to CreateResultSetFromQuery, which prepares it, and then to
 * BindParameters; the caller steps the results and reads the columns of each row. HandleError
 * receives the error codes of failed prepares, binds and steps, and of opens that left a handle.
 * It may replace the file and mHandle, so a pointer from GetHandle must not be kept across such
 * calls.
 */
#include "foundation/orv/OrvSQLite.h"

#include "foundation/DebugLog.h"
#include "foundation/orv/OrvFile.h"

#include <sqlite3.h>
#include <sys/stat.h>

ORV_DBG_MODULE("OrvSQLiteDB")

// Lines behind the module's channel test: written only when the module is
// registered and the channel of the level (ERR, WRN) is on, with the
// module's name as sub-tag; nothing is formatted otherwise.
#define SQLITE_GATED_LOG(level, ...)                                                                                   \
    do {                                                                                                               \
        const OrvDbgModule& orvRecord_ = orvDbgModuleOfThisFile.record;                                                \
        if (orvRecord_.module >= 0 && orvRecord_.module < kDbgMaxModules &&                                            \
            dbgischannelon(orvRecord_.module, (level))) {                                                              \
            static const OrvFunctionName orvLogFunctionName_(__PRETTY_FUNCTION__);                                     \
            dbgprintf_((level), "TessalyPad", orvRecord_.name, orvLogFunctionName_.c_str(), __VA_ARGS__);              \
        }                                                                                                              \
    } while (0)

#define SQLITE_GATED_ERROR(...) SQLITE_GATED_LOG(kDbgLevelError, __VA_ARGS__)
#define SQLITE_GATED_WARNING(...) SQLITE_GATED_LOG(kDbgLevelWarning, __VA_ARGS__)

namespace {

// An empty file holds no database yet (a creation that never got to write):
// it is built like a missing one, else its tables would never be made.
bool hasDatabaseFile(const std::string& path)
{
    struct stat info;
    return OrvFile_FileExists(path) && stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

} // namespace

bool OrvSQLiteConfigure()
{
    // A function-local static is initialised exactly once, also when several
    // threads arrive together; later calls return at once.
    static const bool configured = [] {
        int threadsafe = sqlite3_threadsafe();
        if (threadsafe <= 0)
            SQLITE_GATED_WARNING("The SQLite library is single threaded (%d) !!!!\n", threadsafe);
        // SQLite accepts this only before it is initialised, and the first open initialises it; so
        // the constructor calls OrvSQLiteConfigure before it touches the file.
        if (sqlite3_config(SQLITE_CONFIG_SERIALIZED) != SQLITE_OK)
            SQLITE_GATED_ERROR("The SQLite library cannot be configured as serialized !!!!\n");
        return true;
    }();
    return configured;
}

// --- OrvSQLiteDB -----------------------------------------------------------

OrvSQLiteDB::OrvSQLiteDB(const std::string& path, const std::string& creationStatements, int32_t integerA,
                         int32_t integerB, void* userPointer)
    : mPath(path), mCreationStatements(creationStatements), mUserPointer(userPointer)
{
    OrvSQLiteConfigure();
    if (hasDatabaseFile(mPath)) {
        mIntegerA = integerA;
        mIntegerB = integerB;
    } else {
        // Constructors call the members of this class, not of a subclass.
        OrvSQLiteDB::Remove();
        mIntegerA = integerA;
        mIntegerB = integerB;
        OrvSQLiteDB::CreateDatabase();
    }
    // Needed on both paths, as CreateDatabase ends with the file closed.
    OrvSQLiteDB::Open();
}

OrvSQLiteDB::~OrvSQLiteDB()
{
    // The subclass part is already destroyed here, so its OnClose is not run by this Close; a
    // subclass that relies on it has to close the database in its own destructor.
    OrvSQLiteDB::Close();
    mUserPointer = nullptr;
}

bool OrvSQLiteDB::ExecuteQuery(const std::string& query, const OrvSQLiteParams& params)
{
    std::unique_ptr<OrvSQLiteResults> results = PrepareAndBind(query, params);
    if (!results)
        return false;
    int code = results->NextWithResultCode();
    results->Release();
    return code == SQLITE_DONE;
}

std::unique_ptr<OrvSQLiteResults> OrvSQLiteDB::CreateResultSet(const std::string& query, const OrvSQLiteParams& params)
{
    return PrepareAndBind(query, params);
}

bool OrvSQLiteDB::ExecuteStatements(const std::string& statements)
{
    if (!mHandle) {
        SQLITE_GATED_ERROR("No database to send query %s to.\n", statements.c_str());
        return false;
    }
    // sqlite3_exec stops at the first statement that fails, while the ones before it keep their
    // effect unless the text opened a transaction. The failure goes to the caller alone, not to
    // HandleError.
    return sqlite3_exec(mHandle, statements.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool OrvSQLiteDB::IsOpen() const
{
    return mHandle != nullptr;
}

void OrvSQLiteDB::OnClose() {}

void OrvSQLiteDB::Remove()
{
    // Must come before the delete: an open handle would go on working on the unlinked file, and
    // Open would keep that handle instead of making a new file.
    Close();
    mIntegerA = 0;
    mIntegerB = 0;
    if (OrvFile_FileExists(mPath) && !OrvFile_DeleteFile(mPath))
        SQLITE_GATED_ERROR("Couldn't remove database");
    // The journal of a removed database must not be replayed into the new
    // file built in its place.
    OrvFile_DeleteFile(mPath + "-journal");
}

int64_t OrvSQLiteDB::GetLastInsertRowId()
{
    if (!mHandle) {
        SQLITE_GATED_ERROR("No database to send last insert row.\n");
        return 0;
    }
    return sqlite3_last_insert_rowid(mHandle);
}

bool OrvSQLiteDB::HandleError(int code)
{
    // The low byte holds the primary code, the higher bits a detail: 779 (SQLITE_CORRUPT_INDEX)
    // gives 11, SQLITE_CORRUPT, and so counts as corruption.
    int primary = code & 0xff;
    if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB)
        return false;
    // Building the file afresh opens it again; should that open meet the
    // same error, it must not start another rebuild.
    if (mRebuilding)
        return false;
    mRebuilding = true;
    // Saved because Remove zeroes both.
    int32_t integerA = mIntegerA;
    int32_t integerB = mIntegerB;
    Close();
    Remove();
    CreateDatabase();
    mIntegerA = integerA;
    mIntegerB = integerB;
    // With the database open at the start, a smooth rebuild runs OnClose three times: at the first
    // Close, when CreateDatabase closes with A and B still zero, and here with both restored.
    OnClose();
    Open();
    mRebuilding = false;
    // Tells that a rebuild was run, not that the new file is open; IsOpen answers that.
    return true;
}

sqlite3* OrvSQLiteDB::GetHandle() const
{
    return mHandle;
}

bool OrvSQLiteDB::TableExists(const std::string& name)
{
    std::unique_ptr<OrvSQLiteResults> results =
        CreateResultSet("select count(*) from sqlite_master where type='table' and name=?", {name});
    return results && results->Next() && results->GetStringForColumnNumber(0) == "1";
}

bool OrvSQLiteDB::Open()
{
    if (mHandle)
        return true;
    int code = sqlite3_open_v2(mPath.c_str(), &mHandle,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code == SQLITE_OK) {
        // SQLite then does not wait for data to reach the disk: writes are quicker, but a power
        // cut can damage the file. The setting belongs to the connection, so each Open has to make
        // it anew.
        ExecuteStatements("PRAGMA synchronous=OFF");
        return true;
    }
    if (mHandle) {
        KTXLOG("Error %d in sqlite3_open_v2: %s.\n", sqlite3_errcode(mHandle), sqlite3_errmsg(mHandle));
        // When HandleError rebuilds, it has already closed the failed handle, and mHandle is the
        // new one, if any; so only its false leaves a handle to close here.
        if (!HandleError(code))
            Close();
    } else {
        KTXLOG("Error: Unable to allocate memory for DB handler for <<%s>>.\n", mPath.c_str());
    }
    return mHandle != nullptr;
}

void OrvSQLiteDB::Close()
{
    if (!mHandle)
        return;
    // sqlite3_close_v2 also takes a connection with unfinalised statements and frees it once the
    // last of them is finalised. Results still held during a rebuild can therefore be released
    // later, though they belong to the old file.
    if (sqlite3_close_v2(mHandle) != SQLITE_OK)
        KTXLOG("Error %d in sqlite3_close: %s.\n", sqlite3_errcode(mHandle), sqlite3_errmsg(mHandle));
    mHandle = nullptr;
    OnClose();
}

bool OrvSQLiteDB::RecreateIfMissing(int32_t integerA, int32_t integerB)
{
    if (hasDatabaseFile(mPath)) {
        mIntegerA = integerA;
        mIntegerB = integerB;
        return true;
    }
    // Needed even without a file: it drops a handle still open on a deleted one and clears a
    // leftover journal.
    Remove();
    mIntegerA = integerA;
    mIntegerB = integerB;
    return CreateDatabase();
}

bool OrvSQLiteDB::CreateDatabase()
{
    bool ok = Open();
    if (ok && !mCreationStatements.empty() && !ExecuteStatements(mCreationStatements)) {
        KTXLOG("Error: Unable to execute creation commands <<%s>>.\n", mCreationStatements.c_str());
        ok = false;
    }
    // Closes in every case, also when the database was open before the call.
    Close();
    return ok;
}

std::unique_ptr<OrvSQLiteResults> OrvSQLiteDB::CreateResultSetFromQuery(const std::string& query)
{
    if (!mHandle) {
        SQLITE_GATED_ERROR("No database to send query %s to.\n", query.c_str());
        return nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    // Only the first statement of the query is compiled; the rest is ignored. An empty query
    // succeeds with a null statement, which BindParameters then refuses, so PrepareAndBind gives
    // null for it.
    int code = sqlite3_prepare_v2(mHandle, query.c_str(), -1, &statement, nullptr);
    if (code == SQLITE_OK)
        return std::make_unique<OrvSQLiteResults>(this, statement);
    KTXLOG("Error %d in sqlite3_prepare: %s\n", code, sqlite3_errmsg(mHandle));
    if (statement && sqlite3_finalize(statement) != SQLITE_OK)
        KTXLOG("Error %d in sqlite3_finalize: %s.\n", sqlite3_errcode(mHandle), sqlite3_errmsg(mHandle));
    // Comes last, because a rebuild closes the handle whose messages are logged above. Null is
    // returned even after a rebuild: the query was not run and has to be sent again.
    HandleError(code);
    return nullptr;
}

std::unique_ptr<OrvSQLiteResults> OrvSQLiteDB::PrepareAndBind(const std::string& query, const OrvSQLiteParams& params)
{
    std::unique_ptr<OrvSQLiteResults> results = CreateResultSetFromQuery(query);
    if (!results)
        return nullptr;
    if (!results->BindParameters(params))
        return nullptr; // the results release their statement, if still held
    return results;
}

// --- OrvSQLiteResults ------------------------------------------------------

OrvSQLiteResults::OrvSQLiteResults(OrvSQLiteDB* database, sqlite3_stmt* statement)
    : mDatabase(database), mStmt(statement)
{
}

OrvSQLiteResults::~OrvSQLiteResults()
{
    Release();
}

// Common end of the failed BindParameter calls; its constant false lets them return it directly.
// Index 3 for a query with two parameters gives SQLITE_RANGE: the statement is lost, but
// HandleError leaves the file alone.
bool OrvSQLiteResults::bindFailed(int code, bool gated)
{
    sqlite3* handle = sqlite3_db_handle(mStmt);
    if (sqlite3_finalize(mStmt) != SQLITE_OK) {
        if (gated)
            SQLITE_GATED_ERROR("Error %d in sqlite3_finalize: %s.\n", sqlite3_errcode(handle), sqlite3_errmsg(handle));
        else
            KTXLOG("Error %d in sqlite3_finalize: %s.\n", sqlite3_errcode(handle), sqlite3_errmsg(handle));
    }
    mStmt = nullptr;
    if (mDatabase)
        mDatabase->HandleError(code);
    return false;
}

bool OrvSQLiteResults::BindParameter(double value, int index)
{
    if (!mStmt)
        return false;
    int code = sqlite3_bind_double(mStmt, index, value);
    return code == SQLITE_OK || bindFailed(code, false);
}

bool OrvSQLiteResults::BindParameter(const std::string& value, int index)
{
    if (!mStmt)
        return false;
    // SQLITE_TRANSIENT: SQLite keeps its own copy of the text.
    int code = sqlite3_bind_text64(mStmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return code == SQLITE_OK || bindFailed(code, true);
}

bool OrvSQLiteResults::BindParameter(int64_t value, int index)
{
    if (!mStmt)
        return false;
    int code = sqlite3_bind_int64(mStmt, index, sqlite3_int64(value));
    return code == SQLITE_OK || bindFailed(code, false);
}

bool OrvSQLiteResults::BindParameters(const OrvSQLiteParams& params)
{
    if (!mStmt)
        return false;
    // The shorter side decides: three params for two parameters bind two and drop the third, while
    // one param for two leaves the second parameter as it was, NULL in a new statement.
    size_t count = size_t(sqlite3_bind_parameter_count(mStmt));
    if (params.size() < count)
        count = params.size();
    for (size_t i = 0; i < count; ++i) {
        const OrvSQLiteParam& param = params[i];
        int index = int(i + 1);
        bool bound = false;
        switch (param.type) {
        case OrvSQLiteParam::Integer:
            bound = BindParameter(param.intValue, index);
            break;
        case OrvSQLiteParam::Double:
            bound = BindParameter(param.doubleValue, index);
            break;
        case OrvSQLiteParam::Text:
            bound = BindParameter(param.text, index);
            break;
        default:
            KTXLOG("Unknown type %d of parameter %d", int(param.type), index);
            Release();
            break;
        }
        if (!bound)
            return false;
    }
    return true;
}

int OrvSQLiteResults::NextWithResultCode()
{
    if (!mStmt)
        return 0;
    // Stepping on after SQLITE_DONE starts the statement over in usual builds of SQLite, so a loop
    // has to stop at the first false from Next.
    int code = sqlite3_step(mStmt);
    if (code == SQLITE_ROW || code == SQLITE_DONE)
        return code;
    KTXLOG("Error #%d in sqlite3_step: %s\n", code, sqlite3_errmsg(sqlite3_db_handle(mStmt)));
    // Comes after the log, which reaches the message through the statement, and before
    // HandleError, so a rebuild finds the connection free of it.
    Release();
    if (mDatabase)
        mDatabase->HandleError(code);
    return code;
}

bool OrvSQLiteResults::Next()
{
    return NextWithResultCode() == SQLITE_ROW;
}

// Guards the column getters. sqlite3_data_count is 0 without a current row, so before the first
// Next and after the last row even column 0 is refused.
bool OrvSQLiteResults::columnReady(int column, const char* function)
{
    if (!mStmt) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, "mStmt is NULL\n");
        return false;
    }
    // Reading a column without a current row or out of range is undefined
    // in SQLite: answer as for NULL.
    if (column < 0 || column >= sqlite3_data_count(mStmt)) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, "No column %d in the current row\n", column);
        return false;
    }
    return true;
}

int64_t OrvSQLiteResults::GetInt64ForColumnNumber(int column)
{
    if (!columnReady(column, "OrvSQLiteResults::GetInt64ForColumnNumber"))
        return 0;
    return int64_t(sqlite3_column_int64(mStmt, column));
}

double OrvSQLiteResults::GetDoubleForColumnNumber(int column)
{
    if (!columnReady(column, "OrvSQLiteResults::GetDoubleForColumnNumber"))
        return 0.0;
    return sqlite3_column_double(mStmt, column);
}

std::string OrvSQLiteResults::GetStringForColumnNumber(int column)
{
    if (!columnReady(column, "OrvSQLiteResults::GetStringForColumnNumber"))
        return std::string();
    // The text is fetched before its size, so that sqlite3_column_bytes counts the UTF-8 form;
    // taking the size from there keeps zero characters inside the text.
    const unsigned char* text = sqlite3_column_text(mStmt, column);
    if (!text)
        return std::string();
    return std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(mStmt, column)));
}

void OrvSQLiteResults::Reset()
{
    // Rewinds to before the first row; the bound values stay, so the next step runs the same query
    // again.
    if (mStmt)
        sqlite3_reset(mStmt);
}

void OrvSQLiteResults::Release()
{
    if (!mStmt)
        return;
    sqlite3_reset(mStmt);
    sqlite3_finalize(mStmt);
    // Makes a further Release do nothing, such as the destructor's after an explicit one.
    mStmt = nullptr;
}
