// The kernel demultiplexer path, over a stand-in for "/dev/tsdemux" that
// records the requests it is given.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "pipeline/demux/demux_kernel.h"
#include "pipeline/demux/tsdemux_api.h"
#include "platform/device_registry.h"

namespace kvo::test {
namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<unsigned long> requests;
  std::vector<std::vector<uint8_t>> filters;  // 96-byte create requests
  std::vector<intptr_t> deleted;
  std::vector<uint32_t> pcr_pids;
  int reads = 0;
};
Recorder* g_rec = nullptr;

uint32_t word(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}

class KernelDemuxDevice : public kvo::platform::DeviceFile {
 public:
  int ioctl(unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> lock(g_rec->mutex);
    g_rec->requests.push_back(request);
    auto* b = static_cast<uint8_t*>(arg);
    switch (request) {
      case 0xE701: g_rec->filters.emplace_back(b, b + 96); return 0;
      case 0xE702: g_rec->deleted.push_back(reinterpret_cast<intptr_t>(arg)); return 0;
      case 0xE703: ++g_rec->reads; return 1;  // no data yet
      case 0xE706: {
        uint32_t clock[4] = {0, 1234, 1200, 0};
        std::memcpy(arg, clock, sizeof clock);
        return 0;
      }
      case 0xE707: g_rec->pcr_pids.push_back(word(std::vector<uint8_t>(b, b + 8), 4)); return 0;
      default: return 0;
    }
  }
};

std::vector<int32_t> g_pids;
int added(int32_t pid) {
  g_pids.push_back(pid);
  return 0;
}
int removed(int32_t pid) {
  g_pids.push_back(-pid);
  return 0;
}

