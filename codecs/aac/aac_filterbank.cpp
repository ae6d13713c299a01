// Synthesis filterbank: fixed-point inverse MDCT (2048/256 and 1920/240) over a
// mixed-radix self-sorting FFT, windowing and overlap-add; the forward MDCT of
// 2048 points used by long-term prediction.
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/aac_filterbank_avx2.h"

#include <cstring>

namespace kvo::aac {

namespace {

inline int32_t sat32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}
// Wraps modulo 2^32. The FFT stages do not scale, so their sums may pass the 32-bit range, and
// going through unsigned keeps that defined where a plain signed sum would not be.
inline int32_t wadd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wsub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// x by a Q31 constant, saturating doubling multiply-high.
inline int32_t mulw(int32_t x, int32_t w) {
    // The one pair whose result does not fit: 2^62 >> 31 is 2^31, one above INT32_MAX.
    if (x == INT32_MIN && w == INT32_MIN) return INT32_MAX;
    return static_cast<int32_t>((static_cast<int64_t>(x) * w) >> 31);
}
// x by a Q15 table half.
inline int32_t mulq(int32_t x, int32_t t) { return sat32((static_cast<int64_t>(x) * t) >> 15); }
// High word of the 64-bit product, doubled without saturation.
inline int32_t hi2(int32_t x, int32_t w) {
    // The low bit of the result is always 0, so this can differ from mulw in the last place. For x
    // = w = 2^30 the high word is 2^28 and the result 2^29; two inputs of -2^31 give 2^30 and wrap
    // to -2^31.
    return static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<int32_t>((static_cast<int64_t>(x) * w) >> 32)) << 1);
}
// 32 x 16 multiply-high with a Q15 half.
inline int32_t hw(int32_t x, int32_t t) {
    // Shifting by 16 rather than 15 leaves half of the Q15 product, which fits 32 bits for any
    // 16-bit t. Callers must double it or count the factor of 1/2 in their scaling.
    return static_cast<int32_t>((static_cast<int64_t>(x) * t) >> 16);
}

constexpr int32_t kC72 = 0x278DDE6E;
constexpr int32_t kC144 = static_cast<int32_t>(0x98722192u);
constexpr int32_t kS72 = 0x79BC384D;
constexpr int32_t kS144 = 0x4B3C8C12;
// As a signed word this is -2^30, which mulw's division by 2^31 makes -0.5. The other constants of
// this group are read in the same Q31 scale.
constexpr int32_t kMinusHalf = static_cast<int32_t>(0xC0000000u);
constexpr int32_t kSin60 = 0x6ED9EBA1;

