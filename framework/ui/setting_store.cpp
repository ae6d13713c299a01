// The settings store: the record in memory, its file, start-up and accessors.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/platform_root.h"
#include "platform/sys/kvo_mount.h"

// Keeps one settings record in memory and mirrors it in a 620-byte file. Start-up probes the file,
// learns the running versions, fills the record with defaults and then lets the read replace them
// if the file has the right size and CRC. Setters change memory only, so a later write makes a
// change last, while the range-checked getters can write by themselves. Writing goes from the
// record through a serialised copy to a temporary file that is renamed into place. One mutex
// guards the record and another the file.
static_assert(sizeof(kvo_isdbt_setting_t) == KVO_SETTING_RECORD_SIZE,
              "settings record is 616 bytes");
static_assert(KVO_SETTING_FILE_SIZE == KVO_SETTING_RECORD_SIZE + 4,
              "settings file is CRC + record");
static_assert(offsetof(kvo_isdbt_setting_t, password) == 0x58);
// Four texts of 128 bytes follow the 22 integers: 0x58 + 4 * 0x80 = 0x258. Four more integers
// bring the record to 616 bytes.
static_assert(offsetof(kvo_isdbt_setting_t, display_size) == 0x258);
static_assert(offsetof(kvo_isdbt_setting_t, hdmi_detected_res) == 0x264);

namespace {

kvo_isdbt_setting_t g_record;
char g_current_kernel[KVO_SETTING_TEXT_SIZE];
char g_current_bootloader[KVO_SETTING_TEXT_SIZE];
std::mutex g_record_mutex;  // the record and the current versions
// Where both locks are needed, this one is taken first and g_record_mutex second. Neither is
// recursive, so a function that writes the file must be entered with the record lock released.
std::mutex g_file_mutex;    // the file: one reader or writer at a time

// Leaves out the terminating zero, so that the length can serve as a prefix length in starts_with.
constexpr size_t kAppVersionLength = sizeof(KVO_SETTING_APP_VERSION) - 1;

// Clears a text field and copies at most 127 characters into it.
void set_text(char (&field)[KVO_SETTING_TEXT_SIZE], const char* text) {
  // Clearing the whole field first supplies the terminator and keeps remnants of a longer old text
  // out of the file and its CRC. It also means that text must not point into the same field. A
  // null text leaves the field empty.
  std::memset(field, 0, sizeof field);
  if (text) std::memcpy(field, text, strnlen(text, sizeof field - 1));
}

// Only the first n characters count: a stored "1.23" matches the prefix "1.2", and n = 0 matches
// any text.
bool starts_with(const char* stored, const char* prefix, size_t n) {
  return std::strncmp(stored, prefix, n) == 0;
}

// Stores the low byte first whatever the host's byte order: 94 becomes 5E 00 00 00, and -1 becomes
// four FF bytes.
void put32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = u & 0xFF;
  p[1] = (u >> 8) & 0xFF;
  p[2] = (u >> 16) & 0xFF;
  p[3] = (u >> 24) & 0xFF;
}

