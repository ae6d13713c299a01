// Direct writers of the channel, service, audio-PID and logo tables, and the
// locked wrappers through which the SI handlers fill the in-memory lists.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "captions/png/kvo_isdbt_png.h"
#include "captions/text/ccpars_conv.h"
#include "common/kvo_memory.h"
#include "si/db/channel_db.h"
#include "si/db/db_hooks.h"
#include "si/db/logo_palette.h"
#include "si/db/sql_runner.h"
#include "si/db/store_file.h"
#include "si/region_tables.h"

using kvo::si::db::exec_in;
using kvo::si::db::sqlf;
using kvo::si::db::Transaction;

namespace {

// Scope guard for the channel lock, so that each early return in the functions below releases it.
// Where a Transaction is declared after it, C++ destroys the Transaction first, so its end still
// runs under the lock. It cannot be copied, since a copy would unlock twice.
struct Lock {
  Lock() { kvo_db_channel_lock(); }
  ~Lock() { kvo_db_channel_unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

// List index of the demux state: 0 scan and handover search, 1 play, -1 other.
int list_index() {
  // States 0 and 2 share list 0. The -1 of any other state makes wrap() return without touching a
  // list, and makes the two UpdateDB_..._SQL functions log an error in place of their list update.
  switch (kvo_db_hook_demux_state()) {
    case 0:
    case 2: return 0;
    case 1: return 1;
    default: return -1;
  }
}

// An air text of `length` bytes converted into a cleared 256-unit buffer.
int convert_name(const char* text, int length, uint16_t* out) {
  // Cleared first, so null or empty text leaves an all-zero name behind and the callers can pass
  // the buffer on without looking at the result. The return value is used as a count of 16-bit
  // units.
  std::memset(out, 0, kNameUnits * sizeof(uint16_t));
  if (!text || length <= 0) return 0;
  // The text comes with a length and need not end in a zero byte, while the converter is given no
  // length. The copy supplies the terminator.
  std::vector<char> copy(text, text + length);
  copy.push_back('\0');
  return subtitle_conv_string(copy.data(), out, ISDBT_TSPARSE_GetTextCountry());
}

// Runs a query whose first column is a count. A failed prepare or step gives 0 as well, so callers
// cannot tell an error from "no rows" and treat both as nothing found.
int count_query(sqlite3* db, const std::string& sql, const char* who) {
  sqlite3_stmt* s = kvo::si::db::prepare(db, sql);
  if (!s) return 0;
  int n = 0;
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW)
    n = sqlite3_column_int(s, 0);
  else if (rc != SQLITE_DONE)
    std::printf("[%s:%d] err:%d\n", who, __LINE__, rc);
  sqlite3_finalize(s);
  return n;
}

// Removes one channel from the three tables inside the caller's transaction. A failed statement is
// logged and the loop goes on to the next table; the commit is left to the caller.
void delete_channel_rows(Transaction& t, sqlite3* db, int channel, int network_id) {
  // The statements are formatted with the same two arguments, so each must take the channel number
  // first and the network id second. SQLite ignores case in column names, so usNetworkId here and
  // usNetworkID in the audioPID insert are the same column.
  const char* statements[] = {
      "DELETE FROM channels WHERE channelNumber=%d AND networkId=%d",
      "DELETE FROM services WHERE uiCurrentChannelNumber=%d AND usNetworkId=%d",
      "DELETE FROM audioPID WHERE uiCurrentChannelNumber=%d AND usNetworkId=%d"};
  for (const char* f : statements) {
    int rc = exec_in(t, db, sqlf(f, channel, network_id));
    if (rc != SQLITE_OK) std::printf("[%s:%d] err:%d\n", "kvo_db_delete_channel", __LINE__, rc);
  }
}

// Empties the three tables but keeps their definitions. The caller owns the transaction, which
// lets UpdateDB_ChannelTablePreset delete the old list and insert the new one as a single change.
int delete_all_rows(Transaction& t, sqlite3* db) {
  int rc = SQLITE_OK;
  for (const char* sql : {"DELETE FROM channels", "DELETE FROM services", "DELETE FROM audioPID"}) {
    rc = exec_in(t, db, sql);
    if (rc != SQLITE_OK) std::printf("[%s:%d] err:%d\n", "DeleteDB_Table", __LINE__, rc);
  }
  return rc;
}

// The extended broadcaster block in its stored form: type, a zero byte, the
// broadcaster id (little-endian), the affiliation count and ids.
void affiliation_block(const ISDBT_DESC_EXT_BROADCASTER& d, uint8_t out[1028]) {
  // The whole block is cleared because it is handed on at its full 1028 bytes, however few ids it
  // holds. For example, broadcaster id 0x1234 with two affiliations gives out[2]=0x34,
  // out[3]=0x12, out[4]=2, the ids in out[5] and out[6], and zeros after them.
  std::memset(out, 0, 1028);
  out[0] = d.broadcaster_type;
  out[2] = d.terrestrial_broadcaster_id & 0xFF;
  out[3] = d.terrestrial_broadcaster_id >> 8;
  // Five header bytes leave room for 1023 ids; the limit keeps the copy below inside the block.
  int n = std::min<int>(d.affiliation_count, 1028 - 5);
  out[4] = static_cast<uint8_t>(n);
  std::memcpy(out + 5, d.affiliation_ids, static_cast<size_t>(n));
}

}  // namespace

// ------------------------------------------------------------ direct writers

bool kvo_db_logo_size(int logo_type, int* width, int* height) {
  // Width and height in pixels, indexed by logo type: type 3 gives 72 by 36. Either output pointer
  // may be null, and an unknown type returns false with both outputs untouched. UpdateDB_Logo_Info
  // uses this to refuse images of another size.
  static constexpr int kSizes[6][2] = {{48, 24}, {36, 24}, {48, 27}, {72, 36}, {54, 36}, {64, 36}};
  if (logo_type < 0 || logo_type > 5) return false;
  if (width) *width = kSizes[logo_type][0];
  if (height) *height = kSizes[logo_type][1];
  return true;
}

void kvo_db_delete_channel(int channel, int network_id) {
  Lock lock;
  // The global handle is read once into a local, so the transaction and its three deletes use the
  // same connection even if the global changes meanwhile.
  sqlite3* db = g_pISDBTDB;
  if (!db) return;
  Transaction t(db, "kvo_db_delete_channel");
  if (!t.active()) return;
  delete_channel_rows(t, db, channel, network_id);
  t.commit();
}

namespace {
// Doubles as the flag that a list is open: set once BEGIN has succeeded, and cleared first thing
// when the list is ended.
sqlite3* g_list_db = nullptr;   // the connection of the open channel-list transaction
// Tells the writer from all other threads; it has a meaning only while g_list_db is set.
std::thread::id g_list_thread;  // the thread that began it
// A snapshot of a running count. Any difference from it at the end makes end_channel_list roll the
// list back instead of committing it.
unsigned g_list_failures = 0;   // the store's failed writes when the list began
// A read-only connection on the file of the list being written, through which
// the other threads read the list as last committed. Kept open between lists
// (made again when the list is written to another file, or the file was
// replaced), so that a reader that chose it without the lock stays valid.
sqlite3* g_list_reader = nullptr;
// Kept apart from g_list_reader because that connection outlives the list: a non-null reader alone
// does not mean that it belongs to the list now open.
bool g_list_reader_used = false;  // the open list has a reader of its own

// Readies the reader of `db`'s file, with the channel lock held; false when
// none can be had (a list in memory, a file that cannot be opened for
// reading): the other threads then read the connection the list is written on.
bool ready_list_reader(sqlite3* db) {
  // SQLite reports an empty name for an in-memory or temporary database, which no second
  // connection could open by path.
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || file[0] == '\0') return false;
  // The old reader is kept only if it has the same path and its file has not been moved. The path
  // alone is not enough: a replaced file keeps its name, while the open connection would go on
  // reading the old one.
  if (g_list_reader != nullptr) {
    const char* had = sqlite3_db_filename(g_list_reader, "main");
    if (had != nullptr && std::strcmp(had, file) == 0 &&
        kvo::si::db::store_file_state(g_list_reader) != kvo::si::db::StoreFile::kMoved)
      return true;
    // Given to kvo_db_retire_connection rather than closed here, because another thread may have
    // picked up this pointer without the lock and still be using it.
    kvo_db_retire_connection(g_list_reader);
    g_list_reader = nullptr;
  }
  sqlite3* reader = nullptr;
  if (kvo::si::db::open_read_only(file, &reader) != SQLITE_OK) {
    std::printf("[%s] %s cannot be opened for reading: the list is read as it is written\n",
                "kvo_db_begin_channel_list", file);
    return false;
  }
  // Most readers of this process read under the channel lock, which the
  // commit also holds; the logo and broadcaster lookups take the connection
  // under it and read after, so they, like another process's reader, may hold
  // the commit back a moment.
  sqlite3_busy_timeout(reader, 1000);
  // Published only after the open succeeded, so the global never holds a connection that could not
  // be opened.
  g_list_reader = reader;
  return true;
}
}  // namespace

