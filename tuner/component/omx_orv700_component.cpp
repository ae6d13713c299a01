/*
 * Drives the tuner through OpenMAX parameter calls: the constructor builds a base source component
 * with one audio port, then puts its own get and set handlers over the base ones. A caller first
 * sets the init index, which selects the country's channel plan and starts the chip, and then
 * tunes, scans or asks for signal values. Handlers run on the caller's thread and take the chip
 * guard, except for the scan. The channel plan and the chip adapter are process-wide, while the
 * country code is kept in each component's private record. Indexes not handled here go to the base
 * component.
 */
#include "tuner/component/omx_orv700_component.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_audio_port.h"
#include "tuner/adapter/orv700_adapter.h"
#include "tuner/channel_plan/channel_plan.h"
#include "tuner/orv700/orv700_os.h"

namespace {

// The downcast holds only if the private record was allocated as the tuner type, as the
// constructor does. A caller that sets pComponentPrivate itself must supply a record of that type.
omx_orv700_component_PrivateType* tuner_private(OMX_HANDLETYPE h) {
  return static_cast<omx_orv700_component_PrivateType*>(omx_private(h));
}

// Some set indexes carry the number in the pointer itself, not in memory it points to: channel 13
// arrives as the address 13, and a null pointer means 0. It must not be dereferenced.
int32_t value_of(OMX_PTR data) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(data)); }

// Searches the selected range from its low end and stops at the first exact match, so a frequency
// that is 1 kHz off is not found. On failure the caller's channel is left unwritten.
OMX_ERRORTYPE frequency_to_channel(TunerChannelLookup* lookup) {
  if (!lookup->channel) return OMX_ErrorBadParameter;
  const int32_t first = GetRangeFirstChannel(), last = GetRangeLastChannel();
  if (first > last) return OMX_ErrorBadParameter;
  for (int32_t i = first; i <= last; ++i) {
    if (GetChannelFrequency(static_cast<uint32_t>(i)) == lookup->frequency) {
      *lookup->channel = i;
      return OMX_ErrorNone;
    }
  }
  return OMX_ErrorBadParameter;
}

// Tunes the channels of the selected range one after another and reports each result, locked or
// not, before going on. The bounds are read once, so a range chosen during the scan does not
// change where it ends.
void scan(OMX_COMPONENTTYPE* handle) {
  const int32_t first = GetRangeFirstChannel(), last = GetRangeLastChannel();
  for (int32_t i = first; i <= last; ++i) {
    std::fprintf(stderr, "Channel : %d\n", i);
    // The event lives on the stack for one pass of the loop, so a receiver that needs it later
    // must copy it during the callback.
    TunerScanEvent event{i, orv700_set_channel(static_cast<uint32_t>(i)),
                         tuner_private(handle)->country_code};
    omx_base_component_event(handle, KVO_TUNER_SCAN_EVENT, 0, 0, &event);
  }
}

