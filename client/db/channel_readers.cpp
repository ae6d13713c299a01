// Readers of the channel database for the user interface.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "client/db/db_query.h"
#include "client/db/kvo_ui_db.h"
#include "client/kvo_ui_state.h"

using kvo::ui::db::channel_path;
using kvo::ui::db::kListOrder;
using kvo::ui::db::kValidService;
using kvo::ui::db::list_service_type;
using kvo::ui::db::Query;

namespace {

// "SELECT ... WHERE <where> AND <valid service> ORDER BY <list order>".
std::string listed(const char* head, const char* where) {
  // The condition is joined to the valid-service test by a plain AND, so a condition with an OR at
  // its top level needs its own parentheses. Its question marks are numbered from left to right,
  // and the values given to prepare must follow that order.
  return std::string(head) + " FROM channels WHERE " + where + " AND " + kValidService + " " +
         kListOrder;
}

// A null pointer means the caller does not want that value, so the readers can pass on their
// outputs without testing them.
template <typename T>
void put(T* out, int value) {
  if (out) *out = static_cast<T>(value);
}

// Steps to row n (0-based) of an open statement.
bool row_n(Query& q, int n, int line) {
  // Reaching row n takes n + 1 steps: n = 0 steps once, n = 2 three times. On success the
  // statement stands on that row, ready for its columns to be read. A list that is too short ends
  // the walk with false, as a step error does.
  if (n < 0) return false;
  for (int k = 0; k <= n; ++k)
    if (q.step(line) != SQLITE_ROW) return false;
  return true;
}

}  // namespace

// In SQLite enType=192 gives 0 or 1, so the one-seg rows sort last, and within each group the
// lowest usServiceID wins. The outputs are written only after a row is found and stay as they were
// on -1.
extern "C" int kvo_isdbt_db_get_logoinfo(int32_t* network_id, int32_t* download_id,
                                         int32_t* logo_id, int32_t channel) {
  Query q(channel_path(), "kvo_isdbt_db_get_logoinfo", __LINE__);
  if (!q.opened()) return -1;
  // A channel carries several services, and those without a logo of their own
  // (a one-seg service, a simple logo) store -1: the logo comes from a row
  // with valid ids, the channel's full-seg services before the others.
  if (!q.prepare(
          "SELECT usOrig_Net_ID, DWNL_ID, LOGO_ID FROM services WHERE uiCurrentChannelNumber=? "
          "AND usOrig_Net_ID>=0 AND DWNL_ID>=0 AND LOGO_ID>=0 ORDER BY enType=192, usServiceID",
          {channel}) ||
      q.step(__LINE__) != SQLITE_ROW)
    return -1;
  put(network_id, q.col(0));
  put(download_id, q.col(1));
  put(logo_id, q.col(2));
  return 0;
}

// The track is looked up by the full key of a service, together with the type of the list now
// chosen in the user interface. The same service id under the other type is therefore not found.
// UsrOpt1 is the column that kvo_isdbt_db_set_currentchannelAudioTrackIdx writes.
extern "C" int kvo_isdbt_db_get_currentchannelAudioTrackIdx_byIndex(
    int32_t* track, int32_t service_id, int32_t video_pid, int32_t channel, int32_t remote) {
  const char* who = "kvo_isdbt_db_get_currentchannelAudioTrackIdx_byIndex";
  Query q(channel_path(), who, __LINE__);
  if (!q.opened()) return -1;
  std::printf("[%s:%d] ServiceID %d\n", who, __LINE__, service_id);
  if (!q.prepare(
          "SELECT UsrOpt1, serviceID FROM channels WHERE serviceType=? AND serviceID=? AND videoPID=? AND "
          "channelNumber=? AND remoconID=?",
          {list_service_type(false), service_id, video_pid, channel, remote}) ||
      q.step(__LINE__) != SQLITE_ROW)
    return -1;
  put(track, q.col(0));
  std::printf("[%s:%d] iaudiotrack:%d\n", who, __LINE__, q.col(0));
  std::printf("[%s:%d] iaudiotrack:%d %d\n", who, __LINE__, q.col(0), q.col(1));
  return 0;
}

