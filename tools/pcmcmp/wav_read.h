// Small WAV reader and PCM comparison used by pcmcmp and the codec tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace pcmcmp {

struct Wav {
  int rate = 0;
  int channels = 0;
  int bits = 0;
  std::vector<double> samples;  // interleaved, in 16-bit LSB units
  size_t frames() const { return channels ? samples.size() / channels : 0; }
};

inline bool parse_wav(const std::vector<uint8_t>& d, Wav& w) {
  w = Wav{};
  auto u16 = [&](size_t p) { return static_cast<uint32_t>(d[p] | d[p + 1] << 8); };
  auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4))
    return false;
  size_t p = 12;
  bool fmt = false;
  while (p + 8 <= d.size()) {
    uint32_t len = u32(p + 4);
    size_t body = p + 8;
    size_t avail = d.size() - body;
    if (!std::memcmp(d.data() + p, "fmt ", 4) && len >= 16 && avail >= 16) {
      w.channels = static_cast<int>(u16(body + 2));
      w.rate = static_cast<int>(u32(body + 4));
      w.bits = static_cast<int>(u16(body + 14));
      fmt = true;
    } else if (!std::memcmp(d.data() + p, "data", 4) && fmt) {
      size_t n = len > avail ? avail : len;
      if (w.bits == 16) {
        for (size_t i = 0; i + 1 < n; i += 2)
          w.samples.push_back(static_cast<int16_t>(u16(body + i)));
      } else if (w.bits == 24) {
        for (size_t i = 0; i + 2 < n; i += 3) {
          int32_t v = static_cast<int32_t>(
                          (d[body + i] | d[body + i + 1] << 8 | d[body + i + 2] << 16) << 8) >>
                      8;
          w.samples.push_back(v / 256.0);
        }
      } else {
        return false;
      }
      return w.channels > 0;
    }
    p = body + len + (len & 1);
  }
  return false;
}

inline bool read_wav(const std::string& path, Wav& w) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> d;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  std::fclose(f);
  return parse_wav(d, w);
}

struct Stats {
  size_t count = 0;
  double max_abs = 0;
  double rms = 0;
  double snr_db = 0;
  double share_over_1 = 0;
};

// The comparison loops run for every candidate lag over whole streams: keep them
// optimised and uninstrumented in the sanitizer builds too (the bounds are
// computed once above the loop), whose test code is otherwise unoptimised.
#pragma GCC push_options
#pragma GCC optimize("O2")
#if defined(__GNUC__)
#define PCMCMP_HOT_LOOP __attribute__((no_sanitize("address", "undefined")))
#else
#define PCMCMP_HOT_LOOP
#endif

// Compares a[i] with b[i + skip] (skip in frames; negative delays a).
inline Stats compare(const Wav& a, const Wav& b, long skip, size_t first_frame = 0,
                     size_t max_frames = 0) {
  Stats s;
  long fa = static_cast<long>(a.frames()), fb = static_cast<long>(b.frames());
  long start = std::max<long>(static_cast<long>(first_frame), -skip);
  long end = std::min(fa, fb - skip);
  if (max_frames && end > start + static_cast<long>(max_frames))
    end = start + static_cast<long>(max_frames);
  double err = 0, sig = 0;
  size_t over = 0;
  const double* as = a.samples.data();
  const double* bs = b.samples.data();
  for (long i = start; i < end; ++i) {
    for (int c = 0; c < a.channels; ++c) {
      double x = as[static_cast<size_t>(i) * a.channels + c];
      double y = bs[static_cast<size_t>(i + skip) * b.channels + c];
      double e = x - y;
      err += e * e;
      sig += x * x;
      if (std::fabs(e) > s.max_abs) s.max_abs = std::fabs(e);
      if (std::fabs(e) > 1.0) ++over;
      ++s.count;
    }
  }
  if (s.count) {
    s.rms = std::sqrt(err / static_cast<double>(s.count));
    s.share_over_1 = static_cast<double>(over) / static_cast<double>(s.count);
  }
  s.snr_db = err > 0 ? 10.0 * std::log10(sig / err) : (sig > 0 ? 200.0 : 0.0);
  return s;
}

// Mean squared difference of a[i] and b[i + skip] over at most max_frames frames
// from the first frame both have (the error term of compare() alone, which the
// lag search runs once per candidate).
PCMCMP_HOT_LOOP inline double mean_square_error(const Wav& a, const Wav& b, long skip,
                                                size_t max_frames, size_t& count) {
  long fa = static_cast<long>(a.frames()), fb = static_cast<long>(b.frames());
  long start = std::max<long>(0, -skip);
  long end = std::min(fa, fb - skip);
  if (max_frames && end > start + static_cast<long>(max_frames))
    end = start + static_cast<long>(max_frames);
  count = 0;
  if (end <= start) return 0;
  const double* as = a.samples.data();
  const double* bs = b.samples.data();
  const int ca = a.channels, cb = b.channels;
  double e[4] = {0, 0, 0, 0};
  for (long i = start; i < end; ++i) {
    const double* x = as + static_cast<size_t>(i) * ca;
    const double* y = bs + static_cast<size_t>(i + skip) * cb;
    for (int c = 0; c < ca; ++c) {
      double d = x[c] - y[c];
      e[c & 3] += d * d;
    }
  }
  count = static_cast<size_t>(end - start) * static_cast<size_t>(ca);
  return (e[0] + e[1] + e[2] + e[3]) / static_cast<double>(count);
}

