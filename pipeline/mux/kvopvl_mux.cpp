/*
 * Records audio and video units and PCR values into one file through tsm_api, and watches the free
 * space of the disk that holds it. Open creates the muxer, adds a program and its streams and
 * notes the path; Write and WritePCR then check the space before passing data on, and Stop closes
 * everything. These calls share one recording under g_rec_mutex. The disk functions take no lock
 * themselves and are called with it held, so they must not call back into Open, Write, WritePCR or
 * Stop: the mutex is not recursive.
 */
#include "pipeline/mux/kvopvl_mux.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "pipeline/mux/tsm_api.h"
#include "platform/fs/fs.h"
#include "platform/platform_root.h"

namespace {

// Marks an id that has not been assigned; Open puts it in all three ids before it adds anything.
constexpr uint16_t kNone = 0xFFFF;

// Process-wide recording state. The mutex lives as long as the process, so it
// is never re-created under a thread that holds it.
std::mutex g_rec_mutex;
// Null means no recording is running; Write, WritePCR and Stop return -1 then.
void* ghTsm = nullptr;
uint32_t g_program_id = kNone;
uint32_t g_video_id = kNone;
uint32_t g_audio_id = kNone;
// The path as the caller gave it, without the platform root, because it is compared with mount
// points. It is cut to 255 characters.
char g_path[256];
int g_is_sd = 0;
diskstat* g_disk = nullptr;
// UINT64_MAX means no PCR has been written yet. Stored values are masked to 33 bits, so none can
// equal it.
uint64_t g_last_pcr_base = UINT64_MAX;

// Cuts to fit and always terminates: with cap 4, "nand1" becomes "nan". cap must be at least 1, or
// cap - 1 wraps round.
void copy_field(char* dst, size_t cap, const char* src, size_t n) {
  size_t k = std::min(n, cap - 1);
  std::memcpy(dst, src, k);
  dst[k] = 0;
}

// Reads the next entry of the mount table: device, mount point, type.
bool next_entry(FILE* f, diskstat* ds) {
  char line[255];
  while (std::fgets(line, sizeof line, f)) {
    char* fields[3];
    int n = 0;
    char* save = nullptr;
    for (char* tok = strtok_r(line, " \t\n", &save); tok && n < 3;
         tok = strtok_r(nullptr, " \t\n", &save)) {
      fields[n++] = tok;
    }
    // Lines with fewer than three fields are passed over, not taken as the end of the table.
    if (n < 3) continue;
    copy_field(ds->device, sizeof ds->device, fields[0], std::strlen(fields[0]));
    copy_field(ds->mount_point, sizeof ds->mount_point, fields[1], std::strlen(fields[1]));
    copy_field(ds->fs_type, sizeof ds->fs_type, fields[2], std::strlen(fields[2]));
    return true;
  }
  return false;
}

// Filters out mounts with no disk behind them, such as proc or tmpfs. A device that cannot be
// examined counts as no block device.
bool is_block_device(const char* device) {
  struct stat st {};
  return kvo_dev_stat(device, &st) == 0 && S_ISBLK(st.st_mode);
}

// The mount point holds the path when it is the path itself or a directory
// above it ("/mnt/SD" does not hold "/mnt/SD0/x").
bool holds(const char* mount_point, const char* path) {
  size_t n = std::strlen(mount_point);
  if (n == 0 || std::strncmp(mount_point, path, n) != 0) return false;
  // "/mnt/SD0" holds "/mnt/SD0/x" because the character after the match is a slash. A mount point
  // that ends in a slash, such as "/", needs no such test.
  return mount_point[n - 1] == '/' || path[n] == '\0' || path[n] == '/';
}

diskstat* fill_from_statfs(diskstat* ds) {
  struct statfs st {};
  if (kvo_dev_statfs(ds->mount_point, &st) != 0) return nullptr;
  // Whole KB per block: 4096 gives 4, but 512 gives 0, which is why small blocks are recomputed
  // below. There 1000 blocks of 512 bytes come to 500 KB.
  uint64_t kb_per_block = static_cast<uint64_t>(st.f_bsize) / 1024;
  uint64_t total = static_cast<uint64_t>(st.f_blocks) * kb_per_block;
  uint64_t avail = static_cast<uint64_t>(st.f_bavail) * kb_per_block;
  if (st.f_bsize > 0 && st.f_bsize < 1024) {  // small blocks: count bytes
    total = static_cast<uint64_t>(st.f_blocks) * st.f_bsize / 1024;
    avail = static_cast<uint64_t>(st.f_bavail) * st.f_bsize / 1024;
  }
  // Larger disks are capped at the 32-bit limit, as a plain cast could wrap to a small number and
  // look like a full disk.
  ds->total_kb = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  ds->free_kb = static_cast<uint32_t>(std::min<uint64_t>(avail, UINT32_MAX));
  return ds;
}

}  // namespace

