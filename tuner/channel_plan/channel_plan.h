/* Channel plans of the two countries the receiver serves (0 Japan, 1 Brazil):
 * channel index -> centre frequency and bandwidth in kHz, band ranges, and the
 * tables of tuner-component constructors per tuner kind.
 *
 * Process-wide data, written when a country or a band range is selected and
 * read by the tuner paths of any thread: every accessor takes the plan's own
 * lock. The user-interface program links the same accessors. C-callable. */
#ifndef KVO_TUNER_CHANNEL_PLAN_H
#define KVO_TUNER_CHANNEL_PLAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_CHANNEL_PLAN_MAX_ENTRIES 127
#define KVO_CHANNEL_PLAN_MAX_RANGES 4

typedef struct ChannelEntry {
  char label[8];           /* NUL-terminated, e.g. "1", "62", "C13" */
  int32_t frequency;       /* centre frequency, kHz */
  int32_t alt_frequency;   /* used while use_alternative is set */
  int32_t user_value;      /* free per-channel value kept for callers */
  int16_t bandwidth;       /* kHz */
  int16_t alt_bandwidth;   /* kHz, used while use_alternative is set */
  int16_t use_alternative; /* 0 or 1 */
} ChannelEntry;

typedef struct CountryChannelTable {
  char name[32];        /* "japan_v" or "Brazil_v" */
  int32_t country_code; /* 0 Japan, 1 Brazil */
  int32_t reserved;
  int32_t bandwidth;       /* kHz */
  int32_t first_index;     /* working copy: first index of the selected range */
  int32_t last_index;      /* working copy: last index of the selected range */
  int32_t extra_values[4]; /* extra frequencies, 0 = none */
  int32_t entry_count;     /* working copy: channel count of the selected range */
  ChannelEntry entries[KVO_CHANNEL_PLAN_MAX_ENTRIES];
} CountryChannelTable;

/* One row per country: code, range count, four (first, last, count) triples. */
typedef struct BandRangeRow {
  int32_t country_code;
  int32_t range_count;
  int32_t ranges[KVO_CHANNEL_PLAN_MAX_RANGES][3];
} BandRangeRow;

typedef struct ChannelPlanState {
  int32_t plan_flag;
  int32_t bandwidth_selector;
  int32_t requested_country;
  CountryChannelTable working;
} ChannelPlanState;

/* Read-only views of the static data (for tests and tools). */
const CountryChannelTable* ChannelPlanCountryTable(int32_t table); /* 0 or 1, else NULL */
const BandRangeRow* ChannelPlanBandRange(int32_t country_code);    /* NULL when unknown */
const ChannelPlanState* ChannelPlanGetState(void); /* unlocked view: one thread only */
/* The country code last asked of SelectCountry. */
int32_t ChannelPlanRequestedCountry(void);
/* Back to the start state: nothing selected, all zero. */
void ChannelPlanReset(void);

void SelectCountry(int32_t country_code);
void SetCountry(int32_t country_code);
void SetFrequencyRange(int32_t range);
int32_t SetChannelPlanFlag(int32_t value);
int32_t SetBandwidthSelector(int32_t value);

int32_t GetRangeFirstChannel(void);
int32_t GetRangeLastChannel(void);
int32_t GetRangeCount(void);
int32_t GetFirstChannelIndex(void);
int32_t GetLastChannelIndex(void);

int32_t GetChannelFrequency(uint32_t index);
int32_t GetChannelBandwidth(uint32_t index);
int32_t GetChannelUserValue(uint32_t index);
const char* GetChannelLabel(uint32_t index);
void SetChannelUserValue(uint32_t index, int32_t value);
void SetChannelAltFrequency(uint32_t index, int32_t flag);
int32_t GetExtraFrequencies(int32_t* count, int32_t values[4]);

/* The first index of the selected range whose frequency equals frequency_khz,
 * or -1 when none does. */
int32_t FindChannelByFrequency(int32_t frequency_khz);

/* Tuner-component constructors per tuner kind. A constructor takes a freshly
 * allocated, zeroed component handle and returns an OpenMAX error code (0
 * success). Kind 1 holds the tuner component at indexes 8 (framed SPI) and 9
 * (I2C); every other entry is none. (The tables live apart from the plan, so
 * that a program using only the plan does not link the component.) */
typedef uint32_t (*TunerComponentCtor)(void* handle);

uint32_t TunerKind1TableSize(void);
uint32_t TunerKind2TableSize(void);
uint32_t TunerKind3TableSize(void);
uint32_t TunerKind4TableSize(void);
TunerComponentCtor TunerKind1DefaultCtor(void);
TunerComponentCtor TunerKind2DefaultCtor(void);
TunerComponentCtor TunerKind3DefaultCtor(void);
TunerComponentCtor TunerKind4DefaultCtor(void);
/* Entry [index] of a kind's table (NULL when none or beyond the table). */
TunerComponentCtor TunerKindTableEntry(int32_t kind, uint32_t index);
#define KVO_TUNER_COMPONENT_CSPI_NAME "OMX.kvo.broadcast.orv700.cspi.sts"
#define KVO_TUNER_COMPONENT_I2C_NAME "OMX.kvo.broadcast.orv700.i2c.sts"

#ifdef __cplusplus
}
#endif

#endif
