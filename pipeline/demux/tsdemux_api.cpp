// The demultiplexer's programming interface over the software engine.
//
// The kernel demultiplexer device "/dev/tsdemux" is tried at initialisation;
// where it is absent (as on this product) the software engine runs in the
// service itself.
#include "pipeline/demux/tsdemux_api.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "pipeline/demux/demux_kernel.h"
#include "platform/device_seam.h"

namespace {

// One row of the filter table, tying a caller's filter id to the software slot created for it. A
// row is free while used is 0, and clearing it back to the defaults is what releases it. The slot
// is owned through this row: deleting the row also deletes the slot.
struct FilterEntry {
  int32_t id = 0;
  int32_t used = 0;
  MpegDemuxSlot* slot = nullptr;
};

struct BufferParameters {
  uint32_t size;
  uint32_t reserve;
};

// How one pes_type value maps to a slot: the content form delivered, the slot class and the source
// of its buffer sizes.
struct PesTypeRow {
  int32_t content;
  int32_t klass;
  int32_t stream;  // index into the ES buffer parameters, or -1 for a fixed buffer
};

// Indexed directly by pes_type, so the row order is part of the interface and the range check in
// TSDEMUXApi_CreatePESFilter must match the row count. For example, type 2 is video ES sized by
// g_buffers[2], while type 5 is PES of class OTHER3 with the fixed PES buffer.
constexpr PesTypeRow kPesTypes[10] = {
    {MPEGDEMUX_CONTENT_ES, MPEGDEMUX_CLASS_VIDEO, 0},
    {MPEGDEMUX_CONTENT_ES, MPEGDEMUX_CLASS_AUDIO, 1},
    {MPEGDEMUX_CONTENT_ES, MPEGDEMUX_CLASS_VIDEO, 2},
    {MPEGDEMUX_CONTENT_ES, MPEGDEMUX_CLASS_AUDIO, 3},
    {MPEGDEMUX_CONTENT_PES, MPEGDEMUX_CLASS_OTHER2, -1},
    {MPEGDEMUX_CONTENT_PES, MPEGDEMUX_CLASS_OTHER3, -1},
    {MPEGDEMUX_CONTENT_PES, MPEGDEMUX_CLASS_OTHER4, -1},
    {MPEGDEMUX_CONTENT_ES, MPEGDEMUX_CLASS_OTHER2, -1},
    {MPEGDEMUX_CONTENT_ES, MPEGDEMUX_CLASS_OTHER3, -1},
    {MPEGDEMUX_CONTENT_ES, MPEGDEMUX_CLASS_OTHER4, -1},
};

// Size and reserve in bytes for stream indexes 0 to 3, in the order video, audio, second video,
// second audio. 0x140000 is 1310720 bytes.
constexpr BufferParameters kDefaultBuffers[4] = {
    {7168000, 614400}, {0x140000, 51200}, {7168000, 614400}, {0x140000, 51200}};

// Guards the filter table, the buffer parameters and the stored callbacks, and serialises many of
// the engine calls. It is not recursive, so a function that holds it must not call a public
// function here that locks it again.
std::mutex g_mutex;
std::atomic<int> g_initialised{0};
// Chosen by TSDEMUXApi_Init and tested at the start of most functions: 1 sends the call to the
// kernel device or refuses it, 0 uses the software engine.
int g_kernel_mode = 0;
FilterEntry g_filters[kTsdemuxFilterTableSize];
// Kept equal to the number of used rows by put_entry and delete_entry. It is atomic because
// TSDEMUXApi_GetActiveFilterCount reads it without the mutex.
std::atomic<int> g_active_filters{0};
BufferParameters g_buffers[4] = {kDefaultBuffers[0], kDefaultBuffers[1], kDefaultBuffers[2],
                                 kDefaultBuffers[3]};
// The callbacks are remembered here as well as passed to the engine, so that they can be
// registered before TSDEMUXApi_Init and are handed over again after each software initialisation.
TSDEMUXPidCallback g_pid_added = nullptr;
TSDEMUXPidCallback g_pid_removed = nullptr;
TSDEMUXScrambleCallback g_scramble = nullptr;

// The caller must hold g_mutex, also while it uses the returned row. If two rows carry the same
// id, the one with the lower table index wins.
FilterEntry* find_by_id(int32_t id) {
  for (FilterEntry& f : g_filters) {
    if (f.used && f.id == id) return &f;
  }
  return nullptr;
}

// Compares addresses only and never reads through the pointer, so a handle whose slot has already
// been deleted can be looked up.
FilterEntry* find_by_slot(const MpegDemuxSlot* slot) {
  for (FilterEntry& f : g_filters) {
    if (f.used && f.slot == slot) return &f;
  }
  return nullptr;
}

FilterEntry* first_free() {
  for (FilterEntry& f : g_filters) {
    if (!f.used) return &f;
  }
  return nullptr;
}

void put_entry(FilterEntry* f, int32_t id, MpegDemuxSlot* slot) {
  f->id = id;
  f->used = 1;
  f->slot = slot;
  ++g_active_filters;
}

// Deletes the slot before clearing the row, since the row holds the only pointer used for it here.
// The row is released and the count lowered whatever the slot deletion returns; that result is
// passed on. Needs g_mutex and a used row, or the count would go wrong.
int delete_entry(FilterEntry* f) {
  int r = MpegDemuxSlot_delete(f->slot);
  *f = FilterEntry{};
  --g_active_filters;
  return r;
}

// Rows are cleared in place in a fixed array, so deleting during the loop does not disturb it.
// Results of single deletions are ignored. The caller holds g_mutex.
int delete_all_locked() {
  for (FilterEntry& f : g_filters) {
    if (f.used) delete_entry(&f);
  }
  return 0;
}

// True only between a successful software initialisation and TSDEMUXApi_DeInit; the filter
// creation functions use it to refuse work outside that time.
bool software() { return g_initialised && !g_kernel_mode; }

}  // namespace

