#include "foundation/sqlite_statement_cache.h"

#include <utility>

namespace SQLite {

StatementCache::Use::Use(Use&& other) noexcept
    : m_kept(std::exchange(other.m_kept, nullptr)), m_own(std::move(other.m_own)) {}

// A reset returns the last step's error again, which its step has raised already; nothing is left
// to report here.
StatementCache::Use::~Use() {
    if (!m_kept) return;
    sqlite3_reset(m_kept->statement.Get());
    sqlite3_clear_bindings(m_kept->statement.Get());
    m_kept->inUse = false;
}

StatementCache::Use StatementCache::Prepared(const char* text) {
    auto found = m_kept.find(std::string_view(text));
    if (found == m_kept.end())
        found = m_kept.emplace(text, std::make_unique<Kept>(Kept{Prepare(m_connection, text)})).first;
    std::unique_ptr<Kept>& kept = found->second;
    if (kept->inUse) return Use(Prepare(m_connection, text));
    kept->inUse = true;
    return Use(*kept);
}

}  // namespace SQLite
