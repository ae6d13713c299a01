// The demux glue: the four elementary-stream queues and their sender threads,
// the section and PES callbacks to the service, the presentation-time check
// the sinks call, the recording feed, the control commands of the sender
// threads, and thin wrappers around the TS interface.
//
// Streams (s): 0 main video (filter -1, port 2), 1 sub video (-2, port 3),
// 2 main audio (-3, port 0), 3 sub audio (-4, port 1). Kind 0 video, 1 audio;
// index 0 main, 1 sub.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/demux/tsdemux_api.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/omx/omx_types.h"

enum : int32_t { KVODEMUX_KIND_VIDEO = 0, KVODEMUX_KIND_AUDIO = 1 };
enum : int32_t {
  KVODEMUX_CMD_SEND = 0,
  KVODEMUX_CMD_HOLD = 1,
  KVODEMUX_CMD_FLUSH = 2,
  KVODEMUX_CMD_RECORD_START = 3,
  KVODEMUX_CMD_RECORD_STOP = 4,
};

// Ring sizes of the four streams (bytes) and the filter ids.
constexpr uint32_t kKvodemuxMainVideoRing = 0x480000;
constexpr uint32_t kKvodemuxSubVideoRing = 0x120000;
constexpr uint32_t kKvodemuxMainAudioRing = 0x90000;
constexpr uint32_t kKvodemuxSubAudioRing = 0x12000;

// A queue entry: an ES unit or a control command.
struct KvodemuxEntry;

// Life cycle.
int KVODEMUX_Init();
int KVODEMUX_DeInit();
int KVODEMUX_ResetStreams();
// Wakes the sender threads and a reader waiting for a TS descriptor (after a
// state change, a flush or a stop request).
void KVODEMUX_WakeThreads();
// A buffer of output port `port_index` came back from its decoder: the unit
// its in-band header names is no longer read (the header's tag is cleared, so
// that it counts once).
void KVODEMUX_ReleaseUnit(uint32_t port_index, uint8_t* buffer);
// Clears the ring of stream s and returns once it is clear: when the decoder
// gave back every unit it reads there (at most 2 s; then the ring is cleared
// all the same, with a line). Units still queued for it are dropped.
void KVODEMUX_ClearRing(int32_t s);
// Units of stream s handed to the decoder and not yet back.
uint32_t KVODEMUX_UnitsInFlight(int32_t s);
int KVODEMUX_SetFeatureWord(uint32_t word);
int KVODEMUX_GetFeatureWord(uint32_t* word);
int KVODEMUX_SetParentLock(int flag);
int KVODEMUX_GetParentLock();
int KVODEMUX_UseSoftwareClock();

// Control. Results: 0 done (or queued without waiting), 1 no memory for the
// entry, 2 no semaphore or the queue refused it, 3 the wait timed out.
int KVODEMUX_SendCommand(int32_t kind, int32_t index, int32_t command, int32_t wait);
// How long a waiting SendCommand waits (default 7000 ms; tests shorten it).
void KVODEMUX_SetCommandTimeoutMs(uint32_t ms);
int KVODEMUX_FlushQueue(int32_t video_selector, int32_t audio_selector);
int KVODEMUX_FlushQueues(int32_t audio, int32_t video);

// Demultiplexer callbacks.
int KVODEMUX_CBVideo(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t spare,
                     int64_t pts, int32_t flag, void* user);
int KVODEMUX_CBAudio(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t spare,
                     int64_t pts, int32_t flag, void* user);
int KVODEMUX_CBSection(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t spare,
                       int64_t pts, int32_t flag, void* user);
int KVODEMUX_CBPES0(MpegDemuxSlot*, uint8_t*, int32_t, uint32_t, int64_t, int32_t, void*);
int KVODEMUX_CBPES1(MpegDemuxSlot*, uint8_t*, int32_t, uint32_t, int64_t, int32_t, void*);
int KVODEMUX_CBPES2(MpegDemuxSlot*, uint8_t*, int32_t, uint32_t, int64_t, int32_t, void*);
int KVODEMUX_CBSubtitleES(MpegDemuxSlot*, uint8_t*, int32_t, uint32_t, int64_t, int32_t, void*);
int KVODEMUX_CBTeletextES(MpegDemuxSlot*, uint8_t*, int32_t, uint32_t, int64_t, int32_t, void*);
int KVODEMUX_CBPES5(MpegDemuxSlot*, uint8_t*, int32_t, uint32_t, int64_t, int32_t, void*);
int KVODEMUX_TSIFAddPIDCallback(int32_t pid);
int KVODEMUX_TSIFRemovePIDCallback(int32_t pid);

// Service callbacks (the demux component's vendor indexes store them).
void KVODEMUX_SetSectionCallbacks(pvl_section_notify_fn notify, pvl_section_alloc_fn alloc);
// 0, or -1 for a PES type outside 0..5.
int KVODEMUX_SetPESCallbacks(uint32_t pes_type, pvl_pes_notify_fn notify, pvl_pes_alloc_fn alloc,
                             pvl_pes_free_fn free_fn);
void KVODEMUX_SetOutputSelection(uint32_t index);

// Sender side.
// One unit to a decoder (component, ES address, length, PTS ms, [video: the
// PTS ms to stamp,] filter id, flag): 1 sent, 0 not sent.
int KVODEMUX_SendVideoOnePacket(OMX_COMPONENTTYPE* h, const uint8_t* es, uint32_t length,
                                int64_t pts_ms, int64_t stamp_ms, int32_t filter_id, int32_t flag);
