// The user interface's channel-plan lookups.
#include <cstdio>
#include <cstring>

#include "framework/ui/kvo_gui_freq.h"
#include "tuner/channel_plan/channel_plan.h"

namespace {

// Answers questions about channels from the channel-plan state and its constant per-country
// tables, and changes neither. The lookups by index and the band range use the country held in the
// working state at the moment of the call, while the search by number takes its country from the
// caller. An index found by the search therefore fits the index lookups only while both countries
// agree.
int32_t current_country() { return ChannelPlanGetState()->working.country_code; }

// Entry `index` of the current country's constant plan, or null outside it
// (the index is compared unsigned, so a negative one is outside too).
const ChannelEntry* entry(int32_t index) {
  const CountryChannelTable* t = ChannelPlanCountryTable(current_country());
  if (!t) return nullptr;
  const auto i = static_cast<uint32_t>(index);
  if (i < static_cast<uint32_t>(t->first_index) || i > static_cast<uint32_t>(t->last_index) ||
      i >= KVO_CHANNEL_PLAN_MAX_ENTRIES)
    return nullptr;
  return &t->entries[i];
}

}  // namespace

extern "C" {

// Widens *min and *max without resetting them, so the caller must seed both. Bit k of flags
// selects range k: flags 5 takes ranges 0 and 2, and the result is the sum of their third columns.
int32_t kvo_isdbt_freq_get_band_range(int32_t flags, int32_t* min, int32_t* max) {
  const BandRangeRow* row = ChannelPlanBandRange(current_country());
  if (!row || row->range_count <= 0 || !min || !max) return 0;
  int32_t total = 0;
  for (int32_t k = 0; k < row->range_count && k < KVO_CHANNEL_PLAN_MAX_RANGES; ++k) {
    if (!(flags & (1 << k))) continue;
    if (row->ranges[k][0] < *min) *min = row->ranges[k][0];
    if (row->ranges[k][1] > *max) *max = row->ranges[k][1];
    total += row->ranges[k][2];
  }
  return total;
}

const char* kvo_isdbt_freq_get_channel_name(int32_t index) {
  const ChannelEntry* e = entry(index);
  return e ? e->label : nullptr;
}

int32_t kvo_isdbt_freq_get_channel_frequency(int32_t index) {
  const ChannelEntry* e = entry(index);
  return e ? e->frequency : 0;
}

// A result of 0 means entry 0, no match or no table for the country.
int32_t kvo_isdbt_freq_find_channel_by_number(int32_t country, int32_t number) {
  const CountryChannelTable* t = ChannelPlanCountryTable(country);
  if (!t) return 0;
  char text[6];
  std::snprintf(text, sizeof text, "%d", number);  // cut to 5 characters
  for (int32_t i = 0; i <= t->last_index && i < KVO_CHANNEL_PLAN_MAX_ENTRIES; ++i)
    if (std::strncmp(text, t->entries[i].label, sizeof text) == 0) return i;
  return 0;
}

}  // extern "C"
