// The tool's section collector: reassembly from TS packets with CRC checks.
#include <gtest/gtest.h>

#include <vector>

#include "si/section_collector.h"
#include "tests/si/section_builder.h"

using namespace kvo::si::test;

namespace {

// Packetises sections on one PID (pointer field on the first packet of each
// unit), 0xFF stuffing at the end.
std::vector<Bytes> packetise(const Bytes& payload, uint16_t pid) {
  std::vector<Bytes> out;
  size_t pos = 0;
  int cc = 0;
  bool first = true;
  // The test on first makes an empty payload still produce one packet.
  while (pos < payload.size() || first) {
    // Filled with 0xFF beforehand, so whatever the payload does not cover is already stuffing.
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((first ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid);
    // The low four bits are the continuity counter, which wraps from 15 to 0. The collector needs
    // it to notice lost and repeated packets.
    p[3] = static_cast<uint8_t>(0x10 | (cc++ & 0x0F));
    size_t at = 4;
    if (first) p[at++] = 0;  // pointer field
    // The first packet has room for 183 bytes, because of the pointer field, and later ones for
    // 184. The 415-byte section of the table test is split into 183, 184 and 48.
    size_t n = std::min(payload.size() - pos, 188 - at);
    std::copy(payload.begin() + static_cast<long>(pos),
              payload.begin() + static_cast<long>(pos + n), p.begin() + static_cast<long>(at));
    pos += n;
    first = false;
    out.push_back(p);
  }
  return out;
}

struct Result {
  std::vector<Bytes> sections;
  size_t crc_errors;
};

Result collect(const std::vector<Bytes>& packets) {
  Result r;
  kvo::si::SectionCollector c(
      [&](uint16_t, std::span<const uint8_t> s) { r.sections.emplace_back(s.begin(), s.end()); });
  for (const auto& p : packets) c.feed_packet(p);
  r.crc_errors = c.crc_errors();
  return r;
}

TEST(SiSectionCollector, ReassemblyTable) {
  Bytes big = long_section(0x42, 1, 0, 0, 0,
                           cat({u16(1), {0xFF}, Bytes(400, 0x00)}));  // spans three packets
  Bytes small1 = long_section(0x00, 1, 0, 0, 0, cat({u16(1), u16(0xE100)}));
  Bytes small2 = long_section(0x00, 2, 0, 0, 0, cat({u16(1), u16(0xE100)}));
  Bytes bad_crc = small1;
  // Changes only the last CRC byte, so the length stays right and the section is still gathered
  // whole before it is rejected.
  bad_crc.back() ^= 0xFF;

  auto big_packets = packetise(big, 0x11);
  auto lost = big_packets;
  // Removes the middle packet. The gap in the counter drops the section before its CRC is checked,
  // hence no CRC error in the table.
  lost.erase(lost.begin() + 1);
  auto duplicated = big_packets;
  // Repeats the middle packet with the same counter value, which marks it as a duplicate and not
  // as new data.
  duplicated.insert(duplicated.begin() + 1, duplicated[1]);

  struct Case {
    const char* name;
    std::vector<Bytes> packets;
    size_t sections;
    size_t crc_errors;
  };
  const Case cases[] = {
      {"one section over three packets", big_packets, 1, 0},
      {"two sections in one packet", packetise(cat({small1, small2}), 0), 2, 0},
      {"damaged CRC", packetise(bad_crc, 0), 0, 1},
      {"lost packet drops the section", lost, 0, 0},
      {"repeated packet is ignored", duplicated, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = collect(c.packets);
    EXPECT_EQ(r.sections.size(), c.sections);
    EXPECT_EQ(r.crc_errors, c.crc_errors);
  }
  Result r = collect(big_packets);
  ASSERT_EQ(r.sections.size(), 1u);
  // The table checks counts only; this compares the reassembled bytes.
  EXPECT_EQ(r.sections[0], big);
}

TEST(SiSectionCollector, SplitStopsAtStuffingAndShortTails) {
  Bytes a = long_section(0x00, 1, 0, 0, 0, {});
  Bytes b = long_section(0x02, 1, 0, 0, 0, cat({u16(0xE100), loop12({})}));
  Bytes all = cat({a, b, {0xFF, 0xFF}});
  EXPECT_EQ(kvo::si::split_sections(all).size(), 2u);
  // Leaves the whole first section, 12 bytes, and 5 bytes of the second, which is too little for
  // the length in its header.
  Bytes cut(all.begin(), all.begin() + static_cast<long>(a.size() + 5));
  EXPECT_EQ(kvo::si::split_sections(cut).size(), 1u);
  // Holds because the CRC is appended with its high byte first.
  EXPECT_EQ(kvo::si::section_crc32(a), 0u) << "a whole section checks to zero";
}

}  // namespace