int32_t get32(const uint8_t* p) {
  // The bytes are widened to unsigned before shifting, so a top byte of 0x80 or more does not
  // shift into the sign bit of an int.
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

std::string file_path() { return kvo::platform::path(KVO_SETTING_FILE_PATH); }
std::string folder_path() { return kvo::platform::path(KVO_SETTING_FOLDER); }

int remount() {
  // MS_REMOUNT without MS_RDONLY asks for the folder's existing mount to become writable; the
  // result is 0 on success.
  return kvo_sys_mount(KVO_SETTING_PARTITION, KVO_SETTING_FOLDER, nullptr, MS_REMOUNT, nullptr);
}

// The file's 620 bytes for the record as it is now.
void snapshot(uint8_t (&bytes)[KVO_SETTING_FILE_SIZE]) {
  {
    // The lock covers only the copying. The CRC is then computed over the private copy, so it fits
    // the bytes beside it even if a setter runs meanwhile.
    std::lock_guard<std::mutex> lock(g_record_mutex);
    kvo_isdbt_setting_serialise(&g_record, bytes + 4);
  }
  // The CRC takes bytes 0 to 3 and covers only the 616 bytes after them.
  put32(bytes, static_cast<int32_t>(KVO_ISDBT_Setting_CalcCRC(bytes + 4, KVO_SETTING_RECORD_SIZE)));
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // write may take fewer bytes than asked, so the loop advances by what was accepted. An
    // interrupted call is repeated; any other error, or a count of 0, gives up.
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Replaces the file: temporary file in the same folder, flushed, renamed over
// the settings file, folder flushed. A crash leaves the old or the new file.
bool store_bytes(const uint8_t (&bytes)[KVO_SETTING_FILE_SIZE]) {
  const std::string folder = folder_path();
  ::mkdir(folder.c_str(), 0755);  // a missing settings folder is made, once
  const std::string target = file_path();
  // The temporary file sits beside its target because rename replaces a file in one step only
  // within one file system.
  const std::string tmp = target + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::fchmod(fd, 0644);
  // The data is flushed before the rename; otherwise the new name could reach the disk ahead of
  // the contents.
  bool ok = write_all(fd, bytes, sizeof bytes) && ::fsync(fd) == 0;
  // close stands on the left of && so that it runs even after a failed write, and its own error
  // counts as a failure too.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Flushing the folder makes the rename itself durable. The new file is already in place here, so
  // a failure in this step is not reported.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Writes the record; the file lock is held by the caller.
int write_locked(const char* caller, int line) {
  // Needs g_record_mutex to be free, since snapshot takes it. The bytes are captured once, so the
  // retry after a remount stores the same state as the first attempt.
  uint8_t bytes[KVO_SETTING_FILE_SIZE];
  snapshot(bytes);
  if (store_bytes(bytes)) return 0;
  std::printf(" setting file open error : when write this file \n");
  const int ret = remount();
  std::printf("[debug(%s:%d)] ret=%d\n", caller, line, ret);
  // A single retry, and only if the remount succeeded. The result is 0 once the file is stored and
  // -1 otherwise; the record in memory stays as it is in both cases.
  if (ret == 0 && store_bytes(bytes)) return 0;
  std::printf("[%s] settings not stored (errno %d)\n", caller, errno);
  return -1;
}

int write_record(const char* caller, int line) {
  std::lock_guard<std::mutex> lock(g_file_mutex);
  return write_locked(caller, line);
}

// Reads the file whole; false when it cannot be read completely.
bool read_exact(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    // A return of 0 is the end of the file before n bytes arrived, which counts as a failure like
    // an error does.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Extracts the text after a token up to the next ']' (or the end of the line).
void version_from(const char* line, const char* token, char (&out)[KVO_SETTING_TEXT_SIZE]) {
  // With the token "[KE_VER:", a line holding "[KE_VER:1.2] quiet" yields "1.2". Without the
  // token, out stays empty.
  std::memset(out, 0, sizeof out);
  const char* p = std::strstr(line, token);
  if (!p) return;
  p += std::strlen(token);
  const char* end = std::strchr(p, ']');
  size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
  // Longer texts are cut to 127 characters; the last byte stays zero from the clearing above.
  if (n > sizeof out - 1) n = sizeof out - 1;
  std::memcpy(out, p, n);
}

// The caller holds g_record_mutex. The stored versions are overwritten without a comparison, even
// by a current version that is empty.
void set_versions_to_current_locked() {
  set_text(g_record.bootloader_version, g_current_bootloader);
  set_text(g_record.kernel_version, g_current_kernel);
  set_text(g_record.app_version, KVO_SETTING_APP_VERSION);
}

// The caller holds g_record_mutex. Whole texts are compared here, unlike the prefix test in
// KVO_ISDBT_Setting_Read, so a stored "1.23" is replaced by a current "1.2".
void update_versions_locked() {
  if (std::strcmp(g_record.bootloader_version, g_current_bootloader) != 0)
    set_text(g_record.bootloader_version, g_current_bootloader);
  if (std::strcmp(g_record.kernel_version, g_current_kernel) != 0)
    set_text(g_record.kernel_version, g_current_kernel);
  if (std::strcmp(g_record.app_version, KVO_SETTING_APP_VERSION) != 0)
    set_text(g_record.app_version, KVO_SETTING_APP_VERSION);
}

// The member pointer selects the field, so one body serves the plain getters. The value is copied
// out while the lock is held.
template <typename T>
T locked_get(T kvo_isdbt_setting_t::*field) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  return g_record.*field;
}

// Neither checks the range nor touches the file; the new value is lost at exit unless something
// writes the record afterwards.
template <typename T>
void locked_set(T kvo_isdbt_setting_t::*field, T v) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  g_record.*field = v;
}

// A field that must be below `limit` (compared unsigned) is repaired and the
// file written.
int32_t validated_get(int32_t kvo_isdbt_setting_t::*field, uint32_t limit, int32_t repair,
                      const char* caller) {
  int32_t v;
  {
    std::lock_guard<std::mutex> lock(g_record_mutex);
    v = g_record.*field;
    // As unsigned, -1 becomes 4294967295 and fails the same test as a value that is too large.
    // With limit 54, the values 0 to 53 pass.
    if (static_cast<uint32_t>(v) < limit) return v;
    g_record.*field = repair;
  }
  std::printf("[%s] stored value %d out of range, now %d\n", caller, v, repair);
  // The record lock ended with the block above, because write_record takes it again. The repaired
  // value is returned even if the file could not be written.
  write_record(caller, __LINE__);
  return repair;
}

}  // namespace

extern "C" {

void kvo_isdbt_setting_serialise(const kvo_isdbt_setting_t* r,
                                 uint8_t out[KVO_SETTING_RECORD_SIZE]) {
  // The order of this list is the file format: entry i lands at offset 4 * i, so volume, entry 9,
  // is at 0x24. Reordering it makes existing files load into the wrong fields while their CRC
  // still matches.
  const int32_t head[] = {r->audio_track,
                          r->dual_mono,
                          r->caption_lang,
                          r->superimpose,
                          r->screen_mode,
                          r->home_fullseg_index,
                          r->home_oneseg_index,
                          r->auto_fullseg_index,
                          r->auto_oneseg_index,
                          r->volume,
                          r->mute,
                          r->seg_mode,
                          r->chdb_index,
                          r->scan_type,
                          r->station_search,
                          r->channel_info_display,
                          r->option_40,
                          r->language,
                          r->area_index,
                          r->resolution_index,
                          r->spare_a,
                          r->spare_b};
  static_assert(sizeof head == 0x58);
  for (size_t i = 0; i < 22; ++i) put32(out + 4 * i, head[i]);
  std::memcpy(out + 0x58, r->password, KVO_SETTING_TEXT_SIZE);
  std::memcpy(out + 0xD8, r->bootloader_version, KVO_SETTING_TEXT_SIZE);
  std::memcpy(out + 0x158, r->kernel_version, KVO_SETTING_TEXT_SIZE);
  std::memcpy(out + 0x1D8, r->app_version, KVO_SETTING_TEXT_SIZE);
  put32(out + 0x258, r->display_size);
  put32(out + 0x25C, r->display_pos_x);
  put32(out + 0x260, r->display_pos_y);
  put32(out + 0x264, r->hdmi_detected_res);
}

void kvo_isdbt_setting_deserialise(const uint8_t in[KVO_SETTING_RECORD_SIZE],
                                   kvo_isdbt_setting_t* r) {
  // Must name the same fields in the same order as the list in kvo_isdbt_setting_serialise. Values
  // are taken as they are; range checks happen later, in the getters that use validated_get.
  int32_t* head[] = {&r->audio_track,
                     &r->dual_mono,
                     &r->caption_lang,
                     &r->superimpose,
                     &r->screen_mode,
                     &r->home_fullseg_index,
                     &r->home_oneseg_index,
                     &r->auto_fullseg_index,
                     &r->auto_oneseg_index,
                     &r->volume,
                     &r->mute,
                     &r->seg_mode,
                     &r->chdb_index,
                     &r->scan_type,
                     &r->station_search,
                     &r->channel_info_display,
                     &r->option_40,
                     &r->language,
                     &r->area_index,
                     &r->resolution_index,
                     &r->spare_a,
                     &r->spare_b};
  for (size_t i = 0; i < 22; ++i) *head[i] = get32(in + 4 * i);
  std::memcpy(r->password, in + 0x58, KVO_SETTING_TEXT_SIZE);
  std::memcpy(r->bootloader_version, in + 0xD8, KVO_SETTING_TEXT_SIZE);
  std::memcpy(r->kernel_version, in + 0x158, KVO_SETTING_TEXT_SIZE);
  std::memcpy(r->app_version, in + 0x1D8, KVO_SETTING_TEXT_SIZE);
  // Texts from a file are kept terminated whatever the file holds.
  r->password[KVO_SETTING_TEXT_SIZE - 1] = 0;
  r->bootloader_version[KVO_SETTING_TEXT_SIZE - 1] = 0;
  r->kernel_version[KVO_SETTING_TEXT_SIZE - 1] = 0;
  r->app_version[KVO_SETTING_TEXT_SIZE - 1] = 0;
  r->display_size = get32(in + 0x258);
  r->display_pos_x = get32(in + 0x25C);
  r->display_pos_y = get32(in + 0x260);
  r->hdmi_detected_res = get32(in + 0x264);
}

// Reads only the first line, without its newline. The buffer must hold at least 512 bytes. Returns
// 1 once the file was opened, even if it is empty, -1 for a null path or a failed open, and -2 for
// a null buffer. On a failure the buffer is left untouched.
int kvo_isdbt_setting_read_file(const char* path, char* buffer) {
  if (!buffer) return -2;
  if (!path) return -1;
  FILE* f = std::fopen(kvo::platform::path(path).c_str(), "r");
  if (!f) return -1;
  buffer[0] = 0;
  if (!std::fgets(buffer, 512, f)) buffer[0] = 0;
  std::fclose(f);
  buffer[std::strcspn(buffer, "\n")] = 0;
  return 1;
}

int KVO_ISDBT_Setting_WriteTest(void) {
  ::mkdir(folder_path().c_str(), 0755);
  // O_CREAT without O_TRUNC leaves existing settings alone but creates an empty file where there
  // was none. The read that follows in start-up then meets a file of 0 bytes, which fails its size
  // test.
  int fd = ::open(file_path().c_str(), O_WRONLY | O_CREAT | O_DSYNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  std::printf(" setting file open error : when write this file \n");
  // The remount prepares for later writes; the probe is not repeated, so -1 is returned even when
  // the remount worked.
  const int ret = remount();
  std::printf("[debug(%s:%d)] ret=%d\n", "KVO_ISDBT_Setting_WriteTest", 220, ret);
  return -1;
}

void KVO_ISDBT_Setting_GetCmdlineVersions(void) {
  char line[512] = {0};
  // An unreadable command line counts as an empty one, which makes both current versions empty. At
  // most 511 characters are looked at.
  if (kvo_isdbt_setting_read_file("/proc/cmdline", line) != 1) line[0] = 0;
  std::lock_guard<std::mutex> lock(g_record_mutex);
  version_from(line, "[KE_VER:", g_current_kernel);
  version_from(line, "[LK_VER:", g_current_bootloader);
}

// Resets the first nine integers of the record. KVO_ISDBT_Setting_SetDefault covers the other
// settings and leaves these alone, so a full reset needs both.
void KVO_ISDBT_Setting_ResetChannelInfo(void) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  g_record.audio_track = 0;
  g_record.dual_mono = 0;
  g_record.caption_lang = 2;
  g_record.superimpose = 0;
  g_record.screen_mode = 0;
  g_record.home_fullseg_index = 0;
  g_record.home_oneseg_index = 0;
  g_record.auto_fullseg_index = 0;
  g_record.auto_oneseg_index = 0;
}

// Leaves the three version texts alone, as they describe the installed software. Like the other
// resets, it changes memory only.
void KVO_ISDBT_Setting_SetDefault(void) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  kvo_isdbt_setting_t& r = g_record;
  r.volume = 50;
  r.mute = 0;
  r.seg_mode = 0;
  r.chdb_index = 0;
  r.scan_type = 0;
  r.station_search = 1;
  r.channel_info_display = 0;
  r.option_40 = 1;
  r.language = 1;
  r.area_index = 13;
  // Menu position 8 holds mode code 1, which the resolution entries list as 720x480.
  r.resolution_index = 8;
  r.spare_a = 0;
  r.spare_b = 2;
  set_text(r.password, KVO_SETTING_DEFAULT_PASSWORD);
  r.display_size = 94;
  r.display_pos_x = 24;
  r.display_pos_y = 0;
  r.hdmi_detected_res = 4;
}

// Leaves the bootloader and kernel versions empty, to be filled from a valid file or from the
// current versions later.
void KVO_ISDBT_Setting_InitVersions(void) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  set_text(g_record.bootloader_version, nullptr);
  set_text(g_record.kernel_version, nullptr);
  set_text(g_record.app_version, KVO_SETTING_APP_VERSION);
}

