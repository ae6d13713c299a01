// Layer III codec operation function of the codec table.
#include <algorithm>
#include <cstring>

#include "codecs/codec_api.h"
#include "codecs/mpa/mp3_decoder.h"
#include "codecs/mpa/mpa_tables.h"

namespace {

using kvo::mpa::Mp3Decoder;

constexpr int32_t kConfigBase = 0x1000;         // bit 12 always set
constexpr int32_t kConfigInterleaved = 0x4000;  // bit 14: interleaved output
constexpr int32_t kConfigChannelLimit = 0xFFF;  // low 12 bits: 0 means 2

// The struct is allocated and zero-filled through the caller's functions, so no constructor runs.
// It keeps those functions because close has to free both blocks with the `free` that matches the
// `alloc` used in create().
struct Mp3Handle {
    int32_t last_status;
    int64_t consumed;  // stream bytes consumed since create or the last restart
    int32_t bitrate;   // bit rate of the last decoded frame (0: unknown, free format)
    int32_t config;
    Mp3Decoder* state;
    void* (*alloc)(size_t);
    void (*free)(void*);
    void* (*memset)(void*, int, size_t);
    void* (*memcpy)(void*, const void*, size_t);
};

// 0x1000 and 0x5002 pass; 0x0002 fails for lack of bit 12, 0x3000 for the stray bit 13, and 0x1003
// because its low 12 bits exceed 2.
bool config_ok(int32_t c) {
    if (!(c & kConfigBase)) return false;
    if (c & ~(kConfigBase | kConfigInterleaved | kConfigChannelLimit)) return false;
    return (c & kConfigChannelLimit) <= 2;
}

// Builds the handle and its decoder as two separate blocks. The slot is nulled first and filled
// only at the end, so a failed create leaves the caller with null, not a half-built handle.
int32_t create(void** slot, const vqk_adec_init_rec* init) {
    *slot = nullptr;
    if (!init || !init->mem.alloc || !init->mem.free || !init->mem.memcpy || !init->mem.memset)
        return VQK_ADEC_ERR_NO_INSTANCE;
    auto* h = static_cast<Mp3Handle*>(init->mem.alloc(sizeof(Mp3Handle)));
    auto* st = static_cast<Mp3Decoder*>(init->mem.alloc(sizeof(Mp3Decoder)));
    // Both allocations are tried before this test, so one may have succeeded when the other failed
    // and has to be given back.
    if (!h || !st) {
        if (h) init->mem.free(h);
        if (st) init->mem.free(st);
        return VQK_ADEC_ERR_NO_INSTANCE;
    }
    init->mem.memset(h, 0, sizeof(Mp3Handle));
    init->mem.memset(st, 0, sizeof(Mp3Decoder));
    h->state = st;
    h->alloc = init->mem.alloc;
    h->free = init->mem.free;
    h->memset = init->mem.memset;
    h->memcpy = init->mem.memcpy;

    const vqk_adec_stream_rec* s = init->stream;
    vqk_adec_pcm_rec* p = init->pcm;
    // A missing stream record or a non-positive field falls back to two channels, 1152 samples and
    // 44100 Hz.
    const int32_t channels = s && s->channels > 0 ? s->channels : 2;
    st->capacity_channels = channels;
    st->capacity_samples = s && s->frame_length > 0 ? s->frame_length : 1152;
    st->est_rate = s && s->sample_rate > 0 ? s->sample_rate : 44100;
    st->est_channels = channels;
    h->config = kConfigBase | (p && p->interleave ? kConfigInterleaved : 0);
    if (!config_ok(h->config)) {
        init->mem.free(st);
        init->mem.free(h);
        return VQK_ADEC_ERR_L3_CONFIG;
    }
    st->reset();
    // The format reported here is only the expected one; decode() overwrites the rate, channel and
    // sample counts once a frame is decoded.
    if (p) {
        p->bits_per_sample = 16;
        if (p->interleave) {
            // Offsets count bytes, so the second channel starts one 16-bit sample after the first.
            p->offsets[0] = 0;
            p->offsets[1] = 2;
        }
        p->channels = st->est_channels;
        p->sample_rate = st->est_rate;
        p->samples_per_channel = st->capacity_samples;
    }
    *slot = h;
    return VQK_ADEC_OK;
}

// Output pointers of decoded channels 1 and 2 from the routing words.
void route(const vqk_adec_pcm_rec* p, kvo::mpa::Mp3Output& out) {
    out.ch[0] = out.ch[1] = nullptr;
    out.interleaved = p->interleave != 0;
    out.stride = 1;
    // Routing words number the channels from 1. Interleaved channels are byte offsets into buffer
    // 0, planar ones have a buffer each. A position whose word is outside 1 to 7 matches no k and
    // its output stays null.
    for (int k = 1; k <= 7; ++k) {
        int16_t* dst;
        if (out.interleaved) {
            auto* base = static_cast<uint8_t*>(p->buffers[0]);
            dst = base ? reinterpret_cast<int16_t*>(base + p->offsets[k - 1]) : nullptr;
        } else {
            dst = static_cast<int16_t*>(p->buffers[k - 1]);
        }
        if (p->routing[VQK_POS_FRONT_LEFT] == k) out.ch[0] = dst;
        if (p->routing[VQK_POS_FRONT_RIGHT] == k) out.ch[1] = dst;
    }
}

int32_t decode(Mp3Handle* h, vqk_adec_stream_rec* s, vqk_adec_pcm_rec* p) {
    if (!h->state || !s || !p) return VQK_ADEC_ERR_NO_INSTANCE;
    kvo::mpa::Mp3Output out{};
    route(p, out);
    kvo::mpa::Mp3FrameInfo info{};
    const int32_t avail = s->bytes < 0 ? 0 : s->bytes;
    const int32_t rc = h->state->decode(s->data, avail, out, info);
    // The input record advances before the status is looked at, so bytes the decoder consumed are
    // skipped even when no frame came out.
    h->consumed += info.consumed;
    s->data += info.consumed;
    s->bytes = avail - info.consumed;
    if (s->bytes < 0) s->bytes = 0;
    h->last_status = rc;
    // With another status the output record and the last known bit rate keep their earlier values.
    if (rc == kvo::mpa::kMp3Decoded) {
        p->sample_rate = info.sample_rate;
        p->samples_per_channel = info.samples;
        p->channels = info.channels;
        p->bits_per_sample = 16;
        const kvo::mpa::Mp3Header& hd = h->state->hdr;
        // Index 0 means free format and gives 0. The table is in kbit/s, so an entry of 128 is
        // stored as 128000.
        h->bitrate = hd.bitrate_index
                         ? kvo::mpa::kBitrateL3[hd.version == 1 ? 1 : 0][hd.bitrate_index] * 1000
                         : 0;
    }
    return rc;
}

}  // namespace

