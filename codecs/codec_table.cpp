// The codec table, indexed by audio codec index.
#include "codecs/codec_api.h"

extern "C" const vqk_adec_codec_fn vqk_adec_codec_table[VQK_ADEC_CODEC_COUNT] = {
    aacdec_api,  // 0: AAC, HE-AAC, HE-AAC v2
    mp3dec_api,  // 1: MPEG-1/2/2.5 audio Layer III
    nullptr,     // 2: empty
    nullptr,     // 3: empty
    nullptr,     // 4: empty
    mp2dec_api,  // 5: MPEG-1/2 audio Layer II
};
