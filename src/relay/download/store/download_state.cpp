#include "relay/download/store/download_state.h"

#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "crypto/openssl_hash.h"
#include "foundation/checksum_receiver.h"
#include "foundation/clocks.h"
#include "foundation/database_connection.h"
#include "foundation/event.h"
#include "foundation/file_operations.h"
#include "foundation/log_manager.h"
#include "foundation/sqlite_statement.h"
#include "foundation/sqlite_statement_cache.h"
#include "relay/download/store/download_state_schema.h"

// The statement texts are those every earlier version of the relay ran, spaces included; the one
// change is IncrementRetryCount's, which stops at kRetriesDisabled (see there).

namespace {

enum class TargetKind { URLRequest, Indexed, Dynamic };

// The statements of one kind of target, and the table they work on.
struct KindStatements {
    const char* table;
    const char* select;
    const char* insert;
    const char* update;
    const char* resetRetryCount;
    const char* incrementRetryCount;
    const char* disableRetries;
    // The parameter of the Status value in insert and update.
    int insertStatusPosition;
    int updateStatusPosition;
};

// In the order of TargetKind.
constexpr KindStatements kKindStatements[] = {
    {
        "URL_REQUESTS",
        "select Status, LastUpdate, ErrorCode, ErrorString, RetryCount from URL_REQUESTS where ActionID = ?",
        "insert into URL_REQUESTS ( ActionID, Status, LastUpdate, RetryCount, ErrorCode, ErrorString ) values"
        "                   (        ?,      ?,          ?,          0,         ?,           ? ) ",
        "update URL_REQUESTS set Status = ?, LastUpdate = ?, ErrorCode = ?, ErrorString = ? where ActionID = ?",
        "update URL_REQUESTS set RetryCount = 0 where ActionID = ?",
        "update URL_REQUESTS set RetryCount = min(RetryCount + 1, 4294967295) where ActionID = ?",
        "update URL_REQUESTS set RetryCount = ? where ActionID = ?",
        2,
        1,
    },
    {
        "INDEXED_DOWNLOADS",
        "select Status, LastUpdate, ErrorCode, ErrorString, RetryCount from INDEXED_DOWNLOADS where ActionID = ? "
        "and DownloadIndex = ?",
        "insert into INDEXED_DOWNLOADS ( ActionID, DownloadIndex, URL, SHA1, Size, Status, LastUpdate, RetryCount, "
        "ErrorCode, ErrorString ) values                        (        ?,             ?,   ?,    ?,    ?,      "
        "?,          ?,          0,         ?,           ? )",
        "update INDEXED_DOWNLOADS set Status = ?, LastUpdate = ?, ErrorCode = ?, ErrorString = ? where ActionID = ? "
        "and DownloadIndex = ?",
        "update INDEXED_DOWNLOADS set RetryCount = 0 where ActionID = ? and DownloadIndex = ?",
        "update INDEXED_DOWNLOADS set RetryCount = min(RetryCount + 1, 4294967295) where ActionID = ? and "
        "DownloadIndex = ?",
        "update INDEXED_DOWNLOADS set RetryCount = ? where ActionID = ? and DownloadIndex = ?",
        6,
        1,
    },
    {
        "DYNAMIC_DOWNLOADS",
        "select Status, LastUpdate, ErrorCode, ErrorString, RetryCount from DYNAMIC_DOWNLOADS where ActionID = ? "
        "and SHA1 = ? and URL = ?",
        "insert into DYNAMIC_DOWNLOADS ( ActionID, SHA1, URL, Size, CRC, Status, LastUpdate, RetryCount, ErrorCode, "
        "ErrorString ) values                        (        ?,    ?,   ?,    ?,   ?,      ?,          ?,          "
        "0,         ?,           ? ) ",
        "update DYNAMIC_DOWNLOADS set Status = ?, LastUpdate = ?, ErrorCode = ?, ErrorString = ?where ActionID = ? "
        "and SHA1 = ? and URL = ?",
        "update DYNAMIC_DOWNLOADS set RetryCount = 0 where SHA1 = ?",
        // Retries are counted per digest, so a dynamic download's count is shared by every row with its
        // digest, and one of them may have been disabled at the largest count; "RetryCount + 1" alone
        // would lift that row past 32 bits, and every later read of it would throw.
        "update DYNAMIC_DOWNLOADS set RetryCount = min(RetryCount + 1, 4294967295) where SHA1 = ?",
        "update DYNAMIC_DOWNLOADS set RetryCount = ? where SHA1 = ?",
        6,
        1,
    },
};

// The key of update's where clause follows the four set values.
constexpr int kUpdateKeyPosition = 5;

constexpr const char* kSetSize = "update INDEXED_DOWNLOADS set Size = ? where ActionID = ? and DownloadIndex = ?";
constexpr const char* kGetSize = "select Size from INDEXED_DOWNLOADS where ActionID = ? and DownloadIndex = ?";
constexpr const char* kSetContentLength =
    "update INDEXED_DOWNLOADS set ContentLength = ? where ActionID = ? and DownloadIndex = ?";
constexpr const char* kGetContentLength =
    "select ContentLength from INDEXED_DOWNLOADS where ActionID = ? and DownloadIndex = ?";
constexpr const char* kSetSHA1 = "update INDEXED_DOWNLOADS set SHA1 = ? where ActionID = ? and DownloadIndex = ?";
constexpr const char* kGetSHA1 = "select SHA1 from INDEXED_DOWNLOADS where ActionID = ? and DownloadIndex = ?";

constexpr const char* kDeleteAll[] = {
    "delete from DYNAMIC_DOWNLOADS",
    "delete from INDEXED_DOWNLOADS",
    "delete from URL_REQUESTS",
};
constexpr const char* kDeleteActionURLRequest = "delete from URL_REQUESTS where ActionID = ?";
constexpr const char* kDeleteActionIndexed = "delete from INDEXED_DOWNLOADS where ActionID = ?";

constexpr const char* kSelectActionIDs =
    "select distinct ActionID from INDEXED_DOWNLOADS union select distinct ActionID from DYNAMIC_DOWNLOADS";
constexpr const char* kSelectActionDownloads =
    "select DownloadIndex, URL, SHA1, Size from INDEXED_DOWNLOADS where ActionID = ?";
constexpr const char* kSelectDynamicByAction =
    "select ActionID, SHA1, Size, URL from DYNAMIC_DOWNLOADS where ActionID = ? and LastUpdate >= ?";
constexpr const char* kSelectDynamicByCRC =
    "select ActionID, SHA1, Size, URL from DYNAMIC_DOWNLOADS where CRC = ? and LastUpdate >= ?";
constexpr const char* kSelectDynamicBySHA1 =
    "select ActionID, SHA1, Size, URL from DYNAMIC_DOWNLOADS where SHA1 = ? and LastUpdate >= ?";

constexpr const char* kSelectSuspendedURLRequests = "select ActionID from URL_REQUESTS where Status = ?";
constexpr const char* kSelectSuspendedIndexed =
    "select ActionID, DownloadIndex, URL, SHA1, Size from INDEXED_DOWNLOADS where Status = ?";
constexpr const char* kSelectSuspendedDynamic =
    "select ActionID, SHA1, Size, URL from DYNAMIC_DOWNLOADS where Status = ? ";

constexpr const char* kSelectDueURLRequests =
    "select    ActionID from    URL_REQUESTS where       ( Status = ? )    or ( Status = ? and RetryCount < ? and ( "
    "LastUpdate > ? or LastUpdate <= ? ) )";
constexpr const char* kSelectDueIndexed =
    "select    ActionID,    DownloadIndex,    URL,    SHA1,    Size from    INDEXED_DOWNLOADS where       ( Status = "
    "? )    or ( Status = ? and RetryCount < ? and ( LastUpdate > ? or LastUpdate <= ? ) )";
constexpr const char* kSelectDueDynamic =
    "select    ActionID,    SHA1,    Size,    URL from    DYNAMIC_DOWNLOADS where       ( Status = ? )    or ( Status "
    "= ? and RetryCount < ? and ( LastUpdate > ? or LastUpdate <= ? ) )";

TargetKind KindOf(const DownloadRequestTarget& target) {
    KVR_REQUIRE(target.IsURLRequest() || target.IsIndexed() || target.IsDynamic());
    if (target.IsURLRequest()) return TargetKind::URLRequest;
    return target.IsIndexed() ? TargetKind::Indexed : TargetKind::Dynamic;
}

const KindStatements& StatementsOf(TargetKind kind) {
    return kKindStatements[static_cast<int>(kind)];
}

std::int64_t Seconds(TimeValue time) {
    return time / kMicrosecondsPerSecond;
}

std::string Sha1Text(const DigestRecord& sha1) {
    return sha1.ToHex();
}

void BindNumber(SQLite::Statement& statement, int position, std::uint64_t value) {
    SQLite::BindInt64(statement, position, static_cast<std::int64_t>(value));
}

// Binds the target's row key from `position` on: the action; the index; or the action, digest and URL.
void BindStateKey(SQLite::Statement& statement, int position, const DownloadRequestTarget& target) {
    BindNumber(statement, position, *target.GetActionID());
    if (target.IsIndexed()) BindNumber(statement, position + 1, *target.GetIndex());
    if (target.IsDynamic()) {
        SQLite::BindText(statement, position + 1, Sha1Text(*target.GetSha1()));
        SQLite::BindText(statement, position + 2, *target.GetURL());
    }
}

// Binds the key of the retry count from `position` on: the action; the action and index; or the
// digest alone.
void BindRetryKey(SQLite::Statement& statement, int position, const DownloadRequestTarget& target) {
    if (target.IsDynamic()) {
        SQLite::BindText(statement, position, Sha1Text(*target.GetSha1()));
        return;
    }
    BindNumber(statement, position, *target.GetActionID());
    if (target.IsIndexed()) BindNumber(statement, position + 1, *target.GetIndex());
}

// The values of a row's own columns, for insert: the index, URL, digest and size of an indexed
// download (digest and size NULL when unknown); the digest, URL, size and checksum of a dynamic one.
void BindInsertedColumns(SQLite::Statement& statement, const DownloadRequestTarget& target) {
    BindNumber(statement, 1, *target.GetActionID());
    if (target.IsIndexed()) {
        BindNumber(statement, 2, *target.GetIndex());
        SQLite::BindText(statement, 3, *target.GetURL());
        if (target.GetSha1()) SQLite::BindText(statement, 4, Sha1Text(*target.GetSha1()));
        if (target.GetSize()) BindNumber(statement, 5, *target.GetSize());
    } else if (target.IsDynamic()) {
        SQLite::BindText(statement, 2, Sha1Text(*target.GetSha1()));
        SQLite::BindText(statement, 3, *target.GetURL());
        BindNumber(statement, 4, *target.GetSize());
        BindNumber(statement, 5, ChecksumOfRange(target.GetSha1()->Bytes()));
    }
}

// Status, LastUpdate, and ErrorCode and ErrorString when there is an error; left unbound they are
// NULL, which clears an earlier error.
void BindStateValues(SQLite::Statement& statement, int position, const DownloadStateRecord& record) {
    BindNumber(statement, position, static_cast<std::uint32_t>(record.status));
    SQLite::BindInt64(statement, position + 1, Seconds(record.lastUpdate));
    if (!record.error) return;
    BindNumber(statement, position + 2, static_cast<std::uint32_t>(record.error->kind));
    SQLite::BindText(statement, position + 3, record.error->message);
}

// An ErrorCode of no known kind (a damaged number, a kind of another version) reads as Generic: the
// message tells the failure, and the reports can name only the kinds they know.
DownloadErrorKind ErrorKindOfNumber(std::int64_t number) {
    constexpr auto kLastKind = static_cast<std::int64_t>(DownloadErrorKind::Generic);
    return number >= 0 && number <= kLastKind ? static_cast<DownloadErrorKind>(number)
                                              : DownloadErrorKind::Generic;
}

// The record of a row of "Status, LastUpdate, ErrorCode, ErrorString, RetryCount".
DownloadStateRecord ReadStateRecord(const SQLite::Statement& statement) {
    DownloadStateRecord record;
    record.status = DownloadStateStatusFromNumber(SQLite::ColumnUInt32(statement, 0));
    record.lastUpdate = SQLite::ColumnInt64(statement, 1) * kMicrosecondsPerSecond;
    if (SQLite::ColumnType(statement, 2) != SQLITE_NULL && SQLite::ColumnType(statement, 3) != SQLITE_NULL)
        record.error = DownloadError{ErrorKindOfNumber(SQLite::ColumnInt64(statement, 2)),
                                     SQLite::ColumnText(statement, 3)};
    record.retryCount = SQLite::ColumnUInt32(statement, 4);
    return record;
}

std::optional<std::uint64_t> ColumnOptionalUInt64(const SQLite::Statement& statement, int column) {
    if (SQLite::ColumnType(statement, column) == SQLITE_NULL) return std::nullopt;
    return static_cast<std::uint64_t>(SQLite::ColumnInt64(statement, column));
}

// An optional SHA1 column: NULL, or text that is not 40 hexadecimal digits, is no digest. (The hex
// decoder alone would skip stray bytes and drop an odd digit, and so name another file.)
std::optional<DigestRecord> ColumnOptionalDigest(const SQLite::Statement& statement, int column) {
    if (SQLite::ColumnType(statement, column) == SQLITE_NULL) return std::nullopt;
    return Sha1FromHexText(SQLite::ColumnText(statement, column));
}

// A SHA1 column that is part of the row's key: NotADownloadRequestTarget unless it holds a SHA-1.
DigestRecord ColumnDigest(const SQLite::Statement& statement, int column) {
    std::optional<DigestRecord> sha1 = ColumnOptionalDigest(statement, column);
    if (!sha1) throw NotADownloadRequestTarget();
    return *sha1;
}

// Row readers, one per column list; the columns are in the order of the statements above.
DownloadRequestTarget ReadURLRequest(const SQLite::Statement& statement) {
    return DownloadRequestTarget::URLRequest(SQLite::ColumnUInt32(statement, 0));
}

// "ActionID, DownloadIndex, URL, SHA1, Size".
DownloadRequestTarget ReadIndexedDownload(const SQLite::Statement& statement) {
    return DownloadRequestTarget::Indexed(SQLite::ColumnUInt32(statement, 0), SQLite::ColumnUInt32(statement, 1),
                                          SQLite::ColumnText(statement, 2), ColumnOptionalDigest(statement, 3),
                                          ColumnOptionalUInt64(statement, 4));
}

// "ActionID, SHA1, Size, URL".
DownloadRequestTarget ReadDynamicDownload(const SQLite::Statement& statement) {
    return DownloadRequestTarget::Dynamic(SQLite::ColumnUInt32(statement, 0), ColumnDigest(statement, 1),
                                          static_cast<std::uint64_t>(SQLite::ColumnInt64(statement, 2)),
                                          SQLite::ColumnText(statement, 3));
}

// The columns of the current row for a log line: "|" between them, NULL as "NULL", cut short after
// kMostLoggedRowBytes (a URL may be long).
std::string RowText(const SQLite::Statement& statement) {
    constexpr std::size_t kMostLoggedRowBytes = 300;
    std::string text;
    for (int column = 0; column < sqlite3_column_count(statement.Get()); ++column) {
        if (column > 0) text += "|";
        text += SQLite::ColumnType(statement, column) == SQLITE_NULL ? "NULL"
                                                                     : SQLite::ColumnText(statement, column);
        if (text.size() > kMostLoggedRowBytes) return text.substr(0, kMostLoggedRowBytes) + "...";
    }
    return text;
}

void LogRowLeftOut(const SQLite::Statement& statement, const char* table, const std::exception& error,
                   std::set<std::string>& leftOut) {
    const std::string row = std::string(table) + " " + RowText(statement);
    if (!leftOut.insert(row).second) return;
    KVR_LOG("critical") << "DownloadState: a row that does not read is left out: " << row << ": "
                        << error.what();
}

// Appends what `read` makes of each row. A row it makes nothing of (a number past its column's
// range, a SHA1 key that is no SHA-1) is left out: one damaged row must not stop every list that
// meets it, and with them the download manager's passes or the relay's start. It is logged at
// "critical" once for each table and text of it that this store met (`leftOut`), as the lists are
// read at every pass.
template <class Value, class ReadRow>
void AppendRows(SQLite::Statement& statement, ReadRow read, std::vector<Value>& values, const char* table,
                std::set<std::string>& leftOut) {
    while (statement.Step() == SQLITE_ROW) {
        try {
            values.push_back(read(statement));
        } catch (const std::out_of_range& error) {
            LogRowLeftOut(statement, table, error, leftOut);
        } catch (const NotADownloadRequestTarget& error) {
            LogRowLeftOut(statement, table, error, leftOut);
        }
    }
    statement.Reset();
}

// Runs a statement without rows to its end.
void Run(SQLite::Statement& statement) {
    statement.Step();
    statement.Reset();
}

void LogStateChange(const DownloadRequestTarget& target, std::optional<DownloadStateStatus> old,
                    DownloadStateStatus status) {
    KVR_LOG("debug") << "DownloadState: download {" << downloadRequestTargetText(target) << "} changed from "
                     << (old ? DownloadStateName(*old) : "no state") << " to " << DownloadStateName(status);
}

// Runs an indexed download's detail update: the value at 1, the action and index at 2 and 3.
template <class BindValue>
void UpdateIndexedDetail(SQLite::StatementCache& statements, const char* text, std::uint32_t actionID,
                         std::uint32_t index, BindValue bindValue) {
    SQLite::StatementCache::Use statement = statements.Prepared(text);
    bindValue(*statement);
    BindNumber(*statement, 2, actionID);
    BindNumber(*statement, 3, index);
    Run(*statement);
}

// The first column of an indexed download's detail select, read by `read` unless NULL or missing.
template <class ReadColumn>
auto SelectIndexedDetail(SQLite::StatementCache& statements, const char* text, std::uint32_t actionID,
                         std::uint32_t index, ReadColumn read)
    -> decltype(read(std::declval<const SQLite::Statement&>())) {
    SQLite::StatementCache::Use statement = statements.Prepared(text);
    BindNumber(*statement, 1, actionID);
    BindNumber(*statement, 2, index);
    if (statement->Step() != SQLITE_ROW) return std::nullopt;
    return read(*statement);
}

std::optional<std::uint64_t> FirstColumnUInt64(const SQLite::Statement& statement) {
    return ColumnOptionalUInt64(statement, 0);
}

std::optional<DigestRecord> FirstColumnDigest(const SQLite::Statement& statement) {
    return ColumnOptionalDigest(statement, 0);
}


// The dynamic downloads that a select with one key at 1 and the window's start at 2 gives.
template <class BindKey>
std::vector<DownloadRequestTarget> SelectRecentDynamic(SQLite::StatementCache& statements, const char* text,
                                                       BindKey bindKey, std::set<std::string>& leftOut) {
    SQLite::StatementCache::Use statement = statements.Prepared(text);
    bindKey(*statement);
    SQLite::BindInt64(*statement, 2, Seconds(GetCurrentUTCTime() - kDynamicDownloadWindow));
    std::vector<DownloadRequestTarget> targets;
    AppendRows(*statement, ReadDynamicDownload, targets, StatementsOf(TargetKind::Dynamic).table, leftOut);
    return targets;
}

}  // namespace

