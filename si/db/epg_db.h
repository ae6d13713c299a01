// The EPG database: every EIT event received, one table pair per service, and
// the two view tables the user interface reads (present/following of one
// service, or one day of its schedule); the in-memory EPG lists the EIT
// handler fills; and the broadcast clock kept from TOT and TDT sections.
//
// One mutex (the EPG mutex) guards the connection and the lists. Section
// stores are written in batches: one transaction holds the sections of at
// most one second and at most one version of each table, and is committed
// before anything reads the tables (a view rebuild, a delete, the end of play,
// the close). A view rebuild is one transaction of its own. Table names are
// built from integers only; texts and values reach SQLite only as bound
// parameters.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>

#include "si/db/msg_list.h"
#include "si/si_helpers.h"
#include "si/si_tables.h"

constexpr const char* kEpgPath = "/dev/shm/ISDBTEPG.db";
extern std::atomic<sqlite3*> g_pISDBTEPGDB;

// The event-table statement, with "%s" for the table name.
extern const char* const kCreateEventTable;

// ---------------------------------------------------------------------------
// Table names

constexpr int kEpgTableNameSize = 48;
const char* ISDBT_Get_EPGTableBaseName(int index);  // "EPG_PF", "EPG_Schedule", null
// "%s_%02d_0x%04X" into a buffer of kEpgTableNameSize bytes; -1 without one.
int ISDBT_Make_EPGTableName(char* buffer, int index, int channel, int service_id);

// ---------------------------------------------------------------------------
// Event records and lists

struct KVOISDBT_EIT_HEADER {
  uint32_t table_id;
  uint32_t transport_stream_id;
  uint32_t original_network_id;
  uint32_t service_id;
  uint32_t version;
  uint32_t section;
  uint32_t last_section;
  uint32_t segment_last_section;
};

// The header of a decoded EIT section.
KVOISDBT_EIT_HEADER ISDBT_EIT_Header(const ISDBT_SI_TABLE* eit);

constexpr int kEpgTextUnits = 256;

struct KVOISDBT_EPGDB_EventRecord {
  uint32_t kind;   // in a request: the descriptor kind it carries; 0 when stored
  uint32_t flags;  // kinds merged so far
  uint32_t table_id, channel, country, version, section, last_section, segment_last_section,
      original_network_id, ts_id, service_id, event_id;
  uint32_t start_mjd, start_hour, start_minute, start_second;
  uint32_t duration_hour, duration_minute, duration_second;
  int32_t name_length;  // bytes in the broadcast text
  uint16_t* name;       // 256 units, owned (malloc), or null
  int32_t text_length;
  uint16_t* text;
  int32_t ext_length;
  uint16_t* ext_text;
  int32_t genre;  // -1 when none
  uint32_t kind2;
  uint32_t audio_mode, audio_lang1, audio_lang2, audio_sr;
  uint32_t video_mode;
  uint32_t ref_service_id, ref_event_id;
};

constexpr int kEpgListCapacity = 2048;
extern KVOISDBT_MsgList* g_pEPGMsg[2];

int KVOISDBT_EPGDB_Init();
int KVOISDBT_EPGDB_DeInit();
int KVOISDBT_EPGDB_AddEvent(int flag, int channel, int country, const KVOISDBT_EIT_HEADER* header,
                            const ISDBT_SI_EIT_EVENT* event);
int KVOISDBT_EPGDB_CountEvent(int flag, int channel, int country, int event_id,
                              const KVOISDBT_EIT_HEADER* header);
int KVOISDBT_EPGDB_MergeInfo(int flag, KVOISDBT_EPGDB_EventRecord* request);
// A copy of the record whose texts are copies too: free with
// KVOISDBT_EPGDB_FreeTexts.
int KVOISDBT_EPGDB_FindEvent(const KVOISDBT_EIT_HEADER* header, int event_id,
                             KVOISDBT_EPGDB_EventRecord* out, int channel, int country);
void KVOISDBT_EPGDB_FreeTexts(KVOISDBT_EPGDB_EventRecord* record);
int KVOISDBT_EPGDB_Purge(int flag, int service_id, int table_id);
int KVOISDBT_EPGDB_Clear();
int KVOISDBT_EPGDB_GetVersion(const char* table_name, int channel, int service_id, int table_id,
                              int section);
