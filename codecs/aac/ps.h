// Parametric stereo: the state carved behind the SBR state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvo::aac {

struct PsState {
    int32_t ready;
};

size_t aacdec_ps_state_size();

}  // namespace kvo::aac
