// Table and descriptor records of the PSI/SI section parser.
//
// ISDBT_PARSER_DecodeSection turns one section into a newly allocated
// ISDBT_SI_TABLE; its entries and descriptor loops are singly linked lists.
// ISDBT_PARSER_FreeTable releases the record with everything it holds.
// Text fields are the bytes as broadcast (8-unit code), cut at the limit of
// their buffer and always NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "si/descriptor_table.h"

// ---------------------------------------------------------------------------
// ISO/IEC 14496-1 records (IOD descriptor, object descriptor section)

struct ISDBT_SL_CONFIG {
  uint8_t predefined;
  uint8_t useAccessUnitStartFlag;
  uint8_t useAccessUnitEndFlag;
  uint8_t useRandomAccessPointFlag;
  uint8_t hasRandomAccessUnitsOnlyFlag;
  uint8_t usePaddingFlag;
  uint8_t useTimeStampsFlag;
  uint8_t useIdleFlag;
  uint8_t durationFlag;
  uint32_t timeStampResolution;
  uint32_t OCRResolution;
  // This and the other Length fields down to packetSeqNumLength are widths in bits of SL packet
  // header fields, not byte counts.
  uint8_t timeStampLength;
  uint8_t OCRLength;
  uint8_t AU_Length;
  uint8_t instantBitrateLength;
  uint8_t degradationPriorityLength;
  uint8_t AU_seqNumLength;
  uint8_t packetSeqNumLength;
};

constexpr int kSiMaxDecoderSpecificInfo = 265;

struct ISDBT_SI_ES_INFO {
  uint16_t ES_ID;
  uint16_t dependsOn_ES_ID;  // 0 when absent
  uint16_t OCR_ES_Id;        // 0 when absent
  uint8_t objectTypeIndication;
  uint8_t streamType;
  uint32_t bufferSizeDB;
  uint32_t maxBitrate;
  uint32_t avgBitrate;
  // Needs 16 bits because dsi can hold 265 bytes; only the first dsi_length of them are
  // meaningful.
  uint16_t dsi_length;
  uint8_t dsi[kSiMaxDecoderSpecificInfo];
  ISDBT_SL_CONFIG sl;
  ISDBT_SI_ES_INFO* next;
};

// ---------------------------------------------------------------------------
// Sub-lists of descriptors

struct ISDBT_SI_EXT_ITEM {
  ISDBT_SI_EXT_ITEM* next;
  // An 8-bit length reaches at most 255, so each 256-byte buffer also has room for the NUL.
  uint8_t description_length;
  char description[256];
  uint8_t item_length;
  char item[256];
};

struct ISDBT_SI_EMERGENCY_AREA {
  ISDBT_SI_EMERGENCY_AREA* next;
  uint16_t area_code;  // 12 bits
};

// Forms a two-level tree: services, each with its own list of areas. The emergency store in
// si_state.cpp walks it by next alone and ignores the counts, so both lists must end in a null
// next.
struct ISDBT_SI_EMERGENCY_SERVICE {
  ISDBT_SI_EMERGENCY_SERVICE* next;
  uint16_t service_id;
  uint8_t start_end_flag;
  uint8_t signal_level;
  uint16_t area_count;
  ISDBT_SI_EMERGENCY_AREA* areas;
};

// ---------------------------------------------------------------------------
// Descriptor bodies, one per kept tag

