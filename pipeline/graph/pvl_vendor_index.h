// The system's vendor parameter and configuration indexes, the records that
// travel with them, and the component event codes.
//
// Every component of the graph receives its orders through these numbers: the
// interface layer (kvo_pvl_api.h) builds the records on its stack and passes
// them to SetParameter / GetParameter / SetConfig; each component copies what
// it keeps. Records are arrays of 32-bit words unless a layout is given here;
// a word that carries a pointer is pointer-sized.
#pragma once

#include <cstdint>

#include "pipeline/omx/omx_types.h"

// ---------------------------------------------------------------------------
// Component types of the graph and their selection bits.
// ---------------------------------------------------------------------------
enum : uint32_t {
  KVO_OMX_TYPE_TUNER = 1,
  KVO_OMX_TYPE_DEMUX = 2,
  KVO_OMX_TYPE_VIDEO_DECODER = 4,
  KVO_OMX_TYPE_VIDEO_SINK = 5,
  KVO_OMX_TYPE_AUDIO_DECODER = 6,
  KVO_OMX_TYPE_AUDIO_SINK = 7,
  KVO_OMX_TYPE_RECORD_SINK = 8,
};
constexpr uint32_t kvo_omx_type_bit(uint32_t type) { return 1u << (type - 1); }
enum : uint32_t {
  KVO_OMX_MASK_TUNER = 0x01,
  KVO_OMX_MASK_DEMUX = 0x02,
  KVO_OMX_MASK_VIDEO_DECODER = 0x08,
  KVO_OMX_MASK_VIDEO_SINK = 0x10,
  KVO_OMX_MASK_AUDIO_DECODER = 0x20,
  KVO_OMX_MASK_AUDIO_SINK = 0x40,
  KVO_OMX_MASK_RECORD_SINK = 0x80,
  KVO_OMX_MASK_ALL = 0xFF,
  KVO_OMX_MASK_ALL_BUT_TUNER = 0xFE,
};

// Decoder index: 0 main (full-seg), 1 sub (one-seg).
enum : uint32_t { KVO_PVL_DECODER_MAIN = 0, KVO_PVL_DECODER_SUB = 1 };

// Codec request codes of the decoder start/stop records.
enum : uint32_t {
  KVO_PVL_AUDIO_CODEC_AC3 = 256,
  KVO_PVL_AUDIO_CODEC_AAC_ADTS = 257,
  KVO_PVL_AUDIO_CODEC_AAC_LATM = 258,
  KVO_PVL_AUDIO_CODEC_MPEG = 259,
  KVO_PVL_VIDEO_CODEC_H264 = 256,
  KVO_PVL_VIDEO_CODEC_MPEG2 = 257,
};