// Fills the two strengths first and the detailed record only if the caller supplied one of the
// right size. Only the adapter's answer -2 becomes an error; the strengths are chosen by layer
// segment count when TMCC data is at hand.
OMX_ERRORTYPE signal_query(TunerSignalQuery* q) {
  // At least one record is made, so that status[0] exists even when no device is counted.
  const int32_t devices = orv700_device_count() > 0 ? orv700_device_count() : 1;
  std::vector<Orv700DeviceStatus> status(static_cast<size_t>(devices));
  const int32_t rc = orv700_get_signal_info(status.data());
  if (rc == -2) return OMX_ErrorHardware;
  // Any other failure leaves the records as they were made: zeros, reported
  // as no signal.
  if (rc != 0) std::memset(status.data(), 0, status.size() * sizeof status[0]);
  const Orv700DeviceStatus& first = status[0];

  Orv700TmccInfo tmcc{};
  bool have_tmcc = false;
  bool any_locked = false;
  // The first device with a TMCC lock is asked and the search ends there, even if the request
  // fails. The saved TMCC is a fallback for no lock at all, not for a failed request. After a
  // failed status call the loop is skipped.
  for (int32_t d = 0; d < devices && rc == 0; ++d) {
    if (!status[static_cast<size_t>(d)].lock[4]) continue;
    any_locked = true;
    have_tmcc = orv700_get_tmcc_info(0, d, &tmcc) == 0;
    break;
  }
  if (!any_locked && orv700_saved_tmcc(&tmcc)) have_tmcc = true;

  if (have_tmcc) {
    // The defaults stand when no layer fits: -1 for no one-segment layer, 0 for no wider one. With
    // layers of 1, 12 and 0 segments, one_seg_strength takes strength[0] and full_seg_strength
    // takes strength[1].
    q->one_seg_strength = -1;
    q->full_seg_strength = 0;
    for (int l = 0; l < 3; ++l)
      if (ORV700_LAYER_SEGMENTS(tmcc.current_layer[l]) == 1) {
        q->one_seg_strength = first.strength[l];
        break;
      }
    for (int l = 0; l < 3; ++l) {
      const int segments = ORV700_LAYER_SEGMENTS(tmcc.current_layer[l]);
      // The bounds leave out unused layers and counts above 13, the number of segments in an
      // ISDB-T channel.
      if (segments >= 2 && segments <= 13) {
        q->full_seg_strength = first.strength[l];
        break;
      }
    }
  } else {
    // Without TMCC data the segment counts are unknown, so layer 0 is taken as the one-segment
    // layer and layer 1 as the wider one.
    q->one_seg_strength = first.strength[0];
    q->full_seg_strength = first.strength[1];
  }
  // A caller can learn the record size by passing a null info or a wrong size: the right size is
  // written back and the call succeeds. The strengths are already valid then, but info is
  // untouched.
  if (q->info_size != static_cast<int32_t>(sizeof(TunerSignalInfo)) || !q->info) {
    q->info_size = sizeof(TunerSignalInfo);
    return OMX_ErrorNone;
  }
  // These values come from device 0, even when the TMCC data above came from another device.
  TunerSignalInfo& info = *q->info;
  info.tmcc_lock = first.lock[4] ? 1 : 0;
  for (int l = 0; l < 3; ++l) {
    info.mer[l] = first.mer[l];
    info.vber[l] = first.vber[l];
    info.pcber[l] = first.pcber[l];
    info.tsper[l] = first.tsper[l];
  }
  info.rssi = first.rssi_average;
  info.bb_loop_gain = first.bb_loop_gain;
  info.rf_loop_gain = first.rf_loop_gain;
  info.snr = first.snr;
  info.frequency = orv700_current_frequency();
  return OMX_ErrorNone;
}

// The layout behind data depends on the index: a single int32_t for most, a struct for the lookup
// and signal queries. The scan ignores its content, but data must still not be null.
OMX_ERRORTYPE tuner_GetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
  if (!h || !data) return OMX_ErrorBadParameter;
  auto* out = static_cast<int32_t*>(data);
  // The scan tells each channel through the event callback: it takes the
  // chip's lock per tune, never over a callback.
  if (static_cast<uint32_t>(index) == KVO_TUNER_INDEX_SCAN) {
    scan(static_cast<OMX_COMPONENTTYPE*>(h));
    return OMX_ErrorNone;
  }
  // One caller at a time: the plan's range, the country and the chip's
  // answers belong together.
  const Orv700ChipGuard chip;
  switch (static_cast<uint32_t>(index)) {
    case KVO_TUNER_INDEX_FREQUENCY_TO_CHANNEL:
      return frequency_to_channel(static_cast<TunerChannelLookup*>(data));
    // The caller's buffer must hold three int32_t values here, not one.
    case KVO_TUNER_INDEX_CHANNEL:
      out[0] = GetRangeFirstChannel();
      out[1] = GetRangeLastChannel();
      out[2] = tuner_private(h)->country_code;
      return OMX_ErrorNone;
    case KVO_TUNER_INDEX_COUNTRY: *out = tuner_private(h)->country_code; return OMX_ErrorNone;
    case KVO_TUNER_INDEX_RANGE_COUNT: *out = GetRangeCount(); return OMX_ErrorNone;
    case KVO_TUNER_INDEX_FIRST_CHANNEL: *out = GetFirstChannelIndex(); return OMX_ErrorNone;
    case KVO_TUNER_INDEX_LAST_CHANNEL: *out = GetLastChannelIndex(); return OMX_ErrorNone;
    case KVO_TUNER_INDEX_LOCK: *out = orv700_get_lock_status(); return OMX_ErrorNone;
    case KVO_TUNER_INDEX_EMERGENCY: *out = orv700_get_emergency_alarm(); return OMX_ErrorNone;
    case KVO_TUNER_INDEX_SIGNAL: return signal_query(static_cast<TunerSignalQuery*>(data));
    default: return omx_base_component_GetParameter(h, index, data);
  }
}

