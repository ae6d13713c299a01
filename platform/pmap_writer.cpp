/*
 * Keeps the list of named memory regions and mirrors it into a text file after changes. add_region
 * and add_regions take fixed places, reserve picks one above the others, and they share
 * set_locked, which moves a known name or appends a new one. g_mutex is held across both the
 * change and the file write, so the file cannot end up with an older list than memory. Functions
 * ending in _locked expect the caller to hold it.
 */
#include "platform/pmap_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "platform/file_replace.h"
#include "platform/platform_root.h"

namespace kvo::platform::pmap {
namespace {

constexpr const char* kFile = "/proc/pmap";
constexpr uint64_t kMiB = 1024 * 1024;

std::mutex g_mutex;
std::vector<Region> g_regions;

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 31) return false;
  // White space in a name would break the columns of the file's lines.
  return std::none_of(name.begin(), name.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '\0';
  });
}

bool overlaps(uint64_t base, uint64_t size, std::string_view except) {
  for (const Region& r : g_regions) {
    // A region being moved may overlap its own former place.
    if (r.name == except) continue;
    // Ends are exclusive, so touching regions do not overlap. The sums are 64-bit because a region
    // may end exactly at 4 GiB: 0xf0000000 + 0x10000000 would be 0 in 32 bits.
    if (base < uint64_t{r.base} + r.size && uint64_t{r.base} < base + size) return true;
  }
  return false;
}

// Rewrites the file from the list, atomically (readers see the old or the new).
bool write_locked() {
  // Sorts a copy by base; the list itself keeps the order of insertion.
  std::vector<Region> sorted = g_regions;
  std::sort(sorted.begin(), sorted.end(),
            [](const Region& a, const Region& b) { return a.base < b.base; });
  std::string text = "base_addr  size       name\n";
  // Holds only the two numbers, 22 characters; the name is appended separately and needs no room
  // here.
  char line[64];
  for (const Region& r : sorted) {
    std::snprintf(line, sizeof line, "0x%08x 0x%08x ", r.base, r.size);
    text += line;
    text += r.name;
    text += '\n';
  }
  return replace_file(path(kFile), text);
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

namespace {

bool add_locked(std::string_view name, uint32_t base, uint32_t size) {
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
  return true;
}

// A failed write is only logged: the region stays listed and the caller still gets success.
void write_or_log_locked() {
  if (!write_locked()) std::printf("[PMAP] cannot write %s\n", kFile);
}

}  // namespace

bool add_region(std::string_view name, uint32_t base, uint32_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!add_locked(name, base, size)) return false;
  write_or_log_locked();
  return true;
}

std::vector<std::string> add_regions(const std::vector<Region>& list) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> refused;
  for (const Region& r : list) {
    if (!add_locked(r.name, r.base, r.size)) refused.push_back(r.name);
  }
  // Skips the write when nothing was accepted, which covers an empty list too.
  if (refused.size() < list.size()) write_or_log_locked();
  return refused;
}

std::optional<Region> reserve(std::string_view name, uint32_t size, uint32_t floor) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!valid_name(name) || size == 0) return std::nullopt;
  // Rounds up to whole MiB: 0x180000 becomes 0x200000.
  uint64_t rounded = (uint64_t{size} + kMiB - 1) / kMiB * kMiB;
  for (const Region& r : g_regions) {
    // Compares with the size asked for, not the rounded one, so a fixed region of odd size can
    // also satisfy the request without moving.
    if (r.name == name && r.size >= size) return r;
  }
  uint64_t base = floor;
  for (const Region& r : g_regions) {
    // The name's own old place is left out, since it is given up when the region has to grow.
    if (r.name != name) base = std::max<uint64_t>(base, uint64_t{r.base} + r.size);
  }
  base = (base + kMiB - 1) / kMiB * kMiB;
  // Ending exactly at 4 GiB is still allowed. Nothing has been changed yet when this gives up.
  if (base + rounded > (uint64_t{1} << 32)) return std::nullopt;
  set_locked(name, static_cast<uint32_t>(base), static_cast<uint32_t>(rounded));
  write_or_log_locked();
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
    // Written without address + length, which could wrap. The length test comes before the
    // subtraction so that r.size - length cannot go below zero. With base 0x1000 and size 0x100,
    // address 0x10c0 and length 0x40 just fit: 0xc0 <= 0xc0.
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
