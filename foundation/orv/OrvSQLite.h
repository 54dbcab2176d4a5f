// A small wrapper around SQLite 3: OrvSQLiteDB owns one database file,
// creates it from its creation statements when it is missing, and builds it
// afresh in place when SQLite finds it corrupt or no database at all;
// OrvSQLiteResults is one prepared statement with its bound parameters, its
// steps and its column getters.
//
// Call OrvSQLiteConfigure() once early, before anything else uses SQLite;
// every OrvSQLiteDB calls it again (it only acts once).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class OrvSQLiteResults;

// Puts SQLite into serialized mode (logged when the library is built single
// threaded or refuses). Only the first call acts; any thread may call it.
// Returns true.
bool OrvSQLiteConfigure();

// One bound value: a 64-bit integer, a double or a text, as its type says.
struct OrvSQLiteParam
{
    enum : int32_t
    {
        Integer = 0,
        Double = 1,
        Text = 2,
    };

    int32_t type = Integer;
    int64_t intValue = 0;
    double doubleValue = 0.0;
    std::string text;

    OrvSQLiteParam() = default;
    template <typename T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
    OrvSQLiteParam(T value) : type(Integer), intValue(int64_t(value))
    {
    }
    OrvSQLiteParam(double value) : type(Double), doubleValue(value) {}
    OrvSQLiteParam(std::string value) : type(Text), text(std::move(value)) {}
    OrvSQLiteParam(const char* value) : type(Text), text(value ? value : "") {}
};

using OrvSQLiteParams = std::vector<OrvSQLiteParam>;

class OrvSQLiteDB
{
public:
    // Creates the file from the creation statements when it is missing (or
    // empty), then opens it. integerA and integerB are kept for the owner; userPointer is
    // only stored. A failure leaves the database closed; nothing is thrown.
    OrvSQLiteDB(const std::string& path, const std::string& creationStatements, int32_t integerA, int32_t integerB,
                void* userPointer);
    virtual ~OrvSQLiteDB();

    OrvSQLiteDB(const OrvSQLiteDB&) = delete;
    OrvSQLiteDB& operator=(const OrvSQLiteDB&) = delete;

    // Prepares query, binds params to its parameters 1, 2, ... and steps it
    // once. True only when that step finishes the statement (SQLITE_DONE): a
    // query that yields a row gives false.
    virtual bool ExecuteQuery(const std::string& query, const OrvSQLiteParams& params = {});
    // The prepared statement with params bound to its parameters 1, 2, ...
    // (as many as both have); null on failure. Text is bound as a copy, so
    // params need not outlive the call. The results must not outlive this
    // database.
    virtual std::unique_ptr<OrvSQLiteResults> CreateResultSet(const std::string& query,
                                                              const OrvSQLiteParams& params = {});
    // Runs one or more statements without parameters; true on SQLITE_OK.
    virtual bool ExecuteStatements(const std::string& statements);
    virtual bool IsOpen() const;
    // Runs after every close and after the file was built afresh.
    virtual void OnClose();
    // Closes the database, forgets integers A and B and deletes the file.
    virtual void Remove();
    virtual int64_t GetLastInsertRowId();
    // For SQLITE_CORRUPT and SQLITE_NOTADB: builds the file afresh from the
    // creation statements (the old content is lost), reopens it and returns
    // true. Any other code returns false and changes nothing.
    virtual bool HandleError(int code);
    virtual sqlite3* GetHandle() const;
    // True when a table of that name exists; the name is bound, not pasted.
    virtual bool TableExists(const std::string& name);
    // Opens the file (created when missing); true when open afterwards.
    virtual bool Open();
    virtual void Close();
    // When the file exists (and is not empty), stores A and B and returns
    // true. Otherwise creates it afresh (it stays closed) and returns whether
    // that worked.
    virtual bool RecreateIfMissing(int32_t integerA, int32_t integerB);
    // Creates the file and runs the creation statements in it; the database
    // is closed afterwards. True when both worked.
    virtual bool CreateDatabase();
    virtual std::unique_ptr<OrvSQLiteResults> CreateResultSetFromQuery(const std::string& query);
    virtual std::unique_ptr<OrvSQLiteResults> PrepareAndBind(const std::string& query, const OrvSQLiteParams& params);

    const std::string& GetPath() const { return mPath; }

protected:
    sqlite3* mHandle = nullptr;
    std::string mPath;
    int32_t mIntegerB = 0;
    int32_t mIntegerA = 0;
    std::string mCreationStatements;
    void* mUserPointer = nullptr;

private:
    bool mRebuilding = false;
};

class OrvSQLiteResults
{
public:
    OrvSQLiteResults(OrvSQLiteDB* database, sqlite3_stmt* statement);
    ~OrvSQLiteResults();

    OrvSQLiteResults(const OrvSQLiteResults&) = delete;
    OrvSQLiteResults& operator=(const OrvSQLiteResults&) = delete;

    // Bind to a 1-based parameter index; true on success. A failed binding
    // releases the statement and lets the database handle the error.
    bool BindParameter(double value, int index);
    bool BindParameter(const std::string& value, int index);
    bool BindParameter(int64_t value, int index);
    bool BindParameter(int value, int index) { return BindParameter(int64_t(value), index); }
    // Binds params to parameters 1, 2, ... (as many as both have); false at
    // the first failure or for an unknown parameter type.
    bool BindParameters(const OrvSQLiteParams& params);

    // SQLITE_ROW or SQLITE_DONE as they come; 0 without a statement. Any
    // other code is logged, releases the statement, goes to the database's
    // HandleError and is returned.
    int NextWithResultCode();
    // True when a row is available.
    bool Next();

    // Column getters (0-based) of the current row: 0 or the empty text (also
    // for SQL NULL) without a statement, without a row or out of range.
    int64_t GetInt64ForColumnNumber(int column);
    double GetDoubleForColumnNumber(int column);
    std::string GetStringForColumnNumber(int column);

    void Reset();
    void Release();
    bool HasStatement() const { return mStmt != nullptr; }

private:
    bool bindFailed(int code, bool gated);
    bool columnReady(int column, const char* function);

    OrvSQLiteDB* mDatabase;
    sqlite3_stmt* mStmt;
};
