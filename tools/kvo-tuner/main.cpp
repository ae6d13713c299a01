// kvo-tuner [--root DIR] [--country 0|1] scan | tune N
// Drives the tuner through the adapter on the stand-in platform: the
// simulated demodulator receives the broadcasts under <root>/sim/air.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/demod/demod.h"
#include "platform/platform_root.h"
#include "tuner/adapter/orv700_adapter.h"
#include "tuner/channel_plan/channel_plan.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: kvo-tuner [--root DIR] [--country 0|1] scan | tune N\n");
  return 2;
}

// The driver's own log lines go to standard output; the tool's results are
// kept apart by silencing them while the driver runs.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    FILE* null = std::fopen("/dev/null", "w");
    if (null) {
      dup2(fileno(null), 1);
      std::fclose(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  int country = 0;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      if (!kvo::platform::set_root(argv[++i])) {
        std::fprintf(stderr, "kvo-tuner: cannot use root %s\n", argv[i]);
        return 1;
      }
    } else if (std::strcmp(argv[i], "--country") == 0 && i + 1 < argc) {
      country = std::atoi(argv[++i]);
      if (country != 0 && country != 1) return usage();
    } else {
      args.emplace_back(argv[i]);
    }
  }
  if (args.empty() || (args[0] == "tune" && args.size() != 2) ||
      (args[0] != "tune" && args[0] != "scan"))
    return usage();

  kvo::platform::demod::register_devices();
  SelectCountry(country);
  int32_t count = 0;
  uint32_t words[ORV700_MAX_CONFIG_WORDS] = {};
  int32_t rc;
  {
    QuietStdout quiet;
    omx_orv700_get_device_config(&count, words);
    rc = orv700_init(count, words);
  }
  if (rc != 0) {
    std::fprintf(stderr,
                 "kvo-tuner: the tuner driver cannot start (configuration, board control, "
                 "command interface or code image under %s)\n",
                 kvo::platform::root().empty() ? "/" : kvo::platform::root().c_str());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  if (args[0] == "scan") {
    const int32_t first = GetRangeFirstChannel(), last = GetRangeLastChannel();
    for (int32_t i = first; i <= last; ++i) {
      const auto t0 = Clock::now();
      int32_t f;
      {
        QuietStdout quiet;
        f = orv700_set_channel(static_cast<uint32_t>(i));
      }
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
      if (f > 0)
        std::printf("%3d %-4s %7d kHz %5lld ms\n", i, GetChannelLabel(static_cast<uint32_t>(i)), f,
                    static_cast<long long>(ms));
    }
  } else {
    const int32_t index = std::atoi(args[1].c_str());
    const char* label = GetChannelLabel(static_cast<uint32_t>(index));
    if (!label) {
      std::fprintf(stderr, "kvo-tuner: no channel %d in this plan\n", index);
      QuietStdout quiet;
      orv700_power_off();
      return 1;
    }
    const auto t0 = Clock::now();
    int32_t f;
    std::vector<Orv700DeviceStatus> status(static_cast<size_t>(orv700_device_count()));
    int32_t sig;
    {
      QuietStdout quiet;
      f = orv700_set_channel(static_cast<uint32_t>(index));
      sig = orv700_get_signal_info(status.data());
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    std::printf("channel %d (%s) %d kHz: %s", index, label,
                GetChannelFrequency(static_cast<uint32_t>(index)), f > 0 ? "locked" : "no lock");
    if (f > 0) std::printf(" in %lld ms", static_cast<long long>(ms));
    std::printf("\n");
    if (sig == 0) {
      const Orv700DeviceStatus& s = status[0];
      std::printf("strength A/B/C: %d %d %d\n", s.strength[0], s.strength[1], s.strength[2]);
      std::printf("MER A/B/C: %d %d %d  SNR: %d\n", s.mer[0], s.mer[1], s.mer[2], s.snr);
      std::printf("BER A/B/C (1e-5): %d %d %d\n", s.vber[0], s.vber[1], s.vber[2]);
      std::printf("PER A/B/C (1e-5): %d %d %d\n", s.tsper[0], s.tsper[1], s.tsper[2]);
      std::printf("RSSI: %d dBm\n", s.rssi);
    } else {
      std::printf("signal status unavailable (%d)\n", sig);
    }
  }
  {
    QuietStdout quiet;
    orv700_power_off();
  }
  return 0;
}
