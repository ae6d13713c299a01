// Layer III requantisation of a run of lines that share one gain.
#pragma once

#include <cstdint>

namespace kvo::mpa {

// Requantised lines are limited to +-8.0 (Q27).
constexpr int32_t kMp3LineLimit = 1 << 30;

// x[i] = clamp((mul * x[i]) >> sh, -2^30, 2^30) for i < n (sh 0..62).
void mp3_scale_lines_portable(int32_t* x, int n, int32_t mul, int sh);
// The same in AVX2 (false, nothing done, when the processor lacks it).
bool mp3_scale_lines_avx2(int32_t* x, int n, int32_t mul, int sh);

inline void mp3_scale_lines(int32_t* x, int n, int32_t mul, int sh) {
    if (!mp3_scale_lines_avx2(x, n, mul, sh)) mp3_scale_lines_portable(x, n, mul, sh);
}

}  // namespace kvo::mpa
