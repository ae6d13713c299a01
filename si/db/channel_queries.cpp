// The read queries of the service on the channel, service, audio-PID and logo
// tables. Each holds the channel-database mutex from prepare to finalize
// (but the two the callers use from other locks), and finalizes on every path.
// They read through kvo_db_channel_read_handle: while a scan writes a new list,
// every thread but its writer reads the list as last committed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "si/db/channel_db.h"
#include "si/db/db_hooks.h"
#include "si/db/sql_runner.h"

using kvo::si::db::sqlf;

namespace {

// The outer parentheses let callers append this after AND. Type 1 passes on a positive serviceID
// alone. Type 192 also needs an audio or a video PID strictly inside 2 and 8191, so a row with
// audioPID 0 and videoPID 3 passes, while one with 2 and 8191 does not.
constexpr const char* kValidService =
    "((serviceID > 0 ) AND ((serviceType == 1) OR ((serviceType == 192) AND ((audioPID > 2 AND "
    "audioPID < 8191) OR (videoPID > 2 AND videoPID < 8191)))))";

// The order is a contract, because readers go by position: fill_row takes columns 0 to 13,
// fill_rows compares column 3 (videoPID) and column 8 (serviceType), and a query that appends
// columns finds its first one at index 14. Adding or moving a name here means changing all of
// these together.
constexpr const char* kRowColumns =
    "channelNumber, countryCode, audioPID, videoPID, stPID, siPID, PMT_PID, remoconID, "
    "serviceType, serviceID, regionID, threedigitNumber, TStreamID, berAVG";

// Both helpers return 0 when their hook says no, so the SQL keeps its fixed pair of serviceType
// comparisons. In queries that also apply kValidService, the 0 selects nothing, since that clause
// admits only 1 and 192.
int type_full() { return kvo_db_hook_is_fullseg() ? 1 : 0; }
int type_one() { return kvo_db_hook_is_1seg() ? 192 : 0; }

// Scoped hold on the channel mutex. Functions declare it before any Stmt: locals are destroyed in
// reverse order, so statements are finalized while the mutex is still held, on early returns too.
struct Lock {
  Lock() { kvo_db_channel_lock(); }
  ~Lock() { kvo_db_channel_unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

// Owns one prepared statement. s is null when preparing failed, which callers test through
// operator bool, and sqlite3_finalize accepts null, so the destructor needs no check. Copying is
// deleted because two owners would finalize the same statement twice.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const std::string& sql) : s(kvo::si::db::prepare(db, sql)) {}
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  explicit operator bool() const { return s != nullptr; }
};

// A row and the normal end of a result are both expected outcomes, so callers can pass whatever
// the last step returned and only real errors are printed.
void report(const char* who, int line, int rc) {
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) std::printf("[%s:%d] err:%d\n", who, line, rc);
}

// Reads 64 bits and keeps the low 32, so a stored -1 becomes 0xFFFFFFFF. SQL NULL reads as 0.
uint32_t u(sqlite3_stmt* s, int col) { return static_cast<uint32_t>(sqlite3_column_int64(s, col)); }

// Columns 0..13 of kRowColumns into words kRowChannel..kRowRemote and
// kRowServiceType..kRowBerAvg (the word between them stays).
void fill_row(sqlite3_stmt* s, KVOISDBT_ChannelRow* row) {
  for (int c = 0; c < 8; ++c) row->word[kRowChannel + c] = u(s, c);
  // Column 8 lands on kRowServiceType itself and column 13, berAVG, five words later, so those six
  // words must stay consecutive and in column order.
  for (int c = 8; c < 14; ++c) row->word[kRowServiceType + c - 8] = u(s, c);
}

// SELECT count(*)-style query; 0 on any failure.
int count_of(const std::string& sql, const char* who, int line) {
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db) return 0;
  Stmt st(db, sql);
  if (!st) return 0;
  int rc = sqlite3_step(st.s);
  // The value is copied out before st and lock are destroyed, so nothing refers to the statement
  // after the return.
  if (rc == SQLITE_ROW) return sqlite3_column_int(st.s, 0);
  report(who, line, rc);
  return 0;
}

