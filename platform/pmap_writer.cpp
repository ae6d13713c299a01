#include "platform/pmap_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "platform/platform_root.h"

namespace kvo::platform::pmap {
namespace {

constexpr const char* kFile = "/proc/pmap";
constexpr uint64_t kMiB = 1024 * 1024;

std::mutex g_mutex;
std::vector<Region> g_regions;

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 31) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '\0';
  });
}

bool overlaps(uint64_t base, uint64_t size, std::string_view except) {
  for (const Region& r : g_regions) {
    if (r.name == except) continue;
    if (base < uint64_t{r.base} + r.size && uint64_t{r.base} < base + size) return true;
  }
  return false;
}

// Rewrites the file from the list, atomically (readers see the old or the new).
bool write_locked() {
  std::string file = path(kFile);
  if (!make_parent_dirs(file)) return false;
  std::vector<Region> sorted = g_regions;
  std::sort(sorted.begin(), sorted.end(),
            [](const Region& a, const Region& b) { return a.base < b.base; });
  std::string tmp = file + ".tmp." + std::to_string(::getpid());
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "base_addr  size       name\n");
  for (const Region& r : sorted)
    std::fprintf(f, "0x%08x 0x%08x %s\n", r.base, r.size, r.name.c_str());
  bool ok = std::fclose(f) == 0;
  if (ok && std::rename(tmp.c_str(), file.c_str()) == 0) return true;
  std::remove(tmp.c_str());
  return false;
}

void set_locked(std::string_view name, uint32_t base, uint32_t size) {
  for (Region& r : g_regions) {
    if (r.name == name) {
      r.base = base;
      r.size = size;
      return;
    }
  }
  g_regions.push_back(Region{std::string(name), base, size});
}

}  // namespace

bool add_region(std::string_view name, uint32_t base, uint32_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string n(name);
  if (!valid_name(name) || size == 0 || uint64_t{base} + size > (uint64_t{1} << 32)) {
    std::printf("[PMAP] region '%s' (0x%08x 0x%08x) refused\n", n.c_str(), base, size);
    return false;
  }
  if (overlaps(base, size, name)) {
    std::printf("[PMAP] region '%s' (0x%08x 0x%08x) overlaps another region\n", n.c_str(), base,
                size);
    return false;
  }
  set_locked(name, base, size);
  if (!write_locked()) std::printf("[PMAP] cannot write %s\n", kFile);
  return true;
}

std::optional<Region> reserve(std::string_view name, uint32_t size, uint32_t floor) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!valid_name(name) || size == 0) return std::nullopt;
  uint64_t rounded = (uint64_t{size} + kMiB - 1) / kMiB * kMiB;
  for (const Region& r : g_regions) {
    if (r.name == name && r.size >= size) return r;
  }
  uint64_t base = floor;
  for (const Region& r : g_regions) {
    if (r.name != name) base = std::max<uint64_t>(base, uint64_t{r.base} + r.size);
  }
  base = (base + kMiB - 1) / kMiB * kMiB;
  if (base + rounded > (uint64_t{1} << 32)) return std::nullopt;
  set_locked(name, static_cast<uint32_t>(base), static_cast<uint32_t>(rounded));
  if (!write_locked()) std::printf("[PMAP] cannot write %s\n", kFile);
  return Region{std::string(name), static_cast<uint32_t>(base), static_cast<uint32_t>(rounded)};
}

std::optional<Region> find(std::string_view name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const Region& r : g_regions) {
    if (r.name == name) return r;
  }
  return std::nullopt;
}

std::optional<Region> containing(uint64_t address, uint64_t length) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const Region& r : g_regions) {
    if (address >= r.base && length <= r.size && address - r.base <= r.size - length) return r;
  }
  return std::nullopt;
}

std::vector<Region> regions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_regions;
}

void reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_regions.clear();
  std::remove(path(kFile).c_str());
}

}  // namespace kvo::platform::pmap
