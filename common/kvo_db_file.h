// Opening the database files of the receiver (channel, logo and EPG
// databases) at their system paths, mapped under the platform root.
//
// The service owns these files: it makes them when missing, and a file that
// is not a database (or is damaged) is moved aside, kept for a look later,
// and made afresh, so that the next scan fills it again. The user interface
// only opens files the service made.
#pragma once

#include <sqlite3.h>

#include <string>

namespace kvo::dbfile {

// Opens an existing file for reading and writing, never making it (a reader
// must be able to roll back a journal a killed writer left). SQLITE_OK, or
// the open's result with *db null.
int open_existing(const char* system_path, sqlite3** db);

// Opens the file the service keeps at a system path (":memory:" as it is),
// making it and its folder when missing. A file that is not a database or
// fails the quick check is moved aside to damaged_path() (its journal with
// it) and a new empty file takes its place. A file that cannot be made,
// opened or written (a read-only folder, a directory in its place) gives one
// line naming the path and the reason. SQLITE_OK with *db set, or the
// failing result with *db null. `who` starts each line.
int open_store(const char* system_path, const char* who, sqlite3** db);

// For a connection in use (its holders keep the pointer): when its file has
// been damaged since it was opened, copies the file to damaged_path() and
// empties it in place, one line naming both paths. *emptied tells whether
// that happened (the caller makes its tables again). SQLITE_OK when the file
// is sound or was emptied; otherwise the failing result (the line says why).
int empty_if_damaged(sqlite3* db, const char* who, bool* emptied);

// Where a damaged file at a mapped path is moved: "<path>.damaged" (the
// newest damaged copy replaces an older one).
std::string damaged_path(const std::string& mapped_path);

// True for the results that mean the file itself is damaged.
bool is_damage(int rc);

}  // namespace kvo::dbfile