struct SiDescVideoStream {
  uint8_t multiple_frame_rate_flag, frame_rate_code, MPEG_1_only_flag;
  uint8_t constrained_parameter_flag, still_picture_flag;
  // With MPEG_1_only_flag set the broadcast descriptor ends before these fields, so they carry no
  // information then.
  uint8_t profile_escape, profile, level, chroma_format, frame_rate_extension_flag;
};
struct SiDescAudioStream {
  uint8_t free_format_flag, ID, layer;
};
struct SiDescHierarchy {
  uint8_t hierarchy_type, hierarchy_layer_index, hierarchy_embedded_layer_index, hierarchy_channel;
};
struct SiDescIdentifierInfo {  // registration and copyright
  uint32_t identifier;
  uint16_t count;
  uint8_t info[252];
};
struct SiDescAlignment {
  uint8_t alignment_type;
};
struct SiDescTargetBackgroundGrid {
  uint16_t horizontal_size, vertical_size;
  uint8_t aspect_ratio_information;
};
struct SiDescVideoWindow {
  uint16_t horizontal_offset, vertical_offset;
  uint8_t window_priority;
};
// Each entry takes four broadcast bytes, so a 255-byte body yields at most 63 and the array is
// ample. code is three letters and a NUL.
struct SiDescIso639 {
  uint16_t count;
  struct {
    uint8_t audio_type;
    char code[4];
  } entries[85];
};
// The accuracy is the integer times ten to the power of minus the exponent, in parts per million:
// 5 and 1 give 0.5 ppm.
struct SiDescSystemClock {
  uint8_t external_clock_reference_indicator, clock_accuracy_integer, clock_accuracy_exponent;
};
struct SiDescMultiplexBuffer {
  uint8_t bound_valid_flag;
  uint16_t LTW_offset_lower_bound, LTW_offset_upper_bound;
};
struct SiDescMaximumBitrate {
  uint32_t maximum_bitrate;
};
struct SiDescPrivateDataIndicator {
  uint32_t private_data_indicator;
};
struct SiDescIod {
  uint8_t Scope_of_IOD_label, IOD_label;
  uint16_t ObjectDescriptorID;
  uint8_t URL_Flag;
  uint16_t es_count;
  ISDBT_SI_ES_INFO* es_list;
};
struct SiDescSl {
  uint16_t ES_ID;
};
struct SiDescName {  // network_name (at most 11 bytes kept), bouquet_name (254)
  uint8_t length;
  char name[256];
};
// Three broadcast bytes per service: 85 entries are exactly the 255 bytes a descriptor body can
// have.
struct SiDescServiceList {
  uint16_t count;
  struct {
    uint16_t service_id;
    uint8_t service_type;
  } entries[85];
};
struct SiDescSatelliteDelivery {
  // The digits need decoding before any arithmetic: 0x01204300 reads as 012.04300 GHz, not as a
  // binary number.
  uint32_t frequency;  // 8 BCD digits as they stand
  uint16_t orbital_position;
  uint8_t west_east_flag, polarization, modulation;
  uint32_t symbol_rate;
  uint8_t FEC_inner;
};
struct SiDescCableDelivery {
  uint32_t frequency;
  uint8_t FEC_outer, modulation;
  uint32_t symbol_rate;
  uint8_t FEC_inner;
};
// Both names share one buffer. Find the service name through service_name_offset and its length
// field; the _long flags record that a declared length was large, which the kept lengths need not
// show.
struct SiDescService {
  uint32_t service_type;
  uint8_t provider_name_length;  // bytes kept
  uint8_t service_name_length;   // bytes kept
  uint8_t provider_name_long;    // declared length was 128 or more
  uint8_t service_name_long;     // declared length was 129 or more
  uint16_t service_name_offset;  // offset of the service name in text
  char text[256];                // provider name, NUL, service name, NUL
};
struct SiDescCountryAvailability {
  uint8_t country_availability_flag;
  uint8_t count;
  char codes[3][4];
};
struct SiDescLinkage {
  uint16_t transport_stream_id, original_network_id, service_id;
  uint8_t linkage_type;
  uint8_t count;
  uint8_t private_data[249];
};
// A 255-byte body has room for 42 references of six bytes, so here the array sets the limit: count
// must not pass 31.
struct SiDescNvodReference {
  uint8_t count;
  struct {
    uint16_t transport_stream_id, original_network_id, service_id;
  } entries[31];
};
struct SiDescTimeShiftedService {
  uint16_t reference_service_id;
};
// text_offset locates the text inside buffer, which is sized for both parts at their limits, each
// with its NUL: 96 + 1 + 254 + 1 = 352 bytes.
struct SiDescShortEvent {
  char lang[4];
  uint8_t event_name_length;  // bytes kept, at most 96
  uint8_t text_length;        // bytes kept, at most 254
  uint16_t text_offset;       // offset of the text in buffer
  char buffer[96 + 1 + 254 + 1];
};
// A long text is split over several descriptors, numbered 0 to last_descriptor_number. A record
// holds one part, so a reader must join them in number order. items is a separate heap list.
struct SiDescExtendedEvent {
  uint8_t descriptor_number, last_descriptor_number;
  char lang[4];
  uint8_t length_of_items;
  uint16_t item_count;
  ISDBT_SI_EXT_ITEM* items;
  uint8_t text_length;
  char text[255];
};
// Names the event that carries the description, so a reader has to look up title and text there.
struct SiDescTimeShiftedEvent {
  uint16_t reference_service_id, reference_event_id;
};
struct SiDescComponent {
  uint8_t stream_content, component_type, component_tag;
  char lang[4];
  uint8_t text_length;
  char text[255];
};
struct SiDescStreamIdentifier {
  uint8_t component_tag;
};
// Each content byte is split into its two nibbles: 0x52 gives level 1 = 5 and level 2 = 2. Only 16
// of the up to 127 byte pairs in a full body fit.
struct SiDescContent {
  uint8_t count;
  struct {
    uint8_t content_nibble_level_1, content_nibble_level_2, user_nibble_1, user_nibble_2;
  } entries[16];
};
struct SiDescParentalRating {
  uint8_t count;
  struct {
    char country_code[4];
    uint8_t rating;
  } entries[63];
};
struct SiDescTeletext {
  uint8_t count;
  struct {
    char lang[4];
    uint8_t teletext_type, magazine_number, page_number;
  } entries[31];
};
// One byte longer than the 13 broadcast bytes, because region id and polarity, which share a byte
// there, are kept apart. Offsets stay BCD: 0x09 0x30 means 9 hours 30 minutes. Keep the layout in
// step with ISDBT_TOT_ENTRY, whose size is asserted.
struct SiLocalTimeOffsetEntry {
  char country_code[3];
  uint8_t country_region_id;
  uint8_t local_time_offset_polarity;
  uint8_t local_time_offset[2];  // BCD hours, minutes
  uint8_t time_of_change[5];     // MJD and BCD time
  uint8_t next_time_offset[2];   // BCD hours, minutes
};
// At 13 broadcast bytes each, a 255-byte body carries at most 19 entries, well within 60.
struct SiDescLocalTimeOffset {
  uint8_t count;
  SiLocalTimeOffsetEntry entries[60];
};
struct SiDescSubtitling {
  uint8_t count;
  struct {
    char lang[4];
    uint8_t subtitling_type;
    uint16_t composition_page_id, ancillary_page_id;
  } entries[20];
};
struct SiDescRaw {  // whole descriptor (tag and length included) or a body
  uint16_t length;
  // Tag byte, length byte and up to 255 body bytes make 257, which is also why length has 16 bits.
  uint8_t bytes[257];
};
struct SiDescFrequencyList {
  uint8_t coding_type;
  uint8_t count;
  uint32_t centre_frequency[63];
};
struct SiDescLogicalChannel {
  uint8_t count;
  struct {
    uint16_t service_id, logical_channel_number;
  } entries[63];
};
struct SiDescPrivate88 {
  uint16_t value;
  uint8_t field2a, field1a, field1b, field2b;
  uint8_t flag1, flag2;
};
struct SiDescDigitalCopyControl {
  uint8_t index;  // position of the descriptor in its loop
  uint8_t digital_recording_control_data, maximum_bitrate_flag, component_control_flag;
  uint8_t copy_control_type, APS_control_data, maximum_bitrate;
};
// lang2 is broadcast only when ES_multi_lingual_flag is set, so test the flag before using it.
struct SiDescAudioComponent {
  uint8_t stream_content, component_type, component_tag, stream_type, simulcast_group_tag;
  uint8_t ES_multi_lingual_flag, main_component_flag, quality_indicator, sampling_rate;
  char lang[4];
  char lang2[4];
  uint8_t text_length;
  char text[34];
};
struct SiDescTsInformation {
  uint8_t remote_control_key_id, length_of_ts_name, transmission_type_count;
  char ts_name[21];
};
// Not the layout of ISDBT_DESC_EXT_BROADCASTER in si_state.h, which orders the fields differently
// and has room for 1024 ids. Going from one to the other takes a field-by-field copy; a cast or
// memcpy would mix up the values.
struct SiDescExtendedBroadcaster {
  uint8_t broadcaster_type;
  uint16_t terrestrial_broadcaster_id;
  uint8_t affiliation_count;
  uint8_t affiliation_ids[16];
};
struct SiDescLogoTransmission {
  uint8_t logo_transmission_type;
  uint16_t logo_id, logo_version, download_data_id;
  uint8_t char_count;
  char logo_chars[101];
};
struct SiDescEventGroup {
  uint8_t group_type, event_count;
  uint16_t service_id, event_id;
};
struct SiDescContentAvailability {
  uint8_t image_constraint_token, retention_mode, retention_state, encryption_mode;
};
// The descriptor store repeats this limit as a literal, in channel_index of si_state.h and in the
// clamp of si_state.cpp; change all three together.
constexpr int kSiMaxTerrestrialFrequencies = 58;
struct SiDescTerrestrialDelivery {
  uint16_t area_code;
  uint8_t guard_interval, transmission_mode;
  uint8_t count;
  // 42 units of 1/7 MHz are one 6 MHz channel step. A frequency of 3438, about 491.14 MHz, gives
  // (3438 - 3312) / 42 = 3.
  uint8_t
      channel_index[kSiMaxTerrestrialFrequencies];   // (frequency - 3312) / 42; 0xFF below the plan
  uint16_t frequency[kSiMaxTerrestrialFrequencies];  // units of 1/7 MHz, as broadcast
};
struct SiDescPartialReception {
  uint8_t count;
  uint16_t service_ids[8];
};
struct SiDescEmergency {
  uint16_t service_count;
  ISDBT_SI_EMERGENCY_SERVICE* services;
};
struct SiDescDataComponent {
  uint16_t data_component_id;
  uint8_t DMF, timing;
};

