// Sections per second through the dispatcher, the handlers and the
// databases, for the largest broadcast of the sample air (built beforehand
// with kvo-air into build/si-db-air; the benchmark says so when it is not).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "captions/bits/bitparser.h"
#include "platform/platform_root.h"
#include "si/db/channel_db.h"
#include "si/db/db_hooks.h"
#include "si/db/epg_db.h"
#include "si/handlers/si_handlers.h"
#include "si/section_collector.h"
#include "si/table_dispatcher.h"

namespace {

// Measures how fast recorded sections pass through table parsing and storage. largest_broadcast
// turns one transport stream file into a list of sections held in memory; the benchmark then opens
// the databases under a temporary root, installs the handlers and replays that list in each timed
// pass. File reading and setup stay outside the timed loop, and the databases are open before the
// first section is processed.
std::vector<std::vector<uint8_t>> largest_broadcast(std::string* name) {
  std::filesystem::path air = KVO_BINARY_DIR "/si-db-air/sim/air";
  std::error_code ec;
  std::filesystem::path best;
  // With ec passed, a missing directory gives an empty iteration instead of an exception, and the
  // empty result makes the benchmark skip.
  for (const auto& e : std::filesystem::directory_iterator(air, ec))
    if (e.path().extension() == ".ts" &&
        (best.empty() || e.file_size() > std::filesystem::file_size(best)))
      best = e.path();
  std::vector<std::vector<uint8_t>> sections;
  if (best.empty()) return sections;
  *name = best.filename();
  std::ifstream in(best, std::ios::binary);
  std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  kvo::si::SectionCollector c(
      [&](uint16_t, std::span<const uint8_t> s) { sections.emplace_back(s.begin(), s.end()); });
  c.feed(ts);
  return sections;
}

void BM_SectionsThroughHandlers(benchmark::State& state) {
  std::string name;
  auto sections = largest_broadcast(&name);
  // Leaves before the databases and the temporary directory exist, so there is nothing to undo on
  // this path.
  if (sections.empty()) {
    state.SkipWithError("no sample air: run kvo-air into build/si-db-air first");
    return;
  }
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char tmpl[] = "/tmp/kvo-hbench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  kvo::platform::set_root(dir);
  static ISDBT_DB_HOOKS hooks{};
  hooks.demux_get_state = [] { return 1; };
  ISDBT_DB_SetHooks(&hooks);
  OpenDB_Table();
  OpenDB_EPG_Table();
  SetDB_Basic_Handle();
  ISDBT_TSPARSE_Init();
  ISDBT_TSPARSE_GetSIState()->channel_number = 27;
  ISDBT_TSPARSE_SetTextCountry(8);
  ISDBT_TSPARSE_InstallHandlers();
  bitparser* bp = nullptr;
  bitparser_create(&bp);
  int64_t n = 0;
  for (auto _ : state) {
    // Every pass as a new tuning: the registry forgets what it saw.
    ISDBT_TSPARSE_ResetTables();
    for (const auto& s : sections) ISDBT_TSPARSE_ProcessTableEx(bp, s.data(), s.size(), s[0]);
    n += static_cast<int64_t>(sections.size());
  }
  // n counts sections over all passes; kIsRate divides it by the measured time.
  state.counters["sections/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.SetLabel(name);
  bitparser_destroy(bp);
  CloseDB_EPG_Table();
  CloseDB_Table();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SectionsThroughHandlers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
