// Small support functions of the SI module: MJD dates, the local time
// offset of the TOT, the EPG list root with its event list, and the content
// genre names.
#pragma once

#include <cstdint>

struct ISDBT_DATE {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t weekday;  // 1 Monday .. 7 Sunday
};

void ISDBT_ConvertMJD(ISDBT_DATE* date, uint16_t mjd);

// ---------------------------------------------------------------------------
// TOT information

struct ISDBT_TOT_ENTRY {  // 14 bytes
  // Holds exactly three characters with no closing NUL, so it must be compared or copied by
  // length, not with string functions.
  char country_code[3];
  uint8_t country_region_id;
  uint8_t local_time_offset_polarity;
  uint8_t local_time_offset[2];  // BCD hours, minutes
  uint8_t time_of_change[5];     // MJD and BCD time
  uint8_t next_time_offset[2];   // BCD
};
// All members are bytes, so no padding is added: 3 + 1 + 1 + 2 + 5 + 2 = 14. The fields also match
// SiLocalTimeOffsetEntry in si_tables.h one for one; change both together.
static_assert(sizeof(ISDBT_TOT_ENTRY) == 14);

struct ISDBT_TOT_INFO {
  uint16_t mjd;
  uint8_t hour, minute, second;
  uint8_t count;
  // Only the first count entries are meaningful. The capacity equals that of
  // SiDescLocalTimeOffset, so one decoded descriptor fits whole.
  ISDBT_TOT_ENTRY entries[60];
};

extern ISDBT_TOT_INFO* g_pTotInfo;

int ISDBT_TOT_GetLocalTimeOffsetClock(const ISDBT_TOT_INFO* tot, uint16_t mjd, ISDBT_DATE* date,
                                      uint8_t* hour, uint8_t* minute, uint8_t* polarity,
                                      uint8_t* offset_hours, uint8_t* offset_minutes,
                                      uint8_t region_id);
uint16_t ISDBT_TOT_GetMJD();
uint16_t ISDBT_TOT_StepMJD(int delta);  // returns the old value
uint8_t ISDBT_TOT_GetHour();
uint8_t ISDBT_TOT_GetMinute();
uint8_t ISDBT_TOT_GetSecond();
uint8_t ISDBT_TOT_GetEntryCount();
uint8_t ISDBT_TOT_GetRegionID(int entry);
uint8_t ISDBT_TOT_GetPolarity(int entry);
// An array parameter is really a pointer, so the language does not enforce its size: the caller
// must supply at least three bytes here, and two or five for the getters below, as their
// declarations show.
int ISDBT_TOT_GetCountryCode(int entry, uint8_t out[3]);
int ISDBT_TOT_GetLocalTimeOffset(int entry, uint8_t out[2]);
int ISDBT_TOT_GetTimeOfChange(int entry, uint8_t out[5]);
int ISDBT_TOT_GetNextTimeOffset(int entry, uint8_t out[2]);
void ISDBT_TOT_FreeInfo();

// ---------------------------------------------------------------------------
// EPG list root and its events

struct ISDBT_EPG_EVENT {
  uint16_t event_id;
  uint8_t index;
  uint16_t start_mjd;
  uint8_t start_hour, start_minute, start_second;
  uint8_t duration_hour, duration_minute, duration_second;
  // Three characters without a NUL, unlike the four-byte lang arrays of the descriptor records.
  char lang[3];
  uint8_t name_length;
  char* name;  // owned
  uint8_t text_length;
  char* text;  // owned
  uint8_t content_nibble_level_1;
  uint8_t content_nibble_level_2;
  // Inserting or removing an event means mending next and prev on both sides, the root's
  // event_count, and head when the first event changes.
  ISDBT_EPG_EVENT* next;
  ISDBT_EPG_EVENT* prev;
};

struct pEpgList_h {
  uint16_t event_count;
  uint8_t tot_received;
  uint8_t version;
  uint16_t network_id;
  uint8_t ts_name_length;
  // The same size as ts_name in SiDescTsInformation: 20 text bytes and the NUL.
  char* ts_name;  // owned, 21 bytes
  uint16_t area_code;
  uint8_t guard_interval;
  uint8_t transmission_mode;
  uint8_t ts_info_received;
  uint8_t remote_control_key_id;
  uint16_t value16;
  uint8_t service_name_length;
  char* service_name;  // owned
  uint8_t network_name_length;
  // Stored inside the root, so unlike ts_name and service_name it needs no release of its own. The
  // 255 bytes that network_name_length can express leave room for a NUL.
  char network_name[256];
  ISDBT_EPG_EVENT* head;
};

extern pEpgList_h* g_pEventList;

pEpgList_h* ISDBT_EPG_CreateEventList_h();
pEpgList_h* ISDBT_EPG_GetEventList_h();
void ISDBT_EPG_FreeGlobalEventList();
int ISDBT_EPG_AddEvent(pEpgList_h* root, ISDBT_EPG_EVENT* event);
int ISDBT_EPG_DeleteAllEvent(pEpgList_h* root);
void ISDBT_EPG_FreeEventList_h(pEpgList_h* root);
void ISDBT_EPG_FreeLastEvent(pEpgList_h* root);

ISDBT_EPG_EVENT* ISDBT_EPG_GetFirstEvent(pEpgList_h* root);
// Steps onward from an event without needing the root; start a walk with ISDBT_EPG_GetFirstEvent.
ISDBT_EPG_EVENT* ISDBT_EPG_GetNextEvent(ISDBT_EPG_EVENT* event);
ISDBT_EPG_EVENT* ISDBT_EPG_GetEventByIndex(pEpgList_h* root, int index);
int ISDBT_EPG_GetEventCount(pEpgList_h* root);
int ISDBT_EPG_GetTOTFlag(pEpgList_h* root);
uint16_t ISDBT_EPG_GetNetworkID(pEpgList_h* root);
uint16_t ISDBT_EPG_GetValue16(pEpgList_h* root);
const char* ISDBT_EPG_GetServiceName(pEpgList_h* root, int* length);
const char* ISDBT_EPG_GetTSName(pEpgList_h* root, int* length);
const char* ISDBT_EPG_GetNetworkName(pEpgList_h* root, int* length);
const char* ISDBT_EPG_GetEventName(ISDBT_EPG_EVENT* event, int* length);
const char* ISDBT_EPG_GetEventText(ISDBT_EPG_EVENT* event, int* length);
int ISDBT_EPG_GetLanguageTextCode(const ISDBT_EPG_EVENT* event);
const char* ISDBT_EPG_GetGenreName(const ISDBT_EPG_EVENT* event);
const char* ISDBT_EPG_GetSubGenreName(const ISDBT_EPG_EVENT* event);
