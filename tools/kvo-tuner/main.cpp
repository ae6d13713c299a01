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
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"
#include "tuner/channel_plan/channel_plan.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-tuner [--root DIR] [--country 0|1] scan | tune N\n"
    "Drives the tuner through its adapter on the stand-in platform: the simulated\n"
    "demodulator receives the broadcasts under ROOT/sim/air. The driver's own lines go\n"
    "to standard error.\n"
    "  --root DIR     the platform root (an existing folder; default: KVO_PLATFORM_ROOT)\n"
    "  --country 0|1  0 Japan (default), 1 Brazil\n"
    "  scan           tunes every channel of the plan's range and lists those that lock\n"
    "  tune N         tunes plan index N and prints its frequency and signal status\n"
    "example: kvo-tuner --root build/run-root tune 26\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-tuner", what); }

// The driver's own log lines go to standard output; the tool's results are
// kept apart by sending them to standard error while the driver runs.
class QuietStdout {
 public:
  QuietStdout() {
    // Text already buffered must leave through the original descriptor; flushed after dup2, the
    // tool's own results would land on standard error.
    std::fflush(stdout);
    saved_ = dup(1);
    // Works on the descriptor, not on the stdout object, so direct writes to descriptor 1 are
    // redirected as well.
    dup2(2, 1);
  }
  ~QuietStdout() {
    // The driver's buffered lines must go out while descriptor 1 still leads to standard error.
    std::fflush(stdout);
    // If dup failed there is nothing to restore, and descriptor 1 stays on standard error.
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
  }

 private:
  // Copy of the original descriptor 1, owned by this object and closed when it ends.
  int saved_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (kvo::tools::wants_help(argc, argv, kHelp)) return 0;
  int country = 0;
  std::string root;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    long long v = 0;
    // Checked once for both options, so the increments below stay inside argv.
    if ((a == "--root" || a == "--country") && i + 1 >= argc) return usage(a + " needs a value");
    if (a == "--root") {
      root = argv[++i];
    } else if (a == "--country") {
      if (!kvo::tools::read_number(argv[++i], 0, 1, &v))
        return usage(std::string("--country ") + argv[i] + " is not 0 (Japan) or 1 (Brazil)");
      country = static_cast<int>(v);
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      // A lone "-" also ends up here and is then refused as an unknown command.
      args.push_back(a);
    }
  }
  // The command is checked in full before the driver starts, so a usage error never touches the
  // tuner.
  if (args.empty()) return usage("no command given (scan or tune N)");
  if (args[0] != "tune" && args[0] != "scan") return usage("unknown command " + args[0]);
  if (args[0] == "scan" && args.size() != 1) return usage("scan takes no argument");
  if (args[0] == "tune" && args.size() != 2) return usage("tune takes one plan index");
  long long index_value = 0;
  // This is only the numeric range; whether the chosen plan has such a channel is seen later from
  // its label.
  if (args[0] == "tune" && !kvo::tools::read_number(args[1].c_str(), 0, 126, &index_value))
    return usage("tune " + args[1] + " is not a plan index");
  // Set before the devices are registered and the driver starts, since both work below the
  // platform root.
  if (!root.empty() && !kvo::tools::use_root("kvo-tuner", root)) return 1;

  kvo::platform::demod::register_devices();
  // Comes before the range, label and frequency lookups, which depend on the chosen plan.
  SelectCountry(country);
  int32_t count = 0;
  uint32_t words[ORV700_MAX_CONFIG_WORDS] = {};
  // Declared outside the block so that the result can be reported once standard output is
  // restored.
  int32_t rc;
  {
    QuietStdout quiet;
    // Fills count and words, which go straight on to orv700_init.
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
    // Both ends of the range are tuned.
    const int32_t first = GetRangeFirstChannel(), last = GetRangeLastChannel();
    for (int32_t i = first; i <= last; ++i) {
      const auto t0 = Clock::now();
      int32_t f;
      {
        // The redirection lasts for one channel only, so the result line below reaches the real
        // standard output while the scan is still running.
        QuietStdout quiet;
        f = orv700_set_channel(static_cast<uint32_t>(i));
      }
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
      // A positive result is the locked frequency in kHz; channels without a lock print nothing.
      if (f > 0)
        std::printf("%3d %-4s %7d kHz %5lld ms\n", i, GetChannelLabel(static_cast<uint32_t>(i)), f,
                    static_cast<long long>(ms));
    }
  } else {
    const auto index = static_cast<int32_t>(index_value);
    const char* label = GetChannelLabel(static_cast<uint32_t>(index));
    // The driver is already running here, so it is powered off before leaving. The guard lives
    // until the return and keeps its lines off standard output.
    if (!label) {
      std::fprintf(stderr, "kvo-tuner: no channel %d in this plan\n", index);
      QuietStdout quiet;
      orv700_power_off();
      return 1;
    }
    const auto t0 = Clock::now();
    int32_t f;
    // One entry per device, because the call below gets only a pointer and no size. Only the first
    // entry is printed.
    std::vector<Orv700DeviceStatus> status(static_cast<size_t>(orv700_device_count()));
    int32_t sig;
    {
      QuietStdout quiet;
      f = orv700_set_channel(static_cast<uint32_t>(index));
      // Asked for without regard to the lock, so a failed tune still shows what the demodulator
      // measured.
      sig = orv700_get_signal_info(status.data());
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    // The frequency comes from the plan, not from f, so it is also right when there is no lock.
    std::printf("channel %d (%s) %d kHz: %s", index, label,
                GetChannelFrequency(static_cast<uint32_t>(index)), f > 0 ? "locked" : "no lock");
    if (f > 0) std::printf(" in %lld ms", static_cast<long long>(ms));
    std::printf("\n");
    // 0 means the status was filled in; other values are printed as the error.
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
    // Both commands end here, with the driver's closing lines sent to standard error too.
    QuietStdout quiet;
    orv700_power_off();
  }
  return 0;
}
