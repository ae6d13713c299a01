// Channel plans for Japan and Brazil and the tuner-constructor tables.
#include "tuner/channel_plan/channel_plan.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Holds two constant channel tables, built at compile time, and one working copy that the
// accessors read and change. SelectCountry copies a table into the working copy, SetFrequencyRange
// then narrows its index bounds, and lookups turn an index into a frequency, bandwidth or label. A
// new selection overwrites the whole copy, so the range, user values and alternative flags have to
// be set after it. Frequencies and bandwidths are in kHz.
constexpr int32_t kBandwidth = 6000;

// Copies at most 7 characters into the zeroed label, so it stays terminated. The alternative
// frequency, its flag and the user value remain 0.
constexpr ChannelEntry make_entry(const char* label, int32_t frequency) {
  ChannelEntry e{};
  for (int i = 0; i < 7 && label[i] != '\0'; ++i) e.label[i] = label[i];
  e.frequency = frequency;
  e.bandwidth = kBandwidth;
  e.alt_bandwidth = kBandwidth;
  return e;
}

// Writes the decimal label ("C" prefix optional) of channel number n.
constexpr void put_label(char* out, bool cable, int n) {
  int i = 0;
  if (cable) out[i++] = 'C';
  if (n >= 10) out[i++] = static_cast<char>('0' + n / 10);
  out[i++] = static_cast<char>('0' + n % 10);
  out[i] = '\0';
}

// The order of the loops fixes the indexes that kBandRanges refers to: 1 to 12 at 0 to 11, 13 to
// 62 at 12 to 61, C13 to C22 at 62 to 71, C23 to C63 at 72 to 112.
constexpr CountryChannelTable make_japan() {
  CountryChannelTable t{};
  const char name[] = "japan_v";
  // sizeof counts the terminating zero, so that is copied too.
  for (size_t i = 0; i < sizeof name; ++i) t.name[i] = name[i];
  t.country_code = 0;
  t.bandwidth = kBandwidth;
  t.first_index = 0;
  t.last_index = 112;
  t.entry_count = 113;
  int idx = 0;
  auto add = [&](bool cable, int n, int32_t freq) {
    char label[8]{};
    put_label(label, cable, n);
    t.entries[idx++] = make_entry(label, freq);
  };
  for (int n = 1; n <= 3; ++n) add(false, n, 93143 + 6000 * (n - 1));
  for (int n = 4; n <= 7; ++n) add(false, n, 173143 + 6000 * (n - 4));
  // A loop of its own because the raster shifts: channel 7 is at 191143 and channel 8 only 4000
  // higher.
  for (int n = 8; n <= 12; ++n) add(false, n, 195143 + 6000 * (n - 8));
  for (int n = 13; n <= 62; ++n) add(false, n, 473143 + 6000 * (n - 13));
  for (int n = 13; n <= 21; ++n) add(true, n, 111143 + 6000 * (n - 13));
  // Off the 6000 raster of its neighbours: after C21 at 159143 the next step would be 165143.
  add(true, 22, 167143);
  for (int n = 23; n <= 63; ++n) add(true, n, 225143 + 6000 * (n - 23));
  return t;
}

// Channel n sits at index n - 7, without a gap between the bands: 13 is index 6 and 14 is index 7.
constexpr CountryChannelTable make_brazil() {
  CountryChannelTable t{};
  const char name[] = "Brazil_v";
  for (size_t i = 0; i < sizeof name; ++i) t.name[i] = name[i];
  t.country_code = 1;
  t.bandwidth = kBandwidth;
  t.first_index = 0;
  t.last_index = 62;
  t.entry_count = 63;
  int idx = 0;
  for (int n = 7; n <= 69; ++n) {
    char label[8]{};
    put_label(label, false, n);
    // Two rasters: channel 13 ends the first at 213143, channel 14 starts the second at 473143.
    const int32_t freq = n <= 13 ? 177143 + 6000 * (n - 7) : 473143 + 6000 * (n - 14);
    t.entries[idx++] = make_entry(label, freq);
  }
  return t;
}

constexpr std::array<CountryChannelTable, 2> kTables{make_japan(), make_brazil()};
// Checks the end of each table and the irregular C22, so a loop that adds or loses an entry fails
// to compile.
static_assert(kTables[0].entries[112].frequency == 465143);
static_assert(kTables[0].entries[71].frequency == 167143);
static_assert(kTables[1].entries[62].frequency == 803143);

