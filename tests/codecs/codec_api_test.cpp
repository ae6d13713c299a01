// Codec interface: the table, the operation codes and the AAC create rules.
#include "codecs/codec_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Drives the AAC codec through its single entry point, aacdec_api, from create to close. Instance
// bundles the records that a create call needs and closes the handle when it leaves scope, while
// its allocator callbacks count into two globals. Tests that check for leaks reset both counters
// first and compare them only after the Instance scope has ended. The parameterised suite at the
// end maps create inputs to the result code and the output format.
int g_allocs = 0;
int g_frees = 0;

// The initialiser is positional: alloc, free, copy, set, realloc, move. Resizing an existing block
// keeps one allocation and one later free, so realloc touches neither counter. A free of null is
// counted too, so the totals match only if the codec makes none.
vqk_adec_mem_ops counting_mem() {
  return {[](size_t n) -> void* {
            ++g_allocs;
            return std::malloc(n);
          },
          [](void* p) {
            ++g_frees;
            std::free(p);
          },
          [](void* d, const void* s, size_t n) -> void* { return std::memcpy(d, s, n); },
          [](void* d, int v, size_t n) -> void* { return std::memset(d, v, n); },
          [](void* p, size_t n) -> void* { return std::realloc(p, n); },
          [](void* d, const void* s, size_t n) -> void* { return std::memmove(d, s, n); }};
}

// init points at this object's own st and pcm, so a copy would still refer to the records of the
// original.
struct Instance {
  vqk_adec_stream_rec st{};
  vqk_adec_pcm_rec pcm{};
  vqk_adec_init_rec init{};
  // A non-null marker, so that a failed create that clears the slot differs from one that leaves
  // it untouched.
  void* handle = reinterpret_cast<void*>(1);
  Instance() {
    init.stream = &st;
    init.pcm = &pcm;
    init.mem = counting_mem();
    init.framing = 1;
  }
  int32_t create() { return aacdec_api(VQK_ADEC_OP_CREATE, &handle, &init, nullptr); }
  ~Instance() {
    // Null means already closed or refused, and the marker means create stored no handle; neither
    // may be passed to close.
    if (handle && handle != reinterpret_cast<void*>(1))
      aacdec_api(VQK_ADEC_OP_CLOSE, &handle, nullptr, nullptr);
  }
};

TEST(CodecTable, SlotsAndEmptyEntries) {
  EXPECT_EQ(vqk_adec_codec_table[VQK_ADEC_CODEC_AAC], &aacdec_api);
  for (int i : {2, 3, 4}) EXPECT_EQ(vqk_adec_codec_table[i], nullptr) << i;
}

TEST(CodecTable, AacOperationCodes) {
  Instance in;
  ASSERT_EQ(in.create(), 0);
  ASSERT_NE(in.handle, nullptr);
  // These run on a live instance, because a null handle can be refused with a different error.
  for (int op : {2, 6, 42, -1})
    EXPECT_EQ(aacdec_api(op, &in.handle, nullptr, nullptr), VQK_ADEC_ERR_UNSUPPORTED) << op;
  EXPECT_EQ(aacdec_api(VQK_ADEC_OP_FLUSH, &in.handle, nullptr, nullptr), 0);
  // Reconfigure with no bytes or fewer than 2 changes nothing.
  EXPECT_EQ(aacdec_api(VQK_ADEC_OP_RECONFIGURE, &in.handle, nullptr, reinterpret_cast<void*>(2)),
            0);
  // For this operation the last argument is the byte count cast to a pointer, not an address.
  uint8_t one = 0x12;
  EXPECT_EQ(aacdec_api(VQK_ADEC_OP_RECONFIGURE, &in.handle, &one, reinterpret_cast<void*>(1)), 0);
  uint8_t celp[2] = {0x41, 0x90};  // object type 8 is refused
  EXPECT_EQ(aacdec_api(VQK_ADEC_OP_RECONFIGURE, &in.handle, celp, reinterpret_cast<void*>(2)),
            VQK_ADEC_ERR_UNSUPPORTED);
  // 0x11 0x90 splits into 00010 (type 2), 0011 (rate index 3) and 0010 (2 channels). The refused
  // bytes above differ only in the type, and that refusal must leave the instance able to accept
  // this config.
  uint8_t lc[2] = {0x11, 0x90};  // LC, 48000 Hz, stereo
  EXPECT_EQ(aacdec_api(VQK_ADEC_OP_RECONFIGURE, &in.handle, lc, reinterpret_cast<void*>(2)), 0);
}