// ---------------------------------------------------------------------------
// Vendor indexes (pvl_vendor_index). 0x7a.. audio, 0x7b.. video, 0x7e.. and
// 0x7f.. common. The comment gives the record.
// ---------------------------------------------------------------------------
enum pvl_vendor_index : uint32_t {
  // Audio decoder / audio sink.
  PVL_INDEX_AUDIO_DECODER_START = 0x7a000001,   // ADEC {decoder index, codec, start}
  PVL_INDEX_AUDIO_ERROR_MUTE = 0x7a000002,      // ADEC any
  PVL_INDEX_AUDIO_NOP = 0x7a000003,             // ADEC any
  PVL_INDEX_AUDIO_OUTPUT_CHANNEL = 0x7a000004,  // ADEC, ASINK {decoder index}
  PVL_INDEX_AUDIO_PARENTAL_LOCK = 0x7a000005,   // ASINK {on}
  // Video decoder / video sink.
  PVL_INDEX_VIDEO_SKIP = 0x7b000001,            // VDEC value: count
  PVL_INDEX_VIDEO_DECODER_START = 0x7b000002,   // VDEC {decoder index, codec, start}
  PVL_INDEX_VIDEO_OUTPUT_HOLD = 0x7b000003,     // VDEC {1 = emit nothing}
  PVL_INDEX_VIDEO_OUTPUT_CHANNEL = 0x7b000004,  // VDEC, VSINK {decoder index}
  PVL_INDEX_VIDEO_PARENTAL_LOCK = 0x7b000005,   // VSINK {on}
  PVL_INDEX_VIDEO_PROGRESSIVE = 0x7b000006,     // VDEC get: u32
  // LCD controller and render state (video sink).
  PVL_INDEX_LCDC_ENABLE = 0x7e000001,
  PVL_INDEX_LCDC_DISABLE = 0x7e000002,
  PVL_INDEX_LCDC_BGCOLOR = 0x7e000003,
  PVL_INDEX_LCDC_ALPHA = 0x7e000004,
  PVL_INDEX_RENDER_STATE = 0x7e000005,  // VSINK get (none) / SetConfig value 1
  // Common.
  PVL_INDEX_EXT_INPUT_FILENAME = 0x7f000001,  // ADEC extension
  PVL_INDEX_EXT_MEDIAINFO = 0x7f000002,       // ADEC extension: pvl_media_info
  PVL_INDEX_EXT_POWERSPECTRUM = 0x7f000003,
  PVL_INDEX_EXT_ENERGYVOLUME = 0x7f000004,
  PVL_INDEX_AUDIO_MODE = 0x7f000014,             // ADEC {mode 0..2}
  PVL_INDEX_AUDIO_OUTPUT_DISABLE = 0x7f000015,   // ADEC {decoder index, value}
  PVL_INDEX_AUDIO_VOLUME = 0x7f000016,           // ASINK {a, b}
  PVL_INDEX_AUDIO_PCM_DISABLE = 0x7f000017,      // ASINK {disable, decoder index}
  PVL_INDEX_SYNC_CHECK_OFF = 0x7f000018,         // ASINK, VSINK {a, off}
  PVL_INDEX_AUDIO_MUTE = 0x7f000019,             // ASINK {decoder index, on, keep}
  PVL_INDEX_AUDIO_SYNC_UNMUTE = 0x7f00001a,      // ASINK value 1
  PVL_INDEX_AUDIO_START_SYNC = 0x7f00001b,       // ASINK {on}
  PVL_INDEX_AUDIO_AV_SYNC_PATTERN = 0x7f00001c,  // ASINK {pattern, wait, drop, jump}
  PVL_INDEX_VIDEO_FORMAT = 0x7f00007b,           // VSINK SetConfig: pvl_video_format
  PVL_INDEX_VIDEO_SINK_FRAME = 0x7f00007d,       // VSINK / VDEC SetConfig {word}
  PVL_INDEX_VIDEO_HOLD_WORD = 0x7f0000b0,        // VDEC {word, flag}
  PVL_INDEX_VIDEO_RESTART_SEARCH = 0x7f0000b1,   // VDEC {decoder index}
  PVL_INDEX_VIDEO_DECODER_OPTION = 0x7f0000b2,   // VDEC {value}
  PVL_INDEX_VIDEO_DECODER_INFO = 0x7f0000b3,     // VDEC get: pvl_video_size_query
  PVL_INDEX_VIDEO_CONFIG_NOP = 0x7f0000b4,
  PVL_INDEX_VIDEO_SINK_OPTION = 0x7f0000b5,      // VSINK: the caller's record
  PVL_INDEX_VIDEO_CAPTURE = 0x7f0000b6,          // VSINK get: destination path
  PVL_INDEX_VIDEO_DISPLAY = 0x7f0000b7,          // VSINK {on, channel}
  PVL_INDEX_VIDEO_OUTPUT_PATH = 0x7f0000b8,      // VSINK {channel, mode, width, height}
  PVL_INDEX_VIDEO_SCREEN_MODE = 0x7f0000b9,      // VSINK {channel, code}
  PVL_INDEX_VIDEO_DISPLAY_RESIZE = 0x7f0000ba,   // VSINK {channel, percent, x, y}
  PVL_INDEX_VIDEO_SUPPORT_COUNTRY = 0x7f0000bb,  // VDEC {word, country}
  PVL_INDEX_VIDEO_FIRST_QUEUED = 0x7f0000bc,     // VSINK get: u32
  PVL_INDEX_SYNC_CHECK_FUNCTION = 0x7f0000c8,    // sinks set (value: the function); demux get
  PVL_INDEX_TUNER_STREAM_WORD = 0x7f0000cb,      // tuner get / demux set
  PVL_INDEX_RECORD_START = 0x7f0000cc,           // demux: pvl_record_start_request
  PVL_INDEX_RECORD_STOP = 0x7f0000cd,            // demux: not read
  PVL_INDEX_TUNER_CE = 0x7f0000ce,
  PVL_INDEX_TUNER_CF = 0x7f0000cf,
  PVL_INDEX_TUNER_FREQUENCY_TO_CHANNEL = 0x7f0000d0,  // tuner get {kHz, int* out}
  PVL_INDEX_TUNER_D1 = 0x7f0000d1,
  PVL_INDEX_TUNER_D2 = 0x7f0000d2,
  PVL_INDEX_TUNER_D3 = 0x7f0000d3,
  PVL_INDEX_TUNER_D4 = 0x7f0000d4,
  PVL_INDEX_DEMUX_PRESENT = 0x7f0000d5,  // demux get: word 0 := 1
  PVL_INDEX_DEMUX_D6 = 0x7f0000d6,
  PVL_INDEX_DEMUX_D7 = 0x7f0000d7,
  PVL_INDEX_DEMUX_D8 = 0x7f0000d8,
  PVL_INDEX_DEMUX_D9 = 0x7f0000d9,
  PVL_INDEX_DEMUX_AV_PID_START = 0x7f0000da,          // pvl_av_pid_start_request
  PVL_INDEX_DEMUX_AV_PID_STOP = 0x7f0000db,           // {0, flags}
  PVL_INDEX_DEMUX_PES_CALLBACKS = 0x7f0000dc,         // pvl_pes_callbacks
  PVL_INDEX_DEMUX_PES_FILTER_START = 0x7f0000dd,      // pvl_pes_filter_request
  PVL_INDEX_DEMUX_PES_FILTER_STOP = 0x7f0000de,       // {0, request id}
  PVL_INDEX_DEMUX_SECTION_CALLBACKS = 0x7f0000df,     // pvl_section_callbacks
  PVL_INDEX_DEMUX_SECTION_FILTER_START = 0x7f0000e0,  // pvl_section_filter_request
  PVL_INDEX_DEMUX_SECTION_FILTER_STOP = 0x7f0000e1,   // {0, request id}
  PVL_INDEX_DEMUX_STC = 0x7f0000e2,                   // demux get: pvl_stc_request
  PVL_INDEX_DEMUX_TSIF_READ_PACKET = 0x7f0000e3,      // {0, packets}
  PVL_INDEX_DEMUX_OUTPUT = 0x7f0000e4,                // {0, output index}
  PVL_INDEX_DEMUX_FLUSH_VIDEO = 0x7f0000e5,    // demux {decoder index}; VSINK vsync reset {channel}
  PVL_INDEX_DEMUX_FLUSH_AUDIO = 0x7f0000e6,    // not read
  PVL_INDEX_DEMUX_RESERVE_PID = 0x7f0000e7,    // pvl_reserve_pid_request
  PVL_INDEX_DEMUX_RELEASE_PID = 0x7f0000e8,    // value: PID entry index
  PVL_INDEX_DEMUX_E9 = 0x7f0000e9,             // get {a, value}: not filled
  PVL_INDEX_DEMUX_CHANNEL = 0x7f0000eb,        // value: channel (accepted)
  PVL_INDEX_DEMUX_PARENTAL_LOCK = 0x7f0000ed,  // {0, on}
  PVL_INDEX_DEMUX_EE = 0x7f0000ee,
  PVL_INDEX_DEMUX_EF = 0x7f0000ef,
  PVL_INDEX_DEMUX_F0 = 0x7f0000f0,
  PVL_INDEX_DEMUX_RESET = 0x7f0000f1,
  PVL_INDEX_DEMUX_F2 = 0x7f0000f2,
  PVL_INDEX_DEMUX_F3 = 0x7f0000f3,
  PVL_INDEX_DEMUX_TSIF_PACKET_COUNT = 0x7f0000f4,  // {0, packets}: restarts the TS input
  PVL_INDEX_DEMUX_STOP_ALL_FILTERS = 0x7f0000f5,   // {0}
  PVL_INDEX_AUDIO_LIPSYNC = 0x7f0000f6,            // ASINK {a, b}
  PVL_INDEX_TUNER_F8 = 0x7f0000f8,
  PVL_INDEX_TUNER_CHANNEL = 0x7f0000f9,         // tuner set value: index; get: 3 words
  PVL_INDEX_TUNER_CHANNEL_NOWAIT = 0x7f0000fa,  // tuner set value: index
  PVL_INDEX_TUNER_FREQUENCY = 0x7f0000fb,       // tuner set {kHz, value}
  PVL_INDEX_TUNER_COUNTRY = 0x7f0000fc,         // tuner set value / get word
  PVL_INDEX_TUNER_BAND = 0x7f0000fd,            // tuner set value: band
  PVL_INDEX_TUNER_BAND_COUNT = 0x7f0000fe,      // tuner get word
  PVL_INDEX_TUNER_MIN_CHANNEL = 0x7f0000ff,     // tuner get word
  PVL_INDEX_TUNER_MAX_CHANNEL = 0x7f000100,     // tuner get word
  PVL_INDEX_TUNER_LOCK = 0x7f000107,            // tuner get word
  PVL_INDEX_TUNER_EMERGENCY = 0x7f000108,       // tuner get word: TMCC emergency alarm flag
  PVL_INDEX_TUNER_OPEN = 0x7f000115,            // tuner set {country, 1}
  PVL_INDEX_TUNER_CLOSE = 0x7f000116,           // tuner set value 1
  PVL_INDEX_DEMUX_STREAM_TYPE = 0x7f00011a,     // demux {audio type, video type}
  PVL_INDEX_TUNER_SIGNAL = 0x7f000124,          // tuner get: TunerSignalQuery
  PVL_INDEX_TUNER_DEMUX_REQUEST = 0x7f000125,   // tuner set value 1
};

