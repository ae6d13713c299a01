// MPEG audio Layer III signal path of one granule: scale factors, Huffman
// decoding, requantisation, joint stereo, reordering, alias reduction and the
// hybrid filter bank.
//
// Number formats: Huffman output sign * |x|^(4/3) in Q13; requantised spectrum
// in Q27; hybrid filter bank output in Q24 (the standard's values at unit gain).
#include <algorithm>
#include <cstring>

#include "codecs/codec_simd.h"
#include "codecs/mpa/mp3_alias.h"
#include "codecs/mpa/mp3_decoder.h"
#include "codecs/mpa/mp3_huffman.h"
#include "codecs/mpa/mp3_imdct.h"
#include "codecs/mpa/mp3_requant.h"
#include "codecs/mpa/mpa_tables.h"

namespace kvo::mpa {
namespace {

constexpr int32_t kQ27Limit = kMp3LineLimit;

inline int32_t clamp32(int64_t v, int64_t lim) {
    return int32_t(std::clamp<int64_t>(v, -lim, lim));
}

// |x|^(4/3) in Q13 for an escaped magnitude.
inline int32_t pow43_escaped(uint32_t x) {
    if (x <= 1024) return kL3Pow43[x] >> 4;
    const uint32_t i = x >> 3;
    return kL3Pow43[i] + ((kL3Pow43[i + 1] - kL3Pow43[i]) >> 3) * int32_t(x & 7);
}

inline int32_t mulq30(int32_t f, int32_t v) { return int32_t((int64_t(f) * v) >> 30); }

// 9-point DCT-II, X[m] = sum_k x[k] cos(pi m (2k+1) / 18), folded around x[4].
__attribute__((always_inline)) inline void dct2_9(const int64_t* x, int64_t* out) {
    int64_t s[4], t[4];
    for (int k = 0; k < 4; ++k) {
        s[k] = x[k] + x[8 - k];
        t[k] = x[k] - x[8 - k];
    }
    for (int m = 0; m < 9; ++m) {
        const int32_t* c = kL3Dct9[m];
        const int64_t* v = (m & 1) ? t : s;
        int64_t acc = v[0] * c[0] + v[1] * c[1] + v[2] * c[2] + v[3] * c[3];
        if (!(m & 1)) acc += (m & 2) ? -(x[4] << 24) : (x[4] << 24);
        out[m] = acc >> 24;
    }
}

// 18-point DCT-IV, y[m] = sum_k in[k] cos(pi (2m+1)(2k+1) / 72): weights
// 2cos((2k+1) pi / 72), an 18-point DCT-II (even half: 9-point DCT-II of the
// folded sums; odd half: a 9-point DCT-IV of the folded differences, done the
// same way), then y[m] = W[m] - y[m-1].
__attribute__((always_inline)) inline void dct4_18(const int32_t* in, int64_t* y) {
    int64_t a[9], d[9], e[9], w[9];
    for (int k = 0; k < 9; ++k) {
        const int64_t lo = (int64_t(in[k]) * kL3Dct18Weight[k]) >> 24;
        const int64_t hi = (int64_t(in[17 - k]) * kL3Dct18Weight[17 - k]) >> 24;
        a[k] = lo + hi;
        d[k] = ((lo - hi) * kL3Dct9Weight[k]) >> 24;
    }
    dct2_9(a, e);
    dct2_9(d, w);
    int64_t odd = w[0] >> 1;
    int64_t W[18];
    for (int m = 0; m < 9; ++m) {
        if (m) odd = w[m] - odd;
        W[2 * m] = e[m];
        W[2 * m + 1] = odd;
    }
    int64_t prev = W[0] >> 1;
    y[0] = prev;
    for (int m = 1; m < 18; ++m) {
        prev = W[m] - prev;
        y[m] = prev;
    }
}

// sign * |x|^(4/3) in Q13 of the values below 16 (x | 16: negative).
struct Pow43Signed {
    int32_t v[32];
    Pow43Signed() {
        for (int x = 0; x < 16; ++x) {
            v[x] = kL3Pow43Small[x];
            v[16 + x] = -kL3Pow43Small[x];
        }
    }
};
const Pow43Signed kPow43SignedTable;
const int32_t* const kPow43Signed = kPow43SignedTable.v;

constexpr int32_t kInvSqrt2 = 0x5A82799A;  // Q31

inline void ms_lines(int32_t* l, int32_t* r, int from, int to) {
    for (int i = from; i < to; ++i) {
        const int64_t a = l[i], b = r[i];
        l[i] = clamp32(((a + b) * kInvSqrt2) >> 31, kQ27Limit);
        r[i] = clamp32(((a - b) * kInvSqrt2) >> 31, kQ27Limit);
    }
}

}  // namespace

void Mp3Decoder::read_scalefactors(int gr, int ch) {
    const Mp3GranuleInfo& g = gi[gr][ch];
    uint8_t* sf = scalefac[ch];
    const bool short_blocks = g.window_switching && g.block_type == 2;
    if (ch == 1) std::memset(is_illegal, 7, sizeof(is_illegal));
    if (hdr.version == 1) {
        const int s1 = kL3Slen[g.scalefac_compress][0];
        const int s2 = kL3Slen[g.scalefac_compress][1];
        if (short_blocks) {
            int k = 0;
            if (g.mixed) {
                for (; k < 8; ++k) sf[k] = uint8_t(get(s1));
                for (int b = 3; b < 12; ++b)
                    for (int w = 0; w < 3; ++w) sf[k++] = uint8_t(get(b < 6 ? s1 : s2));
            } else {
                for (int b = 0; b < 12; ++b)
                    for (int w = 0; w < 3; ++w) sf[k++] = uint8_t(get(b < 6 ? s1 : s2));
            }
            sf[k] = sf[k + 1] = sf[k + 2] = 0;
        } else {
            static constexpr int kGroup[5] = {0, 6, 11, 16, 21};
            for (int grp = 0; grp < 4; ++grp) {
                const bool reuse = gr == 1 && ((scfsi[ch] >> (3 - grp)) & 1);
                const int n = grp < 2 ? s1 : s2;
                for (int b = kGroup[grp]; b < kGroup[grp + 1]; ++b)
                    if (!reuse) sf[b] = uint8_t(get(n));
            }
            sf[21] = 0;
        }
        return;
    }
    // MPEG-2 / 2.5: four partitions sized by scalefac_compress.
    std::memset(sf, 0, 40);
    int slen[4];
    int row;
    const int sfc = g.scalefac_compress;
    const bool intensity_right = ch == 1 && hdr.mode == 1 && (hdr.mode_ext & 1);
    if (intensity_right) {
        const int isc = sfc >> 1;
        if (isc < 180) {
            slen[0] = isc / 36;
            slen[1] = (isc % 36) / 6;
            slen[2] = isc % 6;
            slen[3] = 0;
            row = 3;
        } else if (isc < 244) {
            const int x = isc - 180;
            slen[0] = x / 16;
            slen[1] = (x % 16) / 4;
            slen[2] = x % 4;
            slen[3] = 0;
            row = 4;
        } else {
            const int x = isc - 244;
            slen[0] = x / 3;
            slen[1] = x % 3;
            slen[2] = 0;
            slen[3] = 0;
            row = 5;
        }
    } else if (sfc < 400) {
        slen[0] = (sfc >> 4) / 5;
        slen[1] = (sfc >> 4) % 5;
        slen[2] = (sfc & 15) >> 2;
        slen[3] = sfc & 3;
        row = 0;
    } else if (sfc < 500) {
        const int x = sfc - 400;
        slen[0] = (x >> 2) / 5;
        slen[1] = (x >> 2) % 5;
        slen[2] = x & 3;
        slen[3] = 0;
        row = 1;
    } else {
        const int x = sfc - 500;
        slen[0] = x / 3;
        slen[1] = x % 3;
        slen[2] = 0;
        slen[3] = 0;
        row = 2;
        gi[gr][ch].preflag = 1;
    }
    const int col = short_blocks ? (g.mixed ? 2 : 1) : 0;
    int k = 0;
    for (int part = 0; part < 4; ++part) {
        for (int n = 0; n < kL3NrOfSfb[row][col][part] && k < 39; ++n, ++k) {
            sf[k] = uint8_t(get(slen[part]));
            if (intensity_right) is_illegal[k] = uint8_t((1 << slen[part]) - 1);
        }
    }
}

int32_t Mp3Decoder::huffman(int gr, int ch, uint64_t end) {
    const Mp3GranuleInfo& g = gi[gr][ch];
    int32_t* x = xr[ch];
    const uint16_t* lb = kL3BandLong[hdr.sfi];
    const int bv_end = std::min(2 * g.big_values, 576);
    int r1, r2;
    if (g.window_switching && g.block_type == 2) {
        r1 = hdr.sfi == 8 ? 72 : 36;
        r2 = 576;
    } else {
        r1 = lb[std::min(g.region0_count + 1, 22)];
        r2 = lb[std::min(g.region0_count + g.region1_count + 2, 22)];
    }
    r1 = std::min(r1, bv_end);
    r2 = std::min(std::max(r2, r1), bv_end);
    const int limits[3] = {r1, r2, bv_end};
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        const int limit = limits[region];
        const int ts = g.table_select[region];
        const int rb = kL3HuffRootBits[ts];
        if (rb == 0) {
            for (; i < limit; ++i) x[i] = 0;
            continue;
        }
        const uint32_t* tree = kL3HuffTree + kL3HuffStart[ts];
        const uint32_t* flat = mp3_huff_flat(ts);
        const int linbits = kL3Linbits[ts];
        while (i < limit) {
            if (rd_bits > end) {
                for (; i < limit; ++i) x[i] = 0;
                break;
            }
            // Common case first: the code and its sign bits are found by one
            // look-up of the flat table and no value escapes. The pairs are
            // read from one window of the main data (57 bits or more) while
            // it holds the table's width, without reloading it per pair.
            uint64_t w = ring_bits(rd_bits);
            int left = 64 - int(rd_bits & 7);
            bool walk = false;
            const uint32_t slow = kMp3HuffFound | (linbits ? kMp3HuffFifteen : 0);
            for (;;) {
                const uint32_t e = flat[w >> (64 - kMp3HuffFlatBits)];
                if ((e & slow) != kMp3HuffFound) {
                    walk = true;
                    break;
                }
                x[i] = kPow43Signed[mp3_huff_signed(e, 0)];
                x[i + 1] = kPow43Signed[mp3_huff_signed(e, 1)];
                i += 2;
                const int used = mp3_huff_all_bits(e);
                skip(used);
                w <<= used;
                left -= used;
                if (i >= limit || rd_bits > end || left < kMp3HuffFlatBits) break;
            }
            if (!walk) continue;
            // A longer code, or an escape: walk the tree from its root.
            uint32_t e = tree[peek(rb)];
            int bits = rb;
            while (!(e & 0x80000000u)) {
                skip(bits);
                bits = int((e >> 24) & 0x7F);
                e = kL3HuffTree[(e & 0xFFFFFF) + peek(bits)];
            }
            skip(int((e >> 16) & 0xFF));
            for (int k = 0; k < 2; ++k) {
                uint32_t v = k == 0 ? (e >> 8) & 0xFF : e & 0xFF;
                int32_t q;
                if (v == 15 && linbits) {
                    v += get(linbits);
                    q = pow43_escaped(v);
                } else {
                    q = kL3Pow43Small[v];
                }
                if (v && get(1)) q = -q;
                x[i++] = q;
            }
        }
    }
    // count1 region: quadruples of 0 / +-1 while bits remain.
    while (i + 4 <= 576 && rd_bits < end) {
        uint32_t flags;
        if (g.count1table == 0) {
            if (peek(1)) {
                skip(1);
                flags = 0;
            } else {
                const uint16_t e = kL3Count1A[peek(7) & 63];
                skip(e & 0xFF);
                flags = (e >> 8) & 15;
            }
        } else {
            flags = ~get(4) & 15;
        }
        // The sign bits of the non-zero values, first value first, without
        // branches (at most four bits).
        const uint32_t ahead = peek(32);
        uint32_t used = 0;
        for (int k = 3; k >= 0; --k) {
            const uint32_t nz = (flags >> k) & 1;
            const uint32_t neg = ((ahead << used) >> 31) & nz;
            used += nz;
            x[i++] = int32_t(((8192u * nz) ^ (0u - neg)) + neg);
        }
        skip(int(used));
    }
    if (rd_bits > end && i >= 4) {
        // The last quadruple ran past part2_3_length: drop it.
        i -= 4;
    }
    for (int k = i; k < 576; ++k) x[k] = 0;
    rd_bits = end;
    return i;
}