// x by a Q15 twiddle half: floor(x t / 2^15), saturated. Only x = -2^31 with
// t = -2^15 leaves the 32-bit range (upwards).
inline int32_t mulq_tw(int32_t x, int32_t t) {
    const int64_t v = (static_cast<int64_t>(x) * t) >> 15;
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

struct Cx {
    int32_t r, i;
};

// idx counts complex points, stored as real and imaginary words side by side. The stages count m,
// g and their table offsets in points too, hence the extra factor 2 wherever they offset a word
// pointer.
inline Cx load(const int32_t* x, int idx) { return {x[2 * idx], x[2 * idx + 1]}; }
inline void store(int32_t* y, int idx, Cx v) {
    y[2 * idx] = v.r;
    y[2 * idx + 1] = v.i;
}
inline Cx add(Cx a, Cx b) { return {wadd(a.r, b.r), wadd(a.i, b.i)}; }
inline Cx sub(Cx a, Cx b) { return {wsub(a.r, b.r), wsub(a.i, b.i)}; }
inline Cx mulw_c(Cx a, int32_t w) { return {mulw(a.r, w), mulw(a.i, w)}; }
// a + j b and a - j b.
inline Cx add_j(Cx a, Cx b) { return {wsub(a.r, b.i), wadd(a.i, b.r)}; }
inline Cx sub_j(Cx a, Cx b) { return {wadd(a.r, b.i), wsub(a.i, b.r)}; }

// Twiddle of the inverse direction, (y_re + j y_im)(c + j s), saturating.
inline Cx twiddle_inv(Cx y, TwiddleQ15 t) {
    // Each product is brought to 32 bits on its own and the pair is then added in 64 bits, so the
    // sum is clipped where twiddle_fwd would wrap.
    return {sat32(static_cast<int64_t>(mulq_tw(y.r, t.c)) - mulq_tw(y.i, t.s)),
            sat32(static_cast<int64_t>(mulq_tw(y.r, t.s)) + mulq_tw(y.i, t.c))};
}
// Twiddle of the forward direction, (y_re + j y_im)(c - j s), by 32 x 16
// multiply-highs doubled.
inline Cx twiddle_fwd(Cx y, TwiddleQ15 t) {
    // hw drops a bit more than mulq_tw, and doubling afterwards leaves the low bit 0. The two
    // directions therefore round differently and cannot share one routine if the words must stay
    // the same.
    return {static_cast<int32_t>(static_cast<uint32_t>(wadd(hw(y.r, t.c), hw(y.i, t.s))) * 2u),
            static_cast<int32_t>(static_cast<uint32_t>(wsub(hw(y.i, t.c), hw(y.r, t.s))) * 2u)};
}

// Radix-4 butterfly; forward selects the e^(-j) direction.
template <bool forward>
inline void bfly4(Cx a0, Cx a1, Cx a2, Cx a3, Cx* y) {
    // Outputs 1 and 3 are d02 + j d13 and d02 - j d13 in the inverse direction; forward merely
    // exchanges the two, so the sums are common to both.
    const Cx s02 = add(a0, a2), d02 = sub(a0, a2), s13 = add(a1, a3), d13 = sub(a1, a3);
    y[0] = add(s02, s13);
    y[2] = sub(s02, s13);
    y[1] = forward ? sub_j(d02, d13) : add_j(d02, d13);
    y[3] = forward ? add_j(d02, d13) : sub_j(d02, d13);
}

inline void bfly3(Cx a0, Cx a1, Cx a2, Cx* y) {
    const Cx t = add(a1, a2);
    y[0] = add(a0, t);
    // Outputs 1 and 2 share the real-weighted part a0 - (a1 + a2) / 2 and differ in the sign of j
    // sin 60 (a1 - a2), which saves half of the multiplications.
    const Cx u = add(a0, mulw_c(t, kMinusHalf));
    const Cx v = mulw_c(sub(a1, a2), kSin60);
    y[1] = add_j(u, v);
    y[2] = sub_j(u, v);
}

inline void bfly5(const Cx* a, Cx* y) {
    // Inputs 1 and 4, and 2 and 3, carry mirrored angles, so their sums meet the cosines and their
    // differences the sines. A1 and B1 then give outputs 1 and 4, and A2 and B2 outputs 2 and 3.
    const Cx s14 = add(a[1], a[4]), s23 = add(a[2], a[3]);
    const Cx d14 = sub(a[1], a[4]), d23 = sub(a[2], a[3]);
    const Cx A1 = add(a[0], add(mulw_c(s14, kC72), mulw_c(s23, kC144)));
    const Cx A2 = add(a[0], add(mulw_c(s14, kC144), mulw_c(s23, kC72)));
    const Cx B1 = add(mulw_c(d14, kS72), mulw_c(d23, kS144));
    const Cx B2 = sub(mulw_c(d14, kS144), mulw_c(d23, kS72));
    y[0] = add(add(a[0], s14), s23);
    y[1] = add_j(A1, B1);
    y[2] = add_j(A2, B2);
    y[3] = sub_j(A2, B2);
    y[4] = sub_j(A1, B1);
}

// A twiddled radix-4 stage: group p, butterfly k reads x[p 4m + r m + k] and
// writes y[q m g + p m + k]; output q >= 1 is turned by block q - 1 of tw.
template <bool forward>
inline void radix4_stage(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw) {
    // mg is a quarter of the transform length. With m = 64 and g = 2, group p = 1 reads from point
    // 256 on and writes its four outputs from points 64, 192, 320 and 448. Reads and writes
    // interleave this way, so x and y must be separate buffers.
    const int mg = m * g;
    for (int p = 0; p < g; ++p) {
        const int32_t* in = x + 2 * 4 * m * p;
        int32_t* out = y + 2 * m * p;
        for (int k = 0; k < m; ++k) {
            Cx v[4];
            bfly4<forward>(load(in, k), load(in, m + k), load(in, 2 * m + k), load(in, 3 * m + k),
                           v);
            // Output 0 needs no turn, so tw holds 3m entries. They depend on k but not on p, and
            // each group uses the same ones.
            store(out, k, v[0]);
            if (forward) {
                store(out, mg + k, twiddle_fwd(v[1], tw[k]));
                store(out, 2 * mg + k, twiddle_fwd(v[2], tw[m + k]));
                store(out, 3 * mg + k, twiddle_fwd(v[3], tw[2 * m + k]));
            } else {
                store(out, mg + k, twiddle_inv(v[1], tw[k]));
                store(out, 2 * mg + k, twiddle_inv(v[2], tw[m + k]));
                store(out, 3 * mg + k, twiddle_inv(v[3], tw[2 * m + k]));
            }
        }
    }
}

// The last radix-4 stage: g butterflies of one point, no twiddles.
template <bool forward>
inline void radix4_last(int g, const int32_t* x, int32_t* y) {
    // With m = 1 the four inputs of a butterfly are neighbours and its outputs lie g apart, which
    // leaves the spectrum in natural order without a reordering pass.
    for (int p = 0; p < g; ++p) {
        Cx v[4];
        bfly4<forward>(load(x, 4 * p), load(x, 4 * p + 1), load(x, 4 * p + 2), load(x, 4 * p + 3),
                       v);
        store(y, p, v[0]);
        store(y, g + p, v[1]);
        store(y, 2 * g + p, v[2]);
        store(y, 3 * g + p, v[3]);
    }
}

template <bool forward>
inline void radix2_stage(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw) {
    const int mg = m * g;
    for (int p = 0; p < g; ++p) {
        const int32_t* in = x + 2 * 2 * m * p;
        int32_t* out = y + 2 * m * p;
        for (int k = 0; k < m; ++k) {
            const Cx a0 = load(in, k), a1 = load(in, m + k);
            // The sum goes out unturned and just the difference is multiplied, so this stage uses
            // m table entries.
            store(out, k, add(a0, a1));
            const Cx d = sub(a0, a1);
            store(out, mg + k, forward ? twiddle_fwd(d, tw[k]) : twiddle_inv(d, tw[k]));
        }
    }
}

}  // namespace