// Null data is not refused up front, because for indexes that carry a plain number it means 0. The
// cases that do read through the pointer check it themselves.
OMX_ERRORTYPE tuner_SetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
  if (!h) return OMX_ErrorBadParameter;
  // A tune, a band or a country is set by one caller at a time, whichever
  // thread asks (a tune with its lock wait holds the chip throughout).
  const Orv700ChipGuard chip;
  switch (static_cast<uint32_t>(index)) {
    case KVO_TUNER_INDEX_NOP: return OMX_ErrorNone;
    case KVO_TUNER_INDEX_CHANNEL:
      std::fprintf(stderr, "Channel %d\n", value_of(data));
      // Only a negative answer is a failure here; the frequency case below also treats 0 as one.
      return orv700_set_channel(static_cast<uint32_t>(value_of(data))) < 0 ? OMX_ErrorBadParameter
                                                                           : OMX_ErrorNone;
    case KVO_TUNER_INDEX_CHANNEL_NOWAIT:
      std::fprintf(stderr, "Channel %d Not Wait Lock\n", value_of(data));
      return orv700_set_channel_nowait(static_cast<uint32_t>(value_of(data))) < 0
                 ? OMX_ErrorBadParameter
                 : OMX_ErrorNone;
    case KVO_TUNER_INDEX_FREQUENCY: {
      if (!data) return OMX_ErrorBadParameter;
      const auto* req = static_cast<const TunerFrequencyRequest*>(data);
      // The adapter answers 1 for a lock and 0 for none: no lock is a failure.
      return orv700_set_frequency(req->frequency, req->word) <= 0 ? OMX_ErrorBadParameter
                                                                  : OMX_ErrorNone;
    }
    case KVO_TUNER_INDEX_COUNTRY: {
      // A new country takes its channel plan too: a scan for Brazil tunes the
      // Brazilian channels. The same country again keeps the plan (and the
      // range and user values set on it).
      const int32_t country = value_of(data);
      tuner_private(h)->country_code = country;
      if (ChannelPlanRequestedCountry() != country) SelectCountry(country);
      return OMX_ErrorNone;
    }
    case KVO_TUNER_INDEX_RANGE: SetFrequencyRange(value_of(data)); return OMX_ErrorNone;
    // The country is stored and its plan selected before the chip starts, and both stay in place
    // if the start fails. Unlike the country index, this selects the plan even when the country is
    // unchanged.
    case KVO_TUNER_INDEX_INIT: {
      if (!data) return OMX_ErrorBadParameter;
      const int32_t country = *static_cast<const int32_t*>(data);
      tuner_private(h)->country_code = country;
      SelectCountry(country);
      int32_t count = 0;
      uint32_t words[ORV700_MAX_CONFIG_WORDS] = {};
      omx_orv700_get_device_config(&count, words);
      if (orv700_init(count, words) != 0) {
        std::fprintf(stderr, "orv700_tuner_init Error\n");
        return OMX_ErrorBadParameter;
      }
      return OMX_ErrorNone;
    }
    case KVO_TUNER_INDEX_POWER_OFF: orv700_power_off(); return OMX_ErrorNone;
    default: return omx_base_component_SetParameter(h, index, data);
  }
}

OMX_ERRORTYPE tuner_GetExtensionIndex(OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE*) {
  return OMX_ErrorNone;
}