// The lag in [-max_lag, max_lag] frames with the smallest error energy.
inline long best_lag(const Wav& a, const Wav& b, long max_lag) {
  long best = 0;
  double best_err = std::numeric_limits<double>::infinity();
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    size_t count = 0;
    double e = mean_square_error(a, b, lag, 48000, count);
    if (!count) continue;
    if (e < best_err) {
      best_err = e;
      best = lag;
    }
  }
  return best;
}

#pragma GCC pop_options

// In-place radix-2 FFT (n a power of two); inverse without the 1/n.
inline void fft(std::vector<std::complex<double>>& a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    double ang = 2 * M_PI / static_cast<double>(len) * (inverse ? 1 : -1);
    std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// Keeps only the frequencies lo..hi Hz of every channel (zero-phase, whole
// file at once).
inline void band_filter(Wav& w, double lo, double hi) {
  const size_t frames = w.frames();
  if (!frames) return;
  size_t n = 1;
  while (n < frames) n <<= 1;
  for (int c = 0; c < w.channels; ++c) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < frames; ++i) a[i] = w.samples[i * w.channels + c];
    fft(a, false);
    for (size_t k = 0; k < n; ++k) {
      size_t kk = k <= n / 2 ? k : n - k;
      double f = static_cast<double>(kk) * w.rate / static_cast<double>(n);
      if (f < lo || f > hi) a[k] = 0;
    }
    fft(a, true);
    for (size_t i = 0; i < frames; ++i)
      w.samples[i * w.channels + c] = a[i].real() / static_cast<double>(n);
  }
}

struct BandEnergy {
  size_t count = 0;    // (block, band) pairs compared
  double mean_db = 0;  // mean absolute deviation
  double p95_db = 0;   // 95th percentile of the absolute deviation
};

// Third-octave band energies of a and b (b delayed by lag frames) in blocks
// of about 21 ms, for one channel (or all when channel < 0). Only blocks of b
// above -60 dBFS, and bands of b within 60 dB of their block, count.
inline BandEnergy band_energy(const Wav& a, const Wav& b, long lag, int channel = -1,
                              double max_hz = 0) {
  BandEnergy r;
  const size_t N = a.rate > 32000 ? 1024 : 512;
  if (max_hz <= 0) max_hz = std::min(0.475 * a.rate, 20000.0);
  std::vector<double> edges;
  for (double fc = 50.0; fc * std::pow(2.0, 1.0 / 6) <= max_hz; fc *= std::pow(2.0, 1.0 / 3))
    edges.push_back(fc);
  std::vector<double> dev;
  std::vector<double> win(N);
  for (size_t i = 0; i < N; ++i)
    win[i] = 0.5 - 0.5 * std::cos(2 * M_PI * (static_cast<double>(i) + 0.5) / N);
  long fa = static_cast<long>(a.frames()), fb = static_cast<long>(b.frames());
  long start = std::max<long>(0, -lag), end = std::min(fa, fb - lag);
  for (int c = 0; c < a.channels; ++c) {
    if (channel >= 0 && c != channel) continue;
    for (long i0 = start; i0 + static_cast<long>(N) <= end; i0 += static_cast<long>(N)) {
      std::vector<std::complex<double>> x(N), y(N);
      double eb = 0;
      for (size_t i = 0; i < N; ++i) {
        double va = a.samples[static_cast<size_t>(i0 + static_cast<long>(i)) * a.channels + c];
        double vb =
            b.samples[static_cast<size_t>(i0 + static_cast<long>(i) + lag) * b.channels + c];
        x[i] = va * win[i];
        y[i] = vb * win[i];
        eb += vb * vb;
      }
      if (10 * std::log10(eb / N / (32768.0 * 32768.0) + 1e-30) < -60) continue;
      fft(x, false);
      fft(y, false);
      double block = 0;
      for (size_t k = 1; k < N / 2; ++k) block += std::norm(y[k]);
      for (double fc : edges) {
        double flo = fc * std::pow(2.0, -1.0 / 6), fhi = fc * std::pow(2.0, 1.0 / 6);
        double ea = 0, ebb = 0;
        for (size_t k = 1; k < N / 2; ++k) {
          double f = static_cast<double>(k) * a.rate / static_cast<double>(N);
          if (f < flo || f >= fhi) continue;
          ea += std::norm(x[k]);
          ebb += std::norm(y[k]);
        }
        if (ebb <= 0 || ebb < block * 1e-6) continue;
        dev.push_back(std::fabs(10 * std::log10((ea + 1e-30) / ebb)));
      }
    }
  }
  r.count = dev.size();
  if (!dev.empty()) {
    double sum = 0;
    for (double d : dev) sum += d;
    r.mean_db = sum / static_cast<double>(dev.size());
    std::sort(dev.begin(), dev.end());
    r.p95_db =
        dev[std::min(dev.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(dev.size())))];
  }
  return r;
}

}  // namespace pcmcmp
