// Dynamic range control: band gains, per-channel states, and streams with
// dynamic-range data inserted by a test-only writer.
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/drc.h"
#include "tests/codecs/aac/aac_test_util.h"
#include "tests/support/platform_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

namespace kvo::aac {
namespace {

// A decoder state for direct calls into the range control functions. The block gets its full size
// before the state is created in it and must not be resized afterwards, since s would then dangle.
struct Instance {
  std::vector<uint8_t> block;
  vqk_adec_mem_ops mem = test::std_mem();
  State* s = nullptr;
  Instance() {
    block.resize(aacdec_state_size());
    s = aacdec_create(block.data(), &mem);
  }
};

// Converts a linear Q20 gain to decibels: 1 << 20 is 0 dB and 1 << 19 is -6.02 dB. The gain must
// be positive.
double db(int32_t q20) { return 20 * std::log10(q20 / double(1 << 20)); }

// The gain cases of the band gain computation, one table.
TEST(Drc, BandGains) {
  struct Case {
    const char* name;
    int cut, boost, target, dvb;
    // Selects how band_byte is read. With kind 1, bit 7 means cut and the low seven bits are the
    // number of steps, so 0x90 cuts by 16 steps and 0x10 boosts by 16. With kind 2 it is a
    // compression byte: 0x54 starts at 48.164 dB and loses 5 * 6.0206 and 4 * 0.4014, leaving
    // about 16.46 dB.
    int kind;
    int prog_ref_level;
    int band_byte;
    double expect_db;
  };
  const double step = 20 * std::log10(2.0) / 24;  // one ctl step at full factor: 2^(1/24)
  // Cut and boost scale the steps by their share of 127: half_cut has 32 steps * 64 / 127, about
  // -4.05 dB. The two levels are compared in quarter-decibel units, each worth one step, so target
  // 120 against level 96 is 24 steps down, which halves the signal.
  const Case cases[] = {
      {"cut_127_ctl_16", 127, 0, -1, 0, 1, -1, 0x90, -16 * step},
      {"boost_127_ctl_16", 0, 127, -1, 0, 1, -1, 0x10, 16 * step},
      {"boost_0_no_boost", 127, 0, -1, 0, 1, -1, 0x10, 0.0},
      {"half_cut", 64, 0, -1, 0, 1, -1, 0xA0, -32 * step * 64 / 127},
      {"target_108_level_108", 0, 0, 108, 0, 1, 108, 0x00, 0.0},
      {"target_120_level_96", 0, 0, 120, 0, 1, 96, 0x00, -6.0206},
      {"compression_0x80", 0, 0, -1, 1, 2, -1, 0x80, 0.0},
      {"compression_0x7f", 0, 0, -1, 1, 2, -1, 0x7F, 0.0},
      {"compression_0x54", 0, 0, -1, 1, 2, -1, 0x54, 48.164 - 5 * 6.0206 - 4 * 0.4014},
      {"compression_0x3f", 0, 0, -1, 1, 2, -1, 0x3F, 48.164 - 3 * 6.0206 - 15 * 0.4014},
      {"compression_0x00", 0, 0, -1, 1, 2, -1, 0x00, 48.164},
      {"compression_flag_off", 0, 0, -1, 0, 2, -1, 0x54, 0.0},
  };
  for (const Case& c : cases) {
    Instance in;
    ASSERT_EQ(aacdec_drc_settings(in.s, 1, c.cut, c.boost, c.target, c.dvb), 0) << c.name;
    // Written straight into the state because no stream is parsed here; a case with -1 keeps the
    // value the state was created with.
    if (c.prog_ref_level >= 0) in.s->drc.prog_ref_level = c.prog_ref_level;
    DrcChannel ch{};
    ch.bands = 1;
    ch.tops[0] = 255;
    ch.kind = c.kind;
    ch.band_byte[0] = static_cast<uint8_t>(c.band_byte);
    int32_t g[kDrcMaxBands];
    ASSERT_EQ(aacdec_drc_band_gains(&in.s->drc, ch, g), 1);
    EXPECT_NEAR(db(g[0]), c.expect_db, 0.01) << c.name;
  }
  // Settings outside their ranges are refused and leave the setting.
  Instance in;
  EXPECT_EQ(aacdec_drc_settings(in.s, 1, 128, 0, -1, 0), -1);
  EXPECT_EQ(in.s->drc.cut, 0);
  EXPECT_EQ(aacdec_drc_settings(in.s, 1, 0, 0, -1, 2), -1);
  // With the enable flag at 0 the other arguments are not range-checked, so the call succeeds and
  // switches the control off.
  EXPECT_EQ(aacdec_drc_settings(in.s, 0, 500, 500, 500, 5), 0);
  EXPECT_EQ(in.s->drc_enable, 0);
}

// Spectral application: several bands with tops, a channel's state kept for
// 50 frames without fresh data, then 1.0.
TEST(Drc, BandsAndExpiry) {
  Instance in;
  State* s = in.s;
  ASSERT_EQ(aacdec_drc_settings(s, 1, 127, 127, -1, 0), 0);
  s->frame_length = 1024;
  DrcChannel& c = s->drc.ch[0];
  c.bands = 3;
  c.tops[0] = 15;   // lines 0..63
  c.tops[1] = 63;   // lines 64..255
  c.tops[2] = 255;  // the rest
  c.band_byte[0] = 0x90;
  c.band_byte[1] = 0x00;
  c.band_byte[2] = 0x18;
  // Marks the channel as having data. It is set once, before the loop, so each later call works
  // from ageing data.
  c.kind = 1;
  auto run = [&]() {
    // The gains are applied in place, so the lines are refilled on every run; otherwise the gains
    // would multiply up from frame to frame.
    for (int i = 0; i < 1024; ++i) s->spectrum[0][i] = 1 << 24;
    aacdec_drc_apply(s, 0);
  };
  for (int frame = 1; frame <= 51; ++frame) {
    run();
    if (frame <= 50) {
      EXPECT_NEAR(db(s->spectrum[0][10] >> 4), -16 * 20 * std::log10(2.0) / 24, 0.01) << frame;
      EXPECT_EQ(s->spectrum[0][100], 1 << 24) << frame;
      EXPECT_NEAR(db(s->spectrum[0][500] >> 4), 24 * 20 * std::log10(2.0) / 24, 0.01) << frame;
    } else {
      EXPECT_EQ(s->spectrum[0][10], 1 << 24);
      EXPECT_EQ(s->spectrum[0][500], 1 << 24);
    }
  }
}

// dynamic_range_info bits: optional tag, exclusions, one band.
void put_info(test::BitWriter& w, int tag, uint32_t exclude, int byte) {
  // A negative tag writes only the "absent" flag. A real tag must fit in 4 bits and is followed by
  // 4 reserved bits.
  if (tag >= 0) {
    w.put(1, 1);
    w.put(static_cast<uint32_t>(tag), 4);
    w.put(0, 4);
  } else {
    w.put(0, 1);
  }
  if (exclude) {
    w.put(1, 1);
    // Bit i of exclude stands for channel i, so only channels 0 to 6 can be named. The 0 after the
    // seven flags says that no further group of flags follows.
    for (int i = 0; i < 7; ++i) w.put((exclude >> i) & 1, 1);  // channel 0 first
    w.put(0, 1);
  } else {
    w.put(0, 1);
  }
  w.put(0, 1);  // one band
  w.put(0, 1);  // no prog_ref_level
  // Without a tag and exclusions the whole info is 12 bits long, which together with a 4-bit
  // extension type fills exactly two bytes.
  w.put(static_cast<uint32_t>(byte), 8);
}

// Which fill payloads of a frame apply: tags, exclusions, two untagged ones.
TEST(Drc, WhichPayloadsApply) {
  struct Case {
    const char* name;
    // Only the first count entries of tags and exclude are used; -1 means untagged.
    int tags[2];
    uint32_t exclude[2];
    int count;
    bool update;  // channel 0 updated
    int32_t result;
  };
  // Tags are compared with the 5 set in last_pce below. Two untagged payloads that both cover
  // channel 0 conflict, and the frame's data is refused with -1. In two_disjoint, mask 1 leaves
  // out channel 0 and mask 2 channel 1, so they do not overlap and channel 0 takes its data from
  // the second payload.
  const Case cases[] = {
      {"one_untagged", {-1, -1}, {0, 0}, 1, true, 0},
      {"two_untagged_dropped", {-1, -1}, {0, 0}, 2, false, -1},
      {"tag_mismatch", {3, -1}, {0, 0}, 1, false, 0},
      {"tag_match", {5, -1}, {0, 0}, 1, true, 0},
      {"channel_0_excluded", {-1, -1}, {1, 0}, 1, false, 0},
      {"two_disjoint", {-1, -1}, {1, 2}, 2, true, 0},
  };
  for (const Case& c : cases) {
    Instance in;
    State* s = in.s;
    ASSERT_EQ(aacdec_drc_settings(s, 1, 127, 0, -1, 0), 0);
    s->frame_channels = 2;
    s->have_pce = 1;
    s->last_pce.element_instance_tag = 5;
    std::vector<std::vector<uint8_t>> bytes;
    for (int i = 0; i < c.count; ++i) {
      test::BitWriter w;
      put_info(w, c.tags[i], c.exclude[i], 0x90);
      // Spare zero bits, so the reader still has data behind the info.
      w.put(0, 16);
      bytes.push_back(w.bytes());
    }
    for (auto& b : bytes) {
      BitReader r(b.data(), static_cast<int32_t>(b.size()));
      // Scanning only registers a payload. Which ones apply is settled in aacdec_drc_parse_frame
      // after all of them are known, because a second payload can rule out the first.
      EXPECT_GT(aacdec_drc_scan_payload(&s->drc, r, 1), 0);
    }
    EXPECT_EQ(aacdec_drc_parse_frame(s), c.result) << c.name;
    EXPECT_EQ(s->drc.ch[0].kind == 1, c.update) << c.name;
  }
}

// ---- streams with inserted dynamic-range data ----

struct Frame {
  // The whole frame, including its 7-byte header.
  std::vector<uint8_t> bytes;
};

// Splits an ADTS stream (one raw data block per frame, no CRC) into frames.
std::vector<Frame> adts_frames(const std::vector<uint8_t>& d) {
  std::vector<Frame> out;
  size_t i = 0;
  while (i + 7 <= d.size()) {
    // Checks the 12 sync bits and that the layer field is 0. The mask 0xF6 ignores the MPEG
    // version bit and the CRC-absent bit.
    if (d[i] != 0xFF || (d[i + 1] & 0xF6) != 0xF0) break;
    // The 13-bit length is spread over three bytes and includes the header: 46 in byte 4 and 3 in
    // the top bits of byte 5 give 46 * 8 + 3 = 371.
    size_t len = ((d[i + 3] & 3) << 11) | (d[i + 4] << 3) | (d[i + 5] >> 5);
    // A length below 7 could not even cover the header, and 0 would keep the loop at the same
    // place. A cut-off last frame is dropped.
    if (len < 7 || i + len > d.size()) break;
    out.push_back({std::vector<uint8_t>(d.begin() + static_cast<long>(i),
                                        d.begin() + static_cast<long>(i + len))});
    i += len;
  }
  return out;
}

// Inserts a fill element (extension type 11, the given dynamic_range_info)
// before each frame's END element; the END positions come from a decode.
std::vector<uint8_t> insert_drc(const std::vector<uint8_t>& stream,
                                const std::function<void(test::BitWriter&)>& info) {
  std::vector<Frame> frames = adts_frames(stream);
  vqk_adec_stream_rec st{};
  vqk_adec_pcm_rec pcm{};
  vqk_adec_init_rec init{};
  std::vector<int16_t> out(2048 * 8);
  pcm.buffers[0] = out.data();
  pcm.interleave = 1;
  pcm.bits_per_sample = 16;
  pcm.routing[VQK_POS_FRONT_LEFT] = 1;
  pcm.routing[VQK_POS_FRONT_RIGHT] = 2;
  init.stream = &st;
  init.pcm = &pcm;
  init.mem = test::std_mem();
  init.framing = 1;
  void* h = nullptr;
  EXPECT_EQ(aacdec_api(VQK_ADEC_OP_CREATE, &h, &init, nullptr), 0);
  std::vector<uint8_t> result;
  for (const Frame& f : frames) {
    st.data = f.bytes.data();
    st.bytes = static_cast<int32_t>(f.bytes.size());
    // One decoder takes the frames in stream order, since decoding a frame can depend on the ones
    // before it. A frame that fails is left out of the result.
    if (aacdec_api(VQK_ADEC_OP_DECODE, &h, &st, &pcm) != 0) continue;
    // Counted from the end of the header, which is why 7 is added below. It belongs to the frame
    // just decoded, so it is read before the next call.
    const int64_t end_bit = (*static_cast<State**>(h))->end_element_bit;
    test::BitWriter w;
    // Copied bit by bit because the END element can start in the middle of a byte. The old END is
    // not copied; a new one follows the fill element.
    for (int64_t b = 0; b < end_bit; ++b) {
      const size_t byte = 7 + static_cast<size_t>(b / 8);
      w.put((f.bytes[byte] >> (7 - b % 8)) & 1, 1);
    }
    test::BitWriter payload;
    payload.put(11, 4);
    info(payload);
    // The fill element gives its size in whole bytes, so the payload is padded first.
    payload.align();
    std::vector<uint8_t> pb = payload.bytes();
    w.put(kFIL, 3);
    // In this 4-bit count the value 15 announces an extra length field, so the payload has to stay
    // below 15 bytes.
    w.put(static_cast<uint32_t>(pb.size()), 4);
    for (uint8_t v : pb) w.put(v, 8);
    w.put(kEND, 3);
    w.align();
    std::vector<uint8_t> block = w.bytes();
    std::vector<uint8_t> hdr(f.bytes.begin(), f.bytes.begin() + 7);
    const size_t len = block.size() + 7;
    // The frame has grown, so its length is written back into the same three bytes without
    // touching their other bits. A 300-byte block gives 307: 38 in byte 4 and 3 in the top bits of
    // byte 5.
    hdr[3] = static_cast<uint8_t>((hdr[3] & 0xFC) | ((len >> 11) & 3));
    hdr[4] = static_cast<uint8_t>(len >> 3);
    hdr[5] = static_cast<uint8_t>(((len & 7) << 5) | (hdr[5] & 0x1F));
    result.insert(result.end(), hdr.begin(), hdr.end());
    result.insert(result.end(), block.begin(), block.end());
  }
  aacdec_api(VQK_ADEC_OP_CLOSE, &h, nullptr, nullptr);
  return result;
}

// Decodes a whole ADTS stream to interleaved PCM with the given range control settings. If the
// decoder cannot be created, the result stays empty with 0 frames, so callers check the frame
// count or size.
test::DecodeResult decode_drc(const std::vector<uint8_t>& data, int enable, int cut, int boost,
                              int target, int dvb) {
  vqk_adec_stream_rec st{};
  vqk_adec_pcm_rec pcm{};
  vqk_adec_init_rec init{};
  test::DecodeResult out;
  std::vector<int16_t> buf(2048 * 8);
  pcm.buffers[0] = buf.data();
  pcm.interleave = 1;
  pcm.bits_per_sample = 16;
  pcm.routing[VQK_POS_FRONT_LEFT] = 1;
  pcm.routing[VQK_POS_FRONT_RIGHT] = 2;
  init.stream = &st;
  init.pcm = &pcm;
  init.mem = test::std_mem();
  init.framing = 1;
  init.drc_enable = enable;
  init.drc_cut = cut;
  init.drc_boost = boost;
  init.drc_target_level = target;
  init.drc_dvb_compression = dvb;
  void* h = nullptr;
  if (aacdec_api(VQK_ADEC_OP_CREATE, &h, &init, nullptr) != 0) return out;
  st.data = data.data();
  st.bytes = static_cast<int32_t>(data.size());
  while (st.bytes > 0) {
    const uint8_t* before = st.data;
    int32_t r = aacdec_api(VQK_ADEC_OP_DECODE, &h, &st, &pcm);
    if (r == 0) {
      ++out.frames;
      out.rate = pcm.sample_rate;
      out.channels = pcm.channels;
      out.pcm.insert(out.pcm.end(), buf.begin(),
                     buf.begin() + pcm.samples_per_channel * pcm.channels);
    } else {
      ++out.errors;
    }
    // If a call consumed nothing, one byte is skipped, so the loop ends even on data the decoder
    // cannot use.
    if (st.data == before) {
      ++st.data;
      --st.bytes;
    }
  }
  aacdec_api(VQK_ADEC_OP_CLOSE, &h, nullptr, nullptr);
  return out;
}

TEST(DrcStreams, InsertedDataScalesTheOutput) {
  std::string dir = kvo::test::testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder not present";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string lc = kvo::test::root() + "/lc.aac";
  ASSERT_TRUE(
      test::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", dir + "/aac/src48k.wav",
                      "-t", "1", "-c:a", "aac", "-aac_pns", "0", "-b:a", "128k", lc}));
  const std::vector<uint8_t> plain = test::read_bytes(lc);
  const std::vector<uint8_t> with =
      insert_drc(plain, [](test::BitWriter& w) { put_info(w, -1, 0, 0x90); });
  ASSERT_GT(with.size(), plain.size());
  const test::DecodeResult ref = decode_drc(plain, 0, 0, 0, -1, 0);
  // One second at 48 kHz is about 47 frames of 1024 samples. The bound keeps the comparisons below
  // from passing on a nearly empty decode.
  ASSERT_GT(ref.frames, 20);
  // Disabled: the inserted data changes nothing, whatever the other settings.
  for (auto [cut, boost, target, dvb] : {std::tuple{0, 0, -1, 0}, std::tuple{127, 127, 100, 1}}) {
    const test::DecodeResult off = decode_drc(with, 0, cut, boost, target, dvb);
    EXPECT_EQ(off.pcm, ref.pcm);
  }
  // Cut 127 with ctl 16: every sample times 2^(-16/24), within 2 LSB.
  const test::DecodeResult on = decode_drc(with, 1, 127, 0, -1, 0);
  ASSERT_EQ(on.pcm.size(), ref.pcm.size());
  // About 0.63. The gain acts on the spectrum, but the transform is linear, so each output sample
  // scales by the same factor apart from rounding.
  const double g = std::pow(2.0, -16.0 / 24);
  double worst = 0;
  for (size_t i = 0; i < ref.pcm.size(); ++i)
    worst = std::max(worst, std::fabs(on.pcm[i] - ref.pcm[i] * g));
  EXPECT_LE(worst, 2.0);
}

