/*
 * Runs a transport stream demultiplexer as an OMX component with two audio and two video ports.
 * While the component is Executing, its buffer thread reads packets into g_read_buffer and pushes
 * them to the demultiplexer, whose slots for the four audio and video streams write into rings;
 * four sender threads run beside it. Parameter calls create and delete filters and steer the
 * senders by commands, sharing g_slots with them under g_slot_mutex. The state handler starts the
 * senders on the way to Idle, asks them to end when Executing is left, and joins them before
 * Loaded.
 */
#include "pipeline/demux_component/omx_pvl_demux_component.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pipeline/demux/tsdemux_api.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/demux_component/kvodemux.h"
#include "pipeline/graph/kvo_pvl_service.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/mux/kvopvl_mux.h"
#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_audio_port.h"
#include "pipeline/omx/omx_base_video_port.h"
#include "pipeline/omx/omx_buffer_mgmt.h"
#include "pipeline/omx/omx_thread_utils.h"
#include "pipeline/tsif/kvo_tsif.h"

namespace {

// Bit mask of forced failures: bit 0 makes start_sender fail, bit 1 replaces the opened device
// descriptor with -1, bit 2 skips the allocation of the read buffer. With 0 the component runs
// normally.
std::atomic<uint32_t> g_faults{0};

// Module state of the one instance.
// The slot table: every read and write of g_slots (and the audio status kept
// per slot) is under g_slot_mutex, and a slot is deleted only under it, so a
// sender thread's flush never meets a slot an audio-track change just deleted.
// Lock order: g_slot_mutex before the demultiplexer's own mutex.
std::mutex g_slot_mutex;
// The index also gives the address of a stream's sender: kind_of(s) is the kind and s % 2 the
// channel, so slot 3 is audio channel 1. A null entry means that the stream has no filter.
MpegDemuxSlot* g_slots[4] = {};  // main video, sub video, main audio, sub audio
// Bytes asked for in one read, a whole number of 188-byte packets: 512 * 188 = 96256 at the start.
// It is atomic because parameter calls change it while the buffer thread reads it, and a change
// takes effect at the next read.
std::atomic<uint32_t> g_read_size{512 * 188};
// Allocated once in the constructor with the fixed size kPvlDemuxReadBufferSize and freed in the
// destructor. It does not grow with g_read_size, so the cap in read_size_for has to stay within
// that size.
uint8_t* g_read_buffer = nullptr;
// Counters as the last judged check saw them, plus one bit per judged check in history, newest in
// bit 0. History starts as all ones, so a new slot counts as good until a bad check shifts in a
// zero.
struct AudioStatus {
  uint32_t packets = 0;
  uint32_t cc_errors = 0;
  uint32_t history = 0xFFFFFFFFu;
  int64_t packets_ms = 0;  // when the last check saw new packets
} g_audio_status[2];
int64_t g_last_check_ms = 0;
// How long after a signalled discontinuity a pause of the audio packets is
// taken as part of it.
constexpr int64_t kSplicePauseMs = 1000;
// How long the audio packets may pause before a check without them counts as
// bad: the reading thread shares the processor, and a pause shorter than this
// is more likely its own than the signal's (counter errors count at once).
constexpr int64_t kQuietLimitMs = 500;

constexpr int kStreamOrder[4] = {0, 1, 2, 3};

// Uses the monotonic clock, so a change of the system date cannot stretch or shorten the pauses
// measured with it. For example, 12 s and 345678901 ns give 12345.
int64_t wall_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

omx_pvl_demux_PrivateType* priv_of(OMX_HANDLETYPE h) {
  return static_cast<omx_pvl_demux_PrivateType*>(omx_private(h));
}

void event(OMX_COMPONENTTYPE* h, uint32_t ev, OMX_U32 d1, OMX_U32 d2, OMX_PTR data) {
  omx_base_component_event(h, static_cast<OMX_EVENTTYPE>(ev), d1, d2, data);
}

// A PID of 0xFFFF means that the channel has no PCR, so a second stop returns at once. The stored
// PID is overwritten last because the interface path still needs the old value to remove it.
void stop_pcr(int channel) {
  const uint32_t pid = KVODEMUX_GetPcrPid(channel);
  if (pid == 0xFFFF) return;
  if (TSDEMUXApi_GetKernelMode() == 1 || KVODEMUX_UseSoftwareClock()) {
    TSDEMUXApi_ClearPCRPID();
  } else {
    KVODEMUX_TSIF_RemovePID(KVODEMUX_GetDescriptor(), pid);
    KVODEMUX_TSIF_SetPCRPID(KVODEMUX_GetDescriptor(), 0xFFFF, static_cast<uint32_t>(channel));
  }
  KVODEMUX_SetPcrPid(channel, 0xFFFF);
}

// Stops the channel's earlier PCR first; otherwise the old PID would be overwritten in the store
// and could no longer be removed from the interface. The PID then goes to the demultiplexer in
// kernel mode or with the software clock, and to the interface otherwise. Only the software clock
// is resynchronised here.
void start_pcr(int channel, uint32_t pid) {
  stop_pcr(channel);
  if (TSDEMUXApi_GetKernelMode() == 1) {
    TSDEMUXApi_SetPCRPID(static_cast<int32_t>(pid));
  } else if (KVODEMUX_UseSoftwareClock()) {
    TSDEMUXApi_SetPCRPID(static_cast<int32_t>(pid));
    TSDEMUXApi_ResyncSTC();
  } else {
    KVODEMUX_TSIF_SetPID(KVODEMUX_GetDescriptor(), pid);
    KVODEMUX_TSIF_SetPCRPID(KVODEMUX_GetDescriptor(), pid, static_cast<uint32_t>(channel));
  }
  KVODEMUX_SetPcrPid(channel, pid);
}

// What differs between the four streams when their filters are made. The fixed negative ids keep
// them apart from the requested filters, whose ids are a request id plus 100000 or 200000.
struct StreamSetup {
  int32_t filter_id;
  int32_t pes_type;
  const char* failure;
  bool video;
};
const StreamSetup kSetup[4] = {
    {-1, TSDEMUX_PES_MAIN_VIDEO, "[PvLDEMUX]Fail to make video slot\n", true},
    {-2, TSDEMUX_PES_SUB_VIDEO, "[PvLDEMUX]Fail to make video_sub slot\n", true},
    {-3, TSDEMUX_PES_MAIN_AUDIO, "[PvLDEMUX]Fail to make audio slot\n", false},
    {-4, TSDEMUX_PES_SUB_AUDIO, "[PvLDEMUX]Fail to make audio slot\n", false},
};

// Callers hold g_slot_mutex.
void delete_slot(int s) {
  if (g_slots[s] != nullptr) {
    TSDEMUXApi_DeleteFilter(g_slots[s]);
    g_slots[s] = nullptr;
  }
}

// The caller holds g_slot_mutex. The ring and stream type are set before the filter is enabled, so
// the first data already finds its place to go. If no filter can be made, the entry stays null,
// which the other functions read as no stream.
void create_slot(OMX_COMPONENTTYPE* h, int s, uint32_t pid, uint32_t stream_type) {
  delete_slot(s);
  const StreamSetup& st = kSetup[s];
  MpegDemuxSlot* slot =
      TSDEMUXApi_CreatePESFilter(static_cast<int32_t>(pid), st.filter_id, st.pes_type, h,
                                 st.video ? KVODEMUX_CBVideo : KVODEMUX_CBAudio);
  if (slot == nullptr) {
    if (st.video)
      fprintf(stderr, "%s", st.failure);
    else
      printf("%s", st.failure);
    return;
  }
  uint32_t size = 0;
  uint8_t* ring = KVODEMUX_Ring(s, &size);
  TSDEMUXApi_SetESBuffer(slot, ring, size);
  TSDEMUXApi_SetStreamType(slot, static_cast<int32_t>(stream_type), st.video ? 1 : 0);
  TSDEMUXApi_EnableFilter(slot);
  g_slots[s] = slot;
}

// Clears both halves of the state: the counters and the last status sent. With last_status at 0, a
// first good check gives status 1 and sends an event, while a first bad one gives 0 and sends
// none.
void reset_audio_status(int index, omx_pvl_demux_PrivateType* priv) {
  g_audio_status[index] = AudioStatus{};
  priv->last_status[index] = 0;
}

int32_t kind_of(int s) { return s < 2 ? KVODEMUX_KIND_VIDEO : KVODEMUX_KIND_AUDIO; }

// Starts or replaces the streams named in the flags; streams not named keep their slots. The clock
// PIDs are set first, then the old slots go, the rings are cleared, new slots are made, and at the
// end the senders are told to send.
OMX_ERRORTYPE av_pid_start(OMX_COMPONENTTYPE* h, const pvl_av_pid_request* r) {
  omx_pvl_demux_PrivateType* priv = priv_of(h);
  if (r == nullptr) return OMX_ErrorBadParameter;
  if (r->flags & PVL_AV_PCR_MAIN) start_pcr(0, r->pcr_pid);
  if (r->flags & PVL_AV_PCR_SUB) start_pcr(1, r->pcr_sub_pid);
  static const uint32_t kSlotFlags[4] = {PVL_AV_VIDEO_MAIN, PVL_AV_VIDEO_SUB, PVL_AV_AUDIO_MAIN,
                                         PVL_AV_AUDIO_SUB};
  // A new slot writes into its ring from the start: the old slot goes first,
  // then the ring is cleared once the decoder let go of the units it reads there.
  {
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    for (int s : kStreamOrder)
      if (r->flags & kSlotFlags[s]) delete_slot(s);
  }
  // Done without g_slot_mutex, since the clearing may have to wait for the decoder and a sender
  // may need the mutex in kvo_pvl_demux_reset_slot meanwhile. The old slots are already gone, so
  // nothing writes into these rings.
  for (int s : kStreamOrder)
    if (r->flags & kSlotFlags[s]) KVODEMUX_ClearRing(s);
  {
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    if (r->flags & PVL_AV_VIDEO_MAIN) create_slot(h, 0, r->video_pid, r->video_type);
    if (r->flags & PVL_AV_VIDEO_SUB) create_slot(h, 1, r->video_sub_pid, r->video_sub_type);
    // A new audio slot is judged afresh: old counter values compared with those of the new slot
    // would show false errors or missing packets. The reset shares the lock with the creation, so
    // a status check cannot run between the two.
    if (r->flags & PVL_AV_AUDIO_MAIN) {
      create_slot(h, 2, r->audio_pid, r->audio_type);
      reset_audio_status(0, priv);
    }
    if (r->flags & PVL_AV_AUDIO_SUB) {
      create_slot(h, 3, r->audio_sub_pid, r->audio_sub_type);
      reset_audio_status(1, priv);
    }
  }
  // Sent only after the mutex is released and the slots exist. Stream 2, for instance, becomes
  // audio channel 0 and stream 1 becomes video channel 1.
  for (int s : kStreamOrder)
    if (r->flags & kSlotFlags[s]) KVODEMUX_SendCommand(kind_of(s), s % 2, KVODEMUX_CMD_SEND, 1);
  priv->empty_reads = 0;
  return OMX_ErrorNone;
}

// Deletes the named slots under the mutex but sends the commands after releasing it. A sender's
// flush takes the same mutex, so waiting for a sender while holding it would block both threads.
OMX_ERRORTYPE av_pid_stop(uint32_t flags) {
  bool empty[4];
  {
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    if (flags & PVL_AV_VIDEO_MAIN) delete_slot(0);
    if (flags & PVL_AV_VIDEO_SUB) delete_slot(1);
    if (flags & PVL_AV_AUDIO_MAIN) delete_slot(2);
    if (flags & PVL_AV_AUDIO_SUB) delete_slot(3);
    // Records every stream without a slot, not just those stopped by this call. If only main audio
    // is stopped while main video runs and no sub streams exist, then streams 1, 2 and 3 get the
    // commands and stream 0 is left alone.
    for (int s : kStreamOrder) empty[s] = g_slots[s] == nullptr;
  }
  if (flags & PVL_AV_PCR_MAIN) stop_pcr(0);
  if (flags & PVL_AV_PCR_SUB) stop_pcr(1);
  // Each command waits for its stream's thread to take it: no pause between.
  for (int s : kStreamOrder) {
    if (!empty[s]) continue;
    // Hold comes before flush, so the sender has stopped sending by the time its waiting data is
    // dropped.
    KVODEMUX_SendCommand(kind_of(s), s % 2, KVODEMUX_CMD_HOLD, 1);
    KVODEMUX_SendCommand(kind_of(s), s % 2, KVODEMUX_CMD_FLUSH, 1);
  }
  return OMX_ErrorNone;
}

// Records the main streams that have a slot at this moment. The muxer is opened before the senders
// are told to record, so they find it ready. A null path or a failed open sends status 3 and
// returns an error without any command to the senders.
OMX_ERRORTYPE record_start(OMX_COMPONENTTYPE* h, const char* path) {
  uint32_t vtype = 0, atype = 0, vmark = 0xFFFF, amark = 0xFFFF;
  const int32_t video_type = kvo_pvl_demux_stream_type(0);
  const int32_t audio_type = kvo_pvl_demux_stream_type(2);
  // A negative type means no slot, and the mark then stays 0xFFFF. With main video of type 27 and
  // no main audio, the muxer is opened with types 27 and 0 and marks 0 and 0xFFFF.
  if (video_type >= 0) {
    vtype = static_cast<uint32_t>(video_type);
    vmark = 0;
  }
  if (audio_type >= 0) {
    atype = static_cast<uint32_t>(audio_type);
    amark = 0;
  }
  if (path == nullptr || KVOPVLMUX_Open(path, vtype, atype, vmark, amark) != 0) {
    printf("OMX_IndexVendorParamRecStartRequest is Failed %s \n",
           path != nullptr ? path : "(null)");
    omx_pvl_demux_send_event(h, -3);
    return OMX_ErrorBadParameter;
  }
  if (video_type >= 0) KVODEMUX_SendCommand(KVODEMUX_KIND_VIDEO, 0, KVODEMUX_CMD_RECORD_START, 1);
  if (audio_type >= 0) KVODEMUX_SendCommand(KVODEMUX_KIND_AUDIO, 0, KVODEMUX_CMD_RECORD_START, 1);
  return OMX_ErrorNone;
}

// The count is capped before it is multiplied, so a huge request cannot ask for more than the
// maximum number of packets. A request of 100 packets gives 18800 bytes, as long as the cap is not
// below 100.
uint32_t read_size_for(uint32_t packets) {
  return std::min(packets, kPvlDemuxMaxReadPackets) * 188u;
}

}  // namespace

