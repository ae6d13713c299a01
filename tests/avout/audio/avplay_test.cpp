// kvo-avplay end to end: a transport stream through the software
// demultiplexer and the audio decoder component, against ffmpeg's decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <sys/wait.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/platform_root.h"

namespace {

std::vector<int16_t> samples(const std::string& path, size_t skip) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < skip) return {};
  std::vector<int16_t> out((bytes.size() - skip) / 2);
  std::memcpy(out.data(), bytes.data() + skip, out.size() * 2);
  return out;
}

int run(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(AvPlayTest, LayerTwoServiceMatchesFfmpeg) {
  const std::string data = kvo::test::testdata_dir();
  if (data.empty()) GTEST_SKIP() << "no shared test data";
  const std::string ts = data + "/aac/mp2_48k.ts";
  const std::string out = kvo::test::root() + "/out.wav", ref = kvo::test::root() + "/ref.raw";
  ASSERT_EQ(run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --codec mpa --pid 0x100 " + ts +
                " " + out + " > " + kvo::test::root() + "/log.txt"),
            0);
  ASSERT_EQ(run("ffmpeg -v error -y -i " + ts + " -f s16le " + ref), 0) << "ffmpeg is needed";
  const auto got = samples(out, 44), want = samples(ref, 0);
  constexpr size_t kFrame = 1152 * 2;
  ASSERT_GT(got.size(), 100 * kFrame);
  // The first buffer opens the codec and plays nothing; the first frame decoded
  // after it lacks the synthesis history. From the second on, every frame
  // equals ffmpeg's within 1 LSB, in order.
  size_t offset = SIZE_MAX;
  for (size_t k = 0; k + 2 * kFrame <= want.size() && offset == SIZE_MAX; k += kFrame) {
    bool same = true;
    for (size_t j = 0; j < kFrame && same; ++j) same = std::abs(got[kFrame + j] - want[k + j]) <= 1;
    if (same) offset = k;
  }
  ASSERT_NE(offset, SIZE_MAX);
  EXPECT_LE(offset, 8 * kFrame);  // only the frames of the first buffer are missing
  const size_t n = std::min(got.size() - kFrame, want.size() - offset);
  EXPECT_GE(n, got.size() - kFrame - kFrame);
  int worst = 0;
  for (size_t j = 0; j < n; ++j)
    worst = std::max(worst, std::abs(got[kFrame + j] - want[offset + j]));
  EXPECT_LE(worst, 1);
  std::ifstream log(kvo::test::root() + "/log.txt");
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("port settings: 48000 Hz, 2 channels"), std::string::npos) << text;
}

TEST(AvPlayTest, AdtsElementaryStream) {
  const std::string data = kvo::test::testdata_dir();
  if (data.empty()) GTEST_SKIP() << "no shared test data";
  const std::string out = kvo::test::root() + "/out.wav";
  ASSERT_EQ(run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --codec adts --chunk 300 " + data +
                "/aac/lc_48k_ffmpeg.aac " + out + " > /dev/null"),
            0);
  // 142 frames in the file; the first 300-byte buffer went to open the codec.
  const auto got = samples(out, 44);
  EXPECT_EQ(got.size(), 140u * 1024 * 2);
  EXPECT_NE(run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --pid 0x100 " + data +
                "/aac/lc_48k_ffmpeg.aac " + out + " 2> /dev/null"),
            0);  // not a transport stream
}

}  // namespace

namespace {

// HE-AAC v2 in LATM/LOAS, through the framing parser: 48 kHz stereo with the
// parametric stereo on (left and right differ), the same audio as the codec's
// own decode of the elementary stream (in ADTS with implicit signalling). The first PES only opens the codec, so
// the decode starts some frames later and the SBR noise generator runs on
// another phase: the comparison allows for that small noise (SNR, not bits).
TEST(AvPlayTest, HeAacV2LatmService) {
  const std::string data = kvo::test::testdata_dir();
  if (data.empty()) GTEST_SKIP() << "no shared test data";
  const std::string out = kvo::test::root() + "/out.wav", ref = kvo::test::root() + "/ref.wav";
  const std::string tools = std::string(KVO_BINARY_DIR) + "/tools/";
  ASSERT_EQ(run(tools + "kvo-avplay --codec latm --pid 0x100 " + data + "/aac/he2_48k_latm.ts " +
                out + " > /dev/null"),
            0);
  // The reference: the codec's own decode of the same audio in ADTS with
  // implicit SBR and PS signalling; it is the same PCM, sample for sample, as
  // the decode of the LATM elementary stream the service carries.
  const std::string ref_latm = kvo::test::root() + "/ref_latm.wav";
  ASSERT_EQ(
      run(tools + "kvo-adec --codec aac --framing adts --limit2 --upsample --mono-to-stereo " +
          data + "/aac/he2_48k_implicit.aac " + ref + " > /dev/null"),
      0);
  ASSERT_EQ(
      run(tools + "kvo-adec --codec aac --framing loas --limit2 --upsample --mono-to-stereo " +
          data + "/aac/he2_48k.latm " + ref_latm + " > /dev/null"),
      0);
  const auto got = samples(out, 44), want = samples(ref, 44);
  EXPECT_EQ(want, samples(ref_latm, 44));
  // 48 kHz stereo (the WAV header's channel count and rate).
  std::ifstream header(out, std::ios::binary);
  uint8_t h[44] = {};
  header.read(reinterpret_cast<char*>(h), sizeof h);
  EXPECT_EQ(h[22] | (h[23] << 8), 2);
  EXPECT_EQ(h[24] | (h[25] << 8) | (h[26] << 16) | (h[27] << 24), 48000);
  constexpr size_t kFrame = 2048 * 2;
  ASSERT_GT(got.size(), 100 * kFrame);
  // Left and right differ.
  size_t differ = 0;
  for (size_t k = 0; k + 1 < got.size(); k += 2) differ += got[k] != got[k + 1];
  EXPECT_GT(differ, got.size() / 4);
  // Align on frame 10, then compare frames 20 on.
  size_t best = 0;
  double best_err = 1e300;
  for (size_t k = 0; k + kFrame <= want.size(); k += kFrame) {
    double e = 0;
    for (size_t j = 0; j < kFrame; j += 7) e += std::abs(got[10 * kFrame + j] - want[k + j]);
    if (e < best_err) best_err = e, best = k;
  }
  const long offset = static_cast<long>(best) - static_cast<long>(10 * kFrame);
  ASSERT_GE(offset, 0);
  double signal = 0, noise = 0;
  for (size_t k = 20 * kFrame; k < got.size() && k + offset < want.size(); ++k) {
    const double w = want[k + offset];
    signal += w * w;
    noise += (got[k] - w) * (got[k] - w);
  }
  ASSERT_GT(noise, 0.0);
  EXPECT_GT(10 * std::log10(signal / noise), 25.0);
}

}  // namespace