DownloadState::DownloadState(const DownloadSettingsProvider& settings, std::int64_t busyTimeout)
    : DownloadState(settings, settings.GetDownloadStateDatabaseFile(), busyTimeout) {}

DownloadState::DownloadState(const DownloadSettingsProvider& settings, const FileLocation& database,
                             std::int64_t busyTimeout)
    : m_settings(settings),
      m_database(OpenDatabaseWithTimeout(Stringy(database.CString()), busyTimeout)),
      m_statements(m_database.Get()),
      m_changes(DownloadStateChanges::Of(database)) {}

void DownloadState::Close() {
    m_statements.Clear();
    m_database.Close();
}

DownloadStateTransaction DownloadState::BeginWriteTransaction() {
    return DownloadStateTransaction(*this);
}

DownloadState::ChangeNote::ChangeNote(DownloadState& state, std::optional<std::uint32_t> actionID)
    : m_state(state) {
    if (actionID) {
        std::vector<std::uint32_t>& actions = m_state.m_unpublishedActions;
        if (actions.empty() || actions.back() != *actionID) actions.push_back(*actionID);
    } else {
        m_state.m_everythingUnpublished = true;
    }
}

DownloadState::ChangeNote::~ChangeNote() {
    m_state.PublishCommittedChanges();
}