void Mp3Decoder::requantise(int gr, int ch) {
    const Mp3GranuleInfo& g = gi[gr][ch];
    int32_t* x = xr[ch];
    const uint8_t* sf = scalefac[ch];
    const uint16_t* lb = kL3BandLong[hdr.sfi];
    const uint8_t* sb = kL3BandShort[hdr.sfi];
    const int count = nonzero[ch];
    const int m = g.scalefac_scale ? 4 : 2;
    const int gg = g.global_gain - 210;
    auto apply = [&](int from, int to, int32_t e) {
        to = std::min(to, count);
        if (from >= to) return;
        const int64_t mul = kL3GainMul[e & 3];
        const int sh = 16 - (e >> 2);  // 32 - (16 + floor(e / 4)), at least 5
        if (sh >= 63) {
            for (int i = from; i < to; ++i) x[i] = 0;
            return;
        }
        // Zero lines stay zero through the product: no test per line.
        mp3_scale_lines(x + from, to - from, int32_t(mul), sh);
    };
    const bool short_blocks = g.window_switching && g.block_type == 2;
    int first_short = 0;
    int k = 0;  // scale factor index of the first short band
    if (!short_blocks) {
        for (int b = 0; b < 22 && lb[b] < count; ++b)
            apply(lb[b], lb[b + 1], gg - m * (sf[b] + (g.preflag ? kL3Pretab[b] : 0)));
        return;
    }
    if (g.mixed) {
        const int long_end = hdr.sfi == 8 ? 72 : 36;
        int b = 0;
        for (; lb[b] < long_end; ++b)
            apply(lb[b], lb[b + 1], gg - m * (sf[b] + (g.preflag ? kL3Pretab[b] : 0)));
        k = b;
        first_short = 3;
    }
    for (int b = first_short; b < 13; ++b) {
        const int w = sb[b + 1] - sb[b];
        for (int win = 0; win < 3; ++win) {
            const int start = 3 * sb[b] + win * w;
            const int32_t s = b < 12 ? sf[k + 3 * (b - first_short) + win] : 0;
            apply(start, start + w, gg - 8 * g.subblock_gain[win] - m * s);
        }
    }
}

