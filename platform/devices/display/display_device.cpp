// The display stand-in's nodes, settings, request table and log.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/device_registry.h"
#include "platform/device_seam.h"
#include "platform/devices/display/caption_capture.h"
#include "platform/devices/display/device_internal.h"
#include "platform/devices/display/extensions.h"
#include "platform/devices/mem/mem_device.h"
#include "platform/file_replace.h"
#include "platform/latest_entries.h"
#include "platform/platform_root.h"
#include "platform/pmap_writer.h"

namespace kvo::platform::display {
namespace {

constexpr const char* kSettingsFile = "/standin/display/settings";
constexpr const char* kLogFile = "/standin/display/requests.log";
// The request log in memory keeps the latest requests only (the file keeps
// all): a picture is queued with a request, so a playing service's log grew
// with every channel change. Each keeps at most kLoggedWords words of its
// record (the longest logged record, a queued picture's, has 29), in place.
constexpr size_t kLogLimit = 4096;
constexpr size_t kLoggedWords = 32;

struct LogRecord {
  Node node = Node::kFb;
  unsigned long request = 0;
  uint32_t count = 0;
  std::array<uint32_t, kLoggedWords> words{};
};

// Default places of the reserved regions (the kernel's on the receiver).
constexpr uint32_t kFbBase = 0x20000000u, kFbSize = 0x02000000u;
constexpr uint32_t kCameraBase = 0x22000000u, kCameraSize = 0x00800000u;
constexpr uint32_t kCcBase = 0x22800000u, kCcSize = 0x00800000u;
constexpr uint32_t kVpuBase = 0x30000000u, kVpuMegabytes = 128;

struct Entry {
  Handler handler;
  LogArg log = LogArg::kRecord;
  int words = 0;
};

struct Table {
  std::map<std::pair<int, unsigned long>, Entry> handlers;
};

Table& table() {
  static Table t;
  return t;
}

LatestEntries<LogRecord>& log_entries() {
  static LatestEntries<LogRecord> l{kLogLimit};
  return l;
}

struct SettingsStamp {
  bool valid = false;
  ino_t ino = 0;
  timespec mtime{};
  off_t size = 0;
} g_stamp;

// fb0 and ccfb mappings with every page in at once (populate_framebuffer_mappings).
std::atomic<bool> g_populate_mappings{false};

// Mappings of whole regions of the physical memory, by base address.
std::map<uint32_t, std::pair<uint8_t*, size_t>>& mappings() {
  static std::map<uint32_t, std::pair<uint8_t*, size_t>> m;
  return m;
}

const std::map<std::string, int Settings::*>& settings_keys() {
  static const std::map<std::string, int Settings::*> keys = {
      {"output_mode", &Settings::output_mode},
      {"width", &Settings::width},
      {"height", &Settings::height},
      {"info_word", &Settings::info_word},
      {"hdmi_hotplug", &Settings::hdmi_hotplug},
      {"composite_cable", &Settings::composite_cable},
      {"component_cable", &Settings::component_cable},
      {"composite_standard", &Settings::composite_standard},
      {"composite_enable", &Settings::composite_enable},
      {"lcd_number", &Settings::lcd_number},
      {"overlay_width", &Settings::overlay_width},
      {"overlay_height", &Settings::overlay_height},
      {"graphics_width", &Settings::graphics_width},
      {"graphics_height", &Settings::graphics_height},
      {"graphics_virtual_height", &Settings::graphics_virtual_height},
      {"picture_x", &Settings::picture_x},
      {"picture_y", &Settings::picture_y},
      {"picture_h_reduction", &Settings::picture_h_reduction},
      {"picture_v_reduction", &Settings::picture_v_reduction},
  };
  return keys;
}

// The request log file stays open for appending while the platform root
// stays the same; each request is one whole line written at once, so other
// processes read whole lines as they come.
struct LogFile {
  std::string path;
  int fd = -1;
};

LogFile& log_file() {
  static LogFile f;
  return f;
}

int open_log(const std::string& file) {
  LogFile& f = log_file();
  if (f.fd >= 0 && f.path == file) return f.fd;
  if (f.fd >= 0) ::close(f.fd);
  f.path = file;
  f.fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // The folder is made by the first request of a new root only.
  if (f.fd < 0 && errno == ENOENT && make_parent_dirs(file))
    f.fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  return f.fd;
}

void append_log(const LogRecord& entry) {
  log_entries().push(entry);
  const int fd = open_log(path(kLogFile));
  if (fd < 0) return;
  char line[32 + kLoggedWords * 11];
  int n = std::snprintf(line, sizeof line, "%s %lu", node_name(entry.node), entry.request);
  n = std::clamp(n, 0, static_cast<int>(sizeof line) - 13);
  for (uint32_t i = 0; i < entry.count && n < static_cast<int>(sizeof line) - 12; ++i)
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %" PRIu32, entry.words[i]);
  line[n++] = '\n';
  if (::write(fd, line, static_cast<size_t>(n)) < 0) {
    // A file removed or a folder gone: opened again at the next request.
    ::close(fd);
    log_file().fd = -1;
  }
}

void apply_graphics_geometry(State& s) {
  s.var.xres = s.var.xres_virtual = static_cast<uint32_t>(s.settings.graphics_width);
  s.var.yres = static_cast<uint32_t>(s.settings.graphics_height);
  s.var.yres_virtual = static_cast<uint32_t>(
      std::max(s.settings.graphics_virtual_height, s.settings.graphics_height));
  if (s.var.yoffset + s.var.yres > s.var.yres_virtual) s.var.yoffset = 0;
}

void init_var(State& s) {
  std::memset(&s.var, 0, sizeof s.var);
  s.var.bits_per_pixel = 32;
  s.var.red = {16, 8, 0};
  s.var.green = {8, 8, 0};
  s.var.blue = {0, 8, 0};
  s.var.transp = {24, 8, 0};
  s.var.activate = FB_ACTIVATE_NOW;
  s.var.height = s.var.width = static_cast<uint32_t>(-1);
  apply_graphics_geometry(s);
}

int read_vcodec(const char* system_path, const char* format, unsigned* value) {
  FILE* f = std::fopen(path(system_path).c_str(), "r");
  if (!f) return 0;
  int n = std::fscanf(f, format, value);
  std::fclose(f);
  return n == 1;
}

void lay_out_regions(State& s) {
  unsigned vpu = 0, megabytes = 0;
  if (!read_vcodec("/proc/kvo/vcodec_addr", "0x%x", &vpu) ||
      !read_vcodec("/proc/kvo/vcodec_size", "%u", &megabytes) || megabytes == 0 ||
      megabytes > 1024) {
    vpu = kVpuBase;
    megabytes = kVpuMegabytes;
    mem::write_video_region(vpu, megabytes);
  }
  // One rewrite of the map for the four.
  std::vector<std::string> refused = pmap::add_regions({{"fb", kFbBase, kFbSize},
                                                        {"camera", kCameraBase, kCameraSize},
                                                        {"cc_ui", kCcBase, kCcSize},
                                                        {"vpu", vpu, megabytes * 1024u * 1024u}});
  if (std::find(refused.begin(), refused.end(), "vpu") != refused.end())
    std::printf(
        "[DISPLAY] the video decoder's region 0x%x (%u MiB) overlaps the display's regions\n", vpu,
        megabytes);
  s.fb_base = kFbBase;
  s.fb_size = kFbSize;
}

bool write_dispoutmode(int mode) {
  return replace_file(path("/proc/dispoutmode"), std::to_string(mode) + "\n");
}

// One open of a node.
class DisplayFile : public DeviceFile {
 public:
  explicit DisplayFile(Node node) : node_(node) {
    if (node == Node::kHpd) set_readable(true);
  }