int TSDEMUXApi_Init(int32_t pid_notification) {
  // A zero result means the kernel device took over, and the software tables and engine are then
  // left untouched.
  if (kvo::demux::kernel_init(pid_notification) == 0) {
    g_kernel_mode = 1;
    g_initialised = 1;
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_kernel_mode = 0;
  // Each software initialisation restores the default sizes, so TSDEMUXApi_SetBufferSize has to be
  // called after it, not before.
  std::copy(std::begin(kDefaultBuffers), std::end(kDefaultBuffers), std::begin(g_buffers));
  // Rows are only forgotten here and their slots are not deleted, so existing filters must be
  // deleted before initialising again, as TSDEMUXApi_PushData does on a reset.
  for (FilterEntry& f : g_filters) f = FilterEntry{};
  g_active_filters = 0;
  int r = MpegDemux_init(nullptr);
  if (r != MPEGDEMUX_OK) {
    std::printf("[SWDEMUXER] in %s INIT FAILED : %d\n", "TSDEMUXApi_Init", r);
    // An engine that is already running is usable, so setup goes on and that code is returned at
    // the end. Any other error leaves before g_initialised is set, and after a first call filter
    // creation stays refused.
    if (r != MPEGDEMUX_ERR_ALREADY_INITIALISED) return r;
  }
  MpegDemux_setPidCallbacks(g_pid_added, g_pid_removed);
  MpegDemux_setScrambleCallback(g_scramble);
  g_initialised = 1;
  return r == MPEGDEMUX_ERR_ALREADY_INITIALISED ? r : 0;
}

int TSDEMUXApi_DeInit() {
  if (g_kernel_mode) {
    int r = kvo::demux::kernel_deinit();
    g_kernel_mode = 0;
    g_initialised = 0;
    return r;
  }
  // Runs before the lock is taken because it locks g_mutex itself. The slots are thus gone before
  // the engine is released.
  TSDEMUXApi_DeleteAllFilters();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_initialised = 0;
  return MpegDemux_release();
}

int TSDEMUXApi_GetKernelMode() { return g_kernel_mode; }

int TSDEMUXApi_PushData(const uint8_t* data, uint32_t length) {
  if (g_kernel_mode) return -1;
  int r;
  {
    // The lock covers only the push, because the reset path below calls functions that lock
    // g_mutex themselves. Whatever the engine calls back on this thread during the push runs with
    // the mutex held, so such a callback must not enter a locking function of this interface.
    std::lock_guard<std::mutex> lock(g_mutex);
    r = MpegDemux_pushData(data, length);
  }
  // A requested reset deletes every filter and restarts the engine without PID notification. Slot
  // handles held by the caller are dead afterwards and filters must be created again. Buffer sizes
  // fall back to the defaults, while the registered callbacks are installed again. The reset code
  // is still returned, so the caller can tell that this happened.
  if (r == MPEGDEMUX_ERR_RESET_REQUESTED) {
    std::printf("[SWDEMUXER] Reset Demux...\n");
    TSDEMUXApi_DeleteAllFilters();
    TSDEMUXApi_DeInit();
    TSDEMUXApi_Init(0);
  } else if (r == MPEGDEMUX_ERR_FLUSH_REQUESTED) {
    std::printf("[SWDEMUXER] Flush Demux Data ...\n");
  }
  return r;
}

int TSDEMUXApi_RequestFlush() { return MpegDemux_requestFlush(); }

int TSDEMUXApi_FlushAll() {
  if (g_kernel_mode) return -1;
  return MpegDemux_flushAll();
}

int TSDEMUXApi_EndOfStream() {
  if (g_kernel_mode) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  return MpegDemux_drain();
}

// Only stores the values; they are read when a PES filter is created, so existing filters keep
// their buffers. Sizes are not checked here.
int TSDEMUXApi_SetBufferSize(uint32_t video_size, uint32_t video_reserve, uint32_t audio_size,
                             uint32_t audio_reserve, uint32_t sub_video_size,
                             uint32_t sub_video_reserve, uint32_t sub_audio_size,
                             uint32_t sub_audio_reserve) {
  if (g_kernel_mode) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_buffers[0] = {video_size, video_reserve};
  g_buffers[1] = {audio_size, audio_reserve};
  g_buffers[2] = {sub_video_size, sub_video_reserve};
  g_buffers[3] = {sub_audio_size, sub_audio_reserve};
  return 0;
}

int TSDEMUXApi_SetDropDiscontinuity(int32_t on) {
  if (g_kernel_mode) return 0;
  std::printf("[SWDEMUXER] SupportDropDiscontinuityError(%d) \n", on);
  std::lock_guard<std::mutex> lock(g_mutex);
  MpegDemux_setDropDiscontinuity(on);
  return 0;
}

// Passes the pair to both the software engine and the kernel side, so it works whichever mode is
// or will be active. A later call replaces both callbacks.
int TSDEMUXApi_RegisterPIDCallbacks(TSDEMUXPidCallback added, TSDEMUXPidCallback removed) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pid_added = added;
  g_pid_removed = removed;
  MpegDemux_setPidCallbacks(added, removed);
  kvo::demux::kernel_set_pid_callbacks(added, removed);
  return 0;
}

