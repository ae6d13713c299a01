// The statement runner with its busy retry, the step retry, statement texts
// built to their length, and the write transaction of the databases.
#pragma once

#include <sqlite3.h>

#include <string>

// sqlite3_exec, run again 100 ms later while it gives SQLITE_BUSY (at most 10
// runs); a final failure is printed. Returns the last result.
int KVO_SQLITE3_EXEC(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                     void* argument, char** error);

namespace kvo::si::db {

// printf-style statement text of exactly its length.
std::string sqlf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Steps until SQLITE_ROW, at most 5 times, sleeping `sleep_us` after each
// other result. `line` >= 0 prints each retry with that line number (the
// services form ends in "/n"); `stop_early` ends on DONE, ERROR or EMPTY.
int step_retry(sqlite3_stmt* s, int sleep_us, int line, bool services_form, bool stop_early);

// sqlite3_exec of a statement without a callback, run again 100 ms later
// while it gives SQLITE_BUSY (at most 10 runs); prints nothing.
int exec_retry(sqlite3* db, const char* sql);

// Prepares a statement (null on failure).
sqlite3_stmt* prepare(sqlite3* db, const std::string& sql);

// One write transaction: BEGIN IMMEDIATE and COMMIT with the runner's busy
// retry; a transaction neither committed nor given up rolls back when the
// object ends. Statements inside report failures through fail(). Opened while
// the connection already has a transaction open (a scan writing its new
// channel list), it is a savepoint of that one: its commit keeps its changes
// for the outer commit, its rollback undoes only its own.
class Transaction {
 public:
  Transaction(sqlite3* db, const char* who);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool active() const { return active_; }
  // Marks the transaction failed: it will roll back.
  void fail() { failed_ = true; }
  bool failed() const { return failed_; }
  // Commits unless failed; on failure rolls back. True when committed.
  bool commit();

 private:
  void rollback();
  sqlite3* db_;
  const char* who_;
  bool nested_ = false;
  bool active_ = false;
  bool failed_ = false;
};

// Runs one statement inside a transaction; marks it failed on an error.
int exec_in(Transaction& t, sqlite3* db, const std::string& sql);

}  // namespace kvo::si::db
