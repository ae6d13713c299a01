// kvo-wavinfo [--from-byte N] [--gaps] WAV...: what a PCM WAV file (16- or
// 24-bit) holds, one line per file: its length, how much of it is sound (10 ms
// blocks above -60 dBFS) and the dominant frequency of its loudest second, e.g.
//   kvo.wav: 10.24 s, 9.81 s of sound, dominant 440 Hz
// "silent" stands for the frequency when no block is sound. --from-byte looks
// only at the samples from that file offset on (what was appended to a file
// after its size was N). --gaps adds the longest silent run after the first
// sound (samples below -60 dBFS in a row, or below --level DBFS) and where it
// starts, and the peak:
//   kvo.wav: 10.24 s, 9.81 s of sound, dominant 440 Hz, longest gap 0.000 s at 0.00 s, peak -6.0 dBFS
// Exits 1 when a file cannot be read or is not a WAV file, 2 on bad arguments.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/pcmcmp/wav_read.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-wavinfo [--from-byte N] [--gaps [--level DBFS]] WAV...\n"
    "Tells what a 16- or 24-bit PCM WAV file holds, one line per file: its length,\n"
    "how much of it is sound (10 ms blocks above -60 dBFS) and the dominant\n"
    "frequency of its loudest second.\n"
    "  --from-byte N  look only at the samples from file offset N on\n"
    "  --gaps         add the longest silent run after the first sound, its start and\n"
    "                 the peak\n"
    "  --level DBFS   the silence level of --gaps (default -60)\n"
    "example: kvo-wavinfo --gaps build/run-root/standin/alsa/kvo.wav\n";

int bad_argument(const std::string& what) { return kvo::tools::bad_argument("kvo-wavinfo", what); }

// The longest run of samples below the silence level after the first sample
// above it: its length and start, in frames from the first frame.
struct Gap {
  size_t length = 0, start = 0;
};
Gap longest_gap(const std::vector<double>& mono, double level) {
  Gap best;
  bool sounded = false;
  size_t run_start = 0;
  for (size_t i = 0; i <= mono.size(); ++i) {
    const bool quiet = i < mono.size() && std::fabs(mono[i]) <= level;
    if (i < mono.size() && !sounded) {
      sounded = !quiet;
      run_start = i + 1;
      continue;
    }
    if (quiet) continue;
    if (sounded && i - run_start > best.length) best = {i - run_start, run_start};
    run_start = i + 1;
  }
  return best;
}

