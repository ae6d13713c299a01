// PCM output: conversion of the 32-bit channel samples to 16- or 24-bit PCM,
// interleaved or planar, channel routing and the stereo down-mixes.
#include "codecs/aac/aac_decoder.h"

#include <algorithm>

#include "codecs/codec_simd.h"

#if KVO_CODEC_HAVE_AVX2_CLONE
#include <immintrin.h>
#endif

namespace kvo::aac {

namespace {

// Samples arrive as 32-bit integers at one of two scales, core or SBR, and leave as rounded,
// saturated 16-bit values or as 24-bit values held in 32-bit words. aacdec_write_pcm drives the
// work: it keeps a map from speaker position to channel buffer in State, then either mixes to two
// outputs or routes each kept channel by itself. Plain routing ends in aacdec_write_channels,
// while mixes go through downmix to a template instantiated for the output type. The map must be
// rebuilt before the position slots are read, and the sbr flag must match the scale of the
// samples.
constexpr int32_t kCentreGain = 0x5A827980;
// Fractions of 2^31 for q31: about 0.7071, 0.5, 0.3536 and 0. The mixdown index picks one as the
// gain of the surrounds.
constexpr int32_t kSurroundGain[4] = {0x5A827980, 0x40000000, 0x2D413CC0, 0};
// Each entry is 1 over the sum of the gains feeding one output, so full-scale inputs cannot exceed
// full scale after the mix. For index 1 the first row holds 1 / (1 + 0.7071 + 0.5) = 0.4531. The
// second row counts the surround gain twice, since there both surrounds reach each output: 1 / (1
// + 0.7071 + 1) = 0.3694. A change to a gain above needs a matching change here.
constexpr int32_t kNorm[2][4] = {{0x3504F340, 0x39FE95C0, 0x3E1DB340, 0x4AFB0C80},
                                 {0x29021F00, 0x2F486F80, 0x3504F340, 0x4AFB0C80}};
// Over 32768 this is about 0.7071; g16 supplies the matching shift.
constexpr int32_t kDownmixK = 23170;

// Keeps the low 32 bits, so a sum past the 32-bit range wraps around instead of saturating. Going
// through unsigned types avoids signed overflow.
inline int32_t wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
// The product is formed in 64 bits and the shift rounds toward minus infinity: x = 1000 with the
// gain 0x40000000 gives 500, and x = -1 gives -1.
inline int32_t q31(int32_t x, int32_t c) {
    return static_cast<int32_t>((static_cast<int64_t>(x) * c) >> 31);
}
// Shifting by 16 and then doubling makes every result even: x = 65536 gives 23170, doubled to
// 46340. A single shift by 15 would keep one more bit and change the output.
inline int32_t g16(int32_t x) { return wrap(2 * ((static_cast<int64_t>(x) * kDownmixK) >> 16)); }

// Scalar conversion for both scales and both depths. Full scale is 2^29 for core samples and 2^18
// for SBR samples, so the shifts of 14 and 3 both lead to 2^15, and the 24-bit forms both lead to
// 2^23.
struct Conv {
    bool sbr;
    bool b24;
    int32_t operator()(int32_t x) const {
        int64_t v;
        if (!b24) {
            // The half step is added in 64 bits, so it cannot overflow near the 32-bit limits.
            // With SBR scale 12 becomes 16 >> 3 = 2 and -12 becomes -8 >> 3 = -1, so halves round
            // upward.
            v = sbr ? (static_cast<int64_t>(x) + 4) >> 3
                    : (static_cast<int64_t>(x) + (1 << 13)) >> 14;
            return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767));
        }
        // SBR samples have fewer fraction bits than 24-bit output needs, so they are scaled up
        // without rounding: 2^18 * 32 is 2^23, which the clamp then cuts to 0x7FFFFF.
        v = sbr ? static_cast<int64_t>(x) * 32 : (static_cast<int64_t>(x) + 32) >> 6;
        return static_cast<int32_t>(std::clamp<int64_t>(v, -0x800000, 0x7FFFFF));
    }
};

