// The EPG database file, its view rebuild and the EIT entry points.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/kvo_db_file.h"
#include "si/db/channel_db.h"
#include "si/db/db_hooks.h"
#include "si/db/epg_db.h"
#include "si/db/sql_runner.h"
#include "si/db/statement_cache.h"
#include "si/db/store_file.h"

using kvo::si::db::sqlf;

// Null while the store is closed. OpenDB_EPG_Table sets it and CloseDB_EPG_Table takes it out; it
// is atomic because ISDBT_GetDB_EPGHandle and the diagnostics read it without the mutex.
std::atomic<sqlite3*> g_pISDBTEPGDB{nullptr};

// One layout serves the two view tables and the tables of each service. EPGDB_UpdateDB copies rows
// between them by position, so a column added or moved here must be added or moved in its INSERT
// as well. EventID is UNIQUE: a table holds one row for an event id.
const char* const kCreateEventTable =
    "create table if not exists %s ( _id integer PRIMARY KEY, uiUpdatedFlag integer, uiTableId "
    "integer, uiCurrentChannelNumber integer, uiCurrentCountryCode integer, ucVersionNumber "
    "integer, ucSection integer, ucLastSection integer, ucSegmentLastSection integer, OrgNetworkID "
    "integer, TStreamID integer, usServiceID integer, EventID integer UNIQUE, Start_MJD integer, "
    "Start_HH integer, Start_MM integer, Start_SS integer, Duration_HH integer, Duration_MM "
    "integer, Duration_SS integer, Start_MJDsec integer, End_MJDsec integer, iLen_EvtName integer, "
    "EvtName text, iLen_EvtText integer, EvtText text, iLen_EvtText_extn integer, EvtText_extn "
    "text, Genre integer, AudioMode integer, AudioSr integer, AudioLang1 integer, AudioLang2 "
    "integer, VideoMode integer, uiReferenceServiceID integer, uiReferenceEventID integer )";

