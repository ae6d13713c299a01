// The media metadata database: table MetaDB of "kvodb.db" in the working
// folder, one row per media file found by a folder scan.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_root.h"
#include "si/query/dbsql_api.h"
#include "si/query/metadata.h"

namespace {

constexpr const char* kTable = "MetaDB";
// Three lists share this column order and must change together: kDefinitions, kNames and the run
// of bind calls in insert_row. A name or type moved in one of them alone puts values under the
// wrong column.
constexpr int kColumns = 19;

using Slots = char[kColumns][DBSQL_SLOT_SIZE];

constexpr const char* kDefinitions[kColumns] = {
    "FilePath unsigned char(512),",       "FileName unsigned char(512),",
    "Duration unsigned int(1),",          "Samplerating\tunsigned int(1),",
    "AudioBitRate unsigned int(1),",      "AudioWaveCodec unsigned short(1),",
    "NumerOfChannel unsigned short(1),",  "BitRateType unsigned short(1),",
    "Track unsigned short(1),",           "OriginalReleasedDate unsigned char(40),",
    "Name unsigned char(512),",           "Artist unsigned char(512),",
    "Genre unsigned char(512),",          "AlbumName unsigned char(512),",
    "AlbumArtist unsigned char(512),",    "AlbumArtFlag unsigned int(1),",
    "StartDataPosition unsigned int(1),", "FileSize unsigned int(1),",
    "HeaderRef unsigned int(1)"};

constexpr const char* kNames[kColumns] = {"FilePath,",
                                          "FileName,",
                                          "Duration,",
                                          "Samplerating,",
                                          "AudioBitRate,",
                                          "AudioWaveCodec,",
                                          "NumerOfChannel,",
                                          "BitRateType,",
                                          "Track,",
                                          "OriginalReleasedDate,",
                                          "Name,",
                                          "Artist,",
                                          "Genre,",
                                          "AlbumName,",
                                          "AlbumArtist,",
                                          "AlbumArtFlag,",
                                          "StartDataPosition,",
                                          "FileSize,",
                                          "HeaderRef"};

// Copies kColumns texts into the fixed-size slots that the dbsql query builders take as a first
// address and a count. A text that does not fit is cut to DBSQL_SLOT_SIZE - 1 characters and still
// ends in a zero.
void fill(Slots& slots, const char* const* texts) {
  std::memset(slots, 0, sizeof slots);
  for (int i = 0; i < kColumns; ++i) std::snprintf(slots[i], DBSQL_SLOT_SIZE, "%s", texts[i]);
}

MetaDB_RowHook g_row_hook = nullptr;

// Each caller gets its own connection and must hand it back to dbsql_api_close. The folder is
// relative, so a change of working folder between two calls leads to a different database.
sqlite3* open_db() { return dbsql_api_open("./", "kvodb.db"); }

// The extension rows whose text (lower or upper case) occurs in the name from
// its last "." on: a name may match several (".rmvb" matches ".rmvb" and ".rm").
constexpr const char* kScanExtensions[] = {
    ".avi", ".wmv", ".mp4", ".mpeg", ".vob",  ".mpg", ".dat", ".rmvb", ".rm",  ".m2ts",
    ".ts",  ".tp",  ".trp", ".flv",  ".mkv",  ".mp3", ".ogg", ".mp2",  ".wma", ".wav",
    ".aac", ".3gp", ".m4a", ".mp4",  ".flac", ".ape", ".jpg", ".png",  ".bmp", ".gif"};

// The length counts bytes in both branches: five UTF-16 units are passed as 10. SQLITE_TRANSIENT
// makes SQLite copy the bytes during the call, so the record may change afterwards.
void bind_meta_text(sqlite3_stmt* s, int index, const MetaText& t) {
  if (t.utf16)
    sqlite3_bind_text64(s, index, reinterpret_cast<const char*>(t.bytes), t.length,
                        SQLITE_TRANSIENT, SQLITE_UTF16LE);
  else
    sqlite3_bind_text(s, index, reinterpret_cast<const char*>(t.bytes), t.length, SQLITE_TRANSIENT);
}

// One row, every text bound as a parameter.
void insert_row(const std::string& full, const char* name, const MetaDataRecord& r) {
  sqlite3* db = open_db();
  if (!db) return;
  Slots formats;
  const char* marks[kColumns];
  // The query is built from 18 times "?," and a last "?" instead of the values, so a quote in a
  // title or file name does not become part of the SQL.
  for (int i = 0; i < kColumns; ++i) marks[i] = i + 1 < kColumns ? "?," : "?";
  fill(formats, marks);
  char query[DBSQL_QUERY_SIZE];
  if (dbsql_api_makeqry_insert(&formats[0][0], kColumns, kTable, query) == 0) {
    std::printf("dbsql_api_doqry_Insert_1\n");
    // A failed BEGIN is only logged and the insert is still tried.
    if (sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK)
      std::fprintf(stderr, "fail to BEGIN, %s\n", sqlite3_errmsg(db));
    std::printf("dbsql_api_doqry_Insert_2\n");
    std::printf("pqry : %s \n", query);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &s, nullptr) == SQLITE_OK) {
      int i = 1;
      // The index i starts at 1, as SQLite counts parameters. Path and name take 1 and 2, seven
      // numbers 3 to 9, the date 10, five tag texts 11 to 15 and four numbers 16 to 19, which
      // equals kColumns.
      sqlite3_bind_text(s, i++, full.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, i++, name, -1, SQLITE_TRANSIENT);
      for (uint32_t v : {r.duration_ms, r.sample_rate, r.bit_rate, uint32_t{r.codec},
                         uint32_t{r.channels}, uint32_t{r.bitrate_type}, uint32_t{r.track}})
        sqlite3_bind_int64(s, i++, v);
      // The cap of 39 keeps the read inside the 40-byte field even if it holds no terminator.
      sqlite3_bind_text(s, i++, r.release_date, static_cast<int>(strnlen(r.release_date, 39)),
                        SQLITE_TRANSIENT);
      for (const MetaText* t : {&r.name, &r.artist, &r.genre, &r.album_name, &r.album_artist})
        bind_meta_text(s, i++, *t);
      for (uint32_t v : {r.album_art, r.start_position, r.file_size, r.header_ref})
        sqlite3_bind_int64(s, i++, v);
      if (sqlite3_step(s) != SQLITE_DONE)
        std::printf("fail to sqlite3_exec(), %s\n", sqlite3_errmsg(db));
    } else {
      std::printf("fail to sqlite3_exec(), %s\n", sqlite3_errmsg(db));
    }
    // Finalizing a null statement does nothing, so this line also serves the path where prepare
    // failed. It runs before COMMIT so that the insert is no longer pending.
    sqlite3_finalize(s);
    std::printf("dbsql_api_doqry_Insert_3\n");
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
      std::fprintf(stderr, "fail to COMMIT, %s\n", sqlite3_errmsg(db));
  }
  dbsql_api_close(db);
}

