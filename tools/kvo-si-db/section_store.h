// The PSI/SI sections of an input in input order, each distinct section (the
// same PID and the same bytes) held once: a broadcast that repeats its tables
// takes the memory of one round of them, whatever the input's length. What
// grows with the input is one 4-byte index per section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace kvo::tools {

struct StoredSection {
  uint16_t pid = 0;
  std::vector<uint8_t> bytes;
};

class SectionStore {
 public:
  // Appends a section to the sequence; its bytes are copied only when no
  // section held already has the same PID and bytes.
  void add(uint16_t pid, std::span<const uint8_t> bytes);

  // Sections in the sequence (repeats counted) and distinct ones held.
  size_t size() const { return order_.size(); }
  size_t distinct() const { return held_.size(); }
  bool empty() const { return order_.empty(); }

  // Calls f(const StoredSection&) for each section of the sequence in input
  // order, a repeated section as often as it came.
  template <typename F>
  void for_each(F&& f) const {
    for (uint32_t index : order_) f(held_[index]);
  }

 private:
  std::vector<StoredSection> held_;
  std::unordered_multimap<uint64_t, uint32_t> by_hash_;  // hash of PID and bytes -> held_
  std::vector<uint32_t> order_;
};

}  // namespace kvo::tools
