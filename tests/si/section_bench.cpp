// Sections parsed per second over the japan-062 set.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "captions/bits/bitparser.h"
#include "si/section_collector.h"
#include "si/si_tables.h"
#include "si/table_dispatcher.h"

namespace {

// Returns an empty vector when the file is absent. Both benchmarks then find no sections and skip
// with an error.
std::vector<uint8_t> load_japan062() {
  std::string path = std::string(KVO_TESTDATA_DIR) + "/si/japan-062/test-062.tstables.bin";
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void BM_DecodeJapan062(benchmark::State& state) {
  std::vector<uint8_t> data = load_japan062();
  auto sections = kvo::si::split_sections(data);
  if (sections.empty()) {
    state.SkipWithError("japan-062 test data absent");
    // SkipWithError only marks the run, so the function has to return by itself.
    return;
  }
  bitparser* bp = nullptr;
  bitparser_create(&bp);
  size_t bytes = 0;
  for (auto _ : state) {
    for (auto s : sections) {
      ISDBT_SI_TABLE* t = nullptr;
      // Keeps the compiler from dropping a call whose result is not used.
      benchmark::DoNotOptimize(ISDBT_PARSER_DecodeSectionEx(bp, s.data(), s.size(), &t));
      // Freeing is inside the timed loop, so the figure covers the full life of a table, and
      // memory does not grow with the iterations.
      ISDBT_PARSER_FreeTable(&t);
      bytes += s.size();
    }
  }
  bitparser_destroy(bp);
  // Total sections divided by elapsed time: 200 iterations over 50 sections in half a second would
  // show 20000 per second.
  state.counters["sections/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * sections.size()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DecodeJapan062);

// The same through the dispatcher in scan state (pre-filter, decode, free).
void BM_DispatchJapan062(benchmark::State& state) {
  std::vector<uint8_t> data = load_japan062();
  auto sections = kvo::si::split_sections(data);
  if (sections.empty()) {
    state.SkipWithError("japan-062 test data absent");
    return;
  }
  bitparser* bp = nullptr;
  bitparser_create(&bp);
  ISDBT_TSPARSE_SetHooks(nullptr);
  for (auto _ : state) {
    // Restarts at 0 for each pass, so a section gets the same id in every iteration.
    int id = 0;
    for (auto s : sections)
      benchmark::DoNotOptimize(ISDBT_TSPARSE_ProcessTableEx(bp, s.data(), s.size(), id++));
  }
  bitparser_destroy(bp);
  state.counters["sections/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * sections.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DispatchJapan062);

}  // namespace

BENCHMARK_MAIN();
