/*
 * Runs SQL on SQLite connections, waits out locks held by other connections, and groups writes so
 * that they land together or not at all. exec_retry and KVO_SQLITE3_EXEC repeat a whole statement
 * while it is busy, and Transaction opens and commits through exec_retry. A statement run by
 * exec_in marks its transaction failed on an error, and commit then turns into a rollback.
 * Failures of the runner and of transactions are passed to kvo_db_note_write_failure.
 */
#include "si/db/sql_runner.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "si/db/channel_db.h"

namespace {

constexpr int kBusyRuns = 10;
constexpr int kBusySleepUs = 100 * 1000;

}  // namespace

namespace kvo::si::db {

int exec_retry(sqlite3* db, const char* sql) {
  int rc = SQLITE_BUSY;
  for (int run = 0; run < kBusyRuns; ++run) {
    rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_BUSY) return rc;
    usleep(kBusySleepUs);
  }
  return rc;
}

}  // namespace kvo::si::db

int KVO_SQLITE3_EXEC(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                     void* argument, char** error) {
  int rc = SQLITE_BUSY;
  for (int run = 0; run < kBusyRuns; ++run) {
    char* message = nullptr;
    rc = sqlite3_exec(db, sql, callback, argument, error ? &message : nullptr);
    // Only the last run's message reaches the caller; that of an earlier busy run is freed here,
    // or each retry would leak one.
    if (rc != SQLITE_BUSY || run + 1 == kBusyRuns) {
      if (error) *error = message;  // the caller frees it with sqlite3_free
    } else {
      sqlite3_free(message);
    }
    if (rc != SQLITE_BUSY) break;
    usleep(kBusySleepUs);
  }
  if (rc != SQLITE_OK) {
    std::printf("[%s:%d] error=[%s]\n", "KVO_SQLITE3_EXEC", 232, sqlite3_errmsg(db));
    kvo_db_note_write_failure(db);
  }
  return rc;
}

namespace kvo::si::db {

std::string sqlf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measures on a copy, because vsnprintf uses up its va_list and the second pass needs args
  // untouched.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // The extra byte takes the terminating null and is then cut off: a text of 5 characters is
    // sized 6, then 5.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

int step_retry(sqlite3_stmt* s, int sleep_us, int line, bool services_form, bool stop_early) {
  int rc = SQLITE_ERROR;
  for (int i = 0; i < 5; ++i) {
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return rc;
    if (stop_early && (rc == SQLITE_DONE || rc == SQLITE_ERROR || rc == SQLITE_EMPTY)) return rc;
    if (line >= 0) {
      if (services_form)
        std::printf("[%d]Retry i=%d, sqlite3_step rc=%d/n", line, i, rc);
      else
        std::printf("[%d]Retry i=%d, sqlite3_step rc=%d\n", line, i, rc);
    }
    usleep(static_cast<useconds_t>(sleep_us));
    // A reset statement starts again from its first row and keeps its bindings.
    sqlite3_reset(s);
  }
  return rc;
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (!db || sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()) + 1, &s, nullptr) !=
                 SQLITE_OK) {
    sqlite3_finalize(s);
    return nullptr;
  }
  return s;
}

Transaction::Transaction(sqlite3* db, const char* who) : db_(db), who_(who) {
  if (!db_) return;
  // Autocommit is off while a transaction is open, and SQLite refuses a BEGIN inside another.
  nested_ = sqlite3_get_autocommit(db_) == 0;
  // IMMEDIATE takes the write lock now, so a busy database is met here and not at the first write
  // inside.
  int rc = exec_retry(db_, nested_ ? "SAVEPOINT kvo_nested" : "BEGIN IMMEDIATE");
  if (rc == SQLITE_OK) {
    active_ = true;
  } else {
    failed_ = true;
    std::printf("[%s] BEGIN failed: %d [%s]\n", who_, rc, sqlite3_errmsg(db_));
    kvo_db_note_write_failure(db_);
  }
}

Transaction::~Transaction() {
  if (!active_) return;
  rollback();
  kvo_db_note_write_failure(db_);
}

void Transaction::rollback() {
  if (nested_) {
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes it.
    sqlite3_exec(db_, "ROLLBACK TO kvo_nested", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "RELEASE kvo_nested", nullptr, nullptr, nullptr);
  } else {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  active_ = false;
}

bool Transaction::commit() {
  if (!active_) return false;
  if (failed_) {
    std::printf("[%s] rolled back\n", who_);
    rollback();
    kvo_db_note_write_failure(db_);
    return false;
  }
  int rc = exec_retry(db_, nested_ ? "RELEASE kvo_nested" : "COMMIT");
  if (rc != SQLITE_OK) {
    std::printf("[%s] COMMIT failed: %d [%s], rolled back\n", who_, rc, sqlite3_errmsg(db_));
    failed_ = true;
    // A COMMIT that failed as busy leaves the transaction open, so it has to be ended here.
    rollback();
    kvo_db_note_write_failure(db_);
    return false;
  }
  active_ = false;
  return true;
}

int exec_in(Transaction& t, sqlite3* db, const std::string& sql) {
  int rc = KVO_SQLITE3_EXEC(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) t.fail();
  return rc;
}

}  // namespace kvo::si::db
