// The software demultiplexer's engine: whole 188-byte transport-stream packets
// in, PSI/SI sections, PES packets and elementary-stream units out, each to the
// data callback of the slot (filter) that asked for it.
//
// The engine takes no lock of its own except around its clock and the table
// flush: the API in front of it (tsdemux_api.h) runs it under its one mutex.
//
// Everything read from a packet is untrusted: every length (adaptation field,
// pointer_field, section_length, PES header lengths) is checked against the
// bytes that are really there before it is used.
#pragma once

#include <cstddef>
#include <cstdint>

// Error codes of the demultiplexer (0 is success).
enum MpegDemuxError : int {
  MPEGDEMUX_OK = 0,
  MPEGDEMUX_ERR_CONTENT_MISMATCH =
      1001,                  // section slot met a PES start, or PES slot a non-PES start
  MPEGDEMUX_ERR_CRC = 1002,  // section CRC error
  MPEGDEMUX_ERR_SECTION_OVERFLOW = 1003,  // section longer than announced
  MPEGDEMUX_ERR_BAD_PARAMETER = 1004,     // bad length, PID above 8191, item not found
  MPEGDEMUX_ERR_OUTOFMEMORY = 1005,       // out of memory, no free slot descriptor, ES ring full
  MPEGDEMUX_ERR_INVALID_HANDLE = 1006,    // invalid handle, or not an ES slot
  MPEGDEMUX_ERR_NO_AUDIO_PARSER = 1007,   // no parser for this audio stream type (internal)
  MPEGDEMUX_ERR_INVALID_STATE = 1008,     // the slot is enabled (or, for a push, not enabled)
  MPEGDEMUX_ERR_CONTENT_TYPE = 1009,    // another content type uses the PID; bad class for a parser
  MPEGDEMUX_ERR_PID_IN_USE = 1010,      // a PES or TS-packet slot already uses the PID
  MPEGDEMUX_ERR_NO_PID_ENTRY = 1012,    // no free PID entry
  MPEGDEMUX_ERR_POINTER_FIELD = 1013,   // pointer_field beyond the payload
  MPEGDEMUX_ERR_DISCONTINUITY = 1014,   // packet dropped after a discontinuity
  MPEGDEMUX_ERR_PES_HEADER = 1015,      // PES header not parsable
  MPEGDEMUX_ERR_PID_NOT_FOUND = 1016,   // PID not in the table
  MPEGDEMUX_ERR_SLOT_NOT_READY = 1017,  // the PID's slot is not ready
  MPEGDEMUX_ERR_SCRAMBLED = 1018,       // scrambled packet not delivered
  MPEGDEMUX_ERR_UNKNOWN_CONTENT = 1019,  // slot of unknown content type
  MPEGDEMUX_ERR_ALREADY_INITIALISED = 1020,
  MPEGDEMUX_ERR_NOT_INITIALISED = 1021,
  MPEGDEMUX_ERR_RESET_REQUESTED = 1022,
  MPEGDEMUX_ERR_FLUSH_REQUESTED = 1023,
  MPEGDEMUX_ERR_BAD_PACKET = 1024,  // bad packet header (sync byte, error flag, lengths)
};

constexpr int kTsPacketSize = 188;
constexpr int kTsSyncByte = 0x47;
constexpr int kMaxPid = 8191;
constexpr int kPidEntryCount = 64;
constexpr int kSlotDescriptorCount = 128;
constexpr int kSectionFilterBytes = 16;
constexpr int kMaxSectionBytes = 4096 + 2;  // 12-bit section_length + 3 header bytes

// Content types of a slot (and kinds of a PID entry).
enum MpegDemuxContent : int32_t {
  MPEGDEMUX_CONTENT_SECTION = 0,
  MPEGDEMUX_CONTENT_PES = 1,
  MPEGDEMUX_CONTENT_ES = 2,
  MPEGDEMUX_CONTENT_TS_PACKET = 3,
  MPEGDEMUX_KIND_RESERVED = 4,  // PID entry reserved with no slot
};

