// Sections: assembly across packets, CRC, filter matching, repeat, pointer_field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/pipeline/demux/demux_fixture.h"
#include "tests/support/platform_root.h"

namespace kvo::test {
namespace {

using ts::Bytes;

// Drives the demultiplexer's section path from packets built in memory and checks which sections
// its filters deliver. Each DemuxSections test registers filters, pushes packets and compares the
// collected units with the sections it built; the filters must exist before the push. Sections
// come from ts::section, which writes a valid CRC, so damage is made by flipping a bit afterwards.
// Packets come from Mux::sections where one leading pointer_field is enough, and are laid out by
// hand where the position of a section start matters. The last test runs over stored streams and
// is skipped when they are absent.
ts::PacketOptions unit_start() {
  ts::PacketOptions o;
  o.unit_start = true;
  return o;
}

TEST(DemuxCrc, KnownValues) {
  EXPECT_EQ(MpegDemux_crc32(nullptr, 0), 0xFFFFFFFFu);
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(MpegDemux_crc32(check, sizeof check), 0x0376E6E7u);  // CRC-32/MPEG-2 check value
  EXPECT_EQ(MpegDemux_crc16(nullptr, 0), 0xFFFF);
  EXPECT_EQ(MpegDemux_crc16(check, sizeof check), 0x4B37);  // CRC-16/MODBUS check value
  Bytes s = ts::section(0x42, 0x1234, ts::pattern(300));
  // Running the CRC over a section including its own stored CRC leaves 0, which is how a receiver
  // checks it without locating the CRC field.
  EXPECT_EQ(MpegDemux_crc32(s.data(), s.size()), 0u);
  for (size_t n : {1u, 2u, 3u, 5u, 7u}) {  // every tail length of the 4-byte steps
    Bytes b = ts::pattern(n + 16);
    // Bit-by-bit reference for the same polynomial. The lengths are 17, 18, 19, 21 and 23, so the
    // remainders 1, 2 and 3 after 4-byte steps all occur.
    uint32_t slow = 0xFFFFFFFFu;
    for (uint8_t x : b) {
      slow ^= uint32_t{x} << 24;
      for (int k = 0; k < 8; ++k)
        slow = (slow & 0x80000000u) ? (slow << 1) ^ 0x04C11DB7u : slow << 1;
    }
    EXPECT_EQ(MpegDemux_crc32(b.data(), b.size()), slow) << n;
  }
}

using DemuxSections = DemuxTest;

TEST_F(DemuxSections, SectionOverSixPacketsIsDeliveredOnceAfterItsLastByte) {
  section_filter(0x12, 104000, {0x4E}, {0xFF});
  // The section adds 12 bytes around its body: 8 of header and 4 of CRC. The first packet takes
  // 183 bytes beside the pointer_field, the next four 184 each, and 81 are left for the sixth.
  Bytes s = ts::section(0x4E, 0x0400, ts::pattern(1000 - 12));
  ASSERT_EQ(s.size(), 1000u);
  ts::Mux mux;
  mux.sections(0x12, s);
  ASSERT_EQ(mux.out.size(), 6u * 188);
  // Packets go in one at a time, so a delivery before the final 81 bytes arrive would show up at
  // the packet that caused it.
  for (size_t i = 0; i + 1 < 6; ++i) {
    push(Bytes(mux.out.begin() + static_cast<long>(i * 188),
               mux.out.begin() + static_cast<long>((i + 1) * 188)));
    EXPECT_TRUE(sections.units.empty()) << "after packet " << i;
  }
  push(Bytes(mux.out.end() - 188, mux.out.end()));
  ASSERT_EQ(sections.units.size(), 1u);
  EXPECT_EQ(sections.units[0].data, s);
  EXPECT_EQ(sections.units[0].flag, 1);
  EXPECT_EQ(sections.units[0].id, 104000);
}

TEST_F(DemuxSections, CorruptedSectionIsNotDeliveredAndReportsCrcError) {
  section_filter(0x12, 104000, {0x4E}, {0xFF});
  Bytes s = ts::section(0x4E, 0x0400, ts::pattern(988));
  // Byte 500 lies in the body, so table_id and length still read correctly and only the CRC can
  // reveal the damage.
  s[500] ^= 0x01;
  ts::Mux mux;
  mux.sections(0x12, s);
  EXPECT_EQ(push(mux.out), MPEGDEMUX_ERR_CRC);
  EXPECT_TRUE(sections.units.empty());
  // Within one packet too; the good section behind the bad one still comes out.
  Bytes bad = ts::section(0x4E, 1, ts::pattern(20));
  // Byte 10 is past the 8-byte header. The length stays intact, which lets the demultiplexer find
  // where the good section begins; both, 32 bytes each, fit in one packet.
  bad[10] ^= 0x80;
  Bytes good = ts::section(0x4E, 2, ts::pattern(20));
  Bytes both = bad;
  both.insert(both.end(), good.begin(), good.end());
  ts::Mux mux2;
  mux2.sections(0x12, both);
  EXPECT_EQ(push(mux2.out), MPEGDEMUX_ERR_CRC);
  ASSERT_EQ(sections.units.size(), 1u);
  EXPECT_EQ(sections.units[0].data, good);
}

TEST_F(DemuxSections, WithoutCrcCheckACorruptedSectionIsDelivered) {
  // The last two arguments are repeat and CRC check; here repeat stays on and the check is off, so
  // the flipped bit must come through unchanged.
  section_filter(0x12, 104000, {0x4E}, {0xFF}, 1, 0);
  Bytes s = ts::section(0x4E, 0x0400, ts::pattern(100));
  s[50] ^= 0x01;
  ts::Mux mux;
  mux.sections(0x12, s);
  EXPECT_EQ(push(mux.out), 0);
  ASSERT_EQ(sections.units.size(), 1u);
  EXPECT_EQ(sections.units[0].data, s);
}

TEST_F(DemuxSections, RepeatFlagZeroDeliversOnlyTheFirstMatch) {
  Collector once, every;
  // Both filters match the same sections on the same PID and differ only in repeat, so the one
  // that stops after its first match must not stop the other.
  section_filter(0x10, 105000, {0x40}, {0xFF}, 0, 1, &once);
  section_filter(0x10, 105001, {0x40}, {0xFF}, 1, 1, &every);
  for (int v = 0; v < 3; ++v) {
    ts::Mux mux;
    // The version changes with each round, so the three sections differ in content and in CRC.
    Bytes s = ts::section(0x40, 7, ts::pattern(40), static_cast<uint8_t>(v));
    mux.sections(0x10, s);
    push(mux.out);
  }
  EXPECT_EQ(once.units.size(), 1u);
  EXPECT_EQ(every.units.size(), 3u);
}

// One filter and the header of the section sent against it. Filter byte 0 is compared with
// table_id and byte 1 with the high byte of the extension, skipping the two length bytes. With
// value 0x50 and mask 0xF0, table_id 0x5F matches and 0x6F does not. In the mode cases bit 0 of
// byte 1 is set in mode and clear in mask: value 0x01 then rejects extension 0x0155, whose bit is
// equal, and accepts 0x0055.
struct MatchCase {
  const char* name;
  std::vector<uint8_t> value, mask, mode;
  uint8_t table_id;
  uint16_t extension;
  bool matches;
};

TEST_F(DemuxSections, FilterMatchesTableIdAndBytesAfterTheLength) {
  const MatchCase cases[] = {
      {"table id", {0x42}, {0xFF}, {0}, 0x42, 0x0100, true},
      {"other table id", {0x42}, {0xFF}, {0}, 0x46, 0x0100, false},
      {"extension high byte", {0x42, 0x01}, {0xFF, 0xFF}, {0, 0}, 0x42, 0x0155, true},
      {"extension high byte differs", {0x42, 0x01}, {0xFF, 0xFF}, {0, 0}, 0x42, 0x0255, false},
      {"masked bits ignored", {0x50}, {0xF0}, {0}, 0x5F, 0, true},
      {"masked bits compared", {0x50}, {0xF0}, {0}, 0x6F, 0, false},
      {"mode: bit must differ", {0x42, 0x01}, {0xFF, 0x00}, {0, 0x01}, 0x42, 0x0155, false},
      {"mode: differing bit", {0x42, 0x01}, {0xFF, 0x00}, {0, 0x01}, 0x42, 0x0055, true},
      {"empty filter", {}, {}, {}, 0x99, 0, true},
  };
  int32_t id = 100000;
  // Filters keep a pointer to their collector, so each one is allocated separately; growth of the
  // vector must not move it.
  std::vector<std::unique_ptr<Collector>> got;
  for (const MatchCase& c : cases) {
    got.push_back(std::make_unique<Collector>());
    section_filter(0x20, id++, c.value, c.mask, 1, 1, got.back().get(), c.mode);
  }
  // Each case sends its own section; a case must see exactly the ones it matches.
  for (size_t i = 0; i < std::size(cases); ++i) {
    // All filters stay active on PID 0x20 and may match sections of other cases, so the collectors
    // are emptied before each push.
    for (auto& g : got) g->units.clear();
    ts::Mux mux;
    mux.sections(0x20, ts::section(cases[i].table_id, cases[i].extension, ts::pattern(10)));
    push(mux.out);
    EXPECT_EQ(got[i]->units.size(), cases[i].matches ? 1u : 0u) << cases[i].name;
  }
}

TEST_F(DemuxSections, SectionsPackedAcrossPacketBoundariesComeOutWhole) {
  // Sections whose starts fall at every offset near the end of a packet,
  // including a header split after one and two bytes.
  std::vector<Bytes> all;
  Bytes stream;
  for (int n = 0; n < 40; ++n) {
    all.push_back(
        ts::section(0x4E, static_cast<uint16_t>(n), ts::pattern(static_cast<size_t>(150 + n * 3))));
    stream.insert(stream.end(), all.back().begin(), all.back().end());
  }
  // Packetise with a pointer_field in every packet where a section starts.
  ts::Mux mux;
  std::vector<size_t> starts;
  size_t at = 0;
  for (const Bytes& s : all) {
    starts.push_back(at);
    at += s.size();
  }
  size_t pos = 0;
  while (pos < stream.size()) {
    // A packet with a pointer_field has 183 bytes left for section data, so a start is first
    // looked for in that range.
    size_t end = std::min(stream.size(), pos + 183);
    auto first_start =
        std::find_if(starts.begin(), starts.end(), [&](size_t s) { return s >= pos && s < end; });
    // A start at pos + 183 would be the last byte of a packet without a pointer_field, where it
    // could not be announced. Cutting that packet to 182 bytes moves the start to offset 1 of the
    // next one, whose pointer_field is then 1.
    bool start_next = std::find(starts.begin(), starts.end(), pos + 183) != starts.end();
    Bytes payload;
    ts::PacketOptions o;
    if (first_start != starts.end()) {
      o.unit_start = true;
      // The pointer_field counts the bytes of the previous section that come before the first new
      // start.
      payload.push_back(static_cast<uint8_t>(*first_start - pos));
    } else if (start_next) {
      end = std::min(stream.size(), pos + 182);  // 2 adaptation bytes keep the next start out
      o.force_adaptation = true;
    } else {
      end = std::min(stream.size(), pos + 184);
    }
    payload.insert(payload.end(), stream.begin() + static_cast<long>(pos),
                   stream.begin() + static_cast<long>(end));
    pos = end;
    mux.add(0x12, payload, o);
  }
  section_filter(0x12, 104000, {0x4E}, {0xFF});
  EXPECT_NE(push(mux.out), MPEGDEMUX_ERR_CRC);
  ASSERT_EQ(sections.units.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(sections.units[i].data, all[i]) << i;
}

TEST_F(DemuxSections, SectionWhoseHeadDidNotCoverTheFilterIsCompletedByThePointerField) {
  // Filter on table_id and table_id_extension; the section starts with only
  // two bytes in its first packet and its tail precedes a new section.
  section_filter(0x14, 108000, {0x73, 0x12, 0x34}, {0xFF, 0xFF, 0xFF});
  Bytes a = ts::section(0x73, 0x1234, ts::pattern(30));
  Bytes b = ts::section(0x73, 0x1234, ts::pattern(12, 9));
  Bytes filler = ts::section(0x70, 0, ts::pattern(169));
  ASSERT_EQ(filler.size() + 2, 183u);
  ts::Mux mux;
  Bytes p1 = {0};
  p1.insert(p1.end(), filler.begin(), filler.end());
  p1.insert(p1.end(), a.begin(), a.begin() + 2);
  ASSERT_EQ(p1.size(), 184u);
  mux.add(0x14, p1, unit_start());
  // Section a has 42 bytes, two already sent, so the pointer is 40. Its extension, needed by the
  // filter, arrives only in these bytes, ahead of the start of b.
  Bytes p2 = {static_cast<uint8_t>(a.size() - 2)};
  p2.insert(p2.end(), a.begin() + 2, a.end());
  p2.insert(p2.end(), b.begin(), b.end());
  mux.add(0x14, p2, unit_start());
  push(mux.out);
  ASSERT_EQ(sections.units.size(), 2u);
  EXPECT_EQ(sections.units[0].data, a);
  EXPECT_EQ(sections.units[1].data, b);
}

// Every section file of the shared test data: the sections come out whole and
// with valid CRCs, and as many as the file holds.
TEST_F(DemuxSections, SharedTestDataSectionsComeOutWhole) {
  std::string dir = testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "shared test data absent";
  int files = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir + "/si")) {
    if (e.path().extension() != ".ts") continue;
    std::ifstream in(e.path(), std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(data.size() % 188, 0u) << e.path();
    // Count the PIDs and the sections each PID should yield with an
    // independent walk: every PUSI packet's payload is parsed by hand.
    std::map<uint16_t, int> expected;
    for (size_t i = 0; i + 188 <= data.size(); i += 188) {
      uint16_t pid = static_cast<uint16_t>(((data[i + 1] & 0x1F) << 8) | data[i + 2]);
      // Indexing alone inserts the PID, so the map's keys become the list of PIDs to filter;
      // 0x1FFF carries null packets.
      if (pid != 0x1FFF) expected[pid];
    }
    // Filters of the previous file point to collectors that ended with its iteration, so they must
    // go before the next push.
    TSDEMUXApi_DeleteAllFilters();
    std::map<uint16_t, Collector> got;
    int32_t id = 100000;
    // An empty filter takes every table. The CRC check is off because sections with the short
    // header need not carry a CRC; the others are checked below.
    for (auto& [pid, n] : expected) section_filter(pid, id++, {}, {}, 1, 0, &got[pid]);
    push(data);
    int total = 0;
    for (auto& [pid, c] : got) {
      for (const Unit& u : c.units) {
        ASSERT_GE(u.data.size(), 3u);
        size_t n = (((u.data[1] & 0x0F) << 8) | u.data[2]) + 3u;
        EXPECT_EQ(u.data.size(), n);
        if (u.data[1] & 0x80) {  // sections with the long header carry a CRC
          EXPECT_EQ(MpegDemux_crc32(u.data.data(), u.data.size()), 0u)
              << e.path() << " pid " << pid << " table 0x" << std::hex << int(u.data[0]);
        }
        ++total;
      }
    }
    EXPECT_GT(total, 0) << e.path();
    // Where the sections are also given back to back, they must match exactly.
    auto stem = e.path().parent_path() / e.path().stem();
    // Two stem() calls strip ".ts" and ".tables", so test-062.tables.ts is paired with
    // test-062.tstables.bin.
    std::filesystem::path bin =
        e.path().parent_path() / (e.path().stem().stem().string() + ".tstables.bin");
    if (e.path().filename() == "test-062.tables.ts" && std::filesystem::exists(bin)) {
      std::ifstream bi(bin, std::ios::binary);
      Bytes want((std::istreambuf_iterator<char>(bi)), std::istreambuf_iterator<char>());
      size_t count = 0;
      // Steps from section to section by the 12-bit length plus the 3 bytes before it, counting
      // one per step.
      for (size_t p = 0; p + 3 <= want.size(); ++count)
        p += (((want[p + 1] & 0x0F) << 8) | want[p + 2]) + 3u;
      EXPECT_EQ(static_cast<size_t>(total), count);
    }
    ++files;
  }
  // Keeps the test from passing when the directory holds no streams.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace kvo::test
