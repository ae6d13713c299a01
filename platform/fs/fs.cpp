/*
 * Answers stat and statfs for system paths, first from a table of fakes and otherwise from the
 * real call on the path mapped under the platform root. The fake_ functions fill the table and
 * clear_fake_file_systems empties it, with one mutex guarding both containers. Fakes are looked up
 * by the system path as given, before mapping, so a query must spell it exactly as it was
 * registered.
 */
#include "platform/fs/fs.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/platform_root.h"

namespace kvo::platform {
namespace {

struct FakeFs {
  uint64_t block_size, blocks, available;
};

struct Fakes {
  std::mutex mutex;
  std::set<std::string> block_devices;
  std::map<std::string, FakeFs> file_systems;
};

// Built on first use, so a fake may be registered even while other static objects are still being
// set up.
Fakes& fakes() {
  static Fakes f;
  return f;
}

}  // namespace

void fake_block_device(const std::string& system_path) {
  std::lock_guard<std::mutex> lock(fakes().mutex);
  fakes().block_devices.insert(system_path);
}

void fake_file_system(const std::string& system_path, uint64_t block_size, uint64_t blocks,
                      uint64_t blocks_available) {
  std::lock_guard<std::mutex> lock(fakes().mutex);
  // A second call for the same path replaces the earlier figures.
  fakes().file_systems[system_path] = {block_size, blocks, blocks_available};
}

void clear_fake_file_systems() {
  std::lock_guard<std::mutex> lock(fakes().mutex);
  fakes().block_devices.clear();
  fakes().file_systems.clear();
}

}  // namespace kvo::platform

using kvo::platform::fakes;

extern "C" int kvo_dev_stat(const char* system_path, struct stat* st) {
  if (!system_path || !st) {
    errno = EFAULT;
    return -1;
  }
  {
    // The inner block releases the lock before the real stat below, which may be slow.
    std::lock_guard<std::mutex> lock(fakes().mutex);
    if (fakes().block_devices.count(system_path)) {
      std::memset(st, 0, sizeof *st);
      // The type and mode bits are the only fields filled in; the others stay zero.
      st->st_mode = S_IFBLK | 0660;
      return 0;
    }
  }
  return ::stat(kvo::platform::path(system_path).c_str(), st);
}

extern "C" int kvo_dev_statfs(const char* system_path, struct statfs* st) {
  if (!system_path || !st) {
    errno = EFAULT;
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(fakes().mutex);
    auto it = fakes().file_systems.find(system_path);
    if (it != fakes().file_systems.end()) {
      std::memset(st, 0, sizeof *st);
      st->f_bsize = static_cast<decltype(st->f_bsize)>(it->second.block_size);
      st->f_blocks = it->second.blocks;
      // One figure serves both as free and as available blocks, so no reserved share shows up.
      st->f_bfree = it->second.available;
      st->f_bavail = it->second.available;
      return 0;
    }
  }
  return ::statfs(kvo::platform::path(system_path).c_str(), st);
}
