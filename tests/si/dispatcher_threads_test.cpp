// Resets of the version registry and the EIT section tracking come from the
// command and process-layer threads while the section decoder thread filters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "captions/bits/bitparser.h"
#include "si/table_dispatcher.h"
#include "tests/si/section_builder.h"

using namespace kvo::si::test;

namespace {

// Pushes nine sections through the dispatcher for 300 rounds while a second thread resets the
// tables in a tight loop. Play state is fixed at 1 so that version filtering and EIT tracking are
// active. Timing decides which sections are dropped, so the test only asks that at least one was
// processed.
TEST(SiDispatcherThreads, ResetWhileSectionsAreFiltered) {
  ISDBT_TSPARSE_HOOKS h{};
  h.is_play_state = [] { return 1; };
  ISDBT_TSPARSE_SetHooks(&h);
  std::vector<Bytes> sections;
  for (uint8_t sn = 0; sn < 8; ++sn) {
    Bytes ev = eit_event(static_cast<uint16_t>(0x100 + sn), 58944, {0x19, 0, 0}, {0, 0x30, 0}, {});
    sections.push_back(long_section(0x50, static_cast<uint16_t>(0x4800 + sn % 3), 1, sn, 7,
                                    cat({u16(1), u16(1), {7, 0x50}, ev})));
  }
  sections.push_back(long_section(0x02, 0x4800, 3, 0, 0, cat({u16(0xE1FF), loop12({})})));

  std::atomic<bool> stop{false};
  std::thread resetter([&] {
    while (!stop.load()) ISDBT_TSPARSE_ResetTables();
  });
  bitparser* bp = nullptr;
  bitparser_create(&bp);
  int processed = 0;
  for (int round = 0; round < 300; ++round)
    for (const auto& s : sections)
      processed += ISDBT_TSPARSE_ProcessTableEx(bp, s.data(), s.size(), 7) >= 0;
  // The resetter must be stopped and joined before the hooks are removed, and a joinable
  // std::thread would terminate the program when destroyed.
  stop = true;
  resetter.join();
  bitparser_destroy(bp);
  ISDBT_TSPARSE_ResetTables();
  ISDBT_TSPARSE_SetHooks(nullptr);
  EXPECT_GT(processed, 0);
}

}  // namespace