int TSDEMUXApi_SetScrambleCallback(TSDEMUXScrambleCallback callback) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_scramble = callback;
  MpegDemux_setScrambleCallback(callback);
  return 0;
}

int TSDEMUXApi_SetOptions(uint32_t options) {
  std::lock_guard<std::mutex> lock(g_mutex);
  MpegDemux_setOptions(options);
  return 0;
}

// Creates a slot from the kPesTypes row, binds it to the PID and enters it in the table. A null
// result means that no slot is left behind: a slot whose PID can't be set is deleted again.
MpegDemuxSlot* TSDEMUXApi_CreatePESFilter(int32_t pid, int32_t filter_id, int32_t pes_type,
                                          void* user_data, MpegDemuxDataCallback callback) {
  if (g_kernel_mode)
    return kvo::demux::kernel_create_pes_filter(pid, filter_id, pes_type, user_data, callback);
  if (!software()) return nullptr;
  if (pes_type < 0 || pes_type > 9) {
    std::printf("[SWDEMUXER] TSDEMUXApi_CreatePSISlot (%d) Bad parameters, type(%d)\n", __LINE__,
                pes_type);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  const PesTypeRow& row = kPesTypes[pes_type];
  // Rows with a stream index use the configurable sizes, the others a fixed size without reserve.
  // Type 1, for instance, takes g_buffers[1], by default 1310720 bytes with a reserve of 51200.
  BufferParameters buffer =
      row.stream >= 0 ? g_buffers[row.stream] : BufferParameters{kTsdemuxPesBufferSize, 0};
  MpegDemuxSlot* slot = nullptr;
  int r = MpegDemuxSlot_create(buffer.size, buffer.reserve, row.content, row.klass, callback,
                               user_data, 1, 0, &slot);
  if (r == MPEGDEMUX_ERR_OUTOFMEMORY) {
    std::printf("[SWDEMUXER] TSDEMUXApi_CreatePESFilter - MPEGDEMUX_ERR_OUTOFMEMORY \n");
    return nullptr;
  }
  if (r == MPEGDEMUX_ERR_BAD_PARAMETER) {
    std::printf("[SWDEMUXER] TSDEMUXApi_CreatePSISlot (%d) Bad parameters, type(%d)\n", __LINE__,
                row.content);
    return nullptr;
  }
  if (r != MPEGDEMUX_OK) return nullptr;
  r = MpegDemuxSlot_setPid(slot, pid);
  if (r != MPEGDEMUX_OK) {
    std::printf("[SWDEMUXER] Failed to setPid(err:0x%x)\n", static_cast<unsigned>(r));
    std::printf("[SWDEMUXER] MpegDemuxSlot_setPid error[%d] \n", r);
    MpegDemuxSlot_delete(slot);
    return nullptr;
  }
  slot->id = filter_id;
  if (FilterEntry* f = first_free()) put_entry(f, filter_id, slot);
  return slot;
}

// Section filters need an id that is not yet in the table and a free row; otherwise null is
// returned. A null param is allowed and leaves the slot selected by PID alone.
MpegDemuxSlot* TSDEMUXApi_CreateSectionFilter(int32_t pid, int32_t filter_id, int32_t repeat,
                                              int32_t crc_check, MpegDemuxDataCallback callback,
                                              void* user_data,
                                              const MpegDemuxSectionFilter* param) {
  if (g_kernel_mode) {
    return kvo::demux::kernel_create_section_filter(pid, filter_id, repeat, crc_check, callback,
                                                    user_data, param);
  }
  if (!software()) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (find_by_id(filter_id)) return nullptr;
  // The row is found before the slot is created, so a full table fails with nothing to undo.
  // Holding g_mutex to the end keeps the row free until put_entry fills it.
  FilterEntry* f = first_free();
  if (!f) {
    std::printf("[SWDEMUXER] [%s:%d] uiPid(%d)iID(%d)iRepeat(%d) \n",
                "TSDEMUXApi_CreateSectionFilter", __LINE__, pid, filter_id, repeat);
    return nullptr;
  }
  MpegDemuxSlot* slot = nullptr;
  int r =
      MpegDemuxSlot_create(kTsdemuxSectionBufferSize, 0, MPEGDEMUX_CONTENT_SECTION,
                           MPEGDEMUX_CLASS_OTHER4, callback, user_data, repeat, crc_check, &slot);
  if (r != MPEGDEMUX_OK) {
    if (r == MPEGDEMUX_ERR_OUTOFMEMORY) {
      std::printf("[SWDEMUXER] [%s:%d] MPEGDEMUX_ERR_OUTOFMEMORY uiPid(%d)iID(%d)iRepeat(%d) \n",
                  "TSDEMUXApi_CreateSectionFilter", __LINE__, pid, filter_id, repeat);
    } else if (r == MPEGDEMUX_ERR_BAD_PARAMETER) {
      std::printf("[SWDEMUXER] TSDEMUXApi_CreatePSISlot (%d) Bad parameters, type(%d)\n", __LINE__,
                  MPEGDEMUX_CONTENT_SECTION);
    } else {
      std::printf("[SWDEMUXER] [%s:%d] err(0x%x)\n", "TSDEMUXApi_CreateSectionFilter", __LINE__,
                  static_cast<unsigned>(r));
    }
    return nullptr;
  }
  r = MpegDemuxSlot_setPid(slot, pid);
  if (r != MPEGDEMUX_OK) {
    std::printf("[SWDEMUXER] Failed to setPid(err:0x%x)\n", static_cast<unsigned>(r));
  } else if (param) {
    r = MpegDemuxSlot_setSectionFilter(slot, param);
    if (r != MPEGDEMUX_OK)
      std::printf("[SWDEMUXER] Failed to setSectionFilter(err:0x%x)\n", static_cast<unsigned>(r));
  }
  // Shared exit for a failed PID or section filter. The slot is not in the table yet, so it is
  // deleted directly and not through delete_entry.
  if (r != MPEGDEMUX_OK) {
    std::printf("[SWDEMUXER] [%s:%d] err(0x%x)\n", "TSDEMUXApi_CreateSectionFilter", __LINE__,
                static_cast<unsigned>(r));
    MpegDemuxSlot_delete(slot);
    return nullptr;
  }
  slot->id = filter_id;
  put_entry(f, filter_id, slot);
  return slot;
}

// Builds a parameter block that the caller owns and returns through
// TSDEMUXApi_FreeSectionFilterParam. Each of the three arrays may be null, which leaves that part
// at its initial value; those given must hold at least the clamped number of bytes.
MpegDemuxSectionFilter* TSDEMUXApi_NewSectionFilterParam(const uint8_t* value, const uint8_t* mask,
                                                         const uint8_t* mode, int32_t length) {
  auto* p = new (std::nothrow) MpegDemuxSectionFilter();
  if (!p) return nullptr;
  // Clamping bounds the copies by the arrays in the block. A length of -3 becomes 0; unclamped,
  // the cast to size_t would turn it into a huge count.
  int32_t n = std::clamp<int32_t>(length, 0, kSectionFilterBytes);
  if (value) std::memcpy(p->value, value, static_cast<size_t>(n));
  if (mask) std::memcpy(p->mask, mask, static_cast<size_t>(n));
  if (mode) std::memcpy(p->mode, mode, static_cast<size_t>(n));
  p->length = n;
  return p;
}

int TSDEMUXApi_FreeSectionFilterParam(MpegDemuxSectionFilter* param) {
  delete param;
  return 0;
}

int TSDEMUXApi_EnableFilter(MpegDemuxSlot* slot) {
  if (g_kernel_mode) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  return MpegDemuxSlot_enable(slot);
}

int TSDEMUXApi_DisableFilter(MpegDemuxSlot* slot) {
  if (g_kernel_mode) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  return MpegDemuxSlot_disable(slot);
}

// Returns 1 when no row has this id, otherwise the result of deleting the slot. The handle must
// not be used afterwards.
int TSDEMUXApi_DeleteFilterById(int32_t filter_id) {
  if (g_kernel_mode) return kvo::demux::kernel_delete_filter_by_id(filter_id);
  std::lock_guard<std::mutex> lock(g_mutex);
  FilterEntry* f = find_by_id(filter_id);
  if (!f) return 1;
  return delete_entry(f);
}

// Looks the handle up before touching it, so deleting the same slot twice gives 1 the second time
// as long as its address has not been reused.
int TSDEMUXApi_DeleteFilter(MpegDemuxSlot* slot) {
  if (g_kernel_mode) return kvo::demux::kernel_delete_filter(slot);
  std::lock_guard<std::mutex> lock(g_mutex);
  FilterEntry* f = find_by_slot(slot);
  if (!f) return 1;
  return delete_entry(f);
}

int TSDEMUXApi_DeleteAllFilters() {
  if (g_kernel_mode) return kvo::demux::kernel_delete_all();
  std::lock_guard<std::mutex> lock(g_mutex);
  return delete_all_locked();
}

int TSDEMUXApi_GetActiveFilterCount() {
  return g_kernel_mode ? kvo::demux::kernel_active_filters() : g_active_filters.load();
}

int TSDEMUXApi_FindFilter(MpegDemuxSlot* slot) {
  if (g_kernel_mode) return kvo::demux::kernel_find_filter(slot);
  std::lock_guard<std::mutex> lock(g_mutex);
  return find_by_slot(slot) ? 1 : 0;
}

// The lock ends with the call, so the returned handle stays valid only until its filter is
// deleted, possibly by another thread or by a reset in TSDEMUXApi_PushData.
MpegDemuxSlot* TSDEMUXApi_GetSlotById(int32_t filter_id) {
  if (g_kernel_mode) return kvo::demux::kernel_slot_by_id(filter_id);
  std::lock_guard<std::mutex> lock(g_mutex);
  FilterEntry* f = find_by_id(filter_id);
  return f ? f->slot : nullptr;
}

int TSDEMUXApi_GetFilterId(MpegDemuxSlot* slot, int32_t* filter_id) {
  if (g_kernel_mode) return kvo::demux::kernel_filter_id(slot, filter_id);
  return MpegDemuxSlot_getId(slot, filter_id);
}

int TSDEMUXApi_GetPid(MpegDemuxSlot* slot, int32_t* pid) {
  if (g_kernel_mode) return kvo::demux::kernel_filter_pid(slot, pid);
  return MpegDemuxSlot_getPid(slot, pid);
}

int TSDEMUXApi_GetPesStreamId(MpegDemuxSlot* slot, int32_t* stream_id) {
  if (g_kernel_mode) return -1;
  return MpegDemuxSlot_getPesStreamId(slot, stream_id);
}

// Reads the slot directly without g_mutex. A null flags pointer is accepted and makes the call a
// mere check of the handle for null.
int TSDEMUXApi_GetPtsFlags(MpegDemuxSlot* slot, int32_t* flags) {
  if (g_kernel_mode) return -1;
  if (!slot) return MPEGDEMUX_ERR_INVALID_HANDLE;
  if (flags) *flags = slot->pts_flags;
  return 0;
}

int TSDEMUXApi_GetDts(MpegDemuxSlot* slot, int64_t* dts) {
  if (g_kernel_mode) return -1;
  if (!slot) return MPEGDEMUX_ERR_INVALID_HANDLE;
  if (dts) *dts = slot->dts;
  return 0;
}

// Returns 0 when the parser ends up enabled and 1 when it doesn't, because it was not wanted or
// the type doesn't suit the slot's class; other codes are errors. In software mode the type change
// drops a partly built unit. Kernel mode uses neither the slot nor parser_wanted.
int TSDEMUXApi_SetStreamType(MpegDemuxSlot* slot, int32_t stream_type, int32_t parser_wanted) {
  if (g_kernel_mode) return kvo::demux::kernel_set_video_stream_type(stream_type);
  std::lock_guard<std::mutex> lock(g_mutex);
  return TSDEMUXSTParser_SetStreamType(slot, stream_type, parser_wanted);
}

int TSDEMUXApi_GetStreamType(MpegDemuxSlot* slot) {
  if (g_kernel_mode) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  return TSDEMUXSTParser_GetStreamType(slot);
}

// Only ES slots may be given another buffer; PES and section slots are refused with the same code
// as a null handle.
int TSDEMUXApi_SetESBuffer(MpegDemuxSlot* slot, uint8_t* buffer, uint32_t size) {
  if (g_kernel_mode) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!slot) return MPEGDEMUX_ERR_INVALID_HANDLE;
  if (slot->content != MPEGDEMUX_CONTENT_ES) return MPEGDEMUX_ERR_INVALID_HANDLE;
  return MpegDemuxSlot_setBuffer(slot, buffer, size);
}

