/*
 * Simulates a video decoder behind one manager path and two decoder paths, with the real decoding
 * left to Engine. A command ioctl copies the caller's record, checks its buffers and hands it to
 * the worker thread of that open file; the worker runs it, stores the result and makes the
 * descriptor readable, and the caller then fetches the result by another ioctl. The memory region,
 * buffer table, injected faults and request log are common to the files and guarded by one mutex.
 * A decoder has to be initialised before its stream commands work, and frame buffers can be
 * registered only once a sequence header has been read.
 */
#include "platform/devices/vpu/vpu_device.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/kvo_joinable_thread.h"
#include "platform/device_registry.h"
#include "platform/device_seam.h"
#include "platform/devices/mem/mem_device.h"
#include "platform/devices/vpu/vpu_engine.h"
#include "platform/vpu_protocol.h"
#include "platform/latest_entries.h"
#include "platform/platform_root.h"
#include "platform/pmap_writer.h"

namespace kvo::platform::vpu {
namespace {

using namespace kvo::vpu;

constexpr uint32_t kDefaultBase = 0x30000000u;  // as the display lays out the regions
constexpr uint32_t kDefaultMegabytes = 128;
// A buffer's kernel address is its offset in the region added to this. With the region at
// 0x30000000, physical 0x30001000 becomes 0xC0001000. allocate() hands the address out and owns()
// compares against the same sum, so the two must change together.
constexpr uint32_t kKernelBase = 0xC0000000u;  // kernel addresses of the region
// Has to stay a power of two, because allocate() rounds sizes up with a bit mask.
constexpr uint32_t kAlign = 4096;
// The request log keeps the latest requests only: a playing decoder makes
// several requests a picture, and a log of every one grew without end. Each
// keeps at most kLoggedWords words of its record, in place.
constexpr size_t kLogLimit = 4096;
constexpr size_t kLoggedWords = 12;

// Only the first `count` words come from the request; the rest stay zero and request_log() leaves
// them out.
struct LogRecord {
  int device = 0;
  unsigned long request = 0;
  uint32_t count = 0;
  std::array<uint32_t, kLoggedWords> words{};
};

class DecFile;

// `size` is the rounded size, not the one asked for. `owner` is only compared, to tell which open
// file holds the buffer.
struct Allocation {
  uint32_t size = 0;
  const void* owner = nullptr;
};

// An `instance` of -1 matches every decoder; `count` is how many more matching commands the entry
// will hit.
struct FaultEntry {
  int instance;
  unsigned long command;
  Fault fault;
  int count;
};

// The last size information set through the manager for one instance. It belongs to no open file,
// so it outlives the decoder files.
struct ManagerInfo {
  uint32_t level = 0, width = 0, height = 0;
};

// Everything the devices share, under one mutex.
struct Shared {
  // DecFile takes this while it holds its own mutex_, so code holding this one must not lock a
  // DecFile's mutex_: the reverse order could deadlock.
  std::mutex mutex;
  // Set by the first lookup, whether or not the mapping worked; `view` tells which.
  bool region_known = false;
  Region region;
  uint8_t* view = nullptr;                     // the whole region, mapped once
  std::map<uint32_t, Allocation> allocations;  // by physical address
  std::vector<FaultEntry> faults;
  LatestEntries<LogRecord> log{kLogLimit};
  std::map<int, DecFile*> instances;  // the last decoding file opened per instance
  // Open files with a successful Init and no Close since; the manager reports it.
  int initialised = 0;
  ManagerInfo manager[2];
};

Shared& shared() {
  static Shared s;
  return s;
}

// The path is resolved through the platform root. `format` must read one unsigned number; `value`
// is left alone when the file is missing or does not parse.
bool read_word(const char* system_path, const char* format, uint32_t* value) {
  FILE* f = std::fopen(kvo::platform::path(system_path).c_str(), "r");
  if (!f) return false;
  unsigned v = 0;
  bool ok = std::fscanf(f, format, &v) == 1;
  std::fclose(f);
  if (ok) *value = v;
  return ok;
}

// Caller holds the shared mutex. The region "vpu" of "/proc/pmap" when it is
// listed; else where the kernel files place it (written when missing), then
// listed.
bool ensure_region(Shared& s) {
  // The lookup and the mapping are tried once; later calls only report how that went, until
  // uninstall() forgets a region nobody uses.
  if (s.region_known) return s.view != nullptr;
  s.region_known = true;
  if (auto listed = pmap::find("vpu")) {
    s.region = Region{listed->base, listed->size};
  } else {
    uint32_t base = 0, megabytes = 0;
    // The size is limited before it is shifted, and the end is computed in 64 bits so that it
    // cannot wrap. For example, base 0xC0000000 with 1024 MB ends at 0x100000000, past 32 bits, so
    // the defaults are used and written back.
    if (!read_word("/proc/kvo/vcodec_addr", "0x%x", &base) ||
        !read_word("/proc/kvo/vcodec_size", "%u", &megabytes) || megabytes == 0 ||
        megabytes > 1024 || base == 0 ||
        uint64_t{base} + (uint64_t{megabytes} << 20) > 0xFFFFFFFFull) {
      base = kDefaultBase;
      megabytes = kDefaultMegabytes;
      mem::write_video_region(base, megabytes);
    }
    s.region = Region{base, megabytes << 20};
    pmap::add_region("vpu", base, s.region.size);
  }
  uint32_t base = s.region.base;
  int fd = kvo_dev_open("/dev/mem", O_RDWR);
  if (fd < 0) return false;
  void* p = kvo_dev_mmap(nullptr, s.region.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                         static_cast<off_t>(base));
  // The view is used long after this: a shared mapping does not need its descriptor to stay open.
  kvo_dev_close(fd);
  if (p == MAP_FAILED) return false;
  s.view = static_cast<uint8_t*>(p);
  return true;
}

// Caller holds the shared mutex. When the log is full its oldest entry goes.
void append_log(Shared& s, int device, unsigned long request, const uint32_t* words, size_t n) {
  LogRecord r;
  r.device = device;
  r.request = request;
  r.count = static_cast<uint32_t>(words ? std::min(n, kLoggedWords) : 0);
  if (r.count > 0) std::memcpy(r.words.data(), words, r.count * sizeof(uint32_t));
  s.log.push(r);
}

void log_request(int device, unsigned long request, const uint32_t* words, size_t n) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  append_log(s, device, request, words, n);
}

// Entries are tried in the order they were injected, and the first match is used up by one. A
// count of 2 hits two commands and is then erased; a count of 1 or less hits one. The fault is
// copied first because erasing invalidates the iterator.
std::optional<Fault> take_fault(int instance, unsigned long command) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
    if ((it->instance == -1 || it->instance == instance) && it->command == command) {
      Fault f = it->fault;
      if (--it->count <= 0) s.faults.erase(it);
      return f;
    }
  }
  return std::nullopt;
}