// Returns -1 for an index outside 0 to 3, 1 when the stream has no slot, and otherwise the
// demultiplexer's own result. The mutex is held through the call so that the slot cannot be
// deleted during it.
int kvo_pvl_demux_reset_slot(int stream) {
  if (stream < 0 || stream >= 4) return -1;
  std::lock_guard<std::mutex> lock(g_slot_mutex);
  return g_slots[stream] != nullptr ? TSDEMUXApi_ResetSlot(g_slots[stream]) : 1;
}

// Both a bad index and a missing slot give -1, so callers such as record_start need to test only
// for a negative value. It takes g_slot_mutex itself, so the caller must not already hold it.
int32_t kvo_pvl_demux_stream_type(int stream) {
  if (stream < 0 || stream >= 4) return -1;
  std::lock_guard<std::mutex> lock(g_slot_mutex);
  return g_slots[stream] != nullptr ? TSDEMUXApi_GetStreamType(g_slots[stream]) : -1;
}

void omx_pvl_demux_inject_faults(uint32_t mask) { g_faults = mask; }
uint32_t omx_pvl_demux_read_size() { return g_read_size; }

// Turns the muxer's negative results into the positive codes carried by the status event: -2
// becomes 2, and a value outside the table, such as -7, becomes 1 like -1.
uint32_t omx_pvl_demux_record_status(int r) {
  switch (r) {
    case 0: return 0;
    case -1: return 1;
    case -2: return 2;
    case -3: return 3;
    default: return 1;
  }
}