int TSDEMUXApi_ResetSlot(MpegDemuxSlot* slot) {
  if (g_kernel_mode) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  // A handle that is no longer in the filter table was deleted: never touched.
  if (!slot || !find_by_slot(slot)) return MPEGDEMUX_ERR_INVALID_HANDLE;
  MpegDemuxSlot_resetBuffer(slot);
  return 0;
}

// Needs a handle that is still in the filter table, like TSDEMUXApi_ResetSlot, but resets the
// slot's state through a separate engine call.
int TSDEMUXApi_ResetSlotState(MpegDemuxSlot* slot) {
  if (g_kernel_mode) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!slot || !find_by_slot(slot)) return MPEGDEMUX_ERR_INVALID_HANDLE;
  MpegDemuxSlot_resetState(slot);
  return 0;
}

int TSDEMUXApi_EnableStreamParser(MpegDemuxSlot* slot) {
  if (g_kernel_mode) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  TSDEMUXSTParser_EnableStreamParser(slot);
  return 0;
}

// Disabling also discards the unit being built, and a later enable starts from a clean parser
// state. The result is 0 even for a slot that has no parser.
int TSDEMUXApi_DisableStreamParser(MpegDemuxSlot* slot) {
  if (g_kernel_mode) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  TSDEMUXSTParser_DisableStreamParser(slot);
  return 0;
}