// Only decoder state and the byte counter change here; the caller must supply data from the
// returned position in its next decode call.
extern "C" int32_t mp3dec_restart_at_byte(void* handle, int32_t position) {
    auto* h = static_cast<Mp3Handle*>(handle);
    if (!h || !h->state || position < 0) return VQK_ADEC_ERR_NO_INSTANCE;
    h->state->reset();  // the reservoir refills from the frames that follow
    h->consumed = position;
    h->last_status = 0;
    return position;
}

extern "C" int32_t mp3dec_restart_at_time(void* handle, int32_t ms) {
    auto* h = static_cast<Mp3Handle*>(handle);
    if (!h || !h->state || ms < 0) return VQK_ADEC_ERR_NO_INSTANCE;
    if (h->bitrate <= 0) {
        h->last_status = 8;  // no bit rate known (nothing decoded yet, or free format)
        return -8;
    }
    // Milliseconds times bits per second, over 1000 and then 8, gives bytes: 20000 ms at 128000
    // bit/s is 320000. The product, 2560000000, already exceeds 32 bits signed, hence the 64-bit
    // arithmetic and the clamp on the result.
    const int64_t position = static_cast<int64_t>(ms) * h->bitrate / 8000;
    return mp3dec_restart_at_byte(handle,
                                  static_cast<int32_t>(std::min<int64_t>(position, INT32_MAX)));
}

extern "C" int32_t mp3dec_api(int32_t op, void** handle, void* in, void* out) {
    if (!handle) return VQK_ADEC_ERR_NO_INSTANCE;
    if (op == VQK_ADEC_OP_CREATE) return create(handle, static_cast<const vqk_adec_init_rec*>(in));
    auto* h = static_cast<Mp3Handle*>(*handle);
    switch (op) {
        case VQK_ADEC_OP_DECODE:
            if (!h) return VQK_ADEC_ERR_NO_INSTANCE;
            return decode(h, static_cast<vqk_adec_stream_rec*>(in),
                          static_cast<vqk_adec_pcm_rec*>(out));
        case VQK_ADEC_OP_CLOSE: {
            if (!h) return VQK_ADEC_ERR_NO_INSTANCE;
            if (!h->free) return VQK_ADEC_ERR_L3_CLOSE;
            // The function pointer is copied out because it lives in the handle being freed, and
            // the decoder goes first because its pointer lives there too.
            auto release = h->free;
            if (h->state) release(h->state);
            release(h);
            *handle = nullptr;
            return VQK_ADEC_OK;
        }
        case VQK_ADEC_OP_FLUSH:
            // Unlike a restart, a flush leaves the consumed count and last status as they were.
            if (!h || !h->state) return VQK_ADEC_ERR_NO_INSTANCE;
            h->state->reset();  // keeps the established format and the format lock
            return VQK_ADEC_OK;
        default: return VQK_ADEC_ERR_UNSUPPORTED;
    }
}
