/*
 * Keeps the directory that stands for "/" and maps system paths under it by plain joining. The
 * root is settled on first use from the environment or the built-in default, and set_root can
 * change it later; a mutex guards the stored string. Paths mapped earlier keep the old root, since
 * path returns finished strings.
 */
#include "platform/platform_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#ifndef KVO_DEFAULT_PLATFORM_ROOT
#define KVO_DEFAULT_PLATFORM_ROOT "/"
#endif

namespace kvo::platform {
namespace {

std::mutex& root_mutex() {
  static std::mutex m;
  return m;
}

// Drops trailing slashes so that joining with a path that starts with "/" gives a single one:
// "/data//" becomes "/data".
std::string normalise(std::string_view dir) {
  std::string r(dir);
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r;  // "" stands for "/"
}

// Callers hold root_mutex, as the returned reference is to the shared string itself.
std::string& root_storage() {
  static std::string r = [] {
    const char* env = std::getenv("KVO_PLATFORM_ROOT");
    std::string dir = normalise(env && *env ? env : KVO_DEFAULT_PLATFORM_ROOT);
    if (!dir.empty()) {
      // Starts at 1 to skip the leading slash: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
      for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
      }
    }
    return dir;
  }();
  return r;
}

bool mkdir_p(const std::string& dir) {
  if (dir.empty()) return true;
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      // A folder that already exists counts as made, so repeated calls succeed.
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace

std::string root() {
  std::lock_guard<std::mutex> lock(root_mutex());
  return root_storage();
}

bool set_root(std::string_view dir) {
  std::string r = normalise(dir);
  // Done before the root is touched: on failure the old root stays in force.
  if (!mkdir_p(r)) return false;
  std::lock_guard<std::mutex> lock(root_mutex());
  root_storage() = r;
  return true;
}

std::string path(std::string_view system_path) {
  if (system_path.empty() || system_path.front() != '/') return std::string(system_path);
  return root() + std::string(system_path);
}

bool make_parent_dirs(const std::string& mapped_path) {
  auto slash = mapped_path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  return mkdir_p(mapped_path.substr(0, slash));
}

bool make_dirs(std::string_view system_path) { return mkdir_p(path(system_path)); }

}  // namespace kvo::platform

extern "C" const char* kvo_platform_path(const char* system_path, char* out,
                                         unsigned long out_size) {
  if (!system_path || !out || out_size == 0) return nullptr;
  std::string p = kvo::platform::path(system_path);
  // The extra byte is the terminator: a 10-character path needs out_size 11. A path that does not
  // fit is refused, not cut.
  if (p.size() + 1 > out_size) return nullptr;
  std::memcpy(out, p.c_str(), p.size() + 1);
  return out;
}
