/*
 * Keeps the state of a simulated broadcast receiver: which frequency is tuned and since when, and
 * how far the air's own clock has run. Paths built from the frequency lead to a stream file and an
 * optional signal profile, which is parsed into steps sorted by time and then looked up by
 * seconds. Tuning state sits behind one mutex, while the air clock uses atomics and runs
 * independently of tuning. A caller normally loads a profile, asks for its time with the tuning
 * state, and looks up the signal at that time; stream positions come from the air clock instead.
 */
#include <algorithm>
#include "platform/air/air.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <cstdlib>
#include <cstring>

#include "platform/platform_root.h"

namespace kvo::platform::air {
namespace {

// The mutex guards every other member. The generation grows even when the same frequency is tuned
// again, which comparing frequencies alone would miss.
struct TuneState {
  std::mutex mutex;
  int32_t frequency = 0;
  uint64_t generation = 0;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  std::map<int32_t, std::chrono::steady_clock::time_point> first;  // per frequency
};

// Built on first use, so it is ready even for callers that run during static initialisation.
TuneState& state() {
  static TuneState s;
  return s;
}

// The epoch is taken when the object is first built, so the first use starts the air. The steady
// clock keeps positions from jumping when the system time is changed.
struct AirClock {
  std::atomic<int64_t> epoch_us{now_us()};
  // The environment is read once, at construction; later changes go through set_join_from_start.
  // Unset, empty and "0" all mean false.
  std::atomic<bool> from_start{[] {
    const char* v = std::getenv("KVO_AIR_FROM_START");
    return v && *v && std::strcmp(v, "0") != 0;
  }()};