// Gives the other threads the connection that shows the last committed list while a new one is
// written. Null means that no list is open or that it has no reader of its own; the caller must
// then choose another connection.
sqlite3* kvo_db_channel_list_reader() {
  return g_list_db != nullptr && g_list_reader_used ? g_list_reader : nullptr;
}

// Closes the reader that is otherwise kept between lists. The used flag is cleared with it, so
// kvo_db_channel_list_reader stops offering the closed connection even if a list is still open.
void kvo_db_channel_close_list_reader() {
  Lock lock;
  if (g_list_reader != nullptr) sqlite3_close(g_list_reader);
  g_list_reader = nullptr;
  g_list_reader_used = false;
}

// Empties the channel, service and audio tables in one transaction. Returns 0 on success, 1
// without a database, SQLITE_BUSY when another thread is writing a list or the transaction cannot
// start or commit, and otherwise the error of the delete.
int DeleteDB_Table() {
  Lock lock;
  sqlite3* db = g_pISDBTDB;
  if (!db) return 1;
  // A new list being written is emptied only by its own writer: a delete
  // from elsewhere would nest in its transaction and be undone or committed
  // with it, leaving a part of a list.
  if (db == g_list_db && std::this_thread::get_id() != g_list_thread) {
    std::printf("[%s] a new channel list is being written: not deleted\n", "DeleteDB_Table");
    return SQLITE_BUSY;
  }
  Transaction t(db, "DeleteDB_Table");
  if (!t.active()) return SQLITE_BUSY;
  int rc = delete_all_rows(t, db);
  // A failed commit is reported only when the deletes themselves went well, so an earlier and more
  // exact error code is not overwritten.
  if (!t.commit() && rc == SQLITE_OK) rc = SQLITE_BUSY;
  return rc;
}

// Opens the transaction in which a whole new channel list is written, and leaves it open on
// return. After a result of 0 the same thread writes the list and kvo_db_end_channel_list must
// follow; after any other result nothing was opened.
int kvo_db_begin_channel_list() {
  const char* who = "kvo_db_begin_channel_list";
  Lock lock;
  sqlite3* db = g_pISDBTDB;
  if (!db) return 1;
  // Autocommit is off while a transaction is open on the connection. SQLite does not nest BEGIN,
  // and joining a foreign transaction would let its owner commit or undo half a list.
  if (g_list_db != nullptr || sqlite3_get_autocommit(db) == 0) {
    std::printf("[%s] a transaction is already open\n", who);
    return SQLITE_MISUSE;
  }
  if (sqlite3_db_readonly(db, "main") == 1) {
    std::printf("[%s] the channel store is read-only\n", who);
    return SQLITE_READONLY;
  }
  // IMMEDIATE takes the write lock now rather than at the first write, so a competing writer shows
  // up here, before any part of the list has been written.
  const int rc = kvo::si::db::exec_retry(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) {
    std::printf("[%s] BEGIN failed: %d [%s]\n", who, rc, sqlite3_errmsg(db));
    return rc;
  }
  // The new list's pages stay in this connection's cache until the commit:
  // a spill to the file would lock the committed list away from its readers.
  sqlite3_exec(db, "PRAGMA cache_spill=OFF", nullptr, nullptr, nullptr);
  // The shared state is set only after BEGIN succeeded, so a failed start leaves nothing for the
  // end function to act on.
  g_list_db = db;
  g_list_thread = std::this_thread::get_id();
  g_list_failures = kvo_db_channel_write_failures();
  // A missing reader does not stop the list. The flag just stays false and
  // kvo_db_channel_list_reader returns null.
  g_list_reader_used = ready_list_reader(db);
  return 0;
}

// Returns the connection of the open list to every thread but its writer, and null to the writer
// or when no list is open. A caller can thus tell that the connection is tied up by someone else's
// transaction.
sqlite3* kvo_db_channel_list_pinned() {
  return g_list_db != nullptr && std::this_thread::get_id() != g_list_thread ? g_list_db : nullptr;
}

