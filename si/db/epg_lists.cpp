// The in-memory EPG event lists (present/following and schedule), the
// update requests merged into their records, and the per-event write into
// the per-service tables. Every record owns its text buffers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "captions/text/ccpars_conv.h"
#include "si/db/db_hooks.h"
#include "si/db/epg_db.h"
#include "si/db/sql_runner.h"
#include "si/db/statement_cache.h"
#include "si/si_state.h"

using kvo::si::db::sqlf;

// Holds the events decoded from EIT sections in two lists, slot 0 for present/following and slot 1
// for the schedule, and turns them into table rows. An event is first added with its times and
// identity, then the setters build one-kind requests that are merged into that record, so a merge
// that comes before the add finds nothing and returns -1. A lookup hands out a deep copy, and the
// per-event write compares such a record with the stored row before it inserts or updates. The
// direct flush goes from a snapshot of both lists straight to the view tables. Nothing here takes
// the EPG mutex itself, so callers must hold it.
KVOISDBT_MsgList* g_pEPGMsg[2] = {nullptr, nullptr};

namespace {

// Only the exact name "EPG_PF" selects list 0; a null or any other name falls to the schedule
// list.
int list_of(const char* table) { return table && std::strcmp(table, "EPG_PF") == 0 ? 0 : 1; }

// Texts go first because the record has no destructor that would release them. Use this only for
// records made with new; stack and vector records need just KVOISDBT_EPGDB_FreeTexts.
void free_record(KVOISDBT_EPGDB_EventRecord* r) {
  if (!r) return;
  KVOISDBT_EPGDB_FreeTexts(r);
  delete r;
}

// Copies the full 256 units whatever the text length, so the source must be a buffer of that size,
// as the ones made by convert are. A null source or a failed allocation gives null, which later
// code treats as no text.
uint16_t* copy_text(const uint16_t* text) {
  if (!text) return nullptr;
  auto* out = static_cast<uint16_t*>(std::malloc(kEpgTextUnits * sizeof(uint16_t)));
  if (out) std::memcpy(out, text, kEpgTextUnits * sizeof(uint16_t));
  return out;
}

// An air text of `length` bytes converted into a new 256-unit buffer, or
// null for an empty text.
uint16_t* convert(const char* text, int length) {
  // An empty text stays null instead of becoming an empty buffer, and so ends up as NULL in the
  // database.
  if (!text || length <= 0) return nullptr;
  auto* out = static_cast<uint16_t*>(std::calloc(kEpgTextUnits, sizeof(uint16_t)));
  if (!out) return nullptr;
  // The air text comes with a length and need not end in a zero byte, while the converter gets
  // only a pointer. The string copy supplies the ending zero.
  std::string copy(text, static_cast<size_t>(length));
  subtitle_conv_string(copy.c_str(), out, ISDBT_TSPARSE_GetTextCountry());
  return out;
}

// Counts up to the first zero or 256, so a buffer filled to the last unit without a zero is still
// read within its bounds. Null counts as 0.
int units(const uint16_t* text) {
  int n = 0;
  while (text && n < kEpgTextUnits && text[n]) ++n;
  return n;
}

// Compares the full identity of an event except the table id: event ids are unique only within a
// service, and the service is pinned down by network, stream, channel and country.
// KVOISDBT_EPGDB_MergeInfo is stricter and also wants the same table id.
bool same_event(const KVOISDBT_EPGDB_EventRecord* r, int channel, int country,
                const KVOISDBT_EIT_HEADER* h, int event_id) {
  return r->channel == static_cast<uint32_t>(channel) &&
         r->country == static_cast<uint32_t>(country) &&
         r->original_network_id == h->original_network_id && r->ts_id == h->transport_stream_id &&
         r->service_id == h->service_id && r->event_id == static_cast<uint32_t>(event_id);
}

// Fills in only the kind and the fields the merge matches on; everything else starts as zero or
// null. A setter then adds the values of its own kind, and the merge reads no others.
KVOISDBT_EPGDB_EventRecord request(uint32_t kind, int channel, int country,
                                   const KVOISDBT_EIT_HEADER* h, int event_id) {
  KVOISDBT_EPGDB_EventRecord r{};
  r.kind = kind;
  r.table_id = h->table_id;
  r.ts_id = h->transport_stream_id;
  r.original_network_id = h->original_network_id;
  r.service_id = h->service_id;
  r.event_id = static_cast<uint32_t>(event_id);
  r.channel = static_cast<uint32_t>(channel);
  r.country = static_cast<uint32_t>(country);
  return r;
}

// The length is given in bytes, two for each unit, so a 5-unit title binds 10 bytes.
// SQLITE_TRANSIENT makes SQLite take its own copy, so the record's buffer may be freed or replaced
// before the statement is stepped or reset.
void bind_text(sqlite3_stmt* s, int param, const uint16_t* text) {
  if (!text)
    sqlite3_bind_null(s, param);
  else
    sqlite3_bind_text16(s, param, text, units(text) * 2, SQLITE_TRANSIENT);
}

}  // namespace

