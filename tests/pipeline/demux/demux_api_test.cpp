// The filter table, PID callbacks and reservations, reset and flush requests,
// and the software clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pipeline/demux/demux_context.h"
#include "tests/pipeline/demux/demux_fixture.h"

namespace kvo::test {
namespace {

using ts::Bytes;

// The callbacks are plain functions without a context argument, so they record their calls in this
// global. A test using it has to clear it first.
std::vector<std::string> g_pid_log;
int pid_added(int32_t pid) {
  g_pid_log.push_back("+" + std::to_string(pid));
  return 0;
}
int pid_removed(int32_t pid) {
  g_pid_log.push_back("-" + std::to_string(pid));
  return 0;
}

using DemuxApi = DemuxTest;

// Filter ids must be unique across the table even when the PIDs differ, and a refused creation
// must leave the existing filter in place.
TEST_F(DemuxApi, FilterIdsAreUniqueAndTheTableHoldsSixtyFour) {
  MpegDemuxSlot* first = section_filter(0x10, 105000, {0x40}, {0xFF});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(section_filter(0x11, 105000, {0x42}, {0xFF}), nullptr);  // same id
  EXPECT_EQ(TSDEMUXApi_GetSlotById(105000), first);
  int32_t pid = 0;
  TSDEMUXApi_GetPid(first, &pid);
  EXPECT_EQ(pid, 0x10);
  // Together with the first filter these 63 fill the table.
  for (int i = 1; i < 64; ++i)
    ASSERT_NE(section_filter(static_cast<uint16_t>(0x100 + i), 110000 + i, {0}, {0}), nullptr);
  EXPECT_EQ(TSDEMUXApi_GetActiveFilterCount(), 64);
  testing::internal::CaptureStdout();
  EXPECT_EQ(section_filter(0x200, 120000, {0}, {0}), nullptr);
  std::string log = testing::internal::GetCapturedStdout();
  // The refusal is logged with the PID in decimal: 0x200 appears as 512.
  EXPECT_NE(log.find("uiPid(512)iID(120000)iRepeat(1)"), std::string::npos) << log;
  Collector c;
  // With a full table a PES filter is still created but not entered, whereas the section filter
  // above came back as null. Its caller owns a slot that the table does not know.
  MpegDemuxSlot* pes = TSDEMUXApi_CreatePESFilter(0x201, 206000, TSDEMUX_PES_ES2, &c, collect);
  ASSERT_NE(pes, nullptr);  // created but not in the table
  EXPECT_EQ(TSDEMUXApi_FindFilter(pes), 0);
  EXPECT_EQ(TSDEMUXApi_GetActiveFilterCount(), 64);
  // Deleted directly, because a slot outside the table cannot be found by its id.
  MpegDemuxSlot_delete(pes);
  // An unknown id gives 1, not 0, and changes nothing.
  EXPECT_EQ(TSDEMUXApi_DeleteFilterById(999), 1);
  EXPECT_EQ(TSDEMUXApi_DeleteFilterById(105000), 0);
  EXPECT_EQ(TSDEMUXApi_GetActiveFilterCount(), 63);
  EXPECT_EQ(TSDEMUXApi_CreatePESFilter(0x10, 1, 10, &c, collect),
            nullptr);  // PES type out of range
  EXPECT_EQ(TSDEMUXApi_DeleteAllFilters(), 0);
  EXPECT_EQ(TSDEMUXApi_GetActiveFilterCount(), 0);
}

TEST_F(DemuxApi, PidCallbacksFollowTheFirstAndLastUserOfAPid) {
  g_pid_log.clear();
  TSDEMUXApi_RegisterPIDCallbacks(pid_added, pid_removed);
  // Both filters use PID 0x12, so the log gets one +18 when the first arrives and one -18 when the
  // second is deleted.
  MpegDemuxSlot* a = section_filter(0x12, 104000, {0x4E}, {0xFF});
  MpegDemuxSlot* b = section_filter(0x12, 104002, {0x50}, {0xF0});
  Collector c;
  MpegDemuxSlot* v = pes_filter(0x100, -1, TSDEMUX_PES_MAIN_VIDEO, &c);
  // A second kind on the same PID is refused; a second PES slot too.
  MpegDemuxSlot* clash = TSDEMUXApi_CreatePESFilter(0x12, -3, TSDEMUX_PES_MAIN_AUDIO, &c, collect);
  // Creating the slot works; the conflict is found on enabling. PID 0x12 already carries sections,
  // which gives the content type error, while a second PES slot on PID 0x30 gives the in-use
  // error.
  EXPECT_EQ(TSDEMUXApi_EnableFilter(clash), MPEGDEMUX_ERR_CONTENT_TYPE);
  MpegDemuxSlot* pes1 = TSDEMUXApi_CreatePESFilter(0x30, 200000, TSDEMUX_PES_PES2, &c, collect);
  MpegDemuxSlot* pes2 = TSDEMUXApi_CreatePESFilter(0x30, 200001, TSDEMUX_PES_PES3, &c, collect);
  EXPECT_EQ(TSDEMUXApi_EnableFilter(pes1), 0);
  EXPECT_EQ(TSDEMUXApi_EnableFilter(pes2), MPEGDEMUX_ERR_PID_IN_USE);
  int32_t index = -1;
  EXPECT_EQ(TSDEMUXApi_ReservePID(0x40, &index), 0);
  int32_t again = -1;
  // Reserving the same PID again returns the same index and adds no log entry. Reservations are
  // not counted: the single release below already removes the PID.
  EXPECT_EQ(TSDEMUXApi_ReservePID(0x40, &again), 0);
  EXPECT_EQ(again, index);
  EXPECT_EQ(TSDEMUXApi_ReleasePID(index), 0);
  // The argument is the reservation index, not the PID. Here 64 is refused, although PID 0x40 is
  // also 64 in decimal.
  EXPECT_EQ(TSDEMUXApi_ReleasePID(64), MPEGDEMUX_ERR_BAD_PARAMETER);
  EXPECT_EQ(TSDEMUXApi_DeleteFilter(a), 0);
  EXPECT_EQ(TSDEMUXApi_DeleteFilter(b), 0);
  EXPECT_EQ(TSDEMUXApi_DeleteFilter(v), 0);
  EXPECT_EQ(TSDEMUXApi_SetPCRPID(0x1FF), 0);
  // PIDs have 13 bits, so 8191 is the highest and 8192 the first invalid one.
  EXPECT_EQ(TSDEMUXApi_SetPCRPID(8192), MPEGDEMUX_ERR_BAD_PARAMETER);
  // PIDs are logged in decimal: 0x12 is 18, 0x100 is 256, 0x30 is 48, 0x40 is 64 and 0x1FF is 511.
  // The two refused filters leave no entry, and 48 has no removal because pes1 is still enabled at
  // this point.
  const std::vector<std::string> want = {"+18", "+256", "+48", "+64", "-64", "-18", "-256", "+511"};
  EXPECT_EQ(g_pid_log, want);
  EXPECT_EQ(TSDEMUXApi_DeleteFilter(clash), 0);  // in the table though never enabled
  EXPECT_EQ(TSDEMUXApi_DeleteFilter(pes2), 0);
}

TEST_F(DemuxApi, ResetRequestLeavesAFreshDemultiplexerWithoutFilters) {
  section_filter(0x10, 105000, {0x40}, {0xFF});
  ts::Mux mux;
  mux.sections(0x10, ts::section(0x40, 1, ts::pattern(10)));
  mux.sections(0x10, ts::section(0x40, 2, ts::pattern(10)));
  // Each section fits into one 188-byte packet, so the stream is two packets long.
  ASSERT_EQ(mux.out.size(), 376u);
  // The request takes effect in the next push. That push carries out the reset, returns the error
  // code and delivers none of its data.
  MpegDemux_requestReset();
  testing::internal::CaptureStdout();
  EXPECT_EQ(push(mux.out), MPEGDEMUX_ERR_RESET_REQUESTED);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[SWDEMUXER] Reset Demux..."),
            std::string::npos);
  EXPECT_EQ(TSDEMUXApi_GetActiveFilterCount(), 0);
  EXPECT_TRUE(sections.units.empty());
  // The same id is free again, which shows that the reset emptied the table and did not merely
  // disable the filter.
  EXPECT_NE(section_filter(0x10, 105000, {0x40}, {0xFF}), nullptr);  // usable again
  EXPECT_EQ(push(mux.out), 0);
  EXPECT_EQ(sections.units.size(), 2u);
  // A flush request skips the rest of the push.
  sections.units.clear();
  TSDEMUXApi_RequestFlush();
  // The units were cleared beforehand, so an empty list shows that this push delivered nothing.
  EXPECT_EQ(push(mux.out), MPEGDEMUX_ERR_FLUSH_REQUESTED);
  EXPECT_TRUE(sections.units.empty());
}

TEST_F(DemuxApi, PcrReBasesTheClockOnlyWhenItDriftsHalfASecond) {
  TSDEMUXApi_SetPCRPID(0x1FF);
  EXPECT_EQ(TSDEMUXApi_GetSTC(), 0);
  EXPECT_EQ(TSDEMUXApi_GetLastPCR(), 0);
  // Builds one packet that carries a clock reference and no payload. The reference counts at 90
  // kHz, so 10000 ms becomes 900000 ticks.
  auto pcr_packet = [](int64_t ms) {
    ts::Mux mux;
    mux.add(0x1FF, {}, ts::PacketOptions{false, ms * 90, 0, 0, false});
    return mux.out;
  };
  push(pcr_packet(10000));
  EXPECT_EQ(TSDEMUXApi_GetLastPCR(), 10000);
  int64_t stc = TSDEMUXApi_GetSTC();
  EXPECT_GE(stc, 10000);
  // The clock runs on between the push and the reading, so up to 100 ms of running time is
  // accepted.
  EXPECT_LT(stc, 10100);
  testing::internal::CaptureStdout();
  push(pcr_packet(10400));  // within 500 ms: no re-base
  std::string quiet = testing::internal::GetCapturedStdout();
  EXPECT_EQ(quiet.find("Updated"), std::string::npos);
  // The clock stands near 10000, about 400 ms behind the packet. Staying below 10300 shows that it
  // kept running by itself and did not jump to 10400.
  EXPECT_LT(TSDEMUXApi_GetSTC(), 10300);
  testing::internal::CaptureStdout();
  // The gap is now about 600 ms, over the limit, so the clock jumps to the packet's time and logs
  // it.
  push(pcr_packet(10600));
  std::string loud = testing::internal::GetCapturedStdout();
  EXPECT_NE(loud.find("[SWDEMUXER] Updated 10600(10600)"), std::string::npos) << loud;
  EXPECT_GE(TSDEMUXApi_GetSTC(), 10600);
  // Paused the clock stands still; reset forgets it.
  TSDEMUXApi_PauseSTC();
  int64_t held = TSDEMUXApi_GetSTC();
  // Long enough for a running clock to move on, so an equal reading means that it was really
  // stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(TSDEMUXApi_GetSTC(), held);
  TSDEMUXApi_ResumeSTC();
  TSDEMUXApi_ResetSTC();
  EXPECT_EQ(TSDEMUXApi_GetSTC(), 0);
  EXPECT_EQ(TSDEMUXApi_GetLastPCR(), 0);
}

// Uses no fixture because the first calls have to run before Init.
TEST(DemuxApiLifeCycle, KernelDeviceAbsentMeansSoftwareModeAndCallsBeforeInitFail) {
  EXPECT_EQ(TSDEMUXApi_PushData(nullptr, 0), MPEGDEMUX_ERR_NOT_INITIALISED);
  EXPECT_EQ(TSDEMUXApi_CreatePESFilter(0x100, -1, 0, nullptr, nullptr), nullptr);
  ASSERT_EQ(TSDEMUXApi_Init(0), 0);
  EXPECT_EQ(TSDEMUXApi_GetKernelMode(), 0);
  EXPECT_EQ(TSDEMUXApi_DeInit(), 0);
  // The first DeInit ended the initialised state, so a second one is refused like the calls before
  // Init.
  EXPECT_EQ(TSDEMUXApi_DeInit(), MPEGDEMUX_ERR_NOT_INITIALISED);
}

}  // namespace
}  // namespace kvo::test