extern "C" {

// The mount table stays open for the life of the object. The caller owns the result and frees it
// with diskstat_close; null means the table could not be opened.
diskstat* diskstat_open(void) {
  auto* ds = new diskstat{};
  std::string mounts = kvo::platform::path("/proc/mounts");
  ds->mounts = std::fopen(mounts.c_str(), "r");
  if (!ds->mounts) {
    delete ds;
    return nullptr;
  }
  return ds;
}

void diskstat_close(diskstat* ds) {
  if (!ds) return;
  if (ds->mounts) std::fclose(static_cast<FILE*>(ds->mounts));
  delete ds;
}

// Picks the longest mount point that holds the path: for "/mnt/SD0/a", "/mnt/SD0" (8) beats "/"
// (1). Success returns ds itself, not a new object. If no block device is found ds is unchanged,
// but if statfs fails its names are already replaced while the sizes are still the old ones.
diskstat* diskstat_get(diskstat* ds, const char* path) {
  if (!ds || !ds->mounts || !path) return nullptr;
  FILE* f = static_cast<FILE*>(ds->mounts);
  diskstat best{};
  size_t best_len = 0;
  diskstat entry{};
  while (next_entry(f, &entry)) {
    size_t len = std::strlen(entry.mount_point);
    // Among mounts on one point the last is the one in use (it covers the
    // earlier ones, as "/dev/root /" covers "rootfs /").
    if (holds(entry.mount_point, path) && len >= best_len) {
      best = entry;
      best_len = len;
    }
  }
  // Back to the top on every outcome, or the next lookup would start at the end and find nothing.
  std::rewind(f);
  if (best_len == 0 || !is_block_device(best.device)) return nullptr;
  // Copied field by field because best.mounts is null; assigning the whole struct would lose the
  // open file.
  std::memcpy(ds->device, best.device, sizeof ds->device);
  std::memcpy(ds->mount_point, best.mount_point, sizeof ds->mount_point);
  std::memcpy(ds->fs_type, best.fs_type, sizeof ds->fs_type);
  return fill_from_statfs(ds);
}

diskstat* diskstat_get_fixed(diskstat* ds, int which) {
  if (!ds || !ds->mounts) return nullptr;
  FILE* f = static_cast<FILE*>(ds->mounts);
  // 0 and 1 select a fixed mount point. Any other value leaves this null, and the first mount on a
  // block device is taken.
  const char* fixed = which == 0 ? "/nand1" : which == 1 ? "/mnt/SD0" : nullptr;
  diskstat entry{};
  bool found = false;
  while (next_entry(f, &entry)) {
    if ((!fixed || std::strcmp(entry.mount_point, fixed) == 0) && is_block_device(entry.device)) {
      found = true;
      break;
    }
  }
  std::rewind(f);
  if (!found) return nullptr;
  std::memcpy(ds->device, entry.device, sizeof ds->device);
  std::memcpy(ds->mount_point, entry.mount_point, sizeof ds->mount_point);
  std::memcpy(ds->fs_type, entry.fs_type, sizeof ds->fs_type);
  return fill_from_statfs(ds);
}

// Returns 0 even when the mount table cannot be opened. g_disk is then null and the free space
// reads as 0.
int KVOPVLMUX_DiskStat_Open(const char* path) {
  std::printf("%s :: %s\n", "KVOPVLMUX_DiskStat_Open", path ? path : "");
  if (!path) path = "";
  g_is_sd = std::strncmp(path, "/mnt/SD0", 8) == 0;
  copy_field(g_path, sizeof g_path, path, std::strlen(path));
  if (g_disk) diskstat_close(g_disk);
  g_disk = diskstat_open();
  return 0;
}

int KVOPVLMUX_DiskStat_Close(void) {
  std::printf("%s[%p]", "KVOPVLMUX_DiskStat_Close", static_cast<void*>(g_disk));
  if (g_disk) diskstat_close(g_disk);
  g_disk = nullptr;
  return 0;
}

// Looks the mount up anew on each call, so the figure follows the disk. 0 means either full or
// unknown.
uint32_t KVOPVLMUX_DiskStat_GetFreeKB(void) {
  if (!g_disk) return 0;
  diskstat* ds = diskstat_get(g_disk, g_path);
  return ds ? ds->free_kb : 0;
}

// tsm_api reports success as 1, not 0. The handle is read from open_output, which must therefore
// be a tsm_open_output.
void* KVOPVLMUX_CreateMuxer(void* open_record, void* open_output) {
  if (tsm_api(TSM_OP_OPEN, nullptr, open_record, open_output) != 1) return nullptr;
  return static_cast<tsm_open_output*>(open_output)->handle;
}
int32_t KVOPVLMUX_CloseMuxer(void* handle) {
  return tsm_api(TSM_OP_CLOSE, handle, nullptr, nullptr);
}
int32_t KVOPVLMUX_WriteFrame(void* handle, void* rec, void* out) {
  return tsm_api(TSM_OP_WRITE_FRAME, handle, rec, out);
}
int32_t KVOPVLMUX_WritePCRFrame(void* handle, void* rec, void* out) {
  return tsm_api(TSM_OP_WRITE_PCR, handle, rec, out);
}
int32_t KVOPVLMUX_GetProgram(void* handle, void* out) {
  return tsm_api(TSM_OP_ADD_PROGRAM, handle, nullptr, out);
}
int32_t KVOPVLMUX_AddStream(void* handle, void* rec, void* out) {
  return tsm_api(TSM_OP_ADD_STREAM, handle, rec, out);
}
int32_t KVOPVLMUX_GetLastError(void* handle) {
  return tsm_api(TSM_OP_LAST_ERROR, handle, nullptr, nullptr);
}

int KVOPVLMUX_Open(const char* path, uint32_t video_type, uint32_t audio_type,
                   uint32_t video_marker, uint32_t audio_marker) {
  std::lock_guard<std::mutex> lock(g_rec_mutex);
  // A recording still open is closed first, so its handle is not lost.
  if (ghTsm) {
    KVOPVLMUX_CloseMuxer(ghTsm);
    ghTsm = nullptr;
  }
  g_program_id = g_video_id = g_audio_id = kNone;
  g_last_pcr_base = UINT64_MAX;

  // The path is the system's; the file lives under the platform root.
  std::string file = kvo::platform::path(path ? path : "");
  tsm_open_record rec{};
  // Points into the local string, which lives until Open returns and so outlasts the create call.
  rec.file_name = file.c_str();
  rec.packet_format = 0;
  rec.flags = 0x109;
  rec.psi_interval_ms = 0;
  tsm_default_ops(&rec.mem, &rec.file);
  rec.out_buffer_size = 6144;
  tsm_open_output out{};
  void* handle = KVOPVLMUX_CreateMuxer(&rec, &out);
  if (!handle) {
    std::printf("%s [MUXER_ERROR] %d \n", "KVOPVLMUX_Open", KVOPVLMUX_GetLastError(nullptr));
    return -1;
  }
  ghTsm = handle;
  // Reads the error while the handle still exists, then closes the muxer and clears ghTsm so that
  // later writes see no recording.
  auto fail = [&]() {
    std::printf("%s [MUXER_ERROR] %d \n", "KVOPVLMUX_Open", KVOPVLMUX_GetLastError(ghTsm));
    KVOPVLMUX_CloseMuxer(ghTsm);
    ghTsm = nullptr;
    return -1;
  };
  tsm_index_output idx{};
  if (KVOPVLMUX_GetProgram(ghTsm, &idx) != 1) return fail();
  g_program_id = idx.index;
  // A marker above the maximum means the recording has no video; no stream is added and the id
  // stays kNone. Audio follows the same rule below.
  if (video_marker <= KVOPVLMUX_MAX_MARKER) {
    tsm_stream_record s{g_program_id, video_type, 1, {0, 0, 0, 0}, 0};
    if (KVOPVLMUX_AddStream(ghTsm, &s, &idx) != 1) return fail();
    g_video_id = idx.index;
  }
  if (audio_marker <= KVOPVLMUX_MAX_MARKER) {
    tsm_stream_record s{g_program_id, audio_type, 1, {0, 0, 0, 0}, 0};
    if (KVOPVLMUX_AddStream(ghTsm, &s, &idx) != 1) return fail();
    g_audio_id = idx.index;
  }
  // Takes the caller's path, not the rooted one in file, since the lookup matches it against mount
  // points.
  KVOPVLMUX_DiskStat_Open(path);
  std::printf("%s [MUXER_SUCCESS] %s \n", "KVOPVLMUX_Open", path);
  return 0;
}

// Checks the free space; returns 0 or -2 (with its message).
static int check_space(const char* fn) {
  uint32_t free_kb = KVOPVLMUX_DiskStat_GetFreeKB();
  if (free_kb < KVOPVLMUX_MIN_FREE_KB) {
    std::printf("%s close %dKbyte", fn, static_cast<int>(free_kb));
    return -2;
  }
  return 0;
}

int KVOPVLMUX_Write(int audio, const uint8_t* data, uint32_t length, uint32_t /*unused*/,
                    uint32_t time_low, uint32_t time_high) {
  int32_t result;
  {
    std::lock_guard<std::mutex> lock(g_rec_mutex);
    if (!ghTsm) {
      std::printf("%s ghTsm NULL", "KVOPVLMUX_Write");
      return -1;
    }
    // Low space returns -2, which lets the caller tell a full disk from the -1 of other failures.
    if (int r = check_space("KVOPVLMUX_Write")) return r;
    uint32_t id = audio ? g_audio_id : g_video_id;
    // The muxer runs in time mode (milliseconds): every word of the record is
    // set, the time from the unit's 90 kHz presentation time. A unit that may
    // carry the PCR carries the one last given to KVOPVLMUX_WritePCR, so the
    // PCR PID has one time line.
    uint64_t pts = (static_cast<uint64_t>(time_high) << 32 | time_low) & 0x1FFFFFFFFull;
    // 90 ticks make a millisecond, so a time of 90000 gives 1000. The largest 33-bit time gives
    // about 95 million, which fits 32 bits.
    uint32_t ms = static_cast<uint32_t>(pts / 90);
    uint32_t pcr_ms = ms;
    if (g_last_pcr_base != UINT64_MAX) {
      uint64_t pcr = g_last_pcr_base / 90;
      // Sets the PCR 1500 ms back: a last PCR of 900000 is 10000 ms and gives 8500. One of 90000
      // is only 1000 ms and gives 0, where the subtraction would wrap. Before the first PCR the
      // unit's own time is used.
      pcr_ms = pcr >= 1500 ? static_cast<uint32_t>(pcr - 1500) : 0;
    }
    tsm_write_record rec{id, length, data, {ms, pcr_ms, 0}};
    tsm_write_output out{};
    result = KVOPVLMUX_WriteFrame(ghTsm, &rec, &out);
    if (result == 1) return 0;
  }
  std::printf("%s [MUXER_ERROR] %d %d\n", "KVOPVLMUX_Write", g_tsm_lLastError, result);
  return -1;
}

int KVOPVLMUX_WritePCR(uint32_t pcr_base_low, uint32_t pcr_base_high, uint32_t pcr_extension) {
  int32_t result;
  {
    std::lock_guard<std::mutex> lock(g_rec_mutex);
    if (!ghTsm) {
      std::printf("%s ghTsm NULL", "KVOPVLMUX_WritePCR");
      return -1;
    }
    if (int r = check_space("KVOPVLMUX_WritePCR")) return r;
    tsm_pcr_record rec{g_program_id, 0, pcr_base_low, pcr_base_high, pcr_extension};
    tsm_write_output out{};
    result = KVOPVLMUX_WritePCRFrame(ghTsm, &rec, &out);
    if (result == 1) {
      // Remembered only after the muxer took it, so Write works from a PCR that was really
      // written.
      g_last_pcr_base =
          (static_cast<uint64_t>(pcr_base_high) << 32 | pcr_base_low) & 0x1FFFFFFFFull;
      return 0;
    }
  }
  std::printf("%s [MUXER_ERROR] %d %d\n", "KVOPVLMUX_WritePCR", g_tsm_lLastError, result);
  return -1;
}

// Waits on the mutex for a write in progress before closing the muxer. A second Stop finds no
// handle and returns -1.
int KVOPVLMUX_Stop(void) {
  std::lock_guard<std::mutex> lock(g_rec_mutex);
  std::printf("%s %p \n", "KVOPVLMUX_Stop", ghTsm);
  if (!ghTsm) return -1;
  KVOPVLMUX_CloseMuxer(ghTsm);
  ghTsm = nullptr;
  KVOPVLMUX_DiskStat_Close();
  return 0;
}

// Ignores Stop's result, so it returns 0 even when nothing was being recorded.
int KVOPVLMUX_DeInit(void) {
  KVOPVLMUX_Stop();
  return 0;
}

}  // extern "C"
