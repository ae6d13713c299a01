/*
 * Attenuates or silences 16-bit stereo frames in place, driven by the error flag passed with each
 * frame. Two ramps share the g_ramp record: process_locked walks a four-state machine through
 * fixed divisors and a fade table, while process_alt_locked moves one divisor up and down. Run
 * picks between them by mode, and FadeIn is a separate ramp that a reset arms. The _locked helpers
 * expect g_mutex to be held by the exported function that calls them. Setters clear the running
 * state, so a change in mid-stream drops an attenuation in progress.
 */
#include "avout/audio/dab_mute_ctrl.h"

#include <algorithm>
#include <mutex>

namespace {

// 1 dB steps down from 0 dB: floor(100 x 10^(-k/20)), k = 0..39.
constexpr int16_t kMaster[40] = {100, 89, 79, 70, 63, 56, 50, 44, 39, 35, 31, 28, 25, 22,
                                 19,  17, 15, 14, 12, 11, 10, 8,  7,  7,  6,  5,  5,  4,
                                 3,   3,  3,  2,  2,  2,  1,  1,  1,  1,  1,  1};

enum State { kNormal = 0, kAttenuating = 1, kMuted = 2, kFadingIn = 3 };

// Holds settings and running state together: reset_locked clears the running part and keeps the
// settings, while Init puts everything back to these defaults.
struct Ramp {
  int mode = 0;
  int state = kNormal;
  // Depends on the state: the attenuation step while attenuating, the next index into fade while
  // fading in.
  int position = 0;
  int debounce = 0;
  int good = 0;
  int muted_frames = 0;
  int fade_length = 4;
  int16_t fade[40] = {};
  // Separate fade-in.
  int fade_in_enable = 0;
  int fade_in_divisor = 0;
  // Also the release step of the level-driven ramp, so SetFadeStep changes both.
  int fade_in_step = 3;
  int fade_in_done = 1;
  // Level-driven variant.
  int level = 0;
  int high = 1350;
  int low = 1150;
  int average1 = 2;
  int average2 = 2;
  int attack = 8;
  int full_mute = 100;
  int period = 2;
  int counter = 0;
  int divisor = 0;
};

Ramp g_ramp;
std::mutex g_mutex;  // the decoder's buffer thread and the setters' callers

// Truncates toward zero, so a sample smaller in size than the divisor becomes 0. A null channel is
// skipped.
void divide(int16_t* left, int16_t* right, int samples, int by) {
  if (by <= 1) return;
  for (int i = 0; i < samples; ++i) {
    if (left) left[i] = static_cast<int16_t>(left[i] / by);
    if (right) right[i] = static_cast<int16_t>(right[i] / by);
  }
}

void zero(int16_t* left, int16_t* right, int samples) {
  for (int i = 0; i < samples; ++i) {
    if (left) left[i] = 0;
    if (right) right[i] = 0;
  }
}

void reset_locked() {
  Ramp& r = g_ramp;
  r.state = kNormal;
  r.position = 0;
  r.debounce = 0;
  r.good = 0;
  r.level = 0;
  r.muted_frames = 0;
  r.counter = 0;
  r.divisor = 0;
  r.fade_in_done = 1;
  // Only a reset arms this fade-in; a mute caused by errors does not.
  if (r.fade_in_enable) {
    r.fade_in_done = 0;
    r.fade_in_divisor = 100;
  }
}

// The fade-in table for a mute of n frames.
void build_fade(int n) {
  // The entries are divisors, so a fade starts at 100, the quietest, and falls. For n = 10 the
  // stride of 10 picks 100, 31, 10, 3; for n = 100 the length is 2400 / 555 + 4 = 8 with stride 5.
  // n = 850 gives 40, which exactly fills the fade array.
  Ramp& r = g_ramp;
  int stride;
  if (n < 20) {
    r.fade_length = 4;
    stride = 10;
  } else if (n <= 850) {
    r.fade_length = n * 24 / 555 + 4;
    stride = 40 / r.fade_length;
  } else {
    r.fade_length = 40;
    stride = 1;
  }
  for (int i = 0; i < r.fade_length; ++i) r.fade[i] = kMaster[std::min(39, i * stride)];
}

int attenuation_step(int position) {
  switch (position) {
    case 1: return 6;
    case 2: return 14;
    case 3: return 30;
    default: return 100;
  }
}

void process_locked(int16_t* left, int16_t* right, int error, int samples) {
  Ramp& r = g_ramp;
  if (error >= 1) {
    bool zeroed = false;
    if (error == 1) {
      // With error 1, three frames in a row pass unchanged and the fourth counts as an error.
      // While muted there is no such grace: the frame is zeroed at once and the silence has no
      // gaps.
      r.debounce = std::min(r.debounce + 1, 4);
      if (r.state == kMuted && r.good < 4) {
        zero(left, right, samples);
        zeroed = true;
      } else if (r.debounce < 4) {
        r.good = 0;
        return;
      }
    } else {
      r.debounce = 4;
    }
    if (!zeroed) {
      // Successive errors divide by 2, 6, 14 and 30, then zero the samples.
      switch (r.state) {
        case kNormal:
          divide(left, right, samples, 2);
          r.state = kAttenuating;
          r.position = 1;
          break;
        case kAttenuating:
          divide(left, right, samples, attenuation_step(std::min(r.position, 3)));
          if (++r.position > 3) r.state = kMuted;
          break;
        case kMuted:
          r.position = 0;
          zero(left, right, samples);
          break;
        default:  // fading in
          r.state = kMuted;
          r.position = 0;
          divide(left, right, samples, 100);
          break;
      }
    }
    ++r.muted_frames;
    r.good = 0;
    return;
  }
  switch (r.state) {
    // Good frames do not turn the ramp around. One frame with error 2 followed by good ones gives
    // the divisors 2, 6, 14, 30, then 100 four times, and then mute.
    case kAttenuating:
      divide(left, right, samples, attenuation_step(r.position));
      if (++r.position > 7) r.state = kMuted;
      break;
    case kMuted:
      // Three good frames stay silent and the fourth starts the fade; an error in between sets the
      // count back to 0. fade[0] is used up here, so the next state begins at index 1.
      r.good = std::min(r.good + 1, 4);
      if (r.good < 4) {
        zero(left, right, samples);
      } else {
        build_fade(r.muted_frames);
        divide(left, right, samples, r.fade[0]);
        r.position = 1;
        r.state = kFadingIn;
        r.muted_frames = 0;
      }
      break;
    case kFadingIn:
      divide(left, right, samples, r.fade[r.position]);
      if (r.position + 1 >= r.fade_length) {
        r.state = kNormal;
        r.position = 0;
      } else {
        ++r.position;
      }
      break;
    default:
      r.position = 0;
      r.muted_frames = 0;
      break;
  }
  r.debounce = 0;
}

void process_alt_locked(int16_t* left, int16_t* right, int error, int samples) {
  Ramp& r = g_ramp;
  if (r.counter == 0) {
    // The level argument contributes nothing (its contribution is not
    // settled); the estimate only decays.
    const int contribution = 0;
    r.level = contribution / std::max(1, r.average1) + r.level / std::max(1, r.average2);
    const bool attack = error >= 2 || r.level > r.high;
    const bool release = !attack && r.level < r.low;
    // A level between the thresholds keeps the current direction. With the defaults the divisor
    // climbs 8, 16 ... 96, 100 in 13 evaluations two frames apart; the cap makes it land exactly
    // on full_mute, which the silence test below needs.
    if (attack || (!release && r.state == kAttenuating)) {
      r.divisor = std::min(r.divisor + r.attack, r.full_mute);
      if (attack) r.state = kAttenuating;
    } else {
      r.divisor = r.divisor - r.fade_in_step > 0 ? r.divisor - r.fade_in_step : 0;
      if (release) r.state = kNormal;
    }
  }
  if (r.divisor == r.full_mute) {
    zero(left, right, samples);
  } else if (r.divisor != 0) {
    divide(left, right, samples, r.divisor);
  }
  r.counter = (r.counter + 1) % std::max(1, r.period);
}

}  // namespace

