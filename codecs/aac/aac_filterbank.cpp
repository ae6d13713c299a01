// Synthesis filterbank: fixed-point inverse MDCT (2048/256 and 1920/240) over a
// mixed-radix self-sorting FFT, windowing and overlap-add; the forward MDCT of
// 2048 points used by long-term prediction.
#include "codecs/aac/aac_decoder.h"

#include <cstring>

namespace kvo::aac {

namespace {

inline int32_t sat32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}
inline int32_t wadd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wsub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// x by a Q31 constant, saturating doubling multiply-high.
inline int32_t mulw(int32_t x, int32_t w) {
    if (x == INT32_MIN && w == INT32_MIN) return INT32_MAX;
    return static_cast<int32_t>((static_cast<int64_t>(x) * w) >> 31);
}
// x by a Q15 table half.
inline int32_t mulq(int32_t x, int32_t t) { return sat32((static_cast<int64_t>(x) * t) >> 15); }
// High word of the 64-bit product, doubled without saturation.
inline int32_t hi2(int32_t x, int32_t w) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>((static_cast<int64_t>(x) * w) >> 32)) << 1);
}
// 32 x 16 multiply-high with a Q15 half.
inline int32_t hw(int32_t x, int32_t t) { return static_cast<int32_t>((static_cast<int64_t>(x) * t) >> 16); }

struct Stage {
    int radix;
    int m;
};

struct Plan {
    int n;
    int stages;
    Stage st[5];
    const TwiddleQ15* tw;
};

const Plan kPlans[] = {
    {512, 5, {{2, 256}, {4, 64}, {4, 16}, {4, 4}, {4, 1}}, eaac_CfftTab_512},
    {480, 5, {{2, 240}, {3, 80}, {4, 20}, {4, 5}, {5, 1}}, eaac_CfftTab_480},
    {64, 3, {{4, 16}, {4, 4}, {4, 1}, {0, 0}, {0, 0}}, eaac_CfftTab_64},
    {60, 3, {{3, 20}, {4, 5}, {5, 1}, {0, 0}, {0, 0}}, eaac_CfftTab_60},
};

const Plan* find_plan(int32_t n) {
    for (const auto& p : kPlans)
        if (p.n == (n & 0xFFFF)) return &p;
    return nullptr;
}

constexpr int32_t kC72 = 0x278DDE6E;
constexpr int32_t kC144 = static_cast<int32_t>(0x98722192u);
constexpr int32_t kS72 = 0x79BC384D;
constexpr int32_t kS144 = 0x4B3C8C12;
constexpr int32_t kMinusHalf = static_cast<int32_t>(0xC0000000u);
constexpr int32_t kSin60 = 0x6ED9EBA1;