// The stage kernels of the FFT (Stockham order, no scaling; sums wrap).
void aacdec_fft_radix2_stage(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw) {
    // The AVX2 kernel is given only an m divisible by four; other values of m, and processors
    // without AVX2, take the template.
    if ((m & 3) == 0 && aacdec_avx2_usable()) return aacdec_fft_radix2_stage_avx2(m, g, x, y, tw);
    radix2_stage<false>(m, g, x, y, tw);
}

void aacdec_fft_radix3_stage(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw) {
    const int mg = m * g;
    for (int p = 0; p < g; ++p) {
        const int32_t* in = x + 2 * 3 * m * p;
        int32_t* out = y + 2 * m * p;
        for (int k = 0; k < m; ++k) {
            Cx v[3];
            bfly3(load(in, k), load(in, m + k), load(in, 2 * m + k), v);
            store(out, k, v[0]);
            // Outputs 1 and 2 use consecutive blocks of m twiddles, so a plan must advance its
            // table by 2m after this stage.
            store(out, mg + k, twiddle_inv(v[1], tw[k]));
            store(out, 2 * mg + k, twiddle_inv(v[2], tw[m + k]));
        }
    }
}

void aacdec_fft_radix4_stage(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw) {
    if ((m & 3) == 0 && aacdec_avx2_usable()) return aacdec_fft_radix4_stage_avx2(m, g, x, y, tw);
    radix4_stage<false>(m, g, x, y, tw);
}

// m = 5 is not divisible by four and would fail the test in aacdec_fft_radix4_stage, so this entry
// goes straight to the template.
void aacdec_fft_radix4_stage_m5(int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw) {
    radix4_stage<false>(5, g, x, y, tw);
}