int omx_pvl_demux_judge_history(uint32_t* history, bool good) {
  *history = *history << 1 | (good ? 1u : 0u);
  // Good only if the last 24 judged checks were all good. One bad check turns 0xFFFFFFFF into
  // 0xFFFFFFFE and gives 0; after 23 good ones the zero sits in bit 23 and still counts, and the
  // 24th moves it out of the mask. With checks more than 100 ms apart, recovery takes over 2.4 s.
  return (*history & 0xFFFFFFu) == 0xFFFFFFu ? 1 : 0;
}

// Tells whether a check without new packets counts as bad. A pause of 900 ms is excused 400 ms
// after a discontinuity but counts at 1000 ms after it. A negative first argument skips that
// excuse, and then 499 ms of quiet passes while 500 ms counts.
bool omx_pvl_demux_judge_quiet_check(int64_t ms_since_discontinuity, int64_t ms_since_packets) {
  if (ms_since_discontinuity >= 0 && ms_since_discontinuity < kSplicePauseMs) return false;
  return ms_since_packets >= kQuietLimitMs;
}

// Takes a muxer result, not a status code, and converts it itself. A null component is allowed and
// sends nothing; the return value is 0 either way.
int omx_pvl_demux_send_event(OMX_COMPONENTTYPE* h, int muxer_result) {
  if (h != nullptr)
    event(h, PVL_EVENT_STATUS, omx_pvl_demux_record_status(muxer_result), 0, nullptr);
  return 0;
}

// Sends an event only when the status differs from the last one sent, so a steady signal does not
// repeat it at each check. The second data word holds the status in the low half and the audio
// index in the high half: status 1 of index 1 gives 0x00010001.
int omx_pvl_demux_set_packet_status(OMX_COMPONENTTYPE* h, int index, int status) {
  omx_pvl_demux_PrivateType* priv = priv_of(h);
  if (priv->last_status[index] == status) return 0;
  priv->last_status[index] = status;
  printf("[DMX][%d] event Packet_Status %d\n", index, status);
  event(h, OMX_EventDynamicResourcesAvailable, PVL_CODE_PACKET_STATUS,
        static_cast<OMX_U32>(status) | static_cast<OMX_U32>(index) << 16, nullptr);
  return 0;
}

