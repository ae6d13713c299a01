// Decodes of streams made by the reference encoder during the test run,
// compared with the reference decoders' output (ffmpeg and, where it decodes the
// same thing, faad): max abs difference, RMS difference and SNR in 16-bit LSB;
// noise-substituted streams by band energy.
#include "tests/codecs/aac/aac_test_util.h"
#include "tests/support/platform_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace kvo::aac {
namespace {

using test::DecodeResult;
using test::DecoderOptions;

std::string source_wav() {
  std::string d = kvo::test::testdata_dir();
  if (d.empty()) return "";
  std::string p = d + "/aac/src48k.wav";
  return test::read_bytes(p).empty() ? "" : p;
}

enum Ref : int { kFfmpeg = 1, kFaad = 2, kBoth = 3 };

struct RefCase {
  friend void PrintTo(const RefCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::vector<std::string> encode;  // ffmpeg output options
  int refs;
  double max_abs = 4.0;
  double rms = 1.0;
  double snr = 75.0;
};

// ffmpeg -i SRC -t 2 <encode> OUT.aac; returns the path or "".
std::string encode(const RefCase& c, const std::string& src) {
  std::string out = kvo::test::root() + "/" + c.name + ".aac";
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src, "-t", "2"};
  argv.insert(argv.end(), c.encode.begin(), c.encode.end());
  argv.push_back(out);
  return test::run_tool(argv) ? out : "";
}

bool reference_decode(int which, const std::string& in, pcmcmp::Wav& w) {
  std::string out = in + (which == kFfmpeg ? ".ffmpeg.wav" : ".faad.wav");
  bool ok =
      which == kFfmpeg
          ? test::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-f", "wav", out})
          : test::run_tool({"faad", "-q", "-o", out, in});
  return ok && pcmcmp::read_wav(out, w);
}

void compare(const pcmcmp::Wav& ours, const pcmcmp::Wav& ref_in, const RefCase& c,
             const char* who) {
  pcmcmp::Wav ref = ref_in;
  if (ours.channels == 1 && ref.channels == 2) {
    // faad writes a mono stream as two equal channels.
    ref.channels = 1;
    std::vector<double> left;
    for (size_t i = 0; i < ref_in.samples.size(); i += 2) left.push_back(ref_in.samples[i]);
    ref.samples = left;
  }
  ASSERT_EQ(ours.channels, ref.channels) << who;
  ASSERT_EQ(ours.rate, ref.rate) << who;
  long lag = pcmcmp::best_lag(ours, ref, 2048);
  pcmcmp::Stats st = pcmcmp::compare(ours, ref, lag);
  ASSERT_GT(st.count, ours.samples.size() / 2) << who;
  EXPECT_LE(st.max_abs, c.max_abs) << who;
  EXPECT_LE(st.rms, c.rms) << who;
  EXPECT_GE(st.snr_db, c.snr) << who;
}

class AacReference : public ::testing::TestWithParam<RefCase> {};

TEST_P(AacReference, MatchesReferenceDecoders) {
  const RefCase& c = GetParam();
  std::string src = source_wav();
  if (src.empty()) GTEST_SKIP() << "test data folder not present";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  std::string aac = encode(c, src);
  ASSERT_FALSE(aac.empty()) << "encoding failed";
  DecodeResult d = test::decode_stream(test::read_bytes(aac));
  EXPECT_EQ(d.errors, 0);
  ASSERT_GT(d.frames, 10);
  pcmcmp::Wav ours = test::to_wav(d);
  if (c.refs & kFfmpeg) {
    pcmcmp::Wav ref;
    ASSERT_TRUE(reference_decode(kFfmpeg, aac, ref));
    compare(ours, ref, c, "ffmpeg");
  }
  if ((c.refs & kFaad) && test::have_tool("faad")) {
    pcmcmp::Wav ref;
    ASSERT_TRUE(reference_decode(kFaad, aac, ref));
    compare(ours, ref, c, "faad");
  }
}

std::vector<RefCase> cases() {
  std::vector<RefCase> v = {
      {"mono", {"-ac", "1", "-c:a", "aac", "-aac_pns", "0", "-b:a", "64k"}, kBoth},
      {"stereo", {"-c:a", "aac", "-aac_pns", "0", "-b:a", "128k"}, kBoth},
      {"mid_side",
       {"-c:a", "aac", "-aac_pns", "0", "-aac_is", "0", "-aac_ms", "1", "-b:a", "96k"},
       kBoth},
      {"intensity", {"-c:a", "aac", "-aac_pns", "0", "-aac_is", "1", "-b:a", "48k"}, kBoth},
      {"tns", {"-c:a", "aac", "-aac_pns", "0", "-aac_tns", "1", "-b:a", "128k"}, kBoth},
      // ffmpeg's own decoder runs its predictor differently from faad (up to 17
      // LSB apart from each other); we follow the standard's arithmetic with faad.
      {"main_prediction",
       {"-c:a", "aac", "-aac_pns", "0", "-profile:a", "aac_main", "-aac_pred", "1", "-b:a", "128k"},
       kFaad},
      {"ltp",
       {"-strict", "-2", "-c:a", "aac", "-aac_pns", "0", "-profile:a", "aac_ltp", "-aac_ltp", "1",
        "-b:a", "96k"},
       kBoth},
      {"pce_quad",
       {"-af", "pan=quad|FL=c0|FR=c1|BL=0.5*c0|BR=0.5*c1", "-c:a", "aac", "-aac_pns", "0",
        "-aac_pce", "1", "-b:a", "192k"},
       kBoth},
      {"surround_5_1",
       {"-af", "pan=5.1|FL=c0|FR=c1|FC=0.5*c0+0.5*c1|LFE=0.3*c0|BL=0.7*c0|BR=0.6*c1", "-c:a", "aac",
        "-aac_pns", "0", "-b:a", "256k"},
       kBoth},
  };
  // Every sampling rate (faad up-samples the low rates, so ffmpeg alone there).
  for (const char* r : {"96000", "88200", "64000", "48000", "44100", "32000", "24000", "22050",
                        "16000", "12000", "11025", "8000"}) {
    int refs = std::stoi(r) > 24000 ? kBoth : kFfmpeg;
    v.push_back({nullptr, {"-ar", r, "-c:a", "aac", "-aac_pns", "0", "-b:a", "64k"}, refs});
  }
  return v;
}

std::vector<RefCase> named_cases() {
  static std::vector<std::string> names;
  std::vector<RefCase> v = cases();
  names.reserve(v.size());
  for (auto& c : v) {
    if (!c.name) {
      names.push_back("rate_" + c.encode[1]);
      c.name = names.back().c_str();
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Streams, AacReference, ::testing::ValuesIn(named_cases()),
                         [](const ::testing::TestParamInfo<RefCase>& i) {
                           return std::string(i.param.name);
                         });

// Band energies (dB) of a signal over the whole file: 1024-point spectra of
// Hann-windowed blocks, summed into the bands given by their edge bins.
std::vector<double> band_energy(const pcmcmp::Wav& w, long lag, const std::vector<int>& edges) {
  const int N = 1024;
  std::vector<double> e(edges.size() - 1, 0.0);
  std::vector<std::complex<double>> x(N);
  size_t frames = w.frames();
  for (size_t start = static_cast<size_t>(std::max(0L, lag)); start + N <= frames; start += N / 2) {
    for (int c = 0; c < w.channels; ++c) {
      for (int i = 0; i < N; ++i) {
        double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / N);
        x[i] = w.samples[(start + i) * w.channels + c] * hann;
      }
      // Iterative radix-2 FFT.
      for (int i = 1, j = 0; i < N; ++i) {
        int bit = N >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
      }
      for (int len = 2; len <= N; len <<= 1) {
        std::complex<double> wl = std::polar(1.0, -2 * M_PI / len);
        for (int i = 0; i < N; i += len) {
          std::complex<double> ww = 1;
          for (int k = 0; k < len / 2; ++k, ww *= wl) {
            auto u = x[i + k], t = ww * x[i + k + len / 2];
            x[i + k] = u + t;
            x[i + k + len / 2] = u - t;
          }
        }
      }
      for (size_t b = 0; b + 1 < edges.size(); ++b)
        for (int k = edges[b]; k < edges[b + 1]; ++k) e[b] += std::norm(x[k]);
    }
  }
  for (auto& v : e) v = 10 * std::log10(v + 1e-9);
  return e;
}

void expect_band_energies(const pcmcmp::Wav& ours, const pcmcmp::Wav& ref, const char* who) {
  ASSERT_EQ(ours.channels, ref.channels);
  long lag = pcmcmp::best_lag(ours, ref, 2048);
  // Bands of 1.5 kHz from 1.5 kHz up to 18 kHz at 48 kHz (bins of 46.9 Hz).
  std::vector<int> edges;
  for (int k = 32; k <= 384; k += 32) edges.push_back(k);
  pcmcmp::Wav shifted = ref;
  if (lag > 0)
    shifted.samples.erase(shifted.samples.begin(), shifted.samples.begin() + lag * ref.channels);
  pcmcmp::Wav mine = ours;
  if (lag < 0)
    mine.samples.erase(mine.samples.begin(), mine.samples.begin() + (-lag) * ours.channels);
  std::vector<double> a = band_energy(mine, 0, edges), b = band_energy(shifted, 0, edges);
  // Bands 60 dB or more below the strongest hold little more than rounding noise.
  double top = *std::max_element(b.begin(), b.end());
  int checked = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (b[i] < top - 60) continue;
    EXPECT_NEAR(a[i], b[i], 0.5) << who << " band " << i;
    ++checked;
  }
  EXPECT_GE(checked, 4) << who;
}

TEST(AacReferenceNoise, NoiseSubstitutionByBandEnergy) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  std::string src = source_wav();
  // Music from the test data (noise in some bands) and white noise (noise nearly everywhere;
  // a fixed seed: with a new noise on each run a band came out 0.52 dB off now and then).
  struct Source {
    const char* name;
    std::vector<std::string> input;
    const char* rate;
  } sources[] = {
      {"pns_music", {"-i", src}, "64k"},
      {"pns_noise",
       {"-f", "lavfi", "-i", "anoisesrc=d=2:c=white:r=48000:a=0.2:seed=7", "-ac", "2"},
       "96k"},
  };
  for (const auto& s : sources) {
    if (s.input[1].empty()) continue;
    std::string aac = kvo::test::root() + "/" + s.name + ".aac";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), s.input.begin(), s.input.end());
    for (const char* a : {"-t", "2", "-c:a", "aac", "-aac_pns", "1", "-b:a"}) argv.push_back(a);
    argv.push_back(s.rate);
    argv.push_back(aac);
    ASSERT_TRUE(test::run_tool(argv)) << s.name;
    DecodeResult d = test::decode_stream(test::read_bytes(aac));
    EXPECT_EQ(d.errors, 0);
    pcmcmp::Wav ours = test::to_wav(d);
    pcmcmp::Wav ref;
    ASSERT_TRUE(reference_decode(kFfmpeg, aac, ref));
    expect_band_energies(ours, ref, s.name);
    if (test::have_tool("faad")) {
      ASSERT_TRUE(reference_decode(kFaad, aac, ref));
      expect_band_energies(ours, ref, s.name);
    }
  }
}