void KVO_ISDBT_Setting_UpdateVersions(void) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  update_versions_locked();
}

int KVO_ISDBT_Setting_Read(void) {
  // Held to the end, so no other write can come between reading the file and storing it again.
  // That is why the calls below use write_locked: write_record would lock this mutex a second
  // time.
  std::lock_guard<std::mutex> file_lock(g_file_mutex);
  const std::string path = file_path();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    std::printf(" setting file stat error : when read this file  \n");
    // With no file to read, the record is stored as it stands in memory, and 0 tells the caller
    // that nothing was loaded.
    write_locked("KVO_ISDBT_Setting_Read", __LINE__);
    return 0;
  }
  bool valid = false;
  // Only a file of exactly 620 bytes is opened; any other size goes straight to the fallback at
  // the end.
  if (st.st_size == KVO_SETTING_FILE_SIZE) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::printf(" setting file open error : when read this file  \n");
      write_locked("KVO_ISDBT_Setting_Read", __LINE__);
      return 0;
    }
    uint8_t bytes[KVO_SETTING_FILE_SIZE];
    // The CRC is compared only after a complete read. The record is touched only once both hold,
    // so a damaged file cannot leave it half replaced.
    valid = read_exact(fd, bytes, sizeof bytes) &&
            static_cast<uint32_t>(get32(bytes)) ==
                KVO_ISDBT_Setting_CalcCRC(bytes + 4, KVO_SETTING_RECORD_SIZE);
    ::close(fd);
    if (valid) {
      std::unique_lock<std::mutex> lock(g_record_mutex);
      kvo_isdbt_setting_deserialise(bytes + 4, &g_record);
      kvo_isdbt_setting_t& r = g_record;
      if (!r.bootloader_version[0] || !r.kernel_version[0] || !r.app_version[0]) {
        // A valid file with an empty version: the versions are filled in.
        set_versions_to_current_locked();
        // write_locked takes the record lock in snapshot, so holding it across the call would
        // deadlock.
        lock.unlock();
        write_locked("KVO_ISDBT_Setting_Read", __LINE__);
        return 1;
      }
      // An empty current version has length 0 and passes this test, so a missing command-line
      // token alone does not count as an update.
      if (starts_with(r.bootloader_version, g_current_bootloader,
                      std::strlen(g_current_bootloader)) &&
          starts_with(r.kernel_version, g_current_kernel, std::strlen(g_current_kernel)) &&
          starts_with(r.app_version, KVO_SETTING_APP_VERSION, kAppVersionLength))
        return 1;
      // A software update: the versions change, every setting stays.
      update_versions_locked();
      lock.unlock();
      write_locked("KVO_ISDBT_Setting_Read", __LINE__);
      return 1;
    }
  }
  // Missing, short, long or damaged: the defaults of start-up with the current versions.
  {
    std::lock_guard<std::mutex> lock(g_record_mutex);
    // The settings in memory stay as they were before the call; they are the defaults only because
    // start-up sets them first. A later call on a damaged file keeps the live values and stores
    // them.
    set_versions_to_current_locked();
  }
  write_locked("KVO_ISDBT_Setting_Read", __LINE__);
  return 0;
}

