/*
 * Brings a connection's database to schema 4 in a fixed order: DBINFO is created first so that the
 * stored version can be read, and a differing version goes through UpgradeDownloadStateSchema.
 * Only then is VERSION written, DOWNLOAD_STRING created and filled, and the three download tables
 * created. Every statement text is a constant below. The single-row helpers prepare, bind, step
 * and reset one statement, while FillDownloadStateStrings reuses one prepared statement for all
 * its rows.
 */
#include "relay/download/store/download_state_schema.h"

#include "base/exceptions.h"
#include "foundation/sqlite_database.h"
#include "foundation/sqlite_statement.h"
#include "relay/download/download_status.h"

// The statement texts are those every earlier version of the relay ran, spaces included, so that a
// file looks the same whichever version wrote it.

namespace {

constexpr const char* kCreateDBInfo =
    "create table if not exists DBINFO (    NAME              VARCHAR(80),     IVALUE            INTEGER,     "
    "PRIMARY KEY (NAME) )";
constexpr const char* kCreateDownloadString =
    "create table if not exists DOWNLOAD_STRING (     Status            INTEGER        NOT NULL,     "
    "String            TEXT           NOT NULL,     PRIMARY KEY ( Status ) )";
constexpr const char* kCreateDynamicDownloads =
    "create table if not exists DYNAMIC_DOWNLOADS (     ActionID          INTEGER        NOT NULL,     "
    "SHA1              VARCHAR(42)    NOT NULL,     URL               TEXT           NOT NULL,     "
    "Size              INTEGER        NOT NULL,     CRC               INTEGER        NOT NULL,     "
    "Status            INTEGER        NOT NULL,     LastUpdate        INTEGER        NOT NULL,     "
    "RetryCount        INTEGER        NOT NULL,     ErrorCode         INTEGER                ,     "
    "ErrorString       TEXT                   ,     PRIMARY KEY ( ActionID, SHA1, URL ) )";
constexpr const char* kCreateIndexedDownloads =
    "create table if not exists INDEXED_DOWNLOADS (     ActionID          INTEGER        NOT NULL,     "
    "DownloadIndex     INTEGER        NOT NULL,     URL               TEXT           NOT NULL,     "
    "SHA1              VARCHAR(42)            ,     Size              INTEGER                ,     "
    "ContentLength     INTEGER                ,     Status            INTEGER        NOT NULL,     "
    "LastUpdate        INTEGER        NOT NULL,     RetryCount        INTEGER        NOT NULL,     "
    "ErrorCode         INTEGER                ,     ErrorString       TEXT                   ,     "
    "PRIMARY KEY ( ActionID, DownloadIndex ) )";
constexpr const char* kCreateURLRequests =
    "create table if not exists URL_REQUESTS (     ActionID          INTEGER        NOT NULL,     "
    "Status            INTEGER        NOT NULL,     LastUpdate        INTEGER        NOT NULL,     "
    "RetryCount        INTEGER        NOT NULL,     ErrorCode         INTEGER                ,     "
    "ErrorString       TEXT                   ,     PRIMARY KEY ( ActionID ) )";

constexpr const char* kSelectVersion = "select IVALUE from DBINFO where NAME = \"VERSION\"; ";
// replace into keeps one row per NAME, so writing VERSION on every start overwrites that row
// instead of adding another.
constexpr const char* kReplaceVersion = "replace into DBINFO ( NAME, IVALUE ) values              (    ?,      ? ) ";
// Keyed by Status, so refilling on each start rewrites the same seven rows.
constexpr const char* kReplaceDownloadString =
    "replace into DOWNLOAD_STRING ( Status, String ) values                       (      ?,      ? ) ";

// Run one by one by UpgradeDownloadStateSchema, so a table that is missing fails only its own
// statement.
constexpr const char* kVersion3OnlyTables[] = {
    "drop table DOWNLOAD_STATUS",
    "drop table DOWNLOAD_STRING",
    "drop table DOWNLOAD_ACTIONID_HSP",
};

void WriteSchemaVersion(sqlite3* connection) {
    SQLite::Statement statement = SQLite::Prepare(connection, kReplaceVersion);
    // NAME must be the same text that kSelectVersion looks for, or the next start would read no
    // version.
    SQLite::BindText(statement, 1, "VERSION");
    SQLite::BindInt64(statement, 2, kDownloadStateSchemaVersion);
    statement.Step();
    statement.Reset();
}

}  // namespace

void CreateDownloadStateSchema(sqlite3* connection) {
    SQLite::Execute(connection, kCreateDBInfo);
    // A fresh file has DBINFO but no VERSION row, so storedVersion is empty and no upgrade runs. A
    // stored 4 also skips the upgrade; 3 is upgraded, and any other number fails the requirement
    // inside UpgradeDownloadStateSchema.
    const std::optional<std::int64_t> storedVersion = ReadDownloadStateSchemaVersion(connection);
    if (storedVersion && *storedVersion != kDownloadStateSchemaVersion)
        UpgradeDownloadStateSchema(connection, *storedVersion);
    // Written after the upgrade, so a file whose upgrade threw keeps its old version and is taken
    // through the upgrade again on the next start.
    WriteSchemaVersion(connection);
    // Must follow the upgrade: a version 3 file's DOWNLOAD_STRING is dropped there and created
    // here anew in this layout.
    SQLite::Execute(connection, kCreateDownloadString);
    FillDownloadStateStrings(connection);
    SQLite::Execute(connection, kCreateDynamicDownloads);
    SQLite::Execute(connection, kCreateIndexedDownloads);
    SQLite::Execute(connection, kCreateURLRequests);
}

void UpgradeDownloadStateSchema(sqlite3* connection, std::int64_t schemaVersion) {
    KVR_REQUIRE(schemaVersion == 3);
    // A version 3 file may lack any of them; the upgrade only has to see them gone.
    for (const char* drop : kVersion3OnlyTables) {
        try {
            SQLite::Execute(connection, drop);
        } catch (const SQLite::Error&) {
        }
    }
}

std::optional<std::int64_t> ReadDownloadStateSchemaVersion(sqlite3* connection) {
    SQLite::Statement statement = SQLite::Prepare(connection, kSelectVersion);
    // No row, as in a just-created DBINFO, gives none rather than a version 0.
    if (statement.Step() != SQLITE_ROW) return std::nullopt;
    return SQLite::ColumnInt64(statement, 0);
}

void FillDownloadStateStrings(sqlite3* connection) {
    SQLite::Statement statement = SQLite::Prepare(connection, kReplaceDownloadString);
    // Status runs from 0 to kDownloadStateStatusCount - 1. Reset after each Step lets the one
    // statement be bound and run again for the next state.
    for (std::uint32_t number = 0; number < kDownloadStateStatusCount; ++number) {
        SQLite::BindInt64(statement, 1, number);
        SQLite::BindText(statement, 2, DownloadStateName(static_cast<DownloadStateStatus>(number)));
        statement.Step();
        statement.Reset();
    }
}