namespace {

// Ends the open list: commits it if `keep` is set and no fault is found, else rolls it back so
// that the stored list stays. Returns 0 when the list was committed or given up on request, and
// non-zero when there was no list or it could not be stored.
int end_channel_list(int keep) {
  const char* who = "kvo_db_end_channel_list";
  Lock lock;
  sqlite3* db = g_list_db;
  // Cleared before any check, so each way out leaves no list open, and a second call finds nothing
  // and returns 1. The local copy is compared with the three slots before SQLite sees it, since a
  // closed connection must not be used.
  g_list_db = nullptr;
  g_list_reader_used = false;
  if (!db) return 1;
  // The connection may have been closed on the way (the service's end): a
  // connection of another slot is not this transaction's.
  if (db != g_pISDBTChHOMEDB.load() && db != g_pISDBTChAUTODB.load() &&
      db != g_pISDBTMemroyDB.load()) {
    std::printf("[%s] the channel database was closed: the new list is not stored\n", who);
    return 1;
  }
  // Undoes the OFF set when the list began; from here on the connection is back to ordinary use,
  // whichever way the list ends.
  sqlite3_exec(db, "PRAGMA cache_spill=ON", nullptr, nullptr, nullptr);
  if (sqlite3_get_autocommit(db) != 0) {
    // SQLite rolls a transaction back by itself after some errors (a full
    // disk, I/O): nothing of the new list is left to commit.
    std::printf("[%s] the transaction was rolled back: the stored list stays\n", who);
    return 1;
  }
  // Giving the list up is what the caller asked for, so it counts as success and returns 0.
  if (!keep) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    std::printf("[%s] the new list given up: the stored list stays\n", who);
    return 0;
  }
  // A list some of whose writes failed is not the list found; one written
  // to a file removed or replaced since would be committed to no path.
  const char* fault = nullptr;
  // The counter is compared for inequality with the snapshot taken at the start: if it stood at 3
  // then and stands at 4 now, one write was lost and the list is incomplete.
  if (kvo_db_channel_write_failures() != g_list_failures)
    fault = "some of its writes failed";
  else if (kvo::si::db::store_file_state(db) == kvo::si::db::StoreFile::kMoved)
    fault = "the file was removed or replaced on the way";
  if (fault) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    std::printf("[%s] %s: the new list is not stored\n", who, fault);
    return SQLITE_IOERR;
  }
  // A reader of another connection (the user interface) holds the commit
  // back only while it reads; a busy commit stays open and is tried again,
  // for up to 10 s, before the new list is given up.
  int rc = SQLITE_BUSY;
  // `rc` starts as SQLITE_BUSY so that the first try is made. Success or any error other than busy
  // ends the loop at once.
  for (int tries = 0; tries < 10 && rc == SQLITE_BUSY; ++tries)
    rc = kvo::si::db::exec_retry(db, "COMMIT");
  if (rc != SQLITE_OK) {
    std::printf("[%s] COMMIT failed: %d [%s], the stored list stays\n", who, rc,
                sqlite3_errmsg(db));
    // A COMMIT that fails as busy leaves the transaction open. Without this rollback the write
    // lock would stay held and the next list could not begin.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
  }
  return 0;
}

}  // namespace

int kvo_db_end_channel_list(int keep) {
  // The inner function has released the channel lock by the time it returns, and g_list_db is
  // already null, so the deferred choice of list is applied with no list open.
  const int rc = end_channel_list(keep);
  // A list in use chosen while the list was written takes effect now.
  kvo_db_channel_apply_deferred_handle();
  return rc;
}

// Counts the channels of the list being written, on the writing connection itself, so rows not yet
// committed are included. A channel with several rows counts once: rows for 13, 13 and 14 give 2.
// Returns -1 when no list is open or the query fails, which keeps 0 for a list that is really
// empty.
int kvo_db_channel_list_count() {
  Lock lock;
  sqlite3* db = g_list_db;
  // With autocommit on again, SQLite has already rolled the new list back, and a count would be
  // that of the old stored list.
  if (!db || sqlite3_get_autocommit(db) != 0) return -1;
  sqlite3_stmt* s = kvo::si::db::prepare(db, "SELECT count(distinct channelNumber) FROM channels");
  if (!s) return -1;
  const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
  sqlite3_finalize(s);
  return n;
}

// Logos are kept on a connection of their own, so this leaves the channel tables alone. The single
// DELETE runs without an explicit transaction.
int DeleteDB_LOGO_Table() {
  Lock lock;
  sqlite3* db = g_pISDBTLogoDB;
  if (!db) return 1;
  int rc = KVO_SQLITE3_EXEC(db, "DELETE FROM logo", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) std::printf("[%s:%d] err:%d\n", "DeleteDB_LOGO_Table", 644, rc);
  return rc;
}

// Decides between two channels that carry the same transport stream. Returns 1 when the stored one
// stays and the given channel is the duplicate; returns 0 when there is no rival or the stored one
// was weaker and has been deleted. With 50 stored, a strength of 80 deletes the stored channel,
// while 50 returns 1, since a tie favours the stored one.
int kvo_db_check_channel_overlapped_ByTStreamID(int channel, int ts_id, int strength) {
  sqlite3* db = g_pISDBTDB;
  if (!db) return 0;
  const char* who = "kvo_db_check_channel_overlapped_ByTStreamID";
  int n = count_query(
      db, sqlf("SELECT count(distinct channelNumber) FROM channels WHERE TStreamID=%d", ts_id),
      who);
  std::printf("[%s] TStreamID(%d) Same_TSID_Ch_Counts(%d) \n", who, ts_id, n);
  if (n <= 0) return 0;
  sqlite3_stmt* s = kvo::si::db::prepare(
      db, sqlf("SELECT channelNumber, networkID, berAVG FROM channels WHERE TStreamID=%d GROUP BY "
               "channelNumber ORDER BY channelNumber ASC",
               ts_id));
  if (!s) return 0;
  // -1 marks "no row read", which is checked below together with the case that the row found is
  // the given channel itself.
  int other = -1, network = 0, ber = 0;
  if (sqlite3_step(s) == SQLITE_ROW) {
    other = sqlite3_column_int(s, 0);
    network = sqlite3_column_int(s, 1);
    ber = sqlite3_column_int(s, 2);
    std::printf("[%s] Ch(%d) networkID(%d) berAVG(%d) - Curr_berAVG(%d) \n", who, other, network,
                ber, strength);
  }
  // Finalized before the delete below, so that no read is still open on this connection when the
  // delete starts its transaction.
  sqlite3_finalize(s);
  if (other < 0 || other == channel) return 0;
  if (ber < strength) {
    kvo_db_delete_channel(other, network);
    return 0;
  }
  return 1;
}