// The shared stream was encoded with noise substitution on: the tonal part is
// compared sample by sample at a lower bound and the whole by band energy.
TEST(AacReferenceNoise, SharedLcStream) {
  std::string dir = kvo::test::testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder not present";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  std::string path = dir + "/aac/lc_48k_ffmpeg.aac";
  DecodeResult d = test::decode_stream(test::read_bytes(path));
  EXPECT_EQ(d.errors, 0);
  EXPECT_EQ(d.frames, 142);
  EXPECT_EQ(d.rate, 48000);
  EXPECT_EQ(d.channels, 2);
  pcmcmp::Wav ours = test::to_wav(d);
  std::string copy = kvo::test::root() + "/lc.aac";
  pcmcmp::Wav ref;
  ASSERT_TRUE(test::run_tool(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-f", "wav", copy + ".ffmpeg.wav"}));
  ASSERT_TRUE(pcmcmp::read_wav(copy + ".ffmpeg.wav", ref));
  expect_band_energies(ours, ref, "ffmpeg");
  pcmcmp::Stats st = pcmcmp::compare(ours, ref, pcmcmp::best_lag(ours, ref, 2048));
  EXPECT_GE(st.snr_db, 35.0);
  if (test::have_tool("faad")) {
    ASSERT_TRUE(test::run_tool({"faad", "-q", "-o", copy + ".faad.wav", path}));
    ASSERT_TRUE(pcmcmp::read_wav(copy + ".faad.wav", ref));
    expect_band_energies(ours, ref, "faad");
  }
}

// HE-AAC streams: every frame carries its SBR payload and comes out at twice
// the core rate.
TEST(AacReferenceHe, SbrFramesComeOutAtTheOutputRate) {
  std::string dir = kvo::test::testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder not present";
  // The v2 stream's mono core comes out in stereo through parametric stereo.
  for (auto [name, channels] :
       {std::pair{"he1_48k_implicit.aac", 2}, std::pair{"he2_48k_implicit.aac", 2}}) {
    auto data = test::read_bytes(dir + "/aac/" + name);
    ASSERT_FALSE(data.empty()) << name;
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
    ASSERT_EQ(aacdec_api(VQK_ADEC_OP_CREATE, &h, &init, nullptr), 0);
    st.data = data.data();
    st.bytes = static_cast<int32_t>(data.size());
    int frames = 0, with_sbr = 0;
    while (st.bytes > 0) {
      int32_t r = aacdec_api(VQK_ADEC_OP_DECODE, &h, &st, &pcm);
      ASSERT_EQ(r, 0) << name << " frame " << frames;
      ++frames;
      const State* s = *static_cast<State**>(h);
      if (s->sbr_count > 0 && (s->sbr[0].ext_type == 13 || s->sbr[0].ext_type == 14)) ++with_sbr;
      EXPECT_EQ(pcm.sample_rate, 48000);
      EXPECT_EQ(pcm.samples_per_channel, 2048);
    }
    EXPECT_GT(frames, 100) << name;
    EXPECT_EQ(with_sbr, frames) << name;
    EXPECT_EQ(pcm.channels, channels) << name;
    aacdec_api(VQK_ADEC_OP_CLOSE, &h, nullptr, nullptr);
  }
}

// 5.1 limited to two channels with the glue's skip mask: left = front left +
// centre / sqrt 2, right = front right + centre / sqrt 2.
TEST(AacReferenceDownmix, SurroundToStereo) {
  std::string src = source_wav();
  if (src.empty()) GTEST_SKIP() << "test data folder not present";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  RefCase c{"downmix",
            {"-af", "pan=5.1|FL=0.5*c0|FR=0.5*c1|FC=0.3*c0+0.2*c1|LFE=0.3*c0|BL=0.7*c0|BR=0.6*c1",
             "-c:a", "aac", "-aac_pns", "0", "-b:a", "256k"},
            kFfmpeg};
  std::string aac = encode(c, src);
  ASSERT_FALSE(aac.empty());
  auto bytes = test::read_bytes(aac);
  DecoderOptions o;
  o.limit2 = 1;
  o.skip_mask = static_cast<int32_t>(0xFFFFFE78u);
  DecodeResult d = test::decode_stream(bytes, o);
  EXPECT_EQ(d.errors, 0);
  ASSERT_EQ(d.channels, 2);
  DecodeResult full = test::decode_stream(bytes);
  ASSERT_EQ(full.channels, 6);
  ASSERT_EQ(full.pcm.size(), d.pcm.size() * 3);
  double max_err = 0;
  for (size_t i = 0; i < d.pcm.size() / 2; ++i) {
    double fl = full.pcm[6 * i], fr = full.pcm[6 * i + 1], fc = full.pcm[6 * i + 2];
    double l = std::clamp(fl + fc / std::sqrt(2.0), -32768.0, 32767.0);
    double r = std::clamp(fr + fc / std::sqrt(2.0), -32768.0, 32767.0);
    max_err = std::max({max_err, std::fabs(l - d.pcm[2 * i]), std::fabs(r - d.pcm[2 * i + 1])});
  }
  EXPECT_LE(max_err, 2.0);
  // Without the skip mask every channel takes part: five-source down-mix.
  o.skip_mask = 0;
  DecodeResult five = test::decode_stream(bytes, o);
  EXPECT_EQ(five.errors, 0);
  double max5 = 0;
  for (size_t i = 0; i < five.pcm.size() / 2; ++i) {
    const int16_t* f = &full.pcm[6 * i];
    double k = 1 / std::sqrt(2.0);
    double l = std::clamp(f[0] + k * (f[2] + f[4]), -32768.0, 32767.0);
    double r = std::clamp(f[1] + k * (f[2] + f[5]), -32768.0, 32767.0);
    max5 = std::max({max5, std::fabs(l - five.pcm[2 * i]), std::fabs(r - five.pcm[2 * i + 1])});
  }
  EXPECT_LE(max5, 3.0);
}

}  // namespace
}  // namespace kvo::aac