TEST(CodecTable, CloseFreesEverythingAndClearsTheSlot) {
  g_allocs = g_frees = 0;
  {
    Instance in;
    ASSERT_EQ(in.create(), 0);
    EXPECT_EQ(aacdec_api(VQK_ADEC_OP_CLOSE, &in.handle, nullptr, nullptr), 0);
    EXPECT_EQ(in.handle, nullptr);
  }
  EXPECT_EQ(g_allocs, g_frees);
  // An empty slot gives an error code, which is also what a second close through the cleared
  // handle gets.
  void* none = nullptr;
  vqk_adec_stream_rec st{};
  vqk_adec_pcm_rec pcm{};
  EXPECT_EQ(aacdec_api(VQK_ADEC_OP_DECODE, &none, &st, &pcm), VQK_ADEC_ERR_NO_INSTANCE);
  EXPECT_EQ(aacdec_api(VQK_ADEC_OP_CLOSE, &none, nullptr, nullptr), VQK_ADEC_ERR_NO_INSTANCE);
}

// Cases fill this by position: inputs up to bits, then expectations. The last three are read only
// when expect_result is 0. name becomes the test suffix, so it must be unique and limited to
// letters, digits and underscores.
struct CreateCase {
  const char* name;
  std::vector<uint8_t> config;
  int32_t object_type;
  int32_t rate;
  int32_t channels;
  int32_t framing;
  int32_t bits;
  int32_t expect_result;
  int32_t expect_rate;
  int32_t expect_channels;
  int32_t expect_bits;
};

class AacCreate : public ::testing::TestWithParam<CreateCase> {};

TEST_P(AacCreate, FormatFields) {
  const CreateCase& c = GetParam();
  g_allocs = g_frees = 0;
  {
    Instance in;
    in.st.sample_rate = c.rate;
    in.st.channels = c.channels;
    in.pcm.bits_per_sample = c.bits;
    in.pcm.interleave = 1;
    in.init.object_type = c.object_type;
    in.init.framing = c.framing;
    in.init.config = c.config.empty() ? nullptr : c.config.data();
    in.init.config_len = static_cast<int32_t>(c.config.size());
    EXPECT_EQ(in.create(), c.expect_result);
    if (c.expect_result != 0) {
      EXPECT_EQ(in.handle, nullptr);
      // Keeps the destructor from closing a leftover handle if the check above failed.
      in.handle = nullptr;
    } else {
      EXPECT_EQ(in.pcm.sample_rate, c.expect_rate);
      EXPECT_EQ(in.pcm.channels, c.expect_channels);
      EXPECT_EQ(in.pcm.bits_per_sample, c.expect_bits);
      EXPECT_EQ(in.pcm.samples_per_channel, 1024);
      // 24-bit samples take 4-byte slots, so offsets run 0, 4, 8 up to 28; 16-bit ones run 0, 2, 4
      // up to 14. All eight entries are filled whatever the channel count.
      int size = c.expect_bits == 24 ? 4 : 2;
      for (int k = 0; k < 8; ++k) EXPECT_EQ(in.pcm.offsets[k], k * size);
    }
  }
  EXPECT_EQ(g_allocs, g_frees) << "a failed or closed create leaves nothing allocated";
}

// In the asc case 0x12 0x08 reads as type 2, rate index 4 (44100 Hz) and 1 channel, overriding the
// 48000 Hz passed in and the default of two channels.
INSTANTIATE_TEST_SUITE_P(
    Cases, AacCreate,
    ::testing::Values(
        CreateCase{"defaults", {}, 0, 48000, 2, 1, 16, 0, 48000, 2, 16},
        CreateCase{"one_byte_config_ignored", {0x13}, 0, 32000, 1, 1, 16, 0, 32000, 1, 16},
        CreateCase{"channels_zero_become_two", {}, 0, 44100, 0, 1, 16, 0, 44100, 2, 16},
        CreateCase{"bits_20_become_16", {}, 0, 48000, 2, 1, 20, 0, 48000, 2, 16},
        CreateCase{"bits_24_kept", {}, 0, 48000, 2, 1, 24, 0, 48000, 2, 24},
        CreateCase{
            "object_type_22_refused", {}, 22, 48000, 2, 1, 16, VQK_ADEC_ERR_UNSUPPORTED, 0, 0, 0},
        CreateCase{
            "asc_rate_replaces_stream_rate", {0x12, 0x08}, 0, 48000, 0, 0, 16, 0, 44100, 1, 16},
        CreateCase{"raw_rate_outside_table", {}, 0, 7350, 2, 0, 16, VQK_ADEC_ERR_CONFIG, 0, 0, 0},
        CreateCase{"raw_rate_unknown", {}, 0, 12345, 2, 0, 16, VQK_ADEC_ERR_CONFIG, 0, 0, 0}),
    [](const ::testing::TestParamInfo<CreateCase>& i) { return std::string(i.param.name); });

}  // namespace
