// The tuner component: an OpenMAX IL source component that moves no data and
// does all of its work inside GetParameter / SetParameter with the system's
// vendor indexes, on the caller's thread.
#pragma once

#include <cstdint>

#include "pipeline/omx/omx_base_source.h"
#include "platform/tuner_signal_info.h"

// Vendor indexes of the tuner.
enum : uint32_t {
  KVO_TUNER_INDEX_FREQUENCY_TO_CHANNEL = 0x7f0000d0,  // get: TunerChannelLookup
  KVO_TUNER_INDEX_NOP = 0x7f0000f7,                   // set: nothing
  KVO_TUNER_INDEX_CHANNEL = 0x7f0000f9,         // get: range first, last, country; set: tune + lock
  KVO_TUNER_INDEX_CHANNEL_NOWAIT = 0x7f0000fa,  // set: tune without lock wait
  KVO_TUNER_INDEX_FREQUENCY = 0x7f0000fb,       // set: {frequency, word}
  KVO_TUNER_INDEX_COUNTRY = 0x7f0000fc,         // get/set: country code
  KVO_TUNER_INDEX_RANGE = 0x7f0000fd,           // set: band range
  KVO_TUNER_INDEX_RANGE_COUNT = 0x7f0000fe,
  KVO_TUNER_INDEX_FIRST_CHANNEL = 0x7f0000ff,
  KVO_TUNER_INDEX_LAST_CHANNEL = 0x7f000100,
  KVO_TUNER_INDEX_LOCK = 0x7f000107,
  KVO_TUNER_INDEX_EMERGENCY = 0x7f000108,  // get word: TMCC emergency alarm flag
  KVO_TUNER_INDEX_SCAN = 0x7f00010b,
  KVO_TUNER_INDEX_INIT = 0x7f000115,  // set: {country code}
  KVO_TUNER_INDEX_POWER_OFF = 0x7f000116,
  KVO_TUNER_INDEX_SIGNAL = 0x7f000124,  // get: TunerSignalQuery
};

// Event type of a scan event; its data is a TunerScanEvent.
constexpr OMX_EVENTTYPE KVO_TUNER_SCAN_EVENT = static_cast<OMX_EVENTTYPE>(7);

struct TunerSignalQuery {
  int32_t one_seg_strength;
  int32_t full_seg_strength;
  TunerSignalInfo* info;
  int32_t info_size;
};

struct TunerScanEvent {
  int32_t channel_index;
  int32_t result;  // tuned frequency in kHz when locked, -1 otherwise
  int32_t country_code;
};

struct TunerChannelLookup {
  int32_t frequency;
  int32_t* channel;
};

struct TunerFrequencyRequest {
  int32_t frequency;
  int32_t word;
};

struct omx_orv700_component_PrivateType : omx_base_source_PrivateType {
  int32_t country_code;
};

OMX_ERRORTYPE omx_orv700_component_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
// The two named constructors (tuner kind 1, indexes 8 and 9).
extern "C" uint32_t omx_orv700_cspi_component_Constructor(void* handle);
extern "C" uint32_t omx_orv700_i2c_component_Constructor(void* handle);