// One Stockham stage. forward selects the e^(-j) butterflies and conjugated twiddles.
template <int R, bool last, bool forward>
void run_stage_t(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw) {
    int32_t ar[5], ai[5], yr[5], yi[5];
    for (int p = 0; p < g; ++p) {
        for (int k = 0; k < m; ++k) {
            for (int r = 0; r < R; ++r) {
                int idx = p * R * m + r * m + k;
                ar[r] = x[2 * idx];
                ai[r] = x[2 * idx + 1];
            }
            switch (R) {
                case 2:
                    yr[0] = wadd(ar[0], ar[1]);
                    yi[0] = wadd(ai[0], ai[1]);
                    yr[1] = wsub(ar[0], ar[1]);
                    yi[1] = wsub(ai[0], ai[1]);
                    break;
                case 4: {
                    int32_t s02r = wadd(ar[0], ar[2]), s02i = wadd(ai[0], ai[2]);
                    int32_t d02r = wsub(ar[0], ar[2]), d02i = wsub(ai[0], ai[2]);
                    int32_t s13r = wadd(ar[1], ar[3]), s13i = wadd(ai[1], ai[3]);
                    int32_t d13r = wsub(ar[1], ar[3]), d13i = wsub(ai[1], ai[3]);
                    yr[0] = wadd(s02r, s13r);
                    yi[0] = wadd(s02i, s13i);
                    yr[2] = wsub(s02r, s13r);
                    yi[2] = wsub(s02i, s13i);
                    if (!forward) {
                        // y1 = d02 + j d13, y3 = d02 - j d13
                        yr[1] = wsub(d02r, d13i);
                        yi[1] = wadd(d02i, d13r);
                        yr[3] = wadd(d02r, d13i);
                        yi[3] = wsub(d02i, d13r);
                    } else {
                        yr[1] = wadd(d02r, d13i);
                        yi[1] = wsub(d02i, d13r);
                        yr[3] = wsub(d02r, d13i);
                        yi[3] = wadd(d02i, d13r);
                    }
                    break;
                }
                case 3: {
                    int32_t tr = wadd(ar[1], ar[2]), ti = wadd(ai[1], ai[2]);
                    yr[0] = wadd(ar[0], tr);
                    yi[0] = wadd(ai[0], ti);
                    int32_t ur = wadd(ar[0], mulw(tr, kMinusHalf)), ui = wadd(ai[0], mulw(ti, kMinusHalf));
                    int32_t vr = mulw(wsub(ar[1], ar[2]), kSin60), vi = mulw(wsub(ai[1], ai[2]), kSin60);
                    yr[1] = wsub(ur, vi);
                    yi[1] = wadd(ui, vr);
                    yr[2] = wadd(ur, vi);
                    yi[2] = wsub(ui, vr);
                    break;
                }
                case 5: {
                    int32_t s14r = wadd(ar[1], ar[4]), s14i = wadd(ai[1], ai[4]);
                    int32_t s23r = wadd(ar[2], ar[3]), s23i = wadd(ai[2], ai[3]);
                    int32_t d14r = wsub(ar[1], ar[4]), d14i = wsub(ai[1], ai[4]);
                    int32_t d23r = wsub(ar[2], ar[3]), d23i = wsub(ai[2], ai[3]);
                    int32_t A1r = wadd(ar[0], wadd(mulw(s14r, kC72), mulw(s23r, kC144)));
                    int32_t A1i = wadd(ai[0], wadd(mulw(s14i, kC72), mulw(s23i, kC144)));
                    int32_t A2r = wadd(ar[0], wadd(mulw(s14r, kC144), mulw(s23r, kC72)));
                    int32_t A2i = wadd(ai[0], wadd(mulw(s14i, kC144), mulw(s23i, kC72)));
                    int32_t B1r = wadd(mulw(d14r, kS72), mulw(d23r, kS144));
                    int32_t B1i = wadd(mulw(d14i, kS72), mulw(d23i, kS144));
                    int32_t B2r = wsub(mulw(d14r, kS144), mulw(d23r, kS72));
                    int32_t B2i = wsub(mulw(d14i, kS144), mulw(d23i, kS72));
                    yr[0] = wadd(wadd(ar[0], s14r), s23r);
                    yi[0] = wadd(wadd(ai[0], s14i), s23i);
                    // y1 = A1 + j B1, y2 = A2 + j B2, y3 = A2 - j B2, y4 = A1 - j B1
                    yr[1] = wsub(A1r, B1i);
                    yi[1] = wadd(A1i, B1r);
                    yr[2] = wsub(A2r, B2i);
                    yi[2] = wadd(A2i, B2r);
                    yr[3] = wadd(A2r, B2i);
                    yi[3] = wsub(A2i, B2r);
                    yr[4] = wadd(A1r, B1i);
                    yi[4] = wsub(A1i, B1r);
                    break;
                }
                default:
                    return;
            }
            if (!last) {
                for (int qq = 1; qq < R; ++qq) {
                    const TwiddleQ15& t = tw[(qq - 1) * m + k];
                    int32_t re = yr[qq], im = yi[qq];
                    if (!forward) {
                        yr[qq] = sat32(static_cast<int64_t>(mulq(re, t.c)) - mulq(im, t.s));
                        yi[qq] = sat32(static_cast<int64_t>(mulq(re, t.s)) + mulq(im, t.c));
                    } else {
                        yr[qq] = wadd(hw(re, t.c), hw(im, t.s)) * 2;
                        yi[qq] = wsub(hw(im, t.c), hw(re, t.s)) * 2;
                    }
                }
            }
            for (int qq = 0; qq < R; ++qq) {
                int o = qq * m * g + p * m + k;
                y[2 * o] = yr[qq];
                y[2 * o + 1] = yi[qq];
            }
        }
    }
}

