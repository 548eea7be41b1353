#include "foundation/sqlite_statement_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/database_connection.h"
#include "foundation/event.h"
#include "foundation/sqlite_statement.h"
#include "support/temporary_folder.h"

namespace {

constexpr const char* kCount = "select count(*), ?1 is null from t";

// A WAL database with a table t, a connection whose statements the cache keeps, and a second
// connection that writes beside it.
class StatementCacheTest : public ::testing::Test {
  protected:
    StatementCacheTest() : m_database(Open()), m_writer(Open()), m_statements(m_database.Get()) {
        SQLite::Execute(m_database.Get(), "PRAGMA journal_mode=WAL; create table t (k INTEGER PRIMARY KEY)");
    }
    ~StatementCacheTest() override { m_statements.Clear(); }

    SQLite::Database Open() const {
        return OpenDatabaseWithTimeout(Stringy((m_folder / "t.db").c_str()), kWaitWithoutLimit);
    }
    // "count, parameter 1 is NULL" as one use of the kept statement gives it, stopped at its row.
    std::string CountAndUnbound(bool bind) {
        SQLite::StatementCache::Use use = m_statements.Prepared(kCount);
        if (bind) SQLite::BindInt64(*use, 1, 7);
        EXPECT_EQ(use->Step(), SQLITE_ROW);
        return SQLite::ColumnText(*use, 0) + "," + SQLite::ColumnText(*use, 1);
    }

    TemporaryFolder m_folder;
    SQLite::Database m_database;
    SQLite::Database m_writer;
    SQLite::StatementCache m_statements;
};

}  // namespace

// A use left at a row holds no read open, so the next use sees what was written meanwhile; and a
// parameter bound by one use is unbound (NULL) in the next, as in a fresh statement.
TEST_F(StatementCacheTest, EveryUseStartsLikeAFreshStatement) {
    EXPECT_EQ(CountAndUnbound(true), "0,0");
    SQLite::Execute(m_writer.Get(), "insert into t values (1)");
    EXPECT_EQ(CountAndUnbound(false), "1,1");
}

// The same text used again while its kept statement is in use gets one of its own.
TEST_F(StatementCacheTest, ATextInUseAlreadyGetsAStatementOfItsOwn) {
    SQLite::Execute(m_database.Get(), "insert into t values (1); insert into t values (2)");
    SQLite::StatementCache::Use outer = m_statements.Prepared("select k from t order by k");
    ASSERT_EQ(outer->Step(), SQLITE_ROW);
    {
        SQLite::StatementCache::Use inner = m_statements.Prepared("select k from t order by k");
        ASSERT_EQ(inner->Step(), SQLITE_ROW);
        ASSERT_EQ(inner->Step(), SQLITE_ROW);
        EXPECT_EQ(SQLite::ColumnInt64(*inner, 0), 2);
    }
    EXPECT_EQ(SQLite::ColumnInt64(*outer, 0), 1);
    ASSERT_EQ(outer->Step(), SQLITE_ROW);
    EXPECT_EQ(SQLite::ColumnInt64(*outer, 0), 2);
}