// Readers take an action's number before they read, so a change is published only once committed:
// published earlier, a reader could read the old row after it and keep that under the new number.
// Inside a transaction the changes wait for its commit; one that rolls back publishes them with the
// next committed change, which is merely a value read once more.
void DownloadState::PublishCommittedChanges() {
    if (sqlite3_get_autocommit(Connection()) == 0) return;
    if (m_everythingUnpublished) {
        m_changes->NoteEverythingChanged();
    } else {
        for (const std::uint32_t actionID : m_unpublishedActions) m_changes->NoteActionChanged(actionID);
    }
    m_everythingUnpublished = false;
    m_unpublishedActions.clear();
}

DownloadStateTransaction::DownloadStateTransaction(DownloadState& state)
    : m_state(state), m_transaction(state.Connection()) {}

void DownloadStateTransaction::Commit() {
    m_transaction.Commit();
    m_state.PublishCommittedChanges();
}

std::optional<DownloadStateRecord> DownloadState::GetState(const DownloadRequestTarget& target) {
    SQLite::StatementCache::Use statement = m_statements.Prepared(StatementsOf(KindOf(target)).select);
    BindStateKey(*statement, 1, target);
    if (statement->Step() != SQLITE_ROW) return std::nullopt;
    return ReadStateRecord(*statement);
}