// Numbers the channels that share a remote-control id. A single channel gets branch 0; with two or
// more, the home region gets 1 and the others count up from 2 in order of region, then channel.
// With home region 13 and channels in regions 12, 13 and 14, the branches are 2, 1 and 3. Every
// path returns 1, so the result says nothing about what was changed.
int kvo_db_set_channel_branchID_ForRemoconID(int remocon_id) {
  sqlite3* db = g_pISDBTDB;
  const char* who = "kvo_db_set_channel_branchID_ForRemoconID";
  if (!db) return 1;
  int n = count_query(
      db, sqlf("SELECT count(distinct channelNumber) FROM channels WHERE remoconID=%d", remocon_id),
      who);
  std::printf("[%s] RMT(%d) Same_RMT_Ch_Counts(%d) \n", who, remocon_id, n);
  if (n < 1) return 1;
  sqlite3_stmt* s = kvo::si::db::prepare(
      db, sqlf("SELECT channelNumber, regionID, branchID FROM channels WHERE remoconID=%d AND "
               "(serviceType=%d OR serviceType=%d) GROUP BY channelNumber ORDER BY regionID ASC, "
               "channelNumber ASC",
               remocon_id, 192, 1));
  if (!s) return 1;
  struct Row {
    int channel, region, branch;
  };
  // The rows are collected, and the statement finalized, before any branch is written, so the loop
  // does not update the table it is still reading. At most 20 channels are taken.
  std::vector<Row> rows;
  while (rows.size() < 20 && sqlite3_step(s) == SQLITE_ROW)
    rows.push_back({sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), sqlite3_column_int(s, 2)});
  sqlite3_finalize(s);

  // The home region matters only when there is something to tell apart, so it is asked for only
  // with two or more channels.
  int home = 0;
  if (n >= 2) {
    home = kvo_db_hook_ui_region_id();
    std::printf("[%s] Area_prefecture(%d) \n", who, home);
  }
  int previous = -1, k = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    bool new_channel = row.channel != previous;
    previous = row.channel;
    if (!new_channel) continue;
    int branch;
    // `n` counts the channels of all service types, while the rows hold only types 192 and 1. It
    // is `n` that decides whether the channel stands alone.
    if (n == 1) {
      if (row.branch == 0) continue;
      branch = 0;
    } else if (row.region == home) {
      branch = 1;
    } else {
      // `k` advances only for channels outside the home region, so the home channel leaves no gap
      // in the numbers from 2 up.
      branch = 2 + k++;
    }
    // Checked after the number was given out, so a row that is already right still uses up its
    // number and those after it do not shift.
    if (branch == row.branch) continue;
    std::printf("[%02d] Rmt(%d) RegionID(%d) Ch(%d) BranchID(%d -> %d) \n", static_cast<int>(r),
                remocon_id, row.region, row.channel, row.branch, branch);
    KVOISDBT_ChannelDB_ModifyBranchIDtoSQLfile(db, row.channel, 0, branch);
  }
  return 1;
}

// Replaces the stored audio entries of one service with those in the SI state. Returns 1 after a
// successful rewrite and 0 on failure, without a database or SI state, or when the stored entries
// already match. The first argument is not used.
int InsertDB_AudioPIDTable(int, int channel, int country, const ISDBT_SI_STATE* si) {
  sqlite3* db = g_pISDBTDB;
  if (!db || !si) return 0;
  const char* who = "InsertDB_AudioPIDTable";
  Lock lock;
  // Keeps the loops below within the entries that the SI state can hold, whatever count it
  // reports.
  int count = std::min<int>(si->audio_count, kSiMaxAudioEntries);
  // In state 0 the comparison is skipped and the rows are rewritten on each call. In other states
  // the stored PIDs are compared first, so that repeated tables do not cause a write each time.
  if (kvo_db_hook_demux_state() != 0) {
    std::vector<int> stored;
    sqlite3_stmt* s = kvo::si::db::prepare(
        db, sqlf("SELECT uiAudio_PID FROM audioPID WHERE uiCurrentChannelNumber=%d AND "
                 "uiCurrentCountryCode=%d AND usServiceID=%d",
                 channel, country, si->service_id));
    // A failed prepare leaves `stored` empty, which reads as a changed count and leads to a
    // rewrite if there is any audio. Finalizing a null statement does nothing.
    while (s && stored.size() < 16 && sqlite3_step(s) == SQLITE_ROW)
      stored.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    if (static_cast<int>(stored.size()) != count) {
      std::printf("[%s] Audio ES Count changed (%d => %d)\n", who, static_cast<int>(stored.size()),
                  count);
    } else {
      if (count == 0) return 0;
      int missing = -1;
      // With equal counts, one new PID is enough to call for a rewrite: stored 272 and 273 against
      // 272 and 274 finds 274 missing. Order does not matter, and a change in the other fields
      // alone does not trigger a write.
      for (int k = 0; k < count && missing < 0; ++k)
        if (std::find(stored.begin(), stored.end(), si->audio[k].pid) == stored.end())
          missing = si->audio[k].pid;
      if (missing < 0) return 0;
      std::printf("New Audio ES found(%d)\n", missing);
    }
  }
  Transaction t(db, who);
  if (!t.active()) return 0;
  // Old rows go first and the new ones follow in the same transaction, so entries that are no
  // longer sent disappear and other connections do not see the service half written.
  int rc = exec_in(t, db,
                   sqlf("DELETE FROM audioPID WHERE usServiceID=%d AND uiCurrentChannelNumber=%d",
                        si->service_id, channel));
  if (rc != SQLITE_OK) std::printf("[%s:%d] err:%d\n", who, 1597, rc);
  bool last_ok = rc == SQLITE_OK;
  for (int k = 0; k < count; ++k) {
    const ISDBT_SI_AUDIO_ENTRY& a = si->audio[k];
    sqlite3_stmt* s = kvo::si::db::prepare(
        db, sqlf("INSERT INTO audioPID (usServiceID, uiCurrentChannelNumber, uiCurrentCountryCode, "
                 "usNetworkID, uiAudio_PID, ucAudio_IsScrambling, ucAudio_StreamType, ucAudioType, "
                 "acLangCode) VALUES (%d, %d, %d, %d, %d, %d, %d, %d, ?)",
                 si->service_id, channel, country, si->network_id, a.pid, a.flag, a.stream_type,
                 a.audio_type));
    rc = SQLITE_ERROR;
    if (s) {
      // Bound as a parameter rather than put into the SQL text, so that a quote or zero among the
      // bytes cannot break the statement. SQLITE_TRANSIENT makes SQLite take its own copy.
      sqlite3_bind_text(s, 1, a.lang, 3, SQLITE_TRANSIENT);  // exactly the three bytes
      rc = sqlite3_step(s) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
      sqlite3_finalize(s);
    }
    last_ok = rc == SQLITE_OK;
    if (!last_ok) {
      std::printf("[%s:%d] ERROR : %d\n", who, 1622, rc);
      t.fail();
    }
  }
  if (!t.commit()) return 0;
  return last_ok ? 1 : 0;
}