void run_stage(int R, int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw, bool last, bool forward) {
    if (forward) {
        if (R == 2) last ? run_stage_t<2, true, true>(m, g, x, y, tw) : run_stage_t<2, false, true>(m, g, x, y, tw);
        else last ? run_stage_t<4, true, true>(m, g, x, y, tw) : run_stage_t<4, false, true>(m, g, x, y, tw);
        return;
    }
    switch (R) {
        case 2: last ? run_stage_t<2, true, false>(m, g, x, y, tw) : run_stage_t<2, false, false>(m, g, x, y, tw); break;
        case 3: last ? run_stage_t<3, true, false>(m, g, x, y, tw) : run_stage_t<3, false, false>(m, g, x, y, tw); break;
        case 4: last ? run_stage_t<4, true, false>(m, g, x, y, tw) : run_stage_t<4, false, false>(m, g, x, y, tw); break;
        case 5: last ? run_stage_t<5, true, false>(m, g, x, y, tw) : run_stage_t<5, false, false>(m, g, x, y, tw); break;
        default: break;
    }
}

void run_fft(const Plan& plan, const int32_t* src, int32_t* dst, bool forward) {
    // Stages alternate between the caller's array and the result buffer; every
    // plan has an odd number of stages, so the last one writes dst.
    const TwiddleQ15* tw = plan.tw;
    int32_t* bufs[2] = {const_cast<int32_t*>(src), dst};
    int cur = 0;
    int g = 1;
    for (int i = 0; i < plan.stages; ++i) {
        const Stage& st = plan.st[i];
        bool last = i == plan.stages - 1;
        run_stage(st.radix, st.m, g, bufs[cur], bufs[cur ^ 1], tw, last, forward);
        if (!last) tw += (st.radix - 1) * st.m;
        g *= st.radix;
        cur ^= 1;
    }
}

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
    if (n % 8 != 0) return 0;
    mdct->n = n;
    if (const TwiddleQ15* t = rotation_table(n)) mdct->rotation = t;
    aacdec_fft_init(mdct->fft, n / 4);
    return 0;
}

int32_t* aacdec_fft(aacdec_fft_rec* fft, int32_t* scratch) {
    const Plan* p = find_plan(fft->n);
    if (!p) return fft->buffer;
    run_fft(*p, scratch, fft->buffer, false);
    return fft->buffer;
}

void aacdec_fft(int32_t n, const int32_t* src, int32_t* dst) {
    aacdec_fft_rec f{};
    aacdec_fft_init(&f, n);
    f.buffer = dst;
    aacdec_fft(&f, const_cast<int32_t*>(src));
}

void aacdec_fft_forward(const int32_t* src, int32_t* dst) { run_fft(kPlans[0], src, dst, true); }