namespace {

// Guards the connection's transactions, the batch and the kept statements. It does not nest: code
// running inside locked() must not call another entry point that locks, which is why
// EPGDB_BeginTransaction, EPGDB_EndTransaction, EPGDB_CreateServiceTables and EPGDB_UpdateDB leave
// the locking to their callers.
std::mutex g_epg_mutex;
// Rises with each write fault seen by exec(). EPGDB_UpdateAll compares it before and after a
// rebuild, so the steps in between need not pass their errors up.
std::atomic<unsigned> g_failed_statements{0};

int exec(sqlite3* db, const std::string& sql) {
  const int rc = KVO_SQLITE3_EXEC(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (kvo::si::db::is_write_fault(rc)) ++g_failed_statements;
  return rc;
}

int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// Packs a three-letter code; 0 unless it is one the receiver knows.
int pack_language(const char* code) {
  // The comparison is case-sensitive and covers exactly three bytes, so the code needs no
  // terminator. "jpn" packs to 0x6A706E, while "JPN" gives 0.
  static const char* const kKnown[] = {"jpn", "bra", "deu", "eng", "fra", "ita",
                                       "kor", "rus", "spa", "zho", "etc"};
  if (!code) return 0;
  for (const char* k : kKnown)
    if (std::memcmp(code, k, 3) == 0)
      return (static_cast<uint8_t>(code[0]) << 16) | (static_cast<uint8_t>(code[1]) << 8) |
             static_cast<uint8_t>(code[2]);
  return 0;
}

// The batch of EIT sections being stored: one open transaction on the EPG
// connection. Everything here is guarded by the EPG mutex.
struct WriteBatch {
  bool open = false;
  // Taken from the steady clock, so setting the system time neither shortens nor stretches a
  // batch. No timer watches it: the age is looked at when the next section arrives.
  std::chrono::steady_clock::time_point began;
  // The version of each table (channel, table id, service) the batch holds.
  std::map<std::tuple<int, uint32_t, uint32_t>, uint32_t> versions;
  // The service table pairs (channel, service) known to exist in the file.
  std::set<std::pair<int, uint32_t>> tables;
};
WriteBatch g_batch;
// Atomic because EPGDB_SetBatchSpan changes it without taking the mutex.
std::atomic<int> g_batch_span_ms{1000};
std::atomic<uint64_t> g_batch_commits{0};
// Statements prepared on the EPG connection. They must be dropped before that connection is
// closed.
kvo::si::db::StatementCache g_statements;

// Commits the batch in hand. A failed commit rolls the batch back, tables it
// created included, so they are made again by the next store.
int commit_batch() {
  if (!g_batch.open) return SQLITE_OK;
  // Cleared before the COMMIT because the transaction is over either way: EPGDB_EndTransaction
  // rolls back what it cannot commit. The known tables outlive a good commit, the versions do not.
  g_batch.open = false;
  g_batch.versions.clear();
  int rc = EPGDB_EndTransaction();
  if (rc == SQLITE_OK)
    ++g_batch_commits;
  else
    g_batch.tables.clear();
  return rc;
}

// Makes the batch ready for a section of the header's table: the batch in
// hand is committed first when it has been open for the batch span or holds
// another version of this table. False when no transaction could be begun.
bool batch_for(int channel, const KVOISDBT_EIT_HEADER& h) {
  const auto now = std::chrono::steady_clock::now();
  const auto key = std::make_tuple(channel, h.table_id, h.service_id);
  if (g_batch.open) {
    auto held = g_batch.versions.find(key);
    // With version 5 of a table in the batch, a section of version 6 ends that batch first, so two
    // versions of one table do not share a transaction. A table not yet in the batch simply joins
    // it.
    const bool new_version = held != g_batch.versions.end() && held->second != h.version;
    // With a span of 1000 ms a section arriving after 999 ms still joins the batch; one arriving
    // after 1000 ms starts a new one.
    const bool due = now - g_batch.began >= std::chrono::milliseconds(g_batch_span_ms.load());
    if (new_version || due) commit_batch();
  }
  if (!g_batch.open) {
    // On failure the batch stays closed, so the next section tries to begin again.
    if (EPGDB_BeginTransaction() != SQLITE_OK) return false;
    g_batch.open = true;
    g_batch.began = now;
  }
  g_batch.versions[key] = h.version;
  return true;
}

// The service's table pair, created the first time the connection stores
// one of its sections.
void ensure_service_tables(int channel, uint32_t service_id) {
  // Spares two CREATE statements for every further section of the service. The tables are made
  // inside the open batch, so a rollback takes them away too, and commit_batch then empties this
  // set.
  if (g_batch.tables.count({channel, service_id})) return;
  if (EPGDB_CreateServiceTables(channel, static_cast<int>(service_id)) == SQLITE_OK)
    g_batch.tables.insert({channel, service_id});
}

// The file lives in memory-backed storage (/dev/shm): it is gone after a
// power loss or a kernel crash whatever is synced, and a killed process loses
// nothing it has written, since its writes are in the kernel already. Syncing
// buys nothing there, so synchronous is OFF. The rollback journal (mode
// DELETE) keeps each batch atomic against a kill in the middle of it: the
// next connection to open the file rolls the hot journal back. A write-ahead
// log is not used: its -wal and -shm files must go wherever the database
// goes, and a database moved aside or made anew beside an old log would take
// in the old log's pages.
void configure_connection(sqlite3* db) {
  exec(db, "PRAGMA journal_mode=DELETE");
  exec(db, "PRAGMA synchronous=OFF");
}

// Runs fn under the EPG mutex when the connection exists; else `none`.
template <typename Fn>
int locked(int none, Fn fn) {
  std::lock_guard<std::mutex> lock(g_epg_mutex);
  // Looked at with the mutex held. When the store is closed fn is not called at all, so `none`
  // must be a value the caller can tell apart or is content with.
  if (!g_pISDBTEPGDB.load()) return none;
  return fn();
}

}  // namespace

const char* ISDBT_Get_EPGTableBaseName(int index) {
  return index == 0 ? "EPG_PF" : index == 1 ? "EPG_Schedule" : nullptr;
}

// Index 1, channel 13 and service 0x0400 give "EPG_Schedule_13_0x0400"; channel 7 is written as
// 07. The buffer must hold kEpgTableNameSize bytes, whatever the length of the name. An index
// other than 0 or 1 leaves the base part empty.
int ISDBT_Make_EPGTableName(char* buffer, int index, int channel, int service_id) {
  if (!buffer) return -1;
  const char* base = ISDBT_Get_EPGTableBaseName(index);
  std::snprintf(buffer, kEpgTableNameSize, "%s_%02d_0x%04X", base ? base : "", channel,
                static_cast<unsigned>(service_id));
  return 0;
}

// Gathers the fields that the entry points need from a parsed EIT section. A null section gives a
// header of zeros.
KVOISDBT_EIT_HEADER ISDBT_EIT_Header(const ISDBT_SI_TABLE* eit) {
  KVOISDBT_EIT_HEADER h{};
  if (!eit) return h;
  h.table_id = eit->table_id;
  // An EIT carries its service id in the table id extension field.
  h.service_id = eit->table_id_extension;
  h.version = eit->version_number;
  h.section = eit->section_number;
  h.last_section = eit->last_section_number;
  h.transport_stream_id = eit->u.eit.transport_stream_id;
  h.original_network_id = eit->u.eit.original_network_id;
  h.segment_last_section = eit->u.eit.segment_last_section_number;
  return h;
}

sqlite3* ISDBT_GetDB_EPGHandle() { return g_pISDBTEPGDB; }

// CheckDB_EPG_Table and CloseDB_EPG_Table clear this cache under the EPG mutex, so its statements
// are for use with that mutex held.
kvo::si::db::StatementCache& kvo::si::db::epg_statements() { return g_statements; }

// Puts the batch in hand into the file without waiting for its span to pass. A closed store or an
// empty hand counts as success; otherwise the result is that of the COMMIT.
int EPGDB_FlushBatch() {
  return locked(SQLITE_OK, [] { return commit_batch(); });
}

uint64_t EPGDB_BatchCommits() { return g_batch_commits; }

// A span of 0, which negative values become, commits after every stored section.
void EPGDB_SetBatchSpan(int milliseconds) { g_batch_span_ms = milliseconds < 0 ? 0 : milliseconds; }

// Returns 0 when opened, 1 when the store was open already, else the SQLite error. The mutex is
// held throughout, so entry points that lock wait until the tables exist.
int OpenDB_EPG_Table() {
  const char* who = "OpenDB_EPG_Table";
  std::lock_guard<std::mutex> lock(g_epg_mutex);
  if (g_pISDBTEPGDB.load()) {
    std::printf("[%s] WARNING - g_pISDBTEPGDB is already created.\n", who);
    return 1;
  }
  sqlite3* db = nullptr;
  int rc = kvo::dbfile::open_store(kEpgPath, who, &db);
  if (rc != SQLITE_OK) {
    std::printf("[%s] g_pISDBTEPGDB open fail\n", who);
    return rc;
  }
  g_pISDBTEPGDB = db;
  // Must come before any transaction: SQLite does not change the synchronous setting inside one.
  // That setting belongs to the connection, not the file, so it is made again at each open.
  configure_connection(db);
  rc = exec(db, sqlf(kCreateEventTable, "EPG_PF"));
  if (rc != SQLITE_OK) {
    std::printf("[%s:%d] error=[%s]\n", who, 2481, sqlite3_errmsg(db));
    return rc;
  }
  rc = exec(db, sqlf(kCreateEventTable, "EPG_Schedule"));
  if (rc != SQLITE_OK) {
    std::printf("[%s:%d] error=[%s]\n", who, 2490, sqlite3_errmsg(db));
    return rc;
  }
  // Both calls run with the EPG mutex held, so neither may come back through an entry point that
  // locks.
  KVOISDBT_EPGDB_DeInit();
  KVOISDBT_EPGDB_Init();
  return 0;
}

// Checks the file and, if it had to be emptied, puts the two view tables back. The tables of the
// services follow one by one, as ensure_service_tables meets their next sections. A closed store
// gives SQLITE_OK.
int CheckDB_EPG_Table() {
  const char* who = "CheckDB_EPG_Table";
  return locked(SQLITE_OK, [who] {
    sqlite3* db = g_pISDBTEPGDB;
    // The check reads the file as it is on the medium, not a batch in hand.
    commit_batch();
    bool emptied = false;
    int rc = kvo::dbfile::empty_if_damaged(db, who, &emptied);
    if (emptied) {
      // The service tables and the statements kept for them are gone.
      g_batch.tables.clear();
      g_statements.clear();
      rc = exec(db, sqlf(kCreateEventTable, "EPG_PF"));
      if (rc == SQLITE_OK) rc = exec(db, sqlf(kCreateEventTable, "EPG_Schedule"));
    }
    return rc;
  });
}

// Winds down in a fixed order: commit the batch, drop the statements, then close. sqlite3_close
// refuses with SQLITE_BUSY while a prepared statement is left on the connection.
int CloseDB_EPG_Table() {
  {
    std::lock_guard<std::mutex> lock(g_epg_mutex);
    if (g_pISDBTEPGDB.load()) commit_batch();
    // Forgets the known tables too, since the file opened next may not have them.
    g_batch = WriteBatch{};
    g_statements.clear();
  }
  KVOISDBT_EPGDB_DeInit();
  // The pointer is taken out before the close, so a second call finds null and has nothing to
  // close.
  if (sqlite3* db = g_pISDBTEPGDB.exchange(nullptr)) {
    int rc = sqlite3_close(db);
    if (rc != SQLITE_OK) std::printf("[%s:%d] err:%d\n", "CloseDB_EPG_Table", 2517, rc);
  }
  return 0;
}

int DeleteDB_EPG_Table() {
  std::printf("[%s]\n", "DeleteDB_EPG_Table");
  return locked(1, [] {
    sqlite3* db = g_pISDBTEPGDB;
    // Ends the open transaction first. Otherwise the deletes below would be part of the batch, and
    // would wait for, or be rolled back with, its commit.
    commit_batch();
    KVOISDBT_EPGDB_Clear();
    int rc = exec(db, "DELETE FROM EPG_PF");
    if (rc != SQLITE_OK) std::printf("[%s:%d] err:%d\n", "DeleteDB_EPG_Table", 2545, rc);
    rc = exec(db, "DELETE FROM EPG_Schedule");
    if (rc != SQLITE_OK) std::printf("[%s:%d] err:%d\n", "DeleteDB_EPG_Table", 2547, rc);
    return rc;
  });
}

// IMMEDIATE takes the write lock here, so a clash with another connection shows before any row is
// written and not halfway through. SQLite refuses a BEGIN inside an open transaction, so a batch
// in hand must be committed first. The caller holds the EPG mutex.
int EPGDB_BeginTransaction() {
  sqlite3* db = g_pISDBTEPGDB;
  int rc = KVO_SQLITE3_EXEC(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) std::printf("[%s:%d] ERROR : %d\n", "EPGDB_BeginTransaction", 2446, rc);
  return rc;
}

// Leaves no transaction open. A COMMIT that fails, for instance with SQLITE_BUSY, can leave the
// transaction active, and the next BEGIN would then fail; hence the ROLLBACK. The COMMIT's own
// error is returned even when the rollback works.
int EPGDB_EndTransaction() {
  sqlite3* db = g_pISDBTEPGDB;
  int rc = KVO_SQLITE3_EXEC(db, "COMMIT;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::printf("[%s:%d] ERROR : %d\n", "EPGDB_EndTransaction", 2455, rc);
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
  return rc;
}

int EPGDB_CreateServiceTables(int channel, int service_id) {
  sqlite3* db = g_pISDBTEPGDB;
  char name[kEpgTableNameSize];
  ISDBT_Make_EPGTableName(name, 0, channel, service_id);
  int rc = exec(db, sqlf(kCreateEventTable, name));
  if (rc != SQLITE_OK) std::printf("CANNOT CREATE EPG_PF Tables !!! %d \n", rc);
  ISDBT_Make_EPGTableName(name, 1, channel, service_id);
  rc = exec(db, sqlf(kCreateEventTable, name));
  if (rc != SQLITE_OK) std::printf("CANNOT CREATE EPG_Schedule Tables !!! %d\n", rc);
  return rc;
}

// Rebuilds one view table from one service's table: kind 0 is EPG_PF, kind 1 is EPG_Schedule for a
// single day. It first fills in events that refer to another service, then empties the view and
// copies the rows over. It relies on the transaction EPGDB_UpdateAll has begun, so that an emptied
// view is not left behind by a failure. That caller judges the outcome by g_failed_statements, not
// by the value returned here.
int EPGDB_UpdateDB(int channel, int service_id, int day_offset, int kind) {
  const char* who = "EPGDB_UpdateDB";
  sqlite3* db = g_pISDBTEPGDB;
  if (!ISDBT_GetDB_Handle()) {
    std::printf("[%s] g_pISDBTDB is NULL\n", who);
    return -1;
  }
  if (!db) {
    std::printf("[%s] g_pISDBTEPGDB is NULL\n", who);
    return -1;
  }
  auto started = std::chrono::steady_clock::now();
  int broadcast_mjd = 0;
  // This is the day of the last TOT or TDT received, not of the running clock, and 0 before the
  // first one.
  kvo_db_get_pvl_base_time(&broadcast_mjd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  int64_t base_day = broadcast_mjd;
  long long limit = 0;
  // The present and following events are not chosen by day.
  if (kind == 0) day_offset = 0;
  char pf[kEpgTableNameSize], table[kEpgTableNameSize];
  ISDBT_Make_EPGTableName(pf, 0, channel, service_id);
  ISDBT_Make_EPGTableName(table, kind ? 1 : 0, channel, service_id);
  if (kind == 1) {
    // The schedule counts its days from the day on which the present event (section 0) began, if
    // there is one. A start of 5184084600, which is MJD 60000 at 23:30:00, divided by 86400 gives
    // 60000. So while that event runs on past midnight, offset 0 still means day 60000.
    if (sqlite3_stmt* s =
            kvo::si::db::prepare(db, sqlf("SELECT Start_MJDsec FROM %s WHERE ucSection = 0", pf))) {
      int rc;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) base_day = sqlite3_column_int64(s, 0) / 86400;
      if (rc != SQLITE_DONE) std::printf("[%s:%d] ERROR : %d\n", who, __LINE__, rc);
      sqlite3_finalize(s);
    } else {
      std::printf("[%s] preparing query error = %d,[%s]\n", who, sqlite3_errcode(db),
                  sqlite3_errmsg(db));
    }
    // The schedule view begins where the present and following events end. If the last of them
    // ends at 5184003600, an event starting in that very second is listed and one starting five
    // minutes earlier is not. On an empty table MAX yields NULL, which reads as 0 and holds
    // nothing back.
    if (sqlite3_stmt* s = kvo::si::db::prepare(db, sqlf("SELECT MAX(End_MJDsec) FROM %s", pf))) {
      if (sqlite3_step(s) == SQLITE_ROW) limit = sqlite3_column_int64(s, 0);
      sqlite3_finalize(s);
    }
  }
  // With a base day of 60000 and an offset of 2, this is 60002.
  int day = static_cast<int>(base_day) + day_offset;

  std::vector<int> referenced;
  std::string distinct = sqlf("SELECT DISTINCT uiReferenceServiceID FROM %s", table);
  // A reference of 0 marks an event that carries its own details, so only positive ids are
  // gathered. When there are none the whole UPDATE step is skipped.
  if (sqlite3_stmt* s = kvo::si::db::prepare(db, distinct)) {
    while (referenced.size() < 4 && sqlite3_step(s) == SQLITE_ROW)
      if (int v = sqlite3_column_int(s, 0); v > 0) referenced.push_back(v);
    sqlite3_finalize(s);
  } else {
    std::printf("[%s] preparing query[%s], error =[%s]\n", who, distinct.c_str(),
                sqlite3_errmsg(db));
  }
  if (!referenced.empty()) {
    char ref[kEpgTableNameSize];
    ISDBT_Make_EPGTableName(ref, kind ? 1 : 0, channel, referenced[0]);
    // These columns are taken over from the referenced event. The last two matter for the view:
    // when the referenced event has no reference itself, the row's uiReferenceServiceID becomes 0,
    // and the row then passes the filter of the INSERT below.
    static const char* const kColumns[] = {"iLen_EvtName",
                                           "EvtName",
                                           "iLen_EvtText",
                                           "EvtText",
                                           "iLen_EvtText_extn",
                                           "EvtText_extn",
                                           "Genre",
                                           "AudioMode",
                                           "AudioSr",
                                           "AudioLang1",
                                           "AudioLang2",
                                           "VideoMode",
                                           "uiReferenceServiceID",
                                           "uiReferenceEventID"};
    // Builds one subselect for each column. SQLite works out all the right-hand sides from the row
    // as it was, so overwriting uiReferenceEventID in the last one does not disturb the others.
    std::string sql = sqlf("UPDATE %s SET ", table);
    for (size_t c = 0; c < std::size(kColumns); ++c) {
      if (c) sql += ", ";
      sql += sqlf("%s = (SELECT %s FROM %s WHERE %s.EventID=%s.uiReferenceEventID)", kColumns[c],
                  kColumns[c], ref, ref, table);
    }
    // For the schedule only the wanted day is resolved. Rows of other days keep their reference
    // until a rebuild asks for their day.
    std::string condition = kind ? sqlf("AND %s.Start_MJD = %d", table, day) : std::string();
    // Rows whose referenced event is not in the other table must stay out: their subselects would
    // find nothing and set every listed column to NULL.
    sql += sqlf(
        " WHERE EventID IN (SELECT EventID FROM %s WHERE %s.EventID = %s.uiReferenceEventID %s)",
        ref, ref, table, condition.c_str());
    if (kind == 0)
      exec(db, sqlf("CREATE INDEX IDX_RefEvt_%s ON %s (uiReferenceEventID)", table, table));
    exec(db, sql);
    // The index serves this one UPDATE. It must go again, because the CREATE INDEX above has no
    // "if not exists" and would fail at the next rebuild of this service.
    if (kind == 0) exec(db, sqlf("DROP INDEX IDX_RefEvt_%s", table));
  }
  const char* view = kind ? "EPG_Schedule" : "EPG_PF";
  exec(db, sqlf(kCreateEventTable, view));
  // The view holds one service at a time, so whatever it showed before is removed.
  exec(db, sqlf("DELETE FROM %s", view));
  // NULL for _id lets SQLite number the rows as they are inserted. With the ORDER BY added below,
  // _id rises with the start time. The remaining columns must stand in the order of
  // kCreateEventTable.
  static const char* const kSelect =
      "INSERT INTO %s SELECT NULL, uiUpdatedFlag, uiTableId, uiCurrentChannelNumber, "
      "uiCurrentCountryCode, ucVersionNumber, ucSection,ucLastSection, ucSegmentLastSection, "
      "OrgNetworkID, TStreamID, usServiceID, EventID, Start_MJD, Start_HH, Start_MM, Start_SS, "
      "Duration_HH, Duration_MM, Duration_SS, Start_MJDsec, End_MJDsec, iLen_EvtName, EvtName, "
      "iLen_EvtText, EvtText, iLen_EvtText_extn, EvtText_extn, Genre, AudioMode, AudioSr, "
      "AudioLang1, AudioLang2, VideoMode, uiReferenceServiceID, uiReferenceEventID FROM %s WHERE ";
  std::string insert = sqlf(kSelect, view, table);
  // Events still referring to another service are left out of both views; the schedule is narrowed
  // further to its day and to starts from the limit on.
  if (kind == 0)
    insert += "uiReferenceServiceID=0 ORDER BY Start_MJD, Start_HH, Start_MM, Start_SS";
  else
    insert += sqlf(
        "Start_MJD=%d AND uiReferenceServiceID=0 AND Start_MJDsec>=%lld ORDER BY "
        "Start_MJD, Start_HH, Start_MM, Start_SS",
        day, limit);
  exec(db, insert);
  std::printf("[%s] %s iChannel=%d, iServiceID=0x%04X, iDayOffset=%d, MJD=%d elapsed(%dmS) \n", who,
              view, channel, service_id, day_offset, broadcast_mjd + day_offset,
              static_cast<int>(elapsed_ms(started)));
  return -1;
}

// Rebuilds the views in a single transaction, so that a reader of the file sees the old guide or
// the new one. Bit 0 of flags asks for the present and following view, bit 1 for the schedule, and
// 0 for both: flags 2 rebuilds the schedule alone. The day offset has a meaning for the schedule
// only.
int EPGDB_UpdateAll(int day_offset, int channel, int service_id, int flags) {
  // -1 when the guide store is not open or the update could not be
  // committed.
  return locked(-1, [&] {
    const char* who = "EPGDB_UpdateAll";
    sqlite3* db = g_pISDBTEPGDB;
    // A file that cannot be written, or is no longer at its path, takes no
    // view: said once here rather than by every statement of the rebuild.
    const kvo::si::db::StoreFile state = kvo::si::db::store_file_state(db);
    if (state == kvo::si::db::StoreFile::kMoved || state == kvo::si::db::StoreFile::kReadOnly) {
      std::printf("[%s] %s %s: the guide is not updated\n", who, sqlite3_db_filename(db, "main"),
                  state == kvo::si::db::StoreFile::kMoved ? "was removed or replaced"
                                                          : "cannot be written");
      return -1;
    }
    commit_batch();  // the views are made from what the stores wrote
    if (EPGDB_BeginTransaction() != SQLITE_OK) return -1;
    // Noted after the batch is committed, so that only faults of this rebuild count.
    const unsigned failed = g_failed_statements;
    if (flags == 0 || (flags & 1)) EPGDB_UpdateDB(channel, service_id, 0, 0);
    if (flags == 0 || (flags & 2)) EPGDB_UpdateDB(channel, service_id, day_offset, 1);
    if (g_failed_statements != failed) {
      // A view half rebuilt is not the guide: the old views stay.
      sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
      std::printf("[%s] some of the guide's writes failed: the guide is not updated\n", who);
      return -1;
    }
    // If the COMMIT fails, EPGDB_EndTransaction has rolled back and the old views stay here too.
    return EPGDB_EndTransaction() == SQLITE_OK ? 0 : -1;
  });
}

// ------------------------------------------------------------- entry points

int EPGDB_CountPFEvent(int channel, int country, int event_id, const KVOISDBT_EIT_HEADER* h) {
  // In this group of calls, index 0 stands for present and following events and 1 for the
  // schedule, as in ISDBT_Get_EPGTableBaseName. The count is also 0 when the store is closed.
  return locked(0, [&] { return KVOISDBT_EPGDB_CountEvent(0, channel, country, event_id, h); });
}

int EPGDB_CountScheduleEvent(int channel, int country, int event_id, const KVOISDBT_EIT_HEADER* h) {
  return locked(0, [&] { return KVOISDBT_EPGDB_CountEvent(1, channel, country, event_id, h); });
}

// The 1 means that the store was open and the event was handed on; it does not report how the
// addition went.
int EPGDB_AddPFEvent(int channel, int country, const KVOISDBT_EIT_HEADER* h,
                     const ISDBT_SI_EIT_EVENT* e) {
  return locked(0, [&] {
    KVOISDBT_EPGDB_AddEvent(0, channel, country, h, e);
    return 1;
  });
}

int EPGDB_AddScheduleEvent(int channel, int country, const KVOISDBT_EIT_HEADER* h,
                           const ISDBT_SI_EIT_EVENT* e) {
  return locked(0, [&] {
    KVOISDBT_EPGDB_AddEvent(1, channel, country, h, e);
    return 1;
  });
}

// Only the event id is taken from e, but without e there is no event to set, so null gives 0
// before the mutex is taken.
int EPGDB_SetShortEventInfo(const char* table, int name_length, const char* name, int text_length,
                            const char* text, int channel, int country,
                            const KVOISDBT_EIT_HEADER* h, const ISDBT_SI_EIT_EVENT* e) {
  if (!e) return 0;
  return locked(0, [&] {
    KVOISDBT_EPGDB_SetShortEvent(table, channel, country, h, e->event_id, name_length, name,
                                 text_length, text);
    return 1;
  });
}

int EPGDB_SetExtendedEventInfo(const char* table, int length, const char* text, int channel,
                               int country, const KVOISDBT_EIT_HEADER* h,
                               const ISDBT_SI_EIT_EVENT* e) {
  if (!e) return 0;
  return locked(0, [&] {
    KVOISDBT_EPGDB_SetExtendedEvent(table, channel, country, h, e->event_id, length, text);
    return 1;
  });
}

// Takes the text as 16-bit units where EPGDB_SetExtendedEventInfo takes chars.
int EPGDB_SetExtendedEventUnits(const char* table, int length, const uint16_t* units, int channel,
                                int country, const KVOISDBT_EIT_HEADER* h,
                                const ISDBT_SI_EIT_EVENT* e) {
  if (!e) return 0;
  return locked(0, [&] {
    KVOISDBT_EPGDB_SetExtendedEventUnits(table, channel, country, h, e->event_id, length, units);
    return 1;
  });
}

int EPGDB_SetContentInfo(const char* table, int genre, int channel, int country,
                         const KVOISDBT_EIT_HEADER* h, const ISDBT_SI_EIT_EVENT* e) {
  // Accepts 0 to 11 and 15. Genre 11 is stored, while 13, 16 and -1 return 0 and leave the event
  // as it is.
  if (!e || (genre >= 12 && genre <= 14) || genre >= 16 || genre < 0) return 0;
  return locked(0, [&] {
    KVOISDBT_EPGDB_SetContent(table, channel, country, h, e->event_id, genre);
    return 1;
  });
}

int EPGDB_SetComponentInfo(const char* table, int, int component_type, int channel, int country,
                           const KVOISDBT_EIT_HEADER* h, const ISDBT_SI_EIT_EVENT* e) {
  // Splits the low byte into two nibbles, of which the upper must be 0xA to 0xD and the lower 1 to
  // 4. 0xB3 gives 0xB and 3 and is accepted; 0xB5 is refused for its lower nibble.
  int high = (component_type >> 4) & 0xF, low = component_type & 0xF;
  if (!e || high < 0xA || high > 0xD || low < 1 || low > 4) return 0;
  return locked(0, [&] {
    return KVOISDBT_EPGDB_SetComponent(table, channel, country, h, e->event_id, component_type) == 0
               ? 1
               : 0;
  });
}

int EPGDB_SetAudioComponentInfo(const char* table, int, int stream_type, int component_type,
                                int multilingual, int sampling_rate, const char* lang1,
                                const char* lang2, int channel, int country,
                                const KVOISDBT_EIT_HEADER* h, const ISDBT_SI_EIT_EVENT* e) {
  if (!e || component_type > 10 || (stream_type != 15 && stream_type != 17)) return 0;
  int l1 = pack_language(lang1);
  // The second language counts only for a multilingual component; otherwise 0 is stored whatever
  // lang2 holds.
  int l2 = multilingual ? pack_language(lang2) : 0;
  return locked(0, [&] {
    return KVOISDBT_EPGDB_SetAudioComponent(table, channel, country, h, e->event_id, component_type,
                                            sampling_rate, l1, l2) == 0
               ? 1
               : 0;
  });
}

int EPGDB_SetEventGroupInfo(const char* table, int ref_service, int ref_event, int channel,
                            int country, const KVOISDBT_EIT_HEADER* h,
                            const ISDBT_SI_EIT_EVENT* e) {
  if (!e) return 0;
  return locked(0, [&] {
    KVOISDBT_EPGDB_SetEventGroup(table, channel, country, h, e->event_id, ref_service, ref_event);
    return 1;
  });
}

int EPGDB_PurgePFEvents(int service_id, int table_id) {
  return locked(0, [&] {
    KVOISDBT_EPGDB_Purge(0, service_id, table_id);
    return 1;
  });
}

int EPGDB_PurgeScheduleEvents(int service_id, int table_id) {
  return locked(0, [&] {
    KVOISDBT_EPGDB_Purge(1, service_id, table_id);
    return 1;
  });
}

// Forms of the two purge calls that return nothing, for places that need a void function.
void EPGDB_PurgePFEventsHook(int service_id, int table_id) {
  EPGDB_PurgePFEvents(service_id, table_id);
}
void EPGDB_PurgeScheduleEventsHook(int service_id, int table_id) {
  EPGDB_PurgeScheduleEvents(service_id, table_id);
}

// Writes the events of one section into the service's tables as part of the current batch. The
// mutex is held for the whole section, so a commit cannot fall between its events. The return
// value is 0 in every case, also when no transaction could be begun and the section was not
// written.
int EPGDB_StoreEITSection(const KVOISDBT_EIT_HEADER* h, const uint16_t* event_ids, int count,
                          int channel, int country) {
  if (!h) return 0;
  locked(0, [&] {
    sqlite3* db = g_pISDBTEPGDB;
    if (!batch_for(channel, *h)) return 0;
    ensure_service_tables(channel, h->service_id);
    for (int k = 0; k < count && event_ids; ++k) {
      KVOISDBT_EPGDB_EventRecord copy{};
      // An event that is not found is passed over, and the rest of the section is still written.
      if (KVOISDBT_EPGDB_FindEvent(h, event_ids[k], &copy, channel, country) != 0) continue;
      KVOISDBT_EPGDB_UpdateEvent(db, &copy);
      // The present event's start day goes to the broadcast clock, which uses it when a TOT or TDT
      // arrives with a day of 0.
      if (copy.table_id == 0x4E && copy.section == 0)
        kvo_db_set_present_event_mjd(static_cast<uint16_t>(copy.start_mjd));
      KVOISDBT_EPGDB_FreeTexts(&copy);
    }
    // With a span of 0 nothing waits for the next section to arrive.
    if (g_batch_span_ms.load() == 0) commit_batch();
    return 0;
  });
  // Sent after the mutex is released, so a receiver may call the entry points of this store
  // without locking itself out. It depends on the header alone, not on whether rows were written.
  if (h->table_id == 0x4E && h->section == 0)
    kvo_db_hook_epg_updated(channel, static_cast<int>(h->service_id), 0, 1);
  return 0;
}

// -------------------------------------------------------------- diagnostics

int test_display(const char* table) {
  const char* who = "test_display";
  sqlite3* db = g_pISDBTEPGDB;
  if (!db || !table) return -1;
  // A table name cannot be bound as a parameter and goes into the SQL text as it is, so only
  // letters, digits and underscores pass: "EPG_PF_13_0x0400" is taken, "EPG PF" is not.
  for (const char* c = table; *c; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') {
      std::printf("[%s] not a table name\n", who);
      return -1;
    }
  }
  std::string sql = sqlf(
      "SELECT EventID, Start_MJD, Start_HH, Start_MM, Start_SS, Duration_HH, "
      "Duration_MM, Duration_SS, EvtName FROM %s ORDER BY Start_MJD, Start_HH, "
      "Start_MM, Start_SS",
      table);
  sqlite3_stmt* s = kvo::si::db::prepare(db, sql);
  if (!s) {
    std::printf("[%s] preparing query error = %d,[%s]\n", who, sqlite3_errcode(db),
                sqlite3_errmsg(db));
    std::printf("[%s] query [%s]\n", who, sql.c_str());
    return -1;
  }
  // Holds the end of the previous event; -1 means there is none yet, so the first row is not
  // compared.
  int64_t expected = -1;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    int v[8];
    for (int c = 0; c < 8; ++c) v[c] = sqlite3_column_int(s, c);
    int64_t start = KVOISDBT_EPGDB_ToMJDsec(v[1], v[2], v[3], v[4]);
    // Reports gaps and overlaps alike, printing the time at which the next event should have
    // begun. After an event at 10:00:00 lasting 00:30:00, one starting at 10:35:00 or at 10:25:00
    // prints 10:30:00.
    if (expected >= 0 && start != expected) {
      int m, h, mi, se;
      KVOISDBT_EPGDB_FromMJDsec(expected, &m, &h, &mi, &se);
      std::printf("Discontinuity, Next %5d | %2d:%02d:%02d\n", m, h, mi, se);
    }
    expected = start + v[5] * 3600 + v[6] * 60 + v[7];
    const unsigned char* name = sqlite3_column_text(s, 8);
    std::printf("0x%04X | %5d | %2d:%02d:%02d ( %02d:%02d:%02d ) | %s\n", v[0], v[1], v[2], v[3],
                v[4], v[5], v[6], v[7], name ? reinterpret_cast<const char*>(name) : "");
  }
  if (rc != SQLITE_DONE) std::printf("[%s:%d] ERROR : %d\n", who, __LINE__, rc);
  sqlite3_finalize(s);
  return 0;
}

