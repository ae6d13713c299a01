// Readers of the logo and EPG databases for the user interface, and the
// reader table of the UI state.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/db/db_query.h"
#include "client/db/kvo_ui_db.h"
#include "client/kvo_ui_db_hooks.h"
#include "client/kvo_ui_state.h"
#include "common/kvo_memory.h"

using kvo::ui::db::copy_text;
using kvo::ui::db::kEpgPath;
using kvo::ui::db::kLogoPath;
using kvo::ui::db::Query;

namespace {

// Answers the user interface's questions about channel logos and programme events from two SQLite
// files, and gathers these and other database readers into one table for the UI state. Each reader
// opens its own short-lived Query, so no connection or statement is kept between calls. The logo
// path goes from channel to logo ids, to the best stored type, to the image, and ends in the
// state's shared logo buffer, which kvo_isdbt_logodb_init must have allocated. The event readers
// either fill the caller's buffers or update the present event in the UI state; the "_current"
// forms take the channel from that state.
template <typename T>
void put(T* out, int value) {
  // A null out pointer means the caller does not want this value.
  if (out) *out = static_cast<T>(value);
}

// Logs the time a reader took when it ends.
struct Elapsed {
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* who;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  explicit Elapsed(const char* w) : who(w) {}
  // Runs on every return path, so a reader that fails early is timed too. The readers declare
  // Elapsed before their Query, so it is destroyed after it and the time includes finalizing and
  // closing the database.
  ~Elapsed() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    std::printf("[%s] elapsed(%dmS) \n", who, static_cast<int>(ms));
  }
};

}  // namespace

// ---------------------------------------------------------------- logos

extern "C" int kvo_isdbt_logodb_init(void) {
  UiStateBlock* st = KVO_UI_ISDBT_GetStateBlock();
  // A repeated call keeps the existing buffer, so init can be called again at any time without a
  // leak.
  if (st->logo_buffer) return 0;
  st->logo_buffer = static_cast<uint8_t*>(KVO_malloc(KVO_UI_LOGO_BUFFER_SIZE));
  if (!st->logo_buffer) {
    std::printf("[%s:%d] rgb888 mem alloc err(%d byte)\n", "kvo_isdbt_logodb_init", 4959,
                KVO_UI_LOGO_BUFFER_SIZE);
    return -1;
  }
  return 0;
}

extern "C" int kvo_isdbt_logodb_get_type(int32_t network_id, int32_t download_id, int32_t logo_id,
                                         int32_t* type, int32_t* width, int32_t* height) {
  // Best first, with each type's size.
  static constexpr int kPreference[6] = {3, 5, 2, 4, 0, 1};
  // Indexed by rank in kPreference, not by type number: rank 0 is type 3 with 72 x 36. Both tables
  // must be reordered together. At four bytes a pixel the largest size takes 72 * 36 * 4 = 10368
  // bytes.
  static constexpr int kSize[6][2] = {{72, 36}, {64, 36}, {48, 27}, {54, 36}, {48, 24}, {36, 24}};
  Query q(kLogoPath, "kvo_isdbt_logodb_get_type", __LINE__);
  // This return leaves the three outputs untouched, while a query without a usable type sets them
  // to 0.
  if (!q.opened()) return -1;
  int best = 6;
  if (q.prepare("SELECT LOGO_type FROM logo WHERE NetID=? AND DWNL_ID=? AND LOGO_ID=?",
                {network_id, download_id, logo_id})) {
    while (q.step(__LINE__) == SQLITE_ROW) {
      int t = q.col(0);
      // Searches only ranks better than the best so far, so row order does not matter. Types 1
      // then 2 give best 5, then 2, and so type 2 with 48 x 27. A type outside the table matches
      // nothing and is passed over.
      for (int p = 0; p < best; ++p)
        if (kPreference[p] == t) best = p;
    }
  }
  // The best type the station sends: a station that sends no type 3 still
  // has its logo shown.
  if (best < 6) {
    put(type, kPreference[best]);
    put(width, kSize[best][0]);
    put(height, kSize[best][1]);
    return 0;
  }
  put(type, 0);
  put(width, 0);
  put(height, 0);
  return -1;
}

