// AAC operation function (placeholder until the decoder lands).
#include "codecs/codec_api.h"

extern "C" int32_t aacdec_api(int32_t op, void** handle, void*, void*) {
    if (op == VQK_ADEC_OP_CREATE) {
        if (handle) *handle = nullptr;
        return VQK_ADEC_ERR_NO_INSTANCE;
    }
    if (op == 2 || op > 5) return VQK_ADEC_ERR_UNSUPPORTED;
    return handle && *handle ? VQK_ADEC_OK : VQK_ADEC_ERR_NO_INSTANCE;
}
