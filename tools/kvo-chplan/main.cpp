// kvo-chplan: prints a country's channel plan, one channel a line:
//   <index> <label> <centre frequency kHz> <bandwidth kHz>
//   kvo-chplan japan|brazil
// The broadcast builder reads it to put each broadcast on its frequency.
#include <cstdio>
#include <cstring>

#include "tuner/channel_plan/channel_plan.h"

int main(int argc, char** argv) {
  int table = -1;
  if (argc == 2 && std::strcmp(argv[1], "japan") == 0) table = 0;
  if (argc == 2 && std::strcmp(argv[1], "brazil") == 0) table = 1;
  const CountryChannelTable* t = table >= 0 ? ChannelPlanCountryTable(table) : nullptr;
  if (!t) {
    std::fprintf(stderr, "usage: kvo-chplan japan|brazil\n");
    return 2;
  }
  for (int32_t i = 0; i < t->entry_count && i < KVO_CHANNEL_PLAN_MAX_ENTRIES; ++i) {
    const ChannelEntry& e = t->entries[i];
    std::printf("%d %s %d %d\n", i, e.label, e.frequency, e.bandwidth);
  }
  return 0;
}
