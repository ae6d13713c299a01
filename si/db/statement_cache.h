// Prepared statements kept for the life of one connection: a statement text
// is prepared the first time it is asked for and reused after that, reset and
// with its bindings cleared each time it is handed out again.
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>

namespace kvo::si::db {

class StatementCache;

// A statement lent by the cache: reset (and its bindings cleared) when it is
// given back at the end of its scope, so that it holds no cursor open.
class CachedStatement {
 public:
  explicit CachedStatement(sqlite3_stmt* s) : s_(s) {}
  ~CachedStatement();
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  sqlite3_stmt* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  sqlite3_stmt* s_;
};

class StatementCache {
 public:
  StatementCache() = default;
  ~StatementCache() { clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement for the text on this connection (null when it does not
  // prepare). Asking for another connection's statement drops the ones kept
  // for the previous connection.
  sqlite3_stmt* get(sqlite3* db, const std::string& sql);
  // Finalizes every statement kept (before the connection is closed).
  void clear();
  size_t size() const { return statements_.size(); }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace kvo::si::db