// tag alone tells which union member is valid. Three members own a further heap list that must be
// freed along with the record: iod (0x1D), extended_event (0x4E) and emergency (0xFC). The union
// is as large as local_time_offset, 1 + 60 * 14 = 841 bytes, so even a one-byte descriptor costs
// at least that much, and a larger new body would enlarge every record.
struct ISDBT_SI_DESCRIPTOR {
  ISDBT_SI_DESCRIPTOR* next;
  uint32_t tag;
  union {
    SiDescVideoStream video_stream;                  // 0x02
    SiDescAudioStream audio_stream;                  // 0x03
    SiDescHierarchy hierarchy;                       // 0x04
    SiDescIdentifierInfo registration;               // 0x05
    SiDescAlignment data_stream_alignment;           // 0x06
    SiDescTargetBackgroundGrid background_grid;      // 0x07
    SiDescVideoWindow video_window;                  // 0x08
    SiDescIso639 iso639;                             // 0x0A
    SiDescSystemClock system_clock;                  // 0x0B
    SiDescMultiplexBuffer multiplex_buffer;          // 0x0C
    SiDescIdentifierInfo copyright;                  // 0x0D
    SiDescMaximumBitrate maximum_bitrate;            // 0x0E
    SiDescPrivateDataIndicator private_data;         // 0x0F
    SiDescIod iod;                                   // 0x1D
    SiDescSl sl;                                     // 0x1E
    SiDescName network_name;                         // 0x40
    SiDescServiceList service_list;                  // 0x41
    SiDescSatelliteDelivery satellite;               // 0x43
    SiDescCableDelivery cable;                       // 0x44
    SiDescName bouquet_name;                         // 0x47
    SiDescService service;                           // 0x48
    SiDescCountryAvailability country;               // 0x49
    SiDescLinkage linkage;                           // 0x4A
    SiDescNvodReference nvod;                        // 0x4B
    SiDescTimeShiftedService time_shifted_service;   // 0x4C
    SiDescShortEvent short_event;                    // 0x4D
    SiDescExtendedEvent extended_event;              // 0x4E
    SiDescTimeShiftedEvent time_shifted_event;       // 0x4F
    SiDescComponent component;                       // 0x50
    SiDescStreamIdentifier stream_identifier;        // 0x52
    SiDescContent content;                           // 0x54
    SiDescParentalRating parental_rating;            // 0x55
    SiDescTeletext teletext;                         // 0x56
    SiDescLocalTimeOffset local_time_offset;         // 0x58
    SiDescSubtitling subtitling;                     // 0x59
    SiDescRaw raw;                                   // 0x5A 0x6A 0x6D 0x7A (whole), 0xC5 (body)
    SiDescFrequencyList frequency_list;              // 0x62
    SiDescLogicalChannel logical_channel;            // 0x83
    SiDescPrivate88 private88;                       // 0x88
    SiDescDigitalCopyControl digital_copy;           // 0xC1
    SiDescAudioComponent audio_component;            // 0xC4
    SiDescTsInformation ts_information;              // 0xCD
    SiDescExtendedBroadcaster ext_broadcaster;       // 0xCE
    SiDescLogoTransmission logo_transmission;        // 0xCF
    SiDescEventGroup event_group;                    // 0xD6
    SiDescContentAvailability content_availability;  // 0xDE
    SiDescTerrestrialDelivery terrestrial;           // 0xFA
    SiDescPartialReception partial_reception;        // 0xFB
    SiDescEmergency emergency;                       // 0xFC
    SiDescDataComponent data_component;              // 0xFD
  } u;
};