// Caller holds the shared mutex. Largest free run of the region.
uint32_t largest_free(const Shared& s) {
  // The map is in address order, so one pass sees each gap. In a region at 0x30000000 with
  // 0x1000-byte buffers at 0x30000000 and 0x30003000, the gap between them is 0x2000, and the run
  // after 0x30004000 is compared last.
  uint32_t largest = 0, cursor = s.region.base;
  for (const auto& [phys, a] : s.allocations) {
    if (phys > cursor) largest = std::max(largest, phys - cursor);
    cursor = std::max(cursor, phys + a.size);
  }
  uint32_t end = s.region.base + s.region.size;
  if (end > cursor) largest = std::max(largest, end - cursor);
  return largest;
}

// Number of words each command's record holds.
size_t record_words(unsigned long command) {
  switch (command) {
    case kCmdInit: return kInitWords;
    case kCmdSeqHeader: return kSeqWords;
    case kCmdRegFrameBuffer: return kRegWords;
    case kCmdDecode:
    case kCmdBufferReset:
    case kCmdClose: return kDecWords;
    case kCmdBufFlagClear: return 1;
    case kCmdGetRingStatus:
    case kCmdFillRingAuto: return kRingWords;
    default: return 0;
  }
}

// Needed beside record_words(), which gives 0 both for the software reset, a command without a
// record, and for a request it does not know.
bool is_command(unsigned long request) {
  switch (request) {
    case kCmdInit:
    case kCmdSeqHeader:
    case kCmdRegFrameBuffer:
    case kCmdDecode:
    case kCmdBufFlagClear:
    case kCmdBufferReset:
    case kCmdGetRingStatus:
    case kCmdFillRingAuto:
    case kCmdClose:
    case kCmdSwReset: return true;
    default: return false;
  }
}