// Forgets the partly built unit and the start-code history, but keeps the stream type and whether
// the parser is enabled. Parsing then waits for a new unit boundary.
int TSDEMUXApi_ResetStreamParser(MpegDemuxSlot* slot) {
  if (g_kernel_mode) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  TSDEMUXSTParser_ResetBuffer(slot);
  return 0;
}

// Does not take g_mutex, so a reader asking for space does not wait here for a push in progress.
int TSDEMUXApi_GetESSpace(MpegDemuxSlot* slot, const uint8_t* read_pos, const uint8_t* write_pos,
                          uint32_t* space) {
  if (g_kernel_mode) return -1;
  return MpegDemuxSlot_getEsSpace(slot, read_pos, write_pos, space);
}

int TSDEMUXApi_CheckESWrite(MpegDemuxSlot* slot, const uint8_t* read_pos, const uint8_t* unit_start,
                            uint32_t length) {
  if (g_kernel_mode) return -1;
  return MpegDemuxSlot_checkEsWrite(slot, read_pos, unit_start, length);
}

int TSDEMUXApi_GetBufferSize(MpegDemuxSlot* slot, uint32_t* size) {
  if (g_kernel_mode) return -1;
  return MpegDemuxSlot_GetBufferSize(slot, size);
}

int TSDEMUXApi_AllocESBuffer(MpegDemuxSlot* slot, uint32_t size) {
  if (g_kernel_mode) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!slot || slot->content != MPEGDEMUX_CONTENT_ES) return MPEGDEMUX_ERR_INVALID_HANDLE;
  return MpegDemuxSlot_allocBuffer(slot, size);
}