// Counts the rows of a two-column query whose pair differs from the row
// before (a first row of 0, 0 is not counted); 0 on any failure.
int count_changes(const std::string& sql, const char* who) {
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db) return 0;
  Stmt st(db, sql);
  if (!st) return 0;
  int n = 0, rc;
  int prev_a = 0, prev_b = 0;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    int a = sqlite3_column_int(st.s, 0), b = sqlite3_column_int(st.s, 1);
    // Only neighbouring rows are compared, so the query's ORDER BY decides what counts as a
    // repeat. The pairs (13,100), (13,100), (13,200) give 2, but (13,100), (13,200), (13,100) give
    // 3.
    if (a != prev_a || b != prev_b) ++n;
    prev_a = a, prev_b = b;
  }
  report(who, __LINE__, rc);
  // A count cut short by an error is dropped, not returned as if it were complete.
  return rc == SQLITE_DONE ? n : 0;
}

// Fills up to count rows; 0 when the rows ran out first, -1 when count rows
// were filled or on an error; skip(prev, cur) passes over repeated rows.
template <typename Skip>
int fill_rows(const std::string& sql, KVOISDBT_ChannelRow* rows, int count, const char* who,
              Skip skip) {
  // Asking for no rows answers 1 before the mutex or the database is touched, which keeps it apart
  // from the 0 and -1 of a real read.
  if (count == 0) return 1;
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db || !rows) return -1;
  Stmt st(db, sql);
  if (!st) return -1;
  int n = 0, rc;
  uint32_t prev_video = 0, prev_type = 0;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    uint32_t video = u(st.s, 3), type = u(st.s, 8);
    // The previous pair starts as 0, 0. The one caller that skips repeats selects through
    // kValidService, where the type is 1 or 192, so its first row can't be taken for a repeat.
    bool repeated = skip(prev_video, prev_type, video, type);
    prev_video = video, prev_type = type;
    if (repeated) continue;
    fill_row(st.s, &rows[n]);
    // Returns as soon as the array is full, without stepping on to see whether the result has
    // ended. With exactly two matching rows, a count of 2 gives -1 and a count of 3 gives 0. The
    // number of rows filled isn't reported.
    if (++n >= count) return -1;
  }
  report(who, __LINE__, rc);
  return rc == SQLITE_DONE ? 0 : -1;
}

// Shared by the two ByChannel row readers. Sorting by type and then service ID puts type 1 ahead
// of type 192 and keeps each type together, which the comparison of neighbours in fill_rows
// depends on.
std::string by_channel_sql(int channel) {
  return sqlf(
      "SELECT %s, channelName FROM channels WHERE channelNumber=%d AND (serviceType=%d OR "
      "serviceType=%d) AND %s ORDER BY serviceType ASC, serviceID ASC",
      kRowColumns, channel, type_full(), type_one(), kValidService);
}

// Single-row read: the channel row, its services row and audio PIDs.
int single_row(const std::string& sql, KVOISDBT_ChannelRow* row, const char* who) {
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db || !row) return -1;
  int channel = 0, service_id = 0;
  {
    // The inner block ends this statement's life before the services query is prepared; only
    // channel and service_id carry over.
    Stmt st(db, sql);
    if (!st) return -1;
    int rc;
    bool found = false;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
      uint32_t type = u(st.s, 8);
      // The type is filtered here instead of in the callers' SQL, so rows of other types are
      // passed over until the first full-seg or one-seg row.
      if (type != 1 && type != 192) continue;
      fill_row(st.s, row);
      // Index 14 is the first column after kRowColumns, so callers must select networkID directly
      // behind that list.
      row->word[kRowNetwork] = u(st.s, 14);
      // Puts the row's own audio PID in the first list slot, so a service with no audioPID rows
      // still has one entry.
      row->word[kRowAudioPids] = row->word[kRowAudio];
      // The follow-up lookups use the keys of the row found, not the caller's arguments, because
      // one caller searches by three-digit number and has no service ID to give.
      channel = static_cast<int>(row->word[kRowChannel]);
      service_id = static_cast<int>(row->word[kRowServiceId]);
      found = true;
      break;
    }
    if (!found) {
      report(who, __LINE__, rc);
      return -1;
    }
  }
  uint32_t audio_total = 0;
  {
    Stmt st(db, sqlf("SELECT ucAudio_StreamType, ucVideo_StreamType, uiPCR_PID, uiTotalAudio_PID, "
                     "usTotalCntSubtLang FROM services WHERE uiCurrentChannelNumber=%d AND "
                     "usServiceID=%d",
                     channel, service_id));
    // The services row is mandatory. Without it the call returns -1 even though the channel part
    // of row has already been written, so callers must not read a failed row as untouched.
    if (!st || sqlite3_step(st.s) != SQLITE_ROW) return -1;
    for (int c = 0; c < 5; ++c) row->word[kRowAudioType + c] = u(st.s, c);
    // Seeds the first stream type just as the first PID was seeded above; the audioPID rows below
    // overwrite both.
    row->word[kRowAudioTypes] = row->word[kRowAudioType];
    audio_total = row->word[kRowAudioTotal];
  }
  if (audio_total != 0) {
    Stmt st(db, sqlf("SELECT uiAudio_PID, ucAudio_StreamType FROM audioPID WHERE "
                     "uiCurrentChannelNumber=%d AND usServiceID=%d",
                     channel, service_id));
    // The lists take at most four entries: a total of 6 reads four rows, a total of 2 reads two.
    uint32_t limit = std::min<uint32_t>(audio_total, 4);
    // This step is optional. If the statement can't be prepared or the rows end early, the slots
    // not reached keep their earlier content and the call still returns 0.
    for (uint32_t k = 0; st && k < limit && sqlite3_step(st.s) == SQLITE_ROW; ++k) {
      row->word[kRowAudioPids + k] = u(st.s, 0);
      row->word[kRowAudioTypes + k] = u(st.s, 1);
    }
  }
  return 0;
}

