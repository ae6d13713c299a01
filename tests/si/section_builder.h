// Builds sections for the tests: header, payload, section_length and CRC.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "si/section_collector.h"

namespace kvo::si::test {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes u16(unsigned v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// A descriptor: tag, length, body.
inline Bytes desc(uint8_t tag, const Bytes& body) {
  Bytes d{tag, static_cast<uint8_t>(body.size())};
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

// A 12-bit loop length (4 reserved bits set) followed by the loop.
inline Bytes loop12(const Bytes& loop) {
  Bytes d{static_cast<uint8_t>(0xF0 | ((loop.size() >> 8) & 0x0F)),
          static_cast<uint8_t>(loop.size())};
  d.insert(d.end(), loop.begin(), loop.end());
  return d;
}

inline void append_crc(Bytes& s) {
  uint32_t crc = section_crc32(s);
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

// A section with the long header; section_length covers payload and CRC.
inline Bytes long_section(uint8_t tid, uint16_t ext, uint8_t version, uint8_t sn, uint8_t lsn,
                          const Bytes& payload, bool current = true) {
  size_t len = 5 + payload.size() + 4;
  Bytes s{tid, static_cast<uint8_t>(0xB0 | ((len >> 8) & 0x0F)), static_cast<uint8_t>(len)};
  s.push_back(static_cast<uint8_t>(ext >> 8));
  s.push_back(static_cast<uint8_t>(ext));
  s.push_back(static_cast<uint8_t>(0xC0 | ((version & 0x1F) << 1) | (current ? 1 : 0)));
  s.push_back(sn);
  s.push_back(lsn);
  s.insert(s.end(), payload.begin(), payload.end());
  append_crc(s);
  return s;
}

// A section with the short header (TDT, TOT, RST); crc adds a CRC_32.
inline Bytes short_section(uint8_t tid, const Bytes& payload, bool crc) {
  size_t len = payload.size() + (crc ? 4 : 0);
  Bytes s{tid, static_cast<uint8_t>(0x70 | ((len >> 8) & 0x0F)), static_cast<uint8_t>(len)};
  s.insert(s.end(), payload.begin(), payload.end());
  if (crc) append_crc(s);
  return s;
}

// A PMT stream entry.
inline Bytes pmt_stream(uint8_t type, uint16_t pid, const Bytes& descriptors) {
  return cat({{type, static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid)},
              loop12(descriptors)});
}

// An EIT event entry (times as BCD bytes).
inline Bytes eit_event(uint16_t id, uint16_t mjd, Bytes start_bcd, Bytes dur_bcd,
                       const Bytes& descriptors) {
  Bytes e = cat({u16(id), u16(mjd), start_bcd, dur_bcd});
  Bytes l = loop12(descriptors);
  l[0] = static_cast<uint8_t>((l[0] & 0x0F) | 0x00);  // running_status 0, free_CA 0
  return cat({e, l});
}

}  // namespace kvo::si::test