// Decodes a broadcast logo to 32-bit pixels and stores it by network, download id, logo id and
// type. Returns 1 when the store holds this version afterwards, whether written now or found
// there, and 0 when the logo was refused, failed to decode or could not be stored.
int UpdateDB_Logo_Info(const ISDBT_LOGO_INFO* logo, int colour_mode) {
  const char* who = "UpdateDB_Logo_Info";
  if (!logo) {
    std::printf("In %s, parameter is null\n", who);
    return 0;
  }
  if (kvo_db_hook_demux_state() == 0) return 0;
  std::printf("[%s] DDID=0x%04X, Sec=%d/%d, NID=0x%04X, typ=%d, id=%d, ver=%d\n", who,
              logo->download_data_id, logo->section_number, logo->last_section_number,
              logo->network_id, logo->logo_type, logo->logo_id, logo->logo_version);
  int result = 0;
  // The wanted size comes from the logo type and the actual one from the PNG header. All start at
  // 0, so the refusal message shows 0x0 when the header was not reached.
  int want_w = 0, want_h = 0, width = 0, height = 0;
  std::vector<uint8_t> png;
  if (logo->data && logo->data_size > 0)
    png = kvo::si::db::logo_with_palette(logo->data, logo->data_size);
  const int png_size = static_cast<int>(png.size());
  // The header must give the size of the logo's type before anything is
  // allocated: a stored image is read back by type.
  bool sized = kvo_db_logo_size(logo->logo_type, &want_w, &want_h) && !png.empty() &&
               kvo_isdbt_png_init(png.data(), png_size, &width, &height) == 0 && width == want_w &&
               height == want_h;
  std::vector<uint32_t> image;
  // Separate from `result`: a logo already stored in the same version gives a result of 1 but no
  // new picture, so this flag stays false.
  bool written = false;
  if (!sized) {
    std::printf("[%s] logo refused: type %d, %dx%d\n", who, logo->logo_type, width, height);
  } else {
    // One 32-bit value per pixel, so a type 3 logo takes 72 * 36 = 2592 values, or 10368 bytes.
    // The size was checked against the fixed table above, which bounds this allocation.
    image.assign(static_cast<size_t>(width) * height, 0);
    if (kvo_isdbt_png_dec(png.data(), png_size, image.data(), width, 0, 0, width, height, 2,
                          colour_mode) < 0) {
      std::printf("[%s] png dec fail\n", who);
      // An empty image is the sign of failure that the storing step tests, so a partly decoded
      // picture is not written.
      image.clear();
    }
  }
  if (!image.empty()) {
    // Taken only now, so the decoding runs without holding up other users of the channel lock.
    Lock lock;
    sqlite3* db = g_pISDBTLogoDB;
    if (db) {
      int bytes = static_cast<int>(image.size() * 4);
      sqlite3_stmt* s = kvo::si::db::prepare(
          db,
          sqlf("SELECT Ver FROM logo WHERE NetID=%d AND DWNL_ID=%d AND LOGO_ID=%d AND LOGO_TYPE=%d",
               logo->network_id, logo->download_data_id, logo->logo_id, logo->logo_type));
      int rc = s ? kvo::si::db::step_retry(s, 500, -1, false, true) : SQLITE_ERROR;
      std::string write;
      if (rc == SQLITE_ROW) {
        // Tested for equality rather than for a higher number: a lower version also replaces the
        // picture, as when a version counter starts again from 0.
        if (sqlite3_column_int(s, 0) == logo->logo_version)
          result = 1;
        else
          write = sqlf(
              "UPDATE logo SET Size=%d, Image=?, Ver=%d WHERE  NetID=%d AND DWNL_ID=%d AND "
              "LOGO_ID=%d AND LOGO_TYPE=%d",
              bytes, logo->logo_version, logo->network_id, logo->download_data_id, logo->logo_id,
              logo->logo_type);
      } else if (rc == SQLITE_DONE) {
        write = sqlf(
            "INSERT INTO logo (NetID, DWNL_ID, LOGO_ID, LOGO_Type, Ver, Size, Image) "
            "VALUES(%d, %d, %d, %d, %d, %d, ?)",
            logo->network_id, logo->download_data_id, logo->logo_id, logo->logo_type,
            logo->logo_version, bytes);
      }
      sqlite3_finalize(s);
      // `write` stays empty when the version matches or the lookup failed, and nothing is written
      // then. Both the UPDATE and the INSERT have the image as their only parameter, so one bind
      // at index 1 serves either.
      if (!write.empty()) {
        sqlite3_stmt* w = kvo::si::db::prepare(db, write);
        if (w) {
          int brc = sqlite3_bind_blob(w, 1, image.data(), bytes, SQLITE_TRANSIENT);
          if (brc != SQLITE_OK) std::printf("[%s:%d] ERROR : %d\n", who, 1734, brc);
          int src = sqlite3_step(w);
          if (src != SQLITE_DONE && src != SQLITE_ROW) {
            std::printf("[%s:%d] ERROR : %d\n", who, 1737, src);
          } else {
            result = 1;
            written = true;
          }
          sqlite3_finalize(w);
        }
      }
    }
  }
  // The screens read the best type a station sends: a new picture of any
  // type may change what they show.
  if (logo->logo_type == 3 || written) kvo_db_hook_logo_image_update();
  return result;
}