int omx_pvl_demux_check_packet_status(OMX_COMPONENTTYPE* h) {
  const int64_t now = wall_ms();
  // The buffer thread calls this after each read, which may be far more often than useful. Judging
  // at most once in 100 ms gives the stream time to deliver new packets between two checks.
  if (now - g_last_check_ms <= 100) return 0;
  {
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    for (int index = 0; index < 2; ++index) {
      MpegDemuxSlot* slot = g_slots[2 + index];
      if (slot == nullptr) continue;
      uint32_t packets = 0, cc = 0;
      TSDEMUXApi_GetSlotCounters(slot, &packets, &cc);
      // A slot that has not received its first packet is not judged, so waiting for the audio to
      // begin is not reported as a bad signal.
      if (packets == 0) continue;
      AudioStatus& a = g_audio_status[index];
      // A check without new packets or errors counts neither way right after a
      // signalled splice or restart (the units were sent ahead) or while the
      // pause is short.
      if (packets == a.packets && cc == a.cc_errors &&
          !omx_pvl_demux_judge_quiet_check(TSDEMUXApi_MsSinceSignalledDiscontinuity(),
                                           a.packets_ms == 0 ? kQuietLimitMs : now - a.packets_ms))
        continue;
      // The time moves only when packets arrive, so it measures the length of the pause. With
      // packets last seen at 10000 ms, a quiet check at 10300 is skipped, while one at 10550, far
      // from any discontinuity, goes on and counts as bad.
      if (packets > a.packets) a.packets_ms = now;
      // New packets alone are not enough: if the error counter changed as well, the check is bad.
      // Counter errors therefore count at once, without the allowance for short pauses.
      const bool good = packets > a.packets && cc == a.cc_errors;
      const int status = omx_pvl_demux_judge_history(&a.history, good);
      a.packets = packets;
      a.cc_errors = cc;
      omx_pvl_demux_set_packet_status(h, index, status);
    }
  }
  g_last_check_ms = now;
  return 0;
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------
OMX_ERRORTYPE omx_pvl_demux_component_SetParameter(OMX_HANDLETYPE hv, OMX_INDEXTYPE index,
                                                   OMX_PTR record) {
  auto* h = static_cast<OMX_COMPONENTTYPE*>(hv);
  // View of the record as 32-bit words for the simple requests, most of which carry their value in
  // w[1]. It may be null here, so each case that reads it checks record first.
  const uint32_t* w = static_cast<const uint32_t*>(record);
  switch (static_cast<uint32_t>(index)) {
    case PVL_INDEX_RECORD_START: {
      if (record == nullptr) return OMX_ErrorBadParameter;
      return record_start(h, static_cast<pvl_record_start_request*>(record)->path);
    }
    // Both senders are told to stop recording before the muxer is closed, so that neither hands it
    // more data. The commands go to both even if only one stream was recorded, and the event then
    // reports status 0.
    case PVL_INDEX_RECORD_STOP:
      KVODEMUX_SendCommand(KVODEMUX_KIND_VIDEO, 0, KVODEMUX_CMD_RECORD_STOP, 1);
      KVODEMUX_SendCommand(KVODEMUX_KIND_AUDIO, 0, KVODEMUX_CMD_RECORD_STOP, 1);
      KVOPVLMUX_DeInit();
      omx_pvl_demux_send_event(h, 0);
      return OMX_ErrorNone;
    case PVL_INDEX_DEMUX_AV_PID_START:
      if (record == nullptr) return OMX_ErrorBadParameter;
      return av_pid_start(h, static_cast<pvl_av_pid_start_request*>(record)->request);
    case PVL_INDEX_DEMUX_AV_PID_STOP:
      if (record == nullptr) return OMX_ErrorBadParameter;
      return av_pid_stop(w[1]);
    case PVL_INDEX_DEMUX_PES_CALLBACKS: {
      if (record == nullptr) return OMX_ErrorBadParameter;
      const auto* c = static_cast<const pvl_pes_callbacks*>(record);
      return KVODEMUX_SetPESCallbacks(c->pes_type, c->notify, c->alloc, c->free) == 0
                 ? OMX_ErrorNone
                 : OMX_ErrorBadParameter;
    }
    // The request id is shifted by 200000 and that of a section filter by 100000, so the same
    // request id can serve one of each: request 7 becomes 200007 here and 100007 there. The stop
    // cases must add the same offsets to find the filter again.
    case PVL_INDEX_DEMUX_PES_FILTER_START: {
      if (record == nullptr) return OMX_ErrorBadParameter;
      const auto* r = static_cast<const pvl_pes_filter_request*>(record);
      static const int32_t kTypes[6] = {TSDEMUX_PES_PES2, TSDEMUX_PES_PES3, TSDEMUX_PES_PES4,
                                        TSDEMUX_PES_ES2,  TSDEMUX_PES_ES3,  TSDEMUX_PES_ES4};
      static const MpegDemuxDataCallback kCallbacks[6] = {
          KVODEMUX_CBPES0,       KVODEMUX_CBPES1,       KVODEMUX_CBPES2,
          KVODEMUX_CBSubtitleES, KVODEMUX_CBTeletextES, KVODEMUX_CBPES5};
      // Checked before the two tables are indexed. They run in parallel, so an entry's type and
      // callback must stay at the same position in both.
      if (r->pes_type > 5) return OMX_ErrorBadParameter;
      MpegDemuxSlot* slot =
          TSDEMUXApi_CreatePESFilter(static_cast<int32_t>(r->pid & 0xFFFF), r->request_id + 200000,
                                     kTypes[r->pes_type], h, kCallbacks[r->pes_type]);
      if (slot == nullptr) {
        printf("[%s] PES filter %d (PID 0x%x) cannot be created\n",
               "omx_pvl_demux_component_SetParameter", r->request_id, r->pid & 0xFFFF);
        return OMX_ErrorInsufficientResources;
      }
      TSDEMUXApi_EnableFilter(slot);
      return OMX_ErrorNone;
    }
    case PVL_INDEX_DEMUX_PES_FILTER_STOP:
      if (record == nullptr) return OMX_ErrorBadParameter;
      TSDEMUXApi_DeleteFilterById(static_cast<int32_t>(w[1]) + 200000);
      return OMX_ErrorNone;
    case PVL_INDEX_DEMUX_SECTION_CALLBACKS: {
      if (record == nullptr) return OMX_ErrorBadParameter;
      const auto* c = static_cast<const pvl_section_callbacks*>(record);
      KVODEMUX_SetSectionCallbacks(c->notify, c->alloc);
      return OMX_ErrorNone;
    }
    case PVL_INDEX_DEMUX_SECTION_FILTER_START: {
      if (record == nullptr) return OMX_ErrorBadParameter;
      const auto* r = static_cast<const pvl_section_filter_request*>(record);
      MpegDemuxSectionFilter* param = TSDEMUXApi_NewSectionFilterParam(
          r->values, r->masks, r->modes, static_cast<int32_t>(r->length));
      // The repeat flag is turned round on its way: a request with repeat 1 passes 0, and any
      // other value passes 1. The parameter block belongs to this case and is freed below whether
      // or not the filter was made.
      MpegDemuxSlot* slot = TSDEMUXApi_CreateSectionFilter(
          static_cast<int32_t>(r->pid & 0xFFFF), r->request_id + 100000, r->repeat == 1 ? 0 : 1,
          static_cast<int32_t>(r->crc_check), KVODEMUX_CBSection, h, param);
      if (slot != nullptr) TSDEMUXApi_EnableFilter(slot);
      if (param != nullptr) TSDEMUXApi_FreeSectionFilterParam(param);
      return OMX_ErrorNone;
    }
    case PVL_INDEX_DEMUX_SECTION_FILTER_STOP:
      if (record == nullptr) return OMX_ErrorBadParameter;
      TSDEMUXApi_DeleteFilterById(static_cast<int32_t>(w[1]) + 100000);
      return OMX_ErrorNone;
    case PVL_INDEX_DEMUX_TSIF_READ_PACKET:
      if (record == nullptr) return OMX_ErrorBadParameter;
      printf("[ISDBT_DEMUX_COMP] SET TSIF ReadPacket(%d) MaxPacket(%d) \n", static_cast<int>(w[1]),
             static_cast<int>(kPvlDemuxMaxReadPackets));
      // Only the read size changes; no transfer is started here, unlike in the packet count case
      // below.
      g_read_size = read_size_for(w[1]);
      return OMX_ErrorNone;
    case PVL_INDEX_DEMUX_OUTPUT:
      if (record == nullptr) return OMX_ErrorBadParameter;
      KVODEMUX_SetOutputSelection(w[1]);
      printf("[DEMUX] Change Output to [%d] \n", static_cast<int>(w[1]));
      return OMX_ErrorNone;
    case PVL_INDEX_DEMUX_FLUSH_VIDEO:
      if (record == nullptr) return OMX_ErrorBadParameter;
      KVODEMUX_SendCommand(KVODEMUX_KIND_VIDEO, w[0] ? 1 : 0, KVODEMUX_CMD_FLUSH, 1);
      return OMX_ErrorNone;
    case PVL_INDEX_DEMUX_FLUSH_AUDIO:
      KVODEMUX_SendCommand(KVODEMUX_KIND_AUDIO, 0, KVODEMUX_CMD_FLUSH, 1);
      KVODEMUX_SendCommand(KVODEMUX_KIND_AUDIO, 1, KVODEMUX_CMD_FLUSH, 1);
      return OMX_ErrorNone;
    case PVL_INDEX_DEMUX_RESERVE_PID: {
      if (record == nullptr) return OMX_ErrorBadParameter;
      const auto* r = static_cast<const pvl_reserve_pid_request*>(record);
      return TSDEMUXApi_ReservePID(static_cast<int32_t>(r->pid & 0xFFFF), r->index) == 0
                 ? OMX_ErrorNone
                 : OMX_ErrorUndefined;
    }
    case PVL_INDEX_DEMUX_RELEASE_PID:
      return TSDEMUXApi_ReleasePID(static_cast<int32_t>(pvl_value_of(record))) == 0
                 ? OMX_ErrorNone
                 : OMX_ErrorUndefined;
    case PVL_INDEX_DEMUX_PARENTAL_LOCK:
      if (record == nullptr) return OMX_ErrorBadParameter;
      KVODEMUX_SetParentLock(static_cast<int>(w[1]));
      return OMX_ErrorNone;
    case PVL_INDEX_DEMUX_TSIF_PACKET_COUNT:
      if (record == nullptr) return OMX_ErrorBadParameter;
      // Set before the transfer starts, so that the first reads already use the new size.
      g_read_size = read_size_for(w[1]);
      // A transfer that cannot start (its device refused, as when the
      // device's thread cannot start) leaves nothing to demultiplex.
      return KVODEMUX_TSIF_DMAStart(KVODEMUX_GetDescriptor(), w[1]) < 0
                 ? OMX_ErrorInsufficientResources
                 : OMX_ErrorNone;
    case PVL_INDEX_DEMUX_STOP_ALL_FILTERS: TSDEMUXApi_DeleteAllFilters(); return OMX_ErrorNone;
    // These are accepted without effect and answered here, so they do not reach the base
    // component's handler.
    case PVL_INDEX_TUNER_STREAM_WORD:
    case PVL_INDEX_DEMUX_D7:
    case PVL_INDEX_DEMUX_D9:
    case PVL_INDEX_DEMUX_CHANNEL:
    case PVL_INDEX_DEMUX_STREAM_TYPE: return OMX_ErrorNone;
    default: return omx_base_component_SetParameter(hv, index, record);
  }
}

OMX_ERRORTYPE omx_pvl_demux_component_GetParameter(OMX_HANDLETYPE hv, OMX_INDEXTYPE index,
                                                   OMX_PTR record) {
  if (record == nullptr) return OMX_ErrorBadParameter;
  switch (static_cast<uint32_t>(index)) {
    // Hands out a function pointer through the record, so the caller must pass the address of an
    // AvSyncCheckFunc and not of a 32-bit word.
    case PVL_INDEX_SYNC_CHECK_FUNCTION:
      *static_cast<AvSyncCheckFunc*>(record) = KVODEMUX_CheckAVDrop;
      return OMX_ErrorNone;
    case PVL_INDEX_DEMUX_PRESENT: *static_cast<uint32_t*>(record) = 1; return OMX_ErrorNone;
    case PVL_INDEX_DEMUX_D6:
    case PVL_INDEX_DEMUX_D8:
    case PVL_INDEX_DEMUX_E9: return OMX_ErrorNone;
    case PVL_INDEX_DEMUX_STC: {
      auto* r = static_cast<pvl_stc_request*>(record);
      const int64_t ms = KVODEMUX_CheckAVDrop(-1, 0, static_cast<int32_t>(r->channel));
      // Converts milliseconds to the 90 kHz units of MPEG time stamps and splits them over two
      // words. 50000000 ms gives 4500000000, which is high 1 and low 205032704. The product is 64
      // bits wide because it can pass 32 bits, and a null target is skipped.
      const uint64_t v = static_cast<uint64_t>(ms * 90);
      if (r->high != nullptr) *r->high = static_cast<uint32_t>(v >> 32);
      if (r->low != nullptr) *r->low = static_cast<uint32_t>(v);
      return OMX_ErrorNone;
    }
    default: return omx_base_component_GetParameter(hv, index, record);
  }
}

OMX_ERRORTYPE omx_pvl_demux_component_GetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE index,
                                                OMX_PTR record) {
  if (record == nullptr) return OMX_ErrorBadParameter;
  return omx_base_component_GetConfig(h, index, record);
}

