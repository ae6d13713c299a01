/*
 * Compares an open SQLite connection with the file at its path, picks out the result codes of
 * write faults, and opens a store for reading only.
 */
#include "si/db/store_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kvo::si::db {

bool path_writable(const std::string& path) {
  // The folder counts because SQLite creates its journal beside the database; "a/b.db" gives "a/",
  // and a bare name gives an empty folder, tested as ".".
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  return ::access(path.c_str(), W_OK) == 0 &&
         ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

StoreFile store_file_state(sqlite3* db) {
  const char* name = db ? sqlite3_db_filename(db, "main") : nullptr;
  if (!name || !*name) return StoreFile::kSound;
  int moved = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
    return StoreFile::kMoved;
  const bool read_only = sqlite3_db_readonly(db, "main") == 1;
  const bool writable = path_writable(name);
  if (!read_only && !writable) return StoreFile::kReadOnly;
  if (read_only && writable) return StoreFile::kWritable;
  return StoreFile::kSound;
}

bool is_write_fault(int rc) {
  // The low byte is the primary code: SQLITE_IOERR_WRITE, 0x30A, becomes 0x0A, SQLITE_IOERR.
  switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return true;
    default: return false;
  }
}

int open_read_only(const std::string& path, sqlite3** db) {
  *db = nullptr;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return SQLITE_CANTOPEN;
  int rc = sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READONLY, nullptr);
  // Opening does not yet read the file, so a query on the schema is what exposes one that is no
  // database.
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(*db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(*db);
    *db = nullptr;
  }
  return rc;
}

}  // namespace kvo::si::db