// One open decoder. The caller's thread and the worker hand over through busy_: while it is set
// the worker alone uses the engine, and while it is clear check() may read it under mutex_.
class DecFile : public DeviceFile {
 public:
  // A region that cannot be mapped does not fail the open. owns() then refuses every buffer, so an
  // Init ends in EINVAL.
  explicit DecFile(int instance) : instance_(instance) {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    ensure_region(s);
    s.instances[instance_] = this;
  }

  // The worker that runs the commands; false when it cannot start (the open
  // then fails).
  bool start() {
    return worker_.start("sim-vpu", [this] { run(); }) == 0;
  }

  // The worker is joined before anything is given back, because a running command still reads and
  // writes the buffers released below. After the join initialised_ can be read without a lock.
  ~DecFile() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (initialised_) --s.initialised;
    // A later open of the same instance has taken over the entry, and then it must stay.
    auto it = s.instances.find(instance_);
    if (it != s.instances.end() && it->second == this) s.instances.erase(it);
    for (auto a = s.allocations.begin(); a != s.allocations.end();) {
      if (a->second.owner == this) {
        mem::release(a->first, a->second.size);  // the next layout may lie elsewhere
        a = s.allocations.erase(a);
      } else {
        ++a;
      }
    }
  }

  int ioctl(unsigned long request, void* arg) override {
    // Here `arg` is the value itself and not a pointer, so this comes before the null checks.
    if (request == kSetOpenMode) {
      uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
      log_request(instance_, request, &v, 1);
      return 0;
    }
    if (request == kAllocBuffer) return allocate(static_cast<uint32_t*>(arg));
    // The result requests are taken as one run of codes; result() treats whatever it does not name
    // in this range as the decode result.
    if (request >= kGetResult && request <= kGetDecodeResult) return result(request, arg);
    if (!is_command(request)) {
      errno = ENOTTY;
      return -1;
    }
    size_t n = record_words(request);
    if (n > 0 && !arg) {
      errno = EFAULT;
      return -1;
    }
    // The worker runs after this call has returned, when the caller's record may be gone, so it
    // gets a copy. Logging comes before the checks below, so refused commands show in the log too.
    std::vector<uint32_t> record(n);
    if (n > 0) std::memcpy(record.data(), arg, n * 4);
    log_request(instance_, request, record.data(), std::min<size_t>(n, 12));

    std::unique_lock<std::mutex> lock(mutex_);
    // Commands are not queued: one sent before the last has finished is refused, resets and Close
    // included.
    if (busy_) {
      errno = EBUSY;
      return -1;
    }
    if (!check(request, record)) {
      errno = EINVAL;
      return -1;
    }
    // Taken only after the checks, so a refused command does not use up an injected fault.
    std::optional<Fault> fault = take_fault(instance_, request);
    last_command_ = request;
    result_record_ = record;
    // Word 0 carries the result code, so even a command without a record needs one word.
    result_record_.resize(std::max<size_t>(n, 1));
    set_readable(false);
    if (fault == Fault::kHangUp) {
      hang_up();
      return 0;
    }
    // The descriptor stays unreadable, so a poll on it runs into its timeout. busy_ stays clear,
    // and the next command is accepted.
    if (fault == Fault::kTimeout) {
      result_record_[0] = kResultNotDone;
      result_word_ = kResultNotDone;
      return 0;
    }
    // Answered here without the worker, so the engine keeps its state.
    if (fault == Fault::kFail) {
      result_record_[0] = kResultFailed;
      result_word_ = kResultFailed;
      set_readable(true);
      return 0;
    }
    job_ = std::move(record);
    job_command_ = request;
    // This fault still runs the command; only a decode passes it on to the engine.
    force_full_ = fault == Fault::kBufferFull;
    busy_ = true;
    // Unlocked before the wake-up, so the worker does not wake just to wait for this mutex.
    lock.unlock();
    cv_.notify_all();
    return 0;
  }

  // `offset` is a physical address, and the whole range has to lie in the region. The sum is in 64
  // bits, so a huge length cannot wrap around and pass.
  void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
    Shared& s = shared();
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!ensure_region(s) || offset < static_cast<off_t>(s.region.base) || length == 0 ||
          static_cast<uint64_t>(offset) + length > uint64_t{s.region.base} + s.region.size) {
        errno = EINVAL;
        return MAP_FAILED;
      }
    }
    int fd = kvo_dev_open("/dev/mem", O_RDWR);
    if (fd < 0) return MAP_FAILED;
    void* p = kvo_dev_mmap(addr, length, prot, flags, fd, offset);
    // The close may change errno, and the caller needs the one from the mapping.
    int saved = errno;
    kvo_dev_close(fd);
    errno = saved;
    return p;
  }

  // Reads atomics only, without mutex_: instance_state() calls it with the shared mutex held, and
  // ioctl() takes the two mutexes in the other order.
  InstanceState state() const {
    InstanceState st;
    st.open = true;
    st.initialised = initialised_flag_.load();
    st.frame_buffers = frame_buffers_.load();
    st.buffers_held = buffers_held_.load();
    return st;
  }

 private:
  int allocate(uint32_t* words) {
    if (!words) {
      errno = EFAULT;
      return -1;
    }
    uint32_t size = words[kAllocSize];
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!ensure_region(s) || size == 0 || size > s.region.size) {
      words[kAllocPhysical] = 0;
      words[kAllocKernel] = 0;
      // A size that could never fit is the caller's error; otherwise it is the region that is not
      // there.
      errno = size == 0 || size > s.region.size ? EINVAL : ENOMEM;
      return -1;
    }
    // Up to whole 4096-byte units: 5000 becomes 8192.
    uint32_t rounded = (size + kAlign - 1) & ~(kAlign - 1);
    uint32_t cursor = s.region.base, found = 0;
    // First fit in address order. With 0x1000-byte buffers at 0x30000000 and 0x30003000, a request
    // for 0x2000 stops at the second one with the cursor at 0x30001000. A request for 0x3000 finds
    // no gap and leaves the cursor at 0x30004000, so the end of the region is still to be checked.
    for (const auto& [phys, a] : s.allocations) {
      if (phys >= cursor && phys - cursor >= rounded) break;
      cursor = std::max(cursor, phys + a.size);
    }
    if (uint64_t{cursor} + rounded <= uint64_t{s.region.base} + s.region.size) found = cursor;
    if (!found) {
      words[kAllocPhysical] = 0;
      words[kAllocKernel] = 0;
      const uint32_t logged[] = {size, 0, 0, words[kAllocType]};
      // The shared mutex is already held here, so log_request(), which locks it, cannot be used.
      append_log(s, instance_, kAllocBuffer, logged, std::size(logged));
      errno = ENOMEM;
      return -1;
    }
    // No request frees a buffer: it stays until this file is destroyed, even after a Close
    // command. The worker relies on that for addresses checked earlier.
    s.allocations[found] = Allocation{rounded, this};
    words[kAllocPhysical] = found;
    words[kAllocKernel] = found - s.region.base + kKernelBase;
    const uint32_t logged[] = {size, found, words[kAllocKernel], words[kAllocType]};
    append_log(s, instance_, kAllocBuffer, logged, std::size(logged));
    return 0;
  }

  // [physical, physical + length) inside one buffer this descriptor allocated,
  // with the kernel address (when given) its counterpart.
  bool owns(uint32_t physical, uint64_t length,
            std::optional<uint32_t> kernel = std::nullopt) const {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.view) return false;
    // upper_bound finds the first buffer starting after the address, so the one before it is the
    // only one that can hold it. With buffers at 0x30000000 and 0x30002000, address 0x30001000
    // leads to the first.
    auto it = s.allocations.upper_bound(physical);
    if (it == s.allocations.begin()) return false;
    --it;
    if (it->second.owner != this) return false;
    if (uint64_t{physical} + length > uint64_t{it->first} + it->second.size) return false;
    if (kernel && *kernel != physical - s.region.base + kKernelBase) return false;
    return true;
  }

  // Does no range check of its own; it relies on check() having passed the address through owns()
  // before the worker gets here.
  uint8_t* at(uint32_t physical) const {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.view + (physical - s.region.base);
  }

  // Caller holds mutex_ and no command runs: the engine may be read.
  bool check(unsigned long command, const std::vector<uint32_t>& r) {
    switch (command) {
      case kCmdInit: {
        // Only the start of the work buffer is checked, against both of its addresses.
        if (!owns(r[kInitWorkPhysical], 1, r[kInitWorkKernel])) return false;
        if (r[kInitBitstreamSize] == 0 ||
            !owns(r[kInitBitstreamPhysical], r[kInitBitstreamSize], r[kInitBitstreamKernel]))
          return false;
        if (r[kInitSpsPpsPhysical] && !owns(r[kInitSpsPpsPhysical], r[kInitSpsPpsSize]))
          return false;
        return true;
      }
      case kCmdSeqHeader:
        // The header is read from the bitstream buffer given at Init, so its length may not exceed
        // that buffer.
        return engine_ && r[kSeqStreamLength] > 0 && r[kSeqStreamLength] <= bitstream_size_;
      case kCmdRegFrameBuffer: {
        // Without a sequence there is no frame size to check with, so the command passes and the
        // worker answers "not initialised" as a result code instead of EINVAL.
        if (!engine_ || !engine_->has_sequence()) return true;  // answered by the worker
        uint32_t count = r[kRegFrameCount];
        uint32_t frame = frame_buffer_size(engine_->sequence().width, engine_->sequence().height);
        if (count == 0 || count > 32) return false;
        // The product is in 64 bits, so that a large frame times the count cannot wrap to a small
        // length. execute() must work out the same frame size.
        if (!owns(r[kRegFramePhysical], uint64_t{count} * frame, r[kRegFrameKernel])) return false;
        if (r[kRegSlicePhysical] && !owns(r[kRegSlicePhysical], r[kRegSliceSize])) return false;
        return true;
      }
      case kCmdDecode: {
        // A decode without input names no buffer to check; execute() then gives the engine an
        // empty span.
        if (r[kDecLength] == 0) return true;
        if (!owns(r[kDecBitstreamPhysical], r[kDecLength], r[kDecBitstreamKernel])) return false;
        // The user data address counts only when Init switched user data on.
        if (user_data_ && r[kDecUserDataPhysical] &&
            !owns(r[kDecUserDataPhysical], r[kDecUserDataSize]))
          return false;
        return true;
      }
      case kCmdFillRingAuto:
        return r[kRingLength] == 0 || owns(r[kRingPhysical], r[kRingLength], r[kRingKernel]);
      default: return true;
    }
  }

  // A pipe whose write end is closed polls as hung up. Its read end is put over this file's own
  // descriptor number, so the caller sees the hang-up on the descriptor it already holds.
  void hang_up() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    ::close(p[1]);
    ::dup2(p[0], fd());
    ::close(p[0]);
  }

  int result(unsigned long request, void* arg) {
    if (!arg) {
      errno = EFAULT;
      return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (request == kGetResult) {
      *static_cast<uint32_t*>(arg) = busy_ ? kResultNotDone : result_word_;
    } else {
      size_t n = request == kGetInitResult  ? kInitWords
                 : request == kGetSeqResult ? kSeqWords
                                            : kDecWords;
      unsigned long matching = request == kGetInitResult  ? kCmdInit
                               : request == kGetSeqResult ? kCmdSeqHeader
                                                          : kCmdDecode;
      uint32_t* out = static_cast<uint32_t*>(arg);
      // A typed result is given only when it belongs to the last accepted command. Otherwise word
      // 0 alone is written and the rest of the caller's record stays as it was.
      if (busy_ || last_command_ != matching || result_record_.size() < n) {
        out[0] = kResultNotDone;
      } else {
        std::memcpy(out, result_record_.data(), n * 4);
      }
    }
    // Clearing under mutex_ cannot lose a completion: the worker stores its result and sets
    // readable under the same mutex.
    set_readable(false);
    return 0;
  }

  void run() {
    for (;;) {
      std::vector<uint32_t> record;
      unsigned long command;
      bool full;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || busy_; });
        // Stopping wins over a job that is waiting, which is then dropped.
        if (stop_) return;
        record = job_;
        command = job_command_;
        full = force_full_;
      }
      // Runs without mutex_, so a caller can ask for the result meanwhile and be told it is not
      // done.
      uint32_t code = execute(command, record, full);
      record.resize(std::max<size_t>(record.size(), 1));
      record[0] = code;
      // Published before busy_ clears, so a caller that sees the command finished also sees its
      // counts.
      frame_buffers_ = engine_ ? engine_->frame_count() : 0;
      buffers_held_ = engine_ ? engine_->buffers_held() : 0;
      std::lock_guard<std::mutex> lock(mutex_);
      result_record_ = std::move(record);
      result_word_ = code;
      busy_ = false;
      set_readable(true);
    }
  }

  // Returns the code that run() puts in word 0; other answers are written into `r`, which becomes
  // the result record.
  uint32_t execute(unsigned long command, std::vector<uint32_t>& r, bool full) {
    switch (command) {
      case kCmdInit: {
        uint32_t format = r[kInitFormat];
        if (format != kFormatH264 && format != kFormatMpeg2) return kResultUnsupported;
        auto engine = std::make_unique<Engine>(format == kFormatH264 ? Codec::kH264 : Codec::kMpeg2,
                                               r[kInitStreamMode] == 1);
        // The new engine replaces the old one only once it works, so a failed or unsupported Init
        // leaves an earlier engine in use.
        if (!engine->ok()) return kResultFailed;
        engine_ = std::move(engine);
        bitstream_physical_ = r[kInitBitstreamPhysical];
        bitstream_size_ = r[kInitBitstreamSize];
        user_data_ = r[kInitUserDataEnable] != 0;
        // A second Init without a Close must not count this file twice.
        if (!initialised_) {
          initialised_ = true;
          Shared& s = shared();
          std::lock_guard<std::mutex> lock(s.mutex);
          ++s.initialised;
        }
        initialised_flag_ = true;
        return kResultOk;
      }
      case kCmdSeqHeader: {
        if (!engine_) return kResultNotInitialised;
        std::span<const uint8_t> bytes(at(bitstream_physical_), r[kSeqStreamLength]);
        SeqInfo info{};
        uint32_t code = engine_->sequence_header(bytes, &info);
        // Copied whatever the code says; `info` starts zeroed, so fields the engine did not fill
        // read as 0.
        std::memcpy(&r[kSeqInfo], &info, sizeof info);
        return code;
      }
      case kCmdRegFrameBuffer: {
        if (!engine_ || !engine_->has_sequence()) return kResultNotInitialised;
        uint32_t frame = frame_buffer_size(engine_->sequence().width, engine_->sequence().height);
        return engine_->register_frames(at(r[kRegFramePhysical]), r[kRegFramePhysical],
                                        r[kRegFrameKernel], r[kRegFrameCount], frame);
      }
      case kCmdDecode: {
        if (!engine_) return kResultNotInitialised;
        std::span<const uint8_t> bytes;
        if (r[kDecLength] > 0)
          bytes = std::span<const uint8_t>(at(r[kDecBitstreamPhysical]), r[kDecLength]);
        return engine_->decode(bytes, static_cast<int32_t>(r[kDecFrameSearch]),
                               static_cast<int32_t>(r[kDecSkipMode]), &r[kDecOutput], full);
      }
      case kCmdBufFlagClear: return engine_ ? engine_->clear(r[0]) : kResultNotInitialised;
      case kCmdBufferReset:
      case kCmdSwReset:
        // A reset without an engine has nothing to do and still succeeds.
        if (engine_) engine_->reset();
        return kResultOk;
      case kCmdGetRingStatus: {
        size_t pending = engine_ ? engine_->pending_bytes() : 0;
        // The first two words are the start and the end of the waiting bytes. With a 0x100000-byte
        // buffer at 0x30100000 and 0x400 bytes waiting, the end is 0x30100400 and 0xFFC00 bytes
        // are free. More waiting than the buffer holds stops the end at the buffer's end and gives
        // 0 free, while the length still tells the full amount.
        r[kRingPhysical] = bitstream_physical_;
        r[kRingKernel] =
            bitstream_physical_ + static_cast<uint32_t>(std::min<size_t>(pending, bitstream_size_));
        r[kRingLength] = static_cast<uint32_t>(pending);
        r[kRingFree] =
            bitstream_size_ > pending ? bitstream_size_ - static_cast<uint32_t>(pending) : 0;
        return kResultOk;
      }
      case kCmdFillRingAuto:
        if (!engine_) return kResultNotInitialised;
        if (r[kRingLength] == 0) return kResultOk;
        return engine_->append(std::span<const uint8_t>(at(r[kRingPhysical]), r[kRingLength]));
      case kCmdClose: {
        engine_.reset();
        initialised_flag_ = false;
        if (initialised_) {
          initialised_ = false;
          Shared& s = shared();
          std::lock_guard<std::mutex> lock(s.mutex);
          --s.initialised;
        }
        return kResultOk;
      }
      default: return kResultFailed;
    }
  }

  const int instance_;
  KvoJoinableThread worker_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  // Set by ioctl() with the job, cleared by run() with the result.
  bool busy_ = false;
  bool force_full_ = false;
  std::vector<uint32_t> job_;
  unsigned long job_command_ = 0;
  // Lets result() tell whether the stored record is of the kind asked for.
  unsigned long last_command_ = 0;
  std::vector<uint32_t> result_record_;
  uint32_t result_word_ = kResultNotDone;

  // Worker-side state (read by check() only while no command runs).
  std::unique_ptr<Engine> engine_;
  uint32_t bitstream_physical_ = 0, bitstream_size_ = 0;
  bool user_data_ = false;
  // Whether this file is counted in Shared::initialised; initialised_flag_ is its copy for
  // state().
  bool initialised_ = false;
  std::atomic<bool> initialised_flag_{false};
  std::atomic<int> frame_buffers_{0};
  std::atomic<int> buffers_held_{0};
};