void aacdec_imdct(aacdec_mdct_rec* mdct, int32_t* in, int32_t* out) {
    const int32_t N = mdct->n;
    const TwiddleQ15* rot = mdct->rotation;
    if (!rot || rotation_table(N) != rot) return;
    const int Q = N / 4, E = N / 8, H = N / 2;
    for (int k = 0; k < Q; ++k) {
        int32_t a = in[2 * k], b = in[H - 1 - 2 * k];
        int32_t s = rot[k].s, c = rot[k].c;
        out[2 * k] = sat32(static_cast<int64_t>(mulq(b, c)) - mulq(a, s));
        out[2 * k + 1] = sat32(static_cast<int64_t>(mulq(a, c)) + mulq(b, s));
    }
    mdct->fft->buffer = in;
    aacdec_fft(mdct->fft, out);
    bool not_pow2 = (N == 1920 || N == 240);
    for (int k = 0; k < Q; ++k) {
        int32_t zr = in[2 * k], zi = in[2 * k + 1];
        int32_t s = rot[k].s, c = rot[k].c;
        int32_t yr = sat32(static_cast<int64_t>(mulq(zr, c)) - mulq(zi, s));
        int32_t yi = sat32(static_cast<int64_t>(mulq(zr, s)) + mulq(zi, c));
        if (not_pow2) {
            yr = sat32(static_cast<int64_t>(mulw(yr, 0x11111111)) * 8);
            yi = sat32(static_cast<int64_t>(mulw(yi, 0x11111111)) * 8);
        }
        in[2 * k] = yr;
        in[2 * k + 1] = yi;
    }
    auto Re = [&](int i) { return in[2 * i]; };
    auto Im = [&](int i) { return in[2 * i + 1]; };
    for (int n = 0; n < Q; ++n) {
        int m = n / 2;
        if ((n & 1) == 0) {
            out[n] = Im(E + m);
            out[Q + n] = Re(m);
            out[2 * Q + n] = Re(E + m);
            out[3 * Q + n] = wsub(0, Im(m));
        } else {
            out[n] = wsub(0, Re(E - 1 - m));
            out[Q + n] = wsub(0, Im(Q - 1 - m));
            out[2 * Q + n] = wsub(0, Im(E - 1 - m));
            out[3 * Q + n] = Re(Q - 1 - m);
        }
    }
}

void aacdec_imdct(int32_t n, int32_t* in, int32_t* out) {
    aacdec_fft_rec f{};
    aacdec_mdct_rec m{0, &f, nullptr};
    aacdec_imdct_init(&m, n);
    aacdec_imdct(&m, in, out);
}