void aacdec_fft_radix4_last(int g, const int32_t* x, int32_t* y) { radix4_last<false>(g, x, y); }

void aacdec_fft_radix5_last(int g, const int32_t* x, int32_t* y) {
    for (int p = 0; p < g; ++p) {
        Cx a[5], v[5];
        for (int r = 0; r < 5; ++r) a[r] = load(x, 5 * p + r);
        bfly5(a, v);
        // The five outputs of butterfly p land g points apart, the radix-5 counterpart of
        // radix4_last.
        for (int q = 0; q < 5; ++q) store(y, q * g + p, v[q]);
    }
}

void aacdec_fft_fwd_radix2_stage(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw) {
    radix2_stage<true>(m, g, x, y, tw);
}

void aacdec_fft_fwd_radix4_stage(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw) {
    radix4_stage<true>(m, g, x, y, tw);
}

void aacdec_fft_fwd_radix4_last(int g, const int32_t* x, int32_t* y) { radix4_last<true>(g, x, y); }

namespace {

// The stage plans: the first stage reads the caller's array and writes the
// result buffer, the stages alternate, and with an odd number of stages the
// last one writes the result buffer. Twiddle blocks lie back to back.
void fft512(const TwiddleQ15* tw, int32_t* a, int32_t* b) {
    // In each call radix times m times g is 512: 2 x 256 x 1, 4 x 64 x 2, 4 x 16 x 8, 4 x 4 x 32,
    // then 4 x 1 x 128. g is the product of the radices already done. The stages also write to a,
    // so the input does not survive.
    aacdec_fft_radix2_stage(256, 1, a, b, tw);
    tw += 256;
    aacdec_fft_radix4_stage(64, 2, b, a, tw);
    tw += 3 * 64;
    aacdec_fft_radix4_stage(16, 8, a, b, tw);
    tw += 3 * 16;
    aacdec_fft_radix4_stage(4, 32, b, a, tw);
    aacdec_fft_radix4_last(128, a, b);
}

void fft480(const TwiddleQ15* tw, int32_t* a, int32_t* b) {
    // 480 = 2 x 3 x 4 x 4 x 5. The twiddled stages use 240, 160, 60 and 15 table entries in this
    // order, so reordering the stages would need another table.
    aacdec_fft_radix2_stage(240, 1, a, b, tw);
    tw += 240;
    aacdec_fft_radix3_stage(80, 2, b, a, tw);
    tw += 2 * 80;
    aacdec_fft_radix4_stage(20, 6, a, b, tw);
    tw += 3 * 20;
    aacdec_fft_radix4_stage_m5(24, b, a, tw);
    aacdec_fft_radix5_last(96, a, b);
}

void fft64(const TwiddleQ15* tw, int32_t* a, int32_t* b) {
    // Three stages, 4 x 4 x 4, so the result again ends in b; an even number would leave it in a.
    aacdec_fft_radix4_stage(16, 1, a, b, tw);
    tw += 3 * 16;
    aacdec_fft_radix4_stage(4, 4, b, a, tw);
    aacdec_fft_radix4_last(16, a, b);
}

void fft60(const TwiddleQ15* tw, int32_t* a, int32_t* b) {
    // 60 = 3 x 4 x 5, with g going 1, 3, 12. The twiddle blocks hold 40 and 15 entries.
    aacdec_fft_radix3_stage(20, 1, a, b, tw);
    tw += 2 * 20;
    aacdec_fft_radix4_stage_m5(3, b, a, tw);
    aacdec_fft_radix5_last(12, a, b);
}

void fft512_forward(const TwiddleQ15* tw, int32_t* a, int32_t* b) {
    // Reads the same table as fft512; the opposite direction comes from twiddle_fwd, which applies
    // the conjugate, and from the exchanged outputs of bfly4.
    aacdec_fft_fwd_radix2_stage(256, 1, a, b, tw);
    tw += 256;
    aacdec_fft_fwd_radix4_stage(64, 2, b, a, tw);
    tw += 3 * 64;
    aacdec_fft_fwd_radix4_stage(16, 8, a, b, tw);
    tw += 3 * 16;
    aacdec_fft_fwd_radix4_stage(4, 32, b, a, tw);
    aacdec_fft_fwd_radix4_last(128, a, b);
}

// Runs the inverse FFT of n points; false for a size without a plan.
bool run_fft(int32_t n, int32_t* src, int32_t* dst) {
    // Only the low 16 bits of n select the plan.
    switch (n & 0xFFFF) {
        case 512: fft512(eaac_CfftTab_512, src, dst); return true;
        case 480: fft480(eaac_CfftTab_480, src, dst); return true;
        case 64: fft64(eaac_CfftTab_64, src, dst); return true;
        case 60: fft60(eaac_CfftTab_60, src, dst); return true;
        default: return false;
    }
}

// Also the validity check of aacdec_imdct, which compares the record's table with the one returned
// here; a new size must be added to this switch as well as to fft_table and run_fft.
const TwiddleQ15* rotation_table(int32_t n) {
    switch (n) {
        case 2048: return eaac_MdctTab_2048;
        case 256: return eaac_MdctTab_256;
        case 1920: return eaac_MdctTab_1920;
        case 240: return eaac_MdctTab_240;
        default: return nullptr;
    }
}

const TwiddleQ15* fft_table(int32_t n) {
    switch (n) {
        case 512: return eaac_CfftTab_512;
        case 480: return eaac_CfftTab_480;
        case 128: return eaac_CfftTab_128;
        case 64: return eaac_CfftTab_64;
        case 60: return eaac_CfftTab_60;
        default: return nullptr;
    }
}

}  // namespace