// Conv's 16-bit forms in 32 bits (which the compiler vectorises):
// floor((x + 2^(s-1)) / 2^s) is x >> s plus bit s - 1 of x, then saturated.
template <int S>
inline int16_t pcm16(int32_t x) {
    // Taking the rounding bit separately avoids the sum x + 2^(S-1), which could overflow 32 bits.
    // For S = 3 and x = 12 this is 1 + 1 = 2, the same as Conv gives.
    const int32_t v = (x >> S) + ((x >> (S - 1)) & 1);
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}
// These shifts must stay equal to the ones in Conv, because the mixes convert through Conv and the
// plain writers through pcm16.
constexpr int kCoreShift = 14;
constexpr int kSbrShift = 3;

#if KVO_CODEC_HAVE_AVX2_CLONE
// Sixteen samples per step; the 16-bit pack saturates as the clamp does.
template <int S>
KVO_CODEC_TARGET_AVX2 void pcm16_planar_avx2(const int32_t* src, int32_t n, int16_t* dst) {
    const __m256i one = _mm256_set1_epi32(1);
    auto round = [&](__m256i x) KVO_CODEC_TARGET_AVX2 {
        return _mm256_add_epi32(_mm256_srai_epi32(x, S),
                                _mm256_and_si256(_mm256_srai_epi32(x, S - 1), one));
    };
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = round(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
        const __m256i b = round(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8)));
        // The pack works within 128-bit halves and yields a0-3, b0-3, a4-7, b4-7. The permute
        // swaps the two middle quarters to restore sample order; without it, samples 4-7 and 8-11
        // would trade places.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
    }
    // The up to 15 samples left over go through the scalar form, which rounds and saturates in the
    // same way, so the split point cannot be heard.
    for (; i < n; ++i) dst[i] = pcm16<S>(src[i]);
}
#endif

// Writes n samples, step elements apart in dst. Contiguous output has its own loop so that it can
// use AVX2 when the running CPU has it; strided output is written sample by sample, leaving the
// elements in between untouched for other channels.
template <int S>
void pcm16_from(const int32_t* src, int32_t n, int16_t* dst, int32_t step) {
    if (step == 1) {
#if KVO_CODEC_HAVE_AVX2_CLONE
        if (codec_simd::avx2_usable()) return pcm16_planar_avx2<S>(src, n, dst);
#endif
        for (int32_t i = 0; i < n; ++i) dst[i] = pcm16<S>(src[i]);
        return;
    }
    for (int32_t i = 0; i < n; ++i) dst[static_cast<size_t>(i) * step] = pcm16<S>(src[i]);
}

// Two channels into one interleaved 16-bit block.
template <int S>
void pcm16_stereo(const int32_t* l, const int32_t* r, int32_t n, int16_t* dst) {
    for (int32_t i = 0; i < n; ++i) {
        dst[2 * i] = pcm16<S>(l[i]);
        dst[2 * i + 1] = pcm16<S>(r[i]);
    }
}

// Converts one channel, with dst read as int16_t or int32_t according to cv.b24; step therefore
// counts samples of that type, not bytes. A null source or destination gives -1 before anything is
// written.
int32_t write_one(void* dst, const int32_t* src, int32_t n, int32_t step, const Conv& cv) {
    if (!dst || !src) return -1;
    if (cv.b24) {
        if (cv.sbr)
            aacdec_pcm24_from_sbr(src, n, static_cast<int32_t*>(dst), step);
        else
            aacdec_pcm24_from_core(src, n, static_cast<int32_t*>(dst), step);
    } else {
        if (cv.sbr)
            aacdec_pcm16_from_sbr(src, n, static_cast<int16_t*>(dst), step);
        else
            aacdec_pcm16_from_core(src, n, static_cast<int16_t*>(dst), step);
    }
    return 0;
}

