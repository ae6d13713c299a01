/*
 * Keeps the input order as a list of indexes into the held sections: add hashes PID and bytes,
 * compares only sections sharing that hash, and stores a copy only if none is equal.
 */
#include "tools/kvo-si-db/section_store.h"

#include <algorithm>

namespace kvo::tools {
namespace {

// FNV-1a over the PID and the bytes.
uint64_t section_hash(uint16_t pid, std::span<const uint8_t> bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  const auto step = [&h](uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  step(static_cast<uint8_t>(pid >> 8));
  step(static_cast<uint8_t>(pid));
  for (uint8_t b : bytes) step(b);
  return h;
}

}  // namespace

void SectionStore::add(uint16_t pid, std::span<const uint8_t> bytes) {
  const uint64_t hash = section_hash(pid, bytes);
  const auto [first, last] = by_hash_.equal_range(hash);
  // Equal hashes do not prove equal sections, so PID and bytes are compared too. Input A, B, A
  // leaves order_ as 0, 1, 0 with two sections held.
  for (auto it = first; it != last; ++it) {
    const StoredSection& s = held_[it->second];
    if (s.pid == pid && std::equal(s.bytes.begin(), s.bytes.end(), bytes.begin(), bytes.end())) {
      order_.push_back(it->second);
      return;
    }
  }
  const auto index = static_cast<uint32_t>(held_.size());
  held_.push_back({pid, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  by_hash_.emplace(hash, index);
  order_.push_back(index);
}

}  // namespace kvo::tools