TEST(DemuxKernelPath, FiltersClockAndPcrGoToTheDevice) {
  Recorder rec;
  g_rec = &rec;
  g_pids.clear();  // the case may run more than once in a process
  kvo::platform::register_device("/dev/tsdemux",
                                 [](int) { return std::make_unique<KernelDemuxDevice>(); });
  TSDEMUXApi_RegisterPIDCallbacks(added, removed);
  ASSERT_EQ(TSDEMUXApi_Init(1), 0);
  EXPECT_EQ(TSDEMUXApi_GetKernelMode(), 1);
  EXPECT_EQ(TSDEMUXApi_SetBufferSize(1, 2, 3, 4, 5, 6, 7, 8), -1);
  EXPECT_EQ(TSDEMUXApi_PushData(nullptr, 188), -1);

  uint8_t value[2] = {0x4E, 0x01}, mask[2] = {0xFF, 0x0F}, mode[2] = {0, 0};
  MpegDemuxSectionFilter* p = TSDEMUXApi_NewSectionFilterParam(value, mask, mode, 2);
  MpegDemuxSlot* eit = TSDEMUXApi_CreateSectionFilter(0x12, 104000, 1, 1, nullptr, nullptr, p);
  TSDEMUXApi_FreeSectionFilterParam(p);
  ASSERT_NE(eit, nullptr);
  TSDEMUXApi_SetStreamType(nullptr, 27, 1);  // the next main video filter's type
  MpegDemuxSlot* video =
      TSDEMUXApi_CreatePESFilter(0x100, -1, TSDEMUX_PES_MAIN_VIDEO, nullptr, nullptr);
  MpegDemuxSlot* subtitle =
      TSDEMUXApi_CreatePESFilter(0x130, 206000, TSDEMUX_PES_ES2, nullptr, nullptr);
  EXPECT_EQ(TSDEMUXApi_CreatePESFilter(0x131, 200000, TSDEMUX_PES_PES2, nullptr, nullptr), nullptr);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(subtitle, nullptr);
  EXPECT_EQ(TSDEMUXApi_GetActiveFilterCount(), 3);
  int32_t pid = 0, id = 0;
  TSDEMUXApi_GetPid(eit, &pid);
  TSDEMUXApi_GetFilterId(eit, &id);
  EXPECT_EQ(pid, 0x12);
  EXPECT_EQ(id, 104000);
  {
    std::lock_guard<std::mutex> lock(rec.mutex);
    ASSERT_EQ(rec.filters.size(), 3u);
    const auto& s = rec.filters[0];
    EXPECT_EQ(word(s, 0), 104000u);
    EXPECT_EQ(word(s, 8), 0x12u);
    EXPECT_EQ(word(s, 12), 1u);  // repeat
    EXPECT_EQ(word(s, 16), 1u);  // CRC
    EXPECT_EQ(word(s, 20), 0u);  // section filter
    EXPECT_EQ(word(s, 24), 4u);  // stream: section
    EXPECT_EQ(s[32], 0xFF);      // mask
    EXPECT_EQ(s[33], 0x0F);
    EXPECT_EQ(s[48], 0x4E);  // value
    EXPECT_EQ(s[49], 0x01);
    EXPECT_EQ(word(s, 80), 2u);  // length
    const auto& v = rec.filters[1];
    EXPECT_EQ(word(v, 20), 2u);
    EXPECT_EQ(word(v, 24), 0u);
    EXPECT_EQ(word(v, 28), 27u);
    EXPECT_EQ(word(rec.filters[2], 24), 2u);  // subtitle
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(rec.reads, 0);  // the reader threads poll

  EXPECT_EQ(TSDEMUXApi_SetPCRPID(0x100), 0);
  EXPECT_EQ(TSDEMUXApi_SetPCRPID(8191), -1);
  int32_t pcr = 0;
  TSDEMUXApi_GetPCRPID(&pcr);
  EXPECT_EQ(pcr, 0x100);
  EXPECT_EQ(TSDEMUXApi_GetSTC(), 1234);
  EXPECT_EQ(TSDEMUXApi_GetLastPCR(), 1200);

  EXPECT_EQ(TSDEMUXApi_DeleteFilterById(104000), 0);
  EXPECT_EQ(TSDEMUXApi_DeleteFilterById(104000), 1);
  EXPECT_EQ(TSDEMUXApi_DeInit(), 0);
  {
    std::lock_guard<std::mutex> lock(rec.mutex);
    EXPECT_EQ(rec.deleted.size(), 3u);
    EXPECT_EQ(rec.deleted[0], 104000);
    EXPECT_EQ(rec.pcr_pids, std::vector<uint32_t>{0x100});
    EXPECT_EQ(rec.requests.front(), 0xE708u);  // PID notification on
  }
  EXPECT_EQ(g_pids, (std::vector<int32_t>{0x12, 0x100, 0x130, -0x12, -0x100, -0x130}));
  kvo::platform::unregister_device("/dev/tsdemux");
  TSDEMUXApi_RegisterPIDCallbacks(nullptr, nullptr);
  g_rec = nullptr;
}

// A device with nothing to read, ever: a reader thread polls until its filter
// is deleted.
class IdleDemuxDevice : public kvo::platform::DeviceFile {
 public:
  int ioctl(unsigned long request, void*) override { return request == 0xE703 ? 1 : 0; }
};

// Filters deleted at once after their creation, on one core: the creator goes
// on to the deletion before the new reader thread has run. The deletion must
// end that thread whenever it starts (a thread that marked itself running
// when it began undid the deletion, and the deletion's join waited for ever).
// The cycles run in a child process, so that a hang is seen and ended here.
TEST(DemuxKernelPath, AFilterDeletedBeforeItsReaderRunsEndsIt) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);  // the reader threads inherit it
    kvo::platform::register_device("/dev/tsdemux",
                                   [](int) { return std::make_unique<IdleDemuxDevice>(); });
    if (TSDEMUXApi_Init(0) != 0) _exit(2);
    for (int i = 0; i < 50; ++i) {
      MpegDemuxSlot* f =
          TSDEMUXApi_CreatePESFilter(0x130, 206000 + i, TSDEMUX_PES_ES2, nullptr, nullptr);
      if (f == nullptr) _exit(3);
      if (TSDEMUXApi_DeleteFilterById(206000 + i) != 0) _exit(4);
      MpegDemuxSlot* s =
          TSDEMUXApi_CreateSectionFilter(0x12, 104000 + i, 1, 1, nullptr, nullptr, nullptr);
      if (s == nullptr) _exit(3);
      if (TSDEMUXApi_DeleteFilter(s) != 0) _exit(4);
    }
    TSDEMUXApi_DeInit();
    _exit(0);
  }
  // A guard only: the cycles take milliseconds; a hung deletion never ends.
  int status = 0;
  pid_t done = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "a filter's deletion waited for its reader thread for 60 s";
  }
  ASSERT_EQ(done, child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no kernel path; 3: no filter made; 4: not deleted";
}

}  // namespace
}  // namespace kvo::test