// Routing position that receives decoded position p (1..9) of the frame.
int routing_of(int pos, int layout_code) {
    // Layout 9 has two pairs besides the front one. Here positions 4 and 5 take the outside
    // outputs and 8 and 9 the surround ones, the reverse of the general table below.
    if (layout_code == 9) {
        switch (pos) {
            case 4: return VQK_POS_OUTSIDE_LEFT;
            case 5: return VQK_POS_OUTSIDE_RIGHT;
            case 8: return VQK_POS_LEFT_SURROUND;
            case 9: return VQK_POS_RIGHT_SURROUND;
            default: break;
        }
    }
    switch (pos) {
        case 1: return VQK_POS_FRONT_LEFT;
        case 2: return VQK_POS_FRONT_RIGHT;
        case 3: return VQK_POS_FRONT_CENTRE;
        case 4: return VQK_POS_LEFT_SURROUND;
        case 5: return VQK_POS_RIGHT_SURROUND;
        case 6: return VQK_POS_LFE;
        // A lone position 7 uses the left surround output. In layout 11 positions 4 and 5 are
        // present as well, and 4 already owns that output, so 7 is dropped rather than overwriting
        // it.
        case 7: return layout_code == 11 ? -1 : VQK_POS_LEFT_SURROUND;
        case 8: return VQK_POS_OUTSIDE_LEFT;
        case 9: return VQK_POS_OUTSIDE_RIGHT;
        default: return -1;
    }
}

}  // namespace

void aacdec_pcm16_from_core(const int32_t* src, int32_t n, int16_t* dst, int32_t step) {
    pcm16_from<kCoreShift>(src, n, dst, step);
}
void aacdec_pcm16_from_sbr(const int32_t* src, int32_t n, int16_t* dst, int32_t step) {
    pcm16_from<kSbrShift>(src, n, dst, step);
}
void aacdec_pcm24_from_core(const int32_t* src, int32_t n, int32_t* dst, int32_t step) {
    const Conv cv{false, true};
    for (int32_t i = 0; i < n; ++i) dst[static_cast<size_t>(i) * step] = cv(src[i]);
}
void aacdec_pcm24_from_sbr(const int32_t* src, int32_t n, int32_t* dst, int32_t step) {
    const Conv cv{true, true};
    for (int32_t i = 0; i < n; ++i) dst[static_cast<size_t>(i) * step] = cv(src[i]);
}

// Converts count channels, each to its own pointer with a shared step. Any bits value other than
// 16 selects 24-bit output. A null pointer stops the loop with -1, and channels before it have
// then already been written.
int32_t aacdec_write_channels(void* const out[], const int32_t* const src[], int32_t n,
                              int32_t step, int32_t count, bool sbr, int32_t bits) {
    const Conv cv{sbr, bits != 16};
    // One pass over both channels serves 16-bit interleaved stereo, recognised by the second
    // pointer lying one sample after the first. The count test has to come first, because callers
    // may leave entries beyond count unset.
    if (count == 2 && !cv.b24 && step == 2 && src[0] && src[1] && out[0] &&
        out[1] == static_cast<int16_t*>(out[0]) + 1) {
        auto* d = static_cast<int16_t*>(out[0]);
        if (sbr)
            pcm16_stereo<kSbrShift>(src[0], src[1], n, d);
        else
            pcm16_stereo<kCoreShift>(src[0], src[1], n, d);
        return 0;
    }
    for (int32_t i = 0; i < count; ++i)
        if (write_one(out[i], src[i], n, step, cv)) return -1;
    return 0;
}

