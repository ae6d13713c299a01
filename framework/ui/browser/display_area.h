// The display-area arithmetic shared by the player and the display screens:
// the reductions of a size percent, the output type of an output mode, and a
// position carried over to a new output size.
#pragma once

#include <stdint.h>

namespace kvo::ui {

// W - floor(W*S/100), plus 1 when (W*S) mod 100 exceeds 50 (0 at 100 %).
int32_t display_reduction(int32_t size, int32_t percent);
// Output mode 0 -> type 0, 1 -> 3, any other m -> m - 1.
int32_t display_output_type(int32_t mode);
// A position (X or Y) kept at the same share when the output size changes
// from `prev_size` to `size`: unchanged when it is 0 or the size did not
// change; capped by the reduction, aligned to 4 (up from a remainder of 3,
// else down); a negative result becomes `negative_fallback` (24 for X, 0 for Y).
int32_t display_rescale_position(int32_t pos, int32_t size, int32_t prev_size, int32_t reduction,
                                 int32_t negative_fallback);

inline constexpr int32_t kDisplayXFallback = 24;
inline constexpr int32_t kDisplayYFallback = 0;

}  // namespace kvo::ui
