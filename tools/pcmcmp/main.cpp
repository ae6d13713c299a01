// pcmcmp A.wav B.wav [--skip N] [--align MAX] [--band LO:HI] [--band-energy]
// Compares two 16-bit (or 24-bit) PCM WAV files: lines them up (B delayed by
// --skip sample frames, or the best lag up to --align frames found by
// correlation), then prints the max abs difference and RMS difference in
// 16-bit LSB, the SNR in dB and the share of samples more than 1 LSB apart.
// --band LO:HI compares only that frequency band (Hz) of both files;
// --band-energy also prints, per channel, the mean and 95th-percentile
// deviation (dB) of third-octave band energies in 21 ms blocks.
// Exit status 0 always when both files could be read.
#include "tools/pcmcmp/wav_read.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/toolargs/tool_args.h"

namespace {

constexpr const char* kHelp =
    "usage: pcmcmp A.wav B.wav [--skip N] [--align MAX] [--band LO:HI] [--band-energy]\n"
    "Compares two 16-bit (or 24-bit) PCM WAV files: lines them up, then prints the\n"
    "largest and RMS difference in 16-bit LSB, the SNR in dB and the share of\n"
    "samples more than 1 LSB apart. Status 0 whenever both files could be read.\n"
    "  --skip N       B delayed by N sample frames\n"
    "  --align MAX    the best lag up to MAX frames, found by correlation\n"
    "  --band LO:HI   compare only that frequency band (Hz) of both files\n"
    "  --band-energy  also print, per channel, the mean and 95th-percentile deviation\n"
    "                 (dB) of third-octave band energies in 21 ms blocks\n"
    "example: pcmcmp --align 4800 decoded.wav reference.wav\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options(
          "pcmcmp", argc, argv, kHelp,
          {{"--skip", 1}, {"--align", 1}, {"--band", 1}, {"--band-energy", 0}}))
    return *done;
  const char* a_path = nullptr;
  const char* b_path = nullptr;
  long skip = 0;
  long align = -1;
  double band_lo = -1, band_hi = -1;
  bool band_energy = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--skip") && i + 1 < argc) {
      skip = std::atol(argv[++i]);
    } else if (!std::strcmp(argv[i], "--align") && i + 1 < argc) {
      align = std::atol(argv[++i]);
    } else if (!std::strcmp(argv[i], "--band") && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%lf:%lf", &band_lo, &band_hi) != 2 || band_hi <= band_lo) {
        std::fprintf(stderr, "pcmcmp: --band wants LO:HI in Hz\n");
        return 2;
      }
    } else if (!std::strcmp(argv[i], "--band-energy")) {
      band_energy = true;
    } else if (!a_path) {
      a_path = argv[i];
    } else if (!b_path) {
      b_path = argv[i];
    } else {
      a_path = nullptr;
      break;
    }
  }
  if (!a_path || !b_path) return kvo::tools::bad_argument("pcmcmp", "two WAV files are needed");
  pcmcmp::Wav a, b;
  if (!pcmcmp::read_wav(a_path, a) || !pcmcmp::read_wav(b_path, b)) {
    std::fprintf(stderr, "pcmcmp: cannot read the input files\n");
    return 2;
  }
  if (a.channels != b.channels) {
    std::fprintf(stderr, "pcmcmp: channel counts differ (%d, %d)\n", a.channels, b.channels);
    return 1;
  }
  if (a.rate != b.rate) {
    std::fprintf(stderr, "pcmcmp: sample rates differ (%d, %d)\n", a.rate, b.rate);
    return 1;
  }
  if (align >= 0) skip = pcmcmp::best_lag(a, b, align);
  if (band_energy) {
    for (int c = 0; c < a.channels; ++c) {
      pcmcmp::BandEnergy e = pcmcmp::band_energy(a, b, skip, c);
      std::printf(
          "channel %d band energy: %zu bands, mean deviation %.3f dB, 95th percentile %.3f dB\n", c,
          e.count, e.mean_db, e.p95_db);
    }
  }
  if (band_lo >= 0) {
    pcmcmp::band_filter(a, band_lo, band_hi);
    pcmcmp::band_filter(b, band_lo, band_hi);
  }
  pcmcmp::Stats s = pcmcmp::compare(a, b, skip);
  std::printf(
      "lag %ld frames: %zu samples compared, max abs diff %.3f LSB, rms diff %.4f LSB, "
      "SNR %.2f dB, %.4f%% more than 1 LSB apart\n",
      skip, s.count, s.max_abs, s.rms, s.snr_db, 100.0 * s.share_over_1);
  return 0;
}
