/*
 * Turns the parental rating descriptor into a lock or unlock call. A check fetches the rating from
 * the descriptor store, splits it into a content nibble and an age nibble, maps the age code to a
 * level and compares that with the user's level. The levels, the rated flag and the lock handler
 * are file-wide state without locking. A new user level takes effect only at the next check.
 */
#include "si/parental_rating.h"

#include <cstdio>

#include "si/si_state.h"

namespace {

struct AgeRow {
  int code;
  int level;
  const char* text;
};
// Broadcast codes 2 to 6 map to levels 1 to 5; code 1 has no row and so gets level 0, which does
// not block.
constexpr AgeRow kAges[] = {
    {0, 0, "No Block age"},      {2, 1, "Block if age < 10"}, {3, 2, "Block if age < 12"},
    {4, 3, "Block if age < 14"}, {5, 4, "Block if age < 16"}, {6, 5, "Block if age < 18"},
};
constexpr const char* kNoRating = "No age rating";
constexpr const char* kContents[] = {
    "No Content", "Drug",         "Violence",         "Violence and drug",
    "Sex",        "Sex and drug", "Violence and sex", "Violence, sex and drug"};

int g_user_level = 0;
int g_cur_level = 0;
int g_rated = 0;
int (*g_lock)(int) = nullptr;

int lock(int on) { return g_lock ? g_lock(on) : 0; }

}  // namespace

void ISDBT_AccessCtrl_SetLockHandler(int (*fn)(int)) { g_lock = fn; }

void ISDBT_AccessCtrl_SetAgeRate(int level) {
  // Level 0 turns blocking off, and out-of-range values fall back to it.
  g_user_level = (level >= 1 && level <= 5) ? level : 0;
  std::printf("[%s] %s\n", "ISDBT_AccessCtrl_SetAgeRate", ISDBT_AccessCtrl_GetAgeRateName());
}

int ISDBT_AccessCtrl_GetAgeRate() { return g_user_level; }

int ISDBT_AccessCtrl_CheckParentalRating(int tag) {
  g_cur_level = 0;
  ISDBT_DESC_RATING r{kDescSourceNone, 255};
  ISDBT_TSPARSE_GetDescInfo(kDescParentalRating, &r);
  // Set even when no descriptor is found: it records that a check ran, until the reset.
  g_rated = 1;
  if (r.source == kDescSourceNone) return lock(0);
  uint8_t content = ISDBT_AccessCtrl_GetContentNibble(r.rating);
  uint8_t age = ISDBT_AccessCtrl_GetRatingNibble(r.rating);
  g_cur_level = ISDBT_AccessCtrl_GetRatingLevel(age);
  std::printf("[ParentalRating][%d-%d-%d] CurRate(0x%02X) [%d]%s [%d]%s \n", tag, g_user_level,
              g_cur_level, r.rating, content, ISDBT_AccessCtrl_GetContentName(content), age,
              ISDBT_AccessCtrl_GetRatingName(age));
  // Rating 0x24 has age code 4, so level 3: it locks for user level 2 but not for 4.
  bool block = g_cur_level >= 1 && g_cur_level <= 5 && g_user_level >= 1 && g_user_level <= 5 &&
               g_cur_level >= g_user_level;
  return lock(block ? 1 : 0);
}

int ISDBT_AccessCtrl_GetCurRate() { return g_cur_level; }
int ISDBT_AccessCtrl_IsRated() { return g_rated; }
void ISDBT_AccessCtrl_Reset() {
  g_cur_level = 0;
  g_rated = 0;
}

uint8_t ISDBT_AccessCtrl_GetContentNibble(uint8_t rating) { return rating >> 4; }
uint8_t ISDBT_AccessCtrl_GetRatingNibble(uint8_t rating) { return rating & 0x0F; }

const char* ISDBT_AccessCtrl_GetAgeRateName() {
  for (const auto& a : kAges)
    if (a.level == g_user_level && a.level != 0) return a.text;
  return kNoRating;
}

const char* ISDBT_AccessCtrl_GetRatingName(int code) {
  for (const auto& a : kAges)
    if (a.code == code) return a.text;
  return kNoRating;
}

int ISDBT_AccessCtrl_GetRatingLevel(int code) {
  for (const auto& a : kAges)
    if (a.code == code) return a.level;
  return 0;
}

const char* ISDBT_AccessCtrl_GetContentName(int code) {
  return (code >= 0 && code <= 7) ? kContents[code] : "No description";
}
