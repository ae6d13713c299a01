// Whether the file a store connection has open is still the one at its path,
// and whether it can be written: a file removed, replaced (a `mv` onto its
// name) or put on a read-only medium while the service runs leaves the
// connection writing nowhere, or failing every write.
#pragma once

#include <sqlite3.h>

#include <string>

namespace kvo::si::db {

enum class StoreFile {
  kSound,     // the path's own file, writable as the connection was opened
  kMoved,     // the path names another file, or none
  kReadOnly,  // a writable connection whose file or folder can no longer be written
  kWritable,  // a read-only connection whose file and folder can be written again
};

// The connection's file against its path. A memory database is kSound.
StoreFile store_file_state(sqlite3* db);

// True when the file at `path` and its folder can be written (a read-only
// mount refuses even root).
bool path_writable(const std::string& path);

// Opens an existing database file for reading only (its folder or medium
// cannot be written). SQLITE_OK with *db set, or the failing result with *db
// null; a file that is missing or has no readable schema fails.
int open_read_only(const std::string& path, sqlite3** db);

// True for the results that mean the file or its medium refused a write
// (read-only, I/O, full, cannot open the journal, moved), not a statement's
// own fault.
bool is_write_fault(int rc);

}  // namespace kvo::si::db
