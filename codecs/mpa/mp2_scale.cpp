// Layer II scale-factor multiply.
#include "codecs/mpa/mp2_scale.h"

#include "codecs/codec_simd.h"

#if KVO_CODEC_HAVE_AVX2_CLONE
#include <immintrin.h>
#endif

namespace kvo::mpa {

void mp2_scale_blocks_portable(int32_t (*blocks)[32], int count, const int32_t* sf) {
    for (int b = 0; b < count; ++b)
        for (int sb = 0; sb < 32; ++sb)
            blocks[b][sb] = int32_t((int64_t(blocks[b][sb]) * sf[sb]) >> 23);
}

#if KVO_CODEC_HAVE_AVX2_CLONE
namespace {

// Eight products at once: the even words' 64-bit products shifted down by 23
// leave their bits 23 .. 54 in the low word, the odd words' shifted up by 9
// leave them in the high word (the bits a shift of the sign would change lie
// above both).
KVO_CODEC_TARGET_AVX2 void scale_blocks_avx2(int32_t (*blocks)[32], int count, const int32_t* sf) {
    __m256i s[4], s_odd[4];
    for (int j = 0; j < 4; ++j) {
        s[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sf + 8 * j));
        s_odd[j] = _mm256_srli_epi64(s[j], 32);
    }
    for (int b = 0; b < count; ++b) {
        for (int j = 0; j < 4; ++j) {
            __m256i* p = reinterpret_cast<__m256i*>(blocks[b] + 8 * j);
            const __m256i y = _mm256_loadu_si256(p);
            const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(y, s[j]), 23);
            const __m256i odd =
                _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(y, 32), s_odd[j]), 9);
            _mm256_storeu_si256(p, _mm256_blend_epi32(even, odd, 0xAA));
        }
    }
}

}  // namespace

bool mp2_scale_blocks_avx2(int32_t (*blocks)[32], int count, const int32_t* sf) {
    if (!codec_simd::avx2_usable()) return false;
    scale_blocks_avx2(blocks, count, sf);
    return true;
}
#else
bool mp2_scale_blocks_avx2(int32_t (*)[32], int, const int32_t*) { return false; }
#endif

void mp2_scale_blocks(int32_t (*blocks)[32], int count, const int32_t* sf) {
    if (!mp2_scale_blocks_avx2(blocks, count, sf)) mp2_scale_blocks_portable(blocks, count, sf);
}

}  // namespace kvo::mpa
