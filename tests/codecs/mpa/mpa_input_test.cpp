// Untrusted input: frame search, header checks, the main-data reservoir and
// format changes, on hand-built frames; and the damaged conformance streams.
#include <gtest/gtest.h>

#include <random>

#include "codecs/codec_api.h"
#include "tests/codecs/mpa/mpa_test_util.h"

namespace kvo::mpa {
namespace {

using namespace kvo::mpa::test;
using Bytes = std::vector<uint8_t>;

struct BitWriter {
  Bytes out;
  int bits = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits % 8 == 0) out.push_back(0);
      if ((v >> i) & 1) out.back() |= uint8_t(0x80 >> (bits % 8));
      ++bits;
    }
  }
};

// A silent Layer II frame: MPEG-1, 48 kHz, 64 kbit/s, stereo, nothing allocated.
Bytes l2_silent_frame(uint8_t b3 = 0x00) {
  Bytes f(192, 0);
  f[0] = 0xFF;
  f[1] = 0xFD;
  f[2] = 0x44;
  f[3] = b3;
  return f;
}

// A Layer III frame: `hdr` gives the 4 header bytes (no CRC); side information
// as given; main data filled with `fill`.
struct L3Granule {
  int part2_3_length = 0, big_values = 0, global_gain = 0, table_select = 0;
};
Bytes l3_frame(const uint8_t hdr[4], int frame_len, int main_data_begin, L3Granule g0,
               uint8_t fill) {
  const bool mpeg1 = (hdr[1] & 0x18) == 0x18;
  const bool mono = (hdr[3] >> 6) == 3;
  const int nch = mono ? 1 : 2;
  BitWriter w;
  for (int i = 0; i < 4; ++i) w.put(hdr[i], 8);
  w.put(main_data_begin, mpeg1 ? 9 : 8);
  w.put(0, mpeg1 ? (mono ? 5 : 3) : (mono ? 1 : 2));
  if (mpeg1) w.put(0, 4 * nch);
  for (int gr = 0; gr < (mpeg1 ? 2 : 1); ++gr) {
    for (int ch = 0; ch < nch; ++ch) {
      const L3Granule g = (gr == 0 && ch == 0) ? g0 : L3Granule{};
      w.put(g.part2_3_length, 12);
      w.put(g.big_values, 9);
      w.put(g.global_gain, 8);
      w.put(0, mpeg1 ? 4 : 9);
      w.put(0, 1);  // no window switching
      w.put(g.table_select, 5);
      w.put(g.table_select, 5);
      w.put(g.table_select, 5);
      w.put(15, 4);             // region0_count
      w.put(7, 3);              // region1_count
      w.put(0, mpeg1 ? 3 : 2);  // (preflag), scalefac_scale, count1table
    }
  }
  Bytes f = w.out;
  f.resize(frame_len, fill);
  return f;
}

constexpr uint8_t kL3Mono44[4] = {0xFF, 0xFB, 0x90, 0xC0};    // 128 kbit/s: 417 bytes
constexpr uint8_t kL3Stereo44[4] = {0xFF, 0xFB, 0x90, 0x00};  // 128 kbit/s: 417 bytes
constexpr uint8_t kL3Mono48[4] = {0xFF, 0xFB, 0x54, 0xC0};    // 64 kbit/s: 192 bytes
constexpr uint8_t kL3Mpeg25[4] = {0xFF, 0xE3, 0x88, 0xC0};    // MPEG-2.5 8 kHz 64 kbit/s: 576 bytes

Bytes repeat(const Bytes& f, int n) {
  Bytes s;
  for (int i = 0; i < n; ++i) s.insert(s.end(), f.begin(), f.end());
  return s;
}

