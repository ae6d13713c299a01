// SBR bitstream: payload with CRC-10, header, grid, delta directions,
// inverse-filtering modes, envelopes and noise floors with their
// dequantisation and uncoupling; SBR state set-up, start and resets.
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/sbr.h"

#include <algorithm>
#include <cstring>

namespace kvo::aac {

namespace {

// Bit width of the transient pointer, indexed by n_env + 1: just enough bits for the values 0 ..
// n_env. Three envelopes look up entry 4 and read 2 bits; four look up entry 5 and read 3.
constexpr uint8_t kPointerBits[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};

void mem_clear(const vqk_adec_mem_ops* mem, void* p, size_t n) {
    if (mem && mem->memset)
        mem->memset(p, 0, n);
    else
        std::memset(p, 0, n);
}

// Table index of twice the core rate, since the output runs at double rate; -1 when the doubled
// rate is not among the first 12 entries.
int rate_index_sbr(int32_t core_rate) {
    int32_t out = core_rate * 2;
    for (int i = 0; i < 12; ++i)
        if (QZ_sampRateTab[i] == out) return i;
    return -1;
}

// A difference in one of these six fields makes aacdec_sbr_parse recompute the frequency tables
// and mark the channel for reset. Changes to amp_res, the limiter or smoothing do not count.
bool header_changed(const SbrHeader& a, const SbrHeader& b) {
    return a.start_freq != b.start_freq || a.stop_freq != b.stop_freq ||
           a.freq_scale != b.freq_scale || a.alter_scale != b.alter_scale ||
           a.xover_band != b.xover_band || a.noise_bands != b.noise_bands;
}

// Starting header installed by aacdec_sbr_reset_for_rate. It does not touch count, which
// aacdec_sbr_parse tests to see whether a header has been read from the stream.
void default_header(SbrHeader* h) {
    *h = SbrHeader{};
    h->amp_res = 1;
    h->start_freq = 15;
    h->stop_freq = 6;
    h->xover_band = 0;
    h->freq_scale = 2;
    h->alter_scale = 1;
    h->noise_bands = 2;
    h->limiter_bands = 2;
    h->limiter_gains = 2;
    h->interpol_freq = 1;
    h->smoothing_mode = 1;
}

// One bit per envelope, then one per noise floor: 0 codes the values along frequency, 1 against
// the preceding envelope or floor. The grid must be parsed first, as it supplies both counts.
void dtdf(BitReader& r, SbrChannel& c, const SbrGrid& g) {
    for (int l = 0; l < g.n_env; ++l) c.dir_env[l] = static_cast<uint8_t>(r.read(1));
    for (int l = 0; l < g.n_noise; ++l) c.dir_noise[l] = static_cast<uint8_t>(r.read(1));
}

void invf(BitReader& r, SbrChannel& c, const SbrFreqTables& t) {
    for (int i = 0; i < t.n_noise; ++i) c.invf[i] = static_cast<uint8_t>(r.read(2));
}

// The flags are cleared before the test, so a frame without the flag bit does not inherit
// sinusoids from the frame before. They are indexed by high-resolution band.
void add_harmonics(BitReader& r, SbrChannel& c, const SbrFreqTables& t) {
    c.add_harmonic_flag = static_cast<uint8_t>(r.read(1));
    std::memset(c.add_harmonic, 0, sizeof c.add_harmonic);
    if (c.add_harmonic_flag)
        for (int i = 0; i < t.n_high; ++i) c.add_harmonic[i] = static_cast<uint8_t>(r.read(1));
}

// Callers pass limits within 0 .. 70 or -100 .. 100, so the narrowing to int8_t loses nothing.
int8_t clamp8(int v, int lo, int hi) { return static_cast<int8_t>(std::clamp(v, lo, hi)); }

// Rebuilds the scale-factor indices of the envelopes from Huffman deltas, along frequency or
// against the preceding envelope. The history in env_prev and g is replaced after the last
// envelope has decoded, so a return of -1 leaves it as it was.
int32_t aacdec_sbr_decode_envelope(BitReader& r, SbrChannel& c, SbrGrid& g, const SbrFreqTables& t,
                                   bool balance) {
    const int amp = g.amp_res;
    // Balance values are sent at half resolution, so the raw start value and the deltas are both
    // doubled: a raw 6 becomes index 12.
    const int delta = balance ? 2 : 1;
    // The finer amplitude step (amp 0) takes one more bit for the start value, and balance one bit
    // less than level.
    const int bits = balance ? (amp ? 5 : 6) : (amp ? 6 : 7);
    const int tbook =
        amp ? (balance ? kBookBal30T : kBookEnv30T) : (balance ? kBookBal15T : kBookEnv15T);
    const int fbook =
        amp ? (balance ? kBookBal30F : kBookEnv30F) : (balance ? kBookBal15F : kBookEnv15F);
    // The same range in either step size: 35 whole steps or 70 half steps.
    const int top = amp ? 35 : 70;
    if (g.n_env > kSbrMaxEnv || g.n_env < 1) return -1;
    for (int l = 0; l < g.n_env; ++l) {
        const int res = g.freq_res[l];
        const int nb = res ? t.n_high : t.n_low;
        if (nb <= 0 || nb > kSbrMaxBands) return -1;
        int8_t* e = c.env_idx[l];
        if (c.dir_env[l] == 0) {
            // The first band is sent raw and the later ones as differences from the band below. A
            // 6-bit level of 50 is clamped to 35, and the next delta is added to the clamped
            // value.
            int v = static_cast<int>(r.read(bits)) * delta;
            e[0] = clamp8(v, 0, top);
            for (int k = 1; k < nb; ++k) {
                int d = sbr_huff_decode(r, fbook);
                if (d == INT32_MIN) return -1;
                v = e[k - 1] + d * delta;
                e[k] = clamp8(v, 0, top);
            }
        } else {
            // The first envelope refers to the last one of the previous frame, whose resolution is
            // in freq_res_prev; later ones refer to their neighbour in this frame.
            const int8_t* p = l == 0 ? c.env_prev : c.env_idx[l - 1];
            const int pres = l == 0 ? g.freq_res_prev : g.freq_res[l - 1];
            for (int k = 0; k < nb; ++k) {
                int ref;
                if (res == pres) {
                    ref = p[k];
                } else if (res) {
                    // High band after a low-resolution envelope: the low band holding its start.
                    int i = 0;
                    while (i + 1 < t.n_low && t.low[i + 1] <= t.high[k]) ++i;
                    // With low borders 10, 14, 18 and a high band starting at 16, the search stops
                    // at i = 1, so p[1] is the reference.
                    ref = p[i];
                } else {
                    // Low band after a high-resolution envelope: the reference is the high band
                    // starting at the same subband, or 0 if there is none.
                    int i = 0;
                    while (i < t.n_high && t.high[i] != t.low[k]) ++i;
                    ref = i < t.n_high ? p[i] : 0;
                }
                int d = sbr_huff_decode(r, tbook);
                if (d == INT32_MIN) return -1;
                e[k] = clamp8(ref + d * delta, 0, top);
            }
        }
    }
    const int last = g.n_env - 1;
    const int nb_last = g.freq_res[last] ? t.n_high : t.n_low;
    // Cleared in full before the copy, so entries past the last envelope's band count read as zero
    // and not as values of an older, wider envelope.
    std::memset(c.env_prev, 0, sizeof c.env_prev);
    std::memcpy(c.env_prev, c.env_idx[last], static_cast<size_t>(nb_last));
    // Set here and not by the grid parser, because the time deltas above still need the previous
    // frame's resolution.
    g.freq_res_prev = g.freq_res[last];
    g.n_env_prev = g.n_env;
    return 0;
}

// The same scheme for the noise floors, without resolution changes: a floor has t.n_noise bands,
// so time deltas pair band k with band k. Delta coding along frequency borrows the envelope's 3 dB
// books, while time deltas have their own.
int32_t aacdec_sbr_decode_noise(BitReader& r, SbrChannel& c, SbrGrid& g, const SbrFreqTables& t,
                                bool balance) {
    const int delta = balance ? 2 : 1;
    const int nq = t.n_noise;
    if (nq < 1 || nq > kSbrMaxNoiseBands) return -1;
    for (int l = 0; l < g.n_noise; ++l) {
        int8_t* q = c.noise_idx[l];
        if (c.dir_noise[l] == 0) {
            int v = static_cast<int>(r.read(5)) * delta;
            q[0] = clamp8(v, -100, 100);
            for (int k = 1; k < nq; ++k) {
                int d = sbr_huff_decode(r, balance ? kBookBal30F : kBookEnv30F);
                if (d == INT32_MIN) return -1;
                q[k] = clamp8(q[k - 1] + d * delta, -100, 100);
            }
        } else {
            const int8_t* p = l == 0 ? c.noise_prev : c.noise_idx[l - 1];
            for (int k = 0; k < nq; ++k) {
                int d = sbr_huff_decode(r, balance ? kBookNoiseBalT : kBookNoiseT);
                if (d == INT32_MIN) return -1;
                q[k] = clamp8(p[k] + d * delta, -100, 100);
            }
        }
    }
    // The last floor becomes the reference for the next frame's first time delta. The grid parser
    // sets n_noise to 1 or 2, so the index is valid.
    std::memcpy(c.noise_prev, c.noise_idx[g.n_noise - 1], sizeof c.noise_prev);
    g.n_noise_prev = g.n_noise;
    return 0;
}

// Turns indices into block floating point: one exponent per envelope, taken from its largest
// index, and mantissas shifted down by their distance from it.
void dequant_envelope(const SbrChannel& c, const SbrGrid& g, const SbrFreqTables& t,
                      SbrDequant* d) {
    for (int l = 0; l < g.n_env; ++l) {
        const int nb = g.freq_res[l] ? t.n_high : t.n_low;
        int m = 0;
        for (int k = 0; k < nb; ++k) m = std::max<int>(m, c.env_idx[l][k]);
        if (g.amp_res) {
            // Indices 10 and 7 give exponent 16 and mantissas 2^29 and 2^26; read as Q29 these are
            // 2^16 and 2^13, that is 2^(index + 6). The shift is capped at 31 because indices can
            // lie up to 35 apart.
            d->env_exp[l] = static_cast<uint8_t>(m + 6);
            for (int k = 0; k < nb; ++k)
                d->env[l][k] = 0x20000000 >> std::min(m - c.env_idx[l][k], 31);
        } else {
            // Half steps: index / 2 goes into the exponent and the odd bit picks one of two
            // mantissas. With a maximum of 10 the exponent is 11, and index 7 takes entry 27
            // shifted right by 5 - 3 = 2.
            d->env_exp[l] = static_cast<uint8_t>(m / 2 + 6);
            for (int k = 0; k < nb; ++k) {
                int e = c.env_idx[l][k];
                d->env[l][k] = QZ_sbrUncoupleTab[26 + (e & 1)] >> std::min(m / 2 - e / 2, 31);
            }
        }
    }
}

// 2^-q in Q30: q = 1 gives 0x20000000 and q = 30 gives 1. Zero and negative q saturate just below
// 1.0, and larger q vanish to 0.
int32_t noise_q30(int q) {
    if (q <= 0) return 0x3fffffff;
    if (q > 30) return 0;
    return 1 << (30 - q);
}

void dequant_noise(const SbrChannel& c, const SbrGrid& g, const SbrFreqTables& t, SbrDequant* d) {
    for (int l = 0; l < g.n_noise; ++l)
        for (int k = 0; k < t.n_noise; ++k) d->noise[l][k] = noise_q30(c.noise_idx[l][k]);
}

// Product of e and a Q30 factor, with the two lowest bits zero: 2^29 times 2^29 (one half) gives
// 2^26 after the shift down and 2^28 after the shift up.
inline int32_t unc_mul(int32_t e, int32_t t) {
    return static_cast<int32_t>(((static_cast<int64_t>(e) * t) >> 32) << 2);
}

// Splits a coupled pair: d0 comes in holding the common level and c1 the balance indices. The
// channels take mirrored table entries, cidx and 24 - cidx, so 12 gives both the same factor. d0
// must be dequantised beforehand and is overwritten.
void uncouple(const SbrChannel& c1, const SbrGrid& g, const SbrFreqTables& t, SbrDequant* d0,
              SbrDequant* d1) {
    for (int l = 0; l < g.n_env; ++l) {
        const int nb = g.freq_res[l] ? t.n_high : t.n_low;
        // The balance affects the mantissas alone, so both channels share the exponent.
        d1->env_exp[l] = d0->env_exp[l];
        for (int k = 0; k < nb; ++k) {
            int cidx = c1.env_idx[l][k];
            // Half-step indices are brought to whole steps, the unit of the table: 24 becomes 12.
            if (g.amp_res == 0) cidx /= 2;
            cidx = std::clamp(cidx, 0, 24);
            // Kept in a local because both products need the level from before d0 is overwritten.
            int32_t e = d0->env[l][k];
            d0->env[l][k] = unc_mul(e, QZ_sbrUncoupleTab[cidx]);
            d1->env[l][k] = unc_mul(e, QZ_sbrUncoupleTab[24 - cidx]);
        }
    }
    for (int l = 0; l < g.n_noise; ++l) {
        for (int k = 0; k < t.n_noise; ++k) {
            // Decoded noise indices may lie anywhere in -100 .. 100, so the clamp is what keeps
            // both table lookups in range.
            int cidx = std::clamp<int>(c1.noise_idx[l][k], 0, 24);
            int32_t q = d0->noise[l][k];
            d0->noise[l][k] = unc_mul(q, QZ_sbrUncoupleTab[cidx]);
            d1->noise[l][k] = unc_mul(q, QZ_sbrUncoupleTab[24 - cidx]);
        }
    }
}

// Reads the extended data of an element. Returns 2 when a PS extension was
// parsed, 1 otherwise.
int32_t extended_data(State* s, BitReader& r, bool allow_ps) {
    if (!r.read(1)) return 1;
    int32_t size = static_cast<int32_t>(r.read(4));
    // The size is in bytes, and 15 is an escape: the next byte is added to it, for at most 270.
    if (size == 15) size += static_cast<int32_t>(r.read(8));
    const int64_t start = r.position();
    const int64_t end = start + static_cast<int64_t>(size) * 8;
    int32_t result = 1;
    bool ps_done = false;
    // Fewer than 8 bits left cannot hold another extension and are treated as fill.
    while (end - r.position() > 7) {
        int id = static_cast<int>(r.read(2));
        if (id == 2 && allow_ps && !ps_done) {
            ps_done = true;
            int32_t used = aacdec_ps_parse(s, r, end - r.position());
            if (used < 0) break;  // ran past the extension
            if (used > 0) result = 2;
        } else {
            // Any other extension, or a second PS one: skip the whole bytes left.
            int64_t left = end - r.position();
            // With 3 bytes announced, 22 bits are left after the id; 16 are skipped and the last 6
            // end the loop.
            r.skip(left & ~int64_t{7});
        }
    }
    // Reading resumes at the announced end, however much the extensions consumed.
    r.set_position(end);
    return result;
}

// Reads one channel's data in bitstream order; the grid comes first because its counts drive the
// rest. The dequantised result goes to dq[0] whatever a is, so it must be used before the next
// element is parsed.
int32_t aacdec_sbr_parse_single_channel(State* s, BitReader& r, int a) {
    SbrState* sbr = s->sbr_state;
    SbrChannel& c = sbr->ch[a];
    SbrGrid& g = sbr->grid[a];
    const SbrFreqTables& t = sbr->tables[a];
    sbr->extra_data = static_cast<int32_t>(r.read(1));
    if (sbr->extra_data) sbr->reserved_bits = static_cast<int32_t>(r.read(4));
    if (aacdec_sbr_parse_grid(r, &g, s->frame_length == 960 ? 15 : 16, sbr->header[a].amp_res))
        return -1;
    dtdf(r, c, g);
    invf(r, c, t);
    if (aacdec_sbr_decode_envelope(r, c, g, t, false)) return -1;
    if (aacdec_sbr_decode_noise(r, c, g, t, false)) return -1;
    dequant_envelope(c, g, t, &sbr->dq[0]);
    dequant_noise(c, g, t, &sbr->dq[0]);
    add_harmonics(r, c, t);
    return extended_data(s, r, true);
}

// Reads a pair, coupled or independent. Both channels use the frequency tables of channel a, and
// their results go to dq[0] and dq[1].
int32_t aacdec_sbr_parse_channel_pair(State* s, BitReader& r, int a) {
    SbrState* sbr = s->sbr_state;
    if (a + 1 >= kSbrChannels) return -1;
    SbrChannel& c0 = sbr->ch[a];
    SbrChannel& c1 = sbr->ch[a + 1];
    SbrGrid& g0 = sbr->grid[a];
    SbrGrid& g1 = sbr->grid[a + 1];
    const SbrFreqTables& t = sbr->tables[a];
    const int slots = s->frame_length == 960 ? 15 : 16;
    const int amp = sbr->header[a].amp_res;
    sbr->extra_data = static_cast<int32_t>(r.read(1));
    // Twice the reserved bits of a single channel.
    if (sbr->extra_data) sbr->reserved_bits = static_cast<int32_t>(r.read(8));
    sbr->coupling = static_cast<int32_t>(r.read(1));
    if (sbr->coupling) {
        if (aacdec_sbr_parse_grid(r, &g0, slots, amp)) return -1;
        // The second channel takes the grid, keeping its own history fields.
        uint8_t n_env_prev = g1.n_env_prev, n_noise_prev = g1.n_noise_prev,
                res_prev = g1.freq_res_prev;
        g1 = g0;
        g1.n_env_prev = n_env_prev;
        g1.n_noise_prev = n_noise_prev;
        g1.freq_res_prev = res_prev;
        dtdf(r, c0, g0);
        dtdf(r, c1, g1);
        invf(r, c0, t);
        // A coupled pair sends one set of inverse-filtering modes, which the second channel
        // shares.
        std::memcpy(c1.invf, c0.invf, sizeof c1.invf);
        if (aacdec_sbr_decode_envelope(r, c0, g0, t, false) ||
            aacdec_sbr_decode_noise(r, c0, g0, t, false))
            return -1;
        // The second channel carries balance values here, in their own books and step. Its indices
        // are not dequantised but go straight to uncouple.
        if (aacdec_sbr_decode_envelope(r, c1, g1, t, true) ||
            aacdec_sbr_decode_noise(r, c1, g1, t, true))
            return -1;
        dequant_envelope(c0, g0, t, &sbr->dq[0]);
        dequant_noise(c0, g0, t, &sbr->dq[0]);
        uncouple(c1, g0, t, &sbr->dq[0], &sbr->dq[1]);
    } else {
        if (aacdec_sbr_parse_grid(r, &g0, slots, amp) || aacdec_sbr_parse_grid(r, &g1, slots, amp))
            return -1;
        dtdf(r, c0, g0);
        dtdf(r, c1, g1);
        invf(r, c0, t);
        invf(r, c1, t);
        // Independent channels send both envelope sets before both noise sets, whereas a coupled
        // pair finishes one channel before the other.
        if (aacdec_sbr_decode_envelope(r, c0, g0, t, false) ||
            aacdec_sbr_decode_envelope(r, c1, g1, t, false))
            return -1;
        if (aacdec_sbr_decode_noise(r, c0, g0, t, false) ||
            aacdec_sbr_decode_noise(r, c1, g1, t, false))
            return -1;
        dequant_envelope(c0, g0, t, &sbr->dq[0]);
        dequant_noise(c0, g0, t, &sbr->dq[0]);
        dequant_envelope(c1, g1, t, &sbr->dq[1]);
        dequant_noise(c1, g1, t, &sbr->dq[1]);
    }
    add_harmonics(r, c0, t);
    add_harmonics(r, c1, t);
    // Parametric stereo is refused here, since it makes two channels out of one.
    extended_data(s, r, false);
    return 0;
}

}  // namespace

// Canonical Huffman decoding, one bit at a time over a 32-bit peek. The reader advances when a
// code matches; INT32_MIN means that none did.
int32_t sbr_huff_decode(BitReader& r, int book) {
    const HuffInfo& info = QZ_huffTabSBRInfo[book];
    uint32_t bits = r.peek32();
    int32_t code = 0, first = 0, index = info.offset;
    for (int len = 1; len <= info.max_len; ++len) {
        code |= static_cast<int32_t>((bits >> (32 - len)) & 1u);
        int32_t count = info.count[len - 1];
        // first is the lowest code of this length and index the position of its symbol, so code -
        // first counts into the symbols of that length.
        if (code - first < count) {
            r.skip(len);
            return QZ_huffTabSBR[index + code - first];
        }
        index += count;
        // With counts 1, 1, 2 the bits 110 fail at lengths 1 and 2, first going 0, 2, 6; at length
        // 3 code - first is 0 and the third symbol is returned.
        first = (first + count) << 1;
        code <<= 1;
    }
    return INT32_MIN;
}

// CRC over the next bits, most significant first, from a zero register. The reader is taken by
// value, so the caller's position does not move and the same bits can then be parsed.
uint16_t sbr_crc10(BitReader r, int64_t bits) {
    uint32_t crc = 0;
    auto step = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            uint32_t in = (value >> i) & 1u;
            uint32_t top = (crc >> 9) & 1u;
            crc = (crc << 1) & 0x3FF;
            if (top ^ in) crc ^= 0x233;
        }
    };
    while (bits >= 16) {
        step(r.read(16), 16);
        bits -= 16;
    }
    if (bits > 0) step(r.read(static_cast<int>(bits)), static_cast<int>(bits));
    return static_cast<uint16_t>(crc);
}