int TSDEMUXApi_SetSlotFlag(MpegDemuxSlot* slot) {
  if (g_kernel_mode) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  MpegDemuxSlot_setMarker(slot);
  return MPEGDEMUX_ERR_INVALID_HANDLE;
}

int TSDEMUXApi_GetSlotCounters(MpegDemuxSlot* slot, uint32_t* packets, uint32_t* cc_errors) {
  if (g_kernel_mode) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  return MpegDemux_getSlotCounters(slot, packets, cc_errors);
}

int64_t TSDEMUXApi_MsSinceSignalledDiscontinuity() {
  if (g_kernel_mode) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  return MpegDemux_msSinceSignalledDiscontinuity();
}

int TSDEMUXApi_ReservePID(int32_t pid, int32_t* index) {
  if (g_kernel_mode) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  return MpegDemux_reservePid(pid, index);
}

int TSDEMUXApi_ReleasePID(int32_t index) {
  if (g_kernel_mode) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  return MpegDemux_releasePid(index);
}

int TSDEMUXApi_GetScrambleState(int32_t index, int32_t* state) {
  if (g_kernel_mode) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  return MpegDemux_getScrambleState(index, state);
}

int TSDEMUXApi_SetPCRPID(int32_t pid) {
  if (g_kernel_mode) return kvo::demux::kernel_set_pcr_pid(pid);
  std::lock_guard<std::mutex> lock(g_mutex);
  return MpegDemux_setPcrPid(pid);
}