// Stores a row for each extension that matches, since the loop goes on after a hit. A name without
// a dot is ignored, and mixed case such as ".Mp3" matches neither the lower nor the upper form.
void scan_file(const std::string& dir, const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot) return;
  std::string full = dir + name;
  for (const char* ext : kScanExtensions) {
    std::string up(ext);
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!std::strstr(dot, ext) && !std::strstr(dot, up.c_str())) continue;
    PROFILE_GetMetaData(full.c_str());
    // The record belongs to the metadata module and is refilled by the next PROFILE_GetMetaData
    // call, so a copy is taken for the row and the hook. The parser's result is not checked: a
    // file that no parser handles gets a row too.
    MetaDataRecord record = *PROFILE_GetMetaDataRecord();
    insert_row(full, name, record);
    if (g_row_hook) g_row_hook(full.c_str(), MetaDB_MediaType(full.c_str()), &record);
  }
}

// Returns the result of dbsql_api_print_rows, or -1 when the database does not open. The statement
// has to be finalized before its connection is closed.
int print_query(const char* query) {
  sqlite3* db = open_db();
  if (!db) return -1;
  sqlite3_stmt* s = dbsql_api_prepare(db, query, nullptr);
  int rows = dbsql_api_print_rows(s);
  sqlite3_finalize(s);
  dbsql_api_close(db);
  return rows;
}

}  // namespace

extern "C" void MetaDB_SetRowHook(MetaDB_RowHook hook) { g_row_hook = hook; }

