// kvo-avplay on the audio of the sample air's Japanese channel 27: the
// full-seg service's AAC in ADTS (PID 0x110) equals ffmpeg's decode within
// the AAC codec's reference thresholds; the one-seg service's HE-AAC v2 in
// LATM (PID 0x183) plays at 48 kHz in stereo (left and right differ) with the
// band above 12 kHz, which only SBR makes, as strong as in ffmpeg's decode.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/support/platform_root.h"
#include "tools/pcmcmp/wav_read.h"

namespace {

int run(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Our decode of a PID and ffmpeg's, both as 48 kHz stereo WAV files.
bool decode_both(const std::string& air, const char* codec, const char* pid, pcmcmp::Wav* ours,
                 pcmcmp::Wav* ref) {
  const std::string root = kvo::test::root();
  const std::string a = root + "/ours-" + pid + ".wav", b = root + "/ffmpeg-" + pid + ".wav";
  if (run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --codec " + codec + " --pid " + pid +
          " '" + air + "' '" + a + "' > /dev/null 2>&1") != 0)
    return false;
  if (run("ffmpeg -nostdin -v error -y -i '" + air + "' -map 0:i:" + pid +
          " -ar 48000 -ac 2 -f wav '" + b + "'") != 0)
    return false;
  return pcmcmp::read_wav(a, *ours) && pcmcmp::read_wav(b, *ref);
}

// Mean power per sample (dBFS) of the band from `low_hz` up, over 1024-sample
// Hann-windowed blocks of every channel, from frame `first` on.
double band_dbfs(const pcmcmp::Wav& w, double low_hz, size_t first) {
  const size_t n = 1024;
  const size_t low = static_cast<size_t>(std::ceil(low_hz * n / w.rate));
  double window = 0;
  for (size_t i = 0; i < n; ++i) window += std::pow(0.5 - 0.5 * std::cos(2 * M_PI * i / n), 2);
  double power = 0;
  size_t blocks = 0;
  std::vector<std::complex<double>> x(n);
  for (size_t start = first; start + n <= w.frames(); start += n) {
    for (int c = 0; c < w.channels; ++c) {
      for (size_t i = 0; i < n; ++i)
        x[i] = w.samples[(start + i) * w.channels + c] * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
      pcmcmp::fft(x, false);
      double e = 0;
      for (size_t k = low; k < n / 2; ++k) e += std::norm(x[k]);
      power += 2 * e / n / window;
      ++blocks;
    }
  }
  return 10 * std::log10(power / blocks / (32768.0 * 32768.0) + 1e-30);
}

std::string sample_air() {
  const std::string whole = kvo::test::shared_sample_air() + "/557143.ts";
  return std::ifstream(whole).good() ? whole : "";
}

TEST(AvplayAir, AdtsServiceEqualsFfmpeg) {
  const std::string air = sample_air();
  if (air.empty()) GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  pcmcmp::Wav ours, ref;
  ASSERT_TRUE(decode_both(air, "adts", "0x110", &ours, &ref));
  ASSERT_EQ(ours.rate, 48000);
  ASSERT_EQ(ours.channels, 2);
  ASSERT_GT(ours.frames(), 100u * 1024);
  // The first buffer only opens the codec: ours starts some frames later.
  // Align whole frames on our third frame (the first has no overlap history).
  const size_t frame = 1024, probe = 2 * frame;
  long lag = -1;
  double best = 1e300;
  for (size_t k = 0; k + probe + frame <= ref.frames() && k < 64 * frame; k += frame) {
    double e = 0;
    for (size_t j = 0; j < frame * 2; ++j)
      e += std::abs(ours.samples[probe * 2 + j] - ref.samples[k * 2 + j]);
    if (e < best) best = e, lag = static_cast<long>(k) - static_cast<long>(probe);
  }
  ASSERT_GE(lag, 0);
  const pcmcmp::Stats st = pcmcmp::compare(ours, ref, lag, probe);
  EXPECT_GT(st.count, ours.samples.size() * 9 / 10);
  EXPECT_LE(st.max_abs, 4.0);
  EXPECT_LE(st.rms, 1.0);
  EXPECT_GE(st.snr_db, 75.0);
}

TEST(AvplayAir, OneSegServiceKeepsItsHighBandAndStereo) {
  // The one-seg service carries an HE-AAC stream of the shared test data; the
  // air laid out without it carries a plain tone with no high band.
  if (kvo::test::testdata_dir().empty()) GTEST_SKIP() << "the shared test data is absent";
  const std::string air = sample_air();
  if (air.empty()) GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  pcmcmp::Wav ours, ref;
  ASSERT_TRUE(decode_both(air, "latm", "0x183", &ours, &ref));
  ASSERT_EQ(ours.rate, 48000);
  ASSERT_EQ(ours.channels, 2);
  ASSERT_GT(ours.frames(), 48000u);
  size_t differ = 0;
  for (size_t k = 0; k + 1 < ours.samples.size(); k += 2)
    differ += ours.samples[k] != ours.samples[k + 1];
  EXPECT_GT(differ, ours.samples.size() / 4);
  // Past the first second (start-up of both decoders).
  const double mine = band_dbfs(ours, 12000, 48000), theirs = band_dbfs(ref, 12000, 48000);
  std::printf("above 12 kHz: ours %.1f dBFS, ffmpeg %.1f dBFS\n", mine, theirs);
  EXPECT_GT(theirs, -90.0);  // the band is there at all
  EXPECT_NEAR(mine, theirs, 1.0);
}

}  // namespace