// Nulling the pointers makes a second call harmless. The merge code relies on null too: a text
// handed over to a list record is null in the request and is not freed here.
void KVOISDBT_EPGDB_FreeTexts(KVOISDBT_EPGDB_EventRecord* r) {
  if (!r) return;
  std::free(r->name);
  std::free(r->text);
  std::free(r->ext_text);
  r->name = r->text = r->ext_text = nullptr;
}

int KVOISDBT_EPGDB_Init() {
  std::printf("%s::%d \n", "KVOISDBT_EPGDB_Init", __LINE__);
  // A list that already exists is kept with its records, so a repeated call loses nothing.
  for (auto& l : g_pEPGMsg)
    if (!l) l = KVOISDBT_MsgList_Create(kEpgListCapacity);
  return 0;
}

int KVOISDBT_EPGDB_DeInit() {
  std::printf("%s::%d \n", "KVOISDBT_EPGDB_DeInit", __LINE__);
  // Records are popped and freed one by one before the list goes, because they own text buffers.
  // The slot is set to null so that a later KVOISDBT_EPGDB_Init makes a new list.
  for (auto& l : g_pEPGMsg) {
    if (!l) continue;
    while (void* r = KVOISDBT_MsgList_Pop(l))
      free_record(static_cast<KVOISDBT_EPGDB_EventRecord*>(r));
    KVOISDBT_MsgList_Destroy(l);
    l = nullptr;
  }
  return 0;
}

// Adds a record with times and identity but no texts and no flags; those come later through the
// merges. No search for an existing record is made, so adding the same event twice gives two
// records, of which the merges change only the first match. KVOISDBT_EPGDB_CountEvent tells
// beforehand whether one is there.
int KVOISDBT_EPGDB_AddEvent(int flag, int channel, int country, const KVOISDBT_EIT_HEADER* h,
                            const ISDBT_SI_EIT_EVENT* e) {
  if (!h || !e) return 0;
  auto* r = new KVOISDBT_EPGDB_EventRecord{};
  r->table_id = h->table_id;
  r->channel = static_cast<uint32_t>(channel);
  r->country = static_cast<uint32_t>(country);
  r->version = h->version;
  r->section = h->section;
  r->last_section = h->last_section;
  r->segment_last_section = h->segment_last_section;
  r->original_network_id = h->original_network_id;
  r->ts_id = h->transport_stream_id;
  r->service_id = h->service_id;
  r->event_id = e->event_id;
  r->start_mjd = e->start_mjd;
  r->start_hour = e->start_hour;
  r->start_minute = e->start_minute;
  r->start_second = e->start_second;
  r->duration_hour = e->duration_hour;
  r->duration_minute = e->duration_minute;
  r->duration_second = e->duration_second;
  // Zero is a possible genre value, so "none" has to be set apart from the zero-filled start.
  r->genre = -1;
  // Once appended, the record belongs to the list. If the append is refused, it is freed here and
  // the event is dropped, with 0 returned all the same.
  if (!KVOISDBT_MsgList_Append(g_pEPGMsg[flag ? 1 : 0], r)) free_record(r);
  return 0;
}

int KVOISDBT_EPGDB_CountEvent(int flag, int channel, int country, int event_id,
                              const KVOISDBT_EIT_HEADER* h) {
  if (!h) return 0;
  int n = 0;
  KVOISDBT_MsgList_Walk(g_pEPGMsg[flag ? 1 : 0], "KVOISDBT_EPGDB_CountEvent", flag, [&](void* p) {
    auto* r = static_cast<KVOISDBT_EPGDB_EventRecord*>(p);
    if (r && same_event(r, channel, country, h, event_id)) ++n;
    // False even on a match, so the walk goes on and duplicates are counted; the searches below
    // return true at their first match.
    return false;
  });
  return n;
}