// Fills two views of the decoded channels: slots is indexed by position minus 1, list is packed in
// decoding order without the skipped ones. For row 3 (positions 3, 1, 2) channel 0 lands in
// slots[2], channel 1 in slots[0] and channel 2 in slots[1]. Slots of positions outside the row
// are not touched, so the caller clears them first. Returns the length of list, or 0 for an
// unknown row.
int32_t aacdec_map_output_channels(int32_t* first_channel, int32_t pattern, int32_t channels,
                                   int32_t* slots[9], uint32_t skip_mask, int32_t* list[8],
                                   int32_t* silence) {
    if (pattern < 0 || pattern >= 12) return 0;
    int32_t count = 0;
    for (int k = 0; k < kLayoutChannels[pattern] && k < channels; ++k) {
        const int p = kLayoutPositions[pattern][k];
        // Channel buffers lie 2048 samples apart from first_channel, whatever the actual frame
        // length.
        int32_t* array = first_channel + static_cast<size_t>(k) * 2048;
        if ((skip_mask >> (p - 1)) & 1u) {
            // A skipped position points at the silence buffer instead of null, so mixes that
            // demand all their sources still run.
            slots[p - 1] = silence;
        } else {
            slots[p - 1] = array;
            list[count++] = array;
        }
    }
    return count;
}