OMX_ERRORTYPE omx_pvl_demux_component_SetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE index,
                                                OMX_PTR record) {
  if (record == nullptr) return OMX_ErrorBadParameter;
  return omx_base_component_SetConfig(h, index, record);
}

OMX_ERRORTYPE omx_pvl_demux_component_GetExtensionIndex(OMX_HANDLETYPE, OMX_STRING,
                                                        OMX_INDEXTYPE*) {
  return OMX_ErrorNone;
}

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------
OMX_ERRORTYPE omx_pvl_SendBufferFunction(omx_base_PortType* port, OMX_BUFFERHEADERTYPE* buffer) {
  // Runs when a buffer is given back to its port. The read position moves only for a buffer of
  // this port, outside a flush, and in Idle, Executing or Pause. This and the release come before
  // the base function takes the buffer, while pBuffer still points to the unit being returned.
  if (buffer != nullptr && buffer->nOutputPortIndex == port->sPortParam.nPortIndex &&
      port->bBeingFlushed != OMX_TRUE && buffer->pBuffer != nullptr) {
    const OMX_STATETYPE state = omx_port_owner(port)->state;
    if (state == OMX_StateIdle || state == OMX_StateExecuting || state == OMX_StatePause)
      KVODEMUX_UpdateReadPosition(port->sPortParam.nPortIndex, buffer->pBuffer);
  }
  // Whatever the state: the decoder let go of the unit.
  if (buffer != nullptr && buffer->pBuffer != nullptr && buffer->nAllocLen >= kQmrlHeaderSize)
    KVODEMUX_ReleaseUnit(port->sPortParam.nPortIndex, buffer->pBuffer);
  return base_port_SendBufferFunction(port, buffer);
}