// Replaces the whole channel store with the built-in presets of an area. Returns 0 when the
// feature is off or the write succeeded, -1 for an area outside 10 to 62 or one that selects
// nothing, and -2 when the selection has no presets. Without a database it returns the selection
// result, and a failed write gives an SQLite code.
int UpdateDB_ChannelTablePreset(int area_code) {
  if (!kvo_db_hook_feature_japan()) return 0;
  // Runs before the area code is checked, so a refused area resets the current preset list too.
  ISDBT_Reset_CurPresetChannelList();
  if (area_code < 10 || area_code > 62) return -1;
  int selected = ISDBT_Set_CurPresetChannelListByRegion(area_code);
  if (!selected) return -1;
  int count = ISDBT_Get_PresetCount();
  if (count <= 0) return -2;
  sqlite3* db = g_pISDBTDB;
  if (!db) {
    std::printf("%s %d no db handle\n", "UpdateDB_ChannelTablePreset", 1973);
    return selected;
  }
  // The presets are selected before the lock is taken; the lock then covers the delete and all
  // inserts, and the single transaction keeps the old list from being lost if a later insert
  // fails.
  Lock lock;
  Transaction t(db, "UpdateDB_ChannelTablePreset");
  if (!t.active()) return SQLITE_BUSY;
  int rc = delete_all_rows(t, db);
  bool fullseg = kvo_db_hook_is_fullseg() != 0;
  // The same two service types that kvo_db_set_channel_branchID_ForRemoconID selects, so preset
  // rows take part in its numbering.
  int type = fullseg ? 1 : 192;
  int region = ISDBT_Get_CurPresetBankRegionKey(0);
  // The first bank may have no region key; the second bank's key is used then, and it applies to
  // every row written below.
  if (region == kPresetNoKey) region = ISDBT_Get_CurPresetBankRegionKey(1);
  for (int slot = 0; slot < count && rc == SQLITE_OK; ++slot) {
    int channel = ISDBT_Get_CurPresetChannelIndex(slot);
    int remote = ISDBT_Get_CurPresetRemoconKey(slot) & 0xFF;
    int ts = ISDBT_Get_CurPresetTStreamID(slot) & 0xFF;
    uint16_t name[kNameUnits];
    const char* text = ISDBT_Get_CurPresetName(slot);
    // A missing name counts as length 0 and gives 0 units, so the row ends up with an empty name
    // rather than the placeholder.
    int units = convert_name(text, text ? static_cast<int>(std::strlen(text)) : 0, name);

    // Inserted with a placeholder name because the statement text is built from 8-bit strings,
    // while the real name is 16-bit text. The UPDATE that follows binds the real name to the row
    // with these same key values.
    rc = exec_in(t, db,
                 sqlf("INSERT INTO channels (channelNumber, countryCode, remoconID, serviceType, "
                      "regionID, TStreamID, audioPID, videoPID, stPID, siPID, PMT_PID, serviceID, "
                      "threedigitNumber, channelName, preset) VALUES (%d, %d, %d, %d, %d, %d, %d, "
                      "%d, %d, %d, %d, %d, %d, '%s', %d)",
                      channel, 0, remote, type, region, ts, 8191, 8191, 8191, 8191, 8191, 0, 0,
                      "NoName", 1));
    if (rc != SQLITE_OK) break;
    if (sqlite3_stmt* s = kvo::si::db::prepare(
            db,
            sqlf("UPDATE channels SET channelName=? WHERE channelNumber=%d AND countryCode=%d AND "
                 "remoconID=%d AND serviceType=%d AND regionID=%d AND TStreamID=%d",
                 channel, 0, remote, type, region, ts))) {
      // SQLite takes this length in bytes, not units: a name of 5 units is bound as 10 bytes.
      sqlite3_bind_text16(s, 1, name, units * 2, SQLITE_TRANSIENT);
      if (sqlite3_step(s) != SQLITE_DONE) t.fail();
      sqlite3_finalize(s);
    }
    // The matching service row, written after its channel row with the same channel, stream and
    // remote key. ucNameLen holds the name's length in 16-bit units, not bytes.
    rc = exec_in(
        t, db,
        sqlf("INSERT INTO services (uiCurrentChannelNumber, uiCurrentCountryCode, uiTStreamID, "
             "usOrig_Net_ID, usServiceID, PMT_PID, remocon_ID, enType, fEIT_Schedule, "
             "fEIT_PresentFollowing, fCA_Mode_free, fAllowCountry, ucNameLen, strServiceName, "
             "uiVideo_PID, ucVideo_IsScrambling, ucAudio_StreamType, ucVideo_StreamType, "
             "uiPCR_PID, uiTotalAudio_PID, ucLastTableID, uiLogicalChannel, "
             "usTotalCntSubtLang, uiTeletext_PID, ucCount_Teletext_Info, ucPMTVersionNum, "
             "ucSDTVersionNum, preset) VALUES (%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, "
             "%d, %d, '%s', %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d)",
             channel, 0, ts, 0, 0, 8191, remote, type, 0, 0, 0, 1, units, "NoName", 8191, 0, 15,
             fullseg ? 2 : 27, 8191, 1, 0, 0, 0, 8191, 0, 0, 0, 1));
    if (rc != SQLITE_OK) break;
    if (sqlite3_stmt* s = kvo::si::db::prepare(
            db, sqlf("UPDATE services SET strServiceName=? WHERE uiCurrentChannelNumber=%d AND "
                     "uiCurrentCountryCode=%d AND remocon_ID=%d AND enType=%d",
                     channel, 0, remote, type))) {
      sqlite3_bind_text16(s, 1, name, units * 2, SQLITE_TRANSIENT);
      if (sqlite3_step(s) != SQLITE_DONE) t.fail();
      sqlite3_finalize(s);
    }
  }
  // Keeps the first SQL error if there was one; otherwise a failed commit is reported as
  // SQLITE_ERROR.
  if (!t.commit() && rc == SQLITE_OK) rc = SQLITE_ERROR;
  return rc;
}

namespace {
// Shared body of the ModifyDB_ functions below, which differ only in the store function they pass.
// That function runs under the channel lock, and is skipped without a database. Its result is
// dropped and 0 is returned in each case.
int modify(int (*fn)(sqlite3*, int, int, int, int), int channel, int country, int service_id,
           int pid) {
  Lock lock;
  if (sqlite3* db = g_pISDBTDB) fn(db, channel, country, service_id, pid);
  return 0;
}
}  // namespace