extern "C" int kvo_isdbt_logodb_get_chicon(uint8_t* dest, int32_t network_id, int32_t download_id,
                                           int32_t logo_id, int32_t type) {
  int rc = -1;
  {
    // The inner block ends the Query, and with it the open file, before the sleep below.
    Query q(kLogoPath, "kvo_isdbt_logodb_get_chicon", __LINE__);
    if (!q.opened()) return -1;
    if (q.prepare(
            "SELECT Image FROM logo WHERE NetID=? AND DWNL_ID=? AND LOGO_ID=? AND LOGO_TYPE=?",
            {network_id, download_id, logo_id, type})) {
      sqlite3_reset(q.stmt());
      if (q.step(__LINE__) == SQLITE_ROW) {
        const void* blob = sqlite3_column_blob(q.stmt(), 0);
        // Clips the blob to the logo buffer size, so dest must hold that many bytes. A shorter
        // blob leaves the rest of dest as it was.
        int bytes = std::min(sqlite3_column_bytes(q.stmt(), 0), KVO_UI_LOGO_BUFFER_SIZE);
        // The copy is made while the statement is still alive, because SQLite owns the blob
        // memory. With a null dest the function only tells whether the row exists.
        if (dest && blob && bytes > 0) std::memcpy(dest, blob, static_cast<size_t>(bytes));
        rc = 0;
      }
    }
  }
  usleep(100);
  return rc;
}

extern "C" uint8_t* kvo_isdbt_logodb_get_img(int32_t* width, int32_t* height, int32_t channel) {
  const char* who = "kvo_isdbt_logodb_get_img";
  UiStateBlock* st = KVO_UI_ISDBT_GetStateBlock();
  int32_t* info = st->logo_info;  // found, network, download, logo id, type, width, height
  KVO_UI_ISDBT_Reset_LogoImage();
  bool found = false;
  if (kvo_isdbt_db_get_logoinfo(&info[1], &info[2], &info[3], channel) != 0) {
    std::printf("[%s:%d] %dch %d %d %d / %d (%d x %d) / not found\n", who, 4944, channel, info[1],
                info[2], info[3], info[4], info[5], info[6]);
  } else if (kvo_isdbt_logodb_get_type(info[1], info[2], info[3], &info[4], &info[5], &info[6]) !=
             0) {
    std::printf("[%s:%d] %dch %d %d %d / %d (%d x %d) / not found\n", who, 4940, channel, info[1],
                info[2], info[3], info[4], info[5], info[6]);
  } else if (st->logo_buffer) {
    // The stored image is read into a separate buffer, and the shared one receives only converted
    // pixels. Both start zeroed, so a 48 x 27 logo fills 5184 bytes and the rest stays 0.
    std::vector<uint8_t> work(KVO_UI_LOGO_BUFFER_SIZE, 0);
    std::memset(st->logo_buffer, 0, KVO_UI_LOGO_BUFFER_SIZE);
    kvo_isdbt_logodb_get_chicon(work.data(), info[1], info[2], info[3], info[4]);
    // Keeps the pixel loop inside both buffers whatever width and height are in info.
    int pixels = std::min(info[5] * info[6], KVO_UI_LOGO_BUFFER_SIZE / 4);
    for (int p = 0; p < pixels; ++p) {
      const uint8_t* s = &work[static_cast<size_t>(p) * 4];
      uint8_t* d = &st->logo_buffer[static_cast<size_t>(p) * 4];
      // Stored bytes 10, 20, 30, 255 become 30, 20, 10, 255.
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    }
    found = true;
    std::printf("[%s:%d] %dch %d %d %d / %d (%d x %d) / found\n", who, 4937, channel, info[1],
                info[2], info[3], info[4], info[5], info[6]);
  }
  info[0] = found ? 1 : 0;
  put(width, info[5]);
  put(height, info[6]);
  // The pointer is the UI state's own buffer: the caller must not free it, and the next successful
  // lookup overwrites the image.
  return found ? st->logo_buffer : nullptr;
}

// ------------------------------------------------------------------ EPG

extern "C" int kvo_isdbt_epgdb_get_CurrEPGInfo(char* dest, int32_t channel) {
  const char* who = "kvo_isdbt_epgdb_get_CurrEPGInfo";
  Elapsed t(who);
  Query q(kEpgPath, who, __LINE__);
  if (!q.opened()) return -1;
  if (!q.prepare(
          "SELECT iLen_EvtName, EvtName FROM EPG_PF WHERE uiCurrentChannelNumber=? AND ucSection=?",
          {channel, 0}) ||
      q.step(__LINE__) != SQLITE_ROW)
    return -1;
  // The length comes from the text column itself; the iLen_EvtName column is selected but not
  // used.
  copy_text(dest, KVO_UI_NAME_SIZE, sqlite3_column_text(q.stmt(), 1),
            sqlite3_column_bytes(q.stmt(), 1));
  return 0;
}