  ssize_t read(void* buf, size_t count) override {
    if (node_ != Node::kHpd) return DeviceFile::read(buf, count);
    std::lock_guard<std::mutex> lock(device_mutex());
    refresh_settings_locked();
    uint32_t word = static_cast<uint32_t>(device_state().settings.hdmi_hotplug);
    size_t n = std::min(count, sizeof word);
    std::memcpy(buf, &word, n);
    return static_cast<ssize_t>(n);
  }

  int ioctl(unsigned long request, void* arg) override {
    if (node_ == Node::kFb && request == FBIO_WAITFORVSYNC) return wait_vsync(arg);
    const int result = run_request(request, arg);
    const int saved = errno;  // the request's own error, not the thread start's
    if (!start_wanted_vsync_thread()) {
      // Frames would never be shown without the vsync thread: the request fails.
      errno = EAGAIN;
      return -1;
    }
    errno = saved;
    return result;
  }

  void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
    if (node_ != Node::kFb && node_ != Node::kCcfb)
      return DeviceFile::mmap(addr, length, prot, flags, offset);
    uint64_t physical;
    {
      std::lock_guard<std::mutex> lock(device_mutex());
      State& s = device_state();
      if (offset < 0) {
        errno = EINVAL;
        return MAP_FAILED;
      }
      if (node_ == Node::kFb) {
        // fb0 maps its own memory: offset 0 is the start of region "fb".
        if (static_cast<uint64_t>(offset) + length > s.fb_size) {
          errno = EINVAL;
          return MAP_FAILED;
        }
        physical = s.fb_base + static_cast<uint64_t>(offset);
      } else {
        // ccfb maps the caption region at its physical address.
        auto cc = pmap::find("cc_ui");
        uint64_t end = static_cast<uint64_t>(offset) + length;
        if (!cc || static_cast<uint64_t>(offset) < cc->base ||
            end > uint64_t{cc->base} + cc->size + 4095) {
          errno = EINVAL;
          return MAP_FAILED;
        }
        physical = static_cast<uint64_t>(offset);
      }
    }
    int mem = kvo_dev_open("/dev/mem", O_RDWR);
    if (mem < 0) return MAP_FAILED;
    // Device memory does not become the process's own by being mapped: a page
    // comes in when it is first touched, unless a caller that maps often asked
    // for every page at once (populate_framebuffer_mappings).
    if (g_populate_mappings.load(std::memory_order_relaxed)) flags |= MAP_POPULATE;
    void* p = kvo_dev_mmap(addr, length, prot, flags, mem, static_cast<off_t>(physical));
    kvo_dev_close(mem);
    return p;
  }