// Works on a copy of the old header, so count carries over.
int32_t aacdec_sbr_parse_header(BitReader& r, SbrHeader* h) {
    SbrHeader n = *h;
    n.amp_res = static_cast<uint8_t>(r.read(1));
    n.start_freq = static_cast<uint8_t>(r.read(4));
    n.stop_freq = static_cast<uint8_t>(r.read(4));
    n.xover_band = static_cast<uint8_t>(r.read(3));
    n.reserved = static_cast<uint8_t>(r.read(2));
    n.extra1 = static_cast<uint8_t>(r.read(1));
    n.extra2 = static_cast<uint8_t>(r.read(1));
    if (n.extra1) {
        n.freq_scale = static_cast<uint8_t>(r.read(2));
        n.alter_scale = static_cast<uint8_t>(r.read(1));
        n.noise_bands = static_cast<uint8_t>(r.read(2));
    } else {
        // When an optional group is absent its fields return to the defaults; they do not keep the
        // previous header's values.
        n.freq_scale = 2;
        n.alter_scale = 1;
        n.noise_bands = 2;
    }
    if (n.extra2) {
        n.limiter_bands = static_cast<uint8_t>(r.read(2));
        n.limiter_gains = static_cast<uint8_t>(r.read(2));
        n.interpol_freq = static_cast<uint8_t>(r.read(1));
        n.smoothing_mode = static_cast<uint8_t>(r.read(1));
    } else {
        n.limiter_bands = 2;
        n.limiter_gains = 2;
        n.interpol_freq = 1;
        n.smoothing_mode = 1;
    }
    // A non-zero count is what lets aacdec_sbr_parse go on to channel data and aacdec_sbr_process
    // leave plain resampling.
    ++n.count;
    *h = n;
    return 0;
}

