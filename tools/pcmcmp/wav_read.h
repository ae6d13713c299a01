// Small WAV reader and PCM comparison used by pcmcmp and the codec tests.
#pragma once

#include <cmath>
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
                    int32_t v = static_cast<int32_t>((d[body + i] | d[body + i + 1] << 8 | d[body + i + 2] << 16) << 8) >> 8;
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

// Compares a[i] with b[i + skip] (skip in frames; negative delays a).
inline Stats compare(const Wav& a, const Wav& b, long skip, size_t first_frame = 0, size_t max_frames = 0) {
    Stats s;
    long fa = static_cast<long>(a.frames()), fb = static_cast<long>(b.frames());
    long start = std::max<long>(static_cast<long>(first_frame), -skip);
    long end = std::min(fa, fb - skip);
    if (max_frames && end > start + static_cast<long>(max_frames)) end = start + static_cast<long>(max_frames);
    double err = 0, sig = 0;
    size_t over = 0;
    for (long i = start; i < end; ++i) {
        for (int c = 0; c < a.channels; ++c) {
            double x = a.samples[static_cast<size_t>(i) * a.channels + c];
            double y = b.samples[static_cast<size_t>(i + skip) * b.channels + c];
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

// The lag in [-max_lag, max_lag] frames with the smallest error energy.
inline long best_lag(const Wav& a, const Wav& b, long max_lag) {
    long best = 0;
    double best_err = std::numeric_limits<double>::infinity();
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        Stats s = compare(a, b, lag, 0, 48000);
        if (!s.count) continue;
        double e = s.rms;
        if (e < best_err) {
            best_err = e;
            best = lag;
        }
    }
    return best;
}

}  // namespace pcmcmp
