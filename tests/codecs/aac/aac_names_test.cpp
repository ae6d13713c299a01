// The decoder's named entry points, records and kernels: every one is taken by
// address here so that a rename breaks the build, and the set-up and mapping
// routines are checked for what other modules rely on.
#include "codecs/aac/aac_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvo::aac {
namespace {

TEST(AacNames, EveryEntryPointLinks) {
  const void* entries[] = {
      reinterpret_cast<const void*>(&aacdec_parse_ics_info),
      reinterpret_cast<const void*>(&aacdec_decode_section_scalefactors),
      reinterpret_cast<const void*>(&aacdec_spectral_huffman_long),
      reinterpret_cast<const void*>(&aacdec_spectral_huffman_short),
      reinterpret_cast<const void*>(&aacdec_dequantize),
      reinterpret_cast<const void*>(&aacdec_filterbank_init),
      reinterpret_cast<const void*>(&aacdec_filterbank_select_tables),
      reinterpret_cast<const void*>(&aacdec_imdct_init),
      reinterpret_cast<const void*>(&aacdec_fft_init),
      reinterpret_cast<const void*>(&aacdec_imdct_window_overlap),
      reinterpret_cast<const void*>(&aacdec_synthesis_filterbank),
      reinterpret_cast<const void*>(
          static_cast<void (*)(aacdec_mdct_rec*, int32_t*, int32_t*)>(&aacdec_imdct)),
      reinterpret_cast<const void*>(
          static_cast<int32_t* (*)(aacdec_fft_rec*, int32_t*)>(&aacdec_fft)),
      reinterpret_cast<const void*>(&aacdec_mdct),
      reinterpret_cast<const void*>(&aacdec_fft_forward),
      reinterpret_cast<const void*>(&aacdec_fft_radix2_stage),
      reinterpret_cast<const void*>(&aacdec_fft_radix3_stage),
      reinterpret_cast<const void*>(&aacdec_fft_radix4_stage),
      reinterpret_cast<const void*>(&aacdec_fft_radix4_stage_m5),
      reinterpret_cast<const void*>(&aacdec_fft_radix4_last),
      reinterpret_cast<const void*>(&aacdec_fft_radix5_last),
      reinterpret_cast<const void*>(&aacdec_fft_fwd_radix2_stage),
      reinterpret_cast<const void*>(&aacdec_fft_fwd_radix4_stage),
      reinterpret_cast<const void*>(&aacdec_fft_fwd_radix4_last),
      reinterpret_cast<const void*>(&aacdec_window_only_long),
      reinterpret_cast<const void*>(&aacdec_window_long_start),
      reinterpret_cast<const void*>(&aacdec_window_long_stop),
      reinterpret_cast<const void*>(&aacdec_window_eight_short),
      reinterpret_cast<const void*>(&aacdec_write_pcm),
      reinterpret_cast<const void*>(&aacdec_map_output_channels),
      reinterpret_cast<const void*>(&aacdec_write_channels),
      reinterpret_cast<const void*>(&aacdec_pcm16_from_core),
      reinterpret_cast<const void*>(&aacdec_pcm16_from_sbr),
      reinterpret_cast<const void*>(&aacdec_pcm24_from_core),
      reinterpret_cast<const void*>(&aacdec_pcm24_from_sbr),
      reinterpret_cast<const void*>(&aacdec_downmix3_pcm16),
      reinterpret_cast<const void*>(&aacdec_downmix3_pcm24),
      reinterpret_cast<const void*>(&aacdec_downmix4_pcm16),
      reinterpret_cast<const void*>(&aacdec_downmix4_pcm24),
      reinterpret_cast<const void*>(&aacdec_downmix5_pcm16),
      reinterpret_cast<const void*>(&aacdec_downmix5_pcm24),
      reinterpret_cast<const void*>(&aacdec_matrix_downmix_pcm16),
      reinterpret_cast<const void*>(&aacdec_matrix_downmix_pcm24),
  };
  for (const void* e : entries) EXPECT_NE(e, nullptr);
  // The constant tables of the spectral decoder and the filterbank.
  const void* tables[] = {
      QZ_sfBandTabLong,         QZ_sfBandTabShort,    QZ_sfBandTabLongOffset,
      QZ_sfBandTabShortOffset,  QZ_sfBandTotalLong,   sfBandTotalLong960,
      QZ_sfBandTotalShort,      QZ_sfBandTabShort960, QZ_predSFBMax,
      QZ_huffTabSpec,           QZ_huffTabSpecInfo,   QZ_huffTabScaleFact,
      &QZ_huffTabScaleFactInfo, eaac_SineWinTab_1024, eaac_KbdWinTab_1024,
      eaac_SineWinTab_128,      eaac_KbdWinTab_128,   eaac_SineWinTab_960,
      eaac_KbdWinTab_960,       eaac_SineWinTab_120,  eaac_KbdWinTab_120,
      eaac_MdctTab_2048,        eaac_MdctTab_256,     eaac_MdctTab_1920,
      eaac_MdctTab_240,         eaac_CfftTab_512,     eaac_CfftTab_480,
      eaac_CfftTab_128,         eaac_CfftTab_64,      eaac_CfftTab_60,
  };
  for (const void* t : tables) EXPECT_NE(t, nullptr);
  static_assert(sizeof(HuffInfo) == 28, "one 28-byte descriptor per codebook");
  // The filterbank record holds its two transform records, each followed by its FFT record.
  aacdec_filterbank fb{};
  EXPECT_EQ(static_cast<const void*>(&fb.short_slot.fft),
            static_cast<const void*>(&fb.short_slot.mdct + 1));
  // The records carry the fields the transforms are set up through.
  aacdec_fft_rec fft{};
  aacdec_mdct_rec mdct{0, &fft, nullptr};
  EXPECT_EQ(fft.n, 0);
  EXPECT_EQ(fft.buffer, nullptr);
  EXPECT_EQ(fft.twiddles, nullptr);
  EXPECT_EQ(mdct.fft, &fft);
  EXPECT_EQ(mdct.rotation, nullptr);
}

TEST(AacNames, TransformInitSelectsTablesBySize) {
  aacdec_fft_rec fft{};
  aacdec_mdct_rec mdct{0, &fft, nullptr};
  struct Case {
    int32_t n;
    const TwiddleQ15* rotation;
    const TwiddleQ15* twiddles;
  };
  const Case cases[] = {{2048, eaac_MdctTab_2048, eaac_CfftTab_512},
                        {256, eaac_MdctTab_256, eaac_CfftTab_64},
                        {1920, eaac_MdctTab_1920, eaac_CfftTab_480},
                        {240, eaac_MdctTab_240, eaac_CfftTab_60}};
  for (const Case& c : cases) {
    EXPECT_EQ(aacdec_imdct_init(&mdct, c.n), 0);
    EXPECT_EQ(mdct.n, c.n);
    EXPECT_EQ(mdct.rotation, c.rotation) << c.n;
    EXPECT_EQ(fft.n, c.n / 4);
    EXPECT_EQ(fft.twiddles, c.twiddles) << c.n;
  }
  // Not a multiple of 8: nothing changes. An unknown multiple of 8 keeps the tables.
  aacdec_imdct_init(&mdct, 1001);
  EXPECT_EQ(mdct.n, 240);
  aacdec_imdct_init(&mdct, 512);
  EXPECT_EQ(mdct.n, 512);
  EXPECT_EQ(mdct.rotation, eaac_MdctTab_240);
  EXPECT_EQ(fft.n, 128);
  EXPECT_EQ(fft.twiddles, eaac_CfftTab_128);
  // The 128-point FFT is accepted by its init but transforms nothing, and a
  // transform whose size has no rotation table leaves its output alone.
  std::vector<int32_t> in(1024, 5), out(1024, 9);
  fft.buffer = out.data();
  EXPECT_EQ(aacdec_fft(&fft, in.data()), out.data());
  EXPECT_EQ(out, std::vector<int32_t>(1024, 9));
  aacdec_imdct(&mdct, in.data(), out.data());
  EXPECT_EQ(out, std::vector<int32_t>(1024, 9));
}

TEST(AacNames, MapOutputChannelsPutsSilenceInSkippedPositions) {
  std::vector<int32_t> arrays(8 * 2048);
  int32_t silence[4] = {};
  int32_t* slots[9] = {};
  int32_t* list[8] = {};
  // Pattern 8 (SCE, CPE, CPE, LFE: positions 3, 1, 2, 4, 5, 6), surrounds and LFE skipped.
  const uint32_t skip = (1u << 3) | (1u << 4) | (1u << 5);
  EXPECT_EQ(aacdec_map_output_channels(arrays.data(), 8, 6, slots, skip, list, silence), 3);
  EXPECT_EQ(slots[2], arrays.data());
  EXPECT_EQ(slots[0], arrays.data() + 2048);
  EXPECT_EQ(slots[1], arrays.data() + 2 * 2048);
  EXPECT_EQ(slots[3], silence);
  EXPECT_EQ(slots[4], silence);
  EXPECT_EQ(slots[5], silence);
  EXPECT_EQ(slots[6], nullptr);
  EXPECT_EQ(list[0], arrays.data());
  EXPECT_EQ(list[1], arrays.data() + 2048);
  EXPECT_EQ(list[2], arrays.data() + 2 * 2048);
}

TEST(AacNames, DownmixWritersFollowTheirFormulas) {
  // Core scale: one 16-bit step is 2^14.
  const int32_t one = 1 << 14;
  std::vector<int32_t> c(32, 1000 * one), l(32, 2000 * one), r(32, -2000 * one), ls(32, 800 * one),
      rs(32, -400 * one);
  DownmixSources d{{c.data(), l.data(), r.data(), ls.data(), rs.data()}};
  std::vector<int16_t> lo(64), ro(64);
  // Matrix index 1 without pseudo surround: (left + centre/sqrt 2 + surround/2) x 0.45308.
  ASSERT_EQ(aacdec_matrix_downmix_pcm16(&d, 1, 1, 32, false, lo.data(), ro.data(), 2), 0);
  EXPECT_NEAR(lo[0], (2000 + 1000 / 1.41421356 + 400) * 0.45308, 1.0);
  EXPECT_NEAR(ro[0], (-2000 + 1000 / 1.41421356 - 200) * 0.45308, 1.0);
  EXPECT_EQ(lo[1], 0);  // step 2: every other sample
  // Pseudo surround: the surround sum is subtracted on the left, added on the right.
  ASSERT_EQ(aacdec_matrix_downmix_pcm16(&d, 1, 2, 32, false, lo.data(), ro.data(), 2), 0);
  EXPECT_NEAR(lo[0], (2000 + 1000 / 1.41421356 - 200) * 0.36940, 1.0);
  EXPECT_NEAR(ro[0], (-2000 + 1000 / 1.41421356 + 200) * 0.36940, 1.0);
  // Three sources: left + shared/sqrt 2, in 24-bit containers.
  std::vector<int32_t> lo24(32), ro24(32);
  DownmixSources d3{{c.data(), l.data(), r.data()}};
  ASSERT_EQ(aacdec_downmix3_pcm24(&d3, 32, false, lo24.data(), ro24.data(), 1), 0);
  EXPECT_NEAR(lo24[5], (2000 + 1000 / 1.41421356) * 256, 256);
  EXPECT_NEAR(ro24[5], (-2000 + 1000 / 1.41421356) * 256, 256);
  // A missing source is refused.
  DownmixSources missing{{c.data(), nullptr, r.data()}};
  EXPECT_EQ(aacdec_downmix3_pcm16(&missing, 32, false, lo.data(), ro.data(), 1), -1);
  DownmixSources four{{c.data(), nullptr, l.data(), r.data()}};
  EXPECT_EQ(aacdec_downmix4_pcm16(&four, 32, false, lo.data(), ro.data(), 1), 0);
  EXPECT_NEAR(lo[0], 2000 + 1000 / 1.41421356, 1.0);
}

TEST(AacNames, WriteChannelsStopsAtTheFirstNullPointer) {
  std::vector<int32_t> a(32, 3 << 13), b(32, 1 << 14);
  std::vector<int16_t> oa(32, -1), ob(32, -1);
  const int32_t* src[3] = {a.data(), b.data(), nullptr};
  void* out[3] = {oa.data(), ob.data(), oa.data()};
  EXPECT_EQ(aacdec_write_channels(out, src, 32, 1, 2, false, 16), 0);
  EXPECT_EQ(oa[0], 2);  // 3 x 2^13 rounds to 2
  EXPECT_EQ(ob[31], 1);
  std::fill(ob.begin(), ob.end(), -1);
  EXPECT_EQ(aacdec_write_channels(out, src, 32, 1, 3, false, 16), -1);
  EXPECT_EQ(ob[0], 1);  // channels before the failure stay written
}

}  // namespace
}  // namespace kvo::aac