constexpr OMX_INDEXTYPE pvl_index(uint32_t index) { return static_cast<OMX_INDEXTYPE>(index); }

// ---------------------------------------------------------------------------
// Component events (pvl_vendor_event) and the codes carried in data 1.
// ---------------------------------------------------------------------------
enum pvl_vendor_event : uint32_t {
  PVL_EVENT_SINK_FRAME = 0x7f000001,         // VDEC→VSINK / VSINK→VDEC: first word of the data
  PVL_EVENT_FLUSH_VIDEO_SINK = 0x7f00000c,   // VDEC: flush the video sink
  PVL_EVENT_VIDEO_NOTICE = 0x7f000021,       // VDEC: to the service's video callback
  PVL_EVENT_AUDIO_SYNC_UNMUTE = 0x7f000022,  // VSINK: second frame shown
  PVL_EVENT_FIRST_FRAME = 0x7f000023,        // VSINK: first frame shown
  PVL_EVENT_SINK_OPTION = 0x7f000024,        // VSINK: ignored
  PVL_EVENT_CODE = 0x7f000025,               // code in data 1
  PVL_EVENT_DECODER_STALLED = 0x7f000028,    // demux: no free buffer for more than 5 s
  PVL_EVENT_IS_PLAYING = 0x7f00002a,         // demux asks
  PVL_EVENT_SIGNAL_STRENGTH = 0x7f00002b,    // demux asks
  PVL_EVENT_FIRST_QUEUED = 0x7f00002c,       // VDEC: fill the data from the sink
  PVL_EVENT_LIPSYNC = 0x7f00002d,            // VSINK: {data 1, data 2} to the audio sink
  PVL_EVENT_STATUS = 0x7f00002e,             // demux recording status / VSINK capture result
};

