// Which outputs (1..7: front left, front right, centre, LFE, surround left,
// surround right, back) hold PCM for a decoded frame's channel type, in the
// order a WAV file or an interleaving caller wants them.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/codec_api.h"

namespace kvo::codecs {

inline std::vector<int> output_channels(int32_t channel_type, int32_t channels) {
    switch (channel_type) {
        case VQK_CHTYPE_MONO: return {1};
        case VQK_CHTYPE_STEREO:
        case VQK_CHTYPE_DUAL_MONO: return {1, 2};
        case 3: return {1, 2, 3};
        case 4: return {1, 2, 5};
        case 5: return {1, 2, 3, 5};
        case 6: return {1, 2, 5, 6};
        case 7: return {1, 2, 3, 5, 6};
        case VQK_CHTYPE_5_1: return {1, 2, 3, 4, 5, 6};
        case VQK_CHTYPE_7_1: return {1, 2, 3, 4, 5, 6, 7};
        default: break;
    }
    std::vector<int> v;
    for (int i = 1; i <= channels && i <= 7; ++i) v.push_back(i);
    return v;
}

}  // namespace kvo::codecs
