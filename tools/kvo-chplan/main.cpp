// kvo-chplan: prints a country's channel plan, one channel a line:
//   <index> <label> <centre frequency kHz> <bandwidth kHz>
//   kvo-chplan japan|brazil
// The broadcast builder reads it to put each broadcast on its frequency.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/toolargs/tool_args.h"
#include "tuner/channel_plan/channel_plan.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-chplan japan|brazil\n"
    "Prints a country's channel plan, one channel a line: its plan index, label,\n"
    "centre frequency (kHz) and bandwidth (kHz). It takes no options.\n"
    "  japan    the Japanese plan (country code 0)\n"
    "  brazil   the Brazilian plan (country code 1)\n"
    "example: kvo-chplan japan\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-chplan", argc, argv, kHelp, {}))
    return *done;
  if (argc != 2)
    return kvo::tools::bad_argument("kvo-chplan", "one plan is needed: japan or brazil");
  int table = -1;
  if (std::strcmp(argv[1], "japan") == 0) table = 0;
  if (std::strcmp(argv[1], "brazil") == 0) table = 1;
  const CountryChannelTable* t = table >= 0 ? ChannelPlanCountryTable(table) : nullptr;
  if (!t)
    return kvo::tools::bad_argument("kvo-chplan",
                                    std::string(argv[1]) + " is not a plan (japan or brazil)");
  for (int32_t i = 0; i < t->entry_count && i < KVO_CHANNEL_PLAN_MAX_ENTRIES; ++i) {
    const ChannelEntry& e = t->entries[i];
    std::printf("%d %s %d %d\n", i, e.label, e.frequency, e.bandwidth);
  }
  return 0;
}