void aacdec_mdct(int32_t* x, int32_t* out) {
    const TwiddleQ15* t = eaac_MdctTab_2048;
    for (int i = 0; i < 256; ++i) {
        int32_t r = wadd(x[1536 + 2 * i], x[1535 - 2 * i]);
        int32_t f = wsub(x[512 + 2 * i], x[511 - 2 * i]);
        int32_t s = t[i].s, c = t[i].c;
        out[2 * i] = wadd(hw(r, c), hw(f, s)) >> 8;
        out[2 * i + 1] = wsub(hw(f, c), hw(r, s)) >> 8;
        r = wsub(x[1023 - 2 * i], x[2 * i]);
        f = wadd(x[1024 + 2 * i], x[2047 - 2 * i]);
        s = t[256 + i].s;
        c = t[256 + i].c;
        out[2 * (256 + i)] = wadd(hw(r, c), hw(f, s)) >> 8;
        out[2 * (256 + i) + 1] = wsub(hw(f, c), hw(r, s)) >> 8;
    }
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

void aacdec_filterbank_select_tables(State* s) {
    Filterbank& fb = s->fb;
    fb.frame_length = s->frame_length;
    fb.work = s->fb_work;
    fb.short_tx = &fb.short_slot.mdct;
    fb.long_tx = &fb.long_slot.mdct;
    fb.short_slot.mdct.fft = &fb.short_slot.fft;
    fb.long_slot.mdct.fft = &fb.long_slot.fft;
    aacdec_imdct_init(fb.short_tx, fb.frame_length / 4);
    aacdec_imdct_init(fb.long_tx, 2 * fb.frame_length);
    if (fb.frame_length == 960) {
        fb.windows[0] = eaac_SineWinTab_960;
        fb.windows[1] = eaac_KbdWinTab_960;
        fb.windows[2] = eaac_SineWinTab_120;
        fb.windows[3] = eaac_KbdWinTab_120;
    } else {
        fb.windows[0] = eaac_SineWinTab_1024;
        fb.windows[1] = eaac_KbdWinTab_1024;
        fb.windows[2] = eaac_SineWinTab_128;
        fb.windows[3] = eaac_KbdWinTab_128;
    }
    s->filterbank_ready = 1;
}

void aacdec_window_only_long(const Filterbank* fb, int32_t* out, int32_t* ov, const int32_t* wp, const int32_t* wc) {
    const int L = fb->frame_length;
    const int32_t* y = fb->work;
    for (int n = 0; n < L; ++n) {
        out[n] = wadd(mulw(y[n], wp[n]), ov[n]);
        ov[n] = mulw(y[L + n], wc[L - 1 - n]);
    }
}

void aacdec_window_long_start(const Filterbank* fb, int32_t* out, int32_t* ov, const int32_t* wp, const int32_t* wc) {
    const int L = fb->frame_length, M = L / 8, F = (L - M) / 2;
    const int32_t* y = fb->work;
    for (int n = 0; n < L; ++n) out[n] = wadd(ov[n], hi2(y[n], wp[n]));
    for (int n = 0; n < F; ++n) ov[n] = y[L + n];
    for (int i = 0; i < M; ++i) ov[F + i] = hi2(y[L + F + i], wc[M - 1 - i]);
    for (int n = F + M; n < L; ++n) ov[n] = 0;
}

void aacdec_window_long_stop(const Filterbank* fb, int32_t* out, int32_t* ov, const int32_t* wp, const int32_t* wc) {
    const int L = fb->frame_length, M = L / 8, F = (L - M) / 2;
    const int32_t* y = fb->work;
    for (int n = 0; n < F; ++n) out[n] = ov[n];
    for (int i = 0; i < M; ++i) out[F + i] = wadd(ov[F + i], hi2(y[F + i], wp[i]));
    for (int n = F + M; n < L; ++n) out[n] = wadd(ov[n], y[n]);
    for (int n = 0; n < L; ++n) ov[n] = hi2(y[L + n], wc[L - 1 - n]);
}

void aacdec_window_eight_short(const Filterbank* fb, int32_t* out, int32_t* ov, const int32_t* wp, const int32_t* wc) {
    const int L = fb->frame_length, M = L / 8, F = (L - M) / 2;
    const int32_t* y = fb->work;
    auto sb = [&](int b, int t) { return y[2 * M * b + t]; };
    auto P = [&](int b, int i) {
        int64_t acc = static_cast<int64_t>(sb(b - 1, M + i)) * wc[M - 1 - i] + static_cast<int64_t>(sb(b, i)) * wc[i];
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(acc >> 32)) << 1);
    };
    for (int n = 0; n < F; ++n) out[n] = ov[n];
    for (int i = 0; i < M; ++i) out[F + i] = wadd(ov[F + i], hi2(sb(0, i), wp[i]));
    for (int b = 1; b <= 3; ++b)
        for (int i = 0; i < M; ++i) out[F + b * M + i] = wadd(ov[F + b * M + i], P(b, i));
    for (int i = 0; i < M / 2; ++i) out[F + 4 * M + i] = wadd(ov[F + 4 * M + i], P(4, i));
    for (int i = M / 2; i < M; ++i) ov[F + 4 * M + i - L] = P(4, i);
    for (int b = 5; b <= 7; ++b)
        for (int i = 0; i < M; ++i) ov[F + b * M + i - L] = P(b, i);
    for (int i = 0; i < M; ++i) ov[F + 8 * M + i - L] = hi2(sb(7, M + i), wc[M - 1 - i]);
    for (int n = F + M; n < L; ++n) ov[n] = 0;
}

void aacdec_imdct_window_overlap(Filterbank* fbp, int32_t* in, int32_t* io, int32_t* ov) {
    Filterbank& fb = *fbp;
    const int L = fb.frame_length;
    const int M = L / 8;
    int32_t* y = fb.work;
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
            aacdec_window_long_start(&fb, io, ov, wpl, wcs);
            break;
        case kLongStop:
            aacdec_imdct(fb.long_tx, in, y);
            aacdec_window_long_stop(&fb, io, ov, wps, wcl);
            break;
        case kEightShort:
            for (int b = 0; b < 8; ++b) aacdec_imdct(fb.short_tx, in + b * M, y + b * 2 * M);
            aacdec_window_eight_short(&fb, io, ov, wps, wcs);
            break;
        default:
            break;
    }
}

int32_t aacdec_synthesis_filterbank(State* s, int ch) {
    aacdec_imdct_window_overlap(&s->fb, s->spectrum[ch], s->spectrum[ch], s->overlap[ch]);
    return 0;
}

}  // namespace kvo::aac