// Slot classes.
enum MpegDemuxClass : int32_t {
  MPEGDEMUX_CLASS_VIDEO = 0,
  MPEGDEMUX_CLASS_AUDIO = 1,
  MPEGDEMUX_CLASS_OTHER2 = 2,
  MPEGDEMUX_CLASS_OTHER3 = 3,
  MPEGDEMUX_CLASS_OTHER4 = 4,
};

struct MpegDemuxSlot;
struct TSDEMUXStreamParser;

// Data callback of a slot: (slot, data, length, spare word, PTS in 90 kHz units,
// flag word, user data). The flag word is 1 for sections and whole PES packets
// (0 for a PES cut short because it outgrew the buffer); for ES units it is the
// slot's discontinuity flag.
using MpegDemuxDataCallback = int (*)(MpegDemuxSlot* slot, uint8_t* data, int32_t length,
                                      uint32_t spare, int64_t pts, int32_t flag, void* user_data);

// Section filter parameter: bytes past `length` are not compared. Filter byte 0
// is compared with the table_id, filter byte k >= 1 with section byte k + 2.
struct MpegDemuxSectionFilter {
  uint8_t mask[kSectionFilterBytes];
  uint8_t value[kSectionFilterBytes];
  uint8_t mode[kSectionFilterBytes];
  int32_t length;
};
static_assert(sizeof(MpegDemuxSectionFilter) == 52, "section filter parameter is 52 bytes");

// A filter.
struct MpegDemuxSlot {
  int32_t id = -1;
  int32_t pid = -1;
  int32_t enabled = 0;

  // Section assembly: expected and received bytes of the section being
  // assembled (expected -1 while its 3 header bytes are not all there).
  int32_t expected = 0;
  int32_t received = 0;
  int32_t matched = 0;

  int32_t repeat = 1;
  int32_t crc_check = 0;
  uint32_t units_started = 0;
  uint32_t units_delivered = 0;

  int32_t discontinuity = 0;

  int32_t buffer_handed_in = 0;  // 0: the slot allocated its buffer
  uint8_t* write_pos = nullptr;
  uint8_t* base = nullptr;
  uint32_t reserve = 0;
  uint32_t fill = 0;
  uint32_t size = 0;

  int32_t content = MPEGDEMUX_CONTENT_SECTION;
  int32_t klass = MPEGDEMUX_CLASS_OTHER4;

  int64_t pts = 0;

  void* user_data = nullptr;
  MpegDemuxDataCallback callback = nullptr;

  MpegDemuxSectionFilter filter{};

  int32_t pes_stream_id = -1;
  int32_t pts_flags = 0;
  int32_t marker = 0;

  TSDEMUXStreamParser* parser = nullptr;

  // PES and ES assembly.
  int32_t pes_expected =
      0;  // PES content: whole PES bytes announced; ES: ES bytes of the last PES header (0 none)
  int32_t es_announced = 0;  // ES bytes announced for the unit being assembled (0 none)
  int32_t es_active = 0;  // an ES unit has begun; bytes without a unit start are dropped otherwise
  int64_t dts = 0;        // DTS of the last PES header (0 when it had none)
  uint32_t header_errors = 0;
};

// ---- Engine life cycle (one instance) ----
int MpegDemux_init(void* argument);
int MpegDemux_release();
bool MpegDemux_isInitialised();
int MpegDemux_requestReset();
int MpegDemux_requestFlush();
void* MpegDemux_getInitArgument();

// The packet loop. Whole packets are processed; a misaligned or short buffer is
// resynchronised on the sync byte (0x47) and its whole packets still processed.
int MpegDemux_pushData(const uint8_t* data, size_t length);

// Delivers every complete unit the slots still hold (end of the input).
int MpegDemux_drain();

