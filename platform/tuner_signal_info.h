// The tuner's signal measures, as the tuner component's signal query fills
// them: the service sends the record to the user interface unchanged (at byte
// 12 of notification 143's block), so both sides and the tuner share it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TunerSignalInfo {
  int32_t tmcc_lock;
  int32_t mer[3];
  int32_t vber[3];
  int32_t pcber[3];
  int32_t tsper[3];
  int32_t rssi;
  int32_t bb_loop_gain;
  int32_t rf_loop_gain;
  int32_t snr;
  int32_t frequency;
} TunerSignalInfo;

#ifdef __cplusplus
}
static_assert(sizeof(TunerSignalInfo) == 72, "signal record");
#endif