int32_t aacdec_fft_init(aacdec_fft_rec* fft, int32_t n) {
    fft->n = n;
    if (const TwiddleQ15* t = fft_table(n)) fft->twiddles = t;
    return 0;
}

int32_t aacdec_imdct_init(aacdec_mdct_rec* mdct, int32_t n) {
    // A length not divisible by 8 leaves the record untouched and still returns 0, so the return
    // value does not tell the caller whether the size was accepted.
    if (n % 8 != 0) return 0;
    mdct->n = n;
    if (const TwiddleQ15* t = rotation_table(n)) mdct->rotation = t;
    // The N-point transform runs on N/4 complex points: 2048 uses the 512-point FFT, 1920 the 480,
    // 256 the 64 and 240 the 60.
    aacdec_fft_init(mdct->fft, n / 4);
    return 0;
}

int32_t* aacdec_fft(aacdec_fft_rec* fft, int32_t* scratch) {
    // scratch carries the input and is overwritten by the alternating stages; the result is in
    // fft->buffer, which must be set beforehand and must not overlap scratch.
    run_fft(fft->n, scratch, fft->buffer);
    return fft->buffer;
}

void aacdec_fft(int32_t n, const int32_t* src, int32_t* dst) {
    aacdec_fft_rec f{};
    aacdec_fft_init(&f, n);
    f.buffer = dst;
    aacdec_fft(&f, const_cast<int32_t*>(src));
}

void aacdec_fft_forward(const int32_t* src, int32_t* dst) {
    fft512_forward(eaac_CfftTab_512, const_cast<int32_t*>(src), dst);
}