extern "C" {

void DAB_Mute_Ctrl_Init(void) {
  std::lock_guard lock(g_mutex);
  g_ramp = Ramp{};
}

int DAB_Mute_Ctrl_Reset(void) {
  std::lock_guard lock(g_mutex);
  reset_locked();
  return 1;
}

void DAB_Mute_Ctrl_SetPreset(int preset) {
  static constexpr int kPresets[5][2] = {
      {1950, 1750}, {1750, 1550}, {1350, 1150}, {1150, 850}, {750, 550}};
  const int i = (preset >= 1 && preset <= 5) ? preset - 1 : 2;
  std::lock_guard lock(g_mutex);
  g_ramp.high = kPresets[i][0];
  g_ramp.low = kPresets[i][1];
  reset_locked();
}

void DAB_Mute_Ctrl_SetLowThreshold(int value) {
  std::lock_guard lock(g_mutex);
  g_ramp.low = value;
  reset_locked();
}

void DAB_Mute_Ctrl_SetHighThreshold(int value) {
  std::lock_guard lock(g_mutex);
  g_ramp.high = value;
  reset_locked();
}

void DAB_Mute_Ctrl_SetAverage(int divisor) {
  std::lock_guard lock(g_mutex);
  g_ramp.average1 = g_ramp.average2 = divisor;
  reset_locked();
}

void DAB_Mute_Ctrl_SetAttackStep(int step) {
  std::lock_guard lock(g_mutex);
  g_ramp.attack = std::max(3, step);
  reset_locked();
}

void DAB_Mute_Ctrl_SetFadeStep(int step) {
  std::lock_guard lock(g_mutex);
  g_ramp.fade_in_step = std::max(3, step);
  reset_locked();
}

void DAB_Mute_Ctrl_SetFadeIn(int enable) {
  std::lock_guard lock(g_mutex);
  g_ramp.fade_in_enable = enable;
  reset_locked();
}

void DAB_Mute_Ctrl_SetMode(int mode) {
  std::lock_guard lock(g_mutex);
  g_ramp.mode = mode;
  reset_locked();
}

void DAB_Mute_Ctrl_Config(int, int mode, int fade_in_enable, int fade_in_step, int attack_step,
                          int average, int low_threshold, int high_threshold) {
  // Takes no lock here, because each setter locks the non-recursive g_mutex itself.
  DAB_Mute_Ctrl_SetMode(mode);
  DAB_Mute_Ctrl_SetFadeIn(fade_in_enable);
  DAB_Mute_Ctrl_SetFadeStep(fade_in_step);
  DAB_Mute_Ctrl_SetAttackStep(attack_step);
  DAB_Mute_Ctrl_SetAverage(average);
  DAB_Mute_Ctrl_SetLowThreshold(low_threshold);
  DAB_Mute_Ctrl_SetHighThreshold(high_threshold);
}

void DAB_Mute_Ctrl_Process(int16_t* left, int16_t* right, int error, int, int samples) {
  std::lock_guard lock(g_mutex);
  process_locked(left, right, error, samples);
}

void DAB_Mute_Ctrl_ProcessAlt(int16_t* left, int16_t* right, int error, int, int samples) {
  std::lock_guard lock(g_mutex);
  process_alt_locked(left, right, error, samples);
}

void DAB_Mute_Ctrl_Run(int16_t* left, int16_t* right, int error, int level, int samples) {
  int mode;
  {
    // Released before the call below, since the chosen function locks the same mutex again.
    std::lock_guard lock(g_mutex);
    mode = g_ramp.mode;
  }
  (mode == 0 ? DAB_Mute_Ctrl_Process : DAB_Mute_Ctrl_ProcessAlt)(left, right, error, level,
                                                                 samples);
}

int DAB_Mute_Ctrl_FadeIn(int16_t* left, int16_t* right, int samples) {
  std::lock_guard lock(g_mutex);
  Ramp& r = g_ramp;
  if (!r.fade_in_enable || r.fade_in_done) return r.fade_in_done;
  // From 100 with step 3 the divisors run 97, 94 ... 4, 1: 33 calls return 0 and the 34th returns
  // 1.
  if (r.fade_in_divisor > r.fade_in_step) {
    r.fade_in_divisor -= r.fade_in_step;
    divide(left, right, samples, r.fade_in_divisor);
    return 0;
  }
  r.fade_in_divisor = 0;
  r.fade_in_done = 1;
  return 1;
}

int DAB_Mute_Ctrl_GetState(void) {
  std::lock_guard lock(g_mutex);
  return g_ramp.state;
}

int DAB_Mute_Ctrl_GetFadeLength(void) {
  std::lock_guard lock(g_mutex);
  // A reset leaves the length of the last fade in place; Init sets it back to 4.
  return g_ramp.fade_length;
}

void DAB_Mute_Ctrl_GetThresholds(int* high, int* low) {
  std::lock_guard lock(g_mutex);
  if (high) *high = g_ramp.high;
  if (low) *low = g_ramp.low;
}

}  // extern "C"
