// Queries through both halves of the transport and the service's main loop
// (console step, then the receive step), one after the other, each after the
// last one's answer: the time of one round trip, and of 200 in a row. Runs in
// private network and IPC namespaces (the transport's fixed ports).
//
//   build/tests/client/ipc/client_transport_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "client/kvo_cmd_process.h"
#include "client/kvo_ipc_ui.h"
#include "service/core/process_core.h"
#include "service/ipc/kvo_ipc_player.h"
#include "tests/client/ipc/query_answers.h"
#include "tools/kvo-netns/private_netns.h"

namespace {

using namespace query_answers;

void BM_QueryRoundTrip(benchmark::State& state) {
  LoopRig rig;
  for (auto _ : state)
    if (!rig.query()) state.SkipWithError("no answer within 5 s");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryRoundTrip)->UseRealTime();

void BM_TwoHundredQueries(benchmark::State& state) {
  LoopRig rig;
  for (auto _ : state)
    for (int i = 0; i < 200; ++i)
      if (!rig.query()) state.SkipWithError("no answer within 5 s");
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_TwoHundredQueries)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  const std::string error = kvo::netns::enter_private_namespaces();
  if (!error.empty()) {
    std::fprintf(stderr, "no private network/IPC namespace: %s\n", error.c_str());
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
