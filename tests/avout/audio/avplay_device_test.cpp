// kvo-avplay through the ALSA sink in file mode: it takes the stream's time,
// and kvo.wav is the priming, a five-buffer fade-in, then exactly the PCM that
// the decoder alone writes to a WAV file. Real time: the `timing` label.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"

namespace {

using kvo::test::run_command;

std::vector<int16_t> samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 44) return {};
  std::vector<int16_t> out((bytes.size() - 44) / 2);
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
  return out;
}

struct Service {
  const char* codec;
  const char* file;
  size_t frame;  // samples per channel of a decoded frame
};

void play_through_sink(const Service& r) {
  const std::string data = kvo::test::testdata_dir();
  {
    const std::string root = kvo::test::root() + "/" + r.codec;
    kvo::test::write_file(std::string("/") + r.codec + "/standin/alsa/settings", "mode=file\n");
    const std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay";
    const std::string ts = data + "/aac/" + r.file;
    const std::string args = std::string(" --codec ") + r.codec + " --pid 0x100 " + ts;
    int status = -1;
    const std::string log =
        run_command(tool + " --root " + root + " --clock pts --volume 100" + args, &status);
    ASSERT_EQ(status, 0) << log;
    // The decoder's own PCM of the same input.
    run_command(tool + args + " " + root + "/decoded.wav", &status);
    ASSERT_EQ(status, 0);
    const auto decoded = samples(root + "/decoded.wav");
    const auto played = samples(root + "/standin/alsa/kvo.wav");
    ASSERT_GT(decoded.size(), 100u * r.frame * 2);
    // Time: the priming and the stream, within 5 %, from the sink's first
    // write to the device's drain (the decoder's start before it is no part
    // of the sound's time, and takes longer on a busy machine).
    const size_t at = log.find(", sound for ");
    ASSERT_NE(at, std::string::npos) << log;
    const long ms = std::atol(log.c_str() + at + 12);
    const double expect = (6144.0 + decoded.size() / 2) / 48.0;
    EXPECT_GT(ms, expect * 0.95) << log;
    EXPECT_LT(ms, expect * 1.05) << log;
    // kvo.wav: the priming, then the decoder's PCM, faded in over its first
    // five buffers, then equal sample for sample.
    ASSERT_EQ(played.size(), 6144u * 2 + decoded.size());
    for (size_t k = 0; k < 6144 * 2; ++k) ASSERT_EQ(played[k], 0) << k;
    const int16_t* pcm = played.data() + 6144 * 2;
    const size_t buffer = r.frame * 2;
    for (size_t k = 0; k < 5 * buffer; k += 97)
      EXPECT_LE(std::abs(pcm[k]), std::abs(decoded[k]) + 1) << k;  // faded
    for (size_t k = 5 * buffer; k < decoded.size(); ++k) ASSERT_EQ(pcm[k], decoded[k]) << k;
  }
}

TEST(AvPlayDeviceTest, LayerTwoServiceThroughTheSink) {
  if (kvo::test::testdata_dir().empty()) GTEST_SKIP() << "no shared test data";
  play_through_sink({"mpa", "mp2_48k.ts", 1152});
}

TEST(AvPlayDeviceTest, HeAacV2LatmServiceThroughTheSink) {
  if (kvo::test::testdata_dir().empty()) GTEST_SKIP() << "no shared test data";
  play_through_sink({"latm", "he2_48k_latm.ts", 2048});
}

}  // namespace

namespace {

TEST(AvPlayDeviceTest, StallRecoversWithAFadeIn) {
  const std::string data = kvo::test::testdata_dir();
  if (data.empty()) GTEST_SKIP() << "no shared test data";
  const std::string root = kvo::test::root();
  kvo::test::write_file("/standin/alsa/settings", "mode=file\n");
  int status = -1;
  // The input is held until the device has played all it was given and
  // stands in an underrun, however long that takes on a busy machine.
  const std::string log = run_command(
      std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --root " + root +
          " --clock pts --stall 1,drain --codec mpa --pid 0x100 " + data + "/aac/mp2_48k.ts 2>&1",
      &status);
  ASSERT_EQ(status, 0) << log;
  const size_t drained = log.find("stall: input held ");
  ASSERT_NE(drained, std::string::npos) << log;
  ASSERT_NE(log.find("the device drained;", drained), std::string::npos) << log;
  const size_t counts = log.find("recoveries ", drained);
  ASSERT_NE(counts, std::string::npos) << log;
  unsigned recoveries_at_drain = 0;
  unsigned long long frames_at_drain = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + counts, "recoveries %u frames %llu", &recoveries_at_drain,
                        &frames_at_drain),
            2)
      << log;
  EXPECT_GT(frames_at_drain, 0u) << "nothing was played before the stall";
  // The first write after it meets the underrun: the sink recovers (prepares,
  // primes and starts the fade again) and the audio resumes.
  EXPECT_NE(log.find("ALSA Underrun", drained), std::string::npos) << log;
  const size_t last = log.rfind("recoveries ");
  ASSERT_GT(last, counts) << log;
  EXPECT_GT(std::strtoul(log.c_str() + last + 11, nullptr, 10), recoveries_at_drain) << log;
  const size_t frames = log.rfind(" frames ");
  ASSERT_GT(frames, counts) << log;
  EXPECT_GT(std::strtoull(log.c_str() + frames + 8, nullptr, 10), frames_at_drain) << log;
  EXPECT_NE(log.find("played in "), std::string::npos);
  // kvo.wav: after the first sound, the priming's silence again, then the
  // sound faded in: its first buffer quieter than the fifth after it.
  const auto played = samples(root + "/standin/alsa/kvo.wav");
  size_t at = 6144 * 2;
  while (at < played.size() && played[at] == 0) ++at;  // the first priming
  size_t gap = 0, resumed = 0;
  for (size_t k = at; k < played.size(); ++k) {
    gap = played[k] == 0 ? gap + 1 : 0;
    if (gap >= 6144 * 2) {
      while (k < played.size() && played[k] == 0) ++k;
      resumed = k;
      break;
    }
  }
  ASSERT_GT(resumed, 0u) << "no priming after the underrun in kvo.wav";
  const size_t buffer = 1152 * 2;
  ASSERT_GT(played.size(), resumed + 6 * buffer);
  auto peak = [&](size_t from) {
    int p = 0;
    for (size_t k = from; k < from + buffer; ++k) p = std::max(p, std::abs(int{played[k]}));
    return p;
  };
  EXPECT_LT(peak(resumed), peak(resumed + 5 * buffer)) << "no fade-in after the recovery";
}

}  // namespace
