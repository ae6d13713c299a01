// Records that cross from the service to the user interface inside
// notifications and replies, and that the UI state keeps.
#pragma once

#include <stdint.h>

#include "platform/tuner_signal_info.h"  // TunerSignalInfo

#ifdef __cplusplus
extern "C" {
#endif

// Broadcast time of notification 130 and reply 168 (reply 168 adds a valid word).
typedef struct ServiceTimeInfo {
  int32_t mjd;
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
} ServiceTimeInfo;

// One service found by a scan: five words and a 64-byte zero-padded UTF-8 name.
typedef struct FoundServiceEntry {
  int32_t remoconID;
  int32_t channelNumber;
  int32_t threedigitNumber;
  int32_t serviceType;
  int32_t serviceID;
  char name[64];
} FoundServiceEntry;

#define KVO_FOUND_SERVICE_MAX 10

// Notification 119's payload: five words, then ten entries (unused ones zero).
typedef struct SearchProgressPayload {
  int32_t progress;
  int32_t channel;
  int32_t fullseg_total;
  int32_t oneseg_total;
  int32_t count;
  FoundServiceEntry entries[KVO_FOUND_SERVICE_MAX];
} SearchProgressPayload;

// Notification codes (service to user interface).
enum {
  KVO_NOTIFY_SEARCHING_DONE = 116,
  KVO_NOTIFY_SEARCHING_SINGLE_DONE = 117,
  KVO_NOTIFY_SEARCH_MINMAX = 118,
  KVO_NOTIFY_SEARCH_PROGRESS = 119,
  KVO_NOTIFY_SET_DONE = 120,
  KVO_NOTIFY_STOP_PLAY_DONE = 121,
  KVO_NOTIFY_STOP_HANDOVER_DONE = 122,
  KVO_NOTIFY_DELETE_ALL_DB_DONE = 123,
  KVO_NOTIFY_DELETE_CHANNEL_DB_DONE = 124,
  KVO_NOTIFY_SIGNAL_STATUS = 125,
  KVO_NOTIFY_EPG_UPDATE_DONE = 126,
  KVO_NOTIFY_EPG_UPDATED = 127,
  KVO_NOTIFY_LOGO_UPDATED = 128,
  KVO_NOTIFY_SERVICE_TIME = 130,
  KVO_NOTIFY_PARENTAL_STATUS = 131,
  KVO_NOTIFY_CHANGE_DUAL_CHANNEL = 132,
  KVO_NOTIFY_EWS_TUNER_FLAG = 133,
  KVO_NOTIFY_HANDOVER_STATUS = 134,
  KVO_NOTIFY_HANDOVER_PROGRESS = 135,
  KVO_NOTIFY_HANDOVER_FOUND = 136,
  KVO_NOTIFY_DB_UPDATED_ON_HANDOVER = 137,
  KVO_NOTIFY_DB_UPDATED_ON_AIR = 138,
  KVO_NOTIFY_CHANNEL_INFO = 139,
  KVO_NOTIFY_AUDIO_TOTAL = 140,
  KVO_NOTIFY_SERVICE_ALIVE = 141,
  KVO_NOTIFY_EWS_MESSAGE = 142,
  KVO_NOTIFY_INFO_BLOCK = 143,
};

// The payload size in bytes of a notification code, or -1 for an unknown code.
int32_t kvo_notify_payload_size(int32_t code);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(FoundServiceEntry) == 84, "found-service entry is 84 bytes on the wire");
static_assert(sizeof(SearchProgressPayload) == 860, "scan progress is 860 bytes on the wire");
static_assert(sizeof(ServiceTimeInfo) == 28, "service time is seven words");
#endif