std::optional<DownloadStateRecord> DownloadState::GetReadableState(const DownloadRequestTarget& target) {
    std::string failure;
    try {
        return GetState(target);
    } catch (const std::out_of_range& error) {
        failure = error.what();
    } catch (const InvalidDownloadStateStatus& error) {
        failure = error.what();
    }
    const std::string text = downloadRequestTargetText(target);
    if (m_rowsLeftOut.insert(text).second)
        KVR_LOG("critical") << "DownloadState: the state of {" << text
                            << "} does not read and is left out: " << failure;
    return std::nullopt;
}

DownloadStateRecord DownloadState::SetState(const DownloadRequestTarget& target, const DownloadStateRecord& record) {
    const KindStatements& statements = StatementsOf(KindOf(target));
    const ChangeNote note(*this, *target.GetActionID());
    // The check and the write in one transaction that holds the write lock from the start: read and
    // written in two separate steps, two connections could both find no row and both insert (the
    // second failing on the key), or both pass the check against a state the other was changing.
    SQLite::WriteTransaction transaction(Connection());
    const std::optional<DownloadStateRecord> current = GetState(target);
    if (current && !IsAllowedDownloadStateChange(current->status, record.status))
        throw InvalidDownloadStateChange(current->status, record.status);

    SQLite::StatementCache::Use statement =
        m_statements.Prepared(current ? statements.update : statements.insert);
    if (current) {
        BindStateValues(*statement, statements.updateStatusPosition, record);
        BindStateKey(*statement, kUpdateKeyPosition, target);
    } else {
        BindInsertedColumns(*statement, target);
        BindStateValues(*statement, statements.insertStatusPosition, record);
    }
    Run(*statement);
    transaction.Commit();
    const std::optional<DownloadStateStatus> old = current ? std::optional(current->status) : std::nullopt;
    if (LogsChange(old, record.status)) LogStateChange(target, old, record.status);

    DownloadStateRecord stored = record;
    stored.lastUpdate = Seconds(record.lastUpdate) * kMicrosecondsPerSecond;
    stored.retryCount = current ? current->retryCount : 0;
    return stored;
}

