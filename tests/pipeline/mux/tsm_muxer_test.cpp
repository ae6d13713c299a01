/*
 * Drives the muxer through its single entry point, tsm_api, and compares the resulting transport
 * stream with expected bytes, counters and clock values. A typical test opens a file, adds a
 * program and its streams, writes units or PCRs, closes, and only then reads the file back and
 * splits it into packets. Other tests check the error codes and the fixed line numbers recorded
 * for refused calls. The last two exercise the buffered file layer directly, one of them with a
 * fake file that accepts few bytes per call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "pipeline/mux/tsm_api.h"
#include "pipeline/mux/tsm_buffered_file.h"
#include "tests/pipeline/mux/ts_reader.h"
#include "tests/support/platform_root.h"

namespace {

using namespace kvo::mux::test;

// Opens a muxer on a file of the test's root; closes it at the end.
class Muxer {
 public:
  // Does not assert that opening worked, so a test can check ok() itself. The path is kept in a
  // member that outlives the open call.
  explicit Muxer(uint32_t flags = 0, uint32_t format = 0, std::string name = "out.ts")
      : path_(kvo::test::root() + "/" + name) {
    tsm_open_record rec{};
    rec.file_name = path_.c_str();
    rec.packet_format = format;
    rec.flags = flags;
    tsm_default_ops(&rec.mem, &rec.file);
    tsm_open_output out{};
    ok_ = tsm_api(TSM_OP_OPEN, nullptr, &rec, &out) == 1;
    handle_ = out.handle;
  }
  ~Muxer() { close(); }
  bool ok() const { return ok_; }
  void* handle() const { return handle_; }
  const std::string& path() const { return path_; }
  uint32_t add_program() {
    tsm_index_output o{};
    EXPECT_EQ(tsm_api(TSM_OP_ADD_PROGRAM, handle_, nullptr, &o), 1);
    return o.index;
  }
  // Returns the raw result instead of expecting success, since some tests want the refusal. lang
  // must hold at least three characters; no terminator is copied.
  int32_t add_stream(uint32_t program, uint32_t type, uint32_t pcr_flag, uint32_t* index,
                     const char* lang = nullptr) {
    tsm_stream_record s{program, type, pcr_flag, {0, 0, 0, 0}, 0};
    if (lang) std::memcpy(s.info_bytes, lang, 3);
    tsm_index_output o{};
    int32_t r = tsm_api(TSM_OP_ADD_STREAM, handle_, &s, &o);
    if (index) *index = o.index;
    return r;
  }
  // The three values after the data pointer are read by the muxer according to its flags. Here
  // they are the unit's time, the PCR time and the random-access mark; the PTS mode test fills
  // them differently and so builds its own record.
  int32_t write(uint32_t stream, const std::vector<uint8_t>& unit, uint32_t t_ms,
                uint32_t pcr_ms = 0, uint32_t random_access = 0, tsm_write_output* out = nullptr) {
    tsm_write_record w{
        stream, static_cast<uint32_t>(unit.size()), unit.data(), {t_ms, pcr_ms, random_access}};
    tsm_write_output o{};
    int32_t r = tsm_api(TSM_OP_WRITE_FRAME, handle_, &w, &o);
    if (out) *out = o;
    return r;
  }
  int32_t pcr(uint32_t program, uint64_t base, uint32_t ext = 0) {
    // The base is wider than 32 bits, so it travels as a low and a high word.
    tsm_pcr_record p{program, 0, static_cast<uint32_t>(base), static_cast<uint32_t>(base >> 32),
                     ext};
    tsm_write_output o{};
    return tsm_api(TSM_OP_WRITE_PCR, handle_, &p, &o);
  }
  int32_t last_error() const { return tsm_api(TSM_OP_LAST_ERROR, handle_, nullptr, nullptr); }
  // Clearing the handle makes a second call harmless: tests close early to get a complete file
  // with its trailer, and the destructor then has nothing left to do.
  void close() {
    if (handle_) tsm_api(TSM_OP_CLOSE, handle_, nullptr, nullptr);
    handle_ = nullptr;
  }

 private:
  std::string path_;
  bool ok_ = false;
  void* handle_ = nullptr;
};

// The copies still point into the same file bytes, so those must stay alive for the result as
// well.
std::vector<TsPacket> on_pid(const std::vector<TsPacket>& all, uint16_t pid) {
  std::vector<TsPacket> out;
  for (const TsPacket& p : all)
    if (p.pid() == pid) out.push_back(p);
  return out;
}

TEST(TsMuxer, PatBytesAreExact) {
  Muxer m;
  ASSERT_TRUE(m.ok());
  uint32_t prog = m.add_program();
  uint32_t a;
  ASSERT_EQ(m.add_stream(prog, 15, 1, &a), 1);
  ASSERT_EQ(m.write(a, std::vector<uint8_t>(10, 0xAA), 0), 1);
  m.close();
  auto file = read_all(m.path());
  auto pkts = packets(file);
  ASSERT_GE(pkts.size(), 3u);
  // The section starts after the pointer byte at offset 4. Its length 0x0D counts 13 bytes after
  // the first three, 16 in all, CRC included. 0xC3 holds version 1 with the current bit set, and
  // 0xE1 0x00 puts the PMT of program 1 on PID 0x100.
  const uint8_t expected[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x02,
                              0x75, 0xC3, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x00};
  EXPECT_EQ(0, std::memcmp(pkts[0].b, expected, sizeof expected));
  // Running the CRC over a section together with its own stored CRC leaves 0, so the expected
  // checksum need not be spelled out.
  EXPECT_EQ(tsm_crc32(pkts[0].b + 5, 16), 0u) << "CRC over the section";
  // The 16-byte section ends at offset 20; the rest of the packet is filler.
  for (int i = 21; i < 188; ++i) EXPECT_EQ(pkts[0].b[i], 0xFF);
  // The PMT follows on 0x100 with the AAC stream on PID 1020.
  ASSERT_EQ(pkts[1].pid(), 0x100);
  const uint8_t* pmt = pkts[1].b + 5;
  EXPECT_EQ(pmt[0], 0x02);
  EXPECT_EQ(tsm_crc32(pmt, 3 + (((pmt[1] & 0xF) << 8) | pmt[2])), 0u);
  // The fixed part of the PMT takes 12 bytes when there are no program descriptors, so the first
  // stream entry begins here with its type.
  EXPECT_EQ(pmt[12], 15);
  EXPECT_EQ(((pmt[13] & 0x1F) << 8) | pmt[14], 1020);
}

struct StuffingCase {
  uint32_t type;      // stream type
  uint32_t pcr_flag;  // stream added as the PCR carrier
  size_t length;      // unit bytes
  size_t packets;     // expected packets
  int first_af;       // adaptation_field_length of the first packet (-1: none)
  int last_af;        // of the last packet (-1: none)
  int pes_length;     // PES_packet_length
};

class Stuffing : public ::testing::TestWithParam<StuffingCase> {};

// A packet has 184 bytes after its header and the PES header with a PTS takes 14, so the first
// packet holds up to 170 unit bytes and later ones 184. Whatever a unit leaves free must be taken
// up by an adaptation field, never by bytes after the payload.
TEST_P(Stuffing, UnitsFillTheirPacketsExactly) {
  const StuffingCase& c = GetParam();
  Muxer m(TSM_FLAG_PCR_STREAM);
  uint32_t prog = m.add_program(), s;
  ASSERT_EQ(m.add_stream(prog, c.type, c.pcr_flag, &s), 1);
  std::vector<uint8_t> unit(c.length);
  for (size_t i = 0; i < unit.size(); ++i) unit[i] = static_cast<uint8_t>(i * 7);
  tsm_write_output out{};
  ASSERT_EQ(m.write(s, unit, 1000, 900, 0, &out), 1);
  m.close();
  auto file = read_all(m.path());
  auto es = on_pid(packets(file), c.type == 15 ? 1020 : 1010);
  ASSERT_EQ(es.size(), c.packets);
  EXPECT_EQ(out.bytes_written, (2 + c.packets) * 188) << "PAT, PMT and the unit";
  EXPECT_EQ(es.front().af_length(), c.first_af);
  EXPECT_EQ(es.back().af_length(), c.last_af);
  const uint8_t* pes = es[0].b + es[0].payload_offset();
  ASSERT_EQ(pes[0] << 16 | pes[1] << 8 | pes[2], 1);
  // The PES length counts the 8 header bytes that follow it plus the unit, so 100 unit bytes give
  // 108.
  EXPECT_EQ(pes[4] << 8 | pes[5], c.pes_length);
  EXPECT_EQ(pts_of(pes + 9), 1000u * 90 + 135000);
  // Payload bytes come back in order.
  std::vector<uint8_t> back(pes + 14, es[0].b + 188);
  for (size_t i = 1; i < es.size(); ++i)
    back.insert(back.end(), es[i].b + es[i].payload_offset(), es[i].b + 188);
  EXPECT_EQ(back, unit);
  // The counter has four bits, so the longer units wrap it many times.
  for (size_t i = 0; i < es.size(); ++i) EXPECT_EQ(es[i].cc(), static_cast<int>(i % 16));
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, Stuffing,
    ::testing::Values(
        // 100-byte audio unit carrying the PCR: one packet, PCR field stretched.
        StuffingCase{15, 1, 100, 1, 183 - 114, 183 - 114, 108},
        StuffingCase{15, 0, 170, 1, -1, -1, 178},   // fills the first packet exactly
        StuffingCase{15, 0, 169, 1, 0, 0, 177},     // one stuffing byte: a bare length
        StuffingCase{15, 0, 168, 1, 1, 1, 176},     // length and flags
        StuffingCase{15, 0, 171, 2, -1, 182, 179},  // one byte spills over
        StuffingCase{15, 0, 170 + 184, 2, -1, -1, 362},
        StuffingCase{27, 0, 65527, 357, -1, 183 - ((65527 - 170) % 184), 65535},
        StuffingCase{27, 0, 65530, 357, -1, 183 - ((65530 - 170) % 184), 0},
        StuffingCase{27, 0, 70000, 381, -1, 183 - ((70000 - 170) % 184), 0}),
    [](const auto& info) {
      return (info.param.type == 27 ? "video" : "audio") + std::to_string(info.param.length) +
             (info.param.pcr_flag ? "_pcr" : "");
    });

TEST(TsMuxer, AudioUnitCarriesThePcrOfItsTime) {
  Muxer m(TSM_FLAG_PCR_STREAM);
  uint32_t prog = m.add_program(), a;
  ASSERT_EQ(m.add_stream(prog, 15, 1, &a), 1);
  ASSERT_EQ(m.write(a, std::vector<uint8_t>(100), 2000, 1500), 1);
  m.close();
  auto file_es = read_all(m.path());
  auto es = on_pid(packets(file_es), 1020);
  ASSERT_EQ(es.size(), 1u);
  ASSERT_TRUE(es[0].has_pcr());
  // The PCR comes from the second time, 1500 * 90 + 135000 = 270000, and not from the unit's own
  // time of 2000 ms.
  EXPECT_EQ(es[0].pcr_base(), 1500u * 90 + 135000);
}

TEST(TsMuxer, SamePcrTwiceWritesOnePacketAndSharedPidKeepsItsCounter) {
  Muxer m(TSM_FLAG_PCR_STREAM);
  uint32_t prog = m.add_program(), v;
  ASSERT_EQ(m.add_stream(prog, 27, 1, &v), 1);
  // 500 bytes split into 170, 184 and 146.
  ASSERT_EQ(m.write(v, std::vector<uint8_t>(500), 0), 1);  // CC 0..2
  ASSERT_EQ(m.pcr(prog, 90000), 1);
  // The repeated value must add no packet, which is why two PCR packets are expected below from
  // three calls.
  ASSERT_EQ(m.pcr(prog, 90000), 1);
  ASSERT_EQ(m.pcr(prog, 93000), 1);
  ASSERT_EQ(m.write(v, std::vector<uint8_t>(10), 40), 1);
  m.close();
  auto file_pid = read_all(m.path());
  auto pid = on_pid(packets(file_pid), 1010);
  ASSERT_EQ(pid.size(), 3u + 2u + 1u);
  // PCR-only packets repeat the last counter; the next unit continues the sequence.
  EXPECT_EQ(pid[3].afc(), 2);
  // The counter advances only with payload. If these packets raised it, a player would see a gap
  // before the next unit.
  EXPECT_EQ(pid[3].cc(), 2);
  EXPECT_EQ(pid[4].cc(), 2);
  EXPECT_EQ(pid[3].pcr_base(), 90000u);
  EXPECT_EQ(pid[4].pcr_base(), 93000u);
  EXPECT_EQ(pid[5].cc(), 3);
}

TEST(TsMuxer, AddingAProgramLaterRepeatsPsiWithTheNextVersion) {
  Muxer m;
  uint32_t p1 = m.add_program(), a;
  ASSERT_EQ(m.add_stream(p1, 15, 0, &a), 1);
  ASSERT_EQ(m.write(a, std::vector<uint8_t>(10), 0), 1);
  ASSERT_EQ(m.write(a, std::vector<uint8_t>(10), 20), 1);  // no PSI: interval 0
  // The new program makes the PSI due again although the interval is 0, and the PAT version moves
  // from 1 to 2 so that receivers take up the changed table.
  uint32_t p2 = m.add_program(), b;
  ASSERT_EQ(m.add_stream(p2, 3, 0, &b), 1);
  ASSERT_EQ(m.write(b, std::vector<uint8_t>(10), 40), 1);
  m.close();
  auto file = read_all(m.path());
  auto all = packets(file);
  auto pat = on_pid(all, 0);
  ASSERT_EQ(pat.size(), 2u);
  EXPECT_EQ((pat[0].b[10] >> 1) & 0x1F, 1);
  EXPECT_EQ((pat[1].b[10] >> 1) & 0x1F, 2);
  // The version and the packet counter are separate: the second PAT packet on PID 0 has counter 1.
  EXPECT_EQ(pat[1].cc(), 1);
  EXPECT_EQ(on_pid(all, 0x101).size(), 1u) << "PMT of program 2";
  auto second = on_pid(all, 1120);  // stream type 3 in program 2
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].b[second[0].payload_offset() + 3], 0xC0);
}

TEST(TsMuxer, PsiRepeatsAtItsInterval) {
  tsm_open_record rec{};
  std::string path = kvo::test::root() + "/psi.ts";
  rec.file_name = path.c_str();
  rec.psi_interval_ms = 100;
  tsm_default_ops(&rec.mem, &rec.file);
  tsm_open_output out{};
  ASSERT_EQ(tsm_api(TSM_OP_OPEN, nullptr, &rec, &out), 1);
  tsm_index_output idx{};
  tsm_api(TSM_OP_ADD_PROGRAM, out.handle, nullptr, &idx);
  tsm_stream_record s{1, 15, 0, {0}, 0};
  tsm_api(TSM_OP_ADD_STREAM, out.handle, &s, &idx);
  uint8_t unit[4] = {};
  for (uint32_t t = 0; t <= 300; t += 50) {
    tsm_write_record w{1, 4, unit, {t, 0, 0}};
    tsm_write_output o{};
    ASSERT_EQ(tsm_api(TSM_OP_WRITE_FRAME, out.handle, &w, &o), 1);
  }
  tsm_api(TSM_OP_CLOSE, out.handle, nullptr, nullptr);
  // The temporary holding the file lives until the end of this full expression, so the packet
  // pointers are still valid while on_pid reads them.
  EXPECT_EQ(on_pid(packets(read_all(path)), 0).size(), 4u) << "at 0, 100, 200 and 300 ms";
}

TEST(TsMuxer, RefusesBadIndexesAndUnknownStreamTypes) {
  Muxer m;
  uint32_t prog = m.add_program(), s;
  // Programs and streams are numbered from 1, so 0 is as wrong as an index past the last one.
  EXPECT_EQ(m.add_stream(prog + 1, 15, 0, &s), 0);
  EXPECT_EQ(m.last_error(), TSM_ERR_PROGRAM_INDEX);
  EXPECT_EQ(m.add_stream(prog, 0x06, 0, &s), 0) << "private data has no PES stream id here";
  EXPECT_EQ(m.last_error(), TSM_ERR_STREAM_TYPE);
  ASSERT_EQ(m.add_stream(prog, 15, 0, &s), 1);
  // The two refused additions used up no stream number.
  EXPECT_EQ(s, 1u);
  EXPECT_EQ(m.write(0, {1, 2}, 0), 0);
  EXPECT_EQ(m.last_error(), TSM_ERR_STREAM_INDEX);
  EXPECT_EQ(m.write(2, {1, 2}, 0), 0);
  EXPECT_EQ(m.last_error(), TSM_ERR_STREAM_INDEX);
  EXPECT_EQ(m.pcr(0, 1), 0);
  EXPECT_EQ(m.last_error(), TSM_ERR_PROGRAM_INDEX);
  EXPECT_EQ(tsm_api(99, m.handle(), nullptr, nullptr), 0);
  EXPECT_EQ(m.last_error(), TSM_ERR_OPERATION);
  EXPECT_EQ(tsm_api(TSM_OP_CLOSE, nullptr, nullptr, nullptr), 0);
  // With no handle to ask, the error code itself is the return value.
  EXPECT_EQ(tsm_api(TSM_OP_LAST_ERROR, nullptr, nullptr, nullptr), TSM_ERR_NO_HANDLE);
}

TEST(TsMuxer, OpenFailuresAreReported) {
  tsm_open_record rec{};
  rec.file_name = "/nonexistent-dir/x.ts";
  tsm_default_ops(&rec.mem, &rec.file);
  tsm_open_output out{};
  EXPECT_EQ(tsm_api(TSM_OP_OPEN, nullptr, &rec, &out), 0);
  // A failed open yields no handle to keep the error in, so it is read from the globals.
  EXPECT_EQ(g_tsm_lLastError, TSM_ERR_OPEN_FILE);
  EXPECT_EQ(g_tsm_lErrorLine, 1522);
  // The path is still the bad one, yet the error changes: the packet format is checked before the
  // file is opened.
  rec.packet_format = 2;
  EXPECT_EQ(tsm_api(TSM_OP_OPEN, nullptr, &rec, &out), 0);
  EXPECT_EQ(g_tsm_lLastError, TSM_ERR_PACKET_FORMAT);
  EXPECT_EQ(g_tsm_lErrorLine, 1450);
}

// The recorded line names the failing check with a fixed number, the same in
// every build.
TEST(TsMuxer, ErrorsWithoutAHandleRecordTheirFixedLines) {
  EXPECT_EQ(tsm_api(TSM_OP_CLOSE, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(g_tsm_lLastError, TSM_ERR_NO_HANDLE);
  EXPECT_EQ(g_tsm_lErrorLine, 2661);
  // The same missing handle gives a different code and line here than for the close above.
  EXPECT_EQ(tsm_api(TSM_OP_WRITE_FRAME, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(g_tsm_lLastError, TSM_ERR_OPERATION);
  EXPECT_EQ(g_tsm_lErrorLine, 2700);
}

TEST(TsMuxer, AccessUnitDelimiterIsValidH264) {
  Muxer m(TSM_FLAG_AUD | TSM_FLAG_PCR_STREAM);
  uint32_t prog = m.add_program(), v;
  ASSERT_EQ(m.add_stream(prog, 27, 1, &v), 1);
  ASSERT_EQ(m.write(v, {0, 0, 0, 1, 0x65}, 0, 0, 1), 1);
  ASSERT_EQ(m.write(v, {0, 0, 0, 1, 0x41}, 33, 0, 0), 1);
  m.close();
  auto file_es = read_all(m.path());
  auto es = on_pid(packets(file_es), 1010);
  ASSERT_EQ(es.size(), 2u);
  // Six bytes go in front of the unit: a start code, NAL type 9 and one byte for the picture type.
  // 0x10 announces intra slices only and suits the random-access unit; 0xF0 permits any slice
  // type.
  const uint8_t key[] = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x65};
  const uint8_t other[] = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41};
  const uint8_t* p0 = es[0].b + es[0].payload_offset();
  const uint8_t* p1 = es[1].b + es[1].payload_offset();
  // The PES length must include the inserted delimiter: 8 header bytes, 6 delimiter bytes and 5
  // unit bytes.
  EXPECT_EQ(p0[4] << 8 | p0[5], 8 + 11);
  EXPECT_EQ(0, std::memcmp(p0 + 14, key, sizeof key));
  EXPECT_EQ(0, std::memcmp(p1 + 14, other, sizeof other));
  EXPECT_TRUE(es[0].has_pcr()) << "random-access unit on the PCR PID";
  EXPECT_FALSE(es[1].has_pcr());
}

TEST(TsMuxer, PtsModeUsesTheGivenPtsAndItsOwnPcrPid) {
  Muxer m(TSM_FLAG_PTS_MODE, 1);
  uint32_t prog = m.add_program(), v;
  ASSERT_EQ(m.add_stream(prog, 2, 1, &v), 1);
  // Bit 32 is set, so a PTS cut to 32 bits would be noticed.
  uint64_t pts = 0x1'2345'6789ull;
  std::vector<uint8_t> unit(50, 1);
  // In this mode the last two values carry the low and high word of the PTS, which reaches the
  // file without the 135000 offset.
  tsm_write_record w{
      v, 50, unit.data(), {0, static_cast<uint32_t>(pts), static_cast<uint32_t>(pts >> 32)}};
  tsm_write_output o{};
  ASSERT_EQ(tsm_api(TSM_OP_WRITE_FRAME, m.handle(), &w, &o), 1);
  ASSERT_EQ(m.pcr(prog, pts - 9000, 150), 1);
  m.close();
  auto file = read_all(m.path());
  ASSERT_EQ(file.size() % 192, 0u);
  EXPECT_EQ(file[0], 0xFF) << "PSI packets have an 0xFF prefix";
  // Format 1 puts 4 bytes before each 188-byte packet, hence the step of 192.
  auto all = packets(file, 192, 4);
  auto es = on_pid(all, 1010);
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(file[(es[0].b - file.data()) - 4], 0x00);
  EXPECT_EQ(pts_of(es[0].b + es[0].payload_offset() + 9), pts);
  auto pcr = on_pid(all, 8100);
  ASSERT_EQ(pcr.size(), 1u);
  EXPECT_EQ(pcr[0].pcr_base(), pts - 9000);
  // The PCR extension has nine bits, the highest of them in the last bit of the byte before.
  EXPECT_EQ(((pcr[0].b[10] & 1) << 8) | pcr[0].b[11], 150);
}

TEST(TsMuxer, TrailerNamesEveryStreamWithItsLastTime) {
  Muxer m(TSM_FLAG_PCR_STREAM);
  uint32_t prog = m.add_program(), v, a;
  ASSERT_EQ(m.add_stream(prog, 27, 1, &v), 1);
  ASSERT_EQ(m.add_stream(prog, 15, 0, &a, "jpn"), 1);
  ASSERT_EQ(m.write(v, std::vector<uint8_t>(20), 1234), 1);
  ASSERT_EQ(m.write(a, std::vector<uint8_t>(20), 1250), 1);
  m.close();
  auto file = read_all(m.path());
  auto all = packets(file);
  const TsPacket& t = all.back();
  ASSERT_EQ(t.pid(), 0x1FFF);
  EXPECT_EQ(0, std::memcmp(t.b, "\x47\x1F\xFF\x00KVOSINFOCONT", 16));
  // The length covers two entries of 8 bytes, a PID and a time in ms, and the 4-byte CRC.
  EXPECT_EQ(t.b[16], 8 * 2 + 4);
  auto u32 = [&](int at) {
    // The top byte is widened first, because shifting an int by 24 could run into its sign bit.
    return t.b[at] | t.b[at + 1] << 8 | t.b[at + 2] << 16 | uint32_t(t.b[at + 3]) << 24;
  };
  EXPECT_EQ(u32(20), 1010u);
  EXPECT_EQ(u32(24), 1234u);
  EXPECT_EQ(u32(28), 1020u);
  EXPECT_EQ(u32(32), 1250u);
  // The CRC is stored high byte first, unlike the entries. It covers 20 bytes: the length word at
  // 16 and both entries up to 35.
  uint32_t crc = uint32_t(t.b[36]) << 24 | t.b[37] << 16 | t.b[38] << 8 | t.b[39];
  EXPECT_EQ(crc, tsm_crc32(t.b + 16, 20));
  for (int i = 40; i < 188; ++i) EXPECT_EQ(t.b[i], 0);
  // The language descriptor went into the PMT.
  auto pmt = on_pid(all, 0x100);
  ASSERT_EQ(pmt.size(), 1u);
  const uint8_t lang[] = {0x0F, 0xE3, 0xFC, 0xF0, 0x06, 0x0A, 0x04, 'j', 'p', 'n', 0x00};
  // Skips the 12 fixed bytes and the video entry of 5, which has no descriptors. The audio entry
  // holds type 15, PID 1020 and 6 descriptor bytes: the language tag 0x0A, length 4, the code and
  // a zero audio type.
  EXPECT_EQ(0, std::memcmp(pmt[0].b + 5 + 12 + 5, lang, sizeof lang));
}

TEST(TsMuxer, NoTrailerWithoutPrograms) {
  Muxer m;
  m.close();
  EXPECT_TRUE(read_all(m.path()).empty());
}

TEST(BufferedFile, ModeWords) {
  struct Case {
    uint32_t mode;
    const char* text;
  } cases[] = {{0x210, "rb"},  {0x220, "wb"},    {0x240, "ab"},    {0x010, "r"},    {0x121, "w+t"},
               {0x241, "a+b"}, {0x000, nullptr}, {0x310, nullptr}, {0x030, nullptr}};
  for (const Case& c : cases) {
    char out[4] = {};
    EXPECT_EQ(kvo::mux::mode_string(c.mode, out), c.text != nullptr) << std::hex << c.mode;
    if (c.text) {
      EXPECT_STREQ(out, c.text);
    }
  }
}

TEST(BufferedFile, ShortWriteKeepsTheRestForLater) {
  // A file layer that takes at most 10 bytes a call, and nothing when full.
  static std::vector<uint8_t> sink;
  static size_t limit;
  tsm_file_ops ops{};
  tsm_default_ops(nullptr, &ops);
  ops.open = [](const char*, const char*) -> void* { return &sink; };
  ops.close = [](void*) { return 0; };
  ops.flush = [](void*) { return 0; };
  ops.write = [](const void* b, size_t, size_t n, void*) {
    // The inner min keeps the subtraction from wrapping below zero should the sink ever exceed the
    // limit.
    size_t k = std::min({n, size_t(10), limit - std::min(limit, sink.size())});
    sink.insert(sink.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + k);
    return k;
  };
  sink.clear();
  limit = 1000;
  kvo::mux::BufferedFile f(ops, 16);
  ASSERT_TRUE(f.open("x", kvo::mux::kModeWB));
  std::vector<uint8_t> data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(f.write(data.data(), 12), 12u);
  EXPECT_EQ(f.write(data.data() + 12, 12), 12u);
  EXPECT_EQ(f.write(data.data() + 24, 16), 10u) << "large data goes straight to the file";
  EXPECT_TRUE(f.flush());
  // 12 + 12 + 10 bytes in their original order: what was buffered had to leave before the large
  // write went past the buffer.
  EXPECT_EQ(sink, std::vector<uint8_t>(data.begin(), data.begin() + 34));
  limit = sink.size();  // the file is full now
  EXPECT_EQ(f.write(data.data(), 10), 10u);
  // The 16-byte buffer already holds 10 bytes and the file takes none, so 6 are accepted and the
  // caller learns of the shortfall.
  EXPECT_EQ(f.write(data.data(), 10), 6u) << "only what fits the buffer";
  EXPECT_FALSE(f.flush());
}

}  // namespace