// Keeps nothing per open and answers each request at once, without a worker. Its log entries carry
// device -1. A request that needs a record but got none breaks out of the switch to EFAULT.
class MgrFile : public DeviceFile {
 public:
  int ioctl(unsigned long request, void* arg) override {
    uint32_t* w = static_cast<uint32_t*>(arg);
    Shared& s = shared();
    switch (request) {
      case kMgrSetSizeInfo: {
        if (!w) break;
        log_request(-1, request, w, kSizeInfoWords);
        std::lock_guard<std::mutex> lock(s.mutex);
        // Every instance number other than 1 is stored as 0.
        int i = w[kSizeInstance] == 1 ? 1 : 0;
        s.manager[i] = ManagerInfo{w[kSizeLevel], w[kSizeWidth], w[kSizeHeight]};
        return 0;
      }
      case kMgrGetOpenInfo: {
        if (!w) break;
        {
          // The lock ends with this block because log_request() takes the same mutex, which is not
          // recursive.
          std::lock_guard<std::mutex> lock(s.mutex);
          w[kOpenInstances] = static_cast<uint32_t>(s.initialised);
          w[kOpenDmb] = 0;
          w[kOpenVideo] = static_cast<uint32_t>(s.initialised);
        }
        log_request(-1, request, w, kOpenInfoWords);
        return 0;
      }
      case kMgrPower:
        if (!w) break;
        log_request(-1, request, w, 2);
        return 0;
      case kMgrGetMemInfo: {
        if (!w) break;
        {
          std::lock_guard<std::mutex> lock(s.mutex);
          // The largest single gap, not the total free space, since a buffer has to be in one
          // piece.
          w[0] = ensure_region(s) ? largest_free(s) : 0;
        }
        log_request(-1, request, w, 1);
        return 0;
      }
      case kMgrReset: log_request(-1, request, nullptr, 0); return 0;
      default: errno = ENOTTY; return -1;
    }
    errno = EFAULT;
    return -1;
  }
};