enum : uint32_t {
  PVL_CODE_DEMUX_ERROR = 1000,  // OMX_EventError data 1 from the demux
  PVL_CODE_CODEC_INFO = 1001,   // event 7: pvl_codec_info
  PVL_CODE_DEMUX_NOTICE = 1002,
  PVL_CODE_TUNER_REQUEST = 1003,
  PVL_CODE_TUNER_NOTICE = 1004,
  PVL_CODE_PACKET_STATUS = 1005,  // event 7: data 2 = status | decoder index << 16
  PVL_CODE_RECSINK_NOTICE = 1006,
};

// ---------------------------------------------------------------------------
// Records.
// ---------------------------------------------------------------------------

// Two words / one word records as the layer builds them.
struct pvl_word_pair {
  uint32_t a;
  uint32_t b;
};

// Decoder start/stop: {decoder index, codec request code, start (1) / stop (0)}.
struct pvl_decoder_start {
  uint32_t decoder_index;
  uint32_t codec;
  uint32_t start;
};
static_assert(sizeof(pvl_decoder_start) == 12);

// Audio mute (audio sink 0x7f000019).
struct pvl_audio_mute {
  uint32_t decoder_index;
  uint32_t on;    // 1 mute, 0 unmute
  uint32_t keep;  // keep muted until the video's start-in-sync
};
static_assert(sizeof(pvl_audio_mute) == 12);

