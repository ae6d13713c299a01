#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/kvo_db_file.h"
#include "platform/platform_root.h"

namespace kvo::dbfile {

namespace {

// How long the checks below wait for a lock the user interface holds.
constexpr int kBusyWaitMs = 1000;

// The files SQLite keeps beside a database.
constexpr const char* kSideFiles[] = {"-journal", "-wal"};

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Why a file could not be opened or written, for the log line.
std::string reason(sqlite3* db, int rc, const std::string& path) {
  if (is_directory(path)) return "a directory is in its place";
  // A read-only folder says why better than SQLite's last system error.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  if (::access(folder.c_str(), W_OK) != 0) {
    std::string why = std::string("its folder is read-only (") + std::strerror(errno) + ")";
    return exists(path) ? std::string(sqlite3_errstr(rc)) + ", " + why : why;
  }
  std::string why = sqlite3_errstr(rc);
  int err = db ? sqlite3_system_errno(db) : 0;
  if (err != 0) why += std::string(", ") + std::strerror(err);
  return why;
}

// SQLITE_OK for a sound file; a damage result (SQLITE_NOTADB,
// SQLITE_CORRUPT) for a file that is not a database or fails the quick
// check; another result (busy, I/O) as it came.
int check(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(s, 0);
      rc = text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0 ? SQLITE_OK
                                                                               : SQLITE_CORRUPT;
    }
  }
  sqlite3_finalize(s);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Writes the file once (its user version, unchanged): a folder or medium
// that cannot take a write shows here rather than at every later write.
int probe_write(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
  int version = 0;
  if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    version = sqlite3_column_int(s, 0);
    rc = SQLITE_OK;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) return rc;
  const std::string sql = "PRAGMA user_version=" + std::to_string(version);
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Moves a damaged file and its journal aside. False (errno set) when the
// file cannot be moved.
bool move_aside(const std::string& path, const std::string& aside) {
  // A side file of an older damaged copy must not be taken for the new one's.
  for (const char* side : kSideFiles) ::unlink((aside + side).c_str());
  if (::rename(path.c_str(), aside.c_str()) != 0) return false;
  for (const char* side : kSideFiles)
    if (exists(path + side)) ::rename((path + side).c_str(), (aside + side).c_str());
  ::unlink((path + "-shm").c_str());
  return true;
}

// Copies a file whole (to a temporary name first, so that a kept copy is
// never half written). False (errno set) when it cannot.
bool copy_file(const std::string& from, const std::string& to) {
  const std::string temporary = to + ".part";
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return false;
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  bool ok = out != nullptr;
  char buffer[16384];
  for (size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    ok = std::fwrite(buffer, 1, n, out) == n;
  ok = ok && !std::ferror(in);
  int saved = errno;
  std::fclose(in);
  if (out && std::fclose(out) != 0) ok = false;
  if (ok && ::rename(temporary.c_str(), to.c_str()) == 0) return true;
  saved = errno ? errno : saved;
  ::unlink(temporary.c_str());
  errno = saved;
  return false;
}

void close_db(sqlite3** db) {
  sqlite3_close(*db);
  *db = nullptr;
}

}  // namespace

std::string damaged_path(const std::string& mapped_path) { return mapped_path + ".damaged"; }

bool is_damage(int rc) {
  int primary = rc & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

int empty_if_damaged(sqlite3* db, const char* who, bool* emptied) {
  *emptied = false;
  if (!db) return SQLITE_MISUSE;
  const char* name = sqlite3_db_filename(db, "main");
  if (!name || !*name) return SQLITE_OK;  // a memory database
  const std::string path = name;
  int rc = check(db);
  if (!is_damage(rc)) return SQLITE_OK;
  const std::string why = sqlite3_errstr(rc);
  const std::string aside = damaged_path(path);
  for (const char* side : kSideFiles) ::unlink((aside + side).c_str());
  if (!copy_file(path, aside)) {
    std::printf("[%s] %s is not a usable database (%s) and cannot be copied aside to %s: %s\n", who,
                path.c_str(), why.c_str(), aside.c_str(), std::strerror(errno));
    return rc;
  }
  // Emptied through the connection itself: every holder keeps a valid one.
  sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
  rc = sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
  if (rc != SQLITE_OK) {
    std::printf(
        "[%s] %s is not a usable database (%s), copied aside to %s, and cannot be "
        "emptied: %s\n",
        who, path.c_str(), why.c_str(), aside.c_str(), sqlite3_errmsg(db));
    return rc;
  }
  std::printf("[%s] %s is not a usable database (%s): copied aside to %s, emptied in place\n", who,
              path.c_str(), why.c_str(), aside.c_str());
  *emptied = true;
  return SQLITE_OK;
}

int open_existing(const char* system_path, sqlite3** db) {
  std::string path = kvo::platform::path(system_path);
  int rc = sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) close_db(db);
  return rc;
}

int open_store(const char* system_path, const char* who, sqlite3** db) {
  *db = nullptr;
  if (std::strcmp(system_path, ":memory:") == 0) {
    int rc = sqlite3_open(system_path, db);
    if (rc != SQLITE_OK) close_db(db);
    return rc;
  }
  const std::string path = kvo::platform::path(system_path);
  kvo::platform::make_parent_dirs(path);
  for (bool moved = false;; moved = true) {
    int rc = sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      std::printf("[%s] cannot open or make the database %s: %s\n", who, path.c_str(),
                  reason(*db, rc, path).c_str());
      close_db(db);
      return rc;
    }
    sqlite3_busy_timeout(*db, kBusyWaitMs);
    rc = check(*db);
    if (is_damage(rc)) {
      const std::string why = sqlite3_errstr(rc);
      close_db(db);
      const std::string aside = damaged_path(path);
      if (moved) {
        // A file made a moment ago is damaged: the medium itself fails.
        std::printf("[%s] the new database %s is damaged too (%s)\n", who, path.c_str(),
                    why.c_str());
        return rc;
      }
      if (!move_aside(path, aside)) {
        std::printf("[%s] %s is not a usable database (%s) and cannot be moved aside to %s: %s\n",
                    who, path.c_str(), why.c_str(), aside.c_str(), std::strerror(errno));
        return rc;
      }
      std::printf("[%s] %s is not a usable database (%s): moved aside to %s, a new one is made\n",
                  who, path.c_str(), why.c_str(), aside.c_str());
      continue;
    }
    // Busy past the wait: the file is in use, not damaged; go on with it.
    if (rc == SQLITE_OK || rc == SQLITE_BUSY) rc = probe_write(*db);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      std::printf("[%s] cannot use the database %s: %s\n", who, path.c_str(),
                  reason(*db, rc, path).c_str());
      close_db(db);
      return rc;
    }
    sqlite3_busy_timeout(*db, 0);
    return SQLITE_OK;
  }
}

}  // namespace kvo::dbfile
