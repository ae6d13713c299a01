// Builds caption PES data fields for the parser tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace captest {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes u24(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

inline Bytes unit(uint8_t parameter, const Bytes& body) {
  return cat({{0x1F, parameter}, u24(static_cast<uint32_t>(body.size())), body});
}

// One language entry: tag 0, DMF 0, the code, format, TCS 0, roll-up mode.
inline Bytes language(const char* code = "jpn", uint8_t format = 8, uint8_t rollup = 0,
                      uint8_t tag = 0) {
  return {uint8_t((tag << 5) | 0x10), uint8_t(code[0]), uint8_t(code[1]), uint8_t(code[2]),
          uint8_t((format << 4) | (rollup & 3))};
}

inline Bytes management(std::initializer_list<Bytes> languages, const Bytes& units = {}) {
  Bytes out = {0x3F, static_cast<uint8_t>(languages.size())};
  for (const auto& l : languages) out.insert(out.end(), l.begin(), l.end());
  auto loop = u24(static_cast<uint32_t>(units.size()));
  out.insert(out.end(), loop.begin(), loop.end());
  out.insert(out.end(), units.begin(), units.end());
  return out;
}

inline Bytes statement(const Bytes& units) {
  return cat({{0x3F}, u24(static_cast<uint32_t>(units.size())), units});
}

// A data group: id (6 bits: group type | data type), then its data and a CRC.
inline Bytes group(uint8_t id, const Bytes& data) {
  return cat({{uint8_t(id << 2), 0, 0, uint8_t(data.size() >> 8), uint8_t(data.size())},
              data,
              {0x12, 0x34}});
}

inline Bytes pes(std::initializer_list<Bytes> groups, uint8_t identifier = 0x80) {
  Bytes out = {identifier, 0xFF, 0xF0};
  for (const auto& g : groups) out.insert(out.end(), g.begin(), g.end());
  return out;
}

}  // namespace captest