void Mp3Decoder::stereo(int gr) {
    const int ms = hdr.mode == 1 && (hdr.mode_ext & 2);
    const int is = hdr.mode == 1 && (hdr.mode_ext & 1);
    int32_t* l = xr[0];
    int32_t* r = xr[1];
    const int n = std::max(nonzero[0], nonzero[1]);
    if (!is) {
        if (ms) ms_lines(l, r, 0, n);
        nonzero[0] = nonzero[1] = n;
        return;
    }
    const Mp3GranuleInfo& g0 = gi[gr][0];
    const Mp3GranuleInfo& g1 = gi[gr][1];
    const uint8_t* pos = scalefac[1];
    const uint16_t* lb = kL3BandLong[hdr.sfi];
    const uint8_t* sb = kL3BandShort[hdr.sfi];
    const bool lsf = hdr.version != 1;
    const int iscale = g1.scalefac_compress & 1;

    // Non-intensity lines get MS when it is on; intensity lines take position p.
    auto plain = [&](int from, int to) {
        if (ms) ms_lines(l, r, from, to);
    };
    auto intensity = [&](int from, int to, int k) {
        const int p = pos[k];
        if (p == is_illegal[k] || (!lsf && p >= 7)) {
            plain(from, to);
            return;
        }
        if (!lsf) {
            const int32_t kr = kL3IsRatio[p], kl = (1 << 30) - kr;
            for (int i = from; i < to; ++i) {
                const int32_t v = l[i];
                r[i] = mulq30(kr, v);
                l[i] = mulq30(kl, v);
            }
            return;
        }
        const int nf = ((p + 1) >> 1) * (1 + iscale);
        const int32_t f = kL3IsLsf[nf & 3] >> std::min(nf >> 2, 31);
        for (int i = from; i < to; ++i) {
            const int32_t v = l[i];
            if (p == 0) {
                r[i] = v;
            } else if (p & 1) {
                r[i] = v;
                l[i] = mulq30(f, v);
            } else {
                r[i] = mulq30(f, v);
            }
        }
    };
    auto last_nonzero = [&](int from, int to) {
        for (int i = to - 1; i >= from; --i)
            if (r[i]) return i;
        return -1;
    };
    // Long bands from the band after the last non-zero line of the right channel.
    auto long_part = [&](int end_line, int last_band, int sf_base) {
        const int ln = last_nonzero(0, std::min(end_line, nonzero[1]));
        int start = 0;
        if (ln >= 0) {
            while (lb[start + 1] <= ln) ++start;
            ++start;
        }
        if (start > last_band) {
            plain(0, end_line);
            return;
        }
        plain(0, lb[start]);
        for (int b = start; b <= last_band; ++b) {
            const int to = b == last_band ? end_line : lb[b + 1];
            if (b == 21 && lsf && start == 21) {
                // MPEG-2: band 21 carries no position of its own and takes band
                // 20's; when band 20 is below the intensity range that is
                // position 0, the right channel a copy of the left.
                for (int i = lb[b]; i < to; ++i) r[i] = l[i];
                continue;
            }
            intensity(lb[b], to, sf_base + std::min(b, 20));
        }
    };

    if (!(g0.window_switching && g0.block_type == 2)) {
        long_part(576, 21, 0);
    } else {
        const int first = g0.mixed ? 3 : 0;
        const int nlong = g0.mixed ? (lsf ? 6 : 8) : 0;
        bool any_short = false;
        for (int w = 0; w < 3; ++w) {
            int hb = first - 1;
            for (int b = 12; b >= first; --b) {
                const int wd = sb[b + 1] - sb[b];
                const int s = 3 * sb[b] + w * wd;
                if (last_nonzero(s, s + wd) >= 0) {
                    hb = b;
                    break;
                }
            }
            if (hb >= first) any_short = true;
            // Band 12 takes band 11's position. When band 11 is below the
            // intensity range, MPEG-1 leaves band 12 out of it too, while
            // MPEG-2 takes position 0 there (the right channel a copy of the
            // left).
            const bool lsf_top = lsf && hb == 11;
            if (hb == 11 && !lsf) hb = 12;
            for (int b = first; b < 13; ++b) {
                const int wd = sb[b + 1] - sb[b];
                const int s = 3 * sb[b] + w * wd;
                if (b <= hb)
                    plain(s, s + wd);
                else if (b == 12 && lsf_top)
                    for (int i = s; i < s + wd; ++i) r[i] = l[i];
                else
                    intensity(s, s + wd, nlong + 3 * (std::min(b, 11) - first) + w);
            }
        }
        if (g0.mixed) {
            const int long_end = 3 * sb[3];
            if (any_short)
                plain(0, long_end);
            else
                long_part(long_end, nlong - 1, 0);
        }
    }
    nonzero[0] = nonzero[1] = 576;
}

