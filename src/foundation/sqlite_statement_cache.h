// SQLite::StatementCache: the statements of one connection kept prepared from one use to the next,
// by their text, for a connection that runs the same few statements many times (compiling one costs
// more than running it).
//
// Prepared hands out a use of the text's statement, compiling it at the first use. When the use
// ends, the statement is reset and its parameters cleared: it holds no read transaction between uses,
// and a parameter left unbound at the next use is NULL, as in a fresh statement. A use of a text
// whose kept statement is in use already (a store's operation calling another that runs the same
// text) gets a statement of its own, finalized when the use ends.
//
// Belongs to the connection's thread, like the connection (sqlite_statement.h). Every use must have
// ended before Clear or the cache's end, and Clear must come before the connection closes.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/sqlite_statement.h"

namespace SQLite {

class StatementCache {
    struct Kept {
        Statement statement;
        bool inUse = false;
    };

  public:
    class Use {
      public:
        Use(Use&& other) noexcept;
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        Use& operator=(Use&&) = delete;
        ~Use();

        Statement& operator*() { return m_kept ? m_kept->statement : m_own; }
        Statement* operator->() { return &**this; }

      private:
        friend class StatementCache;
        explicit Use(Kept& kept) : m_kept(&kept) {}
        explicit Use(Statement own) : m_own(std::move(own)) {}

        Kept* m_kept = nullptr;
        Statement m_own;
    };

    explicit StatementCache(sqlite3* connection) : m_connection(connection) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // Raises Error when the text does not compile.
    Use Prepared(const char* text);
    // Finalizes every kept statement.
    void Clear() { m_kept.clear(); }

  private:
    // Looked up by the text as it is given: a use makes no string of it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    sqlite3* m_connection;
    std::unordered_map<std::string, std::unique_ptr<Kept>, TextHash, std::equal_to<>> m_kept;
};

}  // namespace SQLite