// HE-AAC: the gains are applied in the QMF domain; band energies follow the
// gain within 0.1 dB.
TEST(DrcStreams, HeAacQmfDomain) {
  std::string dir = kvo::test::testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder not present";
  const std::vector<uint8_t> plain = test::read_bytes(dir + "/aac/he1_48k_implicit.aac");
  // Both bytes are cuts: 0x90 by 16 steps, a factor of about 0.63, and 0x8C by 12 steps, a factor
  // of about 0.707.
  for (int byte : {0x90, 0x8C}) {
    const std::vector<uint8_t> with =
        insert_drc(plain, [byte](test::BitWriter& w) { put_info(w, -1, 0, byte); });
    const test::DecodeResult ref = decode_drc(plain, 0, 0, 0, -1, 0);
    const test::DecodeResult on = decode_drc(with, 1, 127, 0, -1, 0);
    ASSERT_EQ(on.pcm.size(), ref.pcm.size());
    EXPECT_EQ(on.errors, 0);
    // Masking with 0x7F strips the cut flag and leaves the step count.
    const double g = std::pow(2.0, -(byte & 0x7F) / 24.0);
    pcmcmp::Wav a = test::to_wav(on), b = test::to_wav(ref);
    // The reference is scaled by the expected gain, so matching band energies mean that the
    // decoder applied that gain.
    for (double& v : b.samples) v *= g;
    pcmcmp::BandEnergy e = pcmcmp::band_energy(a, b, 0);
    // Guards against a mean taken over too few values to say anything.
    EXPECT_GT(e.count, 1000u);
    EXPECT_LE(e.mean_db, 0.1) << byte;
  }
}

}  // namespace
}  // namespace kvo::aac