// Parses the time grid: envelope borders, resolutions and noise-floor borders. It fills a copy
// that reaches *out at the end, so a rejected grid leaves the old one in place, and the history
// fields pass through unchanged.
int32_t aacdec_sbr_parse_grid(BitReader& r, SbrGrid* out, int32_t slots, int32_t amp_res) {
    SbrGrid g = *out;
    g.frame_class = static_cast<uint8_t>(r.read(2));
    int n_env = 0;
    int lead = 0, trail = slots;
    int rel0[4] = {}, rel1[4] = {};
    int nr0 = 0, nr1 = 0;
    int pointer = 0;
    uint8_t res[5] = {};
    g.amp_res = static_cast<uint8_t>(amp_res);
    switch (g.frame_class) {
        case kFixFix: {
            n_env = 1 << r.read(2);
            if (n_env > kSbrMaxEnv) return -1;
            // A single fixed envelope uses the fine amplitude step whatever the header says.
            if (n_env == 1) g.amp_res = 0;
            uint8_t fr = static_cast<uint8_t>(r.read(1));
            for (int l = 0; l < n_env; ++l) res[l] = fr;
            // Just the inner borders are stepped, and the last envelope takes the remainder: 15
            // slots in 4 envelopes give a step of 4 and borders 0, 4, 8, 12, 15.
            nr0 = n_env - 1;
            int step = (slots + n_env / 2) / n_env;  // nearest integer of slots / n_env
            for (int i = 0; i < nr0; ++i) rel0[i] = step;
            break;
        }
        case kFixVar: {
            trail = slots + static_cast<int>(r.read(2));
            nr1 = static_cast<int>(r.read(2));
            n_env = nr1 + 1;
            // Two bits code the widths 2, 4, 6 and 8.
            for (int i = 0; i < nr1; ++i) rel1[i] = 2 * static_cast<int>(r.read(2)) + 2;
            pointer = static_cast<int>(r.read(kPointerBits[n_env + 1]));
            // With a variable trailing border the resolutions are sent from the last envelope back
            // to the first.
            for (int l = n_env - 1; l >= 0; --l) res[l] = static_cast<uint8_t>(r.read(1));
            break;
        }
        case kVarFix: {
            lead = static_cast<int>(r.read(2));
            nr0 = static_cast<int>(r.read(2));
            n_env = nr0 + 1;
            for (int i = 0; i < nr0; ++i) rel0[i] = 2 * static_cast<int>(r.read(2)) + 2;
            pointer = static_cast<int>(r.read(kPointerBits[n_env + 1]));
            for (int l = 0; l < n_env; ++l) res[l] = static_cast<uint8_t>(r.read(1));
            break;
        }
        default: {
            lead = static_cast<int>(r.read(2));
            trail = slots + static_cast<int>(r.read(2));
            nr0 = static_cast<int>(r.read(2));
            nr1 = static_cast<int>(r.read(2));
            n_env = nr0 + nr1 + 1;
            // Up to 3 + 3 + 1 = 7 envelopes can be coded, so the count is checked before it
            // indexes kPointerBits, res and tb.
            if (n_env > kSbrMaxEnv) return -1;
            for (int i = 0; i < nr0; ++i) rel0[i] = 2 * static_cast<int>(r.read(2)) + 2;
            for (int i = 0; i < nr1; ++i) rel1[i] = 2 * static_cast<int>(r.read(2)) + 2;
            pointer = static_cast<int>(r.read(kPointerBits[n_env + 1]));
            for (int l = 0; l < n_env; ++l) res[l] = static_cast<uint8_t>(r.read(1));
            break;
        }
    }
    // The pointer field can hold more than n_env: with two envelopes it has 2 bits, and 3 is
    // refused.
    if (g.frame_class != kFixFix && pointer > nr0 + nr1 + 1) return -1;
    // Time-slot borders, then QMF slots.
    int tb[6];
    tb[0] = lead;
    tb[n_env] = trail;
    // Leading widths run forward from lead, trailing ones backward from trail. Trail 18 with
    // trailing widths 4 and 6 gives borders 0, 8, 14, 18.
    for (int i = 0; i < nr0; ++i) tb[i + 1] = tb[i] + rel0[i];
    for (int i = 0; i < nr1; ++i) tb[n_env - 1 - i] = tb[n_env - i] - rel1[i];
    for (int l = 0; l <= n_env; ++l) {
        if (tb[l] < 0 || 2 * tb[l] > 2 * (slots + 3)) return -1;
        // Borders must strictly increase, which rules out empty envelopes and leading and trailing
        // runs that cross.
        if (l > 0 && tb[l] <= tb[l - 1]) return -1;
    }
    g.n_env = static_cast<uint8_t>(n_env);
    g.pointer = static_cast<uint8_t>(pointer);
    // A time slot is two QMF slots, so the largest border is 2 * (16 + 3) = 38.
    for (int l = 0; l <= n_env; ++l) g.borders[l] = static_cast<uint8_t>(2 * tb[l]);
    for (int l = 0; l < n_env; ++l) g.freq_res[l] = res[l];
    if (n_env == 1) {
        g.n_noise = 1;
        g.noise_borders[0] = g.borders[0];
        g.noise_borders[1] = g.borders[1];
    } else {
        // Envelope border at which the second noise floor starts. A pointer above 1 counts from
        // the front for kVarFix and from the back in the default case: with 4 envelopes, pointer 2
        // gives border 1 or border 3.
        int mid;
        switch (g.frame_class) {
            case kFixFix: mid = n_env / 2; break;
            case kVarFix: mid = pointer == 0 ? 1 : (pointer == 1 ? n_env - 1 : pointer - 1); break;
            default: mid = pointer > 1 ? n_env + 1 - pointer : n_env - 1; break;
        }
        if (mid <= 0 || mid >= n_env) return -1;
        g.n_noise = 2;
        g.noise_borders[0] = g.borders[0];
        g.noise_borders[1] = g.borders[mid];
        g.noise_borders[2] = g.borders[n_env];
    }
    *out = g;
    return 0;
}