 private:
  // The wait blocks: it runs without the device lock (the vsync thread takes
  // it) and is not logged. The argument is the display's number: only 0.
  static int wait_vsync(void* arg) {
    if (!arg) return fail(EFAULT);
    uint32_t crtc;
    std::memcpy(&crtc, arg, sizeof crtc);
    if (crtc != 0) return fail(EINVAL);
    return wait_for_vsync();
  }

  // One request under the device lock: logged, then handled.
  int run_request(unsigned long request, void* arg) {
    auto& handlers = table().handlers;
    std::lock_guard<std::mutex> lock(device_mutex());
    auto it = handlers.find({static_cast<int>(node_), request});
    if (it == handlers.end()) {
      std::printf("[DISPLAY] %s: request 0x%lx not supported\n", node_name(node_), request);
      errno = ENOTTY;
      return -1;
    }
    const Entry& entry = it->second;
    // fb0's 99 (the frame on screen) is asked at every vsync while video
    // plays: neither logged nor in need of the settings, which it does not read.
    const bool shown_query = node_ == Node::kFb && request == 99;
    if (entry.log != LogArg::kNone && !shown_query) {
      LogRecord logged;
      logged.node = node_;
      logged.request = request;
      if (entry.log == LogArg::kValue) {
        logged.words[0] = arg_value(arg);
        logged.count = 1;
      } else if (arg && entry.words > 0) {
        logged.count = static_cast<uint32_t>(std::min<size_t>(entry.words, kLoggedWords));
        std::memcpy(logged.words.data(), arg, logged.count * 4);
      }
      append_log(logged);
    }
    if (!shown_query) refresh_settings_locked();
    return entry.handler(device_state(), arg);
  }

  Node node_;
};

void register_node(const char* system_path, Node node) {
  register_device(system_path, [node](int) { return std::make_unique<DisplayFile>(node); });
}

}  // namespace

const char* node_name(Node node) {
  switch (node) {
    case Node::kFb: return "fb0";
    case Node::kCcfb: return "ccfb";
    case Node::kOverlay: return "overlay";
    case Node::kComposite: return "composite";
    case Node::kHpd: return "hpd";
  }
  return "?";
}

std::mutex& device_mutex() {
  static std::mutex m;
  return m;
}

// The device as it is before its first request.
State fresh_state() {
  State st;
  init_var(st);
  return st;
}

State& device_state() {
  static State s = fresh_state();
  return s;
}

int64_t monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Settings load_settings() {
  Settings s;
  std::ifstream in(path(kSettingsFile));
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto it = settings_keys().find(line.substr(0, eq));
    if (it == settings_keys().end()) continue;
    char* end = nullptr;
    std::string value = line.substr(eq + 1);
    long v = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || v < -100000 || v > 100000) {
      std::printf("[DISPLAY] settings: bad value in '%s'\n", line.c_str());
      continue;
    }
    s.*(it->second) = static_cast<int>(v);
  }
  if (s.width <= 0 || s.width > 4096 || s.height <= 0 || s.height > 4096) {
    std::printf("[DISPLAY] settings: output size %dx%d refused\n", s.width, s.height);
    s.width = Settings{}.width;
    s.height = Settings{}.height;
  }
  if (s.graphics_width <= 0 || s.graphics_height <= 0 ||
      uint64_t(s.graphics_width) * std::max(s.graphics_height, s.graphics_virtual_height) * 4 >
          kFbSize) {
    s.graphics_width = Settings{}.graphics_width;
    s.graphics_height = Settings{}.graphics_height;
    s.graphics_virtual_height = Settings{}.graphics_virtual_height;
  }
  return s;
}

bool save_settings(const Settings& s) {
  std::string file = path(kSettingsFile);
  std::ostringstream text;
  for (const auto& [key, field] : settings_keys()) text << key << '=' << s.*field << '\n';
  if (!replace_file(file, text.str())) return false;
  return write_dispoutmode(s.output_mode);
}

