// Brazilian states with their micro-regions, and the two fields of a 12-bit
// Brazilian area code.
#pragma once

#include <cstdint>

struct ISDBT_BR_STATE {
  const char* name;                  // ISO 8859-1
  const char* const* micro_regions;  // code n is entry n - 1; null where unnamed
  int count;
};

constexpr int kBrStateCount = 27;
extern const ISDBT_BR_STATE g_BrStateTable[kBrStateCount];
extern const uint8_t g_BrMicroRegionCount[kBrStateCount];
extern const uint8_t g_BrStateRegionID[kBrStateCount];
extern const uint8_t g_BrPernambucoRegionID[19];

const ISDBT_BR_STATE* ISDBT_BR_GetStateTable();
int ISDBT_BR_GetMicroRegionCount(int state_index);           // 0..26
int ISDBT_BR_GetStateRegionID(int state, int micro_region);  // state 1..27
int ISDBT_BR_AreaCodeState(uint16_t area_code);
int ISDBT_BR_AreaCodeMicroRegion(uint16_t area_code);
