// Layer II conformance streams against their reference output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "codecs/mpa/mp2_decoder.h"
#include "tests/codecs/mpa/mpa_test_util.h"

namespace kvo::mpa {
namespace {

using namespace kvo::mpa::test;

// Filled by decode_l2. The channels and rate are those of the last frame that decoded or was
// concealed, and stay 0 if there was none.
struct Mp2Decoded {
  std::vector<int16_t> pcm;
  int channels = 0;
  int rate = 0;
  int dropped = 0;  // frames skipped or refused
};

// Feeds the stream `chunk` bytes at a time, keeping what the decoder leaves.
Mp2Decoded decode_l2(const std::vector<uint8_t>& bits, size_t chunk) {
  auto dec = std::make_unique<Mp2Decoder>();
  dec->strict = 0;
  dec->reset();
  Mp2Decoded r;
  std::vector<uint8_t> buf;
  size_t fed = 0;
  std::vector<int16_t> frame(2304);
  for (;;) {
    // Both channels share one buffer with a step of 2, so sample i of the first lies at frame[2 *
    // i] and of the second at frame[2 * i + 1].
    Mp2Output out{{frame.data(), frame.data() + 1}, 2, false};
    Mp2FrameInfo info{};
    int32_t rc = dec->decode(buf.data(), int32_t(buf.size()), out, info);
    // A skip that consumed nothing is treated like a call for more input, since repeating it on
    // the same bytes would never advance. This is also the only way out of the loop, once the
    // whole stream has been fed.
    if (rc == kMp2NeedMore || (rc == kMp2Skip && info.consumed == 0)) {
      if (fed >= bits.size()) break;
      size_t n = std::min(chunk, bits.size() - fed);
      buf.insert(buf.end(), bits.begin() + fed, bits.begin() + fed + n);
      fed += n;
      continue;
    }
    buf.erase(buf.begin(), buf.begin() + info.consumed);
    // Counting stops once the last chunk is in the buffer, so leftovers at the end of the stream
    // do not count as dropped.
    if (rc != kMp2Decoded && rc != kMp2Concealed && fed < bits.size()) ++r.dropped;
    // A refused frame still adds 1152 samples per channel, which keeps later frames aligned with
    // the reference, but its header does not update channels or rate.
    if (rc == kMp2Decoded || rc == kMp2Concealed || rc == kMp2Refused) {
      if (rc != kMp2Refused) {
        r.channels = info.channels;
        r.rate = info.sample_rate;
      }
      for (int i = 0; i < 1152; ++i) {
        r.pcm.push_back(frame[2 * i]);
        if (info.channels == 2) r.pcm.push_back(frame[2 * i + 1]);
      }
    }
  }
  return r;
}

class Mp2Conformance : public ::testing::TestWithParam<const char*> {};

TEST_P(Mp2Conformance, MatchesReferenceWithinTwoLsb) {
  const std::string dir = mpeg_audio_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder absent";
  const std::string name = GetParam();
  auto bits = read_bytes(dir + "/" + name + ".bit");
  auto ref = read_pcm(dir + "/" + name + ".pcm");
  Mp2Decoded d = decode_l2(bits, 4096);
  PcmDiff diff = compare_pcm(d.pcm, ref);
  std::printf("%s: %zu samples (ref %zu), max %d, rms %.4f\n", name.c_str(), d.pcm.size(),
              ref.size(), diff.max_abs, diff.rms);
  // The reference files run on past the last frame; every frame must decode.
  EXPECT_EQ(d.dropped, 0);
  EXPECT_GE(ref.size(), d.pcm.size());
  // The check above would also pass for an empty decode, so this sets a lower bound on the length.
  EXPECT_GT(d.pcm.size(), ref.size() / 2);
  EXPECT_LE(diff.max_abs, 2);
  EXPECT_LT(diff.rms, 16.0 / std::sqrt(12.0));
}

INSTANTIATE_TEST_SUITE_P(Streams, Mp2Conformance,
                         ::testing::Values("l2-fl10", "l2-fl11", "l2-fl12", "l2-fl13", "l2-fl14",
                                           "l2-fl15", "l2-fl16", "l2-test32"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "l2-fl10" becomes "l2_fl10".
                           std::string s = info.param;
                           std::replace(s.begin(), s.end(), '-', '_');
                           return s;
                         });

}  // namespace
}  // namespace kvo::mpa
