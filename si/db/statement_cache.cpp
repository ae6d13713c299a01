/*
 * Keeps prepared statements by their exact text for one connection at a time; the cache owns and
 * finalizes them, while CachedStatement only resets the one it was lent.
 */
#include "si/db/statement_cache.h"

namespace kvo::si::db {

CachedStatement::~CachedStatement() {
  if (!s_) return;
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

sqlite3_stmt* StatementCache::get(sqlite3* db, const std::string& sql) {
  if (!db) return nullptr;
  if (db != db_) {
    // Statements belong to the connection that prepared them, so the old ones go first.
    clear();
    db_ = db;
  }
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()) + 1,
                         SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return nullptr;
  }
  statements_.emplace(sql, s);
  return s;
}

void StatementCache::clear() {
  for (auto& [sql, s] : statements_) sqlite3_finalize(s);
  statements_.clear();
  db_ = nullptr;
}

}  // namespace kvo::si::db