// The strongest frequency (Hz) of the mono samples, with the peak bin refined
// by a parabola through its neighbours.
double dominant(const std::vector<double>& mono, int rate) {
  size_t n = 1;
  while (n < mono.size() * 4 && n < (1u << 18)) n <<= 1;
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < mono.size() && i < n; ++i) {
    const double hann =
        0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(mono.size()));
    a[i] = mono[i] * hann;
  }
  pcmcmp::fft(a, false);
  size_t best = 1;
  for (size_t k = 1; k < n / 2; ++k)
    if (std::abs(a[k]) > std::abs(a[best])) best = k;
  double shift = 0;
  if (best + 1 < n / 2) {
    const double l = std::abs(a[best - 1]), c = std::abs(a[best]), r = std::abs(a[best + 1]);
    const double d = l - 2 * c + r;
    if (d != 0) shift = 0.5 * (l - r) / d;
  }
  return (static_cast<double>(best) + shift) * rate / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
  long long from_byte = 44;
  bool gaps = false;
  double level_dbfs = -60;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--from-byte") {
      if (i + 1 >= argc) return bad_argument("--from-byte needs a byte offset");
      char* end = nullptr;
      const long long v = std::strtoll(argv[++i], &end, 10);
      if (*argv[i] == '\0' || *end != '\0' || v < 0)
        return bad_argument(std::string("--from-byte ") + argv[i] + " is not a byte offset");
      from_byte = std::max(44LL, v);
    } else if (a == "--gaps") {
      gaps = true;
    } else if (a == "--level") {
      if (i + 1 >= argc) return bad_argument("--level needs a level in dBFS");
      char* end = nullptr;
      const double v = std::strtod(argv[++i], &end);
      if (*argv[i] == '\0' || *end != '\0' || !(v <= 0) || v < -140)
        return bad_argument(std::string("--level ") + argv[i] +
                            " is not a level from -140 to 0 dBFS");
      level_dbfs = v;
    } else if (a.size() > 1 && a[0] == '-') {
      return bad_argument("unknown option " + a);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) return bad_argument("no WAV file given");
  int status = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    std::vector<uint8_t> bytes;
    pcmcmp::Wav w;
    if (!kvo::tools::read_input("kvo-wavinfo", files[f], bytes)) {
      status = 1;
      continue;
    }
    if (!pcmcmp::parse_wav(bytes, w) || w.rate <= 0) {
      std::fprintf(stderr, "kvo-wavinfo: cannot read %s: not a 16- or 24-bit PCM WAV file\n",
                   files[f]);
      status = 1;
      continue;
    }
    // The frames from the offset on (the data starts at byte 44 of the files
    // written here).
    const size_t frame_bytes = static_cast<size_t>(w.channels) * (w.bits / 8);
    const size_t skip = std::min(w.frames(), static_cast<size_t>(from_byte - 44) / frame_bytes);
    const size_t frames = w.frames() - skip;
    std::vector<double> mono(frames);
    for (size_t i = 0; i < frames; ++i) {
      double sum = 0;
      for (int c = 0; c < w.channels; ++c) sum += w.samples[(skip + i) * w.channels + c];
      mono[i] = sum / w.channels;
    }
    // Sound: 10 ms blocks whose RMS is above -60 dBFS (about 33 LSB).
    const size_t block = std::max<size_t>(1, static_cast<size_t>(w.rate) / 100);
    size_t loud_blocks = 0;
    for (size_t b = 0; b + block <= frames; b += block) {
      double e = 0;
      for (size_t i = b; i < b + block; ++i) e += mono[i] * mono[i];
      if (std::sqrt(e / static_cast<double>(block)) > 32768.0 / 1000.0) ++loud_blocks;
    }
    // The loudest second (in steps of a tenth) for the frequency.
    const size_t window = std::min(frames, static_cast<size_t>(w.rate));
    size_t from = 0;
    double loudest = -1;
    for (size_t s = 0; s + window <= frames;
         s += std::max<size_t>(1, static_cast<size_t>(w.rate) / 10)) {
      double e = 0;
      for (size_t i = s; i < s + window; i += 8) e += mono[i] * mono[i];
      if (e > loudest) {
        loudest = e;
        from = s;
      }
    }
    std::printf("%s: %.2f s, %.2f s of sound, ", files[f], static_cast<double>(frames) / w.rate,
                static_cast<double>(loud_blocks * block) / w.rate);
    if (loud_blocks == 0) {
      std::printf("silent");
    } else {
      std::vector<double> part(mono.begin() + static_cast<long>(from),
                               mono.begin() + static_cast<long>(from + window));
      std::printf("dominant %.0f Hz", dominant(part, w.rate));
    }
    if (gaps) {
      const Gap g = longest_gap(mono, 32768.0 * std::pow(10.0, level_dbfs / 20));
      double peak = 0;
      for (double v : mono) peak = std::max(peak, std::fabs(v));
      std::printf(", longest gap %.3f s at %.2f s", static_cast<double>(g.length) / w.rate,
                  static_cast<double>(g.start) / w.rate);
      if (peak > 0)
        std::printf(", peak %.1f dBFS", 20 * std::log10(peak / 32768.0));
      else
        std::printf(", peak silent");
    }
    std::printf("\n");
  }
  return status;
}