// The data passes from in to out in the pre-rotation, back to in through the FFT, is rotated there
// in place, and is unfolded into out. The coefficients in in are therefore destroyed, and the two
// buffers must not overlap.
void aacdec_imdct(aacdec_mdct_rec* mdct, int32_t* in, int32_t* out) {
    const int32_t N = mdct->n;
    const TwiddleQ15* rot = mdct->rotation;
    // Stops before touching either buffer when the table is missing or does not belong to N.
    if (!rot || rotation_table(N) != rot) return;
    const int Q = N / 4, H = N / 2;
    const bool avx2 = aacdec_avx2_usable();
    if (avx2)
        aacdec_pre_rotate_avx2(in, out, rot, Q, H);
    else
        aacdec_pre_rotate_portable(in, out, rot, Q, H);
    // The FFT reads out and writes in. The record keeps pointing at the caller's array afterwards,
    // so buffer has to be set anew for each transform.
    mdct->fft->buffer = in;
    aacdec_fft(mdct->fft, out);
    bool not_pow2 = (N == 1920 || N == 240);
    if (avx2)
        aacdec_rotate_avx2(in, rot, Q);
    else
        aacdec_rotate_portable(in, rot, Q);
    if (not_pow2) {
        // 0x11111111 in Q31 is 2/15, and times 8 makes 16/15, the ratio of 2048 to 1920 and of 256
        // to 240. An input of 15000 gives 1999 after truncation and then 15992. As the factor
        // exceeds 1, the result is saturated.
        for (int k = 0; k < 2 * Q; ++k)
            in[k] = sat32(static_cast<int64_t>(mulw(in[k], 0x11111111)) * 8);
    }
    if (avx2)
        aacdec_imdct_unfold_avx2(in, out, Q);
    else
        aacdec_imdct_unfold_portable(in, out, Q);
}

void aacdec_imdct(int32_t n, int32_t* in, int32_t* out) {
    aacdec_fft_rec f{};
    // The rotation starts as null, so a size that aacdec_imdct_init does not know makes the
    // transform return with out unwritten.
    aacdec_mdct_rec m{0, &f, nullptr};
    aacdec_imdct_init(&m, n);
    aacdec_imdct(&m, in, out);
}

void aacdec_mdct(int32_t* x, int32_t* out) {
    const TwiddleQ15* t = eaac_MdctTab_2048;
    for (int i = 0; i < 256; ++i) {
        // Folds 2048 samples into 512 complex points. This half of the loop body takes the odd
        // samples 1 to 511 and 1025 to 1535 and the even ones 512 to 1022 and 1536 to 2046; the
        // other half takes the rest, so each sample is used once.
        int32_t r = wadd(x[1536 + 2 * i], x[1535 - 2 * i]);
        int32_t f = wsub(x[512 + 2 * i], x[511 - 2 * i]);
        int32_t s = t[i].s, c = t[i].c;
        // hw has halved the products already, so with the shift by 8 the input is scaled by 1/512.
        // This offsets the growth of up to 512 in the FFT, whose stages do not scale.
        out[2 * i] = wadd(hw(r, c), hw(f, s)) >> 8;
        out[2 * i + 1] = wsub(hw(f, c), hw(r, s)) >> 8;
        r = wsub(x[1023 - 2 * i], x[2 * i]);
        f = wadd(x[1024 + 2 * i], x[2047 - 2 * i]);
        s = t[256 + i].s;
        c = t[256 + i].c;
        out[2 * (256 + i)] = wadd(hw(r, c), hw(f, s)) >> 8;
        out[2 * (256 + i) + 1] = wsub(hw(f, c), hw(r, s)) >> 8;
    }
    // x now serves as the result buffer, so the caller's time samples are lost.
    aacdec_fft_forward(out, x);
    for (int m = 0; m < 512; ++m) {
        int32_t zr = x[2 * m], zi = x[2 * m + 1];
        int32_t s = t[m].s, c = t[m].c;
        int32_t yr = wadd(hw(zr, c), hw(zi, s)) * 2;
        int32_t yi = wsub(hw(zi, c), hw(zr, s)) * 2;
        out[2 * m] = wsub(0, yr);
        out[1023 - 2 * m] = yi;
        out[1024 + 2 * m] = wsub(0, yi);
        out[2047 - 2 * m] = yr;
    }
}

int32_t aacdec_filterbank_init(State* s) {
    aacdec_filterbank& fb = s->fb;
    fb.frame_length = s->frame_length;
    // These pointers lead into the filterbank record itself and must be set before
    // aacdec_filterbank_select_tables, which initialises through them. A State copied bytewise
    // would still point at the slots of the old one.
    fb.short_tx = &fb.short_slot.mdct;
    fb.long_tx = &fb.long_slot.mdct;
    fb.short_slot.mdct.fft = &fb.short_slot.fft;
    fb.long_slot.mdct.fft = &fb.long_slot.fft;
    // The instance lends its scratch area: 2048 words for the spectral tools,
    // then the 2048-word work area of the transforms.
    aacdec_filterbank_select_tables(&fb, s->fb_work);
    s->filterbank_ready = 1;
    return 0;
}