// This reads the services table, not channels, so neither the current list type nor the
// valid-service test has a say. The values are bound in the order of the SQL, which differs from
// the order of the parameters: channel comes second and the video PID last.
extern "C" int kvo_isdbt_db_get_channelTotalAudioTrack_byCHInfo(int32_t* total, int32_t service_id,
                                                                int32_t video_pid, int32_t remote,
                                                                int32_t channel) {
  const char* who = "kvo_isdbt_db_get_channelTotalAudioTrack_byCHInfo";
  Query q(channel_path(), who, __LINE__);
  if (!q.opened()) return -1;
  if (!q.prepare(
          "SELECT uiTotalAudio_PID FROM services WHERE usServiceID=? AND uiCurrentChannelNumber=? AND "
          "remocon_ID=? AND uiVideo_PID=?",
          {service_id, channel, remote, video_pid}) ||
      q.step(__LINE__) != SQLITE_ROW)
    return -1;
  put(total, q.col(0));
  std::printf("[%s:%d] iTotalAudioTrack(%d) \n", who, __LINE__, q.col(0));
  return 0;
}

// The strict list type is used: for a list type other than 0 or 1 it binds 0, which the
// valid-service test rules out, so the result is -1. Remote and branch are bound in the order of
// the SQL, remote first.
extern "C" int kvo_isdbt_db_get_channelServiceID_byCHInfo(int32_t* service_id, int32_t* video_pid,
                                                          int32_t three_digit, int32_t branch,
                                                          int32_t remote, int32_t channel) {
  Query q(channel_path(), "kvo_isdbt_db_get_channelServiceID_byCHInfo", __LINE__);
  if (!q.opened()) return -1;
  std::string sql = listed(
      "SELECT serviceID, videoPID",
      "serviceType=? AND channelNumber=? AND threedigitNumber=? AND remoconID=? AND branchID=?");
  if (!q.prepare(sql.c_str(), {list_service_type(true), channel, three_digit, remote, branch}) ||
      q.step(__LINE__) != SQLITE_ROW)
    return -1;
  put(service_id, q.col(0));
  put(video_pid, q.col(1));
  return 0;
}

namespace {
// Walks the rows of one channel and remote number in list order, over both service types. With
// first_only the first row decides, and it is accepted only for service_no 0. Otherwise the walk
// goes on until a row's service_number equals service_no; these numbers start at 1, so 0 never
// matches there.
int service_of_channel(const char* who, bool first_only, int32_t* service_type, int32_t* service_id,
                       int32_t* video_pid, int32_t* three_digit, int32_t* branch, int32_t remote,
                       int32_t channel, int32_t service_no) {
  Query q(channel_path(), who, __LINE__);
  if (!q.opened()) return -1;
  std::string sql = listed("SELECT serviceID, videoPID, threedigitNumber, serviceType, branchID",
                           "channelNumber=? AND remoconID=?");
  if (!q.prepare(sql.c_str(), {channel, remote})) return -1;
  while (q.step(__LINE__) == SQLITE_ROW) {
    // The outputs are filled before the row is judged, so each row overwrites the last. After a -1
    // they may hold a row that did not match, and callers must check the result before using them.
    put(service_id, q.col(0));
    put(video_pid, q.col(1));
    put(three_digit, q.col(2));
    put(service_type, q.col(3));
    put(branch, q.col(4));
    int number = kvo::ui::db::service_number(q.col(0));
    if (first_only) {
      if (service_no != 0) return -1;
      std::printf("[%s:%d] itwodigit(%d) (%d) \n", who, __LINE__, number, 0);
      return 0;
    }
    // With service ids 1024, 1025 and 1032 the numbers are 1, 2 and 11, so service_no 11 passes
    // over two rows and stops at the third.
    if (number == service_no) {
      std::printf("[%s:%d] itwodigit(%d) (%d) \n", who, __LINE__, service_no, service_no);
      return 0;
    }
  }
  return -1;
}
}  // namespace

// Answers from the first listed row alone, so service_no has to be 0; another value gives -1 even
// when a later row has that number.
extern "C" int kvo_isdbt_db_get_channelServiceID_isfirst(int32_t* service_type, int32_t* service_id,
                                                         int32_t* video_pid, int32_t* three_digit,
                                                         int32_t* branch, int32_t remote,
                                                         int32_t channel, int32_t service_no) {
  return service_of_channel("kvo_isdbt_db_get_channelServiceID_isfirst", true, service_type,
                            service_id, video_pid, three_digit, branch, remote, channel,
                            service_no);
}

