#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/kvo_extend_display.h"
#include "platform/platform_root.h"

namespace {

constexpr const char* kFolder = "/standin/properties/";

bool valid_name(const char* name) {
  if (!name || !*name || std::strlen(name) > 200) return false;
  std::string_view n(name);
  return n.find('/') == std::string_view::npos && n.find("..") == std::string_view::npos;
}

std::string property_file(const char* name) {
  return kvo::platform::path(std::string(kFolder) + name);
}

// Logs a missing or damaged property once per name and process.
void note_once(const char* name, const char* what) {
  static std::mutex m;
  static std::set<std::string> seen;
  std::lock_guard<std::mutex> lock(m);
  if (seen.insert(std::string(what) + name).second)
    std::printf("[PROPERTY] %s: %s, read as empty\n", name, what);
}

// What a property file held when last read, told by its file's identity: a
// value is always written as a new file renamed into place, so one stat says
// whether the text read before still stands. A missing file is one stat too.
struct Cached {
  bool present = false;
  ino_t ino = 0;
  dev_t dev = 0;
  off_t size = 0;
  timespec mtime{};
  std::string text;
};

std::mutex g_cache_mutex;
std::map<std::string, Cached> g_cache;  // by file path (the root may change)

bool same_file(const Cached& c, const struct stat& st) {
  return c.present && c.ino == st.st_ino && c.dev == st.st_dev && c.size == st.st_size &&
         c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// The file's text (without a last line end) into `out`; false when it is missing.
bool read_property_text(const std::string& file, std::string& out) {
  struct stat st {};
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  if (::stat(file.c_str(), &st) != 0) {
    g_cache.erase(file);
    return false;
  }
  Cached& c = g_cache[file];
  if (!same_file(c, st)) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      g_cache.erase(file);
      return false;
    }
    struct stat opened {};
    const bool stamped = ::fstat(fd, &opened) == 0;
    char text[256];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n < 0) n = 0;
    text[n] = '\0';
    if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
    c.text.assign(text, static_cast<size_t>(n));
    // Stamped with the file actually read (it may have been replaced since the stat).
    c.present = stamped;
    c.ino = opened.st_ino;
    c.dev = opened.st_dev;
    c.size = opened.st_size;
    c.mtime = opened.st_mtim;
  }
  out = c.text;
  return true;
}

int give(char* value, const char* text, int result) {
  size_t n = text ? strnlen(text, KVO_PROPERTY_VALUE_MAX - 1) : 0;
  if (n) std::memcpy(value, text, n);
  value[n] = '\0';
  return result < 0 ? result : static_cast<int>(std::strlen(value));
}

}  // namespace

extern "C" int property_get(const char* name, char* value, const char* default_value) {
  if (!value) return -1;
  if (!valid_name(name)) {
    std::printf("[PROPERTY] name '%s' refused\n", name ? name : "(null)");
    return give(value, default_value, -1);
  }
  std::string held;
  if (!read_property_text(property_file(name), held)) {
    note_once(name, "not set");
    return give(value, default_value, 0);
  }
  const char* text = held.c_str();
  const ssize_t n = static_cast<ssize_t>(held.size());
  bool decimal = n > 0;
  for (ssize_t i = 0; i < n; ++i) {
    if (!((text[i] >= '0' && text[i] <= '9') || (i == 0 && text[i] == '-'))) decimal = false;
  }
  if (!decimal) {
    note_once(name, "damaged value");
    return give(value, default_value, 0);
  }
  return give(value, text, 0);
}

extern "C" int prop_set(const char* name, int value) {
  if (!valid_name(name)) {
    std::printf("[PROPERTY] name '%s' refused\n", name ? name : "(null)");
    return -1;
  }
  std::string file = property_file(name);
  if (!kvo::platform::make_parent_dirs(file)) return -1;
  // A temporary file renamed over the old one: a reader sees one whole value.
  std::string tmp = file + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(::gettid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  char text[32];
  int len = std::snprintf(text, sizeof text, "%d\n", value);
  bool ok = ::write(fd, text, static_cast<size_t>(len)) == len;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), file.c_str()) == 0) return 0;
  ::unlink(tmp.c_str());
  std::printf("[PROPERTY] %s: cannot write\n", name);
  return -1;
}
