// The in-memory channel and service lists and their flushes into the
// channels and services tables.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/kvo_memory.h"
#include "common/kvo_ts_packet.h"
#include "si/db/channel_db.h"
#include "si/db/sql_runner.h"

using kvo::si::db::sqlf;
using kvo::si::db::Transaction;

// Keeps two channel lists and two service lists in memory, picked by an index of 0 or 1, and
// writes them to the channels and services tables. Insert adds a record that holds little more
// than its key (channel, country, service ID), and the Update functions find it by that key and
// fill it in as the SI data arrives. CheckDone tells whether enough has been learnt, and
// DropIncomplete removes what has not. UpdateSQLfile hands a list to flush, which replaces the
// stored rows in one transaction and, for service ID -1, empties the list. The Modify functions at
// the end bypass the lists and change stored rows directly.
KVOISDBT_MsgList* g_pChannelMsg[2] = {nullptr, nullptr};
// The same index selects the matching channel and service list: DropIncomplete removes a service
// from both, so a service's two records must be inserted under the same index.
KVOISDBT_MsgList* g_pServiceMsg[2] = {nullptr, nullptr};

namespace {

// Returns true for an index that must not be used, so callers leave before touching the
// two-element arrays. What they then return differs from function to function (0, 1, -1 or a null
// pointer).
bool bad_index(int index, const char* who) {
  if (index < 0 || index > 1) {
    std::printf("[%s] Error index is %d", who, index);
    return true;
  }
  return false;
}

// Copies all kNameUnits units whatever the length of the text, so the source must be a full-size
// buffer and not just a short terminated string. The result comes from KVO_malloc and has to go
// back through KVO_free; it is null when the allocation fails.
uint16_t* copy_name(const uint16_t* name) {
  auto* buffer = static_cast<uint16_t*>(KVO_malloc(kNameUnits * sizeof(uint16_t)));
  if (buffer) std::memcpy(buffer, name, kNameUnits * sizeof(uint16_t));
  return buffer;
}

// Counts the units before the terminating zero and stops at kNameUnits, so a name that fills its
// buffer without a terminator is still measured without reading past the end.
int name_units(const uint16_t* name) {
  int n = 0;
  while (n < kNameUnits && name[n]) ++n;
  return n;
}

// The record comes from new and its name from KVO_malloc, so each is released by its own
// counterpart. The name must go first, as the record holds the pointer to it.
void free_channel(KVOISDBT_ChannelDB_Record* r) {
  if (!r) return;
  if (r->name) KVO_free(r->name);
  delete r;
}

void free_service(KVOISDBT_ServiceDB_Record* r) {
  if (!r) return;
  if (r->name) KVO_free(r->name);
  delete r;
}

// Works for both record types because they share these three field names. The int arguments are
// cast to the fields' unsigned type, so -1 is compared as 4294967295 and does not act as a
// wildcard.
template <typename Record>
bool key_is(const Record* r, int channel, int country, int service_id) {
  return r->channel_number == static_cast<uint32_t>(channel) &&
         r->country_code == static_cast<uint32_t>(country) &&
         r->service_id == static_cast<uint32_t>(service_id);
}

// Returns the first record with the full key, or null. The Insert functions refuse a key already
// listed, so there is no second match to consider. The pointer still belongs to the list.
template <typename Record>
Record* find(KVOISDBT_MsgList* list, const char* who, int index, int channel, int country,
             int service_id) {
  Record* found = nullptr;
  KVOISDBT_MsgList_Walk(list, who, index, [&](void* p) {
    auto* r = static_cast<Record*>(p);
    if (r && key_is(r, channel, country, service_id)) {
      found = r;
      // True ends the walk at the match; false in the other case lets it go on to the next record.
      return true;
    }
    return false;
  });
  return found;
}

// Applies fn to every record of one channel and country, whatever the service ID, for values that
// hold for the whole channel such as its BER average or area code. The result is 1 only when the
// walk itself returns a negative value; callers pass it on unchanged.
template <typename Record, typename Fn>
int for_channel(KVOISDBT_MsgList* list, const char* who, int index, int channel, int country,
                Fn fn) {
  int rc = KVOISDBT_MsgList_Walk(list, who, index, [&](void* p) {
    auto* r = static_cast<Record*>(p);
    if (r && r->channel_number == static_cast<uint32_t>(channel) &&
        r->country_code == static_cast<uint32_t>(country))
      fn(r);
    // False even after a match, because the other services of the channel need the value too.
    return false;
  });
  return rc < 0 ? 1 : 0;
}

// Channel lookup behind the per-service Update functions. A bad index and a missing record both
// give null, so callers have one case to test.
KVOISDBT_ChannelDB_Record* channel_rec(int index, int channel, int country, int service_id,
                                       const char* who) {
  if (bad_index(index, who)) return nullptr;
  return find<KVOISDBT_ChannelDB_Record>(g_pChannelMsg[index], who, index, channel, country,
                                         service_id);
}

KVOISDBT_ServiceDB_Record* service_rec(int index, int channel, int country, int service_id,
                                       const char* who) {
  if (bad_index(index, who)) return nullptr;
  return find<KVOISDBT_ServiceDB_Record>(g_pServiceMsg[index], who, index, channel, country,
                                         service_id);
}

void bind_name(sqlite3_stmt* s, int param, const uint16_t* name) {
  // A service whose name never arrived is stored with an SQL NULL and not with an empty text.
  if (!name) {
    sqlite3_bind_null(s, param);
    return;
  }
  // SQLite takes the length in bytes, hence two per UTF-16 unit: a name of 5 units is bound as 10
  // bytes. SQLITE_TRANSIENT makes SQLite take its own copy, so the record may be freed afterwards.
  sqlite3_bind_text16(s, param, name, name_units(name) * 2, SQLITE_TRANSIENT);
}

// The first DELETE of a flush, run with the busy retry of the runner.
void flush_delete(Transaction& t, sqlite3* db, const std::string& sql) {
  kvo::si::db::exec_in(t, db, sql);
}

// Prints the two raw blocks of a channel; flush lets it run at most once, for the first record it
// handles.
void delivery_log(int index, const KVOISDBT_ChannelDB_Record* r) {
  // The block counts as present only when byte 0 is 1. Bytes 2 and 3 form a 16-bit value with the
  // low byte first: 0x34 followed by 0x12 is printed as 4660 (0x1234).
  const uint8_t* a = r->affiliation;
  if (a[0] == 1)
    std::printf("[%s][%d] DescEBD - %d %d %d %d %d \n", "KVOISDBT_ChannelDB_UpdateSQLfile", index,
                a[0], a[2] | (a[3] << 8), a[4], a[5], a[6]);
  else
    std::printf("[%s][%d] DescEBD - not exist \n", "KVOISDBT_ChannelDB_UpdateSQLfile", index);
  // Byte 4 gives the number of entries and the entries start at byte 5. With the limit of 58 the
  // last index read is 5 + 57 = 62, which stays inside the 64 bytes that UpdateFrequency fills at
  // most, even if the count byte says 255.
  int n = std::min<int>(r->frequency[4], 58);
  std::printf("[%s][%d] TDSD(%d) = ", "KVOISDBT_ChannelDB_UpdateSQLfile", index, n);
  for (int i = 0; i < n; ++i) std::printf("%02d ", r->frequency[5 + i]);
  std::printf("\n");
}

// Converts the unsigned fields for the %d places of the statements. A field of 0xFFFFFFFF, as
// Insert sets for the logo IDs, thus reaches the table as -1.
int i(uint32_t v) { return static_cast<int>(v); }

// Inserts one row and returns whether it went in. The 19 integers are formatted into the text in
// column order, so a column added to the list needs its %d and its argument at the same position.
// The caption PID goes to stPID and the superimpose PID to siPID; branchID, preset and UsrOpt1 are
// written as 0, so a branch ID set earlier by ModifyBranchIDtoSQLfile does not survive a rewrite
// of the row.
bool write_channel(sqlite3* db, int index, const KVOISDBT_ChannelDB_Record* r) {
  std::string sql = sqlf(
      "INSERT INTO channels ( channelNumber, countryCode, audioPID, videoPID, stPID, siPID, "
      "PMT_PID, remoconID, branchID, serviceType, serviceID, regionID, threedigitNumber, "
      "TStreamID, berAVG, preset, networkID, areaCode, UsrOpt1, frequency, affiliationID, "
      "channelName) VALUES (%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, "
      "%d, %d, ?, ?, ?)",
      i(r->channel_number), i(r->country_code), i(r->audio_pid), i(r->video_pid), i(r->caption_pid),
      i(r->superimpose_pid), i(r->pmt_pid), i(r->remocon_id), 0, i(r->service_type),
      i(r->service_id), i(r->region_id), i(r->three_digit), i(r->ts_id), i(r->ber_avg), 0,
      i(r->network_id), i(r->area_code), 0);
  sqlite3_stmt* s = kvo::si::db::prepare(db, sql);
  bool ok = false;
  if (s) {
    // Only the blobs and the name are bound, numbered by their question marks: frequency,
    // affiliationID, then channelName. The whole arrays are stored, including bytes beyond the
    // length last copied in.
    sqlite3_bind_blob(s, 1, r->frequency, sizeof r->frequency, SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, r->affiliation, sizeof r->affiliation, SQLITE_TRANSIENT);
    bind_name(s, 3, r->name);
    // An INSERT yields no rows, so SQLITE_DONE is the one result that means success. A statement
    // that could not be prepared leaves ok false as well.
    ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
  }
  if (!ok)
    std::printf("[%s:%d] err:[%s]\n", "KVOISDBT_ChannelDB_UpdateSQLfile", __LINE__,
                sqlite3_errmsg(db));
  std::printf("[%s][%d] INSERT Ch(%d) Country(%d) ServiceID(%d) \n",
              "KVOISDBT_ChannelDB_UpdateSQLfile", index, i(r->channel_number), i(r->country_code),
              i(r->service_id));
  return ok;
}

// Inserts one service row, with the same positional rule as write_channel. The name is the single
// question mark in the middle of the values, which makes it parameter 1 although 15 formatted
// values stand before it.
bool write_service(sqlite3* db, const KVOISDBT_ServiceDB_Record* r) {
  std::string sql = sqlf(
      "INSERT INTO services (uiCurrentChannelNumber, uiCurrentCountryCode, ucVersionNum, "
      "usNetworkId, uiTStreamID, usOrig_Net_ID, usServiceID, PMT_PID, remocon_ID, enType, "
      "fEIT_Schedule, fEIT_PresentFollowing, fCA_Mode_free, fAllowCountry, ucNameLen, "
      "strServiceName, uiVideo_PID, ucVideo_IsScrambling, ucAudio_StreamType, "
      "ucVideo_StreamType, uiPCR_PID, uiTotalAudio_PID, ucLastTableID, uiLogicalChannel, "
      "usTotalCntSubtLang, uiTeletext_PID, ucCount_Teletext_Info, ucPMTVersionNum, "
      "ucSDTVersionNum, preset, DWNL_ID, LOGO_ID) VALUES (%d, %d, %d, %d, %d, %d, %d, %d, %d, "
      "%d, %d, %d, %d, %d, %d, ?, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, "
      "%d)",
      i(r->channel_number), i(r->country_code), i(r->pat_version), i(r->network_id), i(r->ts_id),
      i(r->original_network_id), i(r->service_id), i(r->pmt_pid), i(r->remocon_id),
      i(r->service_type), i(r->eit_schedule), i(r->eit_present_following), i(r->free_ca_mode),
      i(r->allow_country), i(r->name_length), i(r->video_pid), i(r->video_scrambling),
      i(r->audio_stream_type), i(r->video_stream_type), i(r->pcr_pid), i(r->audio_count),
      i(r->last_table_id), i(r->logical_channel), i(r->caption_count), i(r->teletext_pid),
      i(r->teletext_count), i(r->pmt_version), i(r->sdt_version), i(r->preset), i(r->dwnl_id),
      i(r->logo_id));
  sqlite3_stmt* s = kvo::si::db::prepare(db, sql);
  bool ok = false;
  if (s) {
    bind_name(s, 1, r->name);
    ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
  }
  if (!ok)
    std::printf("[%s:%d] err:[%s]\n", "KVOISDBT_ServiceDB_UpdateSQLfile", __LINE__,
                sqlite3_errmsg(db));
  return ok;
}

// The shared walk of both flushes.
template <typename Record, typename Write>
int flush(KVOISDBT_MsgList* list, int index, sqlite3* db, int channel, int country, int service_id,
          const char* who, const char* delete_all, const char* delete_one,
          void (*free_record)(Record*), Write write) {
  // A service ID of -1 selects draining: every record is popped, and the rows of the whole channel
  // are replaced. Any other value rewrites the row of that one service and leaves its record in
  // the list.
  bool drain = service_id == -1;
  int n;
  if (drain) {
    // The count is taken once, before anything is popped, and bounds the loop below.
    n = KVOISDBT_MsgList_Count(list);
    std::printf("[%s][%d] iKVOMsgCount(%d) \n", who, index, n);
    // An empty list ends here, before the transaction and the DELETE, so rows stored earlier for
    // the channel stay as they are.
    if (n <= 0) return 0;
  } else {
    std::printf("[%s][%d] iKVOMsgCount(%d) \n", who, index, 1);
    n = 1;
  }
  Transaction t(db, who);
  // This test has to come before the first Pop: once records are taken out they are freed below
  // and could not be offered to a later flush.
  if (!t.active()) return -1;  // the records stay for another flush
  bool first = true;
  for (int k = 0; k < n; ++k) {
    Record* r = drain ? static_cast<Record*>(KVOISDBT_MsgList_Pop(list))
                      : find<Record>(list, who, index, channel, country, service_id);
    // Null means that the list ran out early, or that the single service asked for is not listed.
    // In the latter case nothing is deleted or written.
    if (!r) continue;
    bool same_channel = r->channel_number == static_cast<uint32_t>(channel) &&
                        r->country_code == static_cast<uint32_t>(country);
    // Remembers the flag before it is cleared, so that write can tell the first record from the
    // later ones.
    bool was_first = first;
    // The old rows are deleted once, ahead of the first INSERT. Repeating the channel-wide DELETE
    // for a later record would remove the rows this same flush has just written: with services
    // 1024 and 1025, only 1025 would be left.
    if (first) {
      first = false;
      if (drain && same_channel)
        flush_delete(t, db, sqlf(delete_all, channel, country));
      else if (!drain && key_is(r, channel, country, service_id))
        flush_delete(t, db, sqlf(delete_one, channel, country, service_id));
    }
    // Only records of the requested channel with service type 1 or 192 become rows, and a drain
    // also skips service ID 0. For example, a record of type 2 is taken from the list in a drain
    // but not stored.
    bool wanted =
        same_channel &&
        (drain ? r->service_id != 0 : r->service_id == static_cast<uint32_t>(service_id)) &&
        (r->service_type == 1 || r->service_type == 192);
    // A failed INSERT marks the transaction and the loop carries on, so the remaining records of a
    // drain are still popped and freed.
    if (wanted && !write(r, was_first)) t.fail();
    // Pop handed the record over to this function, so it is freed whether or not it was written.
    // In the single case the list still owns it.
    if (drain) free_record(r);
  }
  // Failures inside the loop are reported only through here: 0 when the commit succeeds, -1
  // otherwise.
  return t.commit() ? 0 : -1;
}

}  // namespace

