// Whole streams through the SBR stage: the shared HE-AAC files and LC streams
// up-sampled, against the reference decoders.
#include "tests/codecs/aac/aac_test_util.h"
#include "tests/support/platform_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvo::aac {
namespace {

std::string aac_dir() {
  std::string d = kvo::test::testdata_dir();
  return d.empty() ? "" : d + "/aac";
}

pcmcmp::Wav left_of(const pcmcmp::Wav& w) {
  pcmcmp::Wav m = w;
  if (w.channels == 1) return m;
  m.channels = 1;
  m.samples.clear();
  for (size_t i = 0; i < w.samples.size(); i += static_cast<size_t>(w.channels))
    m.samples.push_back(w.samples[i]);
  return m;
}

pcmcmp::Wav channel_of(const pcmcmp::Wav& w, int c) {
  pcmcmp::Wav m = w;
  m.channels = 1;
  m.samples.clear();
  for (size_t i = static_cast<size_t>(c); i < w.samples.size();
       i += static_cast<size_t>(w.channels))
    m.samples.push_back(w.samples[i]);
  return m;
}

pcmcmp::Wav mid_of(const pcmcmp::Wav& w) {
  pcmcmp::Wav m = w;
  m.channels = 1;
  m.samples.clear();
  for (size_t i = 0; i + 1 < w.samples.size(); i += 2)
    m.samples.push_back((w.samples[i] + w.samples[i + 1]) / 2);
  return m;
}

// Resampling only (no high band): below the crossover the output is the
// reference decoder's full decode.
TEST(SbrStreams, ResampleOnlyMatchesTheLowBand) {
  std::string dir = aac_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder not present";
  if (!test::have_tool("faad")) GTEST_SKIP() << "faad not installed";
  struct Case {
    const char* file;
    int channels;
    double snr;
  };
  // The v2 stream plays as mono here (parametric stereo dropped with this
  // flag): the reference's stereo mixing and decorrelation reach below the
  // crossover, so its mid signal is only a rough match (about 11 dB).
  for (Case c : {Case{"he1_48k_implicit.aac", 2, 50.0}, Case{"he2_48k_implicit.aac", 1, 8.0}}) {
    test::DecoderOptions o;
    o.upsample = 1;
    o.sbr_only_upsample = 1;
    test::DecodeResult d = test::decode_stream(test::read_bytes(dir + "/" + c.file), o);
    EXPECT_EQ(d.errors, 0) << c.file;
    ASSERT_EQ(d.rate, 48000) << c.file;
    ASSERT_EQ(d.channels, c.channels) << c.file;
    ASSERT_GT(d.sbr_kx, 0);
    std::string out = kvo::test::root() + "/ref.wav";
    ASSERT_TRUE(test::run_tool({"faad", "-q", "-o", out, dir + "/" + c.file}));
    pcmcmp::Wav ref;
    ASSERT_TRUE(pcmcmp::read_wav(out, ref));
    if (c.channels == 1) ref = mid_of(ref);
    pcmcmp::Wav ours = test::to_wav(d);
    const double cross = d.sbr_kx * 48000.0 / 128.0;
    long lag = pcmcmp::best_lag(left_of(ours), left_of(ref), 4096);
    pcmcmp::band_filter(ours, 0, 0.9 * cross);
    pcmcmp::band_filter(ref, 0, 0.9 * cross);
    pcmcmp::Stats st = pcmcmp::compare(ours, ref, lag);
    EXPECT_GT(st.count, ours.samples.size() / 2) << c.file;
    EXPECT_GE(st.snr_db, c.snr) << c.file << " crossover " << cross << " Hz, lag " << lag;
  }
}

// LC streams at low rates with the up-sample flag come out at twice the rate:
// below 0.45 of the core rate they match the reference decode resampled.
TEST(SbrStreams, UpsampledLcMatchesResampledReference) {
  std::string dir = aac_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder not present";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  for (int rate : {16000, 22050, 24000}) {
    std::string name = kvo::test::root() + "/lc" + std::to_string(rate);
    ASSERT_TRUE(test::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                dir + "/src48k.wav", "-t", "2", "-ar", std::to_string(rate), "-c:a",
                                "aac", "-aac_pns", "0", "-b:a", "64k", name + ".aac"}));
    ASSERT_TRUE(
        test::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", name + ".aac", "-af",
                        "aresample=" + std::to_string(2 * rate) + ":filter_size=128:cutoff=0.97",
                        "-f", "wav", name + ".wav"}));
    test::DecoderOptions o;
    o.upsample = 1;
    test::DecodeResult d = test::decode_stream(test::read_bytes(name + ".aac"), o);
    EXPECT_EQ(d.errors, 0) << rate;
    ASSERT_EQ(d.rate, 2 * rate);
    pcmcmp::Wav ref;
    ASSERT_TRUE(pcmcmp::read_wav(name + ".wav", ref));
    pcmcmp::Wav ours = test::to_wav(d);
    long lag = pcmcmp::best_lag(ours, ref, 4096);
    pcmcmp::band_filter(ours, 0, 0.45 * rate);
    pcmcmp::band_filter(ref, 0, 0.45 * rate);
    pcmcmp::Stats st = pcmcmp::compare(ours, ref, lag);
    EXPECT_GT(st.count, ours.samples.size() / 2) << rate;
    EXPECT_GE(st.snr_db, 50.0) << rate << " Hz, lag " << lag;
  }
}

