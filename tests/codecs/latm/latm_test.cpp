// LATM/LOAS demultiplexer: the shared LOAS files and an ADTS stream through
// the parser in pieces, decoded by the AAC decoder; hand-made frames for the
// syntax limits.
#include "codecs/latm/latm.h"
#include "tests/codecs/aac/aac_test_util.h"
#include "tests/support/platform_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvo::latm {
namespace {

using aac::test::BitWriter;

std::string aac_dir() {
  std::string d = kvo::test::testdata_dir();
  return d.empty() ? "" : d + "/aac";
}

struct Units {
  bool created = false;
  int32_t rate = 0, channels = 0;
  std::vector<uint8_t> bytes;  // access units back to back
  int count = 0;
  int mode = 0;
};

// Feeds data in pieces as the codec glue does: the parser is created from the
// first piece, or empty (the configuration then comes with the first frames).
Units demux(const std::vector<uint8_t>& data, size_t piece, bool from_first_piece = true,
            int mode = kLoas) {
  Units u;
  vqk_adec_mem_ops mem = aac::test::std_mem();
  latm_parser* p =
      from_first_piece
          ? latm_create(data.data(), static_cast<int32_t>(std::min(piece, data.size())), &u.rate,
                        &u.channels, &mem, mode)
          : latm_create(nullptr, 0, nullptr, nullptr, &mem, mode);
  if (!p) return u;
  u.created = true;
  for (size_t at = 0; at < data.size(); at += piece) {
    const uint8_t* out = nullptr;
    int32_t len = 0;
    int32_t n = static_cast<int32_t>(std::min(piece, data.size() - at));
    int32_t rc = latm_get_frame(p, data.data() + at, n, &out, &len, 0);
    EXPECT_GE(rc, 0);
    if (len > 0) u.bytes.insert(u.bytes.end(), out, out + len);
    u.count += p->unit_count;
    if (!u.rate && len > 0) {
      u.rate = p->frame.sample_rate;
      u.channels = p->frame.channel_config;
    }
  }
  u.mode = p->mode;
  latm_destroy(p);
  return u;
}

aac::test::DecodeResult decode_units(const Units& u) {
  aac::test::DecoderOptions o;
  o.framing = 0;
  o.rate = u.rate;
  o.channels = u.channels;
  return aac::test::decode_stream(u.bytes, o);
}

int ffprobe_packets(const std::string& file) {
  int status = 0;
  std::string out =
      aac::test::run_capture({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                              "stream=nb_read_packets", "-of", "csv=p=0", file},
                             &status);
  return status == 0 ? std::atoi(out.c_str()) : -1;
}

// LC in LOAS against ffmpeg; HE-AAC in LOAS identical to the ADTS twins; the
// access-unit count is ffprobe's packet count.
TEST(LatmStreams, SharedLoasFiles) {
  std::string dir = aac_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder not present";
  if (!aac::test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  for (const char* name :
       {"lc_48k.latm", "lc_48k_mono_ffmpeg.latm", "he1_48k.latm", "he2_48k.latm"}) {
    const std::string file = dir + "/" + name;
    Units u = demux(aac::test::read_bytes(file), 1024);
    ASSERT_TRUE(u.created) << name;
    EXPECT_EQ(u.rate, std::string(name).rfind("he", 0) == 0 ? 24000 : 48000) << name;
    EXPECT_EQ(u.count, ffprobe_packets(file)) << name;
    aac::test::DecodeResult d = decode_units(u);
    EXPECT_EQ(d.errors, 0) << name;
    pcmcmp::Wav ours = aac::test::to_wav(d);
    if (std::string(name).rfind("he", 0) == 0) {
      std::string twin = std::string(name).substr(0, 3) + "_48k_implicit.aac";
      aac::test::DecodeResult t = aac::test::decode_stream(aac::test::read_bytes(dir + "/" + twin));
      EXPECT_EQ(d.pcm, t.pcm) << name;
      EXPECT_EQ(d.rate, 48000);
      continue;
    }
    std::string out = kvo::test::root() + "/ref.wav";
    ASSERT_TRUE(aac::test::run_tool(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-f", "wav", out}));
    pcmcmp::Wav ref;
    ASSERT_TRUE(pcmcmp::read_wav(out, ref));
    long lag = pcmcmp::best_lag(ours, ref, 2048);
    if (std::string(name) == "lc_48k.latm") {
      pcmcmp::Stats st = pcmcmp::compare(ours, ref, lag);
      EXPECT_LE(st.max_abs, 4.0);
      EXPECT_LE(st.rms, 1.0);
      EXPECT_GE(st.snr_db, 75.0);
    } else {
      // ffmpeg's encoder used noise substitution here: the noise bands
      // match by energy, the rest sample for sample.
      pcmcmp::BandEnergy e = pcmcmp::band_energy(ours, ref, lag);
      EXPECT_LE(e.mean_db, 0.5) << name;
      pcmcmp::band_filter(ours, 0, 4000);
      pcmcmp::band_filter(ref, 0, 4000);
      EXPECT_GE(pcmcmp::compare(ours, ref, lag).snr_db, 75.0) << name;
    }
  }
}

// The audio stream of the transport stream (carried as ADTS there), in
// pieces of 188, 100 and 1 bytes, gives the same access units; an ADTS file
// in LOAS mode is detected as ADTS and decodes as the direct ADTS decode.
TEST(LatmStreams, PiecesAndAdtsDetection) {
  std::string dir = aac_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder not present";
  const std::string es = kvo::test::root() + "/audio.es";
  ASSERT_TRUE(aac::test::run_tool({std::string(KVO_BINARY_DIR) + "/tools/kvo-tsdemux",
                                   dir + "/he2_48k_latm.ts", "--es", "0x100", es}));
  const std::vector<uint8_t> data = aac::test::read_bytes(es);
  ASSERT_FALSE(data.empty());
  Units whole = demux(data, 188, false);
  ASSERT_TRUE(whole.created);
  EXPECT_GT(whole.count, 10);
  EXPECT_EQ(whole.rate, 24000);
  for (size_t piece : {size_t{100}, size_t{1}}) {
    Units u = demux(data, piece, false);
    ASSERT_TRUE(u.created) << piece;
    EXPECT_EQ(u.bytes, whole.bytes) << piece;
    EXPECT_EQ(u.count, whole.count) << piece;
  }
  EXPECT_EQ(decode_units(whole).pcm.size() > 0, true);

  const std::vector<uint8_t> adts = aac::test::read_bytes(dir + "/lc_48k_ffmpeg.aac");
  Units u = demux(adts, 4096);
  ASSERT_TRUE(u.created);
  EXPECT_EQ(u.mode, kAdts);
  aac::test::DecodeResult a = decode_units(u);
  aac::test::DecodeResult direct = aac::test::decode_stream(adts);
  EXPECT_EQ(a.errors, 0);
  EXPECT_EQ(a.pcm, direct.pcm);
}

// ---- hand-made LOAS frames ----

struct Smc {
  int mux_version = 0;
  int programs = 0;  // numProgram field
  int layers = 0;    // numLayer field
  int frame_length_type = 0;
  int sf_index = 3;
  int payload = 20;
  int length_adjust = 0;  // added to audioMuxLengthBytes
};

std::vector<uint8_t> loas_frame(const Smc& c) {
  BitWriter e;  // AudioMuxElement
  e.put(0, 1);  // useSameStreamMux = 0
  e.put(static_cast<uint32_t>(c.mux_version), 1);
  if (c.mux_version) {
    e.put(0, 1);  // audioMuxVersionA
    e.put(0, 2);  // taraBufferFullness: 1 byte
    e.put(0xFF, 8);
  }
  e.put(1, 1);  // allStreamsSameTimeFraming
  e.put(0, 6);  // numSubFrames
  e.put(static_cast<uint32_t>(c.programs), 4);
  for (int prog = 0; prog <= c.programs; ++prog) {
    e.put(static_cast<uint32_t>(c.layers), 3);
    for (int lay = 0; lay <= c.layers; ++lay) {
      if (prog || lay) e.put(1, 1);  // useSameConfig
      if (!prog && !lay) {
        if (c.mux_version) {
          e.put(0, 2);  // ascLen in one byte
          e.put(16, 8);
        }
        e.put(2, 5);  // AAC LC
        e.put(static_cast<uint32_t>(c.sf_index), 4);
        e.put(2, 4);  // stereo
        e.put(0, 3);  // GASpecificConfig flags
      }
      e.put(static_cast<uint32_t>(c.frame_length_type), 3);
      if (c.frame_length_type == 0)
        e.put(0xFF, 8);
      else
        e.put(10, 9);
    }
  }
  e.put(0, 1);  // otherDataPresent
  e.put(0, 1);  // crcCheckPresent
  int left = c.payload;
  while (left >= 255) {
    e.put(255, 8);
    left -= 255;
  }
  e.put(static_cast<uint32_t>(left), 8);
  for (int i = 0; i < c.payload; ++i) e.put(static_cast<uint32_t>(0xA0 + (i & 15)), 8);
  e.align();
  std::vector<uint8_t> body = e.bytes();
  const int len = static_cast<int>(body.size()) + c.length_adjust;
  std::vector<uint8_t> f = {0x56, static_cast<uint8_t>(0xE0 | ((len >> 8) & 0x1F)),
                            static_cast<uint8_t>(len & 0xFF)};
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// Each case: one crafted frame, then a good frame; the crafted one is refused
// or accepted, and the good one is always found.
TEST(LatmParser, LoasSyntaxLimits) {
  struct Case {
    const char* name;
    Smc smc;
    bool accepted;
  };
  Smc good;
  Smc v1 = good;
  v1.mux_version = 1;
  Smc two_programs = good;
  two_programs.programs = 1;
  Smc two_layers = good;
  two_layers.layers = 1;
  Smc flt1 = good;
  flt1.frame_length_type = 1;
  Smc rate96 = good;
  rate96.sf_index = 0;
  Smc short_frame = good;
  short_frame.length_adjust = -1;  // the payload would run into the next frame
  Smc big = good;
  big.payload = 8193;  // beyond what the 13-bit frame length can hold
  const Case cases[] = {
      {"good", good, true},
      {"audio_mux_version_1", v1, false},
      {"two_programs", two_programs, false},
      {"two_layers", two_layers, false},
      {"frame_length_type_1", flt1, false},
      {"96000_hz", rate96, false},
      {"payload_past_its_frame", short_frame, false},
      {"payload_8193", big, false},
  };
  vqk_adec_mem_ops mem = aac::test::std_mem();
  for (const Case& c : cases) {
    std::vector<uint8_t> data = loas_frame(c.smc);
    Smc tail = good;
    tail.payload = 7;
    std::vector<uint8_t> g = loas_frame(tail);
    data.insert(data.end(), g.begin(), g.end());
    latm_parser* p = latm_create(nullptr, 0, nullptr, nullptr, &mem, kLoas);
    ASSERT_TRUE(p);
    std::vector<uint8_t> got;
    const uint8_t* out = nullptr;
    int32_t len = 0;
    ASSERT_GE(latm_get_frame(p, data.data(), static_cast<int32_t>(data.size()), &out, &len, 0), 0);
    got.assign(out, out + len);
    // A payload larger than the output buffer is delivered on the next call.
    for (int i = 0; i < 3 && static_cast<size_t>(p->access_units) < (c.accepted ? 2u : 1u); ++i) {
      ASSERT_GE(latm_get_frame(p, nullptr, 0, &out, &len, 0), 0);
      got.insert(got.end(), out, out + len);
    }
    const size_t want = (c.accepted ? static_cast<size_t>(c.smc.payload) : 0) + 7;
    EXPECT_EQ(got.size(), want) << c.name;
    if (!got.empty()) {
      EXPECT_EQ(got.back(), 0xA6) << c.name;  // the good frame's last payload byte
    }
    EXPECT_EQ(p->sample_rate, 48000) << c.name;
    latm_destroy(p);
  }
}

// Creation from the first bytes: 100-byte pieces of LOAS frames give their
// access units in order once each frame is complete.
TEST(LatmParser, SmallPiecesAndCreation) {
  std::vector<uint8_t> data;
  std::vector<uint8_t> want;
  for (int i = 0; i < 6; ++i) {
    Smc c;
    c.payload = 150 + 40 * i;
    std::vector<uint8_t> f = loas_frame(c);
    data.insert(data.end(), f.begin(), f.end());
    for (int k = 0; k < c.payload; ++k) want.push_back(static_cast<uint8_t>(0xA0 + (k & 15)));
  }
  Units u = demux(data, 100);
  ASSERT_TRUE(u.created);
  EXPECT_EQ(u.rate, 48000);
  EXPECT_EQ(u.channels, 2);
  EXPECT_EQ(u.count, 6);
  EXPECT_EQ(u.bytes, want);
  // Creation without a usable frame fails; with no bytes at all it succeeds empty.
  vqk_adec_mem_ops mem = aac::test::std_mem();
  int32_t rate = 0, ch = 0;
  std::vector<uint8_t> junk(300, 0x11);
  EXPECT_EQ(latm_create(junk.data(), 300, &rate, &ch, &mem, kLoas), nullptr);
  latm_parser* empty = latm_create(nullptr, 0, &rate, &ch, &mem, kLoas);
  EXPECT_NE(empty, nullptr);
  latm_destroy(empty);
}

// Bare LATM with in-band configuration: payloads of 1 to 8192 bytes are
// taken, 8193 is refused and the parser finds the next element.
TEST(LatmParser, InBandPayloadLimit) {
  vqk_adec_mem_ops mem = aac::test::std_mem();
  for (int payload : {1, 8192, 8193}) {
    Smc c;
    c.payload = payload;
    std::vector<uint8_t> f = loas_frame(c);
    std::vector<uint8_t> data(f.begin() + 3, f.end());
    Smc tail;
    tail.payload = 7;
    std::vector<uint8_t> t = loas_frame(tail);
    data.insert(data.end(), t.begin() + 3, t.end());
    int32_t rate = 0, ch = 0;
    latm_parser* p =
        latm_create(data.data(), static_cast<int32_t>(data.size()), &rate, &ch, &mem, kLatmInBand);
    ASSERT_TRUE(p) << payload;
    EXPECT_EQ(rate, 48000);
    const uint8_t* out = nullptr;
    int32_t len = 0;
    ASSERT_GE(latm_get_frame(p, data.data(), static_cast<int32_t>(data.size()), &out, &len, 0), 0);
    std::vector<uint8_t> got(out, out + len);
    ASSERT_GE(latm_get_frame(p, nullptr, 0, &out, &len, 0), 0);
    got.insert(got.end(), out, out + len);
    if (payload <= 8192) {
      ASSERT_GE(got.size(), static_cast<size_t>(payload)) << payload;
      EXPECT_EQ(got[0], 0xA0) << payload;
    }
    EXPECT_EQ(got.back(), 0xA6) << payload;  // the next element is found
    latm_destroy(p);
  }
}

TEST(LatmParser, GetValueAndAsc) {
  const uint8_t bytes[] = {0x44, 0x8D, 0x00};  // 01, then 0x12 0x34 from bit 2
  latm_bits b{};
  ASSERT_EQ(latm_bits_init(&b, bytes, 3, 0), 0);
  EXPECT_EQ(latm_get_value(&b), 0x1234u);
  EXPECT_EQ(latm_bits_position(&b), 18);
  EXPECT_EQ(latm_bits_init(&b, bytes, 0, 0), -1);
  // Past the end: zero bits.
  latm_bits_init(&b, bytes, 1, 0);
  EXPECT_EQ(latm_bits_read(&b, 8), 0x44u);
  EXPECT_EQ(latm_bits_read(&b, 16), 0u);
  EXPECT_TRUE(latm_bits_eod(&b));

  vqk_adec_mem_ops mem = aac::test::std_mem();
  latm_parser* p = latm_create(nullptr, 0, nullptr, nullptr, &mem, kLoas);
  p->object_type = 5;
  p->sampling_index = 6;
  p->channel_config = 1;
  p->frame_length_flag = 1;
  const uint8_t* asc = nullptr;
  int32_t len = 0;
  latm_make_asc(p, &asc, &len);
  ASSERT_EQ(len, 2);
  EXPECT_EQ(asc[0], 0x13);  // 00010 0110 ...
  EXPECT_EQ(asc[1], 0x0C);  // ... 0001 1 0 0
  latm_destroy(p);
}

}  // namespace
}  // namespace kvo::latm