// ------------------------------------------------------------------ channels

int KVOISDBT_ChannelDB_Init() {
  // Creates only the lists that are missing, so a repeated call keeps the existing ones with their
  // records.
  for (auto& l : g_pChannelMsg)
    if (!l) l = KVOISDBT_MsgList_Create(kChannelListCapacity);
  return 0;
}

// Frees the records, then the list, and clears the pointer so that a later Init creates the list
// anew. Record pointers obtained through ChannelDB_GetChannelData are invalid afterwards.
int KVOISDBT_ChannelDB_DeInit() {
  for (auto& l : g_pChannelMsg) {
    if (!l) continue;
    while (void* r = KVOISDBT_MsgList_Pop(l))
      free_channel(static_cast<KVOISDBT_ChannelDB_Record*>(r));
    KVOISDBT_MsgList_Destroy(l);
    l = nullptr;
  }
  return 0;
}

int KVOISDBT_ChannelDB_Insert(int index, const ISDBT_SI_STATE* si) {
  // A bad index, missing SI state and a key already listed all return 0, the same as success, so
  // the result does not show whether a record was added.
  if (bad_index(index, "KVOISDBT_ChannelDB_Insert") || !si) return 0;
  // One record per key: a service met again (a partial-reception service is
  // also in the service list) keeps what it collected.
  if (find<KVOISDBT_ChannelDB_Record>(g_pChannelMsg[index], "KVOISDBT_ChannelDB_Insert", index,
                                      si->channel_number, si->country_code, si->service_id))
    return 0;
  // The braces value-initialise the record, so a PID not learnt yet reads 0, which is what
  // streams_known tests for.
  auto* r = new KVOISDBT_ChannelDB_Record{};
  r->channel_number = static_cast<uint32_t>(si->channel_number);
  r->country_code = static_cast<uint32_t>(si->country_code);
  r->service_id = si->service_id;
  // The list owns the record only if the append succeeds; when it is refused, the record has to be
  // freed here.
  if (!KVOISDBT_MsgList_Append(g_pChannelMsg[index], r)) free_channel(r);
  return 0;
}