// Searches the rows for the one whose number is service_no, counted from 1, and gives -1 when the
// channel has none.
extern "C" int kvo_isdbt_db_get_channelServiceID_iscorrect(int32_t* service_type,
                                                           int32_t* service_id, int32_t* video_pid,
                                                           int32_t* three_digit, int32_t* branch,
                                                           int32_t remote, int32_t channel,
                                                           int32_t service_no) {
  return service_of_channel("kvo_isdbt_db_get_channelServiceID_iscorrect", false, service_type,
                            service_id, video_pid, three_digit, branch, remote, channel,
                            service_no);
}

// Here n is a 0-based position in the strict list, so a list type other than 0 or 1 yields no rows
// and -1. The remote number is column 1 and the branch column 2, the reverse of the parameter
// order.
extern "C" int kvo_isdbt_db_get_channelThreeDigitNo_byIndex(int32_t* three_digit, int32_t* branch,
                                                            int32_t* remote, int32_t n) {
  Query q(channel_path(), "kvo_isdbt_db_get_channelThreeDigitNo_byIndex", __LINE__);
  if (!q.opened()) return -1;
  std::string sql = listed("SELECT threedigitNumber, remoconID, branchID", "serviceType=?");
  if (!q.prepare(sql.c_str(), {list_service_type(true)}) || !row_n(q, n, __LINE__)) return -1;
  put(three_digit, q.col(0));
  put(remote, q.col(1));
  put(branch, q.col(2));
  return 0;
}

// Uses the same condition and order as kvo_isdbt_db_get_channelThreeDigitNo_byIndex, so n counts
// through the same list in both. A change to the filter of one must be made in the other, or their
// indexes drift apart.
extern "C" int kvo_isdbt_db_get_channeNo_byIndex(int32_t* channel, int32_t n) {
  Query q(channel_path(), "kvo_isdbt_db_get_channeNo_byIndex", __LINE__);
  if (!q.opened()) return -1;
  std::string sql = listed("SELECT channelNumber", "serviceType=?");
  if (!q.prepare(sql.c_str(), {list_service_type(true)}) || !row_n(q, n, __LINE__)) return -1;
  put(channel, q.col(0));
  return 0;
}

// The caller picks the service type through oneseg, 192 for nonzero and 1 for zero, so the list
// chosen in the user interface does not matter. When several services share the remote number, the
// first in list order is taken.
extern "C" int kvo_isdbt_db_get_channelThreeDigitNo_byRmtNum(int32_t* three_digit, int32_t remote,
                                                             int32_t oneseg) {
  Query q(channel_path(), "kvo_isdbt_db_get_channelThreeDigitNo_byRmtNum", __LINE__);
  if (!q.opened()) return -1;
  std::string sql = listed("SELECT threedigitNumber", "serviceType=? AND remoconID=?");
  if (!q.prepare(sql.c_str(), {oneseg ? 192 : 1, remote}) || q.step(__LINE__) != SQLITE_ROW)
    return -1;
  put(three_digit, q.col(0));
  return 0;
}

// Filters and sorts as kvo_isdbt_db_get_channelThreeDigitNo_byRmtNum does, so for the same remote
// number and oneseg both take their answer from the head of the same selection.
extern "C" int kvo_isdbt_db_get_channeNo_byRmtNum(int32_t* channel, int32_t remote,
                                                  int32_t oneseg) {
  Query q(channel_path(), "kvo_isdbt_db_get_channeNo_byRmtNum", __LINE__);
  if (!q.opened()) return -1;
  std::string sql = listed("SELECT channelNumber", "(serviceType=?) AND remoconID=?");
  if (!q.prepare(sql.c_str(), {oneseg ? 192 : 1, remote}) || q.step(__LINE__) != SQLITE_ROW)
    return -1;
  put(channel, q.col(0));
  return 0;
}

