// Parametric stereo: the extension of a single-channel SBR element.
#include "codecs/aac/ps.h"

#include "codecs/aac/aac_decoder.h"

#include <cstring>

namespace kvo::aac {

size_t aacdec_ps_state_size() { return (sizeof(PsState) + 15) & ~size_t{15}; }

int32_t aacdec_ps_init(State* s) {
    auto* base = reinterpret_cast<uint8_t*>(s->sbr_state);
    s->ps = reinterpret_cast<PsState*>(base + aacdec_sbr_state_size());
    std::memset(s->ps, 0, sizeof(PsState));
    s->ps->ready = 1;
    return 0;
}

// The stereo extension is not decoded: its bits are skipped and the element
// plays as mono.
int32_t aacdec_ps_parse(State*, BitReader& r, int64_t bits) {
    if (bits > 0) r.skip(bits);
    return 0;
}

int32_t aacdec_ps_decode(State*) { return 0; }

}  // namespace kvo::aac