DownloadStateRecord DownloadState::SetStateNow(const DownloadRequestTarget& target, DownloadStateStatus status,
                                               std::optional<DownloadError> error) {
    DownloadStateRecord record;
    record.status = status;
    record.lastUpdate = GetCurrentUTCTime();
    record.error = std::move(error);
    return SetState(target, record);
}

DownloadStateRecord DownloadState::SetNew(const DownloadRequestTarget& target) {
    return SetStateNow(target, DownloadStateStatus::New);
}

DownloadStateRecord DownloadState::SetRequestSubmitted(const DownloadRequestTarget& target) {
    return SetStateNow(target, DownloadStateStatus::RequestSubmitted);
}

DownloadStateRecord DownloadState::SetQueued(const DownloadRequestTarget& target) {
    return SetStateNow(target, DownloadStateStatus::Queued);
}

DownloadStateRecord DownloadState::SetDownloading(const DownloadRequestTarget& target) {
    return SetStateNow(target, DownloadStateStatus::Downloading);
}

DownloadStateRecord DownloadState::SetCompleted(const DownloadRequestTarget& target) {
    return SetStateNow(target, DownloadStateStatus::Completed);
}

DownloadStateRecord DownloadState::SetSuspended(const DownloadRequestTarget& target) {
    return SetStateNow(target, DownloadStateStatus::Suspended);
}