int TSDEMUXApi_ClearPCRPID() {
  // The kernel side has no separate clear call here; PID 0 is passed in its place.
  if (g_kernel_mode) return kvo::demux::kernel_set_pcr_pid(0);
  std::lock_guard<std::mutex> lock(g_mutex);
  return MpegDemux_clearPcrPid();
}

int TSDEMUXApi_GetPCRPID(int32_t* pid) {
  if (g_kernel_mode) return kvo::demux::kernel_get_pcr_pid(pid);
  std::lock_guard<std::mutex> lock(g_mutex);
  return MpegDemux_getPcrPid(pid);
}

// The clock getters take no g_mutex. In kernel mode one function serves both, with selector 1 for
// the STC and 2 for the last PCR.
int64_t TSDEMUXApi_GetSTC() {
  return g_kernel_mode ? kvo::demux::kernel_clock(1) : MpegDemux_getStc();
}

int64_t TSDEMUXApi_GetLastPCR() {
  return g_kernel_mode ? kvo::demux::kernel_clock(2) : MpegDemux_getLastPcr();
}

// The four STC controls exist for the software engine only and return -1 in kernel mode.
int TSDEMUXApi_ResyncSTC() { return g_kernel_mode ? -1 : MpegDemux_resyncStc(); }

int TSDEMUXApi_ResetSTC() { return g_kernel_mode ? -1 : MpegDemux_resetStc(); }

int TSDEMUXApi_PauseSTC() { return g_kernel_mode ? -1 : MpegDemux_pauseStc(); }

int TSDEMUXApi_ResumeSTC() { return g_kernel_mode ? -1 : MpegDemux_resumeStc(); }