// 0 unchanged, 1 inserted, 2 updated.
int KVOISDBT_EPGDB_UpdateEvent(sqlite3* db, const KVOISDBT_EPGDB_EventRecord* record);

// Update-request builders (merged into the list the table name selects).
int KVOISDBT_EPGDB_SetShortEvent(const char* table, int channel, int country,
                                 const KVOISDBT_EIT_HEADER* header, int event_id, int name_length,
                                 const char* name, int text_length, const char* text);
int KVOISDBT_EPGDB_SetExtendedEvent(const char* table, int channel, int country,
                                    const KVOISDBT_EIT_HEADER* header, int event_id, int length,
                                    const char* text);
// The same with a text already decoded (at most 256 units, zero-ended).
int KVOISDBT_EPGDB_SetExtendedEventUnits(const char* table, int channel, int country,
                                         const KVOISDBT_EIT_HEADER* header, int event_id,
                                         int length, const uint16_t* units);
int KVOISDBT_EPGDB_SetContent(const char* table, int channel, int country,
                              const KVOISDBT_EIT_HEADER* header, int event_id, int genre);
int KVOISDBT_EPGDB_SetEventGroup(const char* table, int channel, int country,
                                 const KVOISDBT_EIT_HEADER* header, int event_id, int ref_service,
                                 int ref_event);
int KVOISDBT_EPGDB_SetComponent(const char* table, int channel, int country,
                                const KVOISDBT_EIT_HEADER* header, int event_id, int video_mode);
int KVOISDBT_EPGDB_SetAudioComponent(const char* table, int channel, int country,
                                     const KVOISDBT_EIT_HEADER* header, int event_id, int mode,
                                     int sampling_rate, int lang1, int lang2);
int KVOISDBT_EPGDB_SetKind2(const char* table, int channel, int country,
                            const KVOISDBT_EIT_HEADER* header, int event_id, int value);

// The older direct flush of both lists into the view tables.
int KVOISDBT_EPGDB_UpdateSQLfile(sqlite3* db, int day_offset, int channel, int service_id,
                                 int area_code, uint16_t mjd, int hour, int minute,
                                 const ISDBT_TOT_ENTRY* offsets, int offset_count);

int64_t KVOISDBT_EPGDB_ToMJDsec(int mjd, int hour, int minute, int second);
void KVOISDBT_EPGDB_FromMJDsec(int64_t seconds, int* mjd, int* hour, int* minute, int* second);
int KVOISDBT_GetTimeZoneRegion(int area_code);

// ---------------------------------------------------------------------------
// Database

// Opens (making when missing) the EPG file; a damaged one is moved aside and
// made afresh, one that cannot be made or written gives one line and the error.
int OpenDB_EPG_Table();
// Before a scan: an EPG file damaged since it was opened is copied aside and
// emptied in place, its two view tables made again. 0, or the failing result.
int CheckDB_EPG_Table();
int CloseDB_EPG_Table();
int DeleteDB_EPG_Table();
sqlite3* ISDBT_GetDB_EPGHandle();
int EPGDB_BeginTransaction();
int EPGDB_EndTransaction();
int EPGDB_CreateServiceTables(int channel, int service_id);
int EPGDB_UpdateDB(int channel, int service_id, int day_offset, int kind);
// Makes the guide views of a service: 0, or -1 when the guide store is not
// open or the update could not be committed.
int EPGDB_UpdateAll(int day_offset, int channel, int service_id, int flags);
// Commits the batch of stored sections in hand (nothing when none is open);
// SQLITE_OK or the failed commit's result.
int EPGDB_FlushBatch();
// Batches committed since the process started (section batches only).
uint64_t EPGDB_BatchCommits();
// Test support: the longest time a batch stays open (default 1000 ms; 0
// commits every section on its own).
void EPGDB_SetBatchSpan(int milliseconds);

namespace kvo::si::db {
class StatementCache;
// The statements the section stores keep on the EPG connection.
StatementCache& epg_statements();
}  // namespace kvo::si::db