// Finds the first record with the request's identity and copies only the fields belonging to the
// request's kind. Texts are moved, not copied: the record takes the buffer and the request's
// pointer becomes null. On -1 nothing has moved and the request still owns its texts.
int KVOISDBT_EPGDB_MergeInfo(int flag, KVOISDBT_EPGDB_EventRecord* q) {
  if (!q) return -1;
  KVOISDBT_EPGDB_EventRecord* r = nullptr;
  KVOISDBT_MsgList_Walk(g_pEPGMsg[flag ? 1 : 0], "KVOISDBT_EPGDB_MergeInfo", flag, [&](void* p) {
    auto* c = static_cast<KVOISDBT_EPGDB_EventRecord*>(p);
    if (c && c->channel == q->channel && c->country == q->country &&
        c->original_network_id == q->original_network_id && c->ts_id == q->ts_id &&
        c->service_id == q->service_id && c->table_id == q->table_id &&
        c->event_id == q->event_id) {
      r = c;
      return true;
    }
    return false;
  });
  if (!r) return -1;
  switch (q->kind) {
    case 2: r->kind2 = q->kind2; break;
    case 4: r->video_mode = q->video_mode; break;
    case 8:
      r->audio_mode = q->audio_mode;
      r->audio_sr = q->audio_sr;
      r->audio_lang1 = q->audio_lang1;
      r->audio_lang2 = q->audio_lang2;
      break;
    case 16:
      r->section = q->section;
      // The old text is released before the pointer is overwritten, since a repeated section
      // brings the same descriptor again. A null text in the request clears the stored one.
      std::free(r->ext_text);
      r->ext_text = q->ext_text;
      r->ext_length = q->ext_length;
      q->ext_text = nullptr;
      break;
    case 32: r->genre = q->genre; break;
    case 64:
      r->ref_service_id = q->ref_service_id;
      r->ref_event_id = q->ref_event_id;
      break;
    case 128:
      r->section = q->section;
      std::free(r->name);
      std::free(r->text);
      r->name = q->name;
      r->name_length = q->name_length;
      r->text = q->text;
      r->text_length = q->text_length;
      // Both pointers must be cleared after the move, otherwise the caller's cleanup would free
      // buffers the list record now uses.
      q->name = q->text = nullptr;
      break;
    default: break;
  }
  // Kinds are single bits that add up: a short event (128) and an extended text (16) give 144, and
  // a genre (32) makes it 176. KVOISDBT_EPGDB_UpdateEvent uses this sum to see whether a record
  // carries more than the stored row.
  r->flags |= q->kind;
  return 0;
}

int KVOISDBT_EPGDB_FindEvent(const KVOISDBT_EIT_HEADER* h, int event_id,
                             KVOISDBT_EPGDB_EventRecord* out, int channel, int country) {
  if (!h || !out) return -1;
  // The list is chosen from the header's table id alone: 0x4E is present/following, all others are
  // looked up in the schedule list.
  int flag = h->table_id == 0x4E ? 0 : 1;
  const KVOISDBT_EPGDB_EventRecord* found = nullptr;
  KVOISDBT_MsgList_Walk(g_pEPGMsg[flag], "KVOISDBT_EPGDB_FindEvent", flag, [&](void* p) {
    auto* r = static_cast<KVOISDBT_EPGDB_EventRecord*>(p);
    if (r && same_event(r, channel, country, h, event_id)) {
      found = r;
      return true;
    }
    return false;
  });
  if (!found) return -1;
  *out = *found;
  // The plain assignment leaves the output pointing at the list's own buffers, so each text
  // pointer is replaced with a copy. Without this, freeing the result would destroy the texts of
  // the listed record. Whatever texts the output held before are overwritten, not freed.
  out->name = copy_text(found->name);
  out->text = copy_text(found->text);
  out->ext_text = copy_text(found->ext_text);
  return 0;
}

// Removes the records matching both filters, where -1 stands for any value; -1 for both empties
// the list.
int KVOISDBT_EPGDB_Purge(int flag, int service_id, int table_id) {
  KVOISDBT_MsgList* list = g_pEPGMsg[flag ? 1 : 0];
  int n = KVOISDBT_MsgList_Count(list);
  // The count is taken once before the loop because survivors are appended to the same list. With
  // 5 records the loop makes 5 pops, and does not go on circling through those it has put back.
  for (int k = 0; k < n; ++k) {
    auto* r = static_cast<KVOISDBT_EPGDB_EventRecord*>(KVOISDBT_MsgList_Pop(list));
    if (!r) break;
    bool match = (service_id == -1 || r->service_id == static_cast<uint32_t>(service_id)) &&
                 (table_id == -1 || r->table_id == static_cast<uint32_t>(table_id));
    // A survivor that cannot be appended again is freed, since after the pop nothing else owns it.
    if (match || !KVOISDBT_MsgList_Append(list, r)) free_record(r);
  }
  return 0;
}

int KVOISDBT_EPGDB_Clear() {
  KVOISDBT_EPGDB_Purge(0, -1, -1);
  KVOISDBT_EPGDB_Purge(1, -1, -1);
  // The present-event date was taken from events that are now gone, so it goes back to 0, meaning
  // none.
  kvo_db_set_present_event_mjd(0);
  return 0;
}

// Gives the version of the first record from this section, or -1 when the list holds none. That
// cannot be mistaken for a real version, which is never negative in an EIT header.
int KVOISDBT_EPGDB_GetVersion(const char* table, int channel, int service_id, int table_id,
                              int section) {
  int flag = list_of(table);
  int version = -1;
  KVOISDBT_MsgList_Walk(g_pEPGMsg[flag], "KVOISDBT_EPGDB_GetVersion", flag, [&](void* p) {
    auto* r = static_cast<KVOISDBT_EPGDB_EventRecord*>(p);
    if (r && r->channel == static_cast<uint32_t>(channel) &&
        r->service_id == static_cast<uint32_t>(service_id) &&
        r->table_id == static_cast<uint32_t>(table_id) &&
        r->section == static_cast<uint32_t>(section)) {
      version = static_cast<int>(r->version);
      return true;
    }
    return false;
  });
  return version;
}