// Rounded up to a multiple of 16: 100 would become 112.
size_t aacdec_sbr_state_size() { return (sizeof(SbrState) + 15) & ~size_t{15}; }

namespace {
// Must follow the clearing of the state, which would wipe both values. The reset flag makes the
// next header compute the frequency tables even if its fields have not changed.
void reset_channels(SbrState* sbr) {
    for (auto& c : sbr->ch) {
        c.reset = 1;
        c.prev_transient = -1;
    }
}
}  // namespace

// Prepares the caller's memory and attaches it to s. Both sbr and mem are kept as pointers, so
// they must stay valid for as long as the state is used.
int32_t aacdec_sbr_init(State* s, SbrState* sbr, const vqk_adec_mem_ops* mem) {
    if (!s) return kSbrErrNoState;
    if (!sbr) return -16;
    mem_clear(mem, sbr, sizeof(SbrState));
    sbr->mem = mem;
    reset_channels(sbr);
    // Attached before the parametric-stereo set-up, which is handed s alone.
    s->sbr_state = sbr;
    if (aacdec_ps_init(s)) return -23;
    return 0;
}

void aacdec_sbr_full_reset(SbrState* sbr) {
    // Saved first, because the clearing wipes the pointer along with the rest.
    const vqk_adec_mem_ops* mem = sbr->mem;
    mem_clear(mem, sbr, sizeof(SbrState));
    sbr->mem = mem;
    reset_channels(sbr);
}