std::unique_ptr<DeviceFile> open_decoder(int instance) {
  auto file = std::make_unique<DecFile>(instance);
  // Returning without the file destroys it, which also takes out the instance entry its
  // constructor made.
  if (!file->start()) {
    errno = EAGAIN;
    return nullptr;
  }
  return file;
}

}  // namespace

void install() {
  // Comes first because the region is mapped through "/dev/mem".
  mem::install();
  register_device(kManagerPath, [](int) { return std::make_unique<MgrFile>(); });
  register_device(kDecoderPath, [](int) { return open_decoder(0); });
  register_device(kDecoderExtPath, [](int) { return open_decoder(1); });
}

void uninstall() {
  unregister_device(kManagerPath);
  unregister_device(kDecoderPath);
  unregister_device(kDecoderExtPath);
  // The request log and the faults go; with nothing open or handed out, the
  // region too: the next use looks it up again (for tests, whose cases each
  // have a platform root of their own).
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.log.clear();
  s.faults.clear();
  // Open files and their buffers use the mapping and addresses inside it, so it stays while there
  // are any.
  if (s.allocations.empty() && s.instances.empty()) {
    if (s.view) ::munmap(s.view, s.region.size);
    s.view = nullptr;
    s.region_known = false;
    s.region = Region{};
  }
}