// Copies text into a buffer of `size` bytes, cut and terminated.
void copy_text(char* out, int size, const unsigned char* text, int bytes) {
  if (!out || size <= 0) return;
  // Reserves one byte for the terminator: with size 8 and 20 bytes of text, 7 are copied and
  // out[7] is set to 0. The limit counts bytes, not characters.
  int n = std::min(bytes, size - 1);
  if (text && n > 0) std::memcpy(out, text, static_cast<size_t>(n));
  // With null or empty text n is 0, so the buffer becomes an empty string instead of keeping old
  // content.
  out[std::max(n, 0)] = '\0';
}

// A (service type, name) query: the name of the first full-seg or one-seg
// row goes into `name`; 0 when there was one. A row of another type still
// leaves its name behind when none follows.
int tv_name(const std::string& sql, char* name, int size, const char* who) {
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db) return -1;
  Stmt st(db, sql);
  if (!st) return -1;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st.s, 1);
    // The text is fetched before its byte count, so the count refers to the UTF-8 form just
    // returned. Copying before the type test is what leaves the name of another type behind,
    // although the result is then -1.
    copy_text(name, size, text, sqlite3_column_bytes(st.s, 1));
    int type = sqlite3_column_int(st.s, 0);
    if (type == 1 || type == 192) return 0;
  }
  report(who, __LINE__, rc);
  return -1;
}

}  // namespace

// n is a zero-based position in the sorted list, so n = 2 gives the third row. The result is -1
// when there are n rows or fewer, and *number is then left alone.
int kvo_db_get_channel_ThreeDigitNo_ForChannelAndServiceTypeAndIndex(int* number, int channel,
                                                                     int service_type, int n) {
  // The type comes straight from the caller and the full-seg and one-seg hooks are not asked.
  // Because of kValidService, a type other than 1 or 192 matches nothing. The text is built before
  // the lock is taken, which keeps formatting out of the locked stretch.
  std::string sql = sqlf(
      "SELECT threedigitNumber FROM channels WHERE channelNumber=%d AND "
      "serviceType=%d AND %s ORDER BY remoconID ASC, channelNumber ASC, "
      "threedigitNumber ASC",
      channel, service_type, kValidService);
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db) return -1;
  Stmt st(db, sql);
  if (!st) return -1;
  int rc, k = 0;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    if (k++ == n) {
      if (number) *number = sqlite3_column_int(st.s, 0);
      return 0;
    }
  }
  report("kvo_db_get_channel_ThreeDigitNo_ForChannelAndServiceTypeAndIndex", __LINE__, rc);
  return -1;
}

int kvo_db_get_channel_data_ForChannelandServiceID(KVOISDBT_ChannelRow* row, int channel,
                                                   int service_id) {
  return single_row(sqlf("SELECT %s, networkID, channelName FROM channels WHERE channelNumber=%d "
                         "AND serviceID=%d",
                         kRowColumns, channel, service_id),
                    row, "kvo_db_get_channel_data_ForChannelandServiceID");
}