int KVOISDBT_ChannelDB_Clear(int index) {
  if (bad_index(index, "KVOISDBT_ChannelDB_Clear")) return -1;
  while (void* r = KVOISDBT_MsgList_Pop(g_pChannelMsg[index]))
    free_channel(static_cast<KVOISDBT_ChannelDB_Record*>(r));
  return 0;
}

// Gives access to the record inside the list, not to a copy. The pointer must not be kept across
// Clear, DeInit, DropIncomplete or a draining flush, since those can free the record.
KVOISDBT_ChannelDB_Record* ChannelDB_GetChannelData(int index, int channel, int country,
                                                    int service_id) {
  return channel_rec(index, channel, country, service_id, "ChannelDB_GetChannelData");
}

namespace {

// The service's PMT and every stream PID have been learnt (an absent stream
// is recorded as such, not left at 0).
bool streams_known(const KVOISDBT_ChannelDB_Record* r) {
  return r->pmt_pid && r->audio_pid && r->video_pid && r->caption_pid && r->superimpose_pid;
}

}  // namespace

// Returns 0 when the record is complete and 1 when something is still missing, including the
// record itself. Besides the PIDs it asks for a service type, which UpdateName sets.
int KVOISDBT_ChannelDB_CheckDoneUpdateInfo(int index, int channel, int country, int service_id) {
  auto* r =
      channel_rec(index, channel, country, service_id, "KVOISDBT_ChannelDB_CheckDoneUpdateInfo");
  if (!r) return 1;
  if (streams_known(r) && r->service_type) return 0;
  std::printf("[%s][%d] (%d) -> %d %d %d %d %d %d \n", "KVOISDBT_ChannelDB_CheckDoneUpdateInfo",
              index, service_id, i(r->pmt_pid), i(r->audio_pid), i(r->video_pid), i(r->caption_pid),
              i(r->superimpose_pid), i(r->service_type));
  return 1;
}