// ------------------------------------------------------------------ requests

namespace {
// Ends the life of a request. Texts the record took are null by now, so the free releases only
// what is left: everything after a failed match, nothing after a successful text merge.
int merge(const char* table, KVOISDBT_EPGDB_EventRecord& q) {
  int rc = KVOISDBT_EPGDB_MergeInfo(list_of(table), &q);
  KVOISDBT_EPGDB_FreeTexts(&q);  // what the merge did not take
  return rc;
}
}  // namespace

// Builds a kind 128 request from both texts. The lengths kept are the byte counts of the broadcast
// text, not the units after conversion. The result is 0 even when no listed event matches; the
// component, audio and kind2 setters return the merge result instead.
int KVOISDBT_EPGDB_SetShortEvent(const char* table, int channel, int country,
                                 const KVOISDBT_EIT_HEADER* h, int event_id, int name_length,
                                 const char* name, int text_length, const char* text) {
  if (!h) return 0;
  auto q = request(128, channel, country, h, event_id);
  q.section = h->section;
  q.version = h->version;
  q.name_length = name_length;
  q.name = convert(name, name_length);
  q.text_length = text_length;
  q.text = convert(text, text_length);
  merge(table, q);
  return 0;
}

int KVOISDBT_EPGDB_SetExtendedEvent(const char* table, int channel, int country,
                                    const KVOISDBT_EIT_HEADER* h, int event_id, int length,
                                    const char* text) {
  if (!h) return 0;
  auto q = request(16, channel, country, h, event_id);
  q.section = h->section;
  q.version = h->version;
  q.ext_length = length;
  q.ext_text = convert(text, length);
  merge(table, q);
  return 0;
}

int KVOISDBT_EPGDB_SetExtendedEventUnits(const char* table, int channel, int country,
                                         const KVOISDBT_EIT_HEADER* h, int event_id, int length,
                                         const uint16_t* text) {
  if (!h) return 0;
  auto q = request(16, channel, country, h, event_id);
  q.section = h->section;
  q.version = h->version;
  q.ext_length = length;
  if (text && text[0]) {
    // A full 256-unit buffer is made even for a short text, because copy_text later reads all 256
    // units. The zero fill also ends the text, as only the units before the first zero are copied.
    q.ext_text = static_cast<uint16_t*>(std::calloc(kEpgTextUnits, sizeof(uint16_t)));
    if (q.ext_text)
      std::memcpy(q.ext_text, text, static_cast<size_t>(units(text)) * sizeof(uint16_t));
  }
  merge(table, q);
  return 0;
}

int KVOISDBT_EPGDB_SetContent(const char* table, int channel, int country,
                              const KVOISDBT_EIT_HEADER* h, int event_id, int genre) {
  if (!h) return 0;
  auto q = request(32, channel, country, h, event_id);
  q.genre = genre;
  merge(table, q);
  return 0;
}

int KVOISDBT_EPGDB_SetEventGroup(const char* table, int channel, int country,
                                 const KVOISDBT_EIT_HEADER* h, int event_id, int ref_service,
                                 int ref_event) {
  if (!h) return 0;
  auto q = request(64, channel, country, h, event_id);
  q.ref_service_id = static_cast<uint32_t>(ref_service);
  q.ref_event_id = static_cast<uint32_t>(ref_event);
  merge(table, q);
  return 0;
}

int KVOISDBT_EPGDB_SetComponent(const char* table, int channel, int country,
                                const KVOISDBT_EIT_HEADER* h, int event_id, int video_mode) {
  if (!h) return -1;
  auto q = request(4, channel, country, h, event_id);
  q.video_mode = static_cast<uint32_t>(video_mode);
  return merge(table, q);
}

int KVOISDBT_EPGDB_SetAudioComponent(const char* table, int channel, int country,
                                     const KVOISDBT_EIT_HEADER* h, int event_id, int mode,
                                     int sampling_rate, int lang1, int lang2) {
  if (!h) return -1;
  auto q = request(8, channel, country, h, event_id);
  q.audio_mode = static_cast<uint32_t>(mode);
  q.audio_sr = static_cast<uint32_t>(sampling_rate);
  q.audio_lang1 = static_cast<uint32_t>(lang1);
  q.audio_lang2 = static_cast<uint32_t>(lang2);
  return merge(table, q);
}

int KVOISDBT_EPGDB_SetKind2(const char* table, int channel, int country,
                            const KVOISDBT_EIT_HEADER* h, int event_id, int value) {
  if (!h) return -1;
  auto q = request(2, channel, country, h, event_id);
  q.kind2 = static_cast<uint32_t>(value);
  return merge(table, q);
}

// ------------------------------------------------------------ writing events