int ModifyDB_VideoPID_Channel_SQL(int channel, int country, int service_id, int pid) {
  return modify(KVOISDBT_ChannelDB_ModifyVideoPIDtoSQLfile, channel, country, service_id, pid);
}
int ModifyDB_AudioPID_Channel_SQL(int channel, int country, int service_id, int pid) {
  return modify(KVOISDBT_ChannelDB_ModifyAudioPIDtoSQLfile, channel, country, service_id, pid);
}
int ModifyDB_StPID_Channel_SQL(int channel, int country, int service_id, int pid) {
  return modify(KVOISDBT_ChannelDB_ModifyStPIDtoSQLfile, channel, country, service_id, pid);
}
int ModifyDB_SiPID_Channel_SQL(int channel, int country, int service_id, int pid) {
  return modify(KVOISDBT_ChannelDB_ModifySiPIDtoSQLfile, channel, country, service_id, pid);
}
int ModifyDB_PcrPID_Service_SQL(int channel, int country, int service_id, int pid) {
  return modify(KVOISDBT_ServiceDB_ModifyPcrPIDtoSQLfile, channel, country, service_id, pid);
}

// Writes one service of the in-memory channel list to the database, then renumbers the branches of
// the current remote-control id. Returns -1 only when the store function reports a negative
// result; a missing database or a demux state without a list gives 0.
int UpdateDB_Channel_SQL(int channel, int country, int service_id) {
  Lock lock;
  sqlite3* db = g_pISDBTDB;
  if (!db) return 0;
  int index = list_index();
  int rc = 0;
  if (index < 0)
    std::printf("[%s:%d] ERROR : %d\n", "UpdateDB_Channel_SQL", 1076, 1);
  else
    rc = KVOISDBT_ChannelDB_UpdateSQLfile(index, db, channel, country, service_id);
  uint8_t remocon = 0;
  ISDBT_TSPARSE_GetRemoconID(&remocon);
  // Has to follow the update above, because it reads the channels table and must see the row just
  // written to count and number it.
  kvo_db_set_channel_branchID_ForRemoconID(remocon);
  return rc < 0 ? -1 : 0;
}