// The two band-range rows followed by the bandwidth-selector map, as one block
// of words: selector 6 names table 0, selector 7 names table 1.
struct BandRangeBlock {
  BandRangeRow rows[2];
  int32_t selector_map[2];
};
// Each range is first index, last index and count, as in 62, 71, 10. The zero ranges of the second
// row are padding that its range count of 2 keeps out of reach.
constexpr BandRangeBlock kBandRanges{
    {{0, 4, {{0, 11, 12}, {12, 61, 50}, {62, 71, 10}, {72, 112, 41}}},
     {1, 2, {{0, 6, 7}, {7, 62, 56}, {0, 0, 0}, {0, 0, 0}}}},
    {0, 1}};

// The selection is written by the thread that tunes and read by any: every
// accessor takes the plan's lock (recursive: accessors call accessors). It is
// a leaf lock, held for no call outside this file.
ChannelPlanState g_state{};
std::recursive_mutex g_mutex;
using PlanLock = std::lock_guard<std::recursive_mutex>;

// Tests the upper bound only, and indexes stay those of the whole table: with range 1 of Japan (12
// to 61) selected, index 5 still answers.
bool in_range(uint32_t index) {
  // Unsigned compare: negative indexes are out of range as well.
  return index <= static_cast<uint32_t>(g_state.working.last_index) &&
         index < KVO_CHANNEL_PLAN_MAX_ENTRIES;
}

// Finds the constant table, whose bounds SetFrequencyRange does not alter.
const CountryChannelTable* static_table_of(int32_t country_code) {
  for (const auto& t : kTables)
    if (t.country_code == country_code) return &t;
  return nullptr;
}

}  // namespace