// Removes the channel's records whose stream PIDs are not all known, or all of its records when
// `all` is set, together with their service records. Returns the number of channel records
// removed; service records are not counted.
int KVOISDBT_ChannelDB_DropIncomplete(int index, int channel, int country, int all) {
  const char* who = "KVOISDBT_ChannelDB_DropIncomplete";
  if (bad_index(index, who)) return 0;
  auto mine = [&](const auto* r) {
    return r->channel_number == static_cast<uint32_t>(channel) &&
           r->country_code == static_cast<uint32_t>(country);
  };
  // Each list goes round once: every record is taken from the head and put
  // back at the tail unless it leaves, so the order stays.
  std::vector<uint32_t> dropped;
  KVOISDBT_MsgList* channels = g_pChannelMsg[index];
  // The count is fixed before the loop, since records put back would otherwise be met again. With
  // A, B, C and B incomplete, the list goes B C A, then C A, then A C: three steps, and the order
  // is kept.
  for (int k = KVOISDBT_MsgList_Count(channels); k > 0; --k) {
    auto* r = static_cast<KVOISDBT_ChannelDB_Record*>(KVOISDBT_MsgList_Pop(channels));
    if (!r) break;
    if (mine(r) && (all || !streams_known(r))) {
      std::printf("[%s][%d] Ch(%d) ServiceID(%d) not stored: PMT_PID(%d) Audio(%d) Video(%d) \n",
                  who, index, channel, i(r->service_id), i(r->pmt_pid), i(r->audio_pid),
                  i(r->video_pid));
      // The ID has to be saved before the record is freed; the second loop uses it to find the
      // matching service records.
      dropped.push_back(r->service_id);
      free_channel(r);
    } else if (!KVOISDBT_MsgList_Append(channels, r)) {
      // The record is already off the list, so if it cannot be put back nothing else owns it and
      // it is freed.
      free_channel(r);
    }
  }
  KVOISDBT_MsgList* services = g_pServiceMsg[index];
  for (int k = KVOISDBT_MsgList_Count(services); k > 0; --k) {
    auto* r = static_cast<KVOISDBT_ServiceDB_Record*>(KVOISDBT_MsgList_Pop(services));
    if (!r) break;
    const bool listed = std::find(dropped.begin(), dropped.end(), r->service_id) != dropped.end();
    // The service ID alone is not enough, because another channel in the list may use the same
    // one; mine() confines the removal to this channel and country. With `all` set, a service
    // record goes even if it had no channel record.
    if (mine(r) && (all || listed))
      free_service(r);
    else if (!KVOISDBT_MsgList_Append(services, r))
      free_service(r);
  }
  return static_cast<int>(dropped.size());
}

// Returns 0 whether or not the record exists, unlike UpdatePMTPID and the other updates below that
// answer 1 for a missing record.
int KVOISDBT_ChannelDB_UpdateNetworkID(int index, int channel, int country, int service_id,
                                       int network_id) {
  if (auto* r =
          channel_rec(index, channel, country, service_id, "KVOISDBT_ChannelDB_UpdateNetworkID"))
    r->network_id = static_cast<uint32_t>(network_id);
  return 0;
}

int KVOISDBT_ChannelDB_UpdateRemoconID(int index, int channel, int country, int service_id,
                                       int remocon_id, int region_id, int three_digit) {
  if (auto* r =
          channel_rec(index, channel, country, service_id, "KVOISDBT_ChannelDB_UpdateRemoconID")) {
    r->remocon_id = static_cast<uint32_t>(remocon_id);
    r->region_id = static_cast<uint32_t>(region_id);
    r->three_digit = static_cast<uint32_t>(three_digit);
  }
  return 0;
}

int KVOISDBT_ChannelDB_UpdatePMTPID(int index, int channel, int country, int service_id,
                                    int pmt_pid) {
  auto* r = channel_rec(index, channel, country, service_id, "KVOISDBT_ChannelDB_UpdatePMTPID");
  if (!r) return 1;
  r->pmt_pid = static_cast<uint32_t>(pmt_pid);
  return 0;
}

