// SBR frequency band tables: the fixed-point derivation against a
// double-precision model of the standard's, for every output rate and every
// header combination. Where the two differ, the model must have been within a
// hair of a rounding or comparison boundary there (the fixed-point logarithms
// and powers are exact to about 1e-6).
#include "codecs/aac/sbr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kvo::aac {
namespace {

constexpr double kTie = 2e-4;

// Under the sanitizers every 13th combination is checked (the full product
// runs in the plain build).
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStride = 13;
#else
constexpr size_t kStride = 1;
#endif

struct Model {
  bool ok = false;
  double tie = 1.0;  // smallest distance of a rounding argument from its boundary
  int kx = 0, M = 0;
  std::vector<int> master, high, low, noise, lim, patch_n, patch_start;

  int nint(double x) {
    double f = x - std::floor(x);
    tie = std::min(tie, std::fabs(f - 0.5));
    return static_cast<int>(std::floor(x + 0.5));
  }
};

std::vector<int> sorted_widths(Model& m, int a, int b, int n) {
  std::vector<int> w(n);
  for (int k = 0; k < n; ++k)
    w[k] = m.nint(a * std::pow(double(b) / a, double(k + 1) / n)) -
           m.nint(a * std::pow(double(b) / a, double(k) / n));
  std::sort(w.begin(), w.end());
  return w;
}

Model derive(const SbrHeader& h, int ri) {
  Model m;
  const int k0 = QZ_k0Tab[ri][h.start_freq];
  int k2 = h.stop_freq == 14 ? 2 * k0 : h.stop_freq == 15 ? 3 * k0 : QZ_k2Tab[ri][h.stop_freq];
  k2 = std::min(k2, 64);
  if (k2 - k0 < 1 || k2 - k0 > 48 || (ri <= 3 && k2 - k0 > 32) || (ri == 4 && k2 - k0 > 35))
    return m;
  std::vector<int> widths;
  if (h.freq_scale == 0) {
    int dk = h.alter_scale ? 2 : 1;
    int n = h.alter_scale ? 2 * ((k2 - k0 + 2) / 4) : 2 * ((k2 - k0) / 2);
    if (n <= 0) return m;
    widths.assign(n, dk);
    int diff = k2 - (k0 + n * dk);
    int incr = diff < 0 ? 1 : -1, k = diff < 0 ? 0 : n - 1;
    while (diff != 0) {
      widths[k] -= incr;
      k += incr;
      diff += incr;
    }
  } else {
    const int bands = 14 - 2 * h.freq_scale;
    const double warp = h.alter_scale ? 1.3 : 1.0;
    const bool two = double(k2) / k0 > 2.2449;
    const int k1 = two ? 2 * k0 : k2;
    int n0 = 2 * m.nint(bands * std::log(double(k1) / k0) / (2 * std::log(2.0)));
    if (n0 <= 0) return m;
    widths = sorted_widths(m, k0, k1, n0);
    if (two) {
      int n1 = 2 * m.nint(bands * std::log(double(k2) / k1) / (2 * std::log(2.0) * warp));
      if (n1 <= 0) return m;
      std::vector<int> w1 = sorted_widths(m, k1, k2, n1);
      if (w1[0] < widths.back()) {
        int change = std::min(widths.back() - w1[0], (w1.back() - w1[0]) / 2);
        w1[0] += change;
        w1.back() -= change;
        std::sort(w1.begin(), w1.end());
      }
      widths.insert(widths.end(), w1.begin(), w1.end());
    }
  }
  if (widths.size() > 48) return m;
  m.master.push_back(k0);
  for (int w : widths) {
    if (w <= 0) return m;
    m.master.push_back(m.master.back() + w);
  }
  const int nm = static_cast<int>(widths.size());
  if (h.xover_band >= nm) return m;
  m.high.assign(m.master.begin() + h.xover_band, m.master.end());
  const int nh = static_cast<int>(m.high.size()) - 1;
  m.kx = m.high[0];
  m.M = m.high[nh] - m.kx;
  if (m.kx > 32 || m.M < 1 || m.M > 48) return m;
  const int nl = nh - nh / 2;
  m.low.push_back(m.high[0]);
  for (int i = 1; i <= nl; ++i) m.low.push_back(m.high[2 * i - (nh & 1)]);
  double nqx = h.noise_bands * std::log(double(k2) / m.kx) / std::log(2.0);
  int nq = std::max(1, m.nint(nqx));
  if (nq > 5) return m;
  int idx = 0;
  m.noise.push_back(m.low[0]);
  for (int j = 1; j <= nq; ++j) {
    idx += (nl - idx) / (nq + 1 - j);
    m.noise.push_back(m.low[idx]);
  }
  // Patches.
  static const int kGoal[9] = {21, 23, 32, 43, 46, 64, 85, 93, 128};
  int goal = kGoal[ri], k;
  if (goal < m.kx + m.M) {
    for (k = 0; m.master[k] < goal; ++k) {}
  } else {
    k = nm;
  }
  int msb = k0, usb = m.kx, sb;
  do {
    int j = k + 1, odd;
    do {
      --j;
      if (j < 0) return m;
      sb = m.master[j];
      odd = (sb - 2 + k0) % 2;
    } while (sb > k0 - 1 + msb - odd);
    int n = std::max(sb - usb, 0);
    if (n > 0) {
      m.patch_n.push_back(n);
      m.patch_start.push_back(k0 - odd - n);
      usb = msb = sb;
    } else {
      msb = m.kx;
    }
    if (m.master[k] - sb < 3) k = nm;
    if (m.patch_n.size() > 6) return m;
  } while (sb != m.kx + m.M);
  if (m.patch_n.size() > 1 && m.patch_n.back() < 3) {
    m.patch_n.pop_back();
    m.patch_start.pop_back();
  }
  // Limiter bands.
  if (h.limiter_bands == 0) {
    m.lim = {0, m.M};
  } else {
    const double per = h.limiter_bands == 1 ? 1.2 : h.limiter_bands == 2 ? 2.0 : 3.0;
    std::vector<int> borders = {m.kx};
    for (size_t i = 1; i < m.patch_n.size(); ++i)
      borders.push_back(borders.back() + m.patch_n[i - 1]);
    borders.push_back(m.low[nl]);
    std::vector<int> f(m.low.begin(), m.low.end());
    for (size_t i = 1; i + 1 < borders.size(); ++i) f.push_back(borders[i]);
    std::sort(f.begin(), f.end());
    auto is_border = [&](int v) {
      return std::find(borders.begin(), borders.end(), v) != borders.end();
    };
    size_t kk = 1;
    while (kk < f.size()) {
      double oct = std::log2(double(f[kk]) / f[kk - 1]) * per;
      if (f[kk] != f[kk - 1]) m.tie = std::min(m.tie, std::fabs(oct - 0.49));
      if (oct > 0.49) {
        ++kk;
        continue;
      }
      if (f[kk] == f[kk - 1] || !is_border(f[kk])) {
        f.erase(f.begin() + static_cast<long>(kk));
      } else if (is_border(f[kk - 1])) {
        ++kk;
      } else {
        f.erase(f.begin() + static_cast<long>(kk) - 1);
      }
    }
    if (f.size() - 1 > 30) return m;
    for (int v : f) m.lim.push_back(v - m.kx);
  }
  m.ok = true;
  return m;
}

template <size_t N>
std::vector<int> vec(const uint8_t (&a)[N], int n) {
  return std::vector<int>(a, a + n);
}

TEST(SbrFreqTables, MatchTheStandardsDerivation) {
  size_t combos = 0, derived = 0, explained = 0;
  std::map<std::string, int> notes;
  SbrHeader h{};
  for (int ri = 0; ri <= 8; ++ri)
    for (int start = 0; start < 16; ++start)
      for (int stop = 0; stop < 16; ++stop)
        for (int fs = 0; fs < 4; ++fs)
          for (int alter = 0; alter < 2; ++alter)
            for (int xo = 0; xo < 8; ++xo)
              for (int nb = 0; nb < 4; ++nb)
                for (int lb = 0; lb < 4; ++lb) {
                  h.start_freq = uint8_t(start);
                  h.stop_freq = uint8_t(stop);
                  h.freq_scale = uint8_t(fs);
                  h.alter_scale = uint8_t(alter);
                  h.xover_band = uint8_t(xo);
                  h.noise_bands = uint8_t(nb);
                  h.limiter_bands = uint8_t(lb);
                  if (combos++ % kStride) continue;
                  SbrFreqTables t{};
                  bool ok = aacdec_sbr_calc_freq_tables(h, ri, &t) == 0;
                  Model m = derive(h, ri);
                  bool same = ok == m.ok;
                  if (same && ok) {
                    ++derived;
                    same = vec(t.master, t.n_master + 1) == m.master &&
                           vec(t.high, t.n_high + 1) == m.high &&
                           vec(t.low, t.n_low + 1) == m.low &&
                           vec(t.noise, t.n_noise + 1) == m.noise &&
                           vec(t.lim, t.n_lim + 1) == m.lim &&
                           vec(t.patch_subbands, t.n_patches) == m.patch_n &&
                           vec(t.patch_start, t.n_patches) == m.patch_start;
                    if (same) {
                      EXPECT_LE(t.kx, 32);
                      EXPECT_LE(t.kx + t.M, 64);
                    }
                  }
                  if (same) continue;
                  char buf[160];
                  std::snprintf(buf, sizeof buf, "rate index %d start %d stop %d scale %d alter %d",
                                ri, start, stop, fs, alter);
                  if (m.tie < kTie) {
                    ++explained;
                    ++notes[buf];
                  } else {
                    ADD_FAILURE() << buf << " xover " << xo << " noise " << nb << " limiter " << lb
                                  << ": fixed point " << (ok ? "derives" : "fails") << ", model "
                                  << (m.ok ? "derives" : "fails");
                  }
                }
  std::printf("%zu combinations, %zu derived, %zu differ at rounding boundaries\n", combos, derived,
              explained);
  for (auto& [k, n] : notes) std::printf("  near a boundary: %s (%d)\n", k.c_str(), n);
  EXPECT_GT(derived, combos / kStride / 10);
}

// The header edge cases of the start, stop and span rules.
TEST(SbrFreqTables, StopClampAndSpanLimits) {
  SbrHeader h{};
  h.freq_scale = 2;
  h.alter_scale = 1;
  h.noise_bands = 2;
  h.limiter_bands = 2;
  SbrFreqTables t{};
  // Stop 14 and 15 with a large k0 clamp k2 to 64 (32000 Hz output: k0 up to 32).
  h.start_freq = 15;
  h.stop_freq = 15;
  ASSERT_EQ(aacdec_sbr_calc_freq_tables(h, 5, &t), 0);
  EXPECT_EQ(t.kx + t.M, 64);
  h.stop_freq = 14;
  ASSERT_EQ(aacdec_sbr_calc_freq_tables(h, 5, &t), 0);
  EXPECT_EQ(t.kx + t.M, std::min(64, 2 * QZ_k0Tab[5][15]));
  // A span of 33 fails at 48000 Hz output and passes at 32000 Hz.
  auto find_span = [](int ri, int span, SbrHeader& hh) {
    for (int s = 0; s < 16; ++s)
      for (int p = 0; p < 14; ++p)
        if (QZ_k2Tab[ri][p] - QZ_k0Tab[ri][s] == span) {
          hh.start_freq = uint8_t(s);
          hh.stop_freq = uint8_t(p);
          return true;
        }
    return false;
  };
  SbrHeader h48 = h, h32 = h;
  ASSERT_TRUE(find_span(3, 33, h48));
  EXPECT_EQ(aacdec_sbr_calc_freq_tables(h48, 3, &t), -1);
  ASSERT_TRUE(find_span(5, 33, h32));
  EXPECT_EQ(aacdec_sbr_calc_freq_tables(h32, 5, &t), 0);
  // A crossover band at or beyond the master band count fails, and leaves the
  // previous tables in place.
  SbrFreqTables keep{};
  h.start_freq = 5;
  h.stop_freq = 6;
  h.xover_band = 0;
  ASSERT_EQ(aacdec_sbr_calc_freq_tables(h, 3, &keep), 0);
  SbrFreqTables copy = keep;
  h.xover_band = 7;
  h.freq_scale = 3;
  h.start_freq = 14;
  h.stop_freq = 0;
  EXPECT_EQ(aacdec_sbr_calc_freq_tables(h, 3, &copy), -1);
  EXPECT_EQ(std::memcmp(&copy, &keep, sizeof keep), 0);
}

}  // namespace
}  // namespace kvo::aac