// Callbacks and switches.
using MpegDemuxPidCallback = int (*)(int32_t pid);
using MpegDemuxScrambleCallback = int (*)(int32_t pid, int32_t scrambled);
void MpegDemux_setPidCallbacks(MpegDemuxPidCallback added, MpegDemuxPidCallback removed);
void MpegDemux_setScrambleCallback(MpegDemuxScrambleCallback callback);
void MpegDemux_setDropDiscontinuity(int on);
// Option bit 0 lets scrambled packets through (clear by default).
void MpegDemux_setOptions(uint32_t options);
uint32_t MpegDemux_getOptions();

// PID entries.
int MpegDemux_reservePid(int32_t pid, int32_t* index);
int MpegDemux_releasePid(int32_t index);
int MpegDemux_getScrambleState(int32_t index, int32_t* state);
int MpegDemux_getSlotCounters(const MpegDemuxSlot* slot, uint32_t* packets, uint32_t* cc_errors);
// Milliseconds since a packet last carried discontinuity_indicator; -1 when
// none did since init.
int64_t MpegDemux_msSinceSignalledDiscontinuity();
int MpegDemux_flushAll();

// PCR and software clock (milliseconds).
int MpegDemux_setPcrPid(int32_t pid);
int MpegDemux_clearPcrPid();
int MpegDemux_getPcrPid(int32_t* pid);
int64_t MpegDemux_getStc();
int64_t MpegDemux_getLastPcr();
int MpegDemux_resyncStc();
int MpegDemux_resetStc();
int MpegDemux_pauseStc();
int MpegDemux_resumeStc();
// Feeds one PCR (ms) to the clock, as the packet loop does (for tests).
void MpegDemux_feedPcr(int64_t pcr_ms);

// ---- Slots ----
int MpegDemuxSlot_create(uint32_t buffer_size, uint32_t reserve, int32_t content, int32_t klass,
                         MpegDemuxDataCallback callback, void* user_data, int32_t repeat,
                         int32_t crc_check, MpegDemuxSlot** out);
int MpegDemuxSlot_delete(MpegDemuxSlot* slot);
int MpegDemuxSlot_enable(MpegDemuxSlot* slot);
int MpegDemuxSlot_disable(MpegDemuxSlot* slot);
int MpegDemuxSlot_setPid(MpegDemuxSlot* slot, int32_t pid);
int MpegDemuxSlot_getPid(const MpegDemuxSlot* slot, int32_t* pid);
int MpegDemuxSlot_getId(const MpegDemuxSlot* slot, int32_t* id);
int MpegDemuxSlot_getType(const MpegDemuxSlot* slot, int32_t* content);
int MpegDemuxSlot_GetBufferSize(const MpegDemuxSlot* slot, uint32_t* size);
int MpegDemuxSlot_setSectionFilter(MpegDemuxSlot* slot, const MpegDemuxSectionFilter* filter);
int MpegDemuxSlot_getSectionFilter(const MpegDemuxSlot* slot, MpegDemuxSectionFilter* filter);
int MpegDemuxSlot_clearSectionFilter(MpegDemuxSlot* slot);
int MpegDemuxSlot_setPesStreamId(MpegDemuxSlot* slot, int32_t stream_id);
int MpegDemuxSlot_getPesStreamId(const MpegDemuxSlot* slot, int32_t* stream_id);
int MpegDemuxSlot_clearPesStreamId(MpegDemuxSlot* slot);
int MpegDemuxSlot_setEnable(MpegDemuxSlot* slot);
int MpegDemuxSlot_setDisable(MpegDemuxSlot* slot);
// Content handler of a slot (payload of one packet, or a continuation).
int MpegDemuxSlot_pushData(MpegDemuxSlot* slot, const uint8_t* data, int32_t length, int64_t pts,
                           int32_t unit_start);
// Hands a buffer in (the slot then does not own it).
int MpegDemuxSlot_setBuffer(MpegDemuxSlot* slot, uint8_t* buffer, uint32_t size);
// Allocates a buffer of its own (size 0 keeps the current size).
int MpegDemuxSlot_allocBuffer(MpegDemuxSlot* slot, uint32_t size);
// Clears the assembly state (section, PES, ES, parser) without touching the buffer.
void MpegDemuxSlot_resetState(MpegDemuxSlot* slot);
// Clears the assembly state, moves the write position to the buffer start and
// presets the first reserve bytes to 0xFF.
void MpegDemuxSlot_resetBuffer(MpegDemuxSlot* slot);
int MpegDemuxSlot_setMarker(MpegDemuxSlot* slot);

