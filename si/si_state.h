// SI state of the service: the record of the current stream's identifiers
// and PIDs, and the descriptor store (the last value of a few descriptors of
// interest). Both are written by the section decoder thread only.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// SI state record

struct ISDBT_SI_AUDIO_ENTRY {
  uint16_t pid;
  uint8_t flag;  // left 0 here; the audio-PID writer stores it as the scrambling flag
  uint8_t stream_type;
  uint8_t audio_type;
  char lang[3];  // lower case, not NUL-terminated
};

constexpr int kSiMaxAudioEntries = 4;

struct ISDBT_SI_STATE {
  int channel_number;  // set by the process layer, kept across resets
  int country_code;    // 0 Japan, 1 Brazil; kept across resets
  uint16_t network_id;
  uint16_t transport_stream_id;
  uint16_t original_network_id;
  uint8_t remote_control_key_id;
  uint16_t service_id;
  uint8_t service_type;  // 1 full-seg, 2 audio, 192 one-seg; 0 unset
  uint16_t pmt_pid;
  uint8_t pat_version, pmt_version, sdt_version;
  uint16_t pcr_pid;
  uint16_t video_pid;
  uint8_t video_stream_type;
  uint8_t audio_count;
  ISDBT_SI_AUDIO_ENTRY audio[kSiMaxAudioEntries];
  uint16_t caption_pid;
  uint16_t superimpose_pid;
  uint8_t private_count;
  uint16_t type08_pid;
  uint8_t eit_present_following_flag;
  uint8_t eit_schedule_flag;
  uint8_t free_CA_mode;
  uint8_t service_name_length;
  const char* service_name;
  uint8_t ts_name_length;
  const char* ts_name;
  uint16_t logo_id;
  uint16_t program_number;
};

ISDBT_SI_STATE* ISDBT_TSPARSE_GetSIState();
void ISDBT_TSPARSE_ResetSIState();

// ---------------------------------------------------------------------------
// Descriptor store

enum : int {
  kDescCopyControl = 0,
  kDescServiceList = 2,
  kDescParentalRating = 4,
  kDescEmergency = 7,
  kDescTerrestrial = 8,
  kDescExtBroadcaster = 9,
  kDescLogoTransmission = 10,
};
constexpr uint8_t kDescSourceNone = 7;

struct ISDBT_DESC_COPY_CONTROL {
  uint8_t source;
  uint8_t digital_recording_control_data, component_control_flag, copy_control_type,
      APS_control_data;
};

struct ISDBT_DESC_SERVICE_ENTRY {
  uint16_t service_id;
  uint8_t service_type;
};
struct ISDBT_DESC_SERVICE_LIST {
  uint8_t flag;
  uint16_t count;
  ISDBT_DESC_SERVICE_ENTRY* entries;  // get: a copy that the caller frees with free()
};

struct ISDBT_DESC_RATING {
  uint8_t source;  // 0 PMT, 4 EIT, 7 none
  uint8_t rating;
};

struct ISDBT_EWS_NODE {
  uint16_t service_id;
  uint8_t start_end_flag;
  uint8_t signal_level;
  uint16_t area_code;
  ISDBT_EWS_NODE* next;
};
struct SiDescEmergency;
struct ISDBT_DESC_EMERGENCY {
  uint16_t program_number;            // the PMT that carried it
  const SiDescEmergency* descriptor;  // set: the parsed descriptor
};

struct ISDBT_DESC_TERRESTRIAL {  // 64 bytes
  uint16_t area_code;
  uint8_t guard_interval;
  uint8_t transmission_mode;
  uint8_t count;
  uint8_t channel_index[58];
  uint8_t pad;
};
static_assert(sizeof(ISDBT_DESC_TERRESTRIAL) == 64);

struct ISDBT_DESC_EXT_BROADCASTER {  // 1028 bytes
  uint8_t broadcaster_type;
  uint8_t affiliation_count;
  uint16_t terrestrial_broadcaster_id;
  uint8_t affiliation_ids[1024];
};
static_assert(sizeof(ISDBT_DESC_EXT_BROADCASTER) == 1028);

struct ISDBT_DESC_LOGO {
  uint8_t source;
  uint8_t logo_transmission_type;
  uint16_t logo_id, logo_version, download_data_id;
};

// Set: 1 when taken, 0 for a null input or an unknown kind.
int ISDBT_TSPARSE_SetDescInfo(int kind, const void* data);
// Get: 1 when the kind holds a value (kind 4 always), 0 otherwise.
int ISDBT_TSPARSE_GetDescInfo(int kind, void* out);
void ISDBT_TSPARSE_ResetDescInfo();
void ISDBT_TSPARSE_ResetRatingBySource(int source);

ISDBT_EWS_NODE* ISDBT_EWS_GetList();
int ISDBT_EWS_GetServiceInfo(uint16_t service_id, uint16_t area_code, uint8_t* signal_level,
                             uint8_t* start_end_flag);

// ---------------------------------------------------------------------------
// Module words

void ISDBT_TSPARSE_SetTextCountry(int code);  // 8 Japanese text, 0 other
int ISDBT_TSPARSE_GetTextCountry();
void ISDBT_TSPARSE_SetCurrentServiceID(uint32_t value);
uint16_t ISDBT_TSPARSE_GetCurrentServiceID();
void ISDBT_TSPARSE_SetTOTHour(int hour);  // the hour of the last TOT
int ISDBT_TSPARSE_GetTOTHour();

// The NIT's area-code and one-seg words.
void ISDBT_TSPARSE_SetHomeAreaCode(uint16_t v);
uint16_t ISDBT_TSPARSE_GetHomeAreaCode();
int ISDBT_TSPARSE_IsHomeAreaCodeSet();
void ISDBT_TSPARSE_SetNewAreaCode(uint16_t v);
uint16_t ISDBT_TSPARSE_GetNewAreaCode();
void ISDBT_TSPARSE_SetAreaChanged(uint8_t v);
uint8_t ISDBT_TSPARSE_GetAreaChanged();
void ISDBT_TSPARSE_SetRefOneSegServiceID(uint16_t v);
uint16_t ISDBT_TSPARSE_GetRefOneSegServiceID();
int ISDBT_TSPARSE_IsRefOneSegServiceIDSet();
void ISDBT_TSPARSE_SetLastOneSegServiceID(uint16_t v);
uint16_t ISDBT_TSPARSE_GetLastOneSegServiceID();
void ISDBT_TSPARSE_SetAreaWord(uint16_t v);
uint16_t ISDBT_TSPARSE_GetAreaWord();
