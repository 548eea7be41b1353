/*
 * Keeps the protocol-to-program table in an SQLite file. The constructor opens the file, creating
 * its folder, and CheckSchema stamps or verifies the version before it makes sure PLUGINS exists.
 * Each lookup, set or removal then prepares, binds and steps one statement of its own, with no
 * transaction around it.
 */
#include "relay/download/external_programs/download_program_registry.h"

#include "foundation/database_connection.h"
#include "foundation/event.h"
#include "foundation/file_operations.h"
#include "foundation/sqlite_statement.h"

// The statement texts are those every earlier version of the relay ran, spaces included.

namespace {

constexpr const char* kCreateDBInfo = "create table if not exists DBINFO (    Version            INTEGER )";
constexpr const char* kSelectVersion = "select Version from DBINFO";
constexpr const char* kInsertVersion = "replace into DBINFO ( VERSION ) values              (       ? ) ";
constexpr const char* kCreatePlugins =
    "create table if not exists PLUGINS (     Protocol TEXT NOT NULL,     Plugin   TEXT NOT NULL,     "
    "PRIMARY KEY ( Protocol ) )";
constexpr const char* kSelectPlugin = "select Plugin from PLUGINS where Protocol = ?";
constexpr const char* kReplacePlugin =
    "replace into PLUGINS ( Protocol, Plugin ) values               (        ?,      ? ) ";
constexpr const char* kDeletePlugin = "delete from PLUGINS where Protocol = ?";

SQLite::Database OpenRegistryFile(const FileLocation& databaseFile) {
    // The parent folders are made first, so that a first start in a new config folder can create
    // the database file.
    CreateDirectoryTree(databaseFile.GetParentLocation());
    return OpenDatabaseWithTimeout(Stringy(databaseFile.CString()), kWaitWithoutLimit);
}

}  // namespace

DownloadProgramRegistry::DownloadProgramRegistry(const FileLocation& databaseFile)
    : m_database(OpenRegistryFile(databaseFile)) {
    CheckSchema();
}

void DownloadProgramRegistry::CheckSchema() {
    SQLite::Execute(m_database.Get(), kCreateDBInfo);
    SQLite::Statement select = SQLite::Prepare(m_database.Get(), kSelectVersion);
    // No version row means a new or empty file: it is stamped with version 1 and accepted. Only
    // the first row is ever read.
    if (select.Step() != SQLITE_ROW) {
        SQLite::Statement insert = SQLite::Prepare(m_database.Get(), kInsertVersion);
        SQLite::BindInt64(insert, 1, kSchemaVersion);
        insert.Step();
    } else if (SQLite::ColumnInt64(select, 0) != kSchemaVersion) {
        throw DownloadPluginException("Invalid download plugin SQLite database version");
    }
    SQLite::Execute(m_database.Get(), kCreatePlugins);
}

std::optional<std::string> DownloadProgramRegistry::FindProgram(std::string_view protocol) {
    SQLite::Statement select = SQLite::Prepare(m_database.Get(), kSelectPlugin);
    SQLite::BindText(select, 1, protocol);
    // Protocol is the primary key, so at most one row matches. No row gives nullopt.
    if (select.Step() != SQLITE_ROW) return std::nullopt;
    return SQLite::ColumnText(select, 0);
}

void DownloadProgramRegistry::SetProgram(std::string_view protocol, std::string_view program) {
    // "replace into" deletes the row whose Protocol conflicts and inserts the new one, so
    // registering "test" twice keeps only the later path.
    SQLite::Statement replace = SQLite::Prepare(m_database.Get(), kReplacePlugin);
    SQLite::BindText(replace, 1, protocol);
    SQLite::BindText(replace, 2, program);
    replace.Step();
}

void DownloadProgramRegistry::RemoveProgram(std::string_view protocol) {
    SQLite::Statement remove = SQLite::Prepare(m_database.Get(), kDeletePlugin);
    SQLite::BindText(remove, 1, protocol);
    // A protocol with no row matches nothing, and the table stays as it was.
    remove.Step();
}