// Several services may share a three-digit number. There is no ORDER BY, so single_row takes the
// first row of an accepted type in whatever order SQLite delivers.
int kvo_db_get_channel_data_ForChannelandDigitNo(KVOISDBT_ChannelRow* row, int channel,
                                                 int three_digit) {
  return single_row(sqlf("SELECT %s, networkID, channelName FROM channels WHERE channelNumber=%d "
                         "AND threedigitNumber=%d",
                         kRowColumns, channel, three_digit),
                    row, "kvo_db_get_channel_data_ForChannelandDigitNo");
}

// In the services table enType takes the place of serviceType as the first column, and tv_name
// tests it against the same values 1 and 192.
int kvo_db_get_service_name_ForChannelandServiceID(char* name, int size, int channel,
                                                   int service_id) {
  return tv_name(sqlf("SELECT enType, strServiceName FROM services WHERE "
                      "uiCurrentChannelNumber=%d AND usServiceID=%d",
                      channel, service_id),
                 name, size, "kvo_db_get_service_name_ForChannelandServiceID");
}

// limit is the size of name in bytes, terminator included.
int kvo_db_get_channel_name_ForChannelandDigitNo(char* name, int limit, int channel,
                                                 int three_digit) {
  return tv_name(sqlf("SELECT serviceType, channelName FROM channels WHERE channelNumber=%d AND "
                      "threedigitNumber=%d",
                      channel, three_digit),
                 name, limit, "kvo_db_get_channel_name_ForChannelandDigitNo");
}

// Collapses neighbouring rows with the same video PID and type, keeping the first. Services with
// video PIDs 100, 100, 200 of one type fill two rows, the second taken from the third service.
int kvo_db_get_channel2_alldata_ByChannel(KVOISDBT_ChannelRow* rows, int count, int channel) {
  return fill_rows(
      by_channel_sql(channel), rows, count, "kvo_db_get_channel2_alldata_ByChannel",
      [](uint32_t pv, uint32_t pt, uint32_t v, uint32_t t) { return pv == v && pt == t; });
}

// Same query as the channel2 variant, but services sharing a video PID each keep their own row.
int kvo_db_get_channel_alldata_ByChannel(KVOISDBT_ChannelRow* rows, int count, int channel) {
  return fill_rows(by_channel_sql(channel), rows, count, "kvo_db_get_channel_alldata_ByChannel",
                   [](uint32_t, uint32_t, uint32_t, uint32_t) { return false; });
}

// Applies neither kValidService nor an ordering, so it can return rows the ByChannel readers leave
// out. Its matching count is kvo_db_get_channel_totalcount_ForChannel.
int kvo_db_get_channel_alldata_ForChannel(KVOISDBT_ChannelRow* rows, int count, int channel) {
  return fill_rows(sqlf("SELECT %s, channelName FROM channels WHERE channelNumber=%d AND "
                        "(serviceType=%d OR serviceType=%d)",
                        kRowColumns, channel, type_full(), type_one()),
                   rows, count, "kvo_db_get_channel_alldata_ForChannel",
                   [](uint32_t, uint32_t, uint32_t, uint32_t) { return false; });
}

// The pair compared is channel number and video PID, so services of one channel that share a video
// PID count once, while the same PID on the next channel counts again. Any nonzero one_seg selects
// type 192.
int kvo_db_get_channel2_totalcount_BySvcType(int one_seg) {
  return count_changes(
      sqlf("SELECT channelNumber, videoPID FROM channels WHERE serviceType=%d AND %s "
           "ORDER BY channelNumber ASC, serviceType ASC, serviceID ASC",
           one_seg ? 192 : 1, kValidService),
      "kvo_db_get_channel2_totalcount_BySvcType");
}

// Filter, order and compared pair must stay in step with by_channel_sql and the skip rule of
// kvo_db_get_channel2_alldata_ByChannel, so that this count equals the rows that reader keeps.
int kvo_db_get_channel2_totalcount_ByChannel(int channel) {
  return count_changes(sqlf("SELECT videoPID, serviceType FROM channels WHERE channelNumber=%d AND "
                            "(serviceType=%d OR serviceType=%d) AND %s ORDER BY serviceType ASC, "
                            "serviceID ASC",
                            channel, type_full(), type_one(), kValidService),
                       "kvo_db_get_channel2_totalcount_ByChannel");
}

int kvo_db_get_channel_totalcount_BySvcType(int one_seg) {
  return count_of(sqlf("SELECT count(*) FROM channels WHERE serviceType=%d AND %s ORDER BY "
                       "channelNumber ASC, serviceType ASC, serviceID ASC",
                       one_seg ? 192 : 1, kValidService),
                  "kvo_db_get_channel_totalcount_BySvcType", __LINE__);
}