struct pvl_av_sync_pattern {
  int32_t pattern;
  int32_t wait_gap_ms;
  int32_t drop_gap_ms;
  int32_t jump_gap_ms;
};
static_assert(sizeof(pvl_av_sync_pattern) == 16);

// Flags of pvl_av_pid_request and of the AV PID stop.
enum : uint32_t {
  PVL_AV_PCR_MAIN = 0x01,
  PVL_AV_PCR_SUB = 0x02,
  PVL_AV_VIDEO_MAIN = 0x04,
  PVL_AV_VIDEO_SUB = 0x08,
  PVL_AV_AUDIO_MAIN = 0x10,
  PVL_AV_AUDIO_SUB = 0x20,
  PVL_AV_FLUSH_DEMUX = 0x80,
  PVL_AV_FLUSH_VIDEO_SINK = 0x100,
  PVL_AV_FLUSH_AUDIO_SINK = 0x200,
  PVL_AV_FLUSH_MASK = 0x3BC,
};

// AV PIDs to start: the flag word, then 16-bit fields.
struct pvl_av_pid_request {
  uint32_t flags;
  uint16_t pcr_pid;
  uint16_t pcr_sub_pid;
  uint16_t video_pid;
  uint16_t video_sub_pid;
  uint16_t video_type;
  uint16_t video_sub_type;
  uint16_t audio_pid;
  uint16_t audio_sub_pid;
  uint16_t audio_type;
  uint16_t audio_sub_type;
};
static_assert(sizeof(pvl_av_pid_request) == 24);

// 0x7f0000da: {0, pointer to the request}.
struct pvl_av_pid_start_request {
  uint32_t demux;
  pvl_av_pid_request* request;
};

// Section callbacks of the service.
//   alloc (length, out buffer) → 0 and a buffer, anything else or a null
//   buffer: failure. notify (0, buffer, request id): the buffer then belongs
//   to the service.
typedef int (*pvl_section_alloc_fn)(uint32_t length, uint8_t** buffer);
typedef int (*pvl_section_notify_fn)(int32_t demux, uint8_t* section, int32_t request_id);
struct pvl_section_callbacks {
  uint32_t demux;
  pvl_section_notify_fn notify;
  pvl_section_alloc_fn alloc;
};

