// The simulated air: the broadcasts a PC "receives".
//
// Under the platform root, folder "sim/air" holds one transport-stream file per
// channel frequency, named by the centre frequency in kHz ("473143.ts"), and
// optionally a signal profile beside it ("473143.profile"). The simulated
// demodulator locks where a file exists and tells the air which frequency is
// tuned; the TS-interface stand-in plays the tuned broadcast.
//
// Profile format: one line per step, "#" starts a comment:
//     <seconds since tune>  <strength dBm>  <C/N dB>  <BER>  <PER>
//     <seconds since tune>  lost
//     clock first-tune
//     emergency <from> <to> [loop <seconds>]
// Each step holds until the next; the last step holds for ever. A missing
// profile means a steady good signal (-45 dBm, 30 dB, no errors). With the
// line "clock first-tune", times count from the first tune of that frequency
// in the process instead of from each tune (a re-tune does not restart it).
// An "emergency" line gives a window of the broadcast in which its TMCC
// emergency alarm flag is set: from..to seconds into the broadcast file, which
// goes round in a loop of the given length (no loop: only its first pass). The
// windows keep to the broadcast's own time line, whatever the clock line says:
// the air's clock on a live air, the time since the tune when tunes join
// broadcasts at their start (see below).
//
// The air is live: every broadcast runs on the air's own clock from the moment
// the stand-ins start in the process, going round its file as it ends, and a
// tune joins it where it is. A program or test that needs each tune to start
// a broadcast from its beginning (the old behaviour) says so with
// set_join_from_start(true) or the environment variable
// KVO_AIR_FROM_START=1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvo::platform::air {

// The folder of broadcasts under the current platform root.
std::string dir();

// The broadcast file for a frequency (whether or not it exists).
std::string broadcast_path(int32_t frequency_khz);
std::string profile_path(int32_t frequency_khz);
bool has_broadcast(int32_t frequency_khz);

struct SignalStep {
  double at_seconds = 0;
  bool lost = false;
  double strength_dbm = -45.0;
  double cn_db = 30.0;
  double ber = 0.0;
  double per = 0.0;
};

struct EmergencyWindow {
  double from = 0, to = 0;  // seconds into the broadcast
  double loop = 0;          // the broadcast's length when it loops; 0 none
};

struct SignalProfile {
  std::vector<SignalStep> steps;  // sorted by time; empty = steady good signal
  bool clock_first_tune = false;
  std::vector<EmergencyWindow> emergency;
  // The signal at a time since tune.
  SignalStep at(double seconds) const;
  // Whether the emergency alarm flag is set at a time of the broadcast's time
  // line (before its loop is taken off).
  bool emergency_at(double seconds) const;
};

// Parses a profile text; malformed lines are reported in *error and skipped.
SignalProfile parse_profile(const std::string& text, std::string* error = nullptr);
// The profile of a frequency (steady good signal when no file).
SignalProfile load_profile(int32_t frequency_khz);

// The tuned frequency, shared by the demodulator and TS-interface stand-ins.
// tune() with 0 means nothing tuned. Each tune counts as a new tune (time 0 of
// the profile) and bumps the generation, so players can notice a re-tune.
void tune(int32_t frequency_khz);
int32_t tuned_frequency();
uint64_t tune_generation();
// Seconds since the last tune.
double seconds_since_tune();
// The time to read a profile of the tuned frequency at: seconds since the last
// tune, or since the first tune of the frequency for a "clock first-tune" one.
double profile_seconds(const SignalProfile& profile);

// The air's clock: microseconds since the air started (its first use in the
// process, or the last restart_clock()).
int64_t clock_us();
// Starts the air's clock again from now (every broadcast at its beginning).
void restart_clock();
// Whether a tune joins a broadcast at the start of its file instead of where
// the air's clock has it. Defaults to KVO_AIR_FROM_START being set to a value
// other than "0".
bool join_from_start();
void set_join_from_start(bool from_start);
// Where a broadcast of `duration_us` per round stands on the air's clock now:
// 0 .. duration_us - 1 (always 0 when joining from the start).
int64_t live_position_us(int64_t duration_us);

}  // namespace kvo::platform::air