// Uses the same conditions as by_channel_sql, so it gives the number of rows
// kvo_db_get_channel_alldata_ByChannel can deliver.
int kvo_db_get_channel_totalcount_ByChannel(int channel) {
  return count_of(sqlf("SELECT count(*) FROM channels WHERE channelNumber=%d AND (serviceType=%d "
                       "OR serviceType=%d) AND %s ORDER BY serviceType ASC, serviceID ASC",
                       channel, type_full(), type_one(), kValidService),
                  "kvo_db_get_channel_totalcount_ByChannel", __LINE__);
}

int kvo_db_get_channel_totalcount_ForChannel(int channel) {
  return count_of(sqlf("SELECT count(*) FROM channels WHERE channelNumber=%d AND (serviceType=%d "
                       "OR serviceType=%d)",
                       channel, type_full(), type_one()),
                  "kvo_db_get_channel_totalcount_ForChannel", __LINE__);
}

// Has the same type condition as the first query of kvo_db_get_channel_alldata_ForALL and, like
// it, does not apply kValidService.
int kvo_db_get_channel_totalcount_ForALL() {
  return count_of(sqlf("SELECT count(*) FROM channels WHERE serviceType=%d OR serviceType=%d",
                       type_full(), type_one()),
                  "kvo_db_get_channel_totalcount_ForALL", __LINE__);
}

// Counts each channel number once over the whole table, whatever the type of its services and
// whether or not they pass kValidService.
int kvo_db_get_channel_count() {
  return count_of("select count(distinct channelNumber) from channels", "kvo_db_get_channel_count",
                  __LINE__);
}

// The country code is part of the key here, unlike in the other services lookups. A result of 0
// can mean no such row or a failed read.
int GetCountDB_ServiceListTable(int service_id, int channel, int country) {
  std::string sql = sqlf(
      "SELECT COUNT(*) FROM services WHERE usServiceID=%d AND "
      "uiCurrentChannelNumber=%d AND uiCurrentCountryCode=%d",
      service_id, channel, country);
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db) return 0;
  Stmt st(db, sql);
  if (!st) return 0;
  int rc = sqlite3_step(st.s);
  if (rc == SQLITE_ROW) return sqlite3_column_int(st.s, 0);
  std::printf("[%s:%d] err : %d\n", "GetCountDB_ServiceListTable", 1230, rc);
  return 0;
}

int kvo_db_get_channel_alldata_ForALL(KVOISDBT_ChannelRow* rows, int count) {
  if (count == 0) return 1;
  int full = type_full(), one = type_one();
  std::string sql1 = sqlf(
      "SELECT %s, channelName FROM channels WHERE serviceType=%d OR "
      "serviceType=%d ORDER BY channelNumber ASC, serviceType ASC, serviceID ASC",
      kRowColumns, full, one);
  // No key joins the two results: services row n is written to rows[n], filled from channels row
  // n. Both queries therefore sort by channel, type and service ID, and the pairing holds only
  // while both tables list the same services. A change to one filter or order must be made to the
  // other.
  std::string sql2 = sqlf(
      "SELECT ucAudio_StreamType, ucVideo_StreamType, uiPCR_PID, "
      "uiTotalAudio_PID, usTotalCntSubtLang FROM services WHERE enType=%d OR "
      "enType=%d ORDER BY uiCurrentChannelNumber ASC, enType ASC, usServiceID ASC",
      full, one);
  // A single lock spans both reads, so the mutex is not released between the two halves of a row.
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db || !rows) return -1;
  {
    Stmt st(db, sql1);
    if (!st) return -1;
    int n = 0;
    while (n < count && sqlite3_step(st.s) == SQLITE_ROW) fill_row(st.s, &rows[n++]);
  }
  Stmt st(db, sql2);
  if (!st) return -1;
  int n = 0, rc = SQLITE_ROW;
  // n is tested first, so no step is taken once the array is full, and rc then still holds
  // SQLITE_ROW from the last row.
  while (n < count && (rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    for (int c = 0; c < 5; ++c) rows[n].word[kRowAudioType + c] = u(st.s, c);
    rows[n].word[kRowAudioTypes] = rows[n].word[kRowAudioType];
    ++n;
  }
  // As in fill_rows, 0 means the rows ran out before count, and a completely filled array gives
  // -1.
  if (n < count) {
    report("kvo_db_get_channel_alldata_ForALL", __LINE__, rc);
    return rc == SQLITE_DONE ? 0 : -1;
  }
  return -1;
}