namespace {

// Strided output for the mixes. The value must already be clamped to the range of the output
// depth, since put merely casts it.
template <typename T>
struct Sink {
    T* p;
    int32_t step;
    void put(int32_t i, int32_t v) const { p[static_cast<size_t>(i) * step] = static_cast<T>(v); }
};

// Adds src[0] at about 0.7071 to both the left (src[1]) and the right (src[2]). The sum is not
// scaled down, so loud passages are limited by the clamp in Conv.
template <typename T>
int32_t downmix3(const DownmixSources* d, int32_t n, bool sbr, T* lo, T* ro, int32_t step) {
    const int32_t *shared = d->src[0], *l = d->src[1], *r = d->src[2];
    if (!shared || !l || !r) return -1;
    // The output type carries the depth: 4-byte elements mean 24-bit samples, 2-byte elements mean
    // 16-bit.
    const Conv cv{sbr, sizeof(T) == 4};
    const Sink<T> L{lo, step}, R{ro, step};
    for (int32_t i = 0; i < n; ++i) {
        int32_t g = g16(shared[i]);
        L.put(i, cv(wrap(static_cast<int64_t>(l[i]) + g)));
        R.put(i, cv(wrap(static_cast<int64_t>(r[i]) + g)));
    }
    return 0;
}

// Like downmix3, but with two sources shared by both sides, added together before the gain is
// applied. The second one may be null and then counts as zero; the other three are required.
template <typename T>
int32_t downmix4(const DownmixSources* d, int32_t n, bool sbr, T* lo, T* ro, int32_t step) {
    const int32_t *s1 = d->src[0], *s2 = d->src[1], *l = d->src[2], *r = d->src[3];
    if (!s1 || !l || !r) return -1;
    const Conv cv{sbr, sizeof(T) == 4};
    const Sink<T> L{lo, step}, R{ro, step};
    for (int32_t i = 0; i < n; ++i) {
        int32_t x = s2 ? wrap(static_cast<int64_t>(s1[i]) + s2[i]) : s1[i];
        int32_t g = g16(x);
        L.put(i, cv(wrap(static_cast<int64_t>(l[i]) + g)));
        R.put(i, cv(wrap(static_cast<int64_t>(r[i]) + g)));
    }
    return 0;
}

// Each side gets its front channel plus 0.7071 times the sum of centre and its own surround. With
// core samples up to 2^29 the largest sum is about 2.414 * 2^29, which still fits in 32 bits, so
// wrap changes nothing before the clamp.
template <typename T>
int32_t downmix5(const DownmixSources* d, int32_t n, bool sbr, T* lo, T* ro, int32_t step) {
    const int32_t *c = d->src[0], *l = d->src[1], *r = d->src[2], *ls = d->src[3], *rs = d->src[4];
    if (!c || !l || !r || !ls || !rs) return -1;
    const Conv cv{sbr, sizeof(T) == 4};
    const Sink<T> L{lo, step}, R{ro, step};
    for (int32_t i = 0; i < n; ++i) {
        L.put(i,
              cv(wrap(static_cast<int64_t>(l[i]) + g16(wrap(static_cast<int64_t>(c[i]) + ls[i])))));
        R.put(i,
              cv(wrap(static_cast<int64_t>(r[i]) + g16(wrap(static_cast<int64_t>(c[i]) + rs[i])))));
    }
    return 0;
}

template <typename T>
int32_t matrix_downmix(const DownmixSources* d, int32_t idx, int32_t mode, int32_t n, bool sbr,
                       T* lo, T* ro, int32_t step) {
    const int32_t *c = d->src[0], *l = d->src[1], *r = d->src[2], *ls = d->src[3], *rs = d->src[4];
    if (!c || !l || !r || !ls || !rs) return -1;
    const Conv cv{sbr, sizeof(T) == 4};
    const Sink<T> L{lo, step}, R{ro, step};
    const bool pseudo = mode == 2;
    // Masking with 3 keeps any index inside the four-entry tables.
    const int32_t A = kSurroundGain[idx & 3];
    const int32_t N = kNorm[pseudo ? 1 : 0][idx & 3];
    for (int32_t i = 0; i < n; ++i) {
        int32_t cc = q31(c[i], kCentreGain);
        int32_t lv, rv;
        if (pseudo) {
            // In mode 2 both surrounds are summed and enter the two sides with opposite signs,
            // subtracted on the left and added on the right.
            int32_t t = q31(wrap(static_cast<int64_t>(ls[i]) + rs[i]), A);
            lv = wrap(static_cast<int64_t>(l[i]) + cc - t);
            rv = wrap(static_cast<int64_t>(r[i]) + cc + t);
        } else {
            lv = wrap(static_cast<int64_t>(l[i]) + cc + q31(ls[i], A));
            rv = wrap(static_cast<int64_t>(r[i]) + cc + q31(rs[i], A));
        }
        L.put(i, cv(q31(lv, N)));
        R.put(i, cv(q31(rv, N)));
    }
    return 0;
}

// The writer of the output bit depth.
enum class Mix { k3, k4, k5, kMatrix };
// Casts the untyped outputs to the type of the bit depth and calls the matching writer. Only the
// matrix mix uses idx and mode; the other kinds ignore them.
int32_t downmix(Mix kind, const DownmixSources& d, int32_t idx, int32_t mode, int32_t n, bool sbr,
                bool b24, void* lo, void* ro, int32_t step) {
    if (b24) {
        auto* l = static_cast<int32_t*>(lo);
        auto* r = static_cast<int32_t*>(ro);
        switch (kind) {
            case Mix::k3: return aacdec_downmix3_pcm24(&d, n, sbr, l, r, step);
            case Mix::k4: return aacdec_downmix4_pcm24(&d, n, sbr, l, r, step);
            case Mix::k5: return aacdec_downmix5_pcm24(&d, n, sbr, l, r, step);
            case Mix::kMatrix:
                return aacdec_matrix_downmix_pcm24(&d, idx, mode, n, sbr, l, r, step);
        }
        return -1;
    }
    auto* l = static_cast<int16_t*>(lo);
    auto* r = static_cast<int16_t*>(ro);
    switch (kind) {
        case Mix::k3: return aacdec_downmix3_pcm16(&d, n, sbr, l, r, step);
        case Mix::k4: return aacdec_downmix4_pcm16(&d, n, sbr, l, r, step);
        case Mix::k5: return aacdec_downmix5_pcm16(&d, n, sbr, l, r, step);
        case Mix::kMatrix: return aacdec_matrix_downmix_pcm16(&d, idx, mode, n, sbr, l, r, step);
    }
    return -1;
}

}  // namespace