// Delivers a finished ES unit held at the slot's write position.
void MpegDemuxSlot_deliverEs(MpegDemuxSlot* slot, uint32_t length, int64_t pts);
// The bytes a unit may occupy from the write position: the reserve when the
// slot has one (what the ring check guarantees free), never past the buffer end.
uint32_t MpegDemuxSlot_unitCapacity(const MpegDemuxSlot* slot);

// ES ring arithmetic (read position null = the receiver holds nothing).
int MpegDemuxSlot_checkEsWrite(MpegDemuxSlot* slot, const uint8_t* read_pos,
                               const uint8_t* unit_start, uint32_t length);
int MpegDemuxSlot_getEsSpace(const MpegDemuxSlot* slot, const uint8_t* read_pos,
                             const uint8_t* write_pos, uint32_t* space);

// Section filter match on the bytes present.
bool MpegDemux_sectionMatches(const MpegDemuxSectionFilter& filter, const uint8_t* section,
                              size_t present);

// ---- Stream parsers (start codes into access units) ----
constexpr int32_t kStreamTypeMpeg1Video = 1;
constexpr int32_t kStreamTypeMpeg2Video = 2;
constexpr int32_t kStreamTypeH264 = 27;
constexpr int32_t kStreamTypeAc3 = 129;

int TSDEMUXSTParser_SetStreamType(MpegDemuxSlot* slot, int32_t stream_type, int32_t wanted);
int TSDEMUXSTParser_GetStreamType(const MpegDemuxSlot* slot);
int TSDEMUXSTParser_EnableStreamParser(MpegDemuxSlot* slot);
int TSDEMUXSTParser_DisableStreamParser(MpegDemuxSlot* slot);
int TSDEMUXSTParser_ResetBuffer(MpegDemuxSlot* slot);
bool TSDEMUXSTParser_IsAvailable(const MpegDemuxSlot* slot);
// Takes ES bytes; `unit_start` marks the first bytes of a PES (whose PTS is `pts`).
int TSDEMUXSTParser_ProcessData(MpegDemuxSlot* slot, const uint8_t* data, uint32_t length,
                                int64_t pts, int32_t unit_start);
// Delivers the unit in progress when it is whole as far as can be told (end of input).
void TSDEMUXSTParser_Drain(MpegDemuxSlot* slot);
void TSDEMUXSTParser_Free(MpegDemuxSlot* slot);
// Whether the last unit delivered by an H.264 parser held IDR slices.
bool TSDEMUXSTParser_LastUnitIsIdr(const MpegDemuxSlot* slot);

// ---- Checksums ----
// CRC-32 of sections (polynomial 0x04C11DB7, MSB first, initial 0xFFFFFFFF, no
// final XOR): a section with its CRC included gives 0.
uint32_t MpegDemux_crc32(const uint8_t* data, size_t length);
// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final XOR).
uint16_t MpegDemux_crc16(const uint8_t* data, size_t length);

// ---- PES header ----
struct MpegDemuxPesHeader {
  int32_t stream_id = 0;
  int32_t packet_length = 0;  // PES_packet_length
  int32_t pts_flags = 0;      // 0, 2 or 3
  int32_t scrambling = 0;     // PES_scrambling_control
  int64_t pts = 0;
  int64_t dts = 0;
  uint32_t data_offset = 0;  // where the data starts in the payload
  int32_t es_length = 0;     // ES bytes announced (0 = unbounded)
};
// Parses a PES header at the start of a payload of `length` bytes; false when it
// is not a PES start or its header needs bytes that are not there.
bool MpegDemux_parsePesHeader(const uint8_t* payload, size_t length, MpegDemuxPesHeader* out);