void omx_pvl_demux_BufferMgmtCallback(OMX_COMPONENTTYPE* h) {
  omx_pvl_demux_PrivateType* priv = priv_of(h);
  // Without filters, read data would have no receiver, so nothing is read. The counter is cleared
  // as well, because this idle time is not a run of failed reads.
  if (TSDEMUXApi_GetActiveFilterCount() == 0) {
    priv->empty_reads = 0;
    // 50 ms without a filter, cut short by a flush or a state change (they
    // wake the buffer thread): a stop does not wait out the pause.
    tsem_reset(priv->bMgmtSem);
    tsem_down_timewait_ms(priv->bMgmtSem, 50);
    return;
  }
  // One read and one push per round, on the buffer thread alone, so g_read_buffer needs no lock.
  // The result is a byte count; zero and negative values are both treated as an empty read.
  const int n = KVODEMUX_ReadInterface(g_read_buffer, g_read_size);
  if (n > 0) {
    priv->empty_reads = 0;
    TSDEMUXApi_PushData(g_read_buffer, static_cast<uint32_t>(n));
  } else if (priv->empty_reads.fetch_add(1) + 1 > 20) {
    // Reached at the 21st empty read in a row. The counter then starts again, so a dead input
    // gives one message per 21 reads instead of one per read.
    printf("TSIF Read  Size Error(%d)\n", n);
    priv->empty_reads = 0;
    if (KVODEMUX_UseSoftwareClock()) TSDEMUXApi_ResyncSTC();
  }
  // Called after empty reads too; otherwise a signal that stops completely would never be judged
  // as bad.
  omx_pvl_demux_check_packet_status(h);
}

