// Tuner-component constructors per tuner kind.
#include "tuner/channel_plan/channel_plan.h"
#include "tuner/component/omx_orv700_component.h"

extern "C" {

// The sizes are plain constants with no array behind them; TunerKindTableEntry decides by itself
// which entries exist.
uint32_t TunerKind1TableSize(void) { return 64; }
uint32_t TunerKind2TableSize(void) { return 30; }
uint32_t TunerKind3TableSize(void) { return 32; }
uint32_t TunerKind4TableSize(void) { return 29; }
TunerComponentCtor TunerKind1DefaultCtor(void) { return nullptr; }
TunerComponentCtor TunerKind2DefaultCtor(void) { return nullptr; }
TunerComponentCtor TunerKind3DefaultCtor(void) { return nullptr; }
TunerComponentCtor TunerKind4DefaultCtor(void) { return nullptr; }

// Kind 1 with index 8 or 9 yields a constructor. Everything else, including an index beyond the
// table, gives null, so check the result before calling it.
TunerComponentCtor TunerKindTableEntry(int32_t kind, uint32_t index) {
  if (kind != 1) return nullptr;
  if (index == 8) return omx_orv700_cspi_component_Constructor;
  if (index == 9) return omx_orv700_i2c_component_Constructor;
  return nullptr;
}

}  // extern "C"