void Mp3Decoder::decode_granule(int gr) {
    const int nch = hdr.channels;
    for (int ch = 0; ch < nch; ++ch) {
        const uint64_t start = rd_bits;
        const uint64_t end = start + uint64_t(gi[gr][ch].part2_3_length);
        // Never decode past the main data that has really arrived.
        if (end > wr_bytes * 8) {
            std::memset(xr[ch], 0, sizeof(xr[ch]));
            std::memset(scalefac[ch], 0, sizeof(scalefac[ch]));
            nonzero[ch] = 0;
            rd_bits = wr_bytes * 8;
            continue;
        }
        read_scalefactors(gr, ch);
        if (rd_bits > end) {
            std::memset(xr[ch], 0, sizeof(xr[ch]));
            nonzero[ch] = 0;
            rd_bits = end;
            continue;
        }
        nonzero[ch] = huffman(gr, ch, end);
        requantise(gr, ch);
    }
    if (nch == 2 && hdr.mode == 1) stereo(gr);
}

void Mp3Decoder::hybrid(int gr, int ch) {
    if (!hybrid_avx2(gr, ch)) hybrid_portable(gr, ch);
}

void Mp3Decoder::hybrid_portable(int gr, int ch) { hybrid_body(gr, ch, false); }

KVO_CODEC_TARGET_AVX2 void Mp3Decoder::hybrid_avx2_impl(int gr, int ch) {
    hybrid_body(gr, ch, true);
}