extern "C" int kvo_isdbt_db_get_fourthdigit_bychinfo(int32_t channel, int32_t three_digit,
                                                     int32_t remote, int32_t* branch) {
  const char* who = "kvo_isdbt_db_get_fourthdigit_bychinfo";
  Query q(channel_path(), who, __LINE__);
  if (!q.opened()) return -1;
  std::string sql =
      listed("SELECT threedigitNumber, remoconID, branchID",
             "serviceType=? AND channelNumber=? AND threedigitNumber=? AND remoconID=?");
  int rc = -1;
  // Only column 2 is handed out; the other two selected columns are already fixed by the
  // condition. Branch stays untouched when no row is found.
  if (q.prepare(sql.c_str(), {list_service_type(true), channel, three_digit, remote}) &&
      q.step(__LINE__) == SQLITE_ROW) {
    put(branch, q.col(2));
    std::printf("%s %d > %d\n", who, __LINE__, q.col(2));
    rc = 0;
  }
  std::printf("[%s:%d] err:%d\n", who, __LINE__, 0);
  return rc;
}

// The reverse lookup of the two readers by remote number: channel and three-digit number go in,
// the remote number comes out. The type again comes from oneseg and not from the current list.
extern "C" int kvo_isdbt_db_get_rmtnumber_byChInfo(int32_t* remote, int32_t oneseg, int32_t channel,
                                                   int32_t three_digit) {
  Query q(channel_path(), "kvo_isdbt_db_get_rmtnumber_byChInfo", __LINE__);
  if (!q.opened()) return -1;
  std::string sql =
      listed("SELECT remoconID", "serviceType=? AND channelNumber=? AND threedigitNumber=?");
  if (!q.prepare(sql.c_str(), {oneseg ? 192 : 1, channel, three_digit}) ||
      q.step(__LINE__) != SQLITE_ROW)
    return -1;
  put(remote, q.col(0));
  return 0;
}

// The position is counted over the whole current list, from 0, so it can serve as n for
// kvo_isdbt_db_get_videoPIDChannelNumber_byDBindex, which uses the same condition and the same
// loose list type.
extern "C" int kvo_isdbt_db_get_dbIndex_byChInfo(int32_t* position, int32_t* branch,
                                                 int32_t channel, int32_t three_digit) {
  Query q(channel_path(), "kvo_isdbt_db_get_dbIndex_byChInfo", __LINE__);
  if (!q.opened()) return -1;
  std::string sql = listed("SELECT channelNumber, threedigitNumber, branchID", "serviceType=?");
  if (!q.prepare(sql.c_str(), {list_service_type(false)})) return -1;
  int k = 0;
  while (q.step(__LINE__) == SQLITE_ROW) {
    if (q.col(0) == channel && q.col(1) == three_digit) {
      put(branch, q.col(2));
      put(position, k);
      return 0;
    }
    ++k;
  }
  // Without a match the position becomes the number of rows walked: a list of five rows gives 5
  // with a result of -1. find_in_list differs here and sets 0.
  put(position, k);
  return -1;
}

// The loose list type treats each list type other than 0 as one-seg, so n must come from a reader
// that does the same. A position in the strict list can belong to another row set.
extern "C" int kvo_isdbt_db_get_videoPIDChannelNumber_byDBindex(int32_t* video_pid,
                                                                int32_t* channel,
                                                                int32_t* three_digit, int32_t n) {
  const char* who = "kvo_isdbt_db_get_videoPIDChannelNumber_byDBindex";
  Query q(channel_path(), who, __LINE__);
  if (!q.opened()) return -1;
  std::string sql = listed("SELECT videoPID, channelNumber, threedigitNumber", "serviceType=?");
  if (!q.prepare(sql.c_str(), {list_service_type(false)}) || !row_n(q, n, __LINE__)) return -1;
  put(video_pid, q.col(0));
  put(channel, q.col(1));
  put(three_digit, q.col(2));
  std::printf("%s %d > index =%d ivideoPID = %d\n", who, __LINE__, n, q.col(0));
  return 0;
}