// *count is the capacity of both arrays on entry and the number of rows read on return. The result
// is 0 on every path, so callers have to look at *count; without a database handle it keeps its
// entry value.
int kvo_db_get_audio(int service_id, int channel, int* count, uint32_t* pids, uint32_t* types) {
  std::string sql = sqlf(
      "SELECT uiAudio_PID, ucAudio_StreamType FROM audioPID WHERE "
      "usServiceID=%d AND uiCurrentChannelNumber=%d",
      service_id, channel);
  if (!count) return 0;
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db) return 0;
  int capacity = std::max(*count, 0);
  // Unused slots read 0xFFFF afterwards: with a capacity of 4 and two rows, slots 2 and 3 keep the
  // marker. A negative capacity is treated as 0.
  for (int k = 0; k < capacity; ++k) {
    if (pids) pids[k] = 0xFFFF;
    if (types) types[k] = 0xFFFF;
  }
  Stmt st(db, sql);
  int n = 0;
  // Testing st inside the condition makes a failed prepare end like an empty result, with *count
  // set to 0.
  while (st && n < capacity && sqlite3_step(st.s) == SQLITE_ROW) {
    if (pids) pids[n] = u(st.s, 0);
    if (types) types[n] = u(st.s, 1);
    std::printf("%s %d AudioPID[%d] = %d, AudioStreamType[%d] = %d\n", "kvo_db_get_audio", 3196, n,
                sqlite3_column_int(st.s, 0), n, sqlite3_column_int(st.s, 1));
    ++n;
  }
  *count = n;
  return 0;
}

int kvo_db_get_channel_data(int* channels, int count) {
  if (count == 0) return 1;
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db || !channels) return -1;
  Stmt st(db, "select distinct channelNumber from channels");
  if (!st) return -1;
  int n = 0, rc = SQLITE_DONE;
  while (n < count && (rc = sqlite3_step(st.s)) == SQLITE_ROW)
    channels[n++] = sqlite3_column_int(st.s, 0);
  // A full array is success here, the opposite of fill_rows, which answers -1 in that case.
  // Running out of channels earlier also gives 0, and the number filled isn't reported.
  if (n == count) return 0;
  report("kvo_db_get_channel_data", __LINE__, rc);
  return rc == SQLITE_DONE ? 0 : -1;
}

int kvo_db_get_channel_broadcasterinfo(int channel, int service_id, int* remote_id,
                                       uint8_t** frequency, uint8_t** affiliation) {
  // The caller gets pointers into these static buffers, so it must not free them and has to copy
  // what it needs before the next call, which clears and refills them.
  static uint8_t affiliation_buffer[1028];
  static uint8_t frequency_buffer[64];
  sqlite3* db = kvo_db_channel_read_handle_briefly();
  // This exit leaves *frequency and *affiliation as the caller set them, while still returning 0.
  if (!db) return 0;
  std::memset(affiliation_buffer, 0, sizeof affiliation_buffer);
  std::memset(frequency_buffer, 0, sizeof frequency_buffer);
  Stmt st(db,
          sqlf("SELECT remoconID, frequency, affiliationID FROM channels WHERE serviceID=%d AND "
               "channelNumber=%d",
               service_id, channel));
  if (st && sqlite3_step(st.s) == SQLITE_ROW) {
    if (remote_id) *remote_id = sqlite3_column_int(st.s, 0);
    const void* f = sqlite3_column_blob(st.s, 1);
    // A NULL column gives a null pointer and a length of 0; the buffer then stands in as source
    // because memcpy must not get null even for 0 bytes. A longer value is cut, so 80 bytes would
    // leave the first 64.
    std::memcpy(frequency_buffer, f ? f : frequency_buffer,
                std::min<size_t>(sizeof frequency_buffer,
                                 static_cast<size_t>(sqlite3_column_bytes(st.s, 1))));
    const void* a = sqlite3_column_blob(st.s, 2);
    std::memcpy(affiliation_buffer, a ? a : affiliation_buffer,
                std::min<size_t>(sizeof affiliation_buffer,
                                 static_cast<size_t>(sqlite3_column_bytes(st.s, 2))));
  }
  // Set even when no row matched; the caller then sees buffers of zeros.
  if (frequency) *frequency = frequency_buffer;
  if (affiliation) *affiliation = affiliation_buffer;
  return 0;
}

