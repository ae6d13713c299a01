// Layer II strict mode for DAB audio frames: header checks and the scale-factor
// CRC carried at the end of the previous frame, with its concealment.
#include <gtest/gtest.h>

#include "codecs/codec_api.h"
#include "tests/codecs/mpa/mpa_test_util.h"

namespace kvo::mpa {
namespace {

using namespace kvo::mpa::test;
using Bytes = std::vector<uint8_t>;

struct Bits {
  Bytes out;
  int n = 0;
  void put(uint32_t v, int len) {
    for (int i = len - 1; i >= 0; --i) {
      if (n % 8 == 0) out.push_back(0);
      if ((v >> i) & 1) out.back() |= uint8_t(0x80 >> (n % 8));
      ++n;
    }
  }
};

uint32_t crc16(uint32_t crc, const Bytes& b, int bits) {
  for (int i = 0; i < bits; ++i) {
    const uint32_t bit = (b[i >> 3] >> (7 - (i & 7))) & 1, top = (crc >> 15) & 1;
    crc = (crc << 1) & 0xFFFF;
    if (top ^ bit) crc ^= 0x8005;
  }
  return crc;
}

uint8_t crc8_of_index(uint32_t index) {
  uint32_t crc = 0;
  for (int i = 5; i >= 3; --i) {
    const uint32_t bit = (index >> i) & 1, top = (crc >> 7) & 1;
    crc = (crc << 1) & 0xFF;
    if (top ^ bit) crc ^= 0x1D;
  }
  return uint8_t(crc);
}

// A mono MPEG-1 48 kHz 64 kbit/s frame with CRC: subband 0 carries a 3-level
// signal with one scale factor; `next` are the scale-factor CRC bytes of the
// next frame (groups 0 to 3).
Bytes frame(uint32_t sf_index, const uint8_t next[4], Bytes hdr = {0xFF, 0xFC, 0x44, 0xC0},
            int size = 192) {
  const uint8_t sample_code = 0x1A;
  Bits audio;
  audio.put(1, 4);  // subband 0: first allocation (3 levels)
  for (int sb = 1; sb < 27; ++sb) audio.put(0, sb < 11 ? 4 : (sb < 23 ? 3 : 2));
  audio.put(2, 2);  // scfsi: one scale factor for the three parts
  const int protected_bits = audio.n;
  audio.put(sf_index, 6);
  for (int g = 0; g < 12; ++g) audio.put(sample_code, 5);
  Bytes h2 = {hdr[2], hdr[3]};
  uint32_t crc = crc16(0xFFFF, h2, 16);
  crc = crc16(crc, audio.out, protected_bits);
  Bytes f = hdr;
  if (!(hdr[1] & 1)) {
    f.push_back(uint8_t(crc >> 8));
    f.push_back(uint8_t(crc));
  }
  f.insert(f.end(), audio.out.begin(), audio.out.end());
  f.resize(size, 0);
  for (int g = 0; g < 4; ++g) f[size - 3 - g] = next[g];
  return f;
}

struct StrictRun {
  std::vector<int32_t> results;
  std::vector<int16_t> pcm;
};

StrictRun decode_frames(const std::vector<Bytes>& frames, int32_t strict) {
  Bytes s;
  for (const auto& f : frames) s.insert(s.end(), f.begin(), f.end());
  ApiRun r = decode_api(mp2dec_api, s, s.size(), true, strict);
  return StrictRun{r.results, r.pcm};
}

TEST(Mp2Strict, ScaleFactorCrcAndConcealment) {
  const uint32_t sf[4] = {10, 20, 14, 30};
  auto good = [&](int k) {  // CRC bytes announcing frame k's scale factor
    uint8_t b[4] = {crc8_of_index(sf[k]), 0, 0, 0};
    return std::vector<uint8_t>(b, b + 4);
  };
  const std::vector<uint8_t> bad = {0x55, 0, 0, 0};
  auto make = [&](std::vector<std::vector<uint8_t>> next, const uint32_t* idx) {
    std::vector<Bytes> fs;
    for (int k = 0; k < 4; ++k) fs.push_back(frame(idx[k], next[k].data()));
    return fs;
  };
  const std::vector<uint8_t> none = {0, 0, 0, 0};

  // All CRCs right: decodes like normal mode.
  auto all_good = make({good(1), good(2), good(3), none}, sf);
  StrictRun strict = decode_frames(all_good, 1), normal = decode_frames(all_good, 0);
  EXPECT_EQ(strict.results, (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_TRUE(strict.pcm == normal.pcm);

  // Frame 1 fails before any good check of its group: zero scale factors,
  // which decodes like scale-factor index 63 (value 0). Word 1 reports -15.
  {
    auto fs = make({bad, good(2), good(3), none}, sf);
    StrictRun r1 = decode_frames(fs, 1), r2 = decode_frames(fs, 2);
    EXPECT_EQ(r1.results, (std::vector<int32_t>{0, -15, 0, 0}));
    EXPECT_EQ(r2.results, (std::vector<int32_t>{0, 0, 0, 0}));
    const uint32_t zeroed[4] = {sf[0], 63, sf[2], sf[3]};
    StrictRun want = decode_frames(make({none, none, none, none}, zeroed), 0);
    EXPECT_TRUE(r1.pcm == want.pcm);
  }
  // Frame 2 fails right after a good check: frame 1's scale factors are
  // repeated; frame 3 fails again: zeroed.
  {
    auto fs = make({good(1), bad, bad, none}, sf);
    StrictRun r = decode_frames(fs, 1);
    EXPECT_EQ(r.results, (std::vector<int32_t>{0, 0, -15, -15}));
    const uint32_t repeated[4] = {sf[0], sf[1], sf[1], 63};
    StrictRun want = decode_frames(make({none, none, none, none}, repeated), 0);
    EXPECT_TRUE(r.pcm == want.pcm);
  }
}

TEST(Mp2Strict, HeaderChecks) {
  const uint8_t none[4] = {0, 0, 0, 0};
  // Each header passes normal decoding and is refused in strict mode with one
  // frame of silence.
  struct Case {
    const char* what;
    Bytes hdr;
    int size;
  } cases[] = {
      {"no CRC", {0xFF, 0xFD, 0x44, 0xC0}, 192},
      {"44.1 kHz", {0xFF, 0xFC, 0x40, 0xC0}, 208},
      {"padding", {0xFF, 0xFC, 0x46, 0xC0}, 193},
      {"emphasis", {0xFF, 0xFC, 0x44, 0xC1}, 192},
  };
  for (const Case& c : cases) {
    const Bytes f = frame(10, none, c.hdr, c.size);
    EXPECT_EQ(decode_frames({f, f}, 0).results, (std::vector<int32_t>{0, 0})) << c.what;
    StrictRun r = decode_frames({f, f}, 1);
    ASSERT_FALSE(r.results.empty()) << c.what;
    EXPECT_EQ(r.results, (std::vector<int32_t>{-7, -7})) << c.what;
  }
  // A change of bit rate after the first good frame is refused.
  const Bytes a = frame(10, none), b = frame(10, none, {0xFF, 0xFC, 0x54, 0xC0}, 240);
  EXPECT_EQ(decode_frames({a, b}, 1).results, (std::vector<int32_t>{0, -7}));
  EXPECT_EQ(decode_frames({a, b}, 0).results, (std::vector<int32_t>{0, 0}));
}

}  // namespace
}  // namespace kvo::mpa
