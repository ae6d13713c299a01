// The presentation pass shows pages due now, too far ahead, or on a
// Brazilian service at once, without waiting on the clock.
#include <chrono>

#include "tests/captions/decoder/decoder_fixture.h"

using namespace dectest;

namespace {

TEST_F(Presentation, PagesDueNowOrTooFarAheadAreShownAtOnce) {
  g_stc_ms = 100000;
  const int a = plane(), b = plane(), c = plane();
  put(0, a, -1, 100000 + 60000);
  put(0, b, -1, 100000 + 60001);
  put(0, c, -1, 99000);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(subtitle_display_run_once(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(shows(), (std::vector<uint32_t>{subtitle_memory_get_paddr(a), subtitle_memory_get_paddr(b),
                                            subtitle_memory_get_paddr(c)}));
  // The pages replaced went back to the pool; the one shown stays taken.
  EXPECT_EQ(subtitle_memory_get_used_count("test", 0), 1);
}

TEST_F(Presentation, BrazilShowsWithoutWaiting) {
  g_stc_ms = 1000;
  subtitle_display_set_nowait(1);
  const int a = plane();
  put(0, a, -1, 50000);  // 49 s ahead
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(subtitle_display_run_once(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(shows().size(), 1u);
}

}  // namespace