int KVOISDBT_ChannelDB_UpdatePIDs(int index, int channel, int country, int service_id,
                                  const ISDBT_SI_STATE* si) {
  auto* r = channel_rec(index, channel, country, service_id, "KVOISDBT_ChannelDB_UpdatePIDs");
  if (!r || !si) return 1;
  // Only the first audio stream goes into the channel record; the number of audio streams is kept
  // in the service record by UpdatePMTInfo.
  r->audio_pid = si->audio[0].pid;
  r->video_pid = si->video_pid;
  r->caption_pid = si->caption_pid;
  r->superimpose_pid = si->superimpose_pid;
  return 0;
}

int KVOISDBT_ChannelDB_UpdateTStreamID(int index, int channel, int country, int service_id,
                                       int ts_id) {
  auto* r = channel_rec(index, channel, country, service_id, "KVOISDBT_ChannelDB_UpdateTStreamID");
  if (!r) return 1;
  r->ts_id = static_cast<uint32_t>(ts_id);
  return 0;
}

int KVOISDBT_ChannelDB_UpdateName(int index, int channel, int country, int service_id,
                                  const uint16_t* name, int service_type) {
  auto* r = channel_rec(index, channel, country, service_id, "KVOISDBT_ChannelDB_UpdateName");
  if (!r) return 1;
  // The service type follows each call, while the name is taken once: the first one copied stays.
  // If that copy failed, name is still null and the next call tries again.
  r->service_type = static_cast<uint32_t>(service_type);
  if (!r->name && name) r->name = copy_name(name);
  return 0;
}

// Sets the value on every service of the channel, since it describes the channel and not a single
// service. A bad index returns 0, like a completed walk.
int KVOISDBT_ChannelDB_UpdateBerAVG(int index, int channel, int country, int value) {
  if (bad_index(index, "KVOISDBT_ChannelDB_UpdateBerAVG")) return 0;
  return for_channel<KVOISDBT_ChannelDB_Record>(
      g_pChannelMsg[index], "KVOISDBT_ChannelDB_UpdateBerAVG", index, channel, country,
      [&](KVOISDBT_ChannelDB_Record* r) { r->ber_avg = static_cast<uint32_t>(value); });
}

int KVOISDBT_ChannelDB_UpdateAreaCode(int index, int channel, int country, int value) {
  if (bad_index(index, "KVOISDBT_ChannelDB_UpdateAreaCode")) return 0;
  return for_channel<KVOISDBT_ChannelDB_Record>(
      g_pChannelMsg[index], "KVOISDBT_ChannelDB_UpdateAreaCode", index, channel, country,
      [&](KVOISDBT_ChannelDB_Record* r) { r->area_code = static_cast<uint32_t>(value); });
}

int KVOISDBT_ChannelDB_UpdateFrequency(int index, int channel, int country, const void* block,
                                       int length) {
  if (bad_index(index, "KVOISDBT_ChannelDB_UpdateFrequency") || !block) return 0;
  // Limits the length to 0..64: 100 becomes 64 and -5 becomes 0. The max must come before the
  // cast, because -5 cast to size_t is a huge number that min would turn into 64, and 64 bytes
  // would be read from the block.
  size_t n = std::min<size_t>(static_cast<size_t>(std::max(length, 0)), 64);
  return for_channel<KVOISDBT_ChannelDB_Record>(
      g_pChannelMsg[index], "KVOISDBT_ChannelDB_UpdateFrequency", index, channel, country,
      [&](KVOISDBT_ChannelDB_Record* r) { std::memcpy(r->frequency, block, n); });
}

int KVOISDBT_ChannelDB_UpdateAffiliationID(int index, int channel, int country, const void* block,
                                           int length) {
  if (bad_index(index, "KVOISDBT_ChannelDB_UpdateAffiliationID") || !block) return 0;
  // The same limits as for the frequency block, here 0..1028, so a length of 2000 copies 1028
  // bytes.
  size_t n = std::min<size_t>(static_cast<size_t>(std::max(length, 0)), 1028);
  return for_channel<KVOISDBT_ChannelDB_Record>(
      g_pChannelMsg[index], "KVOISDBT_ChannelDB_UpdateAffiliationID", index, channel, country,
      [&](KVOISDBT_ChannelDB_Record* r) { std::memcpy(r->affiliation, block, n); });
}

// Looks for the service on the channel in any country. Returns 1 when found and 0 otherwise,
// including for a bad index.
int KVOISDBT_ChannelDB_Get_Exist_ServiceID(int index, int channel, int service_id) {
  if (bad_index(index, "KVOISDBT_ChannelDB_Get_Exist_ServiceID")) return 0;
  int rc = KVOISDBT_MsgList_Walk(
      g_pChannelMsg[index], "KVOISDBT_ChannelDB_Get_Exist_ServiceID \n", index, [&](void* p) {
        auto* r = static_cast<KVOISDBT_ChannelDB_Record*>(p);
        return r && r->channel_number == static_cast<uint32_t>(channel) &&
               r->service_id == static_cast<uint32_t>(service_id);
      });
  return rc == 1 ? 1 : 0;
}

namespace {
// Fetches a value shared by the channel's services from the first record that has it, as some
// records may not have learnt it yet. With network IDs 0, 0 and 32736 in the list, *out becomes
// 32736.
template <typename Get>
int first_nonzero(int index, int channel, int country, uint32_t* out, const char* who, Get get) {
  // Cleared before the index check, so *out is defined on every path. A 0 there means that no
  // value was found; the return value does not tell this apart.
  if (out) *out = 0;
  if (bad_index(index, who)) return 0;
  uint32_t value = 0;
  int rc = KVOISDBT_MsgList_Walk(g_pChannelMsg[index], who, index, [&](void* p) {
    auto* r = static_cast<KVOISDBT_ChannelDB_Record*>(p);
    if (r && r->channel_number == static_cast<uint32_t>(channel) &&
        r->country_code == static_cast<uint32_t>(country) && get(r) != 0) {
      value = get(r);
      return true;
    }
    return false;
  });
  if (out) *out = value;
  return rc < 0 ? 1 : 0;
}
}  // namespace