int KVODEMUX_SendVideoOnePacket2(OMX_COMPONENTTYPE* h, const uint8_t* es, uint32_t length,
                                 int64_t pts_ms, int64_t stamp_ms, int32_t filter_id, int32_t flag);
int KVODEMUX_SendAudioOnePacket(OMX_COMPONENTTYPE* h, const uint8_t* es, uint32_t length,
                                int64_t pts_ms, int32_t filter_id, int32_t flag);
int KVODEMUX_SendAudioOnePacket2(OMX_COMPONENTTYPE* h, const uint8_t* es, uint32_t length,
                                 int64_t pts_ms, int32_t filter_id, int32_t flag);
void* KVODEMUX_SendVideoThread(void* handle);
void* KVODEMUX_SendVideoThread2(void* handle);
void* KVODEMUX_SendAudioThread(void* handle);
void* KVODEMUX_SendAudioThread2(void* handle);
int KVODEMUX_UpdateReadPosition(uint32_t port_index, const uint8_t* buffer);
int KVODEMUX_WriteESBuffer(int32_t queue_index, MpegDemuxSlot* slot, const uint8_t* read_position,
                           const uint8_t* es, uint32_t length);

// Queues an ES unit of stream s (after the ring check): 0, or -1 when the
// queue is full or memory is short.
int KVODEMUX_QueueUnit(int32_t stream, const uint8_t* es, uint32_t length, int64_t pts90,
                       int32_t flag);
// Takes the head entry of stream s as its sender would once it went out (an
// ES unit's PTS becomes the stream's last PTS); -1 when the queue is empty.
int KVODEMUX_PopUnit(int32_t stream);
int KVODEMUX_QueueCount(int32_t stream);
// Units of stream s lost since Idle → Executing (ring or queue full, no free
// decoder buffer within a second).
uint64_t KVODEMUX_GetLostUnits(int32_t stream);
// Control commands of a kind that stream s's sender thread has run.
uint32_t KVODEMUX_GetCommandsRun(int32_t stream, int32_t command);

// The video PTS interpolation of stream s (0 or 1) for the unit at the head
// of its queue: 1 ready (out values set), 0 wait for more units.
int KVODEMUX_InterpolateVideoPTS(int32_t stream, int64_t* pts_ms, int64_t* pts90);

// Presentation-time check (AvSyncCheckFunc). The clock is the TS interface's
// (KVO_TSIF_GetSTC); tests may put another reader in (null restores it).
typedef uint32_t (*KVODEMUX_ClockReader)(int fd, uint32_t channel);
void KVODEMUX_SetClockReader(KVODEMUX_ClockReader reader);
int64_t KVODEMUX_CheckAVDrop(int32_t kind, int64_t pts_ms, int32_t decoder_index);
// Restarts of the channel's stream clock the check has carried its time line
// across since the service started (the units' PTS follow the same line).
uint32_t KVODEMUX_GetClockRestarts(int32_t channel);

// Recording helpers.
int KVODEMUX_WriteAudioFrames(int32_t stream_type, const uint8_t* data, uint32_t length,
                              int64_t pts90);
int KVODEMUX_FindAudioSync(int32_t stream_type, const uint8_t* data, uint32_t length,
                           uint32_t* offset, int32_t last);
int KVODEMUX_ResetRecordState();

// TS interface wrappers (the descriptor the component stores; negative: closed).
int KVODEMUX_TSIF_DMAStart(int fd, uint32_t packets);
int KVODEMUX_TSIF_DMAStop(int fd);
uint32_t KVODEMUX_TSIF_GetSTC(int fd, uint32_t channel);
int KVODEMUX_TSIF_Read(int fd, void* buffer, size_t size);
int KVODEMUX_TSIF_RemovePID(int fd, uint32_t pid);
int KVODEMUX_TSIF_SetPCRPID(int fd, uint32_t pid, uint32_t channel);
int KVODEMUX_TSIF_SetPID(int fd, uint32_t pid);
int KVODEMUX_TSIF_Close(int fd);

// ---- Shared with the demux component ------------------------------------
// Module state of the one demux instance.
void KVODEMUX_SetComponent(OMX_COMPONENTTYPE* handle);
void KVODEMUX_SetDescriptor(int fd);
int KVODEMUX_GetDescriptor();
void KVODEMUX_SetPcrPid(int32_t channel, uint32_t pid);  // 0xFFFF none
uint32_t KVODEMUX_GetPcrPid(int32_t channel);
// The ring of stream s (static buffers) and its size.
uint8_t* KVODEMUX_Ring(int32_t stream, uint32_t* size);
// Closes the TS interface under the check mutex and the read lock.
void KVODEMUX_CloseInterface();
// The slot of stream s is looked at only under the slot table's lock, which
// also keeps it from being deleted meanwhile: reset_slot clears its ES ring
// (0 done, 1 the stream is stopped), stream_type answers -1 for a stopped stream.
int kvo_pvl_demux_reset_slot(int stream);
int32_t kvo_pvl_demux_stream_type(int stream);
// One TS read into the buffer (under the read lock): the bytes, 0 or less.
int KVODEMUX_ReadInterface(uint8_t* buffer, size_t size);