void refresh_settings_locked() {
  struct stat st {};
  State& s = device_state();
  if (::stat(path(kSettingsFile).c_str(), &st) != 0) {
    if (g_stamp.valid) {
      g_stamp = {};
      s.settings = Settings{};
      apply_graphics_geometry(s);
    }
    return;
  }
  if (g_stamp.valid && g_stamp.ino == st.st_ino && g_stamp.size == st.st_size &&
      g_stamp.mtime.tv_sec == st.st_mtim.tv_sec && g_stamp.mtime.tv_nsec == st.st_mtim.tv_nsec)
    return;
  g_stamp = {true, st.st_ino, st.st_mtim, st.st_size};
  s.settings = load_settings();
  apply_graphics_geometry(s);
  ++s.changes;
}

void State::store_settings() {
  if (!save_settings(settings)) std::printf("[DISPLAY] cannot write the settings\n");
  g_stamp.valid = false;
}

uint8_t* State::physical(uint64_t address, uint64_t length) {
  auto region = pmap::containing(address, length);
  if (!region) return nullptr;
  auto& m = mappings();
  auto it = m.find(region->base);
  if (it == m.end() || it->second.second < region->size) {
    int mem = kvo_dev_open("/dev/mem", O_RDWR);
    if (mem < 0) return nullptr;
    void* p =
        kvo_dev_mmap(nullptr, region->size, PROT_READ | PROT_WRITE, MAP_SHARED, mem, region->base);
    kvo_dev_close(mem);
    if (p == MAP_FAILED) return nullptr;
    if (it != m.end()) ::munmap(it->second.first, it->second.second);
    it = m.insert_or_assign(region->base,
                            std::make_pair(static_cast<uint8_t*>(p), size_t{region->size}))
             .first;
  }
  return it->second.first + (address - region->base);
}

void add_request(Node node, unsigned long request, Handler handler, LogArg log, int words) {
  std::lock_guard<std::mutex> lock(device_mutex());
  table().handlers[{static_cast<int>(node), request}] = Entry{std::move(handler), log, words};
}

void install() {
  static std::once_flag requests_once;
  std::call_once(requests_once, [] { install_extensions(); });
  mem::install();
  {
    std::lock_guard<std::mutex> lock(device_mutex());
    State& s = device_state();
    lay_out_regions(s);
    refresh_settings_locked();
    write_dispoutmode(s.settings.output_mode);
  }
  register_node("/dev/fb0", Node::kFb);
  register_node("/dev/graphics/fb0", Node::kFb);
  register_node("/dev/ccfb", Node::kCcfb);
  register_node("/dev/overlay", Node::kOverlay);
  register_node("/dev/composite", Node::kComposite);
  register_node("/dev/hpd", Node::kHpd);
}

void uninstall() {
  for (const char* p :
       {"/dev/fb0", "/dev/graphics/fb0", "/dev/ccfb", "/dev/overlay", "/dev/composite", "/dev/hpd"})
    unregister_device(p);
  stop_vsync_thread();
  release_plane_files();
  clear_caption_shows();
  set_caption_capture_dir("");
  std::lock_guard<std::mutex> lock(device_mutex());
  // What the device held and recorded goes (install() lays the regions out
  // again): the next test starts with the device as a new process has it.
  device_state() = fresh_state();
  log_entries().clear();
  for (auto& [base, m] : mappings()) ::munmap(m.first, m.second);
  mappings().clear();
  g_stamp = {};
}

std::vector<LoggedRequest> request_log() {
  std::lock_guard<std::mutex> lock(device_mutex());
  std::vector<LoggedRequest> out;
  out.reserve(log_entries().size());
  log_entries().for_each([&](const LogRecord& r) {
    out.push_back(LoggedRequest{node_name(r.node), r.request,
                                std::vector<uint32_t>(r.words.begin(), r.words.begin() + r.count)});
  });
  return out;
}

void clear_request_log() {
  std::lock_guard<std::mutex> lock(device_mutex());
  log_entries().clear();
}

void populate_framebuffer_mappings(bool on) {
  g_populate_mappings.store(on, std::memory_order_relaxed);
}

const char* plane_name(Plane plane) {
  switch (plane) {
    case Plane::kScreen: return "screen";
    case Plane::kVideo: return "video";
    case Plane::kCaption: return "caption";
    case Plane::kGraphics: return "graphics";
  }
  return "?";
}

Picture snapshot(Plane plane) {
  std::lock_guard<std::mutex> lock(device_mutex());
  refresh_settings_locked();
  return compose_locked(plane);
}

}  // namespace kvo::platform::display