// Starts from an empty table: an existing one is dropped with its rows, and the results of the
// drop are ignored. Creation then uses a second connection and is skipped when the query text
// cannot be built.
extern "C" int MetaDB_Create(void) {
  char query[DBSQL_QUERY_SIZE];
  sqlite3* db = open_db();
  if (!db) return -1;
  dbsql_api_makeqry_droptable(kTable, query);
  dbsql_api_makeqry_drop(db, query);
  dbsql_api_close(db);

  db = open_db();
  if (!db) return -1;
  Slots defs;
  fill(defs, kDefinitions);
  int rc = dbsql_api_create_table(&defs[0][0], kColumns, kTable, query);
  if (rc == 0) rc = dbsql_api_doqry_Create(db, query);
  dbsql_api_close(db);
  return rc;
}

// Walks the tree depth first. The result is 1 even for a null path or a folder that does not open,
// so it tells a caller nothing about success.
extern "C" int MetaDB_ScanDir(const char* path) {
  if (!path) return 1;
  std::string dir = path;
  if (dir.empty() || dir.back() != '/') dir += '/';
  // Two spellings of the folder are kept: mapped is for the file system calls here, while dir goes
  // into the stored paths and the recursion. Recursing with the mapped form would map it twice.
  std::string mapped = kvo::platform::path(dir);
  DIR* d = opendir(mapped.c_str());
  if (!d) {
    std::perror("opendir Failed");
    return 1;
  }
  // The test looks at the whole path, so folders below these two are covered as well. The slash
  // added above lets "/nand1/image_res" match.
  bool skip_all =
      dir.find("/image_res/") != std::string::npos || dir.find("/Recycled/") != std::string::npos;
  while (dirent* e = readdir(d)) {
    // Besides hidden names this drops "." and "..", which would otherwise make the recursion
    // endless.
    if (e->d_name[0] == '.' || skip_all) continue;
    std::string full = dir + e->d_name;
    std::string mapped_full = mapped + e->d_name;
    struct stat st;
    // lstat reports a link as a link, so a link to a folder does not reach the S_ISDIR branch
    // below.
    if (lstat(mapped_full.c_str(), &st) != 0) {
      std::perror("stat failed");
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      MetaDB_ScanDir(full.c_str());
      continue;
    }
    // A link is followed only to a regular file: a link to a folder could
    // lead back into the tree.
    if (S_ISLNK(st.st_mode) && stat(mapped_full.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    scan_file(dir, e->d_name);
  }
  closedir(d);
  return 1;
}

extern "C" int MetaDB_ScanNand(void) { return MetaDB_ScanDir("/nand1/"); }

extern "C" int MetaDB_TestSelect(void) {
  Slots names;
  fill(names, kNames);
  char query[DBSQL_QUERY_SIZE];
  if (dbsql_api_makeqry_select(&names[0][0], kColumns, kTable, query) != 0) return -1;
  return print_query(query);
}

extern "C" int MetaDB_TestSelectWhere(void) {
  Slots names;
  fill(names, kNames);
  char query[DBSQL_QUERY_SIZE];
  if (dbsql_api_makeqry_select_where(&names[0][0], kColumns, kTable, "FileName,", "'%.jpg',",
                                     query) != 0)
    return -1;
  return print_query(query);
}

// The connection is closed before MetaDB_TestSelect opens its own. On success the result is that
// of the select over the remaining rows, not the number of rows deleted.
extern "C" int MetaDB_TestDelete(void) {
  char query[DBSQL_QUERY_SIZE];
  if (dbsql_api_makeqry_delete(kTable, "FileName,", "'1.jpg',", query) != 0) return -1;
  sqlite3* db = open_db();
  if (!db) return -1;
  int rc = dbsql_api_doqry_Delete(db, query);
  dbsql_api_close(db);
  return rc == SQLITE_OK ? MetaDB_TestSelect() : -1;
}

extern "C" int MetaDB_TestUpdate(void) {
  char query[DBSQL_QUERY_SIZE];
  if (dbsql_api_makeqry_update(kTable, "Artist,", "'Unknown',", "FileName,", "'1.jpg',", query) !=
      0)
    return -1;
  sqlite3* db = open_db();
  if (!db) return -1;
  int rc = dbsql_api_doqry_Update(db, query);
  dbsql_api_close(db);
  return rc == SQLITE_OK ? MetaDB_TestSelect() : -1;
}
