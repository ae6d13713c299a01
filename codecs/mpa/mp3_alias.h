// Layer III alias reduction between long-block subbands.
#pragma once

#include <cstdint>

namespace kvo::mpa {

// The butterflies across the boundaries 1..boundaries (at most 31) of the
// 576 lines x, each result clamped to +-2^30.
void mp3_alias_reduce_portable(int32_t* x, int boundaries);
// The same in AVX2 (false, nothing done, when the processor lacks it).
bool mp3_alias_reduce_avx2(int32_t* x, int boundaries);

inline void mp3_alias_reduce(int32_t* x, int boundaries) {
    if (!mp3_alias_reduce_avx2(x, boundaries)) mp3_alias_reduce_portable(x, boundaries);
}

}  // namespace kvo::mpa