// ---------------------------------------------------------------------------
// Table entries

struct ISDBT_SI_PAT_ENTRY {
  // Entries form one array without next links, so count in the table record is the only bound.
  // Program number 0 marks the network PID instead of a PMT PID.
  uint16_t program_number;
  uint16_t pid;
};

// descriptors is the stream's own loop, apart from program_info in the table record, which applies
// to the whole program.
struct ISDBT_SI_PMT_ES {
  uint32_t stream_type;
  uint16_t elementary_PID;
  uint8_t odd_position;
  uint16_t descriptor_count;
  ISDBT_SI_DESCRIPTOR* descriptors;
  ISDBT_SI_PMT_ES* next;
};

struct ISDBT_SI_NIT_TS {
  uint16_t transport_stream_id;
  uint16_t original_network_id;
  uint16_t descriptor_count;
  ISDBT_SI_DESCRIPTOR* descriptors;
  ISDBT_SI_NIT_TS* next;
};

struct ISDBT_SI_SDT_SERVICE {
  uint16_t service_id;
  uint8_t EIT_schedule_flag;
  uint8_t EIT_present_following_flag;
  uint32_t running_status;
  uint8_t free_CA_mode;
  uint16_t descriptor_count;
  ISDBT_SI_DESCRIPTOR* descriptors;
  ISDBT_SI_SDT_SERVICE* next;
};