// The counterpart for the services table. There are no branch numbers to redo here, so a demux
// state without a list returns at once.
int UpdateDB_Service_SQL(int channel, int country, int service_id) {
  Lock lock;
  sqlite3* db = g_pISDBTDB;
  if (!db) return 0;
  int index = list_index();
  if (index < 0) {
    std::printf("[%s:%d] ERROR : %d\n", "UpdateDB_Service_SQL", 1832, 1);
    return 0;
  }
  return KVOISDBT_ServiceDB_UpdateSQLfile(index, db, channel, country, service_id) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- wrappers

namespace {
// Runs fn(index) under the mutex with a handle and a list index; otherwise
// returns `none`.
template <typename Fn>
int wrap(int none, Fn fn) {
  // The lock is taken before the handle and the demux state are read, and is held until `fn`
  // returns, so the list index stays paired with the call that uses it. `fn` has finished by then,
  // which is why the callers can capture their locals by reference.
  Lock lock;
  if (!g_pISDBTDB.load()) return none;
  int index = list_index();
  if (index < 0) return none;
  return fn(index);
}

const ISDBT_SI_STATE& cur() { return *ISDBT_TSPARSE_GetSIState(); }
// A service id of 0 stands for the service the SI state currently points to.
int cur_sid(int service_id) { return service_id ? service_id : cur().service_id; }
}  // namespace

// Returns 1 once the insert has been called, whatever came of it; 0 means that there was no
// database or no list for the demux state.
int InsertDB_Channel(const ISDBT_SI_STATE* si) {
  return wrap(0, [&](int index) {
    KVOISDBT_ChannelDB_Insert(index, si);
    return 1;
  });
}

int InsertDB_Service(const ISDBT_SI_STATE* si) {
  return wrap(0, [&](int index) {
    KVOISDBT_ServiceDB_Insert(index, si);
    return 1;
  });
}

int UpdateDB_Channel_Service(int service_id, ISDBT_SI_STATE* si) {
  if (!si) return 0;
  // Stored in the caller's SI state before the two inserts, which take their data from it; that is
  // why `si` is not const here. The caller sees the new id after the call.
  si->service_id = static_cast<uint16_t>(service_id);
  InsertDB_Service(si);
  InsertDB_Channel(si);
  return kvo_db_hook_set_1seg_service(service_id);
}

int ClearDB_Channel() {
  return wrap(0, [](int index) { return KVOISDBT_ChannelDB_Clear(index); });
}

int ClearDB_Service() {
  return wrap(0, [](int index) { return KVOISDBT_ServiceDB_Clear(index); });
}

int UpdateDB_Channel_PIDs(int service_id, int channel, int country, const ISDBT_SI_STATE* si) {
  return wrap(0, [&](int index) {
    return KVOISDBT_ChannelDB_UpdatePIDs(index, channel, country, service_id, si);
  });
}

int UpdateDB_Channel_Name(int service_id, int channel, int country, const ISDBT_SI_STATE* si) {
  if (!si) return 0;
  uint16_t name[kNameUnits];
  // Converted before the lock is taken, so the lock covers only the list update. An empty name is
  // passed on as an all-zero buffer.
  convert_name(si->service_name, si->service_name_length, name);
  return wrap(0, [&](int index) {
    return KVOISDBT_ChannelDB_UpdateName(index, channel, country, service_id, name,
                                         si->service_type);
  });
}

int UpdateDB_Channel_RemoconID(int service_id, int channel, int country, const ISDBT_SI_STATE* si) {
  if (!si) return 0;
  // For country 0 the region is taken from bits 10 to 15 of the service id: 23608 >> 10 gives 23.
  // Other countries get region 0.
  int region = country == 0 ? (service_id >> 10) & 0x3F : 0;
  int three =
      ISDBT_Get_ThreeDigitNumber(0, service_id, si->remote_control_key_id, si->service_type);
  return wrap(0, [&](int index) {
    return KVOISDBT_ChannelDB_UpdateRemoconID(index, channel, country, service_id,
                                              si->remote_control_key_id, region, three);
  });
}

int UpdateDB_Channel_NetworkID(int service_id, int channel, int country, const ISDBT_SI_STATE* si) {
  if (!si) return 0;
  return wrap(0, [&](int index) {
    return KVOISDBT_ChannelDB_UpdateNetworkID(index, channel, country, service_id, si->network_id);
  });
}

// The channel and country come from the current SI state, not from the caller, and are read inside
// the lambda, under the lock. The other updates that take only a service id work the same way.
int UpdateDB_Channel_PMTPID(int service_id, int pmt_pid) {
  return wrap(0, [&](int index) {
    return KVOISDBT_ChannelDB_UpdatePMTPID(index, cur().channel_number, cur().country_code,
                                           cur_sid(service_id), pmt_pid);
  });
}

int UpdateDB_Channel_TStreamID(int service_id, int ts_id) {
  return wrap(0, [&](int index) {
    return KVOISDBT_ChannelDB_UpdateTStreamID(index, cur().channel_number, cur().country_code,
                                              cur_sid(service_id), ts_id);
  });
}

int UpdateDB_Channel_BerAVG(int channel, int country, int strength) {
  return wrap(0, [&](int index) {
    return KVOISDBT_ChannelDB_UpdateBerAVG(index, channel, country, strength);
  });
}

int DropDB_Channel_Incomplete(int channel, int country, int all) {
  return wrap(0, [&](int index) {
    return KVOISDBT_ChannelDB_DropIncomplete(index, channel, country, all);
  });
}

int UpdateDB_Channel_AreaCode(int channel, int country, int area_code) {
  // Set in the parser first and unconditionally, so it takes effect even when there is no database
  // or list to update.
  ISDBT_TSPARSE_SetAreaCode(area_code);
  return wrap(0, [&](int index) {
    return KVOISDBT_ChannelDB_UpdateAreaCode(index, channel, country, area_code);
  });
}

int UpdateDB_Frequency_ChannelTable(int channel, int country) {
  // Zero-initialised, because the whole structure is passed on by its size and the part the
  // descriptor does not fill should be zero.
  ISDBT_DESC_TERRESTRIAL block{};
  if (!ISDBT_TSPARSE_GetDescInfo(kDescTerrestrial, &block)) {
    std::printf("[%s:%d] err:%d\n", "UpdateDB_Frequency_ChannelTable", 961, 1);
    return 0;
  }
  // A count of 60 becomes 58, so code that walks the block by its count goes no further than the
  // 58th entry.
  block.count = std::min<uint8_t>(block.count, 58);
  return wrap(0, [&](int index) {
    KVOISDBT_ChannelDB_UpdateFrequency(index, channel, country, &block, sizeof block);
    return 1;
  });
}

// Brings the extended broadcaster descriptor into its stored form and passes all 1028 bytes of it
// to the list. Without such a descriptor the stored value is left as it is and 0 is returned.
int UpdateDB_Channel_AffiliationID(int channel, int country) {
  ISDBT_DESC_EXT_BROADCASTER d{};
  if (!ISDBT_TSPARSE_GetDescInfo(kDescExtBroadcaster, &d)) return 0;
  uint8_t block[1028];
  affiliation_block(d, block);
  return wrap(0, [&](int index) {
    KVOISDBT_ChannelDB_UpdateAffiliationID(index, channel, country, block, sizeof block);
    return 1;
  });
}

int GetDB_Channel_ExistServiceID(int channel, int service_id) {
  return wrap(0, [&](int index) {
    return KVOISDBT_ChannelDB_Get_Exist_ServiceID(index, channel, service_id);
  });
}

int GetDB_Channel_NetworkID(int channel, int country, uint32_t* out) {
  return wrap(0, [&](int index) {
    // The list function reports success as 0, while this wrapper returns 1 for found. A result of
    // 0 therefore covers "not found", "no database" and "no list"; in the last two cases `out` is
    // not touched.
    return KVOISDBT_ChannelDB_Get_NetworkID(index, channel, country, out) == 0 ? 1 : 0;
  });
}

int GetDB_Channel_TStreamID(int channel, int country, uint32_t* out) {
  return wrap(0, [&](int index) {
    return KVOISDBT_ChannelDB_Get_TStreamID(index, channel, country, out) == 0 ? 1 : 0;
  });
}

int UpdateDB_Service_SDTInfo(int service_id, int channel, int country, const ISDBT_SI_STATE* si) {
  return wrap(0, [&](int index) {
    return KVOISDBT_ServiceDB_UpdateSDTInfo(index, channel, country, service_id, si);
  });
}

int UpdateDB_Service_Name(int service_id, int channel, int country, const ISDBT_SI_STATE* si) {
  if (!si) return 0;
  uint16_t name[kNameUnits];
  convert_name(si->service_name, si->service_name_length, name);
  return wrap(0, [&](int index) {
    return KVOISDBT_ServiceDB_UpdateName(index, channel, country, service_id, name, si);
  });
}

int UpdateDB_Service_PMTInfo(int service_id, int channel, int country, const ISDBT_SI_STATE* si) {
  return wrap(0, [&](int index) {
    return KVOISDBT_ServiceDB_UpdatePMTInfo(index, channel, country, service_id, si);
  });
}

// Combines two sources: the download data id comes from the logo transmission descriptor, the logo
// id from the SI state. Without the descriptor nothing is updated.
int UpdateDB_Service_LogoID(int service_id, int channel, int country, const ISDBT_SI_STATE* si) {
  if (!si) return 0;
  ISDBT_DESC_LOGO logo{};
  if (!ISDBT_TSPARSE_GetDescInfo(kDescLogoTransmission, &logo)) return 0;
  return wrap(0, [&](int index) {
    return KVOISDBT_ServiceDB_UpdateLogoID(index, channel, country, service_id,
                                           logo.download_data_id, si->logo_id);
  });
}

int UpdateDB_Service_LogicalChannel(int service_id, int channel, int country,
                                    const ISDBT_SI_STATE* si) {
  if (!si) return 0;
  // The SI state carries no logical channel number of its own.
  return wrap(0, [&](int index) {
    return KVOISDBT_ServiceDB_UpdateLogicalChannel(index, channel, country, service_id, 0);
  });
}

int UpdateDB_Service_PATVersion(int service_id, int version) {
  return wrap(0, [&](int index) {
    return KVOISDBT_ServiceDB_UpdatePATVersion(index, cur().channel_number, cur().country_code,
                                               cur_sid(service_id), version);
  });
}

int UpdateDB_Service_PMTPID(int service_id, int pmt_pid) {
  return wrap(0, [&](int index) {
    return KVOISDBT_ServiceDB_UpdatePMTPID(index, cur().channel_number, cur().country_code,
                                           cur_sid(service_id), pmt_pid);
  });
}

// Looks up the current channel of the SI state. The caller provides both arrays; when wrap()
// returns early they stay unwritten and the result is 0.
int GetDB_Service_PMTPID(uint16_t* pmt_pids, uint16_t* service_ids) {
  return wrap(0, [&](int index) {
    return KVOISDBT_ServiceDB_GetPMTPID(index, cur().channel_number, pmt_pids, service_ids);
  });
}

int GetDB_Service_PMTCount() {
  return wrap(
      0, [&](int index) { return KVOISDBT_ServiceDB_GetPMTCount(index, cur().channel_number); });
}