int KVOISDBT_ChannelDB_Get_NetworkID(int index, int channel, int country, uint32_t* out) {
  return first_nonzero(index, channel, country, out, "KVOISDBT_ChannelDB_Get_NetworkID",
                       [](const KVOISDBT_ChannelDB_Record* r) { return r->network_id; });
}

int KVOISDBT_ChannelDB_Get_TStreamID(int index, int channel, int country, uint32_t* out) {
  return first_nonzero(index, channel, country, out, "KVOISDBT_ChannelDB_Get_TStreamID",
                       [](const KVOISDBT_ChannelDB_Record* r) { return r->ts_id; });
}

// Stores one service, or the whole channel when service_id is -1. Returns 0 on success, -1 when
// the flush fails and 1 when the list does not exist; an index out of range also gives 0.
int KVOISDBT_ChannelDB_UpdateSQLfile(int index, sqlite3* db, int channel, int country,
                                     int service_id) {
  const char* who = "KVOISDBT_ChannelDB_UpdateSQLfile";
  if (index > 1 || index < 0) {
    std::printf("[%s] Error index is %d", who, index);
    return 0;
  }
  if (!g_pChannelMsg[index]) {
    std::printf("[%s][%d] Error g_pChannelMsg is NULL\n", who, index);
    return 1;
  }
  return flush<KVOISDBT_ChannelDB_Record>(
      g_pChannelMsg[index], index, db, channel, country, service_id, who,
      "DELETE FROM channels WHERE channelNumber=%d AND countryCode=%d",
      "DELETE FROM channels WHERE channelNumber=%d AND countryCode=%d AND serviceID=%d",
      free_channel, [&](const KVOISDBT_ChannelDB_Record* r, bool first) {
        // Flush passes true for its first record only, so the delivery blocks are logged once and
        // not for each service.
        if (first) delivery_log(index, r);
        return write_channel(db, index, r);
      });
}

// ------------------------------------------------------------------ services

int KVOISDBT_ServiceDB_Init() {
  for (auto& l : g_pServiceMsg)
    if (!l) l = KVOISDBT_MsgList_Create(kChannelListCapacity);
  return 0;
}

int KVOISDBT_ServiceDB_DeInit() {
  for (auto& l : g_pServiceMsg) {
    if (!l) continue;
    while (void* r = KVOISDBT_MsgList_Pop(l))
      free_service(static_cast<KVOISDBT_ServiceDB_Record*>(r));
    KVOISDBT_MsgList_Destroy(l);
    l = nullptr;
  }
  return 0;
}

int KVOISDBT_ServiceDB_Insert(int index, const ISDBT_SI_STATE* si) {
  // A bad index gives 1 here, whereas KVOISDBT_ChannelDB_Insert gives 0.
  if (bad_index(index, "KVOISDBT_ServiceDB_Insert")) return 1;
  if (!si) return 0;
  if (find<KVOISDBT_ServiceDB_Record>(g_pServiceMsg[index], "KVOISDBT_ServiceDB_Insert", index,
                                      si->channel_number, si->country_code, si->service_id))
    return 0;
  auto* r = new KVOISDBT_ServiceDB_Record{};
  r->channel_number = static_cast<uint32_t>(si->channel_number);
  r->country_code = static_cast<uint32_t>(si->country_code);
  r->ts_id = si->transport_stream_id;
  r->service_id = si->service_id;
  r->pmt_pid = si->pmt_pid;
  r->service_type = si->service_type;
  // Marks both logo IDs as not known, since 0 could be a real ID. They are stored as -1 unless
  // UpdateLogoID replaces them first.
  r->dwnl_id = 0xFFFFFFFFu;
  r->logo_id = 0xFFFFFFFFu;
  // Logged for list 0 only, and before the append, so the count printed does not include the new
  // record.
  if (index == 0)
    std::printf("[%s][%d] count(%d) ch(%d) country(%d) serviceid(%d) \n",
                "KVOISDBT_ServiceDB_Insert", index, KVOISDBT_MsgList_Count(g_pServiceMsg[index]),
                si->channel_number, si->country_code, si->service_id);
  if (!KVOISDBT_MsgList_Append(g_pServiceMsg[index], r)) free_service(r);
  return 0;
}

int KVOISDBT_ServiceDB_Clear(int index) {
  if (bad_index(index, "KVOISDBT_ServiceDB_Clear")) return -1;
  while (void* r = KVOISDBT_MsgList_Pop(g_pServiceMsg[index]))
    free_service(static_cast<KVOISDBT_ServiceDB_Record*>(r));
  return 0;
}

KVOISDBT_ServiceDB_Record* ServiceDB_GetServiceData(int index, int channel, int country,
                                                    int service_id) {
  return service_rec(index, channel, country, service_id, "ServiceDB_GetServiceData");
}

// Returns 0 when complete and 1 otherwise. The fields come from different steps: video and PCR PID
// from UpdatePMTInfo, network and remocon ID from UpdateName, so both must have run for the record
// to pass.
int KVOISDBT_ServiceDB_CheckDoneUpdateInfo(int index, int channel, int country, int service_id) {
  auto* r =
      service_rec(index, channel, country, service_id, "KVOISDBT_ServiceDB_CheckDoneUpdateInfo");
  if (r && r->pmt_pid && r->video_pid && r->pcr_pid && r->ts_id && r->network_id && r->remocon_id)
    return 0;
  return 1;
}