struct ISDBT_SI_EIT_EVENT {
  uint16_t event_id;
  uint16_t start_mjd;
  // BCD 0xFF decodes as 15 * 10 + 15 = 165. An undefined start time is broadcast as all ones, so
  // it shows as 165 in these fields and must be caught before any time arithmetic.
  uint8_t start_hour, start_minute, start_second;           // binary; 165 for BCD 0xFF
  uint8_t duration_hour, duration_minute, duration_second;  // binary
  uint32_t running_status;
  uint8_t free_CA_mode;
  uint16_t descriptor_count;
  ISDBT_SI_DESCRIPTOR* descriptors;
  ISDBT_SI_EIT_EVENT* next;
};

struct ISDBT_SI_RST_ENTRY {
  uint16_t transport_stream_id, original_network_id, service_id, event_id;
  uint32_t running_status;
  ISDBT_SI_RST_ENTRY* next;
};

struct ISDBT_SI_BIT_BROADCASTER {
  uint16_t descriptor_count;
  ISDBT_SI_DESCRIPTOR* descriptors;
  ISDBT_SI_BIT_BROADCASTER* next;
};

struct ISDBT_SI_OD {
  uint32_t tag;  // 1 object descriptor, 2 initial object descriptor
  uint16_t ObjectDescriptorID;
  uint16_t es_count;
  ISDBT_SI_ES_INFO* es_list;
  ISDBT_SI_OD* next;
};

// ---------------------------------------------------------------------------
// The table record