namespace {

// The stored columns of an event, in the order the insert and the update bind
// them (texts as parameters 21, 23 and 25).
constexpr const char* kEventColumns[] = {"uiUpdatedFlag",
                                         "uiTableId",
                                         "uiCurrentChannelNumber",
                                         "uiCurrentCountryCode",
                                         "ucVersionNumber",
                                         "ucSection",
                                         "ucLastSection",
                                         "ucSegmentLastSection",
                                         "OrgNetworkID",
                                         "TStreamID",
                                         "usServiceID",
                                         "EventID",
                                         "Start_MJD",
                                         "Start_HH",
                                         "Start_MM",
                                         "Start_SS",
                                         "Duration_HH",
                                         "Duration_MM",
                                         "Duration_SS",
                                         "iLen_EvtName",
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
                                         "uiReferenceEventID",
                                         "Start_MJDsec",
                                         "End_MJDsec"};
// The placeholders of both statements are generated from this count, and bind_event must supply as
// many values in the same order. A column added to the list needs its bind at the same place, or
// all later values land in the wrong columns.
constexpr int kEventColumnCount = static_cast<int>(std::size(kEventColumns));

// The table name is written into the text because SQL parameters can stand only for values, not
// for names. The text depends on nothing else, so each table has one fixed insert statement that
// can be kept and reused.
std::string insert_sql(const char* table) {
  std::string sql = sqlf("INSERT INTO %s (", table);
  for (int c = 0; c < kEventColumnCount; ++c) sql += sqlf("%s%s", c ? ", " : "", kEventColumns[c]);
  sql += " ) VALUES (";
  for (int c = 0; c < kEventColumnCount; ++c) sql += c ? ", ?" : "?";
  return sql + ")";
}

// The 35 SET values take parameters 1 to 35, and the seven WHERE values follow as 36 to 42.
std::string update_sql(const char* table) {
  std::string sql = sqlf("UPDATE %s SET ", table);
  for (int c = 0; c < kEventColumnCount; ++c)
    sql += sqlf("%s%s=?", c ? ", " : "", kEventColumns[c]);
  return sql +
         " WHERE uiCurrentChannelNumber=? AND uiCurrentCountryCode=? AND usServiceID=? AND "
         "uiTableId=? AND EventID=? AND ucSection=? AND Start_MJD=?";
}

// Binds the record's columns in kEventColumns order; returns the next parameter.
int bind_event(sqlite3_stmt* s, const KVOISDBT_EPGDB_EventRecord* r, int64_t start, int64_t end) {
  auto d = [](uint32_t v) { return static_cast<int>(v); };
  const int numbers[] = {d(r->flags),
                         d(r->table_id),
                         d(r->channel),
                         d(r->country),
                         d(r->version),
                         d(r->section),
                         d(r->last_section),
                         d(r->segment_last_section),
                         d(r->original_network_id),
                         d(r->ts_id),
                         d(r->service_id),
                         d(r->event_id),
                         d(r->start_mjd),
                         d(r->start_hour),
                         d(r->start_minute),
                         d(r->start_second),
                         d(r->duration_hour),
                         d(r->duration_minute),
                         d(r->duration_second)};
  // Parameters count from 1. The 19 numbers take 1 to 19, the three length and text pairs 20 to
  // 25, the remaining numbers 26 to 33 and the start and end seconds 34 and 35, so the function
  // returns 36.
  int p = 1;
  for (int v : numbers) sqlite3_bind_int(s, p++, v);
  sqlite3_bind_int(s, p++, r->name_length);
  bind_text(s, p++, r->name);
  sqlite3_bind_int(s, p++, r->text_length);
  bind_text(s, p++, r->text);
  sqlite3_bind_int(s, p++, r->ext_length);
  bind_text(s, p++, r->ext_text);
  const int rest[] = {
      r->genre,          d(r->audio_mode), d(r->audio_sr),       d(r->audio_lang1),
      d(r->audio_lang2), d(r->video_mode), d(r->ref_service_id), d(r->ref_event_id)};
  for (int v : rest) sqlite3_bind_int(s, p++, v);
  sqlite3_bind_int64(s, p++, start);
  sqlite3_bind_int64(s, p++, end);
  return p;
}

}  // namespace