int kvo_db_get_channel_logo_ForChannelandServiceID(int channel, int service_id, int* remote_id,
                                                   int* three_digit, int* service_type,
                                                   uint16_t* name, int name_size, int* name_length,
                                                   int* audio_count, int* flag, int* caption_count,
                                                   uint8_t* image, int image_size,
                                                   int* image_length) {
  // The return value is 0 on every path, so these presets are how a caller learns what was found:
  // an output still at -1 was not filled.
  for (int* p :
       {remote_id, three_digit, service_type, name_length, audio_count, flag, caption_count})
    if (p) *p = -1;
  if (image_length) *image_length = 0;
  sqlite3* db = kvo_db_channel_read_handle_briefly();
  if (!db) return 0;
  {
    Stmt st(db, sqlf("SELECT remoconID, threedigitNumber, serviceType, channelName FROM channels "
                     "WHERE channelNumber=%d AND serviceID=%d",
                     channel, service_id));
    if (st && kvo::si::db::step_retry(st.s, 5000, __LINE__, false, false) == SQLITE_ROW) {
      if (remote_id) *remote_id = sqlite3_column_int(st.s, 0);
      if (three_digit) *three_digit = sqlite3_column_int(st.s, 1);
      if (service_type) *service_type = sqlite3_column_int(st.s, 2);
      const void* text = sqlite3_column_text16(st.s, 3);
      int bytes = sqlite3_column_bytes16(st.s, 3);
      if (name && name_size >= 2) {
        // name_size and *name_length are in bytes, while name holds 16-bit units. Two bytes are
        // kept for the terminator and the rest is rounded down to even: with name_size 9 and 20
        // bytes of text, n is 6, so three units are copied and name[3] is set to 0.
        int n = std::min(bytes, name_size - 2) & ~1;
        if (text && n > 0) std::memcpy(name, text, static_cast<size_t>(n));
        name[n / 2] = 0;
        if (name_length) *name_length = n;
      }
    }
  }
  // These stay -1 without a services row, and the logo query runs only when all three differ from
  // -1.
  int network = -1, dwnl = -1, logo = -1;
  {
    Stmt st(db, sqlf("SELECT uiTotalAudio_PID, usTotalCntSubtLang, usNetworkId, DWNL_ID, LOGO_ID "
                     "FROM services WHERE uiCurrentChannelNumber=%d AND usServiceID=%d",
                     channel, service_id));
    if (st && kvo::si::db::step_retry(st.s, 5000, __LINE__, true, false) == SQLITE_ROW) {
      if (audio_count) *audio_count = sqlite3_column_int(st.s, 0);
      if (caption_count) *caption_count = sqlite3_column_int(st.s, 1);
      network = sqlite3_column_int(st.s, 2);
      dwnl = sqlite3_column_int(st.s, 3);
      logo = sqlite3_column_int(st.s, 4);
      // Tells the caller that the services row exists; otherwise flag stays at -1.
      if (flag) *flag = 1;
    }
  }
  // Logos are read through a separate database handle. When it is null the image is skipped, and
  // the channel and service outputs remain valid.
  sqlite3* logo_db = g_pISDBTLogoDB;
  if (logo_db && network != -1 && dwnl != -1 && logo != -1) {
    Stmt st(logo_db, sqlf("SELECT Image FROM logo WHERE NetID=%d AND DWNL_ID=%d AND LOGO_ID=%d AND "
                          "LOGO_TYPE=5",
                          network, dwnl, logo));
    if (st && kvo::si::db::step_retry(st.s, 5000, __LINE__, false, false) == SQLITE_ROW) {
      const void* blob = sqlite3_column_blob(st.s, 0);
      // A negative image_size counts as 0 and a larger blob is cut: 900 bytes into a 512-byte
      // buffer copies 512 and reports 512.
      int bytes = std::min(sqlite3_column_bytes(st.s, 0), std::max(image_size, 0));
      if (image && blob && bytes > 0) std::memcpy(image, blob, static_cast<size_t>(bytes));
      if (image_length) *image_length = image ? bytes : 0;
    }
  }
  return 0;
}