struct ISDBT_SI_TABLE {
  uint32_t table_id;
  uint16_t table_id_extension;
  uint8_t version_number;
  uint8_t section_number;
  uint8_t last_section_number;
  uint32_t current_next_indicator;
  // table_id alone tells which member is valid, so check it before reading and leave it unchanged
  // until ISDBT_PARSER_FreeTable has run. A count stands beside each list head; code that adds or
  // removes nodes must update both.
  union {
    struct {
      uint16_t count;
      ISDBT_SI_PAT_ENTRY* entries;
    } pat;
    struct {
      uint16_t PCR_PID;
      uint16_t program_info_count;
      ISDBT_SI_DESCRIPTOR* program_info;
      uint16_t es_count;
      ISDBT_SI_PMT_ES* streams;
      uint16_t audio_count;
      uint8_t video_present;
    } pmt;
    struct {
      uint16_t count;
      ISDBT_SI_OD* list;
    } od;
    struct {  // NIT actual/other and BAT
      uint16_t network_descriptor_count;
      ISDBT_SI_DESCRIPTOR* network_descriptors;
      uint16_t ts_count;
      ISDBT_SI_NIT_TS* streams;
    } nit;
    struct {
      uint16_t original_network_id;
      uint16_t service_count;
      ISDBT_SI_SDT_SERVICE* services;
    } sdt;
    struct {
      uint16_t transport_stream_id;
      uint16_t original_network_id;
      // Schedule sections come in segments of eight, and numbers may be skipped at the end of
      // each: a segment ending at section 2 is followed by section 8. A reader waiting for every
      // number up to last_section_number might never finish.
      uint8_t segment_last_section_number;
      uint8_t last_table_id;
      uint16_t event_count;
      ISDBT_SI_EIT_EVENT* events;
    } eit;
    struct {  // TDT and TOT
      uint16_t mjd;
      uint8_t hour, minute, second;
      uint8_t descriptor_count;  // TOT only
      ISDBT_SI_DESCRIPTOR* descriptors;
    } time;
    struct {
      uint16_t count;
      ISDBT_SI_RST_ENTRY* entries;
    } rst;
    struct {
      uint8_t broadcast_view_propriety;
      uint16_t descriptor_count;
      ISDBT_SI_DESCRIPTOR* descriptors;
      uint16_t broadcaster_count;
      ISDBT_SI_BIT_BROADCASTER* broadcasters;
    } bit;
    struct {
      uint16_t original_network_id;
      uint8_t data_type;
      uint16_t logo_type;
      uint16_t logo_id;
      uint16_t logo_version;
      uint16_t data_size;
      // A block of data_size bytes owned by the table record; copy it before
      // ISDBT_PARSER_FreeTable if it is needed longer.
      uint8_t* data;
    } cdt;
  } u;
};

struct bitparser;

// Section decoding. The plain form trusts the section's own length field (the
// demultiplexer delivers whole sections); the sized form also bounds every read
// by the number of bytes actually held. Non-zero on success; on some failures
// *out already holds a partly filled record that the caller frees.
int ISDBT_PARSER_DecodeSection(bitparser* bp, const uint8_t* section, ISDBT_SI_TABLE** out);
int ISDBT_PARSER_DecodeSectionEx(bitparser* bp, const uint8_t* section, size_t size,
                                 ISDBT_SI_TABLE** out);

int ISDBT_PARSER_ParseDescriptors(bitparser* bp, int loop_length, ISDBT_SI_DESCRIPTOR** out);
// The next loop parsed replaces this count, so read it right after the
// ISDBT_PARSER_ParseDescriptors call it belongs to.
int ISDBT_PARSER_GetDescriptorCount();  // records kept by the last descriptor loop
int ISDBT_PARSER_ParseNITLoop(bitparser* bp, int loop_length, ISDBT_SI_NIT_TS** out);
int ISDBT_PARSER_ParseSDTLoop(bitparser* bp, int loop_length, ISDBT_SI_SDT_SERVICE** out);
int ISDBT_PARSER_ParseBITLoop(bitparser* bp, int loop_length, ISDBT_SI_BIT_BROADCASTER** out);
int ISDBT_PARSER_ParseESDescriptors(bitparser* bp, int length, ISDBT_SI_ES_INFO** out);
int ISDBT_PARSER_AddEmergencyService(SiDescEmergency* e, ISDBT_SI_EMERGENCY_SERVICE** out);
// Takes the service that ISDBT_PARSER_AddEmergencyService hands back in out, so a service has to
// be added before its areas.
int ISDBT_PARSER_AddEmergencyArea(ISDBT_SI_EMERGENCY_SERVICE* s, uint16_t area_code);
int ISDBT_PARSER_SkipBytes(bitparser* bp, int n, int count);

void ISDBT_PARSER_FreeTable(ISDBT_SI_TABLE** table);
void ISDBT_PARSER_FreeDescriptors(ISDBT_SI_DESCRIPTOR* list, int count);
void ISDBT_PARSER_FreeItemList(ISDBT_SI_EXT_ITEM* items);
void ISDBT_PARSER_FreeEmergencyList(ISDBT_SI_EMERGENCY_SERVICE* services);
void ISDBT_PARSER_FreeESList(ISDBT_SI_ES_INFO* list);

// The zero fill gives a new record null list heads and zero counts, so a record abandoned halfway
// holds no wild pointers when it is freed.
void* ISDBT_PARSER_Alloc(size_t size);    // zero-filled
void* ISDBT_PARSER_AllocEx(size_t size);  // zero-filled, for large blocks
void ISDBT_PARSER_Free(void* p);
