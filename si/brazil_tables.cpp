/*
 * Looks up Brazilian states and splits area codes; the micro-region count takes a zero-based
 * index, the region id a one-based state code.
 */
#include "si/brazil_tables.h"

const ISDBT_BR_STATE* ISDBT_BR_GetStateTable() { return g_BrStateTable; }

int ISDBT_BR_GetMicroRegionCount(int state_index) {
  if (state_index < 0 || state_index >= kBrStateCount) return 0;
  return g_BrMicroRegionCount[state_index];
}

int ISDBT_BR_GetStateRegionID(int state, int micro_region) {
  if (state < 1 || state > kBrStateCount) return 0;
  if (state == 13)
    return (micro_region >= 1 && micro_region <= 19) ? g_BrPernambucoRegionID[micro_region - 1] : 1;
  return g_BrStateRegionID[state - 1];
}

// Area code 0x681 gives state 13 and micro-region 1.
int ISDBT_BR_AreaCodeState(uint16_t area_code) { return (area_code >> 7) & 0x1F; }
int ISDBT_BR_AreaCodeMicroRegion(uint16_t area_code) { return area_code & 0x7F; }