int32_t aacdec_downmix3_pcm16(const DownmixSources* d, int32_t n, bool sbr, int16_t* lo,
                              int16_t* ro, int32_t step) {
    return downmix3(d, n, sbr, lo, ro, step);
}
int32_t aacdec_downmix3_pcm24(const DownmixSources* d, int32_t n, bool sbr, int32_t* lo,
                              int32_t* ro, int32_t step) {
    return downmix3(d, n, sbr, lo, ro, step);
}
int32_t aacdec_downmix4_pcm16(const DownmixSources* d, int32_t n, bool sbr, int16_t* lo,
                              int16_t* ro, int32_t step) {
    return downmix4(d, n, sbr, lo, ro, step);
}
int32_t aacdec_downmix4_pcm24(const DownmixSources* d, int32_t n, bool sbr, int32_t* lo,
                              int32_t* ro, int32_t step) {
    return downmix4(d, n, sbr, lo, ro, step);
}
int32_t aacdec_downmix5_pcm16(const DownmixSources* d, int32_t n, bool sbr, int16_t* lo,
                              int16_t* ro, int32_t step) {
    return downmix5(d, n, sbr, lo, ro, step);
}
int32_t aacdec_downmix5_pcm24(const DownmixSources* d, int32_t n, bool sbr, int32_t* lo,
                              int32_t* ro, int32_t step) {
    return downmix5(d, n, sbr, lo, ro, step);
}
int32_t aacdec_matrix_downmix_pcm16(const DownmixSources* d, int32_t idx, int32_t mode, int32_t n,
                                    bool sbr, int16_t* lo, int16_t* ro, int32_t step) {
    return matrix_downmix(d, idx, mode, n, sbr, lo, ro, step);
}
int32_t aacdec_matrix_downmix_pcm24(const DownmixSources* d, int32_t idx, int32_t mode, int32_t n,
                                    bool sbr, int32_t* lo, int32_t* ro, int32_t step) {
    return matrix_downmix(d, idx, mode, n, sbr, lo, ro, step);
}