DownloadStateRecord DownloadState::SetCompletedFromAnyState(const DownloadRequestTarget& target) {
    const ChangeNote note(*this, *target.GetActionID());
    SQLite::WriteTransaction transaction(Connection());
    const std::optional<DownloadStateRecord> current = GetState(target);
    if (current && !IsAllowedDownloadStateChange(current->status, DownloadStateStatus::Completed)) SetQueued(target);
    DownloadStateRecord stored = SetCompleted(target);
    transaction.Commit();
    return stored;
}

DownloadStateRecord DownloadState::SetFailed(const DownloadRequestTarget& target, const DownloadError& error) {
    const bool logged = LogsNextChange();
    DownloadStateRecord stored = SetStateNow(target, DownloadStateStatus::Failed, error);
    if (logged)
        KVR_LOG("debug") << "Download failed: " << downloadRequestTargetText(target)
                         << "\r\nReason: " << error.message;
    return stored;
}

// A dynamic download's count is shared by the rows of its digest, whatever their action.
std::optional<std::uint32_t> DownloadState::RetryCountAction(const DownloadRequestTarget& target) {
    if (target.IsDynamic()) return std::nullopt;
    return *target.GetActionID();
}

void DownloadState::ResetRetryCount(const DownloadRequestTarget& target) {
    const ChangeNote note(*this, RetryCountAction(target));
    SQLite::StatementCache::Use statement =
        m_statements.Prepared(StatementsOf(KindOf(target)).resetRetryCount);
    BindRetryKey(*statement, 1, target);
    Run(*statement);
}

void DownloadState::IncrementRetryCount(const DownloadRequestTarget& target) {
    const ChangeNote note(*this, RetryCountAction(target));
    SQLite::StatementCache::Use statement =
        m_statements.Prepared(StatementsOf(KindOf(target)).incrementRetryCount);
    BindRetryKey(*statement, 1, target);
    Run(*statement);
}

void DownloadState::DisableRetries(const DownloadRequestTarget& target) {
    const ChangeNote note(*this, RetryCountAction(target));
    SQLite::StatementCache::Use statement =
        m_statements.Prepared(StatementsOf(KindOf(target)).disableRetries);
    BindNumber(*statement, 1, kRetriesDisabled);
    BindRetryKey(*statement, 2, target);
    Run(*statement);
}

void DownloadState::SetSize(std::uint32_t actionID, std::uint32_t index, std::uint64_t size) {
    const ChangeNote note(*this, actionID);
    UpdateIndexedDetail(m_statements, kSetSize, actionID, index,
                        [&](SQLite::Statement& statement) { BindNumber(statement, 1, size); });
}

std::optional<std::uint64_t> DownloadState::GetSize(std::uint32_t actionID, std::uint32_t index) {
    return SelectIndexedDetail(m_statements, kGetSize, actionID, index, FirstColumnUInt64);
}

