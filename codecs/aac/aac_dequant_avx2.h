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

// Mid/side to left/right of one band's n lines, in place: l' = l + r and
// r' = l - r where both lie in (-2^30, 2^30), else each half summed and
// saturated to [-2^30, 2^30) then doubled. The AVX2 form takes eight lines
// per step (a step with a line out of that range takes the portable steps).
void aacdec_ms_lines_portable(int32_t* l, int32_t* r, int n);
void aacdec_ms_lines_avx2(int32_t* l, int32_t* r, int n);
void aacdec_ms_lines(int32_t* l, int32_t* r, int n);

}  // namespace kvo::aac
