// Streams made here with Debian's twolame and lame, decoded by us and by
// mpg123 (used as a black-box reference decoder): the outputs must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codecs/codec_api.h"
#include "tests/codecs/mpa/mpa_test_util.h"
#include "tests/support/platform_root.h"

namespace kvo::mpa {
namespace {

using namespace kvo::mpa::test;

// Compares the decoders with an independent one on streams encoded on the spot. For each row of
// the fixture table the test writes a synthetic source, encodes it, has mpg123 decode the result
// to a file, then decodes the same stream in-process and compares samples. Each step reads what
// the one before it wrote, so their order is fixed. A tool that is not installed skips the case,
// while one that fails makes it fail.
bool have(const char* tool) {
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Two seconds of tones, a sweep and a little noise, interleaved 16-bit.
void write_source(const std::string& path, int rate, int channels) {
  std::vector<uint8_t> out;
  uint32_t noise = 12345;
  const int n = rate * 2;
  for (int i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      // The amplitudes add up to 0.52, so samples stay within about 17039 and never overflow 16
      // bits. The sweep's frequency is 200 + 6000t Hz, reaching 12200 at two seconds.
      double v = 0.3 * std::sin(2 * M_PI * (440 + 220 * c) * t) +
                 0.2 * std::sin(2 * M_PI * (200 + 3000 * t) * t) +
                 0.02 * (int32_t(noise >> 16) - 32768) / 32768.0;
      const int16_t s = int16_t(std::lround(v * 32767));
      // Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
      out.push_back(uint8_t(s));
      out.push_back(uint8_t(s >> 8));
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

struct Fixture {
  const char* name;
  bool layer2;  // twolame (Layer II) or lame (Layer III)
  int rate;
  int channels;
  // Pasted unquoted into the command line, so one string can carry several options.
  const char* args;
};

class MpaEncoderFixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(MpaEncoderFixtures, MatchesMpg123) {
  const Fixture& fx = GetParam();
  const char* encoder = fx.layer2 ? "twolame" : "lame";
  if (!have(encoder) || !have("mpg123")) GTEST_SKIP() << encoder << " or mpg123 not installed";
  const std::string dir = kvo::test::root();
  const std::string src = dir + "/src.raw", enc = dir + "/enc.bit", ref = dir + "/ref.raw";
  write_source(src, fx.rate, fx.channels);
  char cmd[1024];
  if (fx.layer2) {
    std::snprintf(cmd, sizeof cmd, "twolame --quiet -r -s %d -N %d %s '%s' '%s'", fx.rate,
                  fx.channels, fx.args, src.c_str(), enc.c_str());
  } else {
    // lame takes the rate in kHz, and %g prints it without padding: 44100 becomes 44.1 and 48000
    // becomes 48. Mono rows get their mode here, whereas the Layer II ones carry it in args.
    std::snprintf(cmd, sizeof cmd, "lame --quiet -r -s %g --bitwidth 16 -t %s %s '%s' '%s'",
                  fx.rate / 1000.0, fx.channels == 1 ? "-m m" : "", fx.args, src.c_str(),
                  enc.c_str());
  }
  ASSERT_EQ(std::system(cmd), 0) << cmd;
  // Gapless trimming is off because it could drop encoder delay and padding from the reference,
  // and the sample counts below must be equal.
  std::snprintf(cmd, sizeof cmd, "mpg123 -q --no-gapless -e s16 -s '%s' > '%s' 2>/dev/null",
                enc.c_str(), ref.c_str());
  ASSERT_EQ(std::system(cmd), 0) << cmd;

  const auto bits = read_bytes(enc);
  const auto want = read_pcm(ref);
  ApiRun got = decode_api(fx.layer2 ? mp2dec_api : mp3dec_api, bits, 4096);
  // Single-byte input splits every header and payload, so a decoder that loses state between calls
  // gives different samples.
  ApiRun small = decode_api(fx.layer2 ? mp2dec_api : mp3dec_api, bits, 1);
  EXPECT_TRUE(small.pcm == got.pcm) << "output depends on the chunk size";
  // An empty reference would make the comparison meaningless.
  ASSERT_GT(want.size(), 0u);
  PcmDiff diff = compare_pcm(got.pcm, want);
  std::printf("%s: %zu samples (mpg123 %zu), max %d, rms %.4f\n", fx.name, got.pcm.size(),
              want.size(), diff.max_abs, diff.rms);
  EXPECT_EQ(got.pcm.size(), want.size());
  // Allows small rounding differences between two independent decoders, but no sample may be off
  // by more than 2.
  EXPECT_LE(diff.max_abs, 2);
  EXPECT_LT(diff.rms, 16.0 / std::sqrt(12.0));
}

// The first field becomes the test name, so it must be unique and hold only letters, digits and
// underscores.
const Fixture kFixtures[] = {
    {"mp2_mono", true, 48000, 1, "-m m -b 96"},
    {"mp2_stereo", true, 48000, 2, "-m s -b 192"},
    {"mp2_joint", true, 48000, 2, "-m j -b 128"},
    {"mp2_dual", true, 48000, 2, "-m d -b 192"},
    {"mp2_crc", true, 48000, 2, "-m s -b 256 -p"},
    {"mp2_padding_44k", true, 44100, 2, "-m j -b 160 -d"},
    {"mp2_32k_low_rate", true, 32000, 2, "-m s -b 64"},
    {"mp2_mpeg2_24k", true, 24000, 2, "-m j -b 96"},
    {"mp2_mpeg2_16k_mono", true, 16000, 1, "-m m -b 32"},
    {"mp3_mono", false, 44100, 1, "-b 64"},
    {"mp3_stereo", false, 44100, 2, "-m s -b 192"},
    {"mp3_joint", false, 48000, 2, "-m j -b 128"},
    {"mp3_dual", false, 32000, 2, "-m d -b 128"},
    {"mp3_crc", false, 44100, 2, "-m j -b 160 -p"},
    {"mp3_free_format", false, 44100, 2, "-m j -b 200 --freeformat"},
    {"mp3_vbr", false, 44100, 2, "-m j -V 2"},
    {"mp3_mpeg2_22k", false, 22050, 2, "-m j -b 64"},
    {"mp3_mpeg2_16k_mono", false, 16000, 1, "-b 32"},
    {"mp3_mpeg25_8k", false, 8000, 1, "-b 16"},
    {"mp3_mpeg25_12k", false, 12000, 2, "-m j -b 32"},
};

INSTANTIATE_TEST_SUITE_P(Encoded, MpaEncoderFixtures, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvo::mpa
