// A small reader of the muxer's output for the tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvo::mux::test {

// A view into the bytes given to packets(): it owns nothing, so the vector holding the file must
// outlive it.
struct TsPacket {
  const uint8_t* b;
  uint16_t pid() const { return static_cast<uint16_t>(((b[1] & 0x1F) << 8) | b[2]); }
  bool start() const { return (b[1] & 0x40) != 0; }
  int afc() const { return (b[3] >> 4) & 3; }
  int cc() const { return b[3] & 0x0F; }
  // -1 means no adaptation field, which differs from 0, a field made of its length byte alone.
  int af_length() const { return (afc() & 2) ? b[4] : -1; }
  // A field of length 0 has no flags byte, so the length is tested before b[5] is read.
  bool has_pcr() const { return (afc() & 2) && b[4] > 0 && (b[5] & 0x10); }
  uint64_t pcr_base() const {
    const uint8_t* p = b + 6;
    return (uint64_t(p[0]) << 25) | (uint64_t(p[1]) << 17) | (uint64_t(p[2]) << 9) |
           (uint64_t(p[3]) << 1) | (p[4] >> 7);
  }
  int payload_offset() const { return (afc() & 2) ? 5 + b[4] : 4; }
};

inline std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<TsPacket> packets(const std::vector<uint8_t>& file, int size = 188,
                                     int prefix = 0) {
  std::vector<TsPacket> out;
  // size includes the prefix: 192 with prefix 4 lands on the sync bytes. An incomplete packet at
  // the end is dropped.
  for (size_t at = 0; at + size <= file.size(); at += size)
    out.push_back({file.data() + at + prefix});
  return out;
}

inline uint64_t pts_of(const uint8_t* p) {
  return (uint64_t(p[0] & 0x0E) << 29) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] & 0xFE) << 14) |
         (uint64_t(p[3]) << 7) | (p[4] >> 1);
}

}  // namespace kvo::mux::test