// Layer II frame search: each case is a buffer and the expected result and
// consumed byte count of one decode call.
TEST(MpaInput, LayerTwoFrameSearch) {
  const Bytes frame = l2_silent_frame();
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  Bytes l3hdr = {0xFF, 0xFB, 0x90, 0x64};
  Bytes free_format = frame;
  free_format[2] = 0x04;  // bit-rate index 0
  Bytes bad_bound = frame;
  bad_bound[3] = 0x70;  // joint stereo, mode extension 3: bound 16 > sblimit 8
  Bytes truncated(frame.begin(), frame.end() - 1);
  struct Case {
    const char* what;
    Bytes buf;
    int32_t result;
    int32_t consumed;
  } cases[] = {
      {"whole frame", cat({frame, frame}), 0, 192},
      // A stray 0xFF before a real header: the rejected sync resumes at the
      // next byte, so the frame behind it is still found.
      {"stray FF", cat({{0xFF}, frame, frame}), 0, 193},
      {"Layer III header skipped", cat({l3hdr, Bytes(40, 0), frame, frame}), 0, 44 + 192},
      {"no sync", Bytes(100, 0), -5, 97},
      {"fewer than 4 bytes", Bytes{0xFF, 0xFD, 0x44}, -4, 0},
      {"last byte missing", truncated, -4, 0},
      {"free format", cat({free_format, frame}), -5, 4},
      {"bound above sblimit", cat({bad_bound, frame}), -5, 4},
  };
  for (const Case& c : cases) {
    ApiDecoder d(mp2dec_api);
    const int32_t rc = d.decode(c.buf.data(), int32_t(c.buf.size()));
    EXPECT_EQ(rc, c.result) << c.what;
    EXPECT_EQ(int32_t(c.buf.size()) - d.stream.bytes, c.consumed) << c.what;
  }
}

TEST(MpaInput, LayerTwoStrictModeAndRefusedFrames) {
  // Strict mode takes only 48 kHz frames with CRC: this frame has none.
  Bytes s = repeat(l2_silent_frame(), 2);
  ApiRun strict = decode_api(mp2dec_api, s, s.size(), true, 1);
  ASSERT_FALSE(strict.results.empty());
  EXPECT_EQ(strict.results[0], -7);
  // A refused frame writes one frame of silence into the output.
  ApiDecoder d(mp2dec_api, true, 1);
  std::fill(d.buf.begin(), d.buf.end(), int16_t(1234));
  EXPECT_EQ(d.decode(s.data(), int32_t(s.size())), -7);
  EXPECT_EQ(int32_t(s.size()) - d.stream.bytes, 192);
  for (int i = 0; i < 2304; ++i) ASSERT_EQ(d.buf[i], 0) << i;
}

TEST(MpaInput, LayerThreeReservedVersionIsRefused) {
  const Bytes good = l3_frame(kL3Mpeg25, 576, 0, {}, 0);
  ApiRun ok = decode_api(mp3dec_api, repeat(good, 3), 1 << 20);
  EXPECT_EQ(ok.frames, 3);
  Bytes reserved = good;
  reserved[1] = 0xEB;  // version bits 01
  ApiRun bad = decode_api(mp3dec_api, repeat(reserved, 3), 1 << 20);
  EXPECT_EQ(bad.frames, 0);
}

TEST(MpaInput, LayerThreeStrayByteBeforeHeader) {
  const Bytes f = l3_frame(kL3Mono44, 417, 0, {}, 0);
  Bytes s = {0xFF};
  for (int i = 0; i < 3; ++i) s.insert(s.end(), f.begin(), f.end());
  EXPECT_EQ(decode_api(mp3dec_api, s, 1 << 20).frames, 3);
}