int kvo_db_get_channel_pids_ForChannelAndServiceType(int channel, int service_type, int* audio,
                                                     int* video, int* caption, int* superimpose,
                                                     int* service_id, int* pmt_pid, int* network_id,
                                                     int* audio_type, int* video_type,
                                                     int* pcr_pid) {
  std::string sql = sqlf(
      "SELECT audioPID, videoPID, stPID, siPID, serviceID, PMT_PID, networkID "
      "FROM channels WHERE channelNumber=%d AND serviceType=%d",
      channel, service_type);
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db) return -1;
  int sid = 0;
  {
    Stmt st(db, sql);
    if (!st || kvo::si::db::step_retry(st.s, 500, __LINE__, false, false) != SQLITE_ROW) return -1;
    // The array order must mirror the SELECT list, since each output is matched to its column by
    // index. Null entries are skipped, so callers can ask for just some values.
    int* outs[] = {audio, video, caption, superimpose, service_id, pmt_pid, network_id};
    for (int c = 0; c < 7; ++c)
      if (outs[c]) *outs[c] = sqlite3_column_int(st.s, c);
    // Kept in a local because service_id may be null, and the services lookup needs the value
    // either way.
    sid = sqlite3_column_int(st.s, 4);
  }
  Stmt st(db, sqlf("SELECT ucAudio_StreamType, ucVideo_StreamType, uiPCR_PID FROM services WHERE "
                   "uiCurrentChannelNumber=%d AND usServiceID=%d",
                   channel, sid));
  // On this failure the seven outputs from the channels row have already been written, so -1 does
  // not mean that they are unchanged.
  if (!st || kvo::si::db::step_retry(st.s, 500, __LINE__, true, false) != SQLITE_ROW) return -1;
  int* outs[] = {audio_type, video_type, pcr_pid};
  for (int c = 0; c < 3; ++c)
    if (outs[c]) *outs[c] = sqlite3_column_int(st.s, c);
  return 0;
}

int kvo_db_get_channel_pids_ById(int id, int* channel, int* audio, int* video, int* caption,
                                 int* superimpose, int* service_type, int* service_id, int* pmt_pid,
                                 int* network_id, int* audio_type, int* video_type, int* pcr_pid,
                                 int* audio_count) {
  std::string sql = sqlf(
      "SELECT channelNumber, audioPID, videoPID, stPID, siPID, serviceType, "
      "serviceID, PMT_PID, networkID, preset FROM channels WHERE _id=%d",
      id);
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db) return -1;
  int ch = 0, sid = 0, preset = 0;
  {
    Stmt st(db, sql);
    if (!st || kvo::si::db::step_retry(st.s, 5000, __LINE__, false, false) != SQLITE_ROW) return -1;
    int* outs[] = {channel,      audio,      video,   caption,   superimpose,
                   service_type, service_id, pmt_pid, network_id};
    for (int c = 0; c < 9; ++c)
      if (outs[c]) *outs[c] = sqlite3_column_int(st.s, c);
    // Channel and service ID are read again into locals because the matching output pointers may
    // be null; the statement is gone by the time the second query uses them.
    ch = sqlite3_column_int(st.s, 0);
    sid = sqlite3_column_int(st.s, 6);
    preset = sqlite3_column_int(st.s, 9);
  }
  // A row with a nonzero preset ends in -1 after the nine channel outputs were written, leaving
  // the stream types, PCR PID and audio count untouched.
  if (preset != 0) return -1;
  Stmt st(db, sqlf("SELECT ucAudio_StreamType, ucVideo_StreamType, uiPCR_PID, uiTotalAudio_PID  "
                   "FROM services WHERE usServiceID=%d AND uiCurrentChannelNumber=%d",
                   sid, ch));
  if (!st || kvo::si::db::step_retry(st.s, 5000, __LINE__, true, false) != SQLITE_ROW) return -1;
  int* outs[] = {audio_type, video_type, pcr_pid, audio_count};
  for (int c = 0; c < 4; ++c)
    if (outs[c]) *outs[c] = sqlite3_column_int(st.s, c);
  return 0;
}

int kvo_db_get_channel_preset_ById(int id, int* channel, int* preset) {
  // Cleared before anything can fail, so both outputs read 0 whenever the result is -1.
  if (channel) *channel = 0;
  if (preset) *preset = 0;
  std::string sql = sqlf("SELECT preset, channelNumber FROM channels WHERE _id=%d", id);
  Lock lock;
  sqlite3* db = kvo_db_channel_read_handle();
  if (!db) return -1;
  Stmt st(db, sql);
  if (!st || kvo::si::db::step_retry(st.s, 5000, __LINE__, false, true) != SQLITE_ROW) return -1;
  // The SELECT lists preset first and channelNumber second, the reverse of the parameter order.
  if (preset) *preset = sqlite3_column_int(st.s, 0);
  if (channel) *channel = sqlite3_column_int(st.s, 1);
  return 0;
}