// The inner select takes the lowest number among all rows with the same channel and video PID,
// without the type and valid-service tests of the outer one. If that lowest row fails the outer
// tests, nothing is found, even when a higher number would pass.
extern "C" int kvo_isdbt_db_get_minThreedigitNumber_ByVideoPID(int32_t* three_digit,
                                                               int32_t video_pid, int32_t channel) {
  const char* who = "kvo_isdbt_db_get_minThreedigitNumber_ByVideoPID";
  Query q(channel_path(), who, __LINE__);
  if (!q.opened()) return -1;
  std::string sql =
      std::string(
          "SELECT min(threedigitNumber), remoconID, channelNumber, threedigitNumber, branchID, regionID, "
          "channelName, videoPID, _id FROM channels WHERE serviceType=? AND ") +
      kValidService +
      " AND threedigitNumber=(select min(threedigitNumber) from channels f where f.channelNumber "
      "=channels.channelNumber AND f.videoPID = channels.videoPID) AND channelNumber=? AND videoPID=? " +
      kListOrder;
  int rc = -1;
  // min() without GROUP BY returns one row even when nothing matches, with NULL in column 0. A
  // returned row therefore proves nothing by itself, and without the NULL test an absent channel
  // would count as found.
  if (q.prepare(sql.c_str(), {list_service_type(false), channel, video_pid}) &&
      q.step(__LINE__) == SQLITE_ROW && sqlite3_column_type(q.stmt(), 0) != SQLITE_NULL) {
    put(three_digit, q.col(0));
    rc = 0;
  }
  std::printf("[%s:%d] err:%d\n", who, __LINE__, 0);
  return rc;
}

namespace {
// Walks the current list for the first row matching; its position and row.
template <typename Match, typename Take>
int find_in_list(const char* who, int32_t* position, Match match, Take take) {
  // The match and take functions get the Query while it stands on the current row, so they may
  // read its columns but must not step or prepare it. Take runs once, for the matching row only.
  Query q(channel_path(), who, __LINE__);
  if (!q.opened()) return -1;
  std::string sql = listed("SELECT channelNumber, remoconID, threedigitNumber", "serviceType=?");
  if (!q.prepare(sql.c_str(), {list_service_type(false)})) return -1;
  for (int k = 0; q.step(__LINE__) == SQLITE_ROW; ++k) {
    if (match(q)) {
      take(q);
      if (position) *position = k;
      return 0;
    }
  }
  // Position 0 is also a real row, so only the result tells a miss from a hit on the first row. If
  // the file does not open or the statement fails to prepare, the position is not written at all.
  if (position) *position = 0;
  return -1;
}
}  // namespace

// Both the channel and the three-digit number must agree, which keeps apart two channels that use
// the same three-digit number.
extern "C" int kvo_isdbt_db_get_ChInfo_bythreedigitnumberChNo(int32_t* position, int32_t* remote,
                                                              int32_t three_digit,
                                                              int32_t channel) {
  return find_in_list(
      "kvo_isdbt_db_get_ChInfo_bythreedigitnumberChNo", position,
      [&](Query& q) { return q.col(0) == channel && q.col(2) == three_digit; },
      [&](Query& q) { put(remote, q.col(1)); });
}

// Only the three-digit number is compared. When several channels use it, the first in list order
// wins, and the channel is handed out so that the caller can tell which one it was.
extern "C" int kvo_isdbt_db_get_ChInfo_bythreedigitnumber(int32_t* position, int32_t* channel,
                                                          int32_t* remote, int32_t three_digit) {
  return find_in_list(
      "kvo_isdbt_db_get_ChInfo_bythreedigitnumber", position,
      [&](Query& q) { return q.col(2) == three_digit; },
      [&](Query& q) {
        put(channel, q.col(0));
        put(remote, q.col(1));
      });
}

// Counts within the list of the type that oneseg selects, whatever list is current. The position
// fits the readers by index only while the user interface shows that same type.
extern "C" int kvo_isdbt_db_get_dbIndex_onesegIndex(int32_t* position, int32_t channel,
                                                    int32_t three_digit, int32_t oneseg) {
  Query q(channel_path(), "kvo_isdbt_db_get_dbIndex_onesegIndex", __LINE__);
  if (!q.opened()) return -1;
  std::string sql = listed("SELECT channelNumber, threedigitNumber", "serviceType=?");
  if (!q.prepare(sql.c_str(), {oneseg ? 192 : 1})) return -1;
  for (int k = 0; q.step(__LINE__) == SQLITE_ROW; ++k) {
    if (q.col(0) == channel && q.col(1) == three_digit) {
      put(position, k);
      return 0;
    }
  }
  put(position, 0);
  return -1;
}