// HE-AAC v1 against faad: SBR has no bit-exact reference, but faad and
// ffmpeg agree to about 1 LSB on these streams; ours must be within 60 dB per
// channel, and its third-octave band energies within 0.2 dB on average (0.5 dB
// at the 95th percentile).
TEST(SbrStreams, HeAacV1MatchesFaad) {
  std::string dir = aac_dir();
  if (!test::have_tool("faad")) GTEST_SKIP() << "faad not installed";
  std::vector<std::string> files = {
      std::string(KVO_SOURCE_DIR) + "/tests/codecs/aac/fixtures/he1_mono_32k_24k.aac",
      std::string(KVO_SOURCE_DIR) + "/tests/codecs/aac/fixtures/he1_stereo_32k_40k.aac",
      std::string(KVO_SOURCE_DIR) + "/tests/codecs/aac/fixtures/he1_mono_44k_32k.aac",
      std::string(KVO_SOURCE_DIR) + "/tests/codecs/aac/fixtures/he1_stereo_44k_48k.aac",
      std::string(KVO_SOURCE_DIR) + "/tests/codecs/aac/fixtures/he1_mono_48k_40k.aac",
      std::string(KVO_SOURCE_DIR) + "/tests/codecs/aac/fixtures/he1_stereo_48k_64k.aac"};
  if (!dir.empty()) files.push_back(dir + "/he1_48k_implicit.aac");
  for (const std::string& f : files) {
    test::DecodeResult d = test::decode_stream(test::read_bytes(f));
    EXPECT_EQ(d.errors, 0) << f;
    ASSERT_GT(d.frames, 20) << f;
    std::string out = kvo::test::root() + "/ref.wav";
    ASSERT_TRUE(test::run_tool({"faad", "-q", "-o", out, f}));
    pcmcmp::Wav ref;
    ASSERT_TRUE(pcmcmp::read_wav(out, ref));
    ASSERT_EQ(ref.rate, d.rate) << f;
    pcmcmp::Wav ours = test::to_wav(d);
    long lag = pcmcmp::best_lag(channel_of(ours, 0), channel_of(ref, 0), 4096);
    for (int c = 0; c < d.channels; ++c) {
      pcmcmp::Wav a = channel_of(ours, c), b = channel_of(ref, c);
      pcmcmp::Stats st = pcmcmp::compare(a, b, lag);
      EXPECT_GT(st.count, a.samples.size() / 2) << f;
      EXPECT_GE(st.snr_db, 60.0) << f << " channel " << c;
      pcmcmp::BandEnergy e = pcmcmp::band_energy(a, b, lag);
      EXPECT_GT(e.count, 100u) << f;
      EXPECT_LE(e.mean_db, 0.2) << f << " channel " << c;
      EXPECT_LE(e.p95_db, 0.5) << f << " channel " << c;
    }
  }
}

// HE-AAC v2 against faad (faad and ffmpeg agree within about 1 LSB on the
// shared file): per channel SNR of 40 dB, band energies within 0.3 dB on
// average and 1 dB at the 95th percentile.
TEST(SbrStreams, HeAacV2MatchesFaad) {
  std::string dir = aac_dir();
  if (!test::have_tool("faad")) GTEST_SKIP() << "faad not installed";
  const std::string fx = std::string(KVO_SOURCE_DIR) + "/tests/codecs/aac/fixtures/";
  std::vector<std::string> files = {fx + "he2_48k_24k.aac", fx + "he2_48k_32k.aac",
                                    fx + "he2_44k_24k.aac", fx + "he2_44k_32k.aac"};
  if (!dir.empty()) files.push_back(dir + "/he2_48k_implicit.aac");
  for (const std::string& f : files) {
    test::DecodeResult d = test::decode_stream(test::read_bytes(f));
    EXPECT_EQ(d.errors, 0) << f;
    ASSERT_EQ(d.channels, 2) << f;
    std::string out = kvo::test::root() + "/ref.wav";
    ASSERT_TRUE(test::run_tool({"faad", "-q", "-o", out, f}));
    pcmcmp::Wav ref;
    ASSERT_TRUE(pcmcmp::read_wav(out, ref));
    ASSERT_EQ(ref.rate, d.rate) << f;
    pcmcmp::Wav ours = test::to_wav(d);
    long lag = pcmcmp::best_lag(channel_of(ours, 0), channel_of(ref, 0), 4096);
    for (int c = 0; c < 2; ++c) {
      pcmcmp::Wav a = channel_of(ours, c), b = channel_of(ref, c);
      pcmcmp::Stats st = pcmcmp::compare(a, b, lag);
      EXPECT_GT(st.count, a.samples.size() / 2) << f;
      EXPECT_GE(st.snr_db, 40.0) << f << " channel " << c;
      pcmcmp::BandEnergy e = pcmcmp::band_energy(a, b, lag);
      EXPECT_LE(e.mean_db, 0.3) << f << " channel " << c;
      EXPECT_LE(e.p95_db, 1.0) << f << " channel " << c;
    }
  }
}

}  // namespace
}  // namespace kvo::aac
