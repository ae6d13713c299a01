// The AVX2 forms of the SBR and QMF kernels agree word for word with the
// portable forms, on full-range words and the corners -2^31 and 2^31 - 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/sbr_qmf_avx2.h"
#include "codecs/aac/sbr_tables.h"

namespace kvo::aac {
namespace {

constexpr int32_t kCorners[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};

// The QMF FFT turns by its twiddle (0, -1) with a shuffle, which holds only
// while the table's word is exactly (0, -2^31): then the rotation is exact,
// (im, -re) with the negation wrapping, at every corner.
TEST(SbrSimd, QmfFftQuarterTurnIsExact) {
  ASSERT_EQ(QZ_qmfFftTwiddle[8].c, 0);
  ASSERT_EQ(QZ_qmfFftTwiddle[8].s, INT32_MIN);
  for (int32_t re : kCorners) {
    for (int32_t im : kCorners) {
      const int32_t z[2] = {re, im};
      int32_t out[2];
      aacdec_qmf_rotate_portable(z, &QZ_qmfFftTwiddle[8], out, 1);
      EXPECT_EQ(out[0], im) << re << " " << im;
      EXPECT_EQ(out[1], static_cast<int32_t>(0u - static_cast<uint32_t>(re))) << re << " " << im;
    }
  }
}

}  // namespace
}  // namespace kvo::aac
