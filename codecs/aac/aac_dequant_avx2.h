// Inverse quantisation of one band's lines with its scale factor's
// multiplier and shift, portable and AVX2 (the latter chosen once by the
// processor; both give the same words).
#pragma once

#include <cstdint>

namespace kvo::aac {

// x[k] = sign(x) min(2^31 - 1, (|x|^(4/3) mul) >> rs) for k < n, with |x|^(4/3)
// from the pow43 table (interpolated above 1024, |x| taken modulo 8192), mul
// the Q31 multiplier and 0 < rs < 64.
void aacdec_dequant_lines_portable(int32_t* x, int n, uint32_t mul, int rs);
void aacdec_dequant_lines_avx2(int32_t* x, int n, uint32_t mul, int rs);
void aacdec_dequant_lines(int32_t* x, int n, uint32_t mul, int rs);

}  // namespace kvo::aac
