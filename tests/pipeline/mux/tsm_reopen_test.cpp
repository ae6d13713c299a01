/*
 * Writes transport streams through tsm_api, closes them, opens the same path again with
 * TSM_FLAG_REOPEN and checks that the second session carries on from the first. Calls run in the
 * order open, add program, add streams, write, close; the handle from open goes into the later
 * calls, and a file is read back only after its last close. The checks cover the recovered program
 * list, the continuity counters, the PAT version, a file with no tables and a path with no file.
 */
#include <gtest/gtest.h>

#include <map>

#include "pipeline/mux/tsm_api.h"
#include "tests/pipeline/mux/ts_reader.h"
#include "tests/support/platform_root.h"

namespace {

using namespace kvo::mux::test;

void* open_muxer(const std::string& path, uint32_t flags, tsm_open_output* out) {
  tsm_open_record rec{};
  rec.file_name = path.c_str();
  rec.flags = flags;
  tsm_default_ops(&rec.mem, &rec.file);
  *out = {};
  // Only a return of 1 counts as success; anything else becomes a null handle, which the tests
  // assert on.
  return tsm_api(TSM_OP_OPEN, nullptr, &rec, out) == 1 ? out->handle : nullptr;
}

// Units are spaced 33 apart from t0, so 7 units from 0 end at 198. ASSERT_EQ in a void helper
// leaves only the helper; the calling test runs on after a failed write.
void write_units(void* h, uint32_t stream, int count, uint32_t t0, size_t size) {
  std::vector<uint8_t> unit(size, 0x5A);
  for (int i = 0; i < count; ++i) {
    tsm_write_record w{
        stream, static_cast<uint32_t>(unit.size()), unit.data(), {t0 + 33u * i, t0, 0}};
    tsm_write_output o{};
    ASSERT_EQ(tsm_api(TSM_OP_WRITE_FRAME, h, &w, &o), 1);
  }
}

// Every PID's payload packets count up by one, mod 16, over the whole file.
void expect_continuous(const std::vector<uint8_t>& file) {
  std::map<uint16_t, int> last;
  for (const TsPacket& p : packets(file)) {
    // Null packets and packets without payload (low adaptation bit clear) are left out, since the
    // counter advances only with payload.
    if (p.pid() == 0x1FFF || !(p.afc() & 1)) continue;
    auto it = last.find(p.pid());
    if (it != last.end()) {
      EXPECT_EQ(p.cc(), (it->second + 1) % 16) << "PID " << p.pid();
    }
    // Stored even after a mismatch, so one gap gives one failure. After 15 the next value must be
    // 0.
    last[p.pid()] = p.cc();
  }
}

TEST(TsMuxerReopen, AppendedPacketsContinueEveryCounter) {
  std::string path = kvo::test::root() + "/rec.ts";
  tsm_open_output out;
  void* h = open_muxer(path, TSM_FLAG_PCR_STREAM, &out);
  ASSERT_NE(h, nullptr);
  tsm_index_output idx{};
  ASSERT_EQ(tsm_api(TSM_OP_ADD_PROGRAM, h, nullptr, &idx), 1);
  tsm_stream_record v{1, 27, 1, {0}, 0}, a{1, 15, 1, {'p', 'o', 'r', 0}, 7};
  ASSERT_EQ(tsm_api(TSM_OP_ADD_STREAM, h, &v, &idx), 1);
  ASSERT_EQ(tsm_api(TSM_OP_ADD_STREAM, h, &a, &idx), 1);
  write_units(h, 1, 7, 0, 1000);
  write_units(h, 2, 5, 10, 300);
  tsm_pcr_record pcr{1, 0, 12345, 0, 0};
  ASSERT_EQ(tsm_api(TSM_OP_WRITE_PCR, h, &pcr, nullptr), 1);
  tsm_api(TSM_OP_CLOSE, h, nullptr, nullptr);

  h = open_muxer(path, TSM_FLAG_PCR_STREAM | TSM_FLAG_REOPEN, &out);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(out.program_count, 1u);
  ASSERT_EQ(out.programs[0].stream_count, 2u);
  EXPECT_EQ(out.programs[0].streams[0].stream_index, 1u);
  EXPECT_EQ(out.programs[0].streams[0].stream_type, 27u);
  EXPECT_EQ(out.programs[0].streams[0].time, 33u * 6) << "from the trailer";
  EXPECT_EQ(out.programs[0].streams[1].stream_type, 15u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.programs[0].streams[1].info_bytes), 3),
            "por");
  write_units(h, 1, 4, 500, 700);
  write_units(h, 2, 3, 510, 200);
  // A program added after the reopen gets the next number and PMT PID.
  ASSERT_EQ(tsm_api(TSM_OP_ADD_PROGRAM, h, nullptr, &idx), 1);
  EXPECT_EQ(idx.index, 2u);
  tsm_stream_record b{2, 3, 0, {0}, 0};
  ASSERT_EQ(tsm_api(TSM_OP_ADD_STREAM, h, &b, &idx), 1);
  // Stream numbers run on across programs: 1 and 2 belong to the first, so this one is 3.
  EXPECT_EQ(idx.index, 3u);
  write_units(h, 3, 1, 600, 10);
  tsm_api(TSM_OP_CLOSE, h, nullptr, nullptr);

  auto file = read_all(path);
  expect_continuous(file);
  auto all = packets(file);
  int pats = 0, second_pmt = 0;
  int last_version = -1;
  for (const TsPacket& p : all) {
    if (p.pid() == 0) {
      ++pats;
      // Byte 10 follows the packet header (4), pointer (1), table id (1), length (2) and stream id
      // (2). The version sits in bits 1 to 5: for 0xC5, the shift gives 0x62 and the mask gives 2.
      last_version = (p.b[10] >> 1) & 0x1F;
    }
    if (p.pid() == 0x101) ++second_pmt;
  }
  EXPECT_EQ(pats, 3) << "at the start, after the reopen, after the new program";
  EXPECT_EQ(last_version, 2);
  EXPECT_EQ(second_pmt, 1);
}

TEST(TsMuxerReopen, AFileWithoutTablesStartsAfreshAndAppends) {
  std::string path = kvo::test::root() + "/junk.ts";
  // Each packet has a valid sync byte 0x47 but PID 0x747, so there is no PAT on PID 0 to recover
  // programs from.
  kvo::test::write_file("/junk.ts", std::string(188 * 3, '\x47'));
  tsm_open_output out;
  void* h = open_muxer(path, TSM_FLAG_REOPEN, &out);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(out.program_count, 0u);
  tsm_index_output idx{};
  ASSERT_EQ(tsm_api(TSM_OP_ADD_PROGRAM, h, nullptr, &idx), 1);
  EXPECT_EQ(idx.index, 1u);
  tsm_api(TSM_OP_CLOSE, h, nullptr, nullptr);
  EXPECT_EQ(read_all(path).size(), 188u * 4) << "old bytes kept, trailer appended";
}

TEST(TsMuxerReopen, AMissingFileIsCreated) {
  std::string path = kvo::test::root() + "/new.ts";
  tsm_open_output out;
  void* h = open_muxer(path, TSM_FLAG_REOPEN, &out);
  ASSERT_NE(h, nullptr);
  tsm_api(TSM_OP_CLOSE, h, nullptr, nullptr);
}

}  // namespace