// Installs the default header and its tables in all channels. The tables are computed into a
// local, so a failure changes nothing.
int32_t aacdec_sbr_reset_for_rate(SbrState* sbr, int32_t core_rate) {
    int idx = rate_index_sbr(core_rate);
    if (idx < 0 || idx > 8) return kSbrErrPayload;
    SbrHeader h;
    default_header(&h);
    SbrFreqTables t = sbr->tables[0];
    if (aacdec_sbr_calc_freq_tables(h, idx, &t)) return -1;
    sbr->rate_index = idx;
    for (int c = 0; c < kSbrChannels; ++c) {
        // These belong to the channel's previous frame and not to the new header, so they survive
        // the table copy.
        int32_t kx_prev = sbr->tables[c].kx_prev, M_prev = sbr->tables[c].M_prev;
        sbr->header[c] = h;
        sbr->tables[c] = t;
        sbr->tables[c].kx_prev = kx_prev;
        sbr->tables[c].M_prev = M_prev;
    }
    return 0;
}

int32_t aacdec_sbr_start(State* s) {
    if (!s || !s->sbr_state) return kSbrErrNoState;
    // Higher core rates are not doubled: this counts as success but does not set sbr_running.
    if (s->sample_rate > 24000) return 0;
    int32_t rc = aacdec_sbr_reset_for_rate(s->sbr_state, s->sample_rate);
    if (rc == 0) s->sbr_running = 1;
    return rc;
}

