// Inverse quantisation of a band: the pow43 table entry of each line times
// the band's multiplier, shifted and saturated. The AVX2 form takes eight
// lines per step (the table through a gather, the 64-bit products of the
// even and odd words); a block with a line above 1024 (the interpolated
// values) takes the portable steps.
#include "codecs/aac/aac_dequant_avx2.h"

#include <algorithm>

#include "codecs/aac/aac_tables.h"
#include "codecs/codec_simd.h"

#if KVO_CODEC_HAVE_AVX2_CLONE
#include <immintrin.h>
#endif

namespace kvo::aac {

namespace {

inline int32_t dequant_one(int32_t q, uint64_t mul, int rs) {
    const uint32_t u = static_cast<uint32_t>(q);
    // Negating as unsigned keeps INT32_MIN defined. The mask then brings that value to 0 and holds
    // a to at most 8191.
    const uint32_t a = (q < 0 ? 0u - u : u) & 8191u;
    uint64_t v;
    if (a <= 1024) {
        v = QZ_pow43Tab[a] >> 4;
    } else {
        const uint32_t i = a >> 3;
        // Since (8i)^(4/3) = 16 i^(4/3), entry i taken without the shift by 4 stands for the value
        // at 8i. For a = 1029, i = 128 and a & 7 = 5, giving entry 128 plus five times an eighth
        // of the step to entry 129. The largest a, 8191, reads entries 1023 and 1024, so the table
        // must reach index 1024.
        v = QZ_pow43Tab[i] + ((QZ_pow43Tab[i + 1] - QZ_pow43Tab[i]) >> 3) * (a & 7);
    }
    uint64_t r = (v * mul) >> rs;
    // Clamped while still unsigned and 64 bits wide, so the cast keeps the value and the negation
    // for q < 0 cannot overflow; the lowest result is -(2^31 - 1).
    if (r > 0x7FFFFFFFu) r = 0x7FFFFFFFu;
    const int32_t out = static_cast<int32_t>(r);
    return q < 0 ? -out : out;
}

}  // namespace

void aacdec_ms_lines_portable(int32_t* l, int32_t* r, int n) {
    for (int k = 0; k < n; ++k) {
        const int32_t a = l[k], c = r[k];
        // Both bounds are exclusive, so the sum and the difference stay within 2^31 - 2 in
        // magnitude and need no clamp.
        if (a > -(1 << 30) && a < (1 << 30) && c > -(1 << 30) && c < (1 << 30)) {
            l[k] = a + c;
            r[k] = a - c;
        } else {
            auto half = [](int64_t v) {
                return static_cast<int32_t>(std::clamp<int64_t>(v, -(1 << 30), (1 << 30) - 1));
            };
            // Halving first drops the low bit of each input: 2^30 and 3 give 2 (2^29 + 1) = 2^30 +
            // 2. Two inputs of 2^30 have halves summing to 2^30, which clamps to 2^30 - 1 and
            // comes out as 2^31 - 2.
            l[k] = half(int64_t{a >> 1} + (c >> 1)) * 2;
            r[k] = half(int64_t{a >> 1} - (c >> 1)) * 2;
        }
    }
}

void aacdec_dequant_lines_portable(int32_t* x, int n, uint32_t mul, int rs) {
    for (int k = 0; k < n; ++k) x[k] = dequant_one(x[k], mul, rs);
}

#if KVO_CODEC_HAVE_AVX2_CLONE

KVO_CODEC_TARGET_AVX2 void aacdec_dequant_lines_avx2(int32_t* x, int n, uint32_t mul, int rs) {
    if (!codec_simd::avx2_usable()) return aacdec_dequant_lines_portable(x, n, mul, rs);
    const __m256i m = _mm256_set1_epi32(static_cast<int32_t>(mul));
    const __m128i shift = _mm_cvtsi32_si128(rs);
    const __m256i mask13 = _mm256_set1_epi32(8191);
    const __m256i limit = _mm256_set1_epi32(1024);
    const __m256i max31 = _mm256_set1_epi64x(0x7FFFFFFF);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        const __m256i a = _mm256_and_si256(_mm256_abs_epi32(q), mask13);
        // The gather below has no interpolation, so a single line above 1024 sends all eight
        // through dequant_one. Nothing of the block has been stored yet, so x still holds the
        // quantised values.
        if (!_mm256_testz_si256(_mm256_cmpgt_epi32(a, limit), _mm256_set1_epi32(-1))) {
            for (int j = 0; j < 8; ++j) x[k + j] = dequant_one(x[k + j], mul, rs);
            continue;
        }
        const __m256i v = _mm256_srli_epi32(
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(QZ_pow43Tab), a, 4), 4);
        // _mm256_mul_epu32 multiplies just the low word of each 64-bit lane, so the odd lines are
        // moved down 32 bits for a product of their own.
        __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(v, m), shift);
        __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v, 32), m), shift);
        // The 64-bit compare is signed; a shift of rs > 0 has cleared the top bit of each lane, so
        // a large product is not mistaken for a negative one.
        even = _mm256_blendv_epi8(even, max31, _mm256_cmpgt_epi64(even, max31));
        odd = _mm256_blendv_epi8(odd, max31, _mm256_cmpgt_epi64(odd, max31));
        const __m256i r = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
        // Negates r where q is negative and writes 0 where q is 0.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + k), _mm256_sign_epi32(r, q));
    }
    for (; k < n; ++k) x[k] = dequant_one(x[k], mul, rs);
}