int KVOISDBT_ServiceDB_UpdateSDTInfo(int index, int channel, int country, int service_id,
                                     const ISDBT_SI_STATE* si) {
  auto* r = service_rec(index, channel, country, service_id, "KVOISDBT_ServiceDB_UpdateSDTInfo");
  // A missing record or missing SI state leaves everything unchanged, and the caller still gets 0.
  if (r && si) {
    r->ts_id = si->transport_stream_id;
    r->original_network_id = si->original_network_id;
    r->eit_schedule = si->eit_schedule_flag;
    r->eit_present_following = si->eit_present_following_flag;
    r->free_ca_mode = si->free_CA_mode;
    r->sdt_version = si->sdt_version;
  }
  return 0;
}

int KVOISDBT_ServiceDB_UpdatePMTInfo(int index, int channel, int country, int service_id,
                                     const ISDBT_SI_STATE* si) {
  auto* r = service_rec(index, channel, country, service_id, "KVOISDBT_ServiceDB_UpdatePMTInfo");
  if (r && si) {
    r->allow_country = 0;
    r->video_pid = si->video_pid;
    r->video_scrambling = 0;
    r->audio_stream_type = si->audio[0].stream_type;
    r->video_stream_type = si->video_stream_type;
    r->pcr_pid = si->pcr_pid;
    r->audio_count = si->audio_count;
    // Only presence is recorded, not a number of languages: 1 when the caption PID is a stream
    // PID, otherwise 0.
    r->caption_count = kvo::ts::is_stream_pid(si->caption_pid) ? 1 : 0;
    r->last_table_id = 0;
    r->teletext_pid = si->type08_pid;
    // Both 0 and 0xFFFF count as no stream here. A PID of 0x130 gives 1, while 0xFFFF gives 0
    // although teletext_pid still holds 0xFFFF.
    r->teletext_count = si->type08_pid != 0 && si->type08_pid != 0xFFFF ? 1 : 0;
    r->pmt_version = si->pmt_version;
    r->preset = 0;
  }
  return 0;
}

int KVOISDBT_ServiceDB_UpdateName(int index, int channel, int country, int service_id,
                                  const uint16_t* name, const ISDBT_SI_STATE* si) {
  auto* r = service_rec(index, channel, country, service_id, "KVOISDBT_ServiceDB_UpdateName");
  if (r && si) {
    // The network and remocon IDs are refreshed on each call; the name and its length are set only
    // while the record has no name.
    r->network_id = si->network_id;
    r->remocon_id = si->remote_control_key_id;
    if (!r->name && name) {
      r->name = copy_name(name);
      r->name_length = static_cast<uint32_t>(name_units(name));
    }
  }
  return 0;
}

int KVOISDBT_ServiceDB_UpdateLogoID(int index, int channel, int country, int service_id,
                                    int dwnl_id, int logo_id) {
  if (auto* r =
          service_rec(index, channel, country, service_id, "KVOISDBT_ServiceDB_UpdateLogoID")) {
    r->dwnl_id = static_cast<uint32_t>(dwnl_id);
    r->logo_id = static_cast<uint32_t>(logo_id);
  }
  return 0;
}

int KVOISDBT_ServiceDB_UpdateLogicalChannel(int index, int channel, int country, int service_id,
                                            int logical_channel) {
  if (auto* r = service_rec(index, channel, country, service_id,
                            "KVOISDBT_ServiceDB_UpdateLogicalChannel"))
    r->logical_channel = static_cast<uint32_t>(logical_channel);
  return 0;
}

int KVOISDBT_ServiceDB_UpdatePATVersion(int index, int channel, int country, int service_id,
                                        int version) {
  if (auto* r =
          service_rec(index, channel, country, service_id, "KVOISDBT_ServiceDB_UpdatePATVersion"))
    r->pat_version = static_cast<uint32_t>(version);
  return 0;
}

int KVOISDBT_ServiceDB_UpdatePMTPID(int index, int channel, int country, int service_id,
                                    int pmt_pid) {
  if (auto* r = service_rec(index, channel, country, service_id, "KVOISDBT_ServiceDB_UpdatePMTPID"))
    r->pmt_pid = static_cast<uint32_t>(pmt_pid);
  return 0;
}

// Writes the PMT PIDs and service IDs of a channel at matching positions of the two arrays, either
// of which may be null. The capacity is not passed in, so the caller must provide room for every
// record of the channel, as counted by GetPMTCount with the same index and channel. The return
// value is 0 in every case and is not a count.
int KVOISDBT_ServiceDB_GetPMTPID(int index, int channel, uint16_t* pmt_pids,
                                 uint16_t* service_ids) {
  if (bad_index(index, "KVOISDBT_ServiceDB_GetPMTPID")) return 0;
  if (KVOISDBT_MsgList_Count(g_pServiceMsg[index]) <= 0) {
    std::printf("[%s][%d] Error can't found service data(%d)\n", "KVOISDBT_ServiceDB_GetPMTPID",
                index, channel);
    return 0;
  }
  int n = 0;
  KVOISDBT_MsgList_Walk(g_pServiceMsg[index], "KVOISDBT_ServiceDB_GetPMTPID", index, [&](void* p) {
    auto* r = static_cast<KVOISDBT_ServiceDB_Record*>(p);
    if (r && r->channel_number == static_cast<uint32_t>(channel)) {
      if (pmt_pids) pmt_pids[n] = static_cast<uint16_t>(r->pmt_pid);
      if (service_ids) service_ids[n] = static_cast<uint16_t>(r->service_id);
      ++n;
    }
    // False keeps the walk going, as all services of the channel are wanted.
    return false;
  });
  return 0;
}

// Counts the channel's service records in any country, the same selection as GetPMTPID. A bad
// index or a negative walk result gives 0.
int KVOISDBT_ServiceDB_GetPMTCount(int index, int channel) {
  if (bad_index(index, "KVOISDBT_ServiceDB_GetPMTCount")) return 0;
  int n = 0;
  int rc = KVOISDBT_MsgList_Walk(g_pServiceMsg[index], "KVOISDBT_ServiceDB_GetPMTCount", index,
                                 [&](void* p) {
                                   auto* r = static_cast<KVOISDBT_ServiceDB_Record*>(p);
                                   if (r && r->channel_number == static_cast<uint32_t>(channel))
                                     ++n;
                                   return false;
                                 });
  return rc < 0 ? 0 : n;
}