int KVO_ISDBT_Setting_Write(void) { return write_record("KVO_ISDBT_Setting_Write", 551); }

// The order matters. The current versions must be known before the read compares them, and the
// defaults must be in place before it, since it leaves them standing when the file is not valid.
void KVO_ISDBT_Setting_Init(void) {
  KVO_ISDBT_Setting_WriteTest();
  KVO_ISDBT_Setting_GetCmdlineVersions();
  KVO_ISDBT_Setting_ResetChannelInfo();
  KVO_ISDBT_Setting_SetDefault();
  KVO_ISDBT_Setting_InitVersions();
  KVO_ISDBT_Setting_Read();
}

// Unlike start-up, this never reads the file, so old settings cannot return. UpdateVersions fills
// the two versions that InitVersions has just emptied. The result is that of the write: 0, or -1
// if the defaults are in memory only.
int KVO_ISDBT_Setting_FactoryReset(void) {
  KVO_ISDBT_Setting_GetCmdlineVersions();
  KVO_ISDBT_Setting_ResetChannelInfo();
  KVO_ISDBT_Setting_SetDefault();
  KVO_ISDBT_Setting_InitVersions();
  KVO_ISDBT_Setting_UpdateVersions();
  return KVO_ISDBT_Setting_Write();
}

// Generates a getter and a setter without range checks. Scan type, language, area and resolution
// are written out below because their getters repair bad values.
#define KVO_SETTING_ACCESSORS(name, field)                                                      \
  int32_t KVO_ISDBT_Setting_Get##name(void) { return locked_get(&kvo_isdbt_setting_t::field); } \
  void KVO_ISDBT_Setting_Set##name(int32_t v) { locked_set(&kvo_isdbt_setting_t::field, v); }

