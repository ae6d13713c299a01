// The Layer II and Layer III decoders behind the codec interface: table slots,
// operations, records, allocation failures and chunked input.
#include <gtest/gtest.h>

#include "codecs/codec_api.h"
#include "tests/codecs/mpa/mpa_test_util.h"

namespace kvo::mpa {
namespace {

using namespace kvo::mpa::test;

// Drives both decoders through their single operation-code entry point: the caller holds the
// handle, passes stream and PCM records, and reads back return codes and filled-in fields.
// CountingAlloc keeps static counters shared by the tests, so those that read them reset them
// first and then weigh allocations against frees. The parameterised test at the end decodes whole
// streams from the test data folder and compares samples between runs.
TEST(MpaApi, TableSlotsAndOperationCodes) {
  EXPECT_EQ(vqk_adec_codec_table[VQK_ADEC_CODEC_MP3], &mp3dec_api);
  EXPECT_EQ(vqk_adec_codec_table[VQK_ADEC_CODEC_MP2], &mp2dec_api);
  CountingAlloc::reset();
  ApiDecoder l2(mp2dec_api), l3(mp3dec_api);
  ASSERT_EQ(l2.create_result, 0);
  ASSERT_EQ(l3.create_result, 0);
  // Both decoders are live here, so the code returned depends on the operation alone: unsupported
  // ones give -2 from Layer II and -3 from Layer III, while 4 is accepted by Layer III only.
  struct Case {
    ApiDecoder* d;
    int32_t op;
    int32_t want;
  } cases[] = {{&l2, 2, -2}, {&l2, 4, -2}, {&l2, 5, -2}, {&l2, 9, -2},
               {&l3, 2, -3}, {&l3, 5, -3}, {&l3, 9, -3}, {&l3, 4, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(c.d->fn(c.op, &c.d->handle, nullptr, nullptr), c.want) << "op " << c.op;

  // An empty slot.
  void* none = nullptr;
  vqk_adec_stream_rec s{};
  vqk_adec_pcm_rec p{};
  // Decode gets real records, which leaves the null handle as the thing under test.
  for (auto fn : {mp2dec_api, mp3dec_api}) {
    EXPECT_EQ(fn(VQK_ADEC_OP_DECODE, &none, &s, &p), -1);
    EXPECT_EQ(fn(VQK_ADEC_OP_CLOSE, &none, nullptr, nullptr), -1);
  }
}

TEST(MpaApi, CreateFillsThePcmRecord) {
  CountingAlloc::reset();
  {
    vqk_adec_stream_rec s{};
    s.sample_rate = 48000;
    s.channels = 2;
    vqk_adec_pcm_rec p{};
    // Starts at 24 so that the later check for 16 proves create overwrote the field.
    p.bits_per_sample = 24;
    vqk_adec_init_rec init{};
    init.stream = &s;
    init.pcm = &p;
    init.mem = CountingAlloc::ops();
    void* h = nullptr;
    ASSERT_EQ(mp2dec_api(VQK_ADEC_OP_CREATE, &h, &init, nullptr), 0);
    EXPECT_NE(h, nullptr);
    EXPECT_NE(s.codec_private, nullptr);
    EXPECT_EQ(p.bits_per_sample, 16);
    EXPECT_EQ(p.samples_per_channel, 1152);
    EXPECT_EQ(p.sample_rate, 48000);
    EXPECT_EQ(p.channels, 2);
    EXPECT_EQ(mp2dec_api(VQK_ADEC_OP_CLOSE, &h, nullptr, nullptr), 0);
    // Close must clear the caller's handle as well as free the instance.
    EXPECT_EQ(h, nullptr);
  }
  {
    // Rate and channel count stay zero here, so the 44100 and 2 expected below are values that
    // create supplies itself.
    vqk_adec_stream_rec s{};
    vqk_adec_pcm_rec p{};
    p.interleave = 1;
    p.bits_per_sample = 24;
    vqk_adec_init_rec init{};
    init.stream = &s;
    init.pcm = &p;
    init.mem = CountingAlloc::ops();
    void* h = nullptr;
    ASSERT_EQ(mp3dec_api(VQK_ADEC_OP_CREATE, &h, &init, nullptr), 0);
    EXPECT_EQ(p.bits_per_sample, 16);
    EXPECT_EQ(p.offsets[0], 0);
    // Interleaved 16-bit stereo: the second channel starts one sample, 2 bytes, after the first.
    EXPECT_EQ(p.offsets[1], 2);
    EXPECT_EQ(p.sample_rate, 44100);
    EXPECT_EQ(p.channels, 2);
    EXPECT_EQ(p.samples_per_channel, 1152);
    EXPECT_EQ(mp3dec_api(VQK_ADEC_OP_CLOSE, &h, nullptr, nullptr), 0);
  }
  // Both blocks run on one reset, so a leak from either decoder shows up here.
  EXPECT_EQ(CountingAlloc::allocs, CountingAlloc::frees);
}

TEST(MpaApi, FailedAllocationLeavesNothingBehind) {
  for (auto fn : {mp2dec_api, mp3dec_api}) {
    for (int fail = 0; fail < 2; ++fail) {
      CountingAlloc::reset();
      CountingAlloc::fail_at = fail;
      vqk_adec_stream_rec s{};
      vqk_adec_pcm_rec p{};
      vqk_adec_init_rec init{};
      init.stream = &s;
      init.pcm = &p;
      init.mem = CountingAlloc::ops();
      // A non-null start value shows that a failed create clears the handle itself.
      void* h = reinterpret_cast<void*>(1);
      EXPECT_EQ(fn(VQK_ADEC_OP_CREATE, &h, &init, nullptr), -1);
      EXPECT_EQ(h, nullptr);
      // The refused request is counted in allocs but has nothing to free. Failing at 1, for
      // example, gives two requests and one free.
      EXPECT_EQ(CountingAlloc::allocs - 1, CountingAlloc::frees) << "fail at " << fail;
    }
  }
  // Layer III needs all four callbacks.
  CountingAlloc::reset();
  vqk_adec_stream_rec s{};
  vqk_adec_pcm_rec p{};
  vqk_adec_init_rec init{};
  init.stream = &s;
  init.pcm = &p;
  init.mem = CountingAlloc::ops();
  init.mem.memcpy = nullptr;
  void* h = nullptr;
  // The missing callback has to be noticed before the first allocation, hence the zero count
  // below.
  EXPECT_EQ(mp3dec_api(VQK_ADEC_OP_CREATE, &h, &init, nullptr), -1);
  EXPECT_EQ(CountingAlloc::allocs, 0);
}

TEST(MpaApi, LayerTwoRefusesAForeignFrameRecord) {
  CountingAlloc::reset();
  ApiDecoder d(mp2dec_api);
  std::vector<uint8_t> junk(64, 0);
  // Create stored a pointer here; without it the record no longer belongs to this instance. The
  // zero bytes hold no sync, which has an error code of its own, so -1 singles out the record
  // check.
  d.stream.codec_private = nullptr;
  d.stream.data = junk.data();
  d.stream.bytes = int32_t(junk.size());
  EXPECT_EQ(d.fn(VQK_ADEC_OP_DECODE, &d.handle, &d.stream, &d.pcm), -1);
}

// The same output whatever the size of the pieces the input arrives in.
class MpaChunks : public ::testing::TestWithParam<const char*> {};

TEST_P(MpaChunks, OutputDoesNotDependOnChunkSize) {
  const std::string dir = mpeg_audio_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder absent";
  const std::string name = GetParam();
  // Matches the prefix at position 0 only; other names, M2L3_compl24 included, go to Layer III.
  const auto fn = name.rfind("l2-", 0) == 0 ? mp2dec_api : mp3dec_api;
  auto bits = read_bytes(dir + "/" + name + ".bit");
  ApiRun whole = decode_api(fn, bits, bits.size());
  // Without this, two empty outputs would compare as equal.
  ASSERT_GT(whole.frames, 0);
  for (size_t chunk : {1, 3, 417, 4096}) {
    ApiRun part = decode_api(fn, bits, chunk);
    EXPECT_EQ(part.frames, whole.frames) << "chunk " << chunk;
    EXPECT_TRUE(part.pcm == whole.pcm) << "chunk " << chunk;
  }
  // Planar output carries the same samples.
  ApiRun planar = decode_api(fn, bits, 4096, false);
  EXPECT_TRUE(planar.pcm == whole.pcm);
}

INSTANTIATE_TEST_SUITE_P(Streams, MpaChunks,
                         ::testing::Values("l2-fl13", "l2-test32", "l3-he_free", "l3-si",
                                           "M2L3_compl24"),
                         [](const auto& info) {
                           std::string s = info.param;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names: "l2-fl13" becomes "l2_fl13".
                           std::replace(s.begin(), s.end(), '-', '_');
                           return s;
                         });

}  // namespace
}  // namespace kvo::mpa