// Sets the version on all service records of the channel, in any country; UpdatePATVersion does so
// for a single service.
int KVOISDBT_ServiceDB_SetPatVersion(int index, int channel, int version) {
  if (bad_index(index, "KVOISDBT_ServiceDB_SetPatVersion")) return 0;
  KVOISDBT_MsgList_Walk(g_pServiceMsg[index], "KVOISDBT_ServiceDB_SetPatVersion", index,
                        [&](void* p) {
                          auto* r = static_cast<KVOISDBT_ServiceDB_Record*>(p);
                          if (r && r->channel_number == static_cast<uint32_t>(channel))
                            r->pat_version = static_cast<uint32_t>(version);
                          return false;
                        });
  return 0;
}

// Service counterpart of the channel flush, with its own transaction, so one table can be updated
// while the other fails. A bad index returns 1 here, not 0.
int KVOISDBT_ServiceDB_UpdateSQLfile(int index, sqlite3* db, int channel, int country,
                                     int service_id) {
  const char* who = "KVOISDBT_ServiceDB_UpdateSQLfile";
  if (index > 1 || index < 0) {
    std::printf("[%s] Error index is %d", who, index);
    return 1;
  }
  if (!g_pServiceMsg[index]) {
    std::printf("[%s][%d] Error g_pServiceMsg is NULL\n", who, index);
    return 1;
  }
  return flush<KVOISDBT_ServiceDB_Record>(
      g_pServiceMsg[index], index, db, channel, country, service_id, who,
      "DELETE FROM services WHERE uiCurrentChannelNumber=%d AND uiCurrentCountryCode=%d",
      "DELETE FROM services WHERE uiCurrentChannelNumber=%d AND uiCurrentCountryCode=%d AND "
      "usServiceID=%d",
      free_service, [&](const KVOISDBT_ServiceDB_Record* r, bool) { return write_service(db, r); });
}

// ------------------------------------------------------- single-column UPDATEs

namespace {
// Runs one UPDATE and returns 0 whatever the outcome, so callers cannot tell from the result
// whether a row was changed. An UPDATE that matches no row is not an error for SQLite either.
int run_update(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = kvo::si::db::prepare(db, sql);
  if (s) {
    sqlite3_reset(s);
    sqlite3_step(s);
    sqlite3_finalize(s);
  }
  return 0;
}
}  // namespace

// Sets the branch ID on the stored rows of all services of the channel. The in-memory records are
// not touched, and a later flush writes branchID as 0 again.
int KVOISDBT_ChannelDB_ModifyBranchIDtoSQLfile(sqlite3* db, int channel, int country, int branch) {
  run_update(db, sqlf("UPDATE channels SET branchID=%d WHERE channelNumber=%d AND countryCode=%d",
                      branch, channel, country));
  std::printf("[%s] UPDATE Ch(%d) Country(%d) iBranchID(%d) \n",
              "KVOISDBT_ChannelDB_ModifyBranchIDtoSQLfile", channel, country, branch);
  return 0;
}

namespace {
// The column name is put into the text because SQL parameters can stand for values only, not for
// names. It must therefore be a literal from this file, as it is in the four callers below. Only
// the table changes: a record still in the list keeps its old PID and would bring it back at the
// next flush.
int modify_pid(sqlite3* db, const char* column, const char* label, const char* who, int channel,
               int country, int service_id, int pid) {
  run_update(db, sqlf("UPDATE channels SET %s=%d WHERE channelNumber=%d AND countryCode=%d AND "
                      "serviceID=%d",
                      column, pid, channel, country, service_id));
  std::printf("[%s] UPDATE Ch(%d) Country(%d) ServiceID(%d) %s(%d) \n", who, channel, country,
              service_id, label, pid);
  return 0;
}
}  // namespace

// siPID is the column that write_channel fills from the superimpose PID.
int KVOISDBT_ChannelDB_ModifySiPIDtoSQLfile(sqlite3* db, int channel, int country, int service_id,
                                            int pid) {
  return modify_pid(db, "siPID", "SiPID", "KVOISDBT_ChannelDB_ModifySiPIDtoSQLfile", channel,
                    country, service_id, pid);
}
// stPID is the column that write_channel fills from the caption PID.
int KVOISDBT_ChannelDB_ModifyStPIDtoSQLfile(sqlite3* db, int channel, int country, int service_id,
                                            int pid) {
  return modify_pid(db, "stPID", "StPID", "KVOISDBT_ChannelDB_ModifyStPIDtoSQLfile", channel,
                    country, service_id, pid);
}
int KVOISDBT_ChannelDB_ModifyAudioPIDtoSQLfile(sqlite3* db, int channel, int country,
                                               int service_id, int pid) {
  return modify_pid(db, "audioPID", "AudioPID", "KVOISDBT_ChannelDB_ModifyAudioPIDtoSQLfile",
                    channel, country, service_id, pid);
}
int KVOISDBT_ChannelDB_ModifyVideoPIDtoSQLfile(sqlite3* db, int channel, int country,
                                               int service_id, int pid) {
  return modify_pid(db, "videoPID", "VideoPID", "KVOISDBT_ChannelDB_ModifyVideoPIDtoSQLfile",
                    channel, country, service_id, pid);
}
// The PCR PID exists only in the services table, whose key columns have other names, so this one
// does not go through modify_pid.
int KVOISDBT_ServiceDB_ModifyPcrPIDtoSQLfile(sqlite3* db, int channel, int country, int service_id,
                                             int pid) {
  return run_update(db, sqlf("UPDATE services SET uiPCR_PID=%d WHERE uiCurrentChannelNumber=%d AND "
                             "uiCurrentCountryCode=%d AND usServiceID=%d",
                             pid, channel, country, service_id));
}