void aacdec_filterbank_select_tables(aacdec_filterbank* fb, int32_t* work) {
    fb->work = work;
    // Short blocks have a transform length of a quarter frame and long ones of two frames: 256 and
    // 2048 for 1024, 240 and 1920 for 960.
    aacdec_imdct_init(fb->short_tx, fb->frame_length / 4);
    aacdec_imdct_init(fb->long_tx, 2 * fb->frame_length);
    // The order of the four entries is a contract with aacdec_imdct_window_overlap: add 1 for the
    // KBD shape and 2 for the short length. Any frame length other than 960 gets the 1024 tables.
    if (fb->frame_length == 960) {
        fb->windows[0] = eaac_SineWinTab_960;
        fb->windows[1] = eaac_KbdWinTab_960;
        fb->windows[2] = eaac_SineWinTab_120;
        fb->windows[3] = eaac_KbdWinTab_120;
    } else {
        fb->windows[0] = eaac_SineWinTab_1024;
        fb->windows[1] = eaac_KbdWinTab_1024;
        fb->windows[2] = eaac_SineWinTab_128;
        fb->windows[3] = eaac_KbdWinTab_128;
    }
}

void aacdec_window_only_long(const aacdec_filterbank* fb, int32_t* out, int32_t* ov,
                             const int32_t* wp, const int32_t* wc) {
    if (aacdec_avx2_usable())
        // The decoder's windows hold no -2^31: no product saturates.
        aacdec_window_only_long_unsat_avx2(fb->frame_length, fb->work, out, ov, wp, wc);
    else
        aacdec_window_only_long_portable(fb->frame_length, fb->work, out, ov, wp, wc);
}

void aacdec_window_long_start(const aacdec_filterbank* fb, int32_t* out, int32_t* ov,
                              const int32_t* wp, const int32_t* wc) {
    // For L = 1024, M is 128 and F is 448: the second half of the window is 448 flat samples, a
    // short slope of 128 and 448 zeros.
    const int L = fb->frame_length, M = L / 8, F = (L - M) / 2;
    const int32_t* y = fb->work;
    // Uses up the whole old overlap before the loops below overwrite it.
    for (int n = 0; n < L; ++n) out[n] = wadd(ov[n], hi2(y[n], wp[n]));
    for (int n = 0; n < F; ++n) ov[n] = y[L + n];
    // The tables hold the rising slope, so the falling one is read from its end.
    for (int i = 0; i < M; ++i) ov[F + i] = hi2(y[L + F + i], wc[M - 1 - i]);
    for (int n = F + M; n < L; ++n) ov[n] = 0;
}

void aacdec_window_long_stop(const aacdec_filterbank* fb, int32_t* out, int32_t* ov,
                             const int32_t* wp, const int32_t* wc) {
    const int L = fb->frame_length, M = L / 8, F = (L - M) / 2;
    const int32_t* y = fb->work;
    // The window is still zero over the first F samples, so the output is the stored overlap
    // alone. A short rise of M samples follows, then unit gain up to L.
    for (int n = 0; n < F; ++n) out[n] = ov[n];
    for (int i = 0; i < M; ++i) out[F + i] = wadd(ov[F + i], hi2(y[F + i], wp[i]));
    for (int n = F + M; n < L; ++n) out[n] = wadd(ov[n], y[n]);
    for (int n = 0; n < L; ++n) ov[n] = hi2(y[L + n], wc[L - 1 - n]);
}

