// SBR high band: generation from the low band and adjustment to the
// transmitted envelope.
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/sbr.h"

namespace kvo::aac {

bool aacdec_sbr_hf_available() { return false; }

int32_t aacdec_sbr_channel(State* s, int c, int, int) {
    aacdec_sbr_resample(s, c);
    return 0;
}

}  // namespace kvo::aac
