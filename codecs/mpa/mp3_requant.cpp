// Layer III requantisation of a run of lines by one gain: portable and AVX2.
#include "codecs/mpa/mp3_requant.h"

#include <algorithm>

#include "codecs/codec_simd.h"

#if KVO_CODEC_HAVE_AVX2_CLONE
#include <immintrin.h>
#endif

namespace kvo::mpa {
namespace {

constexpr int64_t kLimit = kMp3LineLimit;

#if KVO_CODEC_HAVE_AVX2_CLONE

#define KVO_V KVO_CODEC_TARGET_AVX2 __attribute__((always_inline)) inline

// Shifts below 32: clamping the product to +-2^30 << sh before the shift
// gives the clamped quotient, which fits 32 bits: the low word of the shift.
struct NearShift {
    __m256i m, hi, lo;
    __m128i count;
    KVO_V __m256i operator()(__m256i v) const {
        __m256i p = _mm256_mul_epi32(v, m);
        p = _mm256_blendv_epi8(p, hi, _mm256_cmpgt_epi64(p, hi));
        p = _mm256_blendv_epi8(p, lo, _mm256_cmpgt_epi64(lo, p));
        return _mm256_slli_epi64(_mm256_srl_epi64(p, count), 32);
    }
};

// Shifts of 32 and more: |mul * x| <= 2^62, so the quotient is within +-2^30
// already: the product's high word shifted by sh - 32.
struct FarShift {
    __m256i m;
    __m128i count;
    KVO_V __m256i operator()(__m256i v) const {
        return _mm256_sra_epi32(_mm256_mul_epi32(v, m), count);
    }
};

// Eight lines at a time, each in a 64-bit lane for the exact 32x32-bit
// product (even lines, then odd), the tail under a mask. `scale` leaves its
// result in the high word of each lane.
template <typename Scale>
KVO_V void each8(int32_t* x, int n, const Scale& scale) {
    for (int i = 0; i < n; i += 8) {
        const int left = n - i;
        __m256i mask = _mm256_set1_epi32(-1);
        __m256i v;
        if (left >= 8) {
            v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        } else {
            mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(left),
                                      _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            v = _mm256_maskload_epi32(x + i, mask);
        }
        const __m256i r = _mm256_blend_epi32(_mm256_srli_epi64(scale(v), 32),
                                             scale(_mm256_srli_epi64(v, 32)), 0xAA);
        if (left >= 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + i), r);
        else
            _mm256_maskstore_epi32(x + i, mask, r);
    }
}

KVO_CODEC_TARGET_AVX2 void scale_lines_avx2(int32_t* x, int n, int32_t mul, int sh) {
    const __m256i m = _mm256_set1_epi32(mul);
    if (sh < 32)
        each8(x, n,
              NearShift{m, _mm256_set1_epi64x(kLimit << sh), _mm256_set1_epi64x(-(kLimit << sh)),
                        _mm_cvtsi32_si128(sh)});
    else
        each8(x, n, FarShift{m, _mm_cvtsi32_si128(sh - 32)});
}

#undef KVO_V

#endif

}  // namespace

void mp3_scale_lines_portable(int32_t* x, int n, int32_t mul, int sh) {
    for (int i = 0; i < n; ++i)
        x[i] = int32_t(std::clamp<int64_t>((int64_t(mul) * x[i]) >> sh, -kLimit, kLimit));
}

bool mp3_scale_lines_avx2(int32_t* x, int n, int32_t mul, int sh) {
#if KVO_CODEC_HAVE_AVX2_CLONE
    if (!codec_simd::avx2_usable()) return false;
    scale_lines_avx2(x, n, mul, sh);
    return true;
#else
    (void)x, (void)n, (void)mul, (void)sh;
    return false;
#endif
}

}  // namespace kvo::mpa
