// The kernel demultiplexer path (see demux_kernel.h).
#include "pipeline/demux/demux_kernel.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/kvo_joinable_thread.h"
#include "platform/device_seam.h"

namespace kvo::demux {
namespace {

// One filter on the device. Its address, cast to MpegDemuxSlot*, is the handle callers get; it is
// not a real slot and must not be given to the MpegDemuxSlot functions. Once create succeeds
// g_filters owns it, and delete_at frees it.
struct KernelFilter {
  int32_t id = 0;
  int32_t pid = 0;
  int32_t repeat = 0;
  int32_t crc_check = 0;
  int32_t kind = 0;    // 2 PES/ES, 0 section
  int32_t stream = 4;  // 0 main video, 1 main audio, 2 subtitle, 3 superimpose, 4 section
  int32_t stream_type = 0;
  MpegDemuxSectionFilter filter{};
  std::atomic<int32_t> run{0};
  KvoJoinableThread reader;
  MpegDemuxDataCallback callback = nullptr;
  void* user_data = nullptr;
};

std::mutex g_mutex;
int g_fd = -1;
int32_t g_pcr_pid = 0;
// Copied into each main video filter when it is created, so a change affects later filters only.
int32_t g_video_type = 2;
int g_pid_callbacks = 0;
int (*g_added)(int32_t) = nullptr;
int (*g_removed)(int32_t) = nullptr;
KernelFilter* g_filters[kKernelFilterTableSize] = {};

// Writes the lowest byte first whatever the host's byte order; get32 is its inverse.
void put32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get32(const uint8_t* at) {
  return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
         (uint32_t{at[3]} << 24);
}

KernelFilterRecord record_of(const KernelFilter& f) {
  // Zeroed first, so the words not filled in below, such as the one at byte 4, reach the device as
  // 0.
  KernelFilterRecord r{};
  put32(r.bytes + 0, static_cast<uint32_t>(f.id));
  put32(r.bytes + 8, static_cast<uint32_t>(f.pid));
  put32(r.bytes + 12, static_cast<uint32_t>(f.repeat));
  put32(r.bytes + 16, static_cast<uint32_t>(f.crc_check));
  put32(r.bytes + 20, static_cast<uint32_t>(f.kind));
  put32(r.bytes + 24, static_cast<uint32_t>(f.stream));
  put32(r.bytes + 28, static_cast<uint32_t>(f.stream_type));
  std::memcpy(r.bytes + 32, f.filter.mask, 16);
  std::memcpy(r.bytes + 48, f.filter.value, 16);
  std::memcpy(r.bytes + 64, f.filter.mode, 16);
  put32(r.bytes + 80, static_cast<uint32_t>(f.filter.length));
  put32(r.bytes + 84, static_cast<uint32_t>(f.run.load()));
  return r;  // the thread handle and callback words stay the service's own
}

// Runs while `run` stays 1: it is set before the thread starts (setting it
// here could undo a deletion that came before the thread ran, whose join
// would then wait for ever).
void reader_loop(KernelFilter* f, int fd) {
  std::vector<uint8_t> buffer(4096);
  while (f->run == 1) {
    KernelReadRecord rec{};
    put32(rec.bytes + 0, static_cast<uint32_t>(f->id));
    // The device takes the buffer as a 32-bit address of the receiver.
    put32(rec.bytes + 16, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer.data())));
    put32(rec.bytes + 20, static_cast<uint32_t>(buffer.size()));
    // A result of 0 with 1 in the word at byte 28 means data. A result of 0 without it means the
    // buffer was too small, with the size needed at byte 20. A result of 1 is retried after a
    // short sleep, and anything else ends the thread.
    int r = kvo_dev_ioctl(fd, kTsdemuxRead, &rec);
    if (r == 0 && get32(rec.bytes + 28) == 1) {
      uint32_t length = get32(rec.bytes + 20);
      // The callback is never told of more bytes than the buffer holds.
      if (length > buffer.size()) length = static_cast<uint32_t>(buffer.size());
      // Joins the low and high words, then rounds down to a multiple of 90, a whole millisecond at
      // 90 kHz: 90050 becomes 90000.
      int64_t pts =
          (int64_t{get32(rec.bytes + 8)} | (int64_t{get32(rec.bytes + 12)} << 32)) / 90 * 90;
      if (f->callback) {
        f->callback(reinterpret_cast<MpegDemuxSlot*>(f), buffer.data(),
                    static_cast<int32_t>(length), 0, pts, 1, f->user_data);
      }
    } else if (r == 0) {
      uint32_t needed = get32(rec.bytes + 20);
      // A size that already fits would make the loop repeat without progress, and one above 16 MiB
      // is refused; both end the reader.
      if (needed <= buffer.size() || needed > (16u << 20)) break;
      buffer.assign(needed, 0);
    } else if (r == 1) {
      std::this_thread::sleep_for(std::chrono::microseconds(1));
    } else {
      break;
    }
  }
}

