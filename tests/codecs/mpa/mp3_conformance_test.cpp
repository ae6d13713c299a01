// Layer III conformance streams against their reference output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "codecs/mpa/mp3_decoder.h"
#include "tests/codecs/mpa/mpa_test_util.h"

namespace kvo::mpa {
namespace {

using namespace kvo::mpa::test;

// Filled by decode_l3. Only calls that return kMp3Decoded add to it, so channels and rate describe
// the last decoded frame.
struct Mp3Decoded {
  std::vector<int16_t> pcm;
  int channels = 0;
  int rate = 0;
  int frames = 0;
};

std::unique_ptr<Mp3Decoder> make_decoder() {
  auto dec = std::make_unique<Mp3Decoder>();
  // Clearing has to come first, as it would wipe the capacities set below and the state that
  // reset() prepares.
  std::memset(static_cast<void*>(dec.get()), 0, sizeof(Mp3Decoder));
  // These capacities match the 2304-entry buffer in decode_l3: 1152 samples for each of two
  // channels.
  dec->capacity_samples = 1152;
  dec->capacity_channels = 2;
  dec->reset();
  return dec;
}

// Feeds the stream `chunk` bytes at a time, keeping what the decoder leaves.
Mp3Decoded decode_l3(const std::vector<uint8_t>& bits, size_t chunk) {
  auto dec = make_decoder();
  Mp3Decoded r;
  std::vector<uint8_t> buf;
  size_t fed = 0;
  std::vector<int16_t> frame(2304);
  for (;;) {
    Mp3Output out{{frame.data(), frame.data() + 1}, 2, false};
    Mp3FrameInfo info{};
    const int32_t rc = dec->decode(buf.data(), int32_t(buf.size()), out, info);
    // Consumed bytes are removed whatever the result, before it is examined, so the next call
    // starts at the first unused byte even after an error.
    buf.erase(buf.begin(), buf.begin() + info.consumed);
    if (rc == kMp3Decoded) {
      ++r.frames;
      r.channels = info.channels;
      r.rate = info.sample_rate;
      // The frame's own sample count sets the length: 576 samples in stereo append 1152 values,
      // and the rest of the buffer, left from an earlier frame, is not read.
      for (int i = 0; i < info.samples; ++i)
        for (int c = 0; c < info.channels; ++c) r.pcm.push_back(frame[2 * i + c]);
      // Going straight back drains the frames already buffered before more input is added.
      continue;
    }
    // Other results that consumed something fall through and retry on the remaining bytes. One
    // that consumed nothing needs new input, or the loop would spin.
    if (rc == kMp3NeedMore || info.consumed == 0) {
      if (fed >= bits.size()) break;
      // The last piece is shorter: 10000 bytes in chunks of 4096 arrive as 4096, 4096 and 1808. A
      // chunk of 0 would never finish.
      const size_t n = std::min(chunk, bits.size() - fed);
      buf.insert(buf.end(), bits.begin() + fed, bits.begin() + fed + n);
      fed += n;
    }
  }
  return r;
}

class Mp3Conformance : public ::testing::TestWithParam<const char*> {};

TEST_P(Mp3Conformance, MatchesReferenceWithinTwoLsb) {
  const std::string dir = mpeg_audio_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder absent";
  const std::string name = GetParam();
  auto bits = read_bytes(dir + "/" + name + ".bit");
  auto ref = read_pcm(dir + "/" + name + ".pcm");
  Mp3Decoded d = decode_l3(bits, 4096);
  PcmDiff diff = compare_pcm(d.pcm, ref);
  std::printf("%s: %zu samples (ref %zu), max %d, rms %.4f\n", name.c_str(), d.pcm.size(),
              ref.size(), diff.max_abs, diff.rms);
  // The reference files may stop one frame early; the rest must be there.
  EXPECT_GE(diff.compared + 2304, ref.size());
  EXPECT_LE(diff.max_abs, 2);
  // The bound is about 4.62, the RMS error of uniform rounding with a step of 16.
  EXPECT_LT(diff.rms, 16.0 / std::sqrt(12.0));
}

INSTANTIATE_TEST_SUITE_P(Streams, Mp3Conformance,
                         ::testing::Values("l3-compl", "l3-he_32khz", "l3-he_44khz", "l3-he_48khz",
                                           "l3-he_free", "l3-he_mode", "l3-hecommon", "l3-si",
                                           "l3-si_block", "l3-si_huff", "l3-sin1k0db", "l3-test45",
                                           "l3-test46", "M2L3_bitrate_16_all",
                                           "M2L3_bitrate_22_all", "M2L3_bitrate_24_all",
                                           "M2L3_compl24", "M2L3_noise"),
                         [](const auto& info) {
                           // Only hyphens need replacing: "l3-he_32khz" becomes "l3_he_32khz", and
                           // the M2L3 names stay unchanged.
                           std::string s = info.param;
                           std::replace(s.begin(), s.end(), '-', '_');
                           return s;
                         });

}  // namespace
}  // namespace kvo::mpa