// Writes one event into its service table. The version decides between insert and update, and the
// merged flags decide whether an update is worth making. Returning 0 means the stored row was left
// alone, or that the database or record was null.
int KVOISDBT_EPGDB_UpdateEvent(sqlite3* db, const KVOISDBT_EPGDB_EventRecord* r) {
  const char* who = "KVOISDBT_EPGDB_UpdateEvent";
  if (!db || !r) return 0;
  kvo::si::db::StatementCache& statements = kvo::si::db::epg_statements();
  char table[kEpgTableNameSize];
  ISDBT_Make_EPGTableName(table, r->table_id == 0x4E ? 0 : 1, static_cast<int>(r->channel),
                          static_cast<int>(r->service_id));
  // A present/following table may hold rows of one version only. If it holds version 5 and this
  // event has version 6, all rows go before the insert, so events of the old table do not linger
  // beside the new ones. An empty table or a mix of versions takes the same path.
  if (r->table_id == 0x4E) {
    std::vector<int> versions;
    if (kvo::si::db::CachedStatement s{
            statements.get(db, sqlf("SELECT DISTINCT ucVersionNumber FROM %s", table))}) {
      int rc;
      while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        versions.push_back(sqlite3_column_int(s.get(), 0));
      if (rc != SQLITE_DONE) std::printf("[%s] ERROR : %d,[%s]\n", who, rc, sqlite3_errmsg(db));
    } else {
      std::printf("[%s] preparing query error = %d,[%s]\n", who, sqlite3_errcode(db),
                  sqlite3_errmsg(db));
    }
    if (!(versions.size() == 1 && versions[0] == static_cast<int>(r->version)))
      KVO_SQLITE3_EXEC(db, sqlf("DELETE FROM %s", table).c_str(), nullptr, nullptr, nullptr);
  }
  // Minus one means no stored row. The event id is enough to find the row, because the table name
  // already fixes channel and service.
  int stored_version = -1;
  uint32_t stored_flags = 0;
  if (kvo::si::db::CachedStatement s{
          statements.get(db, sqlf("SELECT ucVersionNumber, uiUpdatedFlag, uiReferenceServiceID, "
                                  "uiReferenceEventID FROM %s WHERE EventID=?",
                                  table))}) {
    sqlite3_bind_int(s.get(), 1, static_cast<int>(r->event_id));
    if (sqlite3_step(s.get()) == SQLITE_ROW) {
      stored_version = sqlite3_column_int(s.get(), 0);
      stored_flags = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 1));
    }
  }
  int64_t start =
      KVOISDBT_EPGDB_ToMJDsec(static_cast<int>(r->start_mjd), static_cast<int>(r->start_hour),
                              static_cast<int>(r->start_minute), static_cast<int>(r->start_second));
  // Hours, minutes and seconds are added without carrying, since the sum in seconds does that by
  // itself. A start at 23:30 lasting 1:00 gives 24 hours and 30 minutes, which is 00:30 on the
  // next day.
  int64_t end = static_cast<int64_t>(r->start_mjd) * 86400 +
                static_cast<int64_t>(r->start_hour + r->duration_hour) * 3600 +
                static_cast<int64_t>(r->start_minute + r->duration_minute) * 60 + r->start_second +
                r->duration_second;
  std::string sql;
  int result;
  if (stored_version == static_cast<int>(r->version)) {
    // Flags are compared as plain numbers. A row stored with 128 is updated by a record with 144,
    // while a row with 144 is kept when 128 arrives. This spares a write when a section is
    // repeated with nothing new.
    if (stored_flags >= r->flags) return 0;
    sql = update_sql(table);
    result = 2;
  } else {
    if (stored_version != -1)
      KVO_SQLITE3_EXEC(db, sqlf("DELETE FROM %s", table).c_str(), nullptr, nullptr, nullptr);
    sql = insert_sql(table);
    result = 1;
  }
  kvo::si::db::CachedStatement s{statements.get(db, sql)};
  if (!s) {
    std::printf("[%s] preparing query error = %d,[%s]\n", who, sqlite3_errcode(db),
                sqlite3_errmsg(db));
    std::printf("[%s] query [%s]\n", who, sql.c_str());
    return result;
  }
  // Hands back the first free parameter, where the WHERE values of an update begin; an insert has
  // none left to bind.
  int p = bind_event(s.get(), r, start, end);
  if (result == 2) {
    // The row the update replaces.
    const uint32_t where[] = {r->channel,  r->country, r->service_id, r->table_id,
                              r->event_id, r->section, r->start_mjd};
    // The order of these values must match the conditions at the end of update_sql.
    for (uint32_t v : where) sqlite3_bind_int(s.get(), p++, static_cast<int>(v));
  }
  int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::printf("[%s:%d] err : %d [%s]\n", who, __LINE__, rc, sqlite3_errmsg(db));
  } else if (result == 2 && sqlite3_changes(db) > 0) {
    std::printf("[%s] update %d\n", who, sqlite3_changes(db));
  }
  return result;
}

// --------------------------------------------------------------- time helpers

int64_t KVOISDBT_EPGDB_ToMJDsec(int mjd, int hour, int minute, int second) {
  return static_cast<int64_t>(mjd) * 86400 + static_cast<int64_t>(hour) * 3600 + minute * 60 +
         second;
}

// Splits seconds back into day and time for values from zero up. An output that is not wanted may
// be null. For example, 60000 * 86400 + 5400 gives day 60000, 01:30:00.
void KVOISDBT_EPGDB_FromMJDsec(int64_t seconds, int* mjd, int* hour, int* minute, int* second) {
  if (mjd) *mjd = static_cast<int>(seconds / 86400);
  int64_t rest = seconds % 86400;
  if (hour) *hour = static_cast<int>(rest / 3600);
  if (minute) *minute = static_cast<int>(rest % 3600 / 60);
  if (second) *second = static_cast<int>(rest % 60);
}