// Writes one decoded frame to the outputs in route, which is indexed by routing position. With
// limit2 the channels are folded into front left and front right; otherwise each goes to its own
// output. Returns 0, or -1 for an unknown layout or a missing pointer.
int32_t aacdec_write_pcm(State* s, void* const route[8], int32_t step, bool sbr, bool limit2,
                         int32_t bits) {
    // SBR doubles the samples per channel: 1024 becomes 2048.
    const int32_t n = s->frame_length * (sbr ? 2 : 1);
    const int row = s->layout_row;
    if (row < 0 || row >= 12) return -1;
    const int code = s->layout_code;
    const bool b24 = bits != 16;
    // A parametric-stereo frame carries one core channel and delivers two.
    const int delivered = s->frame_channels + (s->ps_present ? 1 : 0);

    // The position map is kept from frame to frame and rebuilt when the layout row changes, when
    // it is still empty, or whenever channels are skipped.
    if (s->output_pattern != row || s->channel_list_count == 0 || s->skipped_channels) {
        for (auto& p : s->pos_slots) p = nullptr;
        for (auto& p : s->channel_list) p = nullptr;
        // The silence buffer is allocated once, on the first frame with skipped channels, and then
        // reused. Without it the map could not fill the skipped slots, so a failed allocation ends
        // the call.
        if (s->skipped_channels && !s->silence) {
            // Sized for the longest frame: twice the longest frame length.
            size_t bytes = static_cast<size_t>(2 * 1024) * sizeof(int32_t);
            if (!s->mem || !s->mem->alloc) return -1;
            s->silence = static_cast<int32_t*>(s->mem->alloc(bytes));
            if (!s->silence) return -1;
            if (s->mem->memset)
                s->mem->memset(s->silence, 0, bytes);
            else
                std::fill(s->silence, s->silence + 2 * 1024, 0);
        }
        s->channel_list_count =
            aacdec_map_output_channels(s->spectrum[0], row, delivered, s->pos_slots, s->skip_mask,
                                       s->channel_list, s->silence);
        s->output_pattern = row;
    }
    int32_t* const* P = s->pos_slots;  // P[p - 1] = position p

    if (limit2) {
        void* lo = route[VQK_POS_FRONT_LEFT];
        void* ro = route[VQK_POS_FRONT_RIGHT];
        if (!lo || !ro) return -1;
        // The defaults serve the mixes that take no index or mode, so just the matrix case has to
        // pass them.
        auto mix = [&](Mix kind, const DownmixSources& d, int32_t idx = 0, int32_t mode = 1) {
            return downmix(kind, d, idx, mode, n, sbr, b24, lo, ro, step);
        };
        // When skipping leaves exactly positions 1, 2 and 3, they are mixed as a three-channel
        // layout. Sending them through the matrix mix would lower their level to make room for
        // surrounds that are silent.
        if (s->skipped_channels && s->channel_list_count == 3 && P[0] && P[1] && P[2] &&
            P[0] != s->silence && P[1] != s->silence && P[2] != s->silence) {
            return mix(Mix::k3, {{P[2], P[0], P[1]}});
        }
        switch (code) {
            case 0: {
                // The single channel at position 3 feeds both sides if mono_to_stereo is set;
                // otherwise the count is 1 and the right output is not written.
                const int32_t* src[2] = {P[2], P[2]};
                void* out[2] = {lo, ro};
                return aacdec_write_channels(out, src, n, step, s->mono_to_stereo ? 2 : 1, sbr,
                                             bits);
            }
            case 1:
            case 2: {
                const int32_t* src[2] = {P[0], P[1]};
                void* out[2] = {lo, ro};
                return aacdec_write_channels(out, src, n, step, 2, sbr, bits);
            }
            case 3: return mix(Mix::k3, {{P[2], P[0], P[1]}});
            // Position 7 takes the place of the centre, so it is shared equally by both sides.
            case 4: return mix(Mix::k3, {{P[6], P[0], P[1]}});
            case 5: return mix(Mix::k4, {{P[2], P[6], P[0], P[1]}});
            // Positions 4 and 5 are summed and shared by both sides, so their left-right
            // separation is lost here.
            case 6: return mix(Mix::k4, {{P[3], P[4], P[0], P[1]}});
            case 7:
            case 8:
            case 9:
            case 11: {
                // Positions 1 to 5 make up the mix. What layouts 8, 9 and 11 carry beyond them,
                // positions 6 to 9, does not reach the stereo output.
                const DownmixSources d{{P[2], P[0], P[1], P[3], P[4]}};
                int32_t idx = 0, pseudo = 0;
                // A nonzero result means idx and pseudo have been set for this stream and the
                // matrix mix applies; otherwise the fixed gains of downmix5 are used.
                if (aacdec_matrix_mixdown(s, &idx, &pseudo))
                    return mix(Mix::kMatrix, d, idx, pseudo ? 2 : 1);
                return mix(Mix::k5, d);
            }
            default: return -1;
        }
    }

    switch (code) {
        case 0: {
            const int32_t* src[2] = {P[2], P[2]};
            void* out[2] = {route[VQK_POS_FRONT_LEFT], route[VQK_POS_FRONT_RIGHT]};
            return aacdec_write_channels(out, src, n, step, s->mono_to_stereo ? 2 : 1, sbr, bits);
        }
        case 10: return -1;
        default: break;
    }
    // Every kept channel goes to the output that its position is routed to; a
    // position routed nowhere is left out.
    void* out[kMaxChannels];
    const int32_t* src[kMaxChannels];
    int32_t count = 0;
    // Both limits matter: the row says how many positions exist, and delivered how many channels
    // this frame really has.
    for (int k = 0; k < kLayoutChannels[row] && k < delivered; ++k) {
        int p = kLayoutPositions[row][k];
        if ((s->skip_mask >> (p - 1)) & 1u) continue;
        int rp = routing_of(p, code);
        void* dst = rp >= 0 ? route[rp] : nullptr;
        if (!dst) continue;
        out[count] = dst;
        src[count++] = s->spectrum[k];
    }
    // With every channel skipped or unrouted, count is 0 and the call succeeds without writing.
    return aacdec_write_channels(out, src, n, step, count, sbr, bits);
}

}  // namespace kvo::aac