// A granule whose part2_3_length reaches past the main data that has arrived
// decodes as silence, whatever stale bytes the reservoir ring holds.
TEST(MpaInput, PartTwoThreeLengthNeverReadsStaleReservoirBytes) {
  auto run = [](uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes s;
    for (int i = 0; i < 8; ++i) {
      Bytes f = l3_frame(kL3Mono44, 417, 0, {}, 0);
      for (size_t k = 4 + 17; k < f.size(); ++k) f[k] = uint8_t(rng());
      s.insert(s.end(), f.begin(), f.end());
    }
    L3Granule g;
    g.part2_3_length = 4000;  // 500 bytes; the frame carries 396
    g.big_values = 288;
    g.global_gain = 200;
    g.table_select = 15;
    Bytes x = l3_frame(kL3Mono44, 417, 0, g, 0x5A);
    s.insert(s.end(), x.begin(), x.end());
    return decode_api(mp3dec_api, s, 1 << 20);
  };
  ApiRun a = run(1), b = run(2);
  ASSERT_EQ(a.frames, 9);
  ASSERT_EQ(b.frames, 9);
  const std::vector<int16_t> last_a(a.pcm.end() - 1152, a.pcm.end());
  const std::vector<int16_t> last_b(b.pcm.end() - 1152, b.pcm.end());
  EXPECT_TRUE(last_a == last_b);
  for (int16_t v : std::vector<int16_t>(last_a.begin(), last_a.begin() + 576)) ASSERT_EQ(v, 0);
}

// A real change of format is taken at once; a lone header of another format
// inside a locked stream is not.
TEST(MpaInput, LayerThreeFormatChange) {
  const Bytes a = l3_frame(kL3Stereo44, 417, 0, {}, 0);
  const Bytes b = l3_frame(kL3Mono48, 192, 0, {}, 0);
  Bytes s = repeat(a, 10);
  const Bytes more = repeat(b, 10);
  s.insert(s.end(), more.begin(), more.end());
  for (size_t chunk : {size_t(1) << 20, size_t(100)}) {
    ApiDecoder d(mp3dec_api);
    ApiRun r = decode_api(mp3dec_api, s, chunk);
    EXPECT_EQ(r.frames, 20) << chunk;
    EXPECT_EQ(r.pcm.size(), size_t(10 * 1152 * 2 + 10 * 1152)) << chunk;
  }
  // The lone header: a 48 kHz mono header followed by junk.
  Bytes t = repeat(a, 10);
  Bytes junk = {0xFF, 0xFB, 0x54, 0xC0};
  junk.resize(300, 0x11);
  t.insert(t.end(), junk.begin(), junk.end());
  const Bytes tail = repeat(a, 3);
  t.insert(t.end(), tail.begin(), tail.end());
  ApiRun r = decode_api(mp3dec_api, t, 1 << 20);
  EXPECT_EQ(r.frames, 13);
  EXPECT_EQ(r.pcm.size(), size_t(13 * 1152 * 2));
}

