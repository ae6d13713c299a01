// Display-area arithmetic.
#include "framework/ui/browser/display_area.h"

namespace kvo::ui {

int32_t display_reduction(int32_t size, int32_t percent) {
  // 64 bits hold the product of two 32-bit values. For 480 at 97 percent it is 46560: 480 - 465 is
  // 15, and the remainder 60 adds 1, giving 16.
  const int64_t product = static_cast<int64_t>(size) * percent;
  int64_t r = size - product / 100;
  if (product % 100 > 50) r += 1;
  return static_cast<int32_t>(r);
}

int32_t display_output_type(int32_t mode) {
  if (mode == 0) return 0;
  if (mode == 1) return 3;
  return mode - 1;
}

int32_t display_rescale_position(int32_t pos, int32_t size, int32_t prev_size, int32_t reduction,
                                 int32_t negative_fallback) {
  if (pos == 0 || prev_size == size || prev_size <= 0) return pos;
  const int64_t product = static_cast<int64_t>(size) * pos;
  int64_t q = product / prev_size;
  if (product % prev_size > 49) q += 1;
  int64_t p = prev_size > size ? pos - q : pos + q;
  if ((static_cast<int64_t>(size) - reduction) + p > size) p = reduction;
  if (p < 0) return negative_fallback;
  // Negative values have already left, so the remainder is 0 to 3: 27 becomes 28, while 26 becomes
  // 24.
  const int64_t rem = p % 4;
  p = rem == 3 ? p + 1 : p - rem;
  return static_cast<int32_t>(p);
}

}  // namespace kvo::ui