// The digits in names such as Field38 are the field's hexadecimal offset in the record:
// station_search is entry 14, and 14 * 4 = 0x38.
KVO_SETTING_ACCESSORS(Field00, audio_track)
KVO_SETTING_ACCESSORS(Field04, dual_mono)
KVO_SETTING_ACCESSORS(CaptionLang, caption_lang)
KVO_SETTING_ACCESSORS(Field0C, superimpose)
KVO_SETTING_ACCESSORS(ScreenMode, screen_mode)
KVO_SETTING_ACCESSORS(HomeFullsegIndex, home_fullseg_index)
KVO_SETTING_ACCESSORS(HomeOnesegIndex, home_oneseg_index)
KVO_SETTING_ACCESSORS(AutoFullsegIndex, auto_fullseg_index)
KVO_SETTING_ACCESSORS(AutoOnesegIndex, auto_oneseg_index)
KVO_SETTING_ACCESSORS(Volume, volume)
KVO_SETTING_ACCESSORS(Mute, mute)
KVO_SETTING_ACCESSORS(SegMode, seg_mode)
KVO_SETTING_ACCESSORS(ChDBIndex, chdb_index)
KVO_SETTING_ACCESSORS(Field38, station_search)
KVO_SETTING_ACCESSORS(Field3C, channel_info_display)
KVO_SETTING_ACCESSORS(Field40, option_40)
KVO_SETTING_ACCESSORS(Field50, spare_a)
KVO_SETTING_ACCESSORS(Field54, spare_b)
KVO_SETTING_ACCESSORS(DisplaySize, display_size)
KVO_SETTING_ACCESSORS(DisplayPosX, display_pos_x)
KVO_SETTING_ACCESSORS(DisplayPosY, display_pos_y)
KVO_SETTING_ACCESSORS(HdmiDetectedRes, hdmi_detected_res)
#undef KVO_SETTING_ACCESSORS