// Frame layer of Layer III: a first frame that points back into main data the
// decoder never saw gives no output and the call goes on to the next frame;
// the PCM record follows the stream; flush and capacity.
TEST(MpaInput, LayerThreeFrameLayer) {
  const Bytes back = l3_frame(kL3Mpeg25, 576, 100, {}, 0);  // main_data_begin 100
  const Bytes plain = l3_frame(kL3Mpeg25, 576, 0, {}, 0);
  Bytes s = back;
  s.insert(s.end(), plain.begin(), plain.end());
  s.insert(s.end(), plain.begin(), plain.end());
  ApiDecoder d(mp3dec_api);
  EXPECT_EQ(d.decode(s.data(), int32_t(s.size())), 0);
  EXPECT_EQ(int32_t(s.size()) - d.stream.bytes, 2 * 576);  // skipped one, decoded one
  EXPECT_EQ(d.pcm.sample_rate, 8000);
  EXPECT_EQ(d.pcm.samples_per_channel, 576);
  EXPECT_EQ(d.pcm.channels, 1);

  // A payload that has not fully arrived: -13 with the header consumed; the
  // rest completes the frame without a new search.
  ApiDecoder e(mp3dec_api);
  EXPECT_EQ(e.decode(plain.data(), 300), -13);
  EXPECT_EQ(e.stream.bytes, 296);
  Bytes rest(plain.begin() + 4, plain.end());
  EXPECT_EQ(e.decode(rest.data(), int32_t(rest.size())), 0);
  EXPECT_EQ(e.stream.bytes, 0);

  // Flush forgets a half-received frame.
  EXPECT_EQ(e.decode(plain.data(), 300), -13);
  EXPECT_EQ(e.fn(VQK_ADEC_OP_FLUSH, &e.handle, nullptr, nullptr), 0);
  EXPECT_EQ(e.decode(rest.data(), int32_t(rest.size())), -13);

  // An instance sized for one channel refuses a stereo frame.
  CountingAlloc::reset();
  vqk_adec_stream_rec st{};
  st.channels = 1;
  vqk_adec_pcm_rec pcm{};
  std::vector<int16_t> buf(2304);
  pcm.buffers[0] = buf.data();
  pcm.routing[VQK_POS_FRONT_LEFT] = 1;
  vqk_adec_init_rec init{};
  init.stream = &st;
  init.pcm = &pcm;
  init.mem = CountingAlloc::ops();
  void* h = nullptr;
  ASSERT_EQ(mp3dec_api(VQK_ADEC_OP_CREATE, &h, &init, nullptr), 0);
  const Bytes stereo = repeat(l3_frame(kL3Stereo44, 417, 0, {}, 0), 2);
  st.data = stereo.data();
  st.bytes = int32_t(stereo.size());
  EXPECT_EQ(mp3dec_api(VQK_ADEC_OP_DECODE, &h, &st, &pcm), -3);
  EXPECT_EQ(mp3dec_api(VQK_ADEC_OP_CLOSE, &h, nullptr, nullptr), 0);
}

// Damaged and illegal streams: never crash, and where a frame is decoded it
// matches the reference output.
class MpaDamaged : public ::testing::TestWithParam<const char*> {};

TEST_P(MpaDamaged, SurvivesAndMatchesWhereDecoded) {
  const std::string dir = mpeg_audio_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder absent";
  const std::string name = GetParam();
  auto bits = read_bytes(dir + "/" + name + ".bit");
  auto ref = read_pcm(dir + "/" + name + ".pcm");
  for (auto fn : {mp2dec_api, mp3dec_api}) {
    for (size_t chunk : {size_t(1), size_t(4096)}) {
      ApiRun r = decode_api(fn, bits, chunk);
      if (r.pcm.empty()) continue;
      // Layer II streams on the Layer II decoder and the Layer III stream
      // on the Layer III decoder are compared with the reference.
      const bool own = (fn == mp3dec_api) == (name == "ILL2_layer3");
      if (!own || ref.empty() || name == "ILL2_layer1") continue;
      PcmDiff diff = compare_pcm(r.pcm, ref);
      EXPECT_EQ(r.pcm.size(), ref.size()) << name;
      EXPECT_LE(diff.max_abs, 2) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MpaDamaged,
    ::testing::Values("ILL2_center2", "ILL2_dual", "ILL2_dynx22", "ILL2_dynx31", "ILL2_dynx32",
                      "ILL2_ext_switching", "ILL2_layer1", "ILL2_layer3", "ILL2_mono",
                      "ILL2_multilingual", "ILL2_overalloc1", "ILL2_overalloc2", "ILL2_prediction",
                      "ILL2_samples", "ILL2_scf63", "ILL2_tca21", "ILL2_tca30", "ILL2_tca30_PC",
                      "ILL2_tca31_PC", "ILL2_tca31_mtx0", "ILL2_tca31_mtx2", "ILL2_tca32_PC",
                      "ILL2_wrongcrc", "ILL4_ext_id1", "ILL4_sync", "ILL4_wrong_length1",
                      "ILL4_wrong_length2", "ILL4_wrongcrc"));

}  // namespace
}  // namespace kvo::mpa