void aacdec_window_eight_short(const aacdec_filterbank* fb, int32_t* out, int32_t* ov,
                               const int32_t* wp, const int32_t* wc) {
    const int L = fb->frame_length, M = L / 8, F = (L - M) / 2;
    const int32_t* y = fb->work;
    // Block b occupies 2M words of the work area, the first M under its rising slope and the last
    // M under its falling one.
    auto sb = [&](int b, int t) { return y[2 * M * b + t]; };
    // Joins the falling half of block b - 1 to the rising half of block b, so b must be at least
    // 1. Both slopes come from wc, as both blocks belong to this frame. The products are added in
    // 64 bits and truncated once, which two calls of hi2 would not match.
    auto P = [&](int b, int i) {
        int64_t acc = static_cast<int64_t>(sb(b - 1, M + i)) * wc[M - 1 - i] +
                      static_cast<int64_t>(sb(b, i)) * wc[i];
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(acc >> 32)) << 1);
    };
    for (int n = 0; n < F; ++n) out[n] = ov[n];
    for (int i = 0; i < M; ++i) out[F + i] = wadd(ov[F + i], hi2(sb(0, i), wp[i]));
    for (int b = 1; b <= 3; ++b)
        for (int i = 0; i < M; ++i) out[F + b * M + i] = wadd(ov[F + b * M + i], P(b, i));
    // Block 4 straddles the frame end. For L = 1024 it starts at 448 + 512 = 960, so its first 64
    // samples complete out and the other 64 start ov at index 0. All reads of the old overlap end
    // here, before the first write to it.
    for (int i = 0; i < M / 2; ++i) out[F + 4 * M + i] = wadd(ov[F + 4 * M + i], P(4, i));
    for (int i = M / 2; i < M; ++i) ov[F + 4 * M + i - L] = P(4, i);
    for (int b = 5; b <= 7; ++b)
        for (int i = 0; i < M; ++i) ov[F + b * M + i - L] = P(b, i);
    // The last falling slope has no partner and ends at F + M; the rest of ov is cleared so that
    // nothing of the old overlap reaches the next frame.
    for (int i = 0; i < M; ++i) ov[F + 8 * M + i - L] = hi2(sb(7, M + i), wc[M - 1 - i]);
    for (int n = F + M; n < L; ++n) ov[n] = 0;
}

void aacdec_imdct_window_overlap(aacdec_filterbank* fbp, int32_t* in, int32_t* io, int32_t* ov) {
    aacdec_filterbank& fb = *fbp;
    const int L = fb.frame_length;
    const int M = L / 8;
    int32_t* y = fb.work;
    // The rising slope follows the previous frame's shape and the falling one the current shape,
    // so that overlapping slopes match. Neither field is updated here, so the caller must carry
    // shape over to prev_shape between frames.
    const int32_t* wpl = fb.windows[fb.prev_shape ? 1 : 0];
    const int32_t* wcl = fb.windows[fb.shape ? 1 : 0];
    const int32_t* wps = fb.windows[2 + (fb.prev_shape ? 1 : 0)];
    const int32_t* wcs = fb.windows[2 + (fb.shape ? 1 : 0)];
    switch (fb.window_sequence) {
        case kOnlyLong:
            aacdec_imdct(fb.long_tx, in, y);
            aacdec_window_only_long(&fb, io, ov, wpl, wcl);
            break;
        case kLongStart:
            aacdec_imdct(fb.long_tx, in, y);
            // The start window rises long and falls short; the stop window below is the reverse,
            // which is why they mix the long and short tables.
            aacdec_window_long_start(&fb, io, ov, wpl, wcs);
            break;
        case kLongStop:
            aacdec_imdct(fb.long_tx, in, y);
            aacdec_window_long_stop(&fb, io, ov, wps, wcl);
            break;
        case kEightShort:
            // Each block turns M coefficients into 2M samples, filling 16M = 2L words of y. All
            // eight must be done before the windowing, since io may be the same array as in.
            for (int b = 0; b < 8; ++b) aacdec_imdct(fb.short_tx, in + b * M, y + b * 2 * M);
            aacdec_window_eight_short(&fb, io, ov, wps, wcs);
            break;
        // An unknown sequence leaves io and ov as they were.
        default: break;
    }
}

int32_t aacdec_synthesis_filterbank(State* s, int ch) {
    // Input and output are the same array, so the time samples replace the channel's coefficients.
    // This works because the transforms write to the work area and finish reading the spectrum
    // before the windowing stores its output.
    aacdec_imdct_window_overlap(&s->fb, s->spectrum[ch], s->spectrum[ch], s->overlap[ch]);
    return 0;
}

}  // namespace kvo::aac