extern "C" int kvo_isdbt_epgdb_get_CurrEPGInfo_current(char* dest) {
  char name[KVO_UI_NAME_SIZE] = {};
  // The result is dropped on purpose of the zeroed local: without an event, dest receives
  // KVO_UI_NAME_SIZE zero bytes instead of keeping an old title, and the function still returns 0.
  kvo_isdbt_epgdb_get_CurrEPGInfo(name, KVO_UI_ISDBT_Get_ChannelNumber());
  if (dest) std::memcpy(dest, name, sizeof name);
  return 0;
}

extern "C" int kvo_isdbt_epgdb_get_CurrentEPGEvnetTimeInfo(int32_t service_id, int32_t channel) {
  const char* who = "kvo_isdbt_epgdb_get_CurrentEPGEvnetTimeInfo";
  Elapsed t(who);
  Query q(kEpgPath, who, __LINE__);
  if (!q.opened()) return -1;
  if (!q.prepare(
          "SELECT Start_MJD, Start_HH, Start_MM, Duration_HH, Duration_MM, iLen_EvtName, EvtName FROM EPG_PF "
          "WHERE usServiceID=? AND uiCurrentChannelNumber=? AND ucSection=?",
          {service_id, channel, 0}))
    return -1;
  int rc = sqlite3_step(q.stmt());
  // No matching row is an ordinary -1 without a log line, and the stored present event keeps its
  // old contents.
  if (rc != SQLITE_ROW) {
    if (rc != SQLITE_DONE) std::printf("[%s:%d] err:%d\n", who, 4606, rc);
    return -1;
  }
  PresentEventInfo info;
  // Starts from the stored event so that fields this query does not supply survive when the whole
  // structure is written back.
  KVO_UI_ISDBT_Get_PresentInfoSnapshot(&info);
  info.start_mjd = q.col(0);
  info.start_hour = q.col(1);
  info.start_minute = q.col(2);
  info.duration_hours = q.col(3);
  info.duration_minutes = q.col(4);
  copy_text(info.event_name, sizeof info.event_name, sqlite3_column_text(q.stmt(), 6),
            sqlite3_column_bytes(q.stmt(), 6));
  KVO_UI_ISDBT_Store_PresentInfo(&info);
  std::printf("[%s:%d] %s\n", who, 4598, info.event_name);
  return 0;
}

extern "C" int KVO_UI_ISDBT_Set_CurrentEPGInfo(void) {
  int channel = KVO_UI_ISDBT_Get_ChannelNumber(), service_id = KVO_UI_ISDBT_Get_ServiceID();
  std::printf("%s %d %d %d\n", "KVO_UI_ISDBT_Set_CurrentEPGInfo", 2088, channel, service_id);
  return kvo_isdbt_epgdb_get_CurrentEPGEvnetTimeInfo(service_id, channel);
}

namespace {
// Shared body of the event time readers. Any output may be null, and on failure none of them is
// written.
int times(const char* who, char* dest, int32_t* sh, int32_t* sm, int32_t* dh, int32_t* dm,
          int32_t channel) {
  Elapsed t(who);
  Query q(kEpgPath, who, __LINE__);
  if (!q.opened()) return -1;
  if (!q.prepare(
          "SELECT Start_HH, Start_MM, Duration_HH, Duration_MM, iLen_EvtName, EvtName FROM EPG_PF WHERE "
          "uiCurrentChannelNumber=? AND ucSection=?",
          {channel, 0}) ||
      q.step(__LINE__) != SQLITE_ROW)
    return -1;
  put(sh, q.col(0));
  put(sm, q.col(1));
  put(dh, q.col(2));
  put(dm, q.col(3));
  if (dest)
    copy_text(dest, KVO_UI_NAME_SIZE, sqlite3_column_text(q.stmt(), 5),
              sqlite3_column_bytes(q.stmt(), 5));
  return 0;
}
}  // namespace