void DownloadState::SetContentLength(std::uint32_t actionID, std::uint32_t index, std::uint64_t length) {
    const ChangeNote note(*this, actionID);
    UpdateIndexedDetail(m_statements, kSetContentLength, actionID, index,
                        [&](SQLite::Statement& statement) { BindNumber(statement, 1, length); });
}

std::optional<std::uint64_t> DownloadState::GetContentLength(std::uint32_t actionID, std::uint32_t index) {
    return SelectIndexedDetail(m_statements, kGetContentLength, actionID, index, FirstColumnUInt64);
}

void DownloadState::SetSHA1(std::uint32_t actionID, std::uint32_t index, const DigestRecord& sha1) {
    const ChangeNote note(*this, actionID);
    UpdateIndexedDetail(m_statements, kSetSHA1, actionID, index, [&](SQLite::Statement& statement) {
        SQLite::BindText(statement, 1, Sha1Text(sha1));
    });
}

std::optional<DigestRecord> DownloadState::GetSHA1(std::uint32_t actionID, std::uint32_t index) {
    return SelectIndexedDetail(m_statements, kGetSHA1, actionID, index, FirstColumnDigest);
}

std::optional<std::uint64_t> DownloadState::GetExpectedSize(const DownloadRequestTarget& target) {
    switch (KindOf(target)) {
        case TargetKind::Dynamic:
            return target.GetSize();
        case TargetKind::Indexed:
            if (target.GetSize()) return target.GetSize();
            return GetContentLength(*target.GetActionID(), *target.GetIndex());
        case TargetKind::URLRequest:
            break;
    }
    return std::nullopt;
}

void DownloadState::DeleteAll() {
    const ChangeNote note(*this, std::nullopt);
    SQLite::WriteTransaction transaction(Connection());
    for (const char* text : kDeleteAll) SQLite::Execute(Connection(), text);
    transaction.Commit();
}

void DownloadState::DeleteAction(std::uint32_t actionID) {
    const ChangeNote note(*this, actionID);
    SQLite::WriteTransaction transaction(Connection());
    for (const char* text : {kDeleteActionURLRequest, kDeleteActionIndexed}) {
        SQLite::StatementCache::Use statement = m_statements.Prepared(text);
        BindNumber(*statement, 1, actionID);
        Run(*statement);
    }
    transaction.Commit();
}

void DownloadState::ReplaceIndexedDownloads(std::uint32_t actionID,
                                            const std::vector<DownloadRequestTarget>& targets) {
    // One transaction: a reader never sees the action without its downloads, and a failed insert
    // leaves the old list in place.
    DownloadStateChangeList made;
    const ListedChanges listed(*this, made);
    const ChangeNote note(*this, actionID);
    SQLite::WriteTransaction transaction(Connection());
    {
        SQLite::StatementCache::Use statement = m_statements.Prepared(kDeleteActionIndexed);
        BindNumber(*statement, 1, actionID);
        Run(*statement);
    }
    for (const DownloadRequestTarget& target : targets) SetNew(target);
    transaction.Commit();
}

std::vector<std::uint32_t> DownloadState::GetActionIDs() {
    SQLite::StatementCache::Use statement = m_statements.Prepared(kSelectActionIDs);
    std::vector<std::uint32_t> actionIDs;
    const auto read = [](const SQLite::Statement& row) { return SQLite::ColumnUInt32(row, 0); };
    AppendRows(*statement, read, actionIDs, "INDEXED_DOWNLOADS or DYNAMIC_DOWNLOADS", m_rowsLeftOut);
    return actionIDs;
}

std::vector<DownloadRequestTarget> DownloadState::GetActionDownloads(std::uint32_t actionID) {
    SQLite::StatementCache::Use statement = m_statements.Prepared(kSelectActionDownloads);
    BindNumber(*statement, 1, actionID);
    std::vector<DownloadRequestTarget> targets;
    // "DownloadIndex, URL, SHA1, Size": the action is the one asked for.
    AppendRows(
        *statement,
        [actionID](const SQLite::Statement& row) {
            return DownloadRequestTarget::Indexed(actionID, SQLite::ColumnUInt32(row, 0), SQLite::ColumnText(row, 1),
                                                  ColumnOptionalDigest(row, 2), ColumnOptionalUInt64(row, 3));
        },
        targets, StatementsOf(TargetKind::Indexed).table, m_rowsLeftOut);
    return targets;
}

std::vector<DownloadRequestTarget> DownloadState::GetDynamicDownloadsByAction(std::uint32_t actionID) {
    return SelectRecentDynamic(
        m_statements, kSelectDynamicByAction,
        [&](SQLite::Statement& statement) { BindNumber(statement, 1, actionID); }, m_rowsLeftOut);
}

