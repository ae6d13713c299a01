// Layer II codec operation function of the codec table.
#include <cstring>

#include "codecs/codec_api.h"
#include "codecs/mpa/mp2_decoder.h"

namespace {

using kvo::mpa::Mp2Decoder;

// Frame record: what the last decode found, reachable by the caller through
// the stream record's codec-private pointer.
struct Mp2FrameRecord {
    // Keeps the position from before the decode: s->data moves on by `consumed`, this pointer does
    // not.
    const uint8_t* data;  // the caller's bytes at the last decode
    int32_t bit_offset;
    int32_t consumed;  // bytes consumed by the last decode
    int32_t available;
    int32_t payload;     // frame length minus header and CRC
    int32_t rate_index;  // (ID + 1) * 4 + sampling-frequency index
    int32_t channels;
    // Equals sblimit when no subband is shared. Joint stereo gives (mode_ext + 1) * 4, so a mode
    // extension of 1 shares subbands from 8 up.
    int32_t bound;  // first joint-stereo subband
    int32_t sblimit;
};

// The frame record sits inside the handle, so its address stays valid until close and doubles as
// the mark by which decode recognises its own stream record.
struct Mp2Handle {
    Mp2Decoder* state;
    int32_t strict;  // init-record word 12: 0 normal, non-zero strict DAB mode
    void* (*alloc)(size_t);
    void (*free)(void*);
    void* (*memset)(void*, int, size_t);
    Mp2FrameRecord frame;
};

// Builds the handle and decoder from the caller's allocator, all or nothing: on failure the slot
// is null, which later decode and close calls answer with an error.
int32_t create(void** slot, const vqk_adec_init_rec* init) {
    if (!init || !init->mem.alloc || !init->mem.free || !init->mem.memset) {
        *slot = nullptr;
        return VQK_ADEC_ERR_NO_INSTANCE;
    }
    auto* h = static_cast<Mp2Handle*>(init->mem.alloc(sizeof(Mp2Handle)));
    auto* st = static_cast<Mp2Decoder*>(init->mem.alloc(sizeof(Mp2Decoder)));
    // Either allocation may have failed alone, so the one that succeeded is given back.
    if (!h || !st) {
        if (h) init->mem.free(h);
        if (st) init->mem.free(st);
        *slot = nullptr;
        return VQK_ADEC_ERR_NO_INSTANCE;
    }
    init->mem.memset(h, 0, sizeof(Mp2Handle));
    init->mem.memset(st, 0, sizeof(Mp2Decoder));
    h->state = st;
    h->strict = init->object_type;
    h->alloc = init->mem.alloc;
    h->free = init->mem.free;
    h->memset = init->mem.memset;
    // Must be set before reset(), which clears the whole decoder but carries `strict` over.
    st->strict = h->strict;
    st->reset();
    // The stream record is optional here, but decode refuses one whose codec_private does not
    // point at this handle's frame record.
    if (vqk_adec_stream_rec* s = init->stream) {
        h->frame.data = s->data;
        h->frame.available = s->bytes;
        s->codec_private = &h->frame;
        if (vqk_adec_pcm_rec* p = init->pcm) {
            // Provisional values from the caller; a successful decode replaces them with those of
            // the frame header.
            p->channels = s->channels;
            p->sample_rate = s->sample_rate;
        }
    }
    if (vqk_adec_pcm_rec* p = init->pcm) {
        p->bits_per_sample = 16;
        p->samples_per_channel = 1152;
    }
    *slot = h;
    return VQK_ADEC_OK;
}

int32_t decode(Mp2Handle* h, vqk_adec_stream_rec* s, vqk_adec_pcm_rec* p) {
    if (!h->state || !s || !p) return VQK_ADEC_ERR_NO_INSTANCE;
    // The frame record travels in the stream record; one that is not ours is refused.
    if (s->codec_private != &h->frame) return VQK_ADEC_ERR_NO_INSTANCE;
    Mp2FrameRecord& fr = h->frame;
    fr.data = s->data;
    fr.bit_offset = 0;
    // A negative count becomes 0, which the core answers with a request for more data.
    fr.available = s->bytes < 0 ? 0 : s->bytes;
    fr.consumed = 0;

    kvo::mpa::Mp2Output out{};
    out.interleaved = p->interleave != 0;
    out.ch[0] = static_cast<int16_t*>(p->buffers[0]);
    // For interleaved output the core derives the second channel from ch[0] + 1 and sets its own
    // stride.
    out.ch[1] = out.interleaved ? nullptr : static_cast<int16_t*>(p->buffers[1]);
    out.stride = 1;
    kvo::mpa::Mp2FrameInfo info{};
    const int32_t rc = h->state->decode(s->data, fr.available, out, info);
    // Returns before the stream record is touched, so the caller can offer the same bytes again
    // with more behind them.
    if (rc == kvo::mpa::kMp2NeedMore) return VQK_ADEC_ERR_NEED_MORE_L2;

    // Skipped bytes are dropped too, or the next call would search them again. With 100 bytes and
    // no sync, 97 go and the last 3 stay, as they may begin a header.
    fr.consumed = info.consumed;
    s->data += info.consumed;
    s->bytes = fr.available - info.consumed;
    if (s->bytes < 0) s->bytes = 0;
    if (rc == kvo::mpa::kMp2Skip) return VQK_ADEC_ERR_NO_SYNC;

    const Mp2Decoder& d = *h->state;
    fr.payload = d.payload;
    // Same index as the core's rate table: ID 1 with sampling index 1 gives 9, which is 48000 Hz.
    fr.rate_index = (d.hdr.id + 1) * 4 + d.hdr.sf_index;
    fr.channels = d.channels;
    fr.bound = d.bound;
    fr.sblimit = d.sblimit;
    if (rc == kvo::mpa::kMp2Refused) return VQK_ADEC_ERR_FRAME;

    p->samples_per_channel = 1152;
    p->bits_per_sample = 16;
    p->channels = info.channels;
    p->sample_rate = info.sample_rate;
    // Concealed frames still deliver samples; only strict mode 1 reports the condition, other
    // modes return plain OK.
    if (rc == kvo::mpa::kMp2Concealed && h->strict == 1) return VQK_ADEC_OK_WITH_CONDITION;
    return VQK_ADEC_OK;
}

int32_t close(void** slot) {
    auto* h = static_cast<Mp2Handle*>(*slot);
    if (!h || !h->state) return VQK_ADEC_ERR_NO_INSTANCE;
    // The free function is stored in the handle itself, so it is copied out first, and the decoder
    // is released while h->state can still be read.
    auto release = h->free;
    release(h->state);
    release(h);
    *slot = nullptr;
    return VQK_ADEC_OK;
}

}  // namespace

// The meaning of `in` and `out` depends on the operation: create reads an init record from `in`,
// decode takes the stream record and the PCM record, and close ignores both.
extern "C" int32_t mp2dec_api(int32_t op, void** handle, void* in, void* out) {
    if (!handle) return VQK_ADEC_ERR_NO_INSTANCE;
    switch (op) {
        case VQK_ADEC_OP_CREATE: return create(handle, static_cast<const vqk_adec_init_rec*>(in));
        case VQK_ADEC_OP_DECODE:
            if (!*handle) return VQK_ADEC_ERR_NO_INSTANCE;
            return decode(static_cast<Mp2Handle*>(*handle), static_cast<vqk_adec_stream_rec*>(in),
                          static_cast<vqk_adec_pcm_rec*>(out));
        case VQK_ADEC_OP_CLOSE: return close(handle);
        default: return VQK_ADEC_ERR_CONFIG;  // Layer II supports create, decode and close only
    }
}
