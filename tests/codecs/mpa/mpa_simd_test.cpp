// The vector forms of the synthesis window agree word for word with the
// portable form, on extreme and random histories.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "codecs/mpa/mpa_synth.h"

namespace kvo::mpa {
namespace {

TEST(MpaSimd, WindowSumsOfTheAvx2FormEqualThePortableForm) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    double h[17 * 32 + 16];
    for (int round = 0; round < 200; ++round) {
        for (double& v : h) {
            switch (round % 4) {
                case 0: v = any(rng); break;
                case 1: v = (rng() & 1) ? INT32_MAX : INT32_MIN; break;  // the largest sums
                case 2: v = any(rng) >> 12; break;
                default: v = (rng() % 3) - 1.0; break;
            }
        }
        double p0[17], p1[17], v0[17], v1[17];
        synth_window_sums_portable(h, p0, p1);
        if (!synth_window_sums_avx2(h, v0, v1)) GTEST_SKIP() << "this processor has no AVX2";
        EXPECT_EQ(std::memcmp(p0, v0, sizeof p0), 0) << "round " << round;
        EXPECT_EQ(std::memcmp(p1, v1, sizeof p1), 0) << "round " << round;
        // The sums are exact integers.
        for (int j = 0; j < 17; ++j) EXPECT_EQ(p0[j], double(int64_t(p0[j])));
    }
}

}  // namespace
}  // namespace kvo::mpa
