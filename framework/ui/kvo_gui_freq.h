// Channel-plan lookups of the user interface over the tuner's channel plans:
// the span and size of chosen band ranges, the label and centre frequency of a
// plan entry, and the entry whose label is a decimal channel number. They read
// the country of the tuner's working plan (0 Japan until a country is set) and
// that country's constant tables.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bit k of `flags` selects band range k. Lowers *min to the smallest first
// index and raises *max to the largest last index of the selected ranges (the
// caller seeds both) and returns the sum of their channel counts; 0 with min
// and max untouched when nothing is selected or the country has no ranges.
int32_t kvo_isdbt_freq_get_band_range(int32_t flags, int32_t* min, int32_t* max);
// The label of plan entry `index`, or null outside the plan's first..last index.
const char* kvo_isdbt_freq_get_channel_name(int32_t index);
// The centre frequency in kHz of plan entry `index`, or 0 outside the plan.
int32_t kvo_isdbt_freq_get_channel_frequency(int32_t index);
// The first entry of the country's plan whose label is `number` in decimal, or
// 0 when none is (which cannot be told apart from entry 0).
int32_t kvo_isdbt_freq_find_channel_by_number(int32_t country, int32_t number);

#ifdef __cplusplus
}
#endif
