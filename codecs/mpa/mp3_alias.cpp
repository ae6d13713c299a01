// Layer III alias reduction: portable and AVX2.
#include "codecs/mpa/mp3_alias.h"

#include <algorithm>

#include "codecs/codec_simd.h"
#include "codecs/mpa/mp3_requant.h"
#include "codecs/mpa/mpa_tables.h"

#if KVO_CODEC_HAVE_AVX2_CLONE
#include <immintrin.h>
#endif

namespace kvo::mpa {
namespace {

// Held as 64 bits so that the shift by 31 below cannot overflow.
constexpr int64_t kLimit = kMp3LineLimit;

#if KVO_CODEC_HAVE_AVX2_CLONE

// The helpers carry the same target as their caller, which lets them be inlined into it.
#define KVO_V KVO_CODEC_TARGET_AVX2 __attribute__((always_inline)) inline

// clamp(p >> 31, +-2^30) in the low word of each lane: clamping the product
// sum to +-2^61 first leaves a quotient that fits 32 bits.
KVO_V __m256i clamp_shift31(__m256i p) {
    // The bounds are exact multiples of 2^31, so clamping before the shift gives the same result
    // as the portable code's clamp after it.
    const __m256i hi = _mm256_set1_epi64x(kLimit << 31);
    const __m256i lo = _mm256_set1_epi64x(-(kLimit << 31));
    p = _mm256_blendv_epi8(p, hi, _mm256_cmpgt_epi64(p, hi));
    p = _mm256_blendv_epi8(p, lo, _mm256_cmpgt_epi64(lo, p));
    // AVX2 has no arithmetic 64-bit right shift. The logical one differs only in the top 31 bits
    // of the lane, outside the low word that is kept.
    return _mm256_srli_epi64(p, 31);
}

// The eight butterflies of one boundary, four in the low words of a, b.
KVO_V void butterflies(__m256i a, __m256i b, __m256i cs, __m256i ca, __m256i& lo, __m256i& up) {
    // _mm256_mul_epi32 reads only the signed low word of each lane, so whatever the high words
    // hold does not matter.
    lo = clamp_shift31(_mm256_sub_epi64(_mm256_mul_epi32(a, cs), _mm256_mul_epi32(b, ca)));
    up = clamp_shift31(_mm256_add_epi64(_mm256_mul_epi32(b, cs), _mm256_mul_epi32(a, ca)));
}

// Each boundary touches the 8 lines on either side: x[10..25] for the first, x[28..43] for the
// second. These ranges never overlap, so both can be loaded and stored whole.
KVO_CODEC_TARGET_AVX2 void alias_reduce_avx2(int32_t* x, int boundaries) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i cs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kL3AliasCs));
    const __m256i ca = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kL3AliasCa));
    const __m256i cs_odd = _mm256_srli_epi64(cs, 32), ca_odd = _mm256_srli_epi64(ca, 32);
    for (int s = 1; s <= boundaries; ++s) {
        __m256i* lo_p = reinterpret_cast<__m256i*>(x + 18 * s - 8);
        __m256i* up_p = reinterpret_cast<__m256i*>(x + 18 * s);
        // a[i]: the i-th line below the boundary, b[i]: the i-th above.
        const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(lo_p), reverse);
        const __m256i b = _mm256_loadu_si256(up_p);
        __m256i lo_e, up_e, lo_o, up_o;
        butterflies(a, b, cs, ca, lo_e, up_e);
        butterflies(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32), cs_odd, ca_odd, lo_o, up_o);
        // Odd results move up into the high words, and mask 0xAA takes those words from them,
        // dropping the leftover high bits of the even results.
        const __m256i lo = _mm256_blend_epi32(lo_e, _mm256_slli_epi64(lo_o, 32), 0xAA);
        const __m256i up = _mm256_blend_epi32(up_e, _mm256_slli_epi64(up_o, 32), 0xAA);
        // The reversal is its own inverse, so the same permutation restores memory order.
        _mm256_storeu_si256(lo_p, _mm256_permutevar8x32_epi32(lo, reverse));
        _mm256_storeu_si256(up_p, up);
    }
}

#undef KVO_V

#endif

}  // namespace

// Pairs lines mirrored about each boundary: for s = 1, i = 0 combines x[17] with x[18], and i = 7
// combines x[10] with x[25].
void mp3_alias_reduce_portable(int32_t* x, int boundaries) {
    for (int s = 1; s <= boundaries; ++s) {
        int32_t* lo = x + 18 * s - 1;
        int32_t* up = x + 18 * s;
        for (int i = 0; i < 8; ++i) {
            // Both inputs are copied before either store, because the second result needs the old
            // lower line; 64 bits hold the full products.
            const int64_t a = lo[-i], b = up[i];
            lo[-i] = int32_t(std::clamp<int64_t>((a * kL3AliasCs[i] - b * kL3AliasCa[i]) >> 31,
                                                 -kLimit, kLimit));
            up[i] = int32_t(std::clamp<int64_t>((b * kL3AliasCs[i] + a * kL3AliasCa[i]) >> 31,
                                                -kLimit, kLimit));
        }
    }
}

// On false x is untouched, so the portable version can still be run on it.
bool mp3_alias_reduce_avx2(int32_t* x, int boundaries) {
#if KVO_CODEC_HAVE_AVX2_CLONE
    if (!codec_simd::avx2_usable()) return false;
    alias_reduce_avx2(x, boundaries);
    return true;
#else
    (void)x, (void)boundaries;
    return false;
#endif
}

}  // namespace kvo::mpa
