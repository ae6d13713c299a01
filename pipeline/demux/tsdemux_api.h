// The demultiplexer's programming interface: one global mutex, a table of
// filters keyed by the callers' filter ids, filter creation and control, the
// push of TS data, the clock and the PID callbacks that keep the TS interface's
// hardware PID filter in step with the filters.
//
// Filter ids: -1 main video, -2 sub video, -3 main audio, -4 sub audio,
// request id + 100000 for section filters, request id + 200000 for PES filters.
//
// The data callbacks run inside TSDEMUXApi_PushData, under the mutex: they must
// not call the operations of this interface that take it.
//
// Results are the engine's error codes (mpeg_demux.h), 0 for success, unless
// stated.
#pragma once

#include <cstdint>

#include "pipeline/demux/mpeg_demux.h"

// PES types of TSDEMUXApi_CreatePESFilter.
enum TSDEMUXPesType : int32_t {
  TSDEMUX_PES_MAIN_VIDEO = 0,  // ES, video class, main video ring
  TSDEMUX_PES_MAIN_AUDIO = 1,  // ES, audio class, main audio ring
  TSDEMUX_PES_SUB_VIDEO = 2,
  TSDEMUX_PES_SUB_AUDIO = 3,
  TSDEMUX_PES_PES2 = 4,  // whole PES packets, classes 2..4
  TSDEMUX_PES_PES3 = 5,
  TSDEMUX_PES_PES4 = 6,
  TSDEMUX_PES_ES2 = 7,  // ES units (PES payloads), classes 2..4: subtitles, superimpose
  TSDEMUX_PES_ES3 = 8,
  TSDEMUX_PES_ES4 = 9,
};

constexpr int32_t kTsdemuxFilterTableSize = 64;
constexpr uint32_t kTsdemuxSectionBufferSize = 10240;
constexpr uint32_t kTsdemuxPesBufferSize = 0x40000;

using TSDEMUXPidCallback = int (*)(int32_t pid);
using TSDEMUXScrambleCallback = int (*)(int32_t pid, int32_t scrambled);

// Life cycle and data.
int TSDEMUXApi_Init(int32_t pid_notification);
int TSDEMUXApi_DeInit();
int TSDEMUXApi_GetKernelMode();
// Pushes TS data (whole 188-byte packets; a misaligned buffer is resynchronised).
// 1022: the demultiplexer was reset (every filter is gone); 1023: a flush was
// requested and the rest of this push skipped.
int TSDEMUXApi_PushData(const uint8_t* data, uint32_t length);
int TSDEMUXApi_RequestFlush();
int TSDEMUXApi_FlushAll();
// Delivers the units still held that are whole (end of a recorded input).
int TSDEMUXApi_EndOfStream();
int TSDEMUXApi_SetBufferSize(uint32_t video_size, uint32_t video_reserve, uint32_t audio_size,
                             uint32_t audio_reserve, uint32_t sub_video_size,
                             uint32_t sub_video_reserve, uint32_t sub_audio_size,
                             uint32_t sub_audio_reserve);
int TSDEMUXApi_SetDropDiscontinuity(int32_t on);
int TSDEMUXApi_RegisterPIDCallbacks(TSDEMUXPidCallback added, TSDEMUXPidCallback removed);
int TSDEMUXApi_SetScrambleCallback(TSDEMUXScrambleCallback callback);
// Option bit 0 lets scrambled packets through (clear by default).
int TSDEMUXApi_SetOptions(uint32_t options);

// Filters. Created filters are disabled until TSDEMUXApi_EnableFilter.
MpegDemuxSlot* TSDEMUXApi_CreatePESFilter(int32_t pid, int32_t filter_id, int32_t pes_type,
                                          void* user_data, MpegDemuxDataCallback callback);
MpegDemuxSlot* TSDEMUXApi_CreateSectionFilter(int32_t pid, int32_t filter_id, int32_t repeat,
                                              int32_t crc_check, MpegDemuxDataCallback callback,
                                              void* user_data, const MpegDemuxSectionFilter* param);
