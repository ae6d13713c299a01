// The demultiplexer used from several threads at once, as in the service: the
// buffer thread pushes data, other threads create and delete filters, read the
// clock and the packet counters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/pipeline/demux/demux_fixture.h"

namespace kvo::test {
namespace {

using ts::Bytes;

TEST(DemuxThreads, PushFilterChurnAndClockReadsTogether) {
  ASSERT_EQ(TSDEMUXApi_Init(0), 0);
  TSDEMUXApi_SetPCRPID(0x100);
  ts::Mux mux;
  for (int i = 0; i < 50; ++i) {
    mux.sections(0x10, ts::section(0x40, static_cast<uint16_t>(i), ts::pattern(300)));
    mux.pes_packets(0x100, ts::pes(0xE0, ts::pattern(2000), 3003 * i), int64_t{3003} * i);
  }
  const Bytes data = mux.out;
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  auto count = [](MpegDemuxSlot*, uint8_t*, int32_t, uint32_t, int64_t, int32_t, void* user) {
    ++*static_cast<std::atomic<int>*>(user);
    return 0;
  };
  Collector video;
  MpegDemuxSlot* v =
      TSDEMUXApi_CreatePESFilter(0x100, -1, TSDEMUX_PES_MAIN_VIDEO, &delivered, count);
  TSDEMUXApi_EnableFilter(v);
  std::thread pusher([&] {
    // At least one whole round, even when the other threads end before this one starts.
    for (int round = 0; round < 40 && (round == 0 || !stop); ++round) {
      for (size_t at = 0; at < data.size(); at += 188 * 16) {
        TSDEMUXApi_PushData(data.data() + at,
                            static_cast<uint32_t>(std::min<size_t>(188 * 16, data.size() - at)));
      }
    }
  });
  std::thread churn([&] {
    uint8_t value = 0x40, mask = 0xFF, mode = 0;
    for (int i = 0; i < 200; ++i) {
      MpegDemuxSectionFilter* p = TSDEMUXApi_NewSectionFilterParam(&value, &mask, &mode, 1);
      MpegDemuxSlot* s = TSDEMUXApi_CreateSectionFilter(0x10, 105000, 1, 1, count, &delivered, p);
      TSDEMUXApi_FreeSectionFilterParam(p);
      if (s) TSDEMUXApi_EnableFilter(s);
      std::this_thread::yield();
      TSDEMUXApi_DeleteFilterById(105000);
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      TSDEMUXApi_GetSTC();
      TSDEMUXApi_GetLastPCR();
      uint32_t packets = 0, errors = 0;
      TSDEMUXApi_GetSlotCounters(v, &packets, &errors);
      TSDEMUXApi_GetActiveFilterCount();
    }
  });
  churn.join();
  reader.join();
  stop = true;
  pusher.join();
  EXPECT_GT(delivered.load(), 0);
  EXPECT_EQ(TSDEMUXApi_DeInit(), 0);
}

}  // namespace
}  // namespace kvo::test