bool Mp3Decoder::hybrid_avx2(int gr, int ch) {
    if (!codec_simd::avx2_usable()) return false;
    hybrid_avx2_impl(gr, ch);
    return true;
}

// Alias reduction, the inverse MDCT of each subband, windowing and overlap;
// built for the baseline processor and for AVX2 (the compiler's own vector
// forms of the same integer code). With `vec`, runs of eight long-block
// subbands on one window go through the AVX2 inverse MDCT across subbands.
__attribute__((always_inline)) inline void Mp3Decoder::hybrid_body(int gr, int ch, bool vec) {
    const Mp3GranuleInfo& g = gi[gr][ch];
    int32_t* x = xr[ch];
    const int bt = g.window_switching ? g.block_type : 0;
    const bool mixed = bt == 2 && g.mixed;
    const int count = std::min(nonzero[ch], 576);
    const int nz_sb = std::min((count + 17) / 18, 32);

    // Alias reduction between long-block subbands.
    int boundaries = 0;
    if (bt != 2)
        boundaries = std::min(nz_sb, 31);
    else if (mixed)
        boundaries = hdr.sfi == 8 ? 3 : 1;
    if (vec)
        mp3_alias_reduce(x, boundaries);
    else
        mp3_alias_reduce_portable(x, boundaries);

    // Short blocks: windows interleaved line by line (w0, w1, w2 of each line).
    if (bt == 2) {
        const uint8_t* sb = kL3BandShort[hdr.sfi];
        const int first = mixed ? 3 : 0;
        int32_t tmp[576];
        for (int b = first; b < 13; ++b) {
            const int w = sb[b + 1] - sb[b];
            const int base = 3 * sb[b];
            for (int win = 0; win < 3; ++win)
                for (int i = 0; i < w; ++i) tmp[base + 3 * i + win] = x[base + win * w + i];
        }
        std::memcpy(x + 3 * sb[first], tmp + 3 * sb[first],
                    sizeof(int32_t) * (576 - 3 * sb[first]));
    }

    const int long_sb = bt == 2 ? (mixed ? (hdr.sfi == 8 ? 4 : 2) : 0) : 32;
    // The mixed-block flag puts the two lowest subbands on the normal window,
    // whatever the block type (start and stop blocks included).
    const bool low_normal = g.window_switching && g.mixed;
    const int32_t* win_long = kL3WinLong[mixed ? 0 : bt];
    int32_t(*tb)[32] = tbuf[ch];
    int32_t(*ovt)[32] = overlap[ch];
    for (int s = 0; s < 32; ++s) {
        const int32_t* in = x + 18 * s;
        if (vec && (s & 7) == 0 && s + 8 <= long_sb && !(low_normal && s < 2) &&
            mp3_imdct36_x8_avx2(in, win_long, ovt, tb, s)) {
            s += 7;
            continue;
        }
        // Odd subbands negate their odd time samples (frequency inversion).
        const uint32_t odd_mask = (s & 1) ? ~0u : 0u;
        auto flip = [odd_mask](int32_t v) { return int32_t((uint32_t(v) ^ odd_mask) - odd_mask); };
        int32_t any = 0;
        for (int k = 0; k < 18; ++k) any |= in[k];
        if (!any) {
            for (int t = 0; t < 18; t += 2) {
                tb[t][s] = ovt[t][s];
                tb[t + 1][s] = flip(ovt[t + 1][s]);
                ovt[t][s] = ovt[t + 1][s] = 0;
            }
            continue;
        }
        int32_t z[36];
        if (s < long_sb) {
            int64_t y[18];
            dct4_18(in, y);
            for (int m = 0; m < 18; ++m) y[m] = std::clamp<int64_t>(y[m], INT32_MIN, INT32_MAX);
            const int32_t* win = low_normal && s < 2 ? kL3WinLong[0] : win_long;
            for (int i = 0; i < 9; ++i) z[i] = int32_t((y[i + 9] * win[i]) >> 33);
            for (int i = 9; i < 27; ++i) z[i] = int32_t((-y[26 - i] * win[i]) >> 33);
            for (int i = 27; i < 36; ++i) z[i] = int32_t((-y[i - 27] * win[i]) >> 33);
        } else {
            std::memset(z, 0, sizeof(z));
            for (int w = 0; w < 3; ++w) {
                int64_t y[6];
                for (int m = 0; m < 6; ++m) {
                    int64_t acc = 0;
                    for (int k = 0; k < 6; ++k) acc += int64_t(in[3 * k + w]) * kL3Dct6[m][k];
                    y[m] = std::clamp<int64_t>(acc >> 28, INT32_MIN, INT32_MAX);
                }
                for (int i = 0; i < 12; ++i) {
                    int64_t v;
                    if (i < 3)
                        v = y[i + 3];
                    else if (i < 9)
                        v = -y[8 - i];
                    else
                        v = -y[i - 9];
                    z[6 + 6 * w + i] += int32_t((v * kL3WinShort[i]) >> 33);
                }
            }
        }
        for (int t = 0; t < 18; t += 2) {
            tb[t][s] =
                int32_t(std::clamp<int64_t>(int64_t(z[t]) + ovt[t][s], INT32_MIN, INT32_MAX));
            const int32_t v = int32_t(
                std::clamp<int64_t>(int64_t(z[t + 1]) + ovt[t + 1][s], INT32_MIN, INT32_MAX));
            tb[t + 1][s] = flip(v);
        }
        for (int t = 0; t < 18; ++t) ovt[t][s] = z[t + 18];
    }
}

}  // namespace kvo::mpa