extern "C" {

// Takes a table number, not a country code. The tables are constant, so no lock is needed.
const CountryChannelTable* ChannelPlanCountryTable(int32_t table) {
  return table == 0 || table == 1 ? &kTables[static_cast<size_t>(table)] : nullptr;
}

const BandRangeRow* ChannelPlanBandRange(int32_t country_code) {
  for (const auto& row : kBandRanges.rows)
    if (row.country_code == country_code) return &row;
  return nullptr;
}

// Gives the live state without the lock; its content changes with later calls.
const ChannelPlanState* ChannelPlanGetState(void) { return &g_state; }

int32_t ChannelPlanRequestedCountry(void) {
  const PlanLock lock(g_mutex);
  return g_state.requested_country;
}

// Clears the name as well, which SelectCountry takes as nothing selected yet.
void ChannelPlanReset(void) {
  const PlanLock lock(g_mutex);
  g_state = ChannelPlanState{};
}

// A known country code wins; the bandwidth selector counts only for an unknown one. The requested
// code is recorded even when the selection stays as it was.
void SelectCountry(int32_t country_code) {
  const PlanLock lock(g_mutex);
  g_state.requested_country = country_code;
  const CountryChannelTable* src = nullptr;
  if (country_code == kTables[0].country_code) {
    src = &kTables[0];
  } else if (country_code == kTables[1].country_code) {
    src = &kTables[1];
  } else if (g_state.bandwidth_selector == 6 || g_state.bandwidth_selector == 7) {
    // Selector 6 or 7, less 6, is the place in selector_map.
    src = &kTables[static_cast<size_t>(kBandRanges.selector_map[g_state.bandwidth_selector - 6])];
  } else {
    // No table for this code: keep the current selection (Japan when nothing
    // was selected yet, so that the receiver still has a plan to work with).
    if (g_state.working.name[0] != '\0') return;
    src = &kTables[0];
  }
  // Replaces bounds and entries together, which also drops a narrowed range and the per-channel
  // settings.
  std::memcpy(&g_state.working, src, sizeof g_state.working);
}

// SelectCountry must run before the selector is overwritten, since it may need an earlier 6 or 7.
// Afterwards 6000 matches neither, so an unknown code keeps the current plan.
void SetCountry(int32_t country_code) {
  const PlanLock lock(g_mutex);
  g_state.plan_flag = 1;
  std::printf("countrycode = %d \n", country_code);
  SelectCountry(country_code);
  g_state.bandwidth_selector = 6000;
}

// Sets the bounds from the country's row, not from the current range, so one range can follow
// another without a new SelectCountry. For Japan, 2 gives 62 to 71; an unknown range changes
// nothing.
void SetFrequencyRange(int32_t range) {
  const PlanLock lock(g_mutex);
  std::printf("[TUNER]SetFrequencyRange(%d)\n", range);
  CountryChannelTable& w = g_state.working;
  if (const BandRangeRow* row = ChannelPlanBandRange(w.country_code)) {
    // As unsigned, a negative range becomes huge and fails the comparison too.
    if (static_cast<uint32_t>(range) < static_cast<uint32_t>(row->range_count) &&
        range < KVO_CHANNEL_PLAN_MAX_RANGES) {
      w.first_index = row->ranges[range][0];
      w.last_index = row->ranges[range][1];
      w.entry_count = row->ranges[range][2];
    }
  }
  std::printf("[TUNER]Setting INFO : %d Contry(%s)Code(%d)BW(%d) min(%d) max(%d) numbers(%d)\n",
              range, w.name, w.country_code, w.bandwidth, w.first_index, w.last_index,
              w.entry_count);
}

int32_t SetChannelPlanFlag(int32_t value) {
  const PlanLock lock(g_mutex);
  return g_state.plan_flag = value;
}
int32_t SetBandwidthSelector(int32_t value) {
  const PlanLock lock(g_mutex);
  return g_state.bandwidth_selector = value;
}

// This and GetRangeLastChannel follow the selected range; GetFirstChannelIndex and
// GetLastChannelIndex give the whole table's bounds.
int32_t GetRangeFirstChannel(void) {
  const PlanLock lock(g_mutex);
  return g_state.working.first_index;
}
int32_t GetRangeLastChannel(void) {
  const PlanLock lock(g_mutex);
  return g_state.working.last_index;
}

int32_t GetRangeCount(void) {
  const PlanLock lock(g_mutex);
  const BandRangeRow* row = ChannelPlanBandRange(g_state.working.country_code);
  return row ? row->range_count : 0;
}

// A cleared state has country code 0, so before any selection this pair already answers for Japan.
int32_t GetFirstChannelIndex(void) {
  const PlanLock lock(g_mutex);
  const CountryChannelTable* t = static_table_of(g_state.working.country_code);
  return t ? t->first_index : 0;
}

int32_t GetLastChannelIndex(void) {
  const PlanLock lock(g_mutex);
  const CountryChannelTable* t = static_table_of(g_state.working.country_code);
  return t ? t->last_index : 0;
}

// 0 means no such channel; the tuner adapter then leaves the chip alone.
int32_t GetChannelFrequency(uint32_t index) {
  const PlanLock lock(g_mutex);
  if (!in_range(index)) return 0;
  const ChannelEntry& e = g_state.working.entries[index];
  return e.use_alternative ? e.alt_frequency : e.frequency;
}

int32_t GetChannelBandwidth(uint32_t index) {
  const PlanLock lock(g_mutex);
  if (!in_range(index)) return 0;
  const ChannelEntry& e = g_state.working.entries[index];
  return e.use_alternative ? e.alt_bandwidth : e.bandwidth;
}

int32_t GetChannelUserValue(uint32_t index) {
  const PlanLock lock(g_mutex);
  return in_range(index) ? g_state.working.entries[index].user_value : 0;
}

// The pointer leads into the working copy and is used after the lock is gone; the next selection
// rewrites the text behind it.
const char* GetChannelLabel(uint32_t index) {
  const PlanLock lock(g_mutex);
  return in_range(index) ? g_state.working.entries[index].label : nullptr;
}

// An index out of range is ignored, and the value lasts until the next selection or reset.
void SetChannelUserValue(uint32_t index, int32_t value) {
  const PlanLock lock(g_mutex);
  if (in_range(index)) g_state.working.entries[index].user_value = value;
}

// Any flag but 0 switches both the frequency and the bandwidth lookup to the alternative values.
void SetChannelAltFrequency(uint32_t index, int32_t flag) {
  const PlanLock lock(g_mutex);
  if (in_range(index)) g_state.working.entries[index].use_alternative = flag != 0 ? 1 : 0;
}

// Zero slots are skipped and the rest packed to the front. With null `values` nothing is counted,
// so the result is 0.
int32_t GetExtraFrequencies(int32_t* count, int32_t values[4]) {
  const PlanLock lock(g_mutex);
  int32_t n = 0;
  for (int32_t v : g_state.working.extra_values)
    if (v != 0 && values) values[n++] = v;
  if (count) *count = n;
  return n > 0 ? 1 : 0;
}

// Searches the selected range only, for an exact match, and gives the lowest index. In the Japan
// plan 473143 is index 12, but -1 while range 0 (0 to 11) is selected. It compares through
// GetChannelFrequency, so alternative frequencies count and the lock is taken again.
int32_t FindChannelByFrequency(int32_t frequency_khz) {
  const PlanLock lock(g_mutex);
  const int32_t first = g_state.working.first_index;
  const int32_t last = g_state.working.last_index;
  for (int32_t i = first < 0 ? 0 : first; i <= last && i < KVO_CHANNEL_PLAN_MAX_ENTRIES; ++i)
    if (GetChannelFrequency(static_cast<uint32_t>(i)) == frequency_khz) return i;
  return -1;
}

}  // extern "C"