// Measures how long reading the section numbers of one service table takes. The rows are stepped
// through and dropped; only the time is printed.
int test_read_section_mask(int channel, int service_id, int kind) {
  const char* who = "test_read_section_mask";
  std::printf("[%s]\n", who);
  sqlite3* db = g_pISDBTEPGDB;
  if (!db) return -1;
  auto started = std::chrono::steady_clock::now();
  char table[kEpgTableNameSize];
  ISDBT_Make_EPGTableName(table, kind ? 1 : 0, channel, service_id);
  if (sqlite3_stmt* s = kvo::si::db::prepare(
          db,
          sqlf("SELECT uiTableId, ucSection, ucSegmentLastSection, ucLastSection FROM %s ORDER BY "
               "uiTableId, ucSection",
               table))) {
    while (sqlite3_step(s) == SQLITE_ROW) {}
    sqlite3_finalize(s);
  }
  std::printf("[%s] time=%d\n", who, static_cast<int>(elapsed_ms(started)));
  return 0;
}

// Returns the first column of the last row as an integer. A 0 may also mean null arguments, a
// failed prepare or no rows, and a text answer that does not start with a number, such as "delete"
// for journal_mode, reads as 0 too.
int KVO_SQLITE3_QUERY_PRAGMA(sqlite3* db, const char* sql) {
  const char* who = "KVO_SQLITE3_QUERY_PRAGMA";
  if (!db || !sql) return 0;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    std::printf("[%s] preparing query[%s], error =[%s]\n", who, sql, sqlite3_errmsg(db));
    return 0;
  }
  int value = 0, rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    value = sqlite3_column_int(s, 0);
    std::printf("[%s] query[%s] read value %d\n", who, sql, value);
  }
  if (rc != SQLITE_DONE) std::printf("[%s] query[%s] = %d\n", who, sql, rc);
  sqlite3_finalize(s);
  return value;
}
