// A small section collector: reassembles PSI/SI sections from 188-byte
// transport-stream packets, one assembly per PID, and hands over only
// sections whose CRC_32 checks (tables without CRC: TDT, RST, and short
// sections are passed as they are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace kvo::si {

uint32_t section_crc32(std::span<const uint8_t> bytes);

// Whether a section carries a CRC_32: all but TDT, RST, ST and DIT (the short
// TOT does).
bool section_has_crc(const uint8_t* section);

// Splits a buffer of sections laid back to back. Stops at 0xFF stuffing or
// at a section that runs past the end.
std::vector<std::span<const uint8_t>> split_sections(std::span<const uint8_t> bytes);

class SectionCollector {
 public:
  using Sink = std::function<void(uint16_t pid, std::span<const uint8_t> section)>;
  explicit SectionCollector(Sink sink) : sink_(std::move(sink)) {}

  // Feeds one packet; packets that are not 188 bytes with sync 0x47 are dropped.
  void feed_packet(std::span<const uint8_t> packet);
  // Feeds a TS buffer, resynchronising on the sync byte; returns how many
  // bytes it used (the rest, under one packet, may lead the next buffer).
  size_t feed(std::span<const uint8_t> ts);

  size_t crc_errors() const { return crc_errors_; }
  size_t sections() const { return sections_; }

 private:
  struct Assembly {
    std::vector<uint8_t> data;
    bool active = false;
    int last_cc = -1;
    bool pes = false;  // the PID carries PES packets, not sections
  };
  void take(uint16_t pid, Assembly& a, const uint8_t* p, size_t n, bool start);
  void emit(uint16_t pid, Assembly& a);

  Sink sink_;
  std::map<uint16_t, Assembly> pids_;
  size_t crc_errors_ = 0;
  size_t sections_ = 0;
};

}  // namespace kvo::si