void aacdec_dequant_lines(int32_t* x, int n, uint32_t mul, int rs) {
    if (codec_simd::avx2_usable())
        aacdec_dequant_lines_avx2(x, n, mul, rs);
    else
        aacdec_dequant_lines_portable(x, n, mul, rs);
}

KVO_CODEC_TARGET_AVX2 void aacdec_ms_lines_avx2(int32_t* l, int32_t* r, int n) {
    if (!codec_simd::avx2_usable()) return aacdec_ms_lines_portable(l, r, n);
    const __m256i lo = _mm256_set1_epi32(-(1 << 30)), hi = _mm256_set1_epi32(1 << 30);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + k));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + k));
        // Every line of both within (-2^30, 2^30): sums and differences
        // taken as they are.
        const __m256i in = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(a, lo), _mm256_cmpgt_epi32(hi, a)),
            _mm256_and_si256(_mm256_cmpgt_epi32(c, lo), _mm256_cmpgt_epi32(hi, c)));
        // testc gives 1 only when all bits of the mask are set, so one line out of range hands the
        // whole block to the portable steps.
        if (!_mm256_testc_si256(in, _mm256_set1_epi32(-1))) {
            aacdec_ms_lines_portable(l + k, r + k, 8);
            continue;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(l + k), _mm256_add_epi32(a, c));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + k), _mm256_sub_epi32(a, c));
    }
    // Takes the last 0 to 7 lines, or the whole band when n < 8.
    aacdec_ms_lines_portable(l + k, r + k, n - k);
}

void aacdec_ms_lines(int32_t* l, int32_t* r, int n) {
    if (codec_simd::avx2_usable())
        aacdec_ms_lines_avx2(l, r, n);
    else
        aacdec_ms_lines_portable(l, r, n);
}

#else

void aacdec_dequant_lines_avx2(int32_t* x, int n, uint32_t mul, int rs) {
    aacdec_dequant_lines_portable(x, n, mul, rs);
}
void aacdec_dequant_lines(int32_t* x, int n, uint32_t mul, int rs) {
    aacdec_dequant_lines_portable(x, n, mul, rs);
}
void aacdec_ms_lines_avx2(int32_t* l, int32_t* r, int n) { aacdec_ms_lines_portable(l, r, n); }
void aacdec_ms_lines(int32_t* l, int32_t* r, int n) { aacdec_ms_lines_portable(l, r, n); }

#endif

}  // namespace kvo::aac