std::vector<DownloadRequestTarget> DownloadState::GetDynamicDownloadsByCRC(std::uint32_t crc) {
    return SelectRecentDynamic(
        m_statements, kSelectDynamicByCRC,
        [&](SQLite::Statement& statement) { BindNumber(statement, 1, crc); }, m_rowsLeftOut);
}

std::vector<DownloadRequestTarget> DownloadState::GetDynamicDownloadsBySHA1(const DigestRecord& sha1) {
    return SelectRecentDynamic(
        m_statements, kSelectDynamicBySHA1,
        [&](SQLite::Statement& statement) { SQLite::BindText(statement, 1, Sha1Text(sha1)); }, m_rowsLeftOut);
}

std::vector<DownloadRequestTarget> DownloadState::GetSuspended() {
    std::vector<DownloadRequestTarget> targets;
    const auto append = [&](TargetKind kind, const char* text, auto read) {
        SQLite::StatementCache::Use statement = m_statements.Prepared(text);
        BindNumber(*statement, 1, static_cast<std::uint32_t>(DownloadStateStatus::Suspended));
        AppendRows(*statement, read, targets, StatementsOf(kind).table, m_rowsLeftOut);
    };
    append(TargetKind::URLRequest, kSelectSuspendedURLRequests, ReadURLRequest);
    append(TargetKind::Indexed, kSelectSuspendedIndexed, ReadIndexedDownload);
    append(TargetKind::Dynamic, kSelectSuspendedDynamic, ReadDynamicDownload);
    return targets;
}

std::vector<DownloadRequestTarget> DownloadState::GetDue() {
    const std::uint32_t retryLimit = m_settings.GetRetryLimit();
    const std::int64_t retryInterval = m_settings.GetRetryInterval();
    std::vector<DownloadRequestTarget> targets;
    const auto append = [&](TargetKind kind, const char* text, auto read) {
        const TimeValue now = GetCurrentUTCTime();
        SQLite::StatementCache::Use statement = m_statements.Prepared(text);
        BindNumber(*statement, 1, static_cast<std::uint32_t>(DownloadStateStatus::New));
        BindNumber(*statement, 2, static_cast<std::uint32_t>(DownloadStateStatus::Failed));
        BindNumber(*statement, 3, retryLimit);
        SQLite::BindInt64(*statement, 4, Seconds(now));
        SQLite::BindInt64(*statement, 5, Seconds(now - retryInterval));
        AppendRows(*statement, read, targets, StatementsOf(kind).table, m_rowsLeftOut);
    };
    append(TargetKind::URLRequest, kSelectDueURLRequests, ReadURLRequest);
    append(TargetKind::Indexed, kSelectDueIndexed, ReadIndexedDownload);
    append(TargetKind::Dynamic, kSelectDueDynamic, ReadDynamicDownload);
    return targets;
}

void DownloadState::ResetInterrupted() {
    const ChangeNote note(*this, std::nullopt);
    SQLite::WriteTransaction transaction(Connection());
    for (const KindStatements& kind : kKindStatements) {
        const std::string text = std::string("update ") + kind.table +
                                 " set Status = ?, ErrorCode = ?, ErrorString = ? where Status = ? or Status = ?";
        SQLite::Statement statement = SQLite::Prepare(Connection(), text.c_str());
        BindNumber(statement, 1, static_cast<std::uint32_t>(DownloadStateStatus::New));
        BindNumber(statement, 4, static_cast<std::uint32_t>(DownloadStateStatus::Downloading));
        BindNumber(statement, 5, static_cast<std::uint32_t>(DownloadStateStatus::Queued));
        Run(statement);
    }
    transaction.Commit();
}

DownloadState::ListedChanges::ListedChanges(DownloadState& state, DownloadStateChangeList& list)
    : m_state(state), m_attached(state.m_changeList == nullptr) {
    if (m_attached) m_state.m_changeList = &list;
}

DownloadState::ListedChanges::~ListedChanges() {
    if (m_attached) m_state.m_changeList = nullptr;
}

bool DownloadState::LogsNextChange() const {
    return m_changeList == nullptr || m_changeList->LogsNextChange();
}

bool DownloadState::LogsChange(std::optional<DownloadStateStatus> from, DownloadStateStatus to) {
    return m_changeList == nullptr || m_changeList->LogsChange(from, to);
}

void OpenDownloadStateDatabase(const DownloadSettingsProvider& settings) {
    CreateDirectoryTree(settings.GetDownloadsFolder());
    CreateDirectoryTree(settings.GetDownloadStateDatabaseFile().GetParentLocation());
    DownloadState state(settings);
    CreateDownloadStateSchema(state.Connection());
    // Persistent in the file: from now on readers never wait for a writer, nor a writer for readers.
    SQLite::Execute(state.Connection(), "PRAGMA journal_mode=WAL");
    state.ResetInterrupted();
    state.Close();
}