int32_t KVO_ISDBT_Setting_GetScanType(void) {
  // Accepts 0 to 2. This getter and the three like it may write the file, so they must not be
  // called with either mutex held.
  return validated_get(&kvo_isdbt_setting_t::scan_type, 3, 0, "KVO_ISDBT_Setting_GetScanType");
}
void KVO_ISDBT_Setting_SetScanType(int32_t v) { locked_set(&kvo_isdbt_setting_t::scan_type, v); }
int32_t KVO_ISDBT_Setting_GetLanguage(void) {
  return validated_get(&kvo_isdbt_setting_t::language, 2, 0, "KVO_ISDBT_Setting_GetLanguage");
}
void KVO_ISDBT_Setting_SetLanguage(int32_t v) { locked_set(&kvo_isdbt_setting_t::language, v); }
int32_t KVO_ISDBT_Setting_GetAreaIndex(void) {
  // Accepts 0 to 53 and falls back to 13, the same area that SetDefault chooses.
  return validated_get(&kvo_isdbt_setting_t::area_index, 54, 13, "KVO_ISDBT_Setting_GetAreaIndex");
}
void KVO_ISDBT_Setting_SetAreaIndex(int32_t v) { locked_set(&kvo_isdbt_setting_t::area_index, v); }
int32_t KVO_ISDBT_Setting_GetResolutionIndex(void) {
  // Accepts 0 to 9, the positions of the ten-entry resolution menu. The fallback is 0, not the
  // default of 8.
  return validated_get(&kvo_isdbt_setting_t::resolution_index, 10, 0,
                       "KVO_ISDBT_Setting_GetResolutionIndex");
}
void KVO_ISDBT_Setting_SetResolutionIndex(int32_t v) {
  locked_set(&kvo_isdbt_setting_t::resolution_index, v);
}