// Takes ownership of f: each failure path deletes it and returns null, so callers must not touch
// it afterwards.
MpegDemuxSlot* create(KernelFilter* f, bool with_reader) {
  std::lock_guard<std::mutex> lock(g_mutex);
  int free_index = -1;
  for (int i = 0; i < kKernelFilterTableSize; ++i) {
    if (!g_filters[i]) {
      free_index = i;
      break;
    }
  }
  if (free_index < 0) {
    delete f;
    return nullptr;
  }
  KernelFilterRecord rec = record_of(*f);
  if (kvo_dev_ioctl(g_fd, kTsdemuxCreateFilter, &rec) < 0) {
    delete f;
    return nullptr;
  }
  if (with_reader) {
    f->run = 1;
    // The thread gets its own copy of the descriptor and does not read g_fd, which kernel_init and
    // kernel_deinit change.
    const int fd = g_fd;
    if (f->reader.start("kvo_demux_reader", [f, fd] { reader_loop(f, fd); }) != 0) {
      // No filter without its reader: the device's filter goes again.
      kvo_dev_ioctl(g_fd, kTsdemuxDeleteFilter,
                    reinterpret_cast<void*>(static_cast<intptr_t>(f->id)));
      delete f;
      return nullptr;
    }
  }
  // Called with g_mutex held, so this callback must not create or delete a filter, or it would
  // deadlock.
  if (g_pid_callbacks && g_added) g_added(f->pid);
  g_filters[free_index] = f;
  return reinterpret_cast<MpegDemuxSlot*>(f);
}

int delete_at(int index) {
  KernelFilter* f = g_filters[index];
  // Copied now, because f->pid is overwritten and f freed before the removal callback needs it.
  int32_t pid = f->pid;
  int r;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The order matters: stop the reader, wait for it, then remove the device's filter and free f,
    // which the reader uses to the end. The join waits with g_mutex held, so a data callback must
    // not create or delete filters from the reader thread.
    f->run = 0;
    f->pid = -1;
    if (f->reader.joinable()) f->reader.join();
    r = kvo_dev_ioctl(g_fd, kTsdemuxDeleteFilter,
                      reinterpret_cast<void*>(static_cast<intptr_t>(f->id)));
    g_filters[index] = nullptr;
    delete f;
  }
  if (g_pid_callbacks && g_removed) {
    // The PID is reported as removed only when no other filter still uses it. The lock has been
    // released by now, unlike in the added callback.
    bool other = false;
    for (KernelFilter* o : g_filters) other = other || (o && o->pid == pid);
    if (!other) g_removed(pid);
  }
  return r;
}

int index_of(const void* handle) {
  for (int i = 0; i < kKernelFilterTableSize; ++i) {
    // Compares addresses without reading through the handle, so null or an unknown handle simply
    // gives -1.
    if (g_filters[i] && g_filters[i] == handle) return i;
  }
  return -1;
}

}  // namespace

int kernel_init(int32_t pid_notification) {
  if (g_fd >= 0) kvo_dev_close(g_fd);
  g_fd = kvo_dev_open("/dev/tsdemux", O_RDWR);
  if (g_fd < 0) return -1;
  g_pcr_pid = 0;
  g_video_type = 2;
  g_pid_callbacks = 0;
  if (pid_notification) {
    kvo_dev_ioctl(g_fd, kTsdemuxPidNotify, reinterpret_cast<void*>(intptr_t{1}));
    g_pid_callbacks = 1;
  }
  return 0;
}

int kernel_deinit() {
  // Must come before the close: the readers and the delete requests still need the descriptor.
  kernel_delete_all();
  if (g_fd >= 0) kvo_dev_close(g_fd);
  g_fd = -1;
  g_pid_callbacks = 0;
  return 0;
}

void kernel_set_pid_callbacks(int (*added)(int32_t), int (*removed)(int32_t)) {
  g_added = added;
  g_removed = removed;
}

