// The error mute ramp, frame by frame on a constant signal: each output level
// shows the divisor applied.
#include <gtest/gtest.h>

#include <vector>

#include "avout/audio/dab_mute_ctrl.h"

namespace {

constexpr int kSamples = 8;
constexpr int16_t kLevel = 30000;

// One frame through the default ramp; the level of its left channel (the
// right must match).
int frame(int error) {
  std::vector<int16_t> l(kSamples, kLevel), r(kSamples, -kLevel);
  DAB_Mute_Ctrl_Process(l.data(), r.data(), error, 0, kSamples);
  EXPECT_EQ(r[0], -l[0]);
  EXPECT_EQ(l[kSamples - 1], l[0]);
  return l[0];
}

std::vector<int> frames(int error, int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(frame(error));
  return out;
}

int by(int divisor) { return kLevel / divisor; }

class MuteRampTest : public ::testing::Test {
 protected:
  void SetUp() override { DAB_Mute_Ctrl_Init(); }
};

TEST_F(MuteRampTest, ErrorsAttenuateThenSilence) {
  EXPECT_EQ(frames(0, 2), (std::vector<int>{kLevel, kLevel}));
  EXPECT_EQ(frames(2, 6), (std::vector<int>{by(2), by(6), by(14), by(30), 0, 0}));
  EXPECT_EQ(DAB_Mute_Ctrl_GetState(), 2);
}

TEST_F(MuteRampTest, SingleErrorsAreDebounced) {
  EXPECT_EQ(frames(1, 5), (std::vector<int>{kLevel, kLevel, kLevel, by(2), by(6)}));
  // A good frame in between starts the count again.
  DAB_Mute_Ctrl_Init();
  EXPECT_EQ(frames(1, 3), (std::vector<int>{kLevel, kLevel, kLevel}));
  frame(0);
  EXPECT_EQ(frames(1, 3), (std::vector<int>{kLevel, kLevel, kLevel}));
}

TEST_F(MuteRampTest, FadeInAfterTenMutedFrames) {
  frames(2, 10);
  EXPECT_EQ(frames(0, 9),
            (std::vector<int>{0, 0, 0, by(100), by(31), by(10), by(3), kLevel, kLevel}));
  EXPECT_EQ(DAB_Mute_Ctrl_GetState(), 0);
  EXPECT_EQ(DAB_Mute_Ctrl_GetFadeLength(), 4);
}

TEST_F(MuteRampTest, FadeLengthGrowsWithTheMute) {
  const struct {
    int muted, length;
  } rows[] = {{10, 4}, {19, 4}, {20, 4}, {555, 28}, {850, 40}, {1000, 40}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.muted);
    DAB_Mute_Ctrl_Init();
    frames(2, r.muted);
    EXPECT_EQ(frames(0, 4).back(), by(100));
    EXPECT_EQ(DAB_Mute_Ctrl_GetFadeLength(), r.length);
    // The fade takes its length in frames (the first was the fourth good one),
    // rising all the way.
    const auto rest = frames(0, r.length);
    EXPECT_LT(rest[0], kLevel);
    for (int i = 1; i < r.length; ++i) EXPECT_GE(rest[i], rest[i - 1]) << i;
    EXPECT_EQ(rest[r.length - 1], kLevel);
    EXPECT_EQ(DAB_Mute_Ctrl_GetState(), 0);
  }
}

TEST_F(MuteRampTest, GoodFramesCompleteAnInterruptedRamp) {
  frames(2, 2);  // /2, /6
  EXPECT_EQ(frames(0, 7),
            (std::vector<int>{by(14), by(30), by(100), by(100), by(100), by(100), 0}));
  EXPECT_EQ(DAB_Mute_Ctrl_GetState(), 2);
}

TEST_F(MuteRampTest, Presets) {
  const struct {
    int preset, high, low;
  } rows[] = {{1, 1950, 1750}, {2, 1750, 1550}, {3, 1350, 1150}, {4, 1150, 850},
              {5, 750, 550},   {0, 1350, 1150}, {6, 1350, 1150}};
  for (const auto& r : rows) {
    DAB_Mute_Ctrl_SetHighThreshold(1);
    DAB_Mute_Ctrl_SetPreset(r.preset);
    int high = 0, low = 0;
    DAB_Mute_Ctrl_GetThresholds(&high, &low);
    EXPECT_EQ(high, r.high) << r.preset;
    EXPECT_EQ(low, r.low) << r.preset;
  }
}

TEST_F(MuteRampTest, SeparateFadeIn) {
  std::vector<int16_t> l(kSamples, 0), r(kSamples, 0);
  EXPECT_EQ(DAB_Mute_Ctrl_FadeIn(l.data(), r.data(), kSamples), 1);  // disabled
  DAB_Mute_Ctrl_SetFadeIn(1);
  std::vector<int> levels;
  for (;;) {
    l.assign(kSamples, 9700);
    r.assign(kSamples, 9700);
    if (DAB_Mute_Ctrl_FadeIn(l.data(), r.data(), kSamples)) break;
    levels.push_back(l[0]);
  }
  ASSERT_EQ(levels.size(), 33u);
  EXPECT_EQ(levels.front(), 9700 / 97);
  EXPECT_EQ(levels[1], 9700 / 94);
  EXPECT_EQ(levels[31], 9700 / 4);
  EXPECT_EQ(levels.back(), 9700);
  EXPECT_EQ(DAB_Mute_Ctrl_FadeIn(l.data(), r.data(), kSamples), 1);
}

TEST_F(MuteRampTest, LevelDrivenVariant) {
  DAB_Mute_Ctrl_SetMode(1);
  auto alt = [](int error) {
    std::vector<int16_t> l(kSamples, kLevel), r(kSamples, kLevel);
    DAB_Mute_Ctrl_Run(l.data(), r.data(), error, 0, kSamples);
    return static_cast<int>(l[0]);
  };
  // A level of 0 never divides by zero; good frames pass.
  EXPECT_EQ(alt(0), kLevel);
  EXPECT_EQ(alt(0), kLevel);
  // Errors raise the divisor by the attack step every update period up to full mute.
  std::vector<int> out;
  for (int i = 0; i < 30; ++i) out.push_back(alt(2));
  EXPECT_EQ(out[0], by(8));
  EXPECT_EQ(out[1], by(8));
  EXPECT_EQ(out[2], by(16));
  EXPECT_EQ(out.back(), 0);
  // Good frames release it again by the fade step.
  EXPECT_EQ(alt(0), by(97));
}

}  // namespace
