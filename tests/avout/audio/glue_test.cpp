// The codec glue over the real codecs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avout/audio/adec_glue.h"
#include "common/kvo_memory.h"
#include "tests/support/platform_root.h"

namespace {

const vqk_adec_mem_ops kMem = {
    KVO_malloc, [](void* p) { KVO_free(p); }, std::memcpy, std::memset, KVO_realloc, std::memmove};

std::vector<uint8_t> testdata(const std::string& name) {
  const std::string dir = kvo::test::testdata_dir();
  if (dir.empty()) return {};
  std::ifstream in(dir + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Glue {
  vqk_adec_caller_rec caller{};
  vqk_adec_decoder_rec glue{};
  std::vector<uint8_t> pcm = std::vector<uint8_t>(131072);
  Glue() {
    caller.mem = &kMem;
    caller.mode = VQK_ADEC_MODE_ONE_FRAME;
    caller.pcm_dest = pcm.data();
  }
  ~Glue() { vqk_adec_close(&caller, &glue); }
  int32_t open(int32_t codec, int32_t framing = 1, int32_t kind = 8) {
    vqk_adec_open_params p{48000, 16, 2, nullptr, 0, framing, 0, 0};
    return vqk_adec_init(&caller, &p, codec, kind, &glue);
  }
  // Feeds the stream in chunks; counts frames and samples.
  void run(const std::vector<uint8_t>& data, size_t chunk, int codec, int* frames, int* samples) {
    *frames = *samples = 0;
    for (size_t at = 0; at < data.size(); at += chunk) {
      vqk_adec_input_desc d{data.data() + at,
                            static_cast<int32_t>(std::min(chunk, data.size() - at)), 0};
      for (;;) {
        const int32_t r = vqk_adec_decode(&caller, &d, codec, 0, &glue);
        ASSERT_GE(r, 0) << "at " << at;
        if (r == VQK_ADEC_GLUE_FRAME) {
          ++*frames;
          *samples += d.samples;
        }
        if (r != VQK_ADEC_GLUE_FRAME) break;
        d.data = nullptr;  // the next call decodes what is buffered
        d.bytes = 0;
      }
    }
  }
};

TEST(GlueTest, OpenRefusals) {
  for (int32_t codec : {2, 3, 4, 6, -1}) {
    Glue g;
    EXPECT_EQ(g.open(codec, 1), -1) << codec;
    EXPECT_EQ(g.glue.input, nullptr);
  }
  // A framing parser without configuration needs a sample rate to start from.
  Glue g;
  vqk_adec_open_params p{0, 16, 2, nullptr, 0, 2, 0, 0};
  EXPECT_EQ(vqk_adec_init(&g.caller, &p, VQK_ADEC_CODEC_AAC, 8, &g.glue), -1);
  EXPECT_EQ(g.glue.input, nullptr);
  EXPECT_EQ(g.glue.parser, nullptr);
}

TEST(GlueTest, AdtsFramesOneAtATimeWhateverTheChunks) {
  const auto aac = testdata("aac/lc_48k_ffmpeg.aac");
  if (aac.empty()) GTEST_SKIP() << "no shared test data";
  int first_frames = -1, first_samples = -1;
  for (size_t chunk : {size_t{1} << 20, size_t{1000}, size_t{300}, size_t{173}}) {
    SCOPED_TRACE(chunk);
    Glue g;
    ASSERT_EQ(g.open(VQK_ADEC_CODEC_AAC), 0);
    EXPECT_EQ(g.glue.min_bytes, 4);
    EXPECT_EQ(g.glue.init.sbr_only_with_upsample, 0);
    EXPECT_EQ(g.glue.init.upsample, 1);
    EXPECT_EQ(g.glue.init.mono_to_stereo, 1);
    EXPECT_EQ(g.glue.init.limit_to_two, 1);
    EXPECT_EQ(static_cast<uint32_t>(g.glue.init.channel_skip_mask), 0xFFFFFE78u);
    int frames = 0, samples = 0;
    g.run(aac, chunk, VQK_ADEC_CODEC_AAC, &frames, &samples);
    EXPECT_GT(frames, 100);
    EXPECT_EQ(g.glue.pcm.sample_rate, 48000);
    if (first_frames < 0) {
      first_frames = frames;
      first_samples = samples;
    } else {
      EXPECT_EQ(frames, first_frames);
      EXPECT_EQ(samples, first_samples);
    }
  }
}

TEST(GlueTest, LayerTwoKeepsItsMinimum) {
  const auto mp2 = testdata("mpeg-audio/l2-fl10.bit");
  if (mp2.empty()) GTEST_SKIP() << "no shared test data";
  Glue g;
  ASSERT_EQ(g.open(VQK_ADEC_CODEC_MP2, 0, 4), 0);
  EXPECT_EQ(g.glue.min_bytes, 32);
  int frames = 0, samples = 0;
  g.run(mp2, 500, VQK_ADEC_CODEC_MP2, &frames, &samples);
  EXPECT_GT(frames, 10);
  EXPECT_EQ(samples, frames * 1152);
}

TEST(GlueTest, SmallRemaindersWaitForMoreData) {
  // Raw AAC: at most the minimum (4) buffered is kept, not decoded.
  Glue g;
  ASSERT_EQ(g.open(VQK_ADEC_CODEC_AAC, 0), 0);
  const uint8_t four[4] = {0x21, 0x10, 0x05, 0x00};
  vqk_adec_input_desc d{four, 4, 0};
  EXPECT_EQ(vqk_adec_decode(&g.caller, &d, 0, 0, &g.glue), VQK_ADEC_GLUE_NEED_MORE);
  EXPECT_EQ(d.bytes, 4);
  EXPECT_EQ(d.samples, 0);
  vqk_adec_input_desc none{nullptr, 0, 0};
  EXPECT_EQ(vqk_adec_decode(&g.caller, &none, 0, 0, &g.glue), VQK_ADEC_GLUE_NEED_MORE);
  EXPECT_EQ(none.bytes, 4);
  EXPECT_EQ(std::memcmp(g.glue.input, four, 4), 0);
  // With the framing parser an incomplete access unit never reaches the codec.
  Glue f;
  ASSERT_EQ(f.open(VQK_ADEC_CODEC_AAC, 2), 0);
  ASSERT_NE(f.glue.parser, nullptr);
  const uint8_t head[5] = {0x56, 0xE0, 0x40, 0x20, 0x00};  // a LOAS sync and a cut header
  vqk_adec_input_desc cut{head, 5, 0};
  EXPECT_EQ(vqk_adec_decode(&f.caller, &cut, 0, 0, &f.glue), VQK_ADEC_GLUE_NEED_MORE);
  EXPECT_EQ(cut.samples, 0);
  EXPECT_EQ(f.glue.failures, 0u);
}

TEST(GlueTest, DiscontinuityDropsWhatWasBuffered) {
  const auto mp2 = testdata("mpeg-audio/l2-fl10.bit");
  if (mp2.empty()) GTEST_SKIP() << "no shared test data";
  Glue g;
  ASSERT_EQ(g.open(VQK_ADEC_CODEC_MP2, 0, 4), 0);
  vqk_adec_input_desc part{mp2.data(), 100, 0};  // less than a frame
  EXPECT_EQ(vqk_adec_decode(&g.caller, &part, 5, 0, &g.glue), VQK_ADEC_GLUE_NEED_MORE);
  EXPECT_EQ(part.bytes, 100);
  // New bytes with a discontinuity: the old ones are gone.
  vqk_adec_input_desc fresh{mp2.data(), 3, 0};
  EXPECT_EQ(vqk_adec_decode(&g.caller, &fresh, 5, 1, &g.glue), VQK_ADEC_GLUE_NEED_MORE);
  EXPECT_EQ(fresh.bytes, 3);
}

TEST(GlueTest, LoasThroughTheFramingParser) {
  const auto loas = testdata("aac/lc_48k.latm");
  if (loas.empty()) GTEST_SKIP() << "no shared test data";
  int first = -1;
  for (size_t chunk : {size_t{1} << 20, size_t{700}, size_t{97}}) {
    SCOPED_TRACE(chunk);
    Glue g;
    ASSERT_EQ(g.open(VQK_ADEC_CODEC_AAC, 2), 0);
    int frames = 0, samples = 0;
    g.run(loas, chunk, VQK_ADEC_CODEC_AAC, &frames, &samples);
    EXPECT_GT(frames, 100);
    EXPECT_EQ(samples, frames * 1024);
    if (first < 0) first = frames;
    EXPECT_EQ(frames, first);
  }
}

TEST(GlueTest, SecondLayoutStopsAtThePcmCapacity) {
  const auto aac = testdata("aac/lc_48k_ffmpeg.aac");
  if (aac.empty()) GTEST_SKIP() << "no shared test data";
  Glue g;
  ASSERT_EQ(g.open(VQK_ADEC_CODEC_AAC), 0);
  // Room for two of the longest frames only.
  g.caller.pcm_capacity = 2 * 2048 * 2 * 2;
  vqk_adec_input_desc d{aac.data(), 20000, 0};
  const int32_t r = vqk_adec_decode_ex(&g.caller, &d, 0, 0, &g.glue);
  EXPECT_EQ(r, VQK_ADEC_GLUE_FRAME);
  EXPECT_GT(d.samples, 0);
  EXPECT_LE(d.samples * 2 * 2, g.caller.pcm_capacity);
  EXPECT_GT(d.bytes, 0);  // the rest stays for the next call
}

TEST(GlueTest, ModesWithoutDecoding) {
  Glue g;
  g.caller.mode = VQK_ADEC_MODE_IDLE;
  EXPECT_EQ(g.open(VQK_ADEC_CODEC_AAC), 0);
  EXPECT_EQ(g.caller.handle, nullptr);  // not opened
  const uint8_t bytes[8] = {};
  vqk_adec_input_desc d{bytes, 8, 0};
  EXPECT_EQ(vqk_adec_decode(&g.caller, &d, 0, 0, &g.glue), 0);
  g.caller.mode = 7;
  EXPECT_EQ(vqk_adec_decode(&g.caller, &d, 0, 0, &g.glue), -1);
}

}  // namespace

// LOAS frames of a stream, each as one unit (the PES payloads of the air).
std::vector<std::vector<uint8_t>> loas_frames(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + 3 <= s.size();) {
    const size_t n = 3 + ((static_cast<size_t>(s[at + 1] & 0x1F) << 8) | s[at + 2]);
    if (s[at] != 0x56 || at + n > s.size()) break;
    out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(at),
                     s.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return out;
}

// A receiver tuning to a live broadcast joins it anywhere: the first units it
// sees may carry no stream configuration (here it comes every 20th frame).
// The decoder opens on the first unit as the component does, and sound must
// follow once a configuration has gone by, with no failed decode after it
// (joined at frame 33, the frames before the next configuration hold false
// syncs that must not hold the framing parser back).
TEST(GlueTest, LoasJoinedMidStreamPlaysFromTheNextConfiguration) {
  const auto frames = loas_frames(testdata("aac/he2_48k.latm"));
  if (frames.empty()) GTEST_SKIP() << "no shared test data";
  ASSERT_GT(frames.size(), 60u);
  for (size_t join : {size_t{0}, size_t{1}, size_t{7}, size_t{19}, size_t{33}}) {
    SCOPED_TRACE(join);
    Glue g;
    vqk_adec_open_params p{
        48000, 16, 2, frames[join].data(), static_cast<int32_t>(frames[join].size()), 2, 0, 0};
    ASSERT_EQ(vqk_adec_init(&g.caller, &p, VQK_ADEC_CODEC_AAC, 8, &g.glue), 0);
    int decoded = 0, failed_after_sound = 0;
    size_t first_sound = 0;
    for (size_t k = join + 1; k < join + 45; ++k) {
      vqk_adec_input_desc d{frames[k].data(), static_cast<int32_t>(frames[k].size()), 0};
      const int32_t r = vqk_adec_decode(&g.caller, &d, VQK_ADEC_CODEC_AAC, 0, &g.glue);
      if (r == VQK_ADEC_GLUE_FRAME && d.samples > 0) {
        if (decoded++ == 0) first_sound = k;
        EXPECT_EQ(g.glue.pcm.sample_rate, 48000);
        EXPECT_EQ(d.samples, 2048);
      } else if (r < 0 && decoded > 0) {
        ++failed_after_sound;
      }
    }
    ASSERT_GT(decoded, 0);
    EXPECT_LE(first_sound, (join / 20 + 1) * 20 + 1);  // from the next configuration on
    EXPECT_EQ(failed_after_sound, 0);
    EXPECT_GE(decoded, 20);
  }
}