// PES callbacks of the service, per PES type 0..5.
//   notify (0, buffer, length, PTS in ms, request id, flag): the buffer then
//   belongs to the service.
typedef int (*pvl_pes_alloc_fn)(uint32_t length, uint8_t** buffer);
typedef int (*pvl_pes_free_fn)(uint8_t* buffer);
typedef int (*pvl_pes_notify_fn)(int32_t demux, uint8_t* data, uint32_t length, int64_t pts_ms,
                                 int32_t request_id, int32_t flag);
struct pvl_pes_callbacks {
  uint32_t demux;
  uint32_t pes_type;  // 0..5
  pvl_pes_notify_fn notify;
  pvl_pes_alloc_fn alloc;
  pvl_pes_free_fn free;
};

// Service PES types.
enum : uint32_t {
  PVL_PES_TYPE_0 = 0,
  PVL_PES_TYPE_1 = 1,
  PVL_PES_TYPE_2 = 2,
  PVL_PES_TYPE_SUBTITLE = 3,
  PVL_PES_TYPE_SUPERIMPOSE = 4,
  PVL_PES_TYPE_5 = 5,
  PVL_PES_TYPE_COUNT = 6,
};

struct pvl_pes_filter_request {
  uint32_t demux;
  uint32_t pid;  // low 16 bits used
  uint32_t pes_type;
  int32_t request_id;
};
static_assert(sizeof(pvl_pes_filter_request) == 16);

struct pvl_section_filter_request {
  uint32_t demux;
  uint32_t pid;  // low 16 bits used
  int32_t request_id;
  uint32_t repeat;  // 1 in the scan filters (one-shot), 0 in the play filters
  uint32_t length;  // filter length in bytes
  const uint8_t* values;
  const uint8_t* masks;
  const uint8_t* modes;
  uint32_t crc_check;  // 1 check, 0 none
};

// Get 0x7f0000e2: the reference clock in 90 kHz units as two words.
struct pvl_stc_request {
  uint32_t demux;
  uint32_t channel;
  uint32_t* high;
  uint32_t* low;
};

struct pvl_record_start_request {
  uint32_t demux;
  const char* path;
};

struct pvl_reserve_pid_request {
  uint32_t demux;
  uint32_t pid;  // low 16 bits used
  int32_t* index;
};

// Get 0x7f0000b3: {word, pointer to width, pointer to height}.
struct pvl_video_size_query {
  uint32_t word;
  uint32_t* width;
  uint32_t* height;
};

// Event 7 code 1001 from the demux: the codecs of a new programme.
struct pvl_codec_info {
  uint32_t audio_type;
  uint32_t video_type;
};

// Audio decoder media information (reached through its extension index).
constexpr uint32_t kPvlMediaInfoSize = 164;
struct pvl_media_info {
  uint32_t words[kPvlMediaInfoSize / 4];  // 0 nSize, 1 version, 2 port index
};
static_assert(sizeof(pvl_media_info) == kPvlMediaInfoSize);

// The audio decoder's 32-byte record of index 0x0400000B (header, port index,
// channel mode in word 6).
constexpr uint32_t PVL_INDEX_AUDIO_CHANNEL_MODE_RECORD = 0x0400000B;
struct pvl_channel_mode_record {
  uint32_t nSize;
  OMX_VERSIONTYPE nVersion;
  uint32_t nPortIndex;
  uint32_t words[5];  // word 6 of the record is words[3]
};
static_assert(sizeof(pvl_channel_mode_record) == 32);

// The presentation-time check the demux hands to the sinks (Get 0x7f0000c8):
// (kind 0 audio / 1 video / other: the reference, PTS in ms, decoder index).
typedef int64_t (*AvSyncCheckFunc)(int32_t kind, int64_t pts_ms, int32_t decoder_index);

// Passes an integer where a record pointer goes ("value" records).
inline OMX_PTR pvl_value(intptr_t v) { return reinterpret_cast<OMX_PTR>(v); }
inline intptr_t pvl_value_of(OMX_PTR p) { return reinterpret_cast<intptr_t>(p); }