void* omx_pvl_demux_twoport_BufferMgmtFunction(void* arg) {
  auto* h = static_cast<OMX_COMPONENTTYPE*>(arg);
  omx_pvl_demux_PrivateType* priv = priv_of(h);
  printf("[%s]->[%s] TID(%d) \n", priv->name, "omx_pvl_demux_twoport_BufferMgmtFunction",
         static_cast<int>(syscall(SYS_gettid)));
  omx_base_PortType* ports[4] = {priv->ports[0], priv->ports[1], priv->ports[2], priv->ports[3]};
  OMX_BUFFERHEADERTYPE* held[4] = {};
  bool need[4] = {true, true, true, true};
  while (omx_bmgmt_should_run(priv, false)) {
    // Flushes are served in each round before the state is looked at, so they are handled in Idle
    // and Pause as well as in Executing.
    omx_bmgmt_flush_step(priv, ports, held, need, 4);
    if (omx_bmgmt_below_idle(priv)) break;
    // Only Executing reads data. In the other states the loop sleeps 5 ms per round, which keeps
    // it ready for flushes and for the end of the thread without using the processor all the time.
    if (priv->state == OMX_StateExecuting)
      omx_pvl_demux_BufferMgmtCallback(h);
    else
      usleep(5000);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// States
// ---------------------------------------------------------------------------
namespace {

// Indexed like g_slots and priv->senders, with video first. The port numbers run the other way,
// with audio first.
void* (*const kThreadBodies[4])(void*) = {KVODEMUX_SendVideoThread, KVODEMUX_SendVideoThread2,
                                          KVODEMUX_SendAudioThread, KVODEMUX_SendAudioThread2};
const char* const kThreadNames[4] = {"KVODEMUX_SendVideoThread", "KVODEMUX_SendVideoThread2",
                                     "KVODEMUX_SendAudioThread", "KVODEMUX_SendAudioThread2"};
// Creation order: main audio, sub audio, main video, sub video.
constexpr int kCreateOrder[4] = {2, 3, 0, 1};

// Ends every sender thread that was created and joins it: after 5 s of 5 ms
// waits it says so and waits on.
void end_senders(omx_pvl_demux_PrivateType* priv) {
  // All senders are asked to stop and woken before the first join, so they wind down together and
  // the waits do not add up. Senders that were not started are skipped, which lets this run after
  // a partly failed start.
  for (pvl_demux_sender& t : priv->senders)
    if (t.worker.started()) t.worker.request_stop();
  KVODEMUX_WakeThreads();
  for (int s : kStreamOrder) {
    pvl_demux_sender& t = priv->senders[s];
    if (!t.worker.started()) continue;
    char line[160];
    snprintf(line, sizeof line, "[%s] %s did not end within 5 s\n",
             "omx_pvl_demux_component_MessageHandler", kThreadNames[s]);
    t.worker.stop(5, 5000, "%s", line, KVODEMUX_WakeThreads);
  }
}

bool start_sender(OMX_COMPONENTTYPE* h, int s) {
  pvl_demux_sender& t = priv_of(h)->senders[s];
  // A sender that already runs counts as success, so callers can go through all four without
  // checking which ones are missing.
  if (t.worker.started()) return true;
  if (g_faults.load() & 1u) return false;
  return t.worker.start(kThreadBodies[s], kThreadNames[s], 23, h, omx_util_thread_create) == 0;
}

// Sender threads that ended (at Executing → Idle) are joined and started
// again. False, with one line, when one cannot start: the component does not
// run without any of its senders.
bool restart_ended(OMX_COMPONENTTYPE* h) {
  omx_pvl_demux_PrivateType* priv = priv_of(h);
  for (int s : kCreateOrder) {
    // The ended thread must be joined first: start_sender returns at once for a worker that still
    // counts as started, and the component would go to Executing without that sender.
    priv->senders[s].worker.reap();
    if (!start_sender(h, s)) {
      printf("[%s] %s cannot be created\n", "omx_pvl_demux_component_MessageHandler",
             kThreadNames[s]);
      return false;
    }
  }
  return true;
}

}  // namespace

// Wraps the base handler for state changes. What can refuse the change, or must be finished before
// it, is done ahead of the base call, and the device is opened or closed after it. Other messages
// go straight to the base handler, followed by a wake-up of the senders.
OMX_ERRORTYPE omx_pvl_demux_component_MessageHandler(OMX_COMPONENTTYPE* h,
                                                     internalRequestMessageType* message) {
  omx_pvl_demux_PrivateType* priv = priv_of(h);
  if (message->messageType != OMX_CommandStateSet) {
    const OMX_ERRORTYPE err = omx_base_component_MessageHandler(h, message);
    KVODEMUX_WakeThreads();  // a flush's end, a port enabled again
    return err;
  }
  // Kept from before the base call, which changes priv->state; the steps after it still need to
  // know where the component came from.
  const OMX_STATETYPE from = priv->state;
  const OMX_U32 to = message->messageParam;
  // The senders are joined before the base handler takes the component to Loaded, so none of them
  // is still at work on a buffer by then.
  if (from == OMX_StateIdle && to == OMX_StateLoaded) end_senders(priv);
  if (from == OMX_StateIdle && to == OMX_StateExecuting) {
    // The senders run before the state changes: a sender that cannot start
    // leaves the component Idle with an error.
    KVODEMUX_ResetStreams();
    if (!restart_ended(h)) {
      omx_base_component_event(h, OMX_EventError, OMX_ErrorUndefined, 0, nullptr);
      return OMX_ErrorUndefined;
    }
  }
  if (from == OMX_StateLoaded && to == OMX_StateIdle) {
    for (int s : kCreateOrder) {
      if (!start_sender(h, s)) {
        printf("[%s] %s cannot be created\n", "omx_pvl_demux_component_MessageHandler",
               kThreadNames[s]);
        // Ends the senders already started in this loop. If sub audio fails, for instance, main
        // audio is running and must be joined, since the component stays Loaded.
        end_senders(priv);
        // Refused: the component is no longer on its way to Idle.
        priv->transientState = OMX_TransStateMax;
        omx_base_component_event(h, OMX_EventError, OMX_ErrorUndefined, 0, nullptr);
        return OMX_ErrorUndefined;
      }
    }
  }
  const OMX_ERRORTYPE err = omx_base_component_MessageHandler(h, message);
  // Running threads keep (or get) their run word 1; an ended thread keeps -1.
  for (pvl_demux_sender& t : priv->senders) t.worker.resume();
  if (err != OMX_ErrorNone) {
    // A way to Idle that failed after the senders started ends Loaded:
    // they end with it.
    if (from == OMX_StateLoaded && priv->state == OMX_StateLoaded) end_senders(priv);
    return err;
  }
  if (from == OMX_StateLoaded && to == OMX_StateIdle) {
    // Opened only once the base handler has reached Idle. A device that does not open is reported
    // and leaves the descriptor at -1, but it does not refuse the state change.
    const int fd = (g_faults.load() & 2u) ? -1 : KVO_TSIF_Open_Default();
    KVODEMUX_SetDescriptor(fd < 0 ? -1 : fd);
    if (fd < 0) fprintf(stderr, "KVO_TSIF_Open Error\n");
  } else if (from == OMX_StateExecuting && to == OMX_StateIdle) {
    // The senders are only asked to end and are not joined here. restart_ended joins them at the
    // next start, or end_senders does so on the way to Loaded or in the destructor.
    for (pvl_demux_sender& t : priv->senders) t.worker.request_stop();
    KVODEMUX_WakeThreads();
    KVODEMUX_CloseInterface();
  } else if (to == OMX_StateLoaded) {
    KVODEMUX_CloseInterface();
  }
  // Lets senders that are waiting look at the new state and their run words now.
  KVODEMUX_WakeThreads();
  return err;
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
OMX_ERRORTYPE omx_pvl_demux_component_Create(OMX_HANDLETYPE handle) {
  return omx_pvl_demux_component_Constructor(static_cast<OMX_COMPONENTTYPE*>(handle),
                                             kPvlDemuxName);
}

OMX_ERRORTYPE omx_pvl_demux_component_Destructor(OMX_COMPONENTTYPE* h) {
  omx_pvl_demux_PrivateType* priv = priv_of(h);
  // The senders go first because they use the ports, slots and rings that are taken down below.
  end_senders(priv);
  KVODEMUX_CloseInterface();
  // Counted before the base destructor runs; the loop below needs the number to destroy each port
  // before the table itself is freed.
  const OMX_U32 n = priv->sPortTypesParam[OMX_PortDomainAudio].nPorts +
                    priv->sPortTypesParam[OMX_PortDomainVideo].nPorts;
  const OMX_ERRORTYPE err = omx_base_source_Destructor(h);
  if (priv->ports != nullptr) {
    for (OMX_U32 i = 0; i < n; ++i)
      if (priv->ports[i] != nullptr) priv->ports[i]->Destructor(priv->ports[i]);
    omx_free(priv->ports);
    priv->ports = nullptr;
  }
  omx_free(g_read_buffer);
  g_read_buffer = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    // Slots are deleted before KVODEMUX_DeInit because they write into the rings obtained from
    // that module.
    for (int s = 0; s < 4; ++s) delete_slot(s);
  }
  KVODEMUX_DeInit();
  KVODEMUX_SetComponent(nullptr);
  return err;
}

OMX_ERRORTYPE omx_pvl_demux_component_Constructor(OMX_COMPONENTTYPE* h, const char* name) {
  // An existing private record is kept, so a caller may place its own there before calling this
  // constructor.
  if (h->pComponentPrivate == nullptr) {
    auto* p = omx_new_record<omx_pvl_demux_PrivateType>();
    if (p == nullptr) return OMX_ErrorInsufficientResources;
    h->pComponentPrivate = p;
  }
  OMX_ERRORTYPE err = omx_base_source_Constructor(h, name);
  if (err != OMX_ErrorNone) return err;
  omx_pvl_demux_PrivateType* priv = priv_of(h);
  // Ports 0 and 1 are audio, 2 and 3 video, while slots and senders have video at 0 and 1. A port
  // number must therefore not be used as a stream index: main audio is port 0 but slot 2.
  priv->sPortTypesParam[OMX_PortDomainAudio].nPorts = 2;
  priv->sPortTypesParam[OMX_PortDomainAudio].nStartPortNumber = 0;
  priv->sPortTypesParam[OMX_PortDomainVideo].nPorts = 2;
  priv->sPortTypesParam[OMX_PortDomainVideo].nStartPortNumber = 2;
  if (priv->ports == nullptr) {
    priv->ports = omx_new_table<omx_base_PortType*>(4);
    if (priv->ports == nullptr) return OMX_ErrorInsufficientResources;
  }
  for (OMX_U32 i = 0; i < 4; ++i) {
    err = i < 2 ? omx_base_audio_port_Constructor(h, &priv->ports[i], i, OMX_FALSE)
                : omx_base_video_port_Constructor(h, &priv->ports[i], i, OMX_FALSE);
    if (err != OMX_ErrorNone) return err;
    omx_base_PortType* port = priv->ports[i];
    // Replaces the function set by the port constructor, so that each returned buffer also
    // releases its unit in the ring before the base function handles it.
    port->SendBufferFunction = omx_pvl_SendBufferFunction;
    port->sPortParam.nBufferCountActual = kPvlDemuxBuffers;
    port->sPortParam.nBufferCountMin = kPvlDemuxBuffers;
    port->sPortParam.nBufferSize = kPvlDemuxBufferSize;
  }
  priv->BufferMgmtFunction = omx_pvl_demux_twoport_BufferMgmtFunction;
  // Left null because the thread function calls omx_pvl_demux_BufferMgmtCallback directly.
  priv->BufferMgmtCallback = nullptr;
  priv->messageHandler = omx_pvl_demux_component_MessageHandler;
  priv->destructor = omx_pvl_demux_component_Destructor;
  h->GetParameter = omx_pvl_demux_component_GetParameter;
  h->SetParameter = omx_pvl_demux_component_SetParameter;
  h->GetConfig = omx_pvl_demux_component_GetConfig;
  h->SetConfig = omx_pvl_demux_component_SetConfig;
  h->GetExtensionIndex = omx_pvl_demux_component_GetExtensionIndex;
  KVODEMUX_Init();
  for (int s = 0; s < 4; ++s) {
    {
      std::lock_guard<std::mutex> lock(g_slot_mutex);
      g_slots[s] = nullptr;
    }
    uint32_t size = 0;
    uint8_t* ring = KVODEMUX_Ring(s, &size);
    // Makes each ring known under its kind and channel, for example stream 2 as audio channel 0.
    // KVODEMUX_Init has to run before this, as the rings come from that module.
    kvo_es_ring_publish(kind_of(s), static_cast<uint32_t>(s % 2), ring, size);
  }
  // Marks both channels as having no PCR, so the stop inside the first start_pcr has nothing to
  // remove.
  KVODEMUX_SetPcrPid(0, 0xFFFF);
  KVODEMUX_SetPcrPid(1, 0xFFFF);
  KVODEMUX_SetDescriptor(-1);
  KVODEMUX_SetComponent(h);
  g_read_buffer =
      (g_faults.load() & 4u) ? nullptr : static_cast<uint8_t*>(KVO_malloc(kPvlDemuxReadBufferSize));
  if (g_read_buffer == nullptr) {
    printf("CANNOT Alloc TSIF Read Buffer : Size(%u)!!!\n", g_read_size.load());
    return OMX_ErrorInsufficientResources;
  }
  const uint32_t feature = kvo_pvl_svc_feature_word();
  KVODEMUX_SetFeatureWord(feature);
  KVO_TSIF_SelectBaseband(feature);
  for (auto& a : g_audio_status) a = AudioStatus{};
  // Zero makes the first check due at once instead of 100 ms after one made by an earlier
  // instance.
  g_last_check_ms = 0;
  return OMX_ErrorNone;
}
