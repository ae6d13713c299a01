// Vector kernels of the decoders are written once with GCC vector extensions
// (128- and 256-bit vectors that the compiler lowers to what the processor
// has). On x86-64 the hottest ones are also built for AVX2 and picked once by
// the processor; the baseline build (SSE2) is the portable fallback, and the
// tests prove both equal word for word.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define KVO_CODEC_HAVE_AVX2_CLONE 1
#define KVO_CODEC_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define KVO_CODEC_HAVE_AVX2_CLONE 0
#define KVO_CODEC_TARGET_AVX2
#endif

namespace kvo::codec_simd {

// True when the AVX2 forms may run on this processor.
inline bool avx2_usable() {
#if KVO_CODEC_HAVE_AVX2_CLONE
    static const bool ok = __builtin_cpu_supports("avx2");
    return ok;
#else
    return false;
#endif
}

}  // namespace kvo::codec_simd
