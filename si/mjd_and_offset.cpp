// MJD dates and the local time offset of the TOT.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "si/si_helpers.h"

// The TOT record behind the accessors at the end of this file. Null means no record, and they then
// answer 0. ISDBT_TOT_FreeInfo releases it with std::free, so the block must come from the malloc
// family.
ISDBT_TOT_INFO* g_pTotInfo = nullptr;

void ISDBT_ConvertMJD(ISDBT_DATE* date, uint16_t mjd) {
  if (!date) return;
  // Y' = int((MJD - 15078.2) / 365.25), M' = int((MJD - 14956.1 - int(Y' x 365.25)) / 30.6001),
  // D = MJD - 14956 - int(Y' x 365.25) - int(M' x 30.6001), in integer arithmetic.
  long m = mjd;
  // The constants are scaled by 100 and 10000 to keep the fractions; the largest product, 65535 *
  // 10000, still fits a 32-bit long. MJD 58849 gives y1 = 119, m1 = 14 and day = 58849 - 14956 -
  // 43464 - 428 = 1.
  long y1 = (m * 100 - 1507820) / 36525;
  long m1 = (m * 10000 - 149561000 - (y1 * 36525 / 100) * 10000) / 306001;
  long day = m - 14956 - (y1 * 36525 / 100) - (m1 * 306001 / 10000);
  // The formula counts months from March, so January and February come out as 14 and 15 of the
  // previous year. For m1 = 14, k = 1 turns year 119 into 2020 and the month into 1.
  long k = (m1 == 14 || m1 == 15) ? 1 : 0;
  date->year = static_cast<uint16_t>(y1 + k + 1900);
  date->month = static_cast<uint8_t>(m1 - 1 - k * 12);
  date->day = static_cast<uint8_t>(day);
  // Monday is 1 and Sunday 7: MJD 58849, a Wednesday, gives 58851 % 7 + 1 = 3.
  date->weekday = static_cast<uint8_t>(((m + 2) % 7) + 1);
}

namespace {
uint8_t bcd(uint8_t b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F)); }
}  // namespace

// Shifts hour and minute in place by the offset of the chosen region. date is written only when
// the hour crosses midnight, so the caller fills it for mjd beforehand; it may be null. On a 0
// return the clock and date are untouched and the offset outputs are zero.
int ISDBT_TOT_GetLocalTimeOffsetClock(const ISDBT_TOT_INFO* tot, uint16_t mjd, ISDBT_DATE* date,
                                      uint8_t* hour, uint8_t* minute, uint8_t* polarity,
                                      uint8_t* offset_hours, uint8_t* offset_minutes,
                                      uint8_t region_id) {
  if (polarity) *polarity = 0;
  if (offset_hours) *offset_hours = 0;
  if (offset_minutes) *offset_minutes = 0;
  if (!tot) {
    std::printf("[ISDBT_TOT_GetLocalTimeOffsetClock] Error: No TOT Information !!");
    return 0;
  }
  if (tot->count == 0 || !hour || !minute) return 0;
  if (region_id == 0) {
    std::printf("[LocalTimeOffsetClock] Region auto-detection : Ambiguious region !!");
    return 0;
  }
  const ISDBT_TOT_ENTRY* e = nullptr;
  int count = tot->count > 60 ? 60 : tot->count;
  // A lone entry applies whatever its region id; with several, the first match wins and ids above
  // 7 look for region 0.
  if (count == 1) {
    e = &tot->entries[0];
  } else {
    uint8_t want = region_id > 7 ? 0 : region_id;
    for (int i = 0; i < count && !e; ++i)
      if (tot->entries[i].country_region_id == want) e = &tot->entries[i];
    if (!e) return 0;
  }
  uint8_t oh = bcd(e->local_time_offset[0]);
  uint8_t om = bcd(e->local_time_offset[1]);
  if (e->local_time_offset_polarity == 1) {
    // With an offset of 3 hours, 01:00 becomes 1 + 24 - 3 = 22 on the day before.
    if (*hour >= oh) {
      *hour = static_cast<uint8_t>(*hour - oh);
    } else {
      *hour = static_cast<uint8_t>(*hour + 24 - oh);
      ISDBT_ConvertMJD(date, static_cast<uint16_t>(mjd - 1));
    }
    *minute = static_cast<uint8_t>(*minute - om);  // no carry into the hour
  } else {
    int h = *hour + oh;
    if (h > 23) {
      ISDBT_ConvertMJD(date, static_cast<uint16_t>(mjd + 1));
      h %= 24;
    }
    *hour = static_cast<uint8_t>(h);
    *minute = static_cast<uint8_t>(*minute + om);
  }
  if (polarity) *polarity = e->local_time_offset_polarity;
  if (offset_hours) *offset_hours = oh;
  if (offset_minutes) *offset_minutes = om;
  return 1;
}

namespace {
// Bounds check shared by the indexed accessors; the cap of 60 holds even if count is larger.
const ISDBT_TOT_ENTRY* entry(int i) {
  if (!g_pTotInfo || i < 0 || i >= g_pTotInfo->count || i >= 60) return nullptr;
  return &g_pTotInfo->entries[i];
}
}  // namespace

uint16_t ISDBT_TOT_GetMJD() { return g_pTotInfo ? g_pTotInfo->mjd : 0; }
// Moves the stored day by delta and returns the day before the move.
uint16_t ISDBT_TOT_StepMJD(int delta) {
  if (!g_pTotInfo) return 0;
  uint16_t old = g_pTotInfo->mjd;
  g_pTotInfo->mjd = static_cast<uint16_t>(old + delta);
  return old;
}
uint8_t ISDBT_TOT_GetHour() { return g_pTotInfo ? g_pTotInfo->hour : 0; }
uint8_t ISDBT_TOT_GetMinute() { return g_pTotInfo ? g_pTotInfo->minute : 0; }
uint8_t ISDBT_TOT_GetSecond() { return g_pTotInfo ? g_pTotInfo->second : 0; }
uint8_t ISDBT_TOT_GetEntryCount() { return g_pTotInfo ? g_pTotInfo->count : 0; }
uint8_t ISDBT_TOT_GetRegionID(int i) { return entry(i) ? entry(i)->country_region_id : 0; }
uint8_t ISDBT_TOT_GetPolarity(int i) { return entry(i) ? entry(i)->local_time_offset_polarity : 0; }
int ISDBT_TOT_GetCountryCode(int i, uint8_t out[3]) {
  if (!entry(i) || !out) return 0;
  std::memcpy(out, entry(i)->country_code, 3);
  return 1;
}
int ISDBT_TOT_GetLocalTimeOffset(int i, uint8_t out[2]) {
  if (!entry(i) || !out) return 0;
  std::memcpy(out, entry(i)->local_time_offset, 2);
  return 1;
}
int ISDBT_TOT_GetTimeOfChange(int i, uint8_t out[5]) {
  if (!entry(i) || !out) return 0;
  std::memcpy(out, entry(i)->time_of_change, 5);
  return 1;
}
int ISDBT_TOT_GetNextTimeOffset(int i, uint8_t out[2]) {
  if (!entry(i) || !out) return 0;
  std::memcpy(out, entry(i)->next_time_offset, 2);
  return 1;
}
void ISDBT_TOT_FreeInfo() {
  if (!g_pTotInfo) return;
  std::printf("[TOT] mem free g_pTotInfo [0x%p]\n", static_cast<void*>(g_pTotInfo));
  std::free(g_pTotInfo);
  g_pTotInfo = nullptr;
}