  static int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

AirClock& air_clock() {
  static AirClock c;
  return c;
}

}  // namespace

std::string dir() { return kvo::platform::root() + "/sim/air"; }

std::string broadcast_path(int32_t frequency_khz) {
  return dir() + "/" + std::to_string(frequency_khz) + ".ts";
}

std::string profile_path(int32_t frequency_khz) {
  return dir() + "/" + std::to_string(frequency_khz) + ".profile";
}

// Needs a regular file of at least one 188-byte transport stream packet. Frequency 0 means nothing
// is tuned and never matches.
bool has_broadcast(int32_t frequency_khz) {
  struct stat st {};
  return frequency_khz > 0 && ::stat(broadcast_path(frequency_khz).c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && st.st_size >= 188;
}

SignalStep SignalProfile::at(double seconds) const {
  // The last step at or before the time; before the first, a steady good signal.
  auto after = std::upper_bound(steps.begin(), steps.end(), seconds,
                                [](double t, const SignalStep& s) { return t < s.at_seconds; });
  // upper_bound finds the first step later than the time, so the one before it applies: with steps
  // at 0, 10 and 20, second 10 gives the step at 10. Of several steps at the same time, the last
  // in the list wins.
  return after == steps.begin() ? SignalStep{} : *std::prev(after);
}

bool SignalProfile::emergency_at(double seconds) const {
  for (const EmergencyWindow& w : emergency) {
    double t = seconds;
    // With a loop of 60 and a window from 10 to 20, second 135 becomes 15 and is inside. The end
    // is exclusive, so second 20 is outside.
    if (w.loop > 0) t = std::fmod(t, w.loop);
    if (t >= w.from && t < w.to) return true;
  }
  return false;
}

namespace {

// "emergency <from> <to> [loop <seconds>]" after its first word.
bool parse_emergency(std::istringstream& words, EmergencyWindow* out) {
  // Filled locally and copied out only when the whole line is valid. Equal times are accepted and
  // give a window that is never active; words left over at the end reject the line.
  EmergencyWindow w;
  if (!(words >> w.from >> w.to) || w.from < 0 || w.to < w.from) return false;
  std::string word;
  if (words >> word) {
    if (word != "loop" || !(words >> w.loop) || w.loop <= 0) return false;
  }
  if (words >> word) return false;
  *out = w;
  return true;
}

}  // namespace

SignalProfile parse_profile(const std::string& text, std::string* error) {
  SignalProfile profile;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counts blank and comment lines too, so the numbers in messages match the text.
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    {
      // The keyword test uses a stream of its own, so a step line is read again from its beginning
      // below.
      std::istringstream words(line);
      std::string first, second;
      if (words >> first && first == "clock") {
        if (words >> second && second == "first-tune")
          profile.clock_first_tune = true;
        else if (error)
          *error += "line " + std::to_string(number) + ": unknown clock\n";
        continue;
      }
      if (first == "emergency") {
        EmergencyWindow w;
        if (parse_emergency(words, &w))
          profile.emergency.push_back(w);
        else if (error)
          *error += "line " + std::to_string(number) +
                    ": expected emergency <from> <to> [loop <seconds>]\n";
        continue;
      }
    }
    std::istringstream fields(line);
    SignalStep step;
    if (!(fields >> step.at_seconds)) {
      std::string rest;
      // A line that is blank once its comment is removed is skipped silently; only one with some
      // text is reported.
      if (std::istringstream(line) >> rest && error) {
        *error += "line " + std::to_string(number) + ": no time\n";
      }
      continue;
    }
    std::string word;
    if (!(fields >> word)) {
      if (error) *error += "line " + std::to_string(number) + ": no signal\n";
      continue;
    }
    if (word == "lost") {
      step.lost = true;
    } else {
      // The word was already taken from the line to test for "lost", so the strength is parsed
      // from it and the other three values from the rest of the line.
      std::istringstream first(word);
      if (!(first >> step.strength_dbm) || !(fields >> step.cn_db >> step.ber >> step.per)) {
        if (error) *error += "line " + std::to_string(number) + ": expected strength C/N BER PER\n";
        continue;
      }
    }
    profile.steps.push_back(step);
  }
  // Lines may come in any order; steps of one time keep the order of their lines.
  std::stable_sort(
      profile.steps.begin(), profile.steps.end(),
      [](const SignalStep& a, const SignalStep& b) { return a.at_seconds < b.at_seconds; });
  return profile;
}

SignalProfile load_profile(int32_t frequency_khz) {
  std::ifstream in(profile_path(frequency_khz));
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  // Parse messages are dropped here; call parse_profile with an error string to see them.
  return parse_profile(ss.str());
}

void tune(int32_t frequency_khz) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().frequency = frequency_khz;
  state().generation++;
  state().since = std::chrono::steady_clock::now();
  // emplace does nothing when the frequency is already present, which preserves the time of its
  // first tune.
  state().first.emplace(frequency_khz, state().since);
}

int32_t tuned_frequency() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().frequency;
}

uint64_t tune_generation() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().generation;
}

double seconds_since_tune() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - state().since).count();
}

double profile_seconds(const SignalProfile& profile) {
  std::lock_guard<std::mutex> lock(state().mutex);
  auto since = state().since;
  // Tuned at second 0, left at 10 and tuned again at 30, a frequency reads its profile at second
  // 35 as 35 with the first-tune clock, and as 5 without it.
  if (profile.clock_first_tune) {
    if (auto it = state().first.find(state().frequency); it != state().first.end())
      since = it->second;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int64_t clock_us() { return AirClock::now_us() - air_clock().epoch_us.load(); }

void restart_clock() { air_clock().epoch_us = AirClock::now_us(); }

bool join_from_start() { return air_clock().from_start.load(); }

void set_join_from_start(bool from_start) { air_clock().from_start = from_start; }

int64_t live_position_us(int64_t duration_us) {
  if (duration_us <= 0 || join_from_start()) return 0;
  const int64_t t = clock_us();
  // The clock can read slightly below zero if the epoch is set just after the current time was
  // taken, hence the clamp. With a 60,000,000 µs round and a clock at 150,000,000, the position is
  // 30,000,000.
  return t <= 0 ? 0 : t % duration_us;
}

}  // namespace kvo::platform::air