Region region() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The result is not needed: the base and size are set even when the mapping fails.
  ensure_region(s);
  return s.region;
}

uint32_t allocated_bytes() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  uint32_t n = 0;
  // Adds up rounded sizes, so a 5000-byte request counts as 8192.
  for (const auto& [phys, a] : s.allocations) n += a.size;
  return n;
}

void inject_fault(int instance, unsigned long command, Fault fault, int count) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.faults.push_back(FaultEntry{instance, command, fault, count});
}

void clear_faults() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.faults.clear();
}

std::vector<LoggedRequest> request_log() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<LoggedRequest> out;
  out.reserve(s.log.size());
  s.log.for_each([&](const LogRecord& r) {
    out.push_back(LoggedRequest{r.device, r.request,
                                std::vector<uint32_t>(r.words.begin(), r.words.begin() + r.count)});
  });
  return out;
}

void clear_request_log() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.log.clear();
}

InstanceState instance_state(int instance) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  InstanceState st;
  auto it = s.instances.find(instance);
  // The shared mutex is held across the call. A file being destroyed needs it to remove its entry,
  // so the pointer found here stays valid.
  if (it != s.instances.end()) st = it->second->state();
  // Filled in even when no decoder is open, since these values come from the manager.
  if (instance == 0 || instance == 1) {
    st.manager_level = s.manager[instance].level;
    st.manager_width = s.manager[instance].width;
    st.manager_height = s.manager[instance].height;
  }
  return st;
}

}  // namespace kvo::platform::vpu