// Parses one payload for channel a. Other kinds and extension types return 0 untouched, and
// aacdec_sbr_process then merely resamples them.
int32_t aacdec_sbr_parse(State* s, const SbrPayload* p, int32_t a) {
    if (p->kind != 6 || (p->ext_type != 13 && p->ext_type != 14)) return 0;
    SbrState* sbr = s->sbr_state;
    if (a < 0 || a >= kSbrChannels) return kSbrErrTooMany;
    BitReader r(p->payload, p->bytes);
    // The payload repeats its extension type in the first 4 bits, and the two must agree.
    if (static_cast<int32_t>(r.read(4)) != p->ext_type) return kSbrErrPayload;
    if (p->ext_type == 14) {
        sbr->crc = static_cast<int32_t>(r.read(10));
        // The checksum covers what follows the 4 type bits and the 10 CRC bits, hence the 14.
        int64_t n = std::min<int64_t>(r.remaining(), static_cast<int64_t>(p->bytes) * 8 - 14);
        if (n < 0 || r.remaining() <= 0) return kSbrErrPayload;
        if (sbr_crc10(r, n) != sbr->crc) return kSbrErrPayload;
    }
    if (r.read(1)) {
        int idx = rate_index_sbr(s->sample_rate);
        if (idx < 0) return kSbrErrPayload;
        if (idx > 8) return kSbrErrLowRate;
        SbrHeader h = sbr->header[a];
        aacdec_sbr_parse_header(r, &h);
        const bool changed = header_changed(h, sbr->header[a]);
        // The tables are also rebuilt after a reset or a change of rate, even when the header
        // fields are the same.
        if (changed || sbr->ch[a].reset || idx != sbr->rate_index) {
            SbrFreqTables t = sbr->tables[a];
            // Derived into a copy: the channel keeps its last complete set on failure.
            if (aacdec_sbr_calc_freq_tables(h, idx, &t)) return kSbrErrPayload;
            sbr->tables[a] = t;
            sbr->rate_index = idx;
            if (changed) sbr->ch[a].reset = 1;
        }
        sbr->header[a] = h;
        // A pair sends one header, so the second channel takes over the header, tables and reset
        // flag.
        if (p->element_id == kCPE && a + 1 < kSbrChannels) {
            sbr->header[a + 1] = h;
            sbr->tables[a + 1] = sbr->tables[a];
            sbr->ch[a + 1].reset = sbr->ch[a].reset;
        }
    }
    // Without a header the channel data cannot be interpreted. This is no error:
    // aacdec_sbr_process tests the same count and falls back to resampling.
    if (sbr->header[a].count == 0) return 0;
    int32_t rc;
    if (p->element_id == kSCE) {
        rc = aacdec_sbr_parse_single_channel(s, r, a);
        if (rc < 0) return kSbrErrPayload;
        if (rc == 2) {
            // Parametric stereo needs a mono frame, so its presence in a two-channel frame rejects
            // the payload.
            if (s->frame_channels == 2) {
                s->ps_present = 0;
                return kSbrErrPayload;
            }
            s->ps_frame = 1;
        }
    } else if (p->element_id == kCPE) {
        if (aacdec_sbr_parse_channel_pair(s, r, a)) return kSbrErrPayload;
    } else {
        return kSbrErrPayload;
    }
    r.byte_align();
    if (r.overrun()) return kSbrErrPayload;  // the payload ended inside its data
    return 0;
}

}  // namespace kvo::aac