MpegDemuxSlot* kernel_create_pes_filter(int32_t pid, int32_t id, int32_t pes_type, void* user_data,
                                        MpegDemuxDataCallback callback) {
  int32_t stream;
  // An unknown type is refused before anything is allocated.
  switch (pes_type) {
    case 0: stream = 0; break;
    case 1: stream = 1; break;
    case 7: stream = 2; break;
    case 8: stream = 3; break;
    default: return nullptr;
  }
  auto* f = new KernelFilter();
  f->id = id;
  f->pid = pid;
  f->kind = 2;
  f->stream = stream;
  // Video takes the type last set by kernel_set_video_stream_type, audio 4, and subtitle and
  // superimpose 0.
  f->stream_type = stream == 0 ? g_video_type : stream == 1 ? 4 : 0;
  f->callback = callback;
  f->user_data = user_data;
  // Only subtitle and superimpose filters get a reader thread; for video and audio the callback is
  // stored but nothing here calls it.
  return create(f, stream >= 2);
}

MpegDemuxSlot* kernel_create_section_filter(int32_t pid, int32_t id, int32_t repeat,
                                            int32_t crc_check, MpegDemuxDataCallback callback,
                                            void* user_data, const MpegDemuxSectionFilter* param) {
  auto* f = new KernelFilter();
  f->id = id;
  f->pid = pid;
  f->repeat = repeat;
  f->crc_check = crc_check;
  f->kind = 0;
  f->stream = 4;
  // Without a parameter the mask, value, mode and length stay zero.
  if (param) f->filter = *param;
  f->callback = callback;
  f->user_data = user_data;
  return create(f, true);
}

int kernel_delete_filter_by_id(int32_t id) {
  for (int i = 0; i < kKernelFilterTableSize; ++i) {
    if (g_filters[i] && g_filters[i]->id == id) return delete_at(i);
  }
  return 1;
}

int kernel_delete_filter(MpegDemuxSlot* handle) {
  int i = index_of(handle);
  return i < 0 ? 1 : delete_at(i);
}

int kernel_delete_all() {
  for (int i = 0; i < kKernelFilterTableSize; ++i) {
    if (g_filters[i]) delete_at(i);
  }
  return 0;
}

int kernel_active_filters() {
  int n = 0;
  for (KernelFilter* f : g_filters) n += f != nullptr;
  return n;
}

int kernel_find_filter(MpegDemuxSlot* handle) { return index_of(handle) >= 0 ? 1 : 0; }

MpegDemuxSlot* kernel_slot_by_id(int32_t id) {
  for (KernelFilter* f : g_filters) {
    if (f && f->id == id) return reinterpret_cast<MpegDemuxSlot*>(f);
  }
  return nullptr;
}

int kernel_filter_id(MpegDemuxSlot* handle, int32_t* id) {
  int i = index_of(handle);
  if (i < 0) return MPEGDEMUX_ERR_INVALID_HANDLE;
  if (id) *id = g_filters[i]->id;
  return 0;
}

int kernel_filter_pid(MpegDemuxSlot* handle, int32_t* pid) {
  int i = index_of(handle);
  if (i < 0) return MPEGDEMUX_ERR_INVALID_HANDLE;
  if (pid) *pid = g_filters[i]->pid;
  return 0;
}

int kernel_set_video_stream_type(int32_t type) {
  g_video_type = type;
  return 0;
}

int kernel_set_pcr_pid(int32_t pid) {
  // 8191 is the PID of null packets, so 8190 is the highest accepted.
  if (pid < 0 || pid > 8190) return -1;
  uint8_t rec[8] = {};
  put32(rec + 4, static_cast<uint32_t>(pid));
  int r = kvo_dev_ioctl(g_fd, kTsdemuxPcrPid, rec);
  // Remembered only once the device has accepted it, so kernel_get_pcr_pid reports the PID in
  // force.
  if (r == 0) g_pcr_pid = pid;
  return r;
}

int kernel_get_pcr_pid(int32_t* pid) {
  if (pid) *pid = g_pcr_pid;
  return 0;
}

int64_t kernel_clock(int word) {
  uint8_t rec[16] = {};
  if (kvo_dev_ioctl(g_fd, kTsdemuxClock, rec) != 0) return 0;
  // The record holds four 32-bit words, so word must be 0 to 3. A failed request also reads as 0.
  return get32(rec + 4 * word);
}

}  // namespace kvo::demux