// No service type is asked for, so the first valid row of either type gives the name. The buffer
// must hold KVO_UI_NAME_SIZE bytes, since copy_text clears that whole length first. The text
// belongs to the statement and is lost with it, hence the copy before returning.
extern "C" int kvo_isdbt_db_get_channel_name(char* dest, int32_t channel, int32_t three_digit) {
  Query q(channel_path(), "kvo_isdbt_db_get_channel_name", __LINE__);
  if (!q.opened()) return -1;
  std::string sql = listed("SELECT channelName", "channelNumber=? AND threedigitNumber=?");
  if (!q.prepare(sql.c_str(), {channel, three_digit}) || q.step(__LINE__) != SQLITE_ROW) return -1;
  kvo::ui::db::copy_text(dest, KVO_UI_NAME_SIZE, sqlite3_column_text(q.stmt(), 0),
                         sqlite3_column_bytes(q.stmt(), 0));
  return 0;
}

// The file is chosen by db_index, 1 for the second path and anything else for the first, and not
// by the current channel index. A file that cannot be opened gives -1, while a failed query gives
// 0 like an empty list.
extern "C" int kvo_isdbt_db_get_channel_count2_byServiceType(int32_t db_index, int32_t oneseg) {
  const char* who = "kvo_isdbt_db_get_channel_count2_byServiceType";
  Query q(kvo::ui::db::kChannelPaths[db_index == 1 ? 1 : 0], who, __LINE__);
  if (!q.opened()) return -1;
  std::string sql = std::string("SELECT count(*) FROM channels WHERE serviceType=? AND ") +
                    kValidService + " " + kListOrder;
  // A busy or locked file is tried again 50 ms later, at most 100 times.
  constexpr int kTries = 100;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    // Preparing can itself meet a lock, and then there is no statement to step, so the code is
    // taken from the connection. Each attempt prepares afresh, which also finalizes the statement
    // of the attempt before.
    int rc = q.prepare(sql.c_str(), {oneseg ? 192 : 1}) ? sqlite3_step(q.stmt())
                                                        : sqlite3_errcode(q.db());
    // count(*) returns a row even for an empty selection, so a list without services arrives here
    // with 0.
    if (rc == SQLITE_ROW) {
      int count = q.col(0);
      std::printf("[%s:%d] count:%d\n", who, __LINE__, count);
      return count;
    }
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
      std::printf("[%s:%d] err:%d\n", who, __LINE__, rc);
      return 0;
    }
    std::printf("[%s:%d] err:%d count :%d\n", who, __LINE__, rc, attempt);
    // The sleeps alone can hold the calling thread for 100 times 50 ms, five seconds in all.
    usleep(50 * 1000);
  }
  std::printf("[%s:%d] still busy after %d tries, count 0\n", who, __LINE__, kTries);
  return 0;
}

// Selects the row by the same five keys as kvo_isdbt_db_get_currentchannelAudioTrackIdx_byIndex,
// so a stored track is read back only while the same kind of list is current. The new track is
// bound first because SET comes before WHERE.
extern "C" int kvo_isdbt_db_set_currentchannelAudioTrackIdx(int32_t track, int32_t service_id,
                                                            int32_t video_pid, int32_t channel,
                                                            int32_t remote) {
  const char* who = "kvo_isdbt_db_set_currentchannelAudioTrackIdx";
  Query q(channel_path(), who, __LINE__);
  if (!q.opened()) return -1;
  if (q.prepare(
          "UPDATE channels SET UsrOpt1=? WHERE serviceType=? AND serviceID=? AND videoPID=? AND "
          "channelNumber=? AND remoconID=?",
          {track, list_service_type(false), service_id, video_pid, channel, remote})) {
    std::printf("%s %d >> %d %d %d %d %d\n", who, 4313, track, service_id, video_pid, channel,
                remote);
    int rc = sqlite3_step(q.stmt());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
      std::printf("[%s:%d] ERROR : %d\n", who, __LINE__, rc);
  }
  return 0;
}

// Takes both counts from the file named by db_index. A count of -1, from a file that did not open,
// is stored as 0, so the stored counts are never negative. Each count may wait out its own retries
// on a locked file.
extern "C" void KVO_UI_ISDBT_Update_ChannelCount(int32_t db_index) {
  int full = kvo_isdbt_db_get_channel_count2_byServiceType(db_index, 0);
  int one = kvo_isdbt_db_get_channel_count2_byServiceType(db_index, 1);
  KVO_UI_ISDBT_Store_ChannelCounts(full < 1 ? 0 : full, one < 1 ? 0 : one);
}
