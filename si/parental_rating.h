// Parental rule: compares the broadcast age rating of the current programme
// with the user's age level and asks the engine to lock or unlock.
#pragma once

#include <cstdint>

// The engine's lock operation (1 lock: mute and blank, 0 unlock); its result
// is passed back by the check. Unset: the check answers 0.
void ISDBT_AccessCtrl_SetLockHandler(int (*lock)(int on));

void ISDBT_AccessCtrl_SetAgeRate(int level);
int ISDBT_AccessCtrl_GetAgeRate();
int ISDBT_AccessCtrl_CheckParentalRating(int tag);
int ISDBT_AccessCtrl_GetCurRate();
int ISDBT_AccessCtrl_IsRated();
void ISDBT_AccessCtrl_Reset();
uint8_t ISDBT_AccessCtrl_GetContentNibble(uint8_t rating);
uint8_t ISDBT_AccessCtrl_GetRatingNibble(uint8_t rating);
const char* ISDBT_AccessCtrl_GetAgeRateName();
const char* ISDBT_AccessCtrl_GetRatingName(int code);
int ISDBT_AccessCtrl_GetRatingLevel(int code);
const char* ISDBT_AccessCtrl_GetContentName(int code);