extern "C" int kvo_isdbt_epgdb_get_CurrEPGInfo_withTimeInfo(char* dest, int32_t* sh, int32_t* sm,
                                                            int32_t* dh, int32_t* dm,
                                                            int32_t channel) {
  return times("kvo_isdbt_epgdb_get_CurrEPGInfo_withTimeInfo", dest, sh, sm, dh, dm, channel);
}

extern "C" int kvo_isdbt_epgdb_get_CurrEPGInfo_withTimeInfo_current(char* dest, int32_t* sh,
                                                                    int32_t* sm, int32_t* dh,
                                                                    int32_t* dm) {
  char name[KVO_UI_NAME_SIZE] = {};
  // On failure the times keep the caller's values and the name becomes empty, yet the result is 0,
  // so callers should preset the times.
  kvo_isdbt_epgdb_get_CurrEPGInfo_withTimeInfo(name, sh, sm, dh, dm,
                                               KVO_UI_ISDBT_Get_ChannelNumber());
  if (dest) std::memcpy(dest, name, sizeof name);
  return 0;
}

extern "C" int kvo_isdbt_epgdb_get_CurrEPGInfo_TimeInfo(int32_t* sh, int32_t* sm, int32_t* dh,
                                                        int32_t* dm, int32_t channel) {
  return times("kvo_isdbt_epgdb_get_CurrEPGInfo_TimeInfo", nullptr, sh, sm, dh, dm, channel);
}

extern "C" int kvo_isdbt_epgdb_get_CurrEPGInfo_TimeInfo_current(int32_t* sh, int32_t* sm,
                                                                int32_t* dh, int32_t* dm) {
  kvo_isdbt_epgdb_get_CurrEPGInfo_TimeInfo(sh, sm, dh, dm, KVO_UI_ISDBT_Get_ChannelNumber());
  return 0;
}

extern "C" int kvo_isdbt_epgdb_get_detailinfo(char* dest, int32_t channel, int32_t event_id) {
  const char* who = "kvo_isdbt_epgdb_get_detailinfo";
  Elapsed t(who);
  Query q(kEpgPath, who, __LINE__);
  if (!q.opened()) return -1;
  // Tries EPG_PF first and EPG_Schedule second. A failed prepare or a missing row moves on to the
  // next table, and -1 is returned only after both.
  for (const char* sql :
       {"SELECT iLen_EvtText, EvtText FROM EPG_PF WHERE uiCurrentChannelNumber=? AND EventID=?",
        "SELECT iLen_EvtText, EvtText FROM EPG_Schedule WHERE uiCurrentChannelNumber=? AND "
        "EventID=?"}) {
    if (!q.prepare(sql, {channel, event_id})) continue;
    if (q.step(__LINE__) != SQLITE_ROW) continue;
    int bytes = sqlite3_column_bytes(q.stmt(), 1);
    // A row with empty text still counts as found and ends the search, leaving dest unchanged, so
    // callers should clear dest beforehand.
    if (bytes > 0) copy_text(dest, KVO_UI_DETAIL_SIZE, sqlite3_column_text(q.stmt(), 1), bytes);
    return 0;
  }
  return -1;
}

extern "C" int kvo_isdbt_epgdb_get_detailinfo_current(int32_t event_id, char* dest) {
  return kvo_isdbt_epgdb_get_detailinfo(dest, KVO_UI_ISDBT_Get_ChannelNumber(), event_id);
}

// ----------------------------------------------------------- reader table

extern "C" void KVO_UI_ISDBT_InstallDbReaders(void) {
  // Static because the state is given a pointer to the table. The entries are positional and must
  // follow the member order of KvoUiDbReaders; the two byRmtNum readers have the same signature,
  // so swapping them would still compile.
  static const KvoUiDbReaders readers = {
      kvo_isdbt_db_get_channel_name,
      kvo_isdbt_db_get_channeNo_byIndex,
      kvo_isdbt_db_get_channelThreeDigitNo_byIndex,
      kvo_isdbt_db_get_channelServiceID_byCHInfo,
      kvo_isdbt_db_get_fourthdigit_bychinfo,
      kvo_isdbt_db_get_channeNo_byRmtNum,
      kvo_isdbt_db_get_channelThreeDigitNo_byRmtNum,
      kvo_isdbt_db_get_dbIndex_byChInfo,
      KVO_UI_ISDBT_Set_CurrentEPGInfo,
  };
  KVO_UI_ISDBT_SetDbReaders(&readers);
}