// Bits 7 to 11 of the area code pick the region and the low seven bits matter only for value 13,
// which spans two regions. Code 1668 is 13 * 128 + 4, so the fourth entry of the second table
// gives region 2. Code 130 is 1 * 128 + 2 and gives 4. Values outside 1 to 27 give 0.
int KVOISDBT_GetTimeZoneRegion(int area_code) {
  static constexpr int kRegion[27] = {4, 6, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2,
                                      2, 2, 3, 3, 3, 3, 3, 3, 3, 5, 5, 3, 3};
  static constexpr int kState13[19] = {1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 2, 1, 1, 2, 1, 1, 2, 1, 1};
  int s = (area_code >> 7) & 0x1F;
  if (s == 0 || s > 27) return 0;
  if (s != 13) return kRegion[s - 1];
  int m = (area_code & 0x7F) - 1;
  // A low part outside 1 to 19 falls back to region 1. The 0 at place 13 of the first table is
  // never returned, as that value is handled here.
  return m >= 0 && m <= 18 ? kState13[m] : 1;
}

// ------------------------------------------------------------- direct flush

int KVOISDBT_EPGDB_UpdateSQLfile(sqlite3* db, int day_offset, int channel, int service_id,
                                 int area_code, uint16_t mjd, int hour, int minute,
                                 const ISDBT_TOT_ENTRY* offsets, int offset_count) {
  const char* who = "KVOISDBT_EPGDB_UpdateSQLfile";
  // All three must be zero to count as an unset clock, so midnight of a real date goes on.
  if (mjd == 0 && hour == 0 && minute == 0) {
    std::printf("%s::%d SQL isn't able to update because DateTime isn't updated! \n", who,
                __LINE__);
    return -1;
  }
  if (!db) return -1;
  // Local time shift (Brazil): the offset entry of the area's region.
  int shift_minutes = 0;
  if (kvo_db_hook_feature_parental() && offsets && offset_count > 0) {
    int region = KVOISDBT_GetTimeZoneRegion(area_code);
    for (int k = 0; k < offset_count; ++k) {
      const ISDBT_TOT_ENTRY& e = offsets[k];
      // A lone entry applies whatever its region; with several, the first entry of the area's
      // region wins. If none fits, the shift stays 0.
      if (offset_count == 1 || e.country_region_id == region) {
        auto bcd = [](uint8_t v) { return (v >> 4) * 10 + (v & 0xF); };
        // The offset is two BCD bytes, hours and minutes. Bytes 0x03 and 0x00 give 180 minutes,
        // and a set polarity turns that into -180.
        int m = bcd(e.local_time_offset[0]) * 60 + bcd(e.local_time_offset[1]);
        shift_minutes = e.local_time_offset_polarity ? -m : m;
        break;
      }
    }
  }
  std::printf("%s::%d::DayOffset[%d]Service[%d]Channel[%d]MJD[%d]H[%d]M[%d] \n", who, __LINE__,
              day_offset, service_id, channel, mjd, hour, minute);
  // Snapshot of both lists: each copy owns its texts.
  std::vector<KVOISDBT_EPGDB_EventRecord> lists[2];
  for (int flag = 0; flag < 2; ++flag) {
    KVOISDBT_MsgList_Walk(g_pEPGMsg[flag], who, flag, [&](void* p) {
      auto* r = static_cast<KVOISDBT_EPGDB_EventRecord*>(p);
      if (r && r->channel == static_cast<uint32_t>(channel) &&
          r->service_id == static_cast<uint32_t>(service_id)) {
        // The struct copy shares the list's text buffers until the next three lines replace them,
        // which is needed because the snapshot frees its texts at the end.
        KVOISDBT_EPGDB_EventRecord c = *r;
        c.name = copy_text(r->name);
        c.text = copy_text(r->text);
        c.ext_text = copy_text(r->ext_text);
        int64_t start = KVOISDBT_EPGDB_ToMJDsec(
                            static_cast<int>(c.start_mjd), static_cast<int>(c.start_hour),
                            static_cast<int>(c.start_minute), static_cast<int>(c.start_second)) +
                        shift_minutes * 60;
        int m, h, mi, se;
        KVOISDBT_EPGDB_FromMJDsec(start, &m, &h, &mi, &se);
        // The shifted start is written back, so the day filter and the inserted columns use local
        // time. A start at 01:00 on day 60000 with -180 minutes becomes 22:00 on day 59999.
        c.start_mjd = static_cast<uint32_t>(m), c.start_hour = static_cast<uint32_t>(h);
        c.start_minute = static_cast<uint32_t>(mi), c.start_second = static_cast<uint32_t>(se);
        lists[flag].push_back(c);
      }
      return false;
    });
  }
  // A schedule reference record takes copies of the texts of its event.
  for (auto& r : lists[1]) {
    // A service id of 0 marks a record that refers to no other event.
    if (!r.ref_service_id) continue;
    for (const auto& t : lists[1]) {
      // The search covers this service's snapshot and compares event ids only. A record must not
      // match itself, because its texts are freed before the copies are taken.
      if (t.event_id == r.ref_event_id && &t != &r) {
        KVOISDBT_EPGDB_FreeTexts(&r);
        r.name = copy_text(t.name), r.name_length = t.name_length;
        r.text = copy_text(t.text), r.text_length = t.text_length;
        r.ext_text = copy_text(t.ext_text), r.ext_length = t.ext_length;
        break;
      }
    }
  }
  int64_t now = KVOISDBT_EPGDB_ToMJDsec(mjd, hour, minute, 0);
  int total = 0;
  const char* views[2] = {"EPG_PF", "EPG_Schedule"};
  for (int flag = 0; flag < 2; ++flag) {
    for (const auto& r : lists[flag]) {
      // A day offset of 0 limits the schedule to today but lets present/following events through
      // whatever their date, such as one begun before midnight. Above 0 both lists are held to
      // that day; below 0 neither is.
      bool dated = flag == 1 ? day_offset >= 0 : day_offset > 0;
      if (dated && r.start_mjd != static_cast<uint32_t>(mjd + day_offset)) continue;
      int64_t start = KVOISDBT_EPGDB_ToMJDsec(
          static_cast<int>(r.start_mjd), static_cast<int>(r.start_hour),
          static_cast<int>(r.start_minute), static_cast<int>(r.start_second));
      int64_t end = start + r.duration_hour * 3600 + r.duration_minute * 60 + r.duration_second;
      // Drops events of today that are already over. One ending exactly at the current minute is
      // kept, as seconds are not part of the clock value used here.
      if (dated && day_offset == 0 && end < now) continue;
      if (flag == 1) {
        bool covered = std::any_of(lists[0].begin(), lists[0].end(), [&](const auto& p) {
          return p.start_mjd >= r.start_mjd && p.start_hour >= r.start_hour &&
                 p.start_minute >= r.start_minute && p.start_second >= r.start_second;
        });
        if (covered) continue;
      }
      std::string sql = sqlf(
          "INSERT INTO %s (uiTableId, uiCurrentChannelNumber, uiCurrentCountryCode, ucVersionNumber, "
          "ucSection, ucLastSection, ucSegmentLastSection, OrgNetworkID, TStreamID, usServiceID, "
          "EventID, Start_MJD, Start_HH, Start_MM, Start_SS, Duration_HH, Duration_MM, Duration_SS, "
          "iLen_EvtName, EvtName, iLen_EvtText, EvtText, iLen_EvtText_extn, EvtText_extn, Genre, "
          "AudioMode, AudioSr, AudioLang1, AudioLang2, VideoMode ) VALUES (%d, %d, %d, %d, %d, %d, "
          "%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, ?, %d, ?, %d, ?, %d, %d, %d, %d, %d, %d)",
          views[flag], static_cast<int>(r.table_id), static_cast<int>(r.channel),
          static_cast<int>(r.country), static_cast<int>(r.version), static_cast<int>(r.section),
          static_cast<int>(r.last_section), static_cast<int>(r.segment_last_section),
          static_cast<int>(r.original_network_id), static_cast<int>(r.ts_id),
          static_cast<int>(r.service_id), static_cast<int>(r.event_id),
          static_cast<int>(r.start_mjd), static_cast<int>(r.start_hour),
          static_cast<int>(r.start_minute), static_cast<int>(r.start_second),
          static_cast<int>(r.duration_hour), static_cast<int>(r.duration_minute),
          static_cast<int>(r.duration_second), r.name_length, r.text_length, r.ext_length, r.genre,
          static_cast<int>(r.audio_mode), static_cast<int>(r.audio_sr),
          static_cast<int>(r.audio_lang1), static_cast<int>(r.audio_lang2),
          static_cast<int>(r.video_mode));
      // Numbers are already formatted into the statement, so only the three texts are parameters,
      // numbered in the order of their question marks. An insert that fails is left out of the
      // total, and the loop goes on with the next event.
      if (sqlite3_stmt* s = kvo::si::db::prepare(db, sql)) {
        bind_text(s, 1, r.name);
        bind_text(s, 2, r.text);
        bind_text(s, 3, r.ext_text);
        if (sqlite3_step(s) == SQLITE_DONE) ++total;
        sqlite3_finalize(s);
      }
    }
  }
  // Frees every text of the snapshot. There is no return between filling the snapshot and this
  // point; one added there would have to free them too.
  for (auto& l : lists)
    for (auto& r : l) KVOISDBT_EPGDB_FreeTexts(&r);
  std::printf("%s::%d::Total %d Updated \n", who, __LINE__, total);
  return 0;
}