// Messages are accepted and ignored, since the work is done inside the parameter calls.
OMX_ERRORTYPE tuner_MessageHandler(OMX_COMPONENTTYPE*, internalRequestMessageType*) {
  return OMX_ErrorNone;
}

// The ports go first, while the private record that holds their table and count still exists; the
// base destructor runs last. Null checks let it handle a component whose construction stopped
// before the table or the port was made.
OMX_ERRORTYPE tuner_Destructor(OMX_COMPONENTTYPE* handle) {
  omx_base_component_PrivateType* priv = omx_private(handle);
  const OMX_U32 n = omx_base_component_port_count(priv);
  if (priv->ports) {
    for (OMX_U32 i = 0; i < n; ++i)
      if (priv->ports[i]) priv->ports[i]->Destructor(priv->ports[i]);
    omx_free(priv->ports);
    // Cleared so that the base destructor does not find a freed table.
    priv->ports = nullptr;
  }
  return omx_base_source_Destructor(handle);
}

// Marks the buffer as empty, as this source produces no data.
void tuner_BufferMgmtCallback(OMX_COMPONENTTYPE*, OMX_BUFFERHEADERTYPE* buffer) {
  if (buffer) buffer->nFilledLen = 0;
}

}  // namespace

// The private record is allocated only when the caller has not set one, and is freed after a base
// constructor failure only if it was allocated here. A caller's own record is never freed by this
// function.
OMX_ERRORTYPE omx_orv700_component_Constructor(OMX_COMPONENTTYPE* handle, const char* name) {
  if (!handle) return OMX_ErrorBadParameter;
  bool allocated = false;
  if (!handle->pComponentPrivate) {
    handle->pComponentPrivate = omx_new_record<omx_orv700_component_PrivateType>();
    if (!handle->pComponentPrivate) return OMX_ErrorInsufficientResources;
    allocated = true;
  }
  if (omx_base_source_Constructor(handle, name) != OMX_ErrorNone) {
    if (allocated) {
      omx_free(handle->pComponentPrivate);
      handle->pComponentPrivate = nullptr;
    }
    return OMX_ErrorInsufficientResources;
  }
  auto* priv = tuner_private(handle);
  priv->country_code = 0;
  priv->sPortTypesParam[OMX_PortDomainAudio].nStartPortNumber = 0;
  priv->sPortTypesParam[OMX_PortDomainAudio].nPorts = 1;
  priv->destructor = tuner_Destructor;
  priv->ports = omx_new_table<omx_base_PortType*>(1);
  if (!priv->ports) return OMX_ErrorInsufficientResources;
  priv->ports[0] = omx_new_record<omx_base_audio_PortType>();
  if (!priv->ports[0]) return OMX_ErrorInsufficientResources;
  if (omx_base_audio_port_Constructor(handle, &priv->ports[0], 0, OMX_FALSE) != OMX_ErrorNone)
    return OMX_ErrorInsufficientResources;
  // Set after the base constructor has run, so that these handlers are the ones that stay in the
  // handle.
  handle->GetParameter = tuner_GetParameter;
  handle->SetParameter = tuner_SetParameter;
  handle->GetConfig = omx_base_component_GetConfig;
  handle->SetConfig = omx_base_component_SetConfig;
  handle->GetExtensionIndex = tuner_GetExtensionIndex;
  priv->messageHandler = tuner_MessageHandler;
  priv->BufferMgmtCallback = tuner_BufferMgmtCallback;
  return OMX_ErrorNone;
}

// Matches the TunerComponentCtor signature for the constructor table. It differs from the I2C one
// only in the component name; the name does not choose the bus here.
extern "C" uint32_t omx_orv700_cspi_component_Constructor(void* handle) {
  return omx_orv700_component_Constructor(static_cast<OMX_COMPONENTTYPE*>(handle),
                                          KVO_TUNER_COMPONENT_CSPI_NAME);
}

extern "C" uint32_t omx_orv700_i2c_component_Constructor(void* handle) {
  return omx_orv700_component_Constructor(static_cast<OMX_COMPONENTTYPE*>(handle),
                                          KVO_TUNER_COMPONENT_I2C_NAME);
}