MpegDemuxSectionFilter* TSDEMUXApi_NewSectionFilterParam(const uint8_t* value, const uint8_t* mask,
                                                         const uint8_t* mode, int32_t length);
int TSDEMUXApi_FreeSectionFilterParam(MpegDemuxSectionFilter* param);
int TSDEMUXApi_EnableFilter(MpegDemuxSlot* slot);
int TSDEMUXApi_DisableFilter(MpegDemuxSlot* slot);
// 1 when no filter has the id (or the slot).
int TSDEMUXApi_DeleteFilterById(int32_t filter_id);
int TSDEMUXApi_DeleteFilter(MpegDemuxSlot* slot);
int TSDEMUXApi_DeleteAllFilters();
int TSDEMUXApi_GetActiveFilterCount();
int TSDEMUXApi_FindFilter(MpegDemuxSlot* slot);
MpegDemuxSlot* TSDEMUXApi_GetSlotById(int32_t filter_id);
int TSDEMUXApi_GetFilterId(MpegDemuxSlot* slot, int32_t* filter_id);
int TSDEMUXApi_GetPid(MpegDemuxSlot* slot, int32_t* pid);
int TSDEMUXApi_GetPesStreamId(MpegDemuxSlot* slot, int32_t* stream_id);
int TSDEMUXApi_GetPtsFlags(MpegDemuxSlot* slot, int32_t* flags);
// DTS (90 kHz) of the last PES header, 0 when it had none.
int TSDEMUXApi_GetDts(MpegDemuxSlot* slot, int64_t* dts);

// Streams.
int TSDEMUXApi_SetStreamType(MpegDemuxSlot* slot, int32_t stream_type, int32_t parser_wanted);
int TSDEMUXApi_GetStreamType(MpegDemuxSlot* slot);
int TSDEMUXApi_SetESBuffer(MpegDemuxSlot* slot, uint8_t* buffer, uint32_t size);
int TSDEMUXApi_ResetSlot(MpegDemuxSlot* slot);
int TSDEMUXApi_ResetSlotState(MpegDemuxSlot* slot);
int TSDEMUXApi_EnableStreamParser(MpegDemuxSlot* slot);
int TSDEMUXApi_DisableStreamParser(MpegDemuxSlot* slot);
int TSDEMUXApi_ResetStreamParser(MpegDemuxSlot* slot);
int TSDEMUXApi_GetESSpace(MpegDemuxSlot* slot, const uint8_t* read_pos, const uint8_t* write_pos,
                          uint32_t* space);
// Moves the slot's write position past a delivered unit (or wraps it); 1005
// when the ring has no room for a further unit.
int TSDEMUXApi_CheckESWrite(MpegDemuxSlot* slot, const uint8_t* read_pos, const uint8_t* unit_start,
                            uint32_t length);
int TSDEMUXApi_GetBufferSize(MpegDemuxSlot* slot, uint32_t* size);
int TSDEMUXApi_AllocESBuffer(MpegDemuxSlot* slot, uint32_t size);
int TSDEMUXApi_SetSlotFlag(MpegDemuxSlot* slot);

// PIDs and clock.
int TSDEMUXApi_GetSlotCounters(MpegDemuxSlot* slot, uint32_t* packets, uint32_t* cc_errors);
// Milliseconds since the stream last signalled a discontinuity (a splice, a
// restart); -1 when it has not (or in kernel mode).
int64_t TSDEMUXApi_MsSinceSignalledDiscontinuity();
int TSDEMUXApi_ReservePID(int32_t pid, int32_t* index);
int TSDEMUXApi_ReleasePID(int32_t index);
int TSDEMUXApi_GetScrambleState(int32_t index, int32_t* state);
int TSDEMUXApi_SetPCRPID(int32_t pid);
int TSDEMUXApi_ClearPCRPID();
int TSDEMUXApi_GetPCRPID(int32_t* pid);
int64_t TSDEMUXApi_GetSTC();
int64_t TSDEMUXApi_GetLastPCR();
int TSDEMUXApi_ResyncSTC();
int TSDEMUXApi_ResetSTC();
int TSDEMUXApi_PauseSTC();
int TSDEMUXApi_ResumeSTC();