// EIT entry points.
int EPGDB_CountPFEvent(int channel, int country, int event_id, const KVOISDBT_EIT_HEADER* header);
int EPGDB_CountScheduleEvent(int channel, int country, int event_id,
                             const KVOISDBT_EIT_HEADER* header);
int EPGDB_AddPFEvent(int channel, int country, const KVOISDBT_EIT_HEADER* header,
                     const ISDBT_SI_EIT_EVENT* event);
int EPGDB_AddScheduleEvent(int channel, int country, const KVOISDBT_EIT_HEADER* header,
                           const ISDBT_SI_EIT_EVENT* event);
int EPGDB_SetShortEventInfo(const char* table, int name_length, const char* name, int text_length,
                            const char* text, int channel, int country,
                            const KVOISDBT_EIT_HEADER* header, const ISDBT_SI_EIT_EVENT* event);
int EPGDB_SetExtendedEventInfo(const char* table, int length, const char* text, int channel,
                               int country, const KVOISDBT_EIT_HEADER* header,
                               const ISDBT_SI_EIT_EVENT* event);
// The extended text as the EIT handler joins and decodes it (length: the
// joined byte count in the broadcast text).
int EPGDB_SetExtendedEventUnits(const char* table, int length, const uint16_t* units, int channel,
                                int country, const KVOISDBT_EIT_HEADER* header,
                                const ISDBT_SI_EIT_EVENT* event);
int EPGDB_SetContentInfo(const char* table, int genre, int channel, int country,
                         const KVOISDBT_EIT_HEADER* header, const ISDBT_SI_EIT_EVENT* event);
int EPGDB_SetComponentInfo(const char* table, int ignored, int component_type, int channel,
                           int country, const KVOISDBT_EIT_HEADER* header,
                           const ISDBT_SI_EIT_EVENT* event);
int EPGDB_SetAudioComponentInfo(const char* table, int ignored, int stream_type, int component_type,
                                int multilingual, int sampling_rate, const char* lang1,
                                const char* lang2, int channel, int country,
                                const KVOISDBT_EIT_HEADER* header, const ISDBT_SI_EIT_EVENT* event);
int EPGDB_SetEventGroupInfo(const char* table, int ref_service, int ref_event, int channel,
                            int country, const KVOISDBT_EIT_HEADER* header,
                            const ISDBT_SI_EIT_EVENT* event);
int EPGDB_PurgePFEvents(int service_id, int table_id);
int EPGDB_PurgeScheduleEvents(int service_id, int table_id);
int EPGDB_StoreEITSection(const KVOISDBT_EIT_HEADER* header, const uint16_t* event_ids, int count,
                          int channel, int country);
// For the dispatcher's purge hooks (void results).
void EPGDB_PurgePFEventsHook(int service_id, int table_id);
void EPGDB_PurgeScheduleEventsHook(int service_id, int table_id);

// Diagnostics.
int test_display(const char* table);
int test_read_section_mask(int channel, int service_id, int kind);
int KVO_SQLITE3_QUERY_PRAGMA(sqlite3* db, const char* sql);

// ---------------------------------------------------------------------------
// Broadcast clock

struct KVO_PVL_TIME {
  uint16_t mjd;  // 0: no time yet
  uint8_t hour, minute, second;
  uint8_t extra[2];
};

int kvo_db_update_pvl_time(const KVO_PVL_TIME* time);
int kvo_db_update_pvl_time_TOT(const KVO_PVL_TIME* time, const void* offsets);
int kvo_db_update_pvl_time_TDT(const KVO_PVL_TIME* time);
int kvo_db_get_pvl_time(int* mjd, int* year, int* month, int* day, int* hour, int* minute,
                        int* second, int* millisecond);
int kvo_db_get_pvl_base_time(int* mjd, int* year, int* month, int* day, int* hour, int* minute,
                             int* second);
int64_t kvo_db_get_time_ms();
// The present-event date (0 when none).
uint16_t kvo_db_get_present_event_mjd();
void kvo_db_set_present_event_mjd(uint16_t mjd);
// Test support: the clock's wall-clock source (null: the real one) and a reset.
void kvo_db_set_time_source(int64_t (*now_ms)());
void kvo_db_reset_pvl_time();