// Returns the record's own storage, not a copy: the text changes with the next SetPassword, reset
// or read, and the caller must not free it.
const char* KVO_ISDBT_Setting_GetPassword(void) { return g_record.password; }
void KVO_ISDBT_Setting_SetPassword(const char* text) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  set_text(g_record.password, text);
}

const char* KVO_ISDBT_Setting_GetModelName(void) { return KVO_SETTING_MODEL_NAME; }
const char* KVO_ISDBT_Setting_GetModelName2(void) { return KVO_SETTING_MODEL_NAME; }
const char* KVO_ISDBT_Setting_GetModelName3(void) { return KVO_SETTING_MODEL_NAME; }
const char* KVO_ISDBT_Setting_GetAppVersion(void) { return g_record.app_version; }
const char* KVO_ISDBT_Setting_GetKernelVersion(void) { return g_record.kernel_version; }
const char* KVO_ISDBT_Setting_GetBootloaderVersion(void) { return g_record.bootloader_version; }
// Replaces only the stored text. The next start-up compares it with the built-in version and puts
// that back if the two differ.
void KVO_ISDBT_Setting_SetAppVersion(const char* text) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  set_text(g_record.app_version, text);
}
void KVO_ISDBT_Setting_SetKernelVersion(const char* text) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  set_text(g_record.kernel_version, text);
}
void KVO_ISDBT_Setting_SetBootloaderVersion(const char* text) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  set_text(g_record.bootloader_version, text);
}
// Empty until KVO_ISDBT_Setting_GetCmdlineVersions has run. This is the version found on the
// command line, while GetKernelVersion gives the one in the record.
const char* KVO_ISDBT_Setting_GetCurrentKernelVersion(void) { return g_current_kernel; }
const char* KVO_ISDBT_Setting_GetCurrentBootloaderVersion(void) { return g_current_bootloader; }
// Gives the live record, so a change made through the pointer is part of the next file written.
kvo_isdbt_setting_t* KVO_ISDBT_Setting_GetRecord(void) { return &g_record; }
int32_t* KVO_ISDBT_Setting_GetVolumeAddr(void) { return &g_record.volume; }

}  // extern "C"
