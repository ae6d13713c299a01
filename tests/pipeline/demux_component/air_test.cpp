// The demux component on the sample air: the TS-interface stand-in plays
// channel 27 in real time into the demux, whose sender threads feed null
// decoders. Units, PTS, sections and captions are compared with the file
// demultiplexer and ffprobe; recording, fault cycles and stop flags.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/demux_component/kvodemux.h"
#include "pipeline/demux_component/omx_pvl_demux_component.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_service.h"
#include "platform/air/air.h"
#include "platform/fs/fs.h"
#include "platform/platform_root.h"
#include "platform/standins.h"
#include "tests/pipeline/demux_component/air_graph.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/support/platform_root.h"
#include "tools/kvo-esdump/null_decoder.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kCh27 = 557143;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The sample air, built once per build tree and linked into each case's root.
std::mutex g_mutex;
struct Got {
  int32_t request;
  std::string bytes;
  int64_t pts;
};
std::vector<Got> g_sections, g_pes;

int alloc_buf(uint32_t length, uint8_t** out) {
  *out = static_cast<uint8_t*>(malloc(length));
  return *out ? 0 : -1;
}
int free_buf(uint8_t* p) {
  free(p);
  return 0;
}
int on_section(int32_t, uint8_t* s, int32_t request) {
  const size_t len = 3 + ((s[1] & 0x0F) << 8 | s[2]);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sections.push_back({request, std::string(reinterpret_cast<char*>(s), len), 0});
  free(s);
  return 0;
}
int on_pes(int32_t, uint8_t* d, uint32_t len, int64_t pts, int32_t request, int32_t) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pes.push_back({request, std::string(reinterpret_cast<char*>(d), len), pts});
  free(d);
  return 0;
}

class DemuxAir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvo::test::start_air_graph(kCh27))
      GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
    g_sections.clear();
    g_pes.clear();
  }
  void TearDown() override { kvo_pvl_register_service_callbacks(nullptr); }
  static void start() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    KVO_PvL_Init(1);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
  }
  static void stop() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    KVO_PvL_DeInit();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
  }
};

// Plays the sample air in real time for over ten seconds: in the plain build only
// (a sanitizer build cannot keep up with the broadcast's pace on a loaded machine).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(DemuxAir, UnitsSectionsAndCaptionsMatchTheFile) {
  kvo::esdump::hold_buffers(20, 1000);
  start();
  KVO_PvL_DEMUX_RegisterSectionCallback(0, on_section, alloc_buf);
  KVO_PvL_DEMUX_RegisterPESCallback(0, 3, on_pes, alloc_buf, free_buf);
  const struct {
    uint32_t pid, table;
    int32_t request;
  } filters[] = {{0x00, 0x00, 1000}, {0x10, 0x40, 5000}, {0x11, 0x42, 3000}, {0x12, 0x4E, 4000}};
  for (const auto& f : filters) {
    const uint8_t v = static_cast<uint8_t>(f.table), m = 0xFF, md = 0;
    ASSERT_EQ(KVO_PvL_DEMUX_StartSectionFilter(0, f.pid, f.request, 0, 1, &v, &m, &md, 1), 0);
  }
  ASSERT_EQ(KVO_PvL_DEMUX_StartPESFilter(0, 0x130, 3, 6000), 0);
  pvl_av_pid_request r{};
  r.flags = PVL_AV_PCR_MAIN | PVL_AV_VIDEO_MAIN | PVL_AV_AUDIO_MAIN | PVL_AV_AUDIO_SUB;
  r.pcr_pid = 0x1FF;
  r.video_pid = 0x100;
  r.video_type = 2;
  r.audio_pid = 0x110;
  r.audio_type = 15;
  r.audio_sub_pid = 0x183;
  r.audio_sub_type = 17;
  testing::internal::CaptureStdout();
  ASSERT_EQ(KVO_PvL_DEMUX_StartAVPID(0, &r), 0);
  ASSERT_EQ(KVO_PvL_DEMUX_SetTSIFPacketCount(0, 512), 0);
  // Play until every stream and a caption arrived (a loaded machine or a
  // sanitizer build is slower), at most 20 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  while (std::chrono::steady_clock::now() < deadline) {
    bool captions;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      captions = !g_pes.empty();
    }
    if (captions && kvo::esdump::capture(0, 0).bytes.size() >= 100000 &&
        kvo::esdump::capture(1, 0).bytes.size() >= 10000 &&
        kvo::esdump::capture(1, 1).bytes.size() >= 2000 && kvo::esdump::held_checked() >= 20)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The clock runs: the reference is the PCR clock minus 200 ms.
  uint32_t hi = 0, lo = 0;
  EXPECT_EQ(KVO_PvL_DEMUX_GetSTC(0, 0, &hi, &lo), 0);
  EXPECT_GT(lo, 0u);
  testing::internal::GetCapturedStdout();
  stop();

  const std::string file = kvo::platform::air::broadcast_path(kCh27);
  const std::string tmp = kvo::test::root() + "/ref";
  run(std::string(KVO_BINARY_DIR) + "/tools/kvo-tsdemux " + file + " --es 0x100 " + tmp +
      ".v0 --es 0x110 " + tmp + ".a0 --es 0x183 " + tmp + ".a1 --sections 0 " + tmp +
      ".s0 --sections 0x10 " + tmp + ".s10 --sections 0x11 " + tmp + ".s11 --sections 0x12 " + tmp +
      ".s12 >/dev/null 2>&1");
  const struct {
    int kind, index;
    const char* ref;
    size_t min_bytes;
  } streams[] = {{0, 0, ".v0", 100000}, {1, 0, ".a0", 10000}, {1, 1, ".a1", 2000}};
  for (const auto& s : streams) {
    SCOPED_TRACE(s.ref);
    const kvo::esdump::Capture c = kvo::esdump::capture(s.kind, s.index);
    const std::string ref = slurp(tmp + s.ref);
    ASSERT_GE(c.bytes.size(), s.min_bytes);
    EXPECT_EQ(c.bad_headers, 0u);
    // The units delivered are the file's units in order, from its first one
    // on; a unit larger than its ring's reserve (a huge first picture) cannot
    // be carried and is left out, so the run may start one unit later.
    const size_t at = ref.find(std::string(c.bytes.begin(), c.bytes.end()));
    ASSERT_NE(at, std::string::npos) << "not a run of the file's units";
    EXPECT_LE(at, 0x100000u);
  }
  EXPECT_GE(kvo::esdump::held_checked(), 20u);
  EXPECT_EQ(kvo::esdump::held_changed(), 0u) << "held units stay untouched in their ring";

  // Main audio PTS: those of the PES packets (ffprobe, first loop).
  const std::string probe =
      run("ffprobe -v error -select_streams i:0x110 -show_entries packet=pts -of csv=p=0 " + file);
  std::vector<int64_t> want;
  for (size_t at = 0; at < probe.size();) {
    const size_t nl = probe.find('\n', at);
    const std::string line = probe.substr(at, nl - at);
    if (!line.empty() && line != "N/A") want.push_back(std::stoll(line) / 90);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  const kvo::esdump::Capture a0 = kvo::esdump::capture(1, 0);
  ASSERT_FALSE(want.empty()) << "ffprobe gave no packets";
  ASSERT_FALSE(a0.pts_ms.empty());
  // The file starts with audio: units that went by before the filter was set
  // are not delivered, so the run starts at one of the file's first units.
  const size_t first =
      static_cast<size_t>(std::find(want.begin(), want.end(), a0.pts_ms[0]) - want.begin());
  ASSERT_LT(first, want.size()) << "the first unit's PTS " << a0.pts_ms[0] << " is not the file's";
  EXPECT_LE(first, 50u) << "the run starts late in the file";
  ASSERT_LE(first + a0.pts_ms.size(), want.size());
  for (size_t i = 0; i < a0.pts_ms.size(); ++i)
    EXPECT_EQ(a0.pts_ms[i], want[first + i]) << "unit " << i;

  // Sections: each one is a section of that PID in the file, with the asked table id.
  const struct {
    int32_t request;
    const char* ref;
    uint8_t table;
  } secs[] = {
      {1000, ".s0", 0x00}, {5000, ".s10", 0x40}, {3000, ".s11", 0x42}, {4000, ".s12", 0x4E}};
  for (const auto& s : secs) {
    SCOPED_TRACE(s.ref);
    const std::string ref = slurp(tmp + s.ref);
    int n = 0;
    for (const Got& g : g_sections) {
      if (g.request != s.request) continue;
      ++n;
      EXPECT_EQ(static_cast<uint8_t>(g.bytes[0]), s.table);
      EXPECT_NE(ref.find(g.bytes), std::string::npos);
    }
    EXPECT_GT(n, 0);
  }
  // Captions: the PES payloads of 0x130 with their PTS.
  ASSERT_FALSE(g_pes.empty());
  for (const Got& g : g_pes) {
    EXPECT_EQ(g.request, 6000);
    EXPECT_GT(g.pts, 0);
    EXPECT_EQ(static_cast<uint8_t>(g.bytes[0]), 0x80) << "a caption data group (synchronised PES)";
  }
}
#endif

TEST_F(DemuxAir, RecordingIsAPlayableTransportStream) {
  kvo::test::write_file("/proc/mounts", "/dev/mmcblk1p1 /mnt/SD0 vfat rw 0 0\n");
  kvo::platform::fake_block_device("/dev/mmcblk1p1");
  kvo::platform::fake_file_system("/mnt/SD0", 4096, 1 << 20, 1 << 19);
  kvo::platform::make_dirs("/mnt/SD0");
  start();
  pvl_av_pid_request r{};
  r.flags = PVL_AV_PCR_MAIN | PVL_AV_VIDEO_MAIN | PVL_AV_AUDIO_MAIN;
  r.pcr_pid = 0x1FF;
  r.video_pid = 0x100;
  r.video_type = 2;
  r.audio_pid = 0x110;
  r.audio_type = 15;
  testing::internal::CaptureStdout();
  KVO_PvL_DEMUX_StartAVPID(0, &r);
  KVO_PvL_DEMUX_SetTSIFPacketCount(0, 512);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int started = KVO_PvL_DEMUX_RecordStart(0, "/mnt/SD0/rec.ts");
  const std::string file = kvo::platform::path("/mnt/SD0/rec.ts");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::file_size(file, ec) > 400000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const int stopped = KVO_PvL_DEMUX_RecordStop(nullptr);
  const int refused = KVO_PvL_DEMUX_RecordStart(0, "/no/such/dir/x.ts");
  testing::internal::GetCapturedStdout();
  stop();
  kvo::platform::clear_fake_file_systems();
  ASSERT_EQ(started, 0);
  ASSERT_EQ(stopped, 0);
  EXPECT_NE(refused, 0) << "a failed open is reported";
  const std::string path = kvo::platform::path("/mnt/SD0/rec.ts");
  ASSERT_GT(fs::file_size(path), 100000u);
  const std::string err = run("ffmpeg -v error -i " + path + " -f null - 2>&1; echo rc=$?");
  EXPECT_EQ(err, "rc=0\n");
}

TEST_F(DemuxAir, StopWithAbsentSlotsHoldsAndFlushesEveryStream) {
  start();
  // The counts run for the life of the process (the case may not be its first).
  uint32_t holds[4], flushes[4];
  for (int s = 0; s < 4; ++s) {
    holds[s] = KVODEMUX_GetCommandsRun(s, KVODEMUX_CMD_HOLD);
    flushes[s] = KVODEMUX_GetCommandsRun(s, KVODEMUX_CMD_FLUSH);
  }
  testing::internal::CaptureStdout();
  const int stopped = KVO_PvL_DEMUX_StopAVPID(0, PVL_AV_VIDEO_MAIN, 0);
  uint32_t held[4], flushed[4];
  for (int s = 0; s < 4; ++s) {
    held[s] = KVODEMUX_GetCommandsRun(s, KVODEMUX_CMD_HOLD) - holds[s];
    flushed[s] = KVODEMUX_GetCommandsRun(s, KVODEMUX_CMD_FLUSH) - flushes[s];
  }
  pvl_av_pid_request r{};
  r.flags = PVL_AV_AUDIO_MAIN;
  r.audio_pid = 0x110;
  r.audio_type = 15;
  const int restarted = KVO_PvL_DEMUX_StartAVPID(0, &r);
  const int stopped_again = KVO_PvL_DEMUX_StopAVPID(0, PVL_AV_VIDEO_MAIN, 0);
  testing::internal::GetCapturedStdout();
  // (Checked after the capture, which would swallow the failure messages too.)
  ASSERT_EQ(stopped, 0);
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(held[s], 1u) << s;
    EXPECT_EQ(flushed[s], 1u) << s;
  }
  ASSERT_EQ(restarted, 0);
  ASSERT_EQ(stopped_again, 0);
  EXPECT_EQ(KVODEMUX_GetCommandsRun(2, KVODEMUX_CMD_HOLD) - holds[2], 1u)
      << "main audio plays: no hold";
  EXPECT_EQ(KVODEMUX_GetCommandsRun(0, KVODEMUX_CMD_HOLD) - holds[0], 2u);
  stop();
}

TEST_F(DemuxAir, CyclesWithInjectedFaultsEndCleanly) {
  // A demux that refuses Idle leaves its peers waiting for buffers: short
  // time-outs keep the cycle quick.
  kvo_omx_set_wait_timeout_ms(1500);
  kvo::esdump::set_wait_timeout_ms(500);
  const uint32_t faults[] = {0, 1, 2, 4, 0};
  for (uint32_t f : faults) {
    SCOPED_TRACE(f);
    omx_pvl_demux_inject_faults(f);
    const auto t0 = std::chrono::steady_clock::now();
    start();
    if (f == 4) {
      EXPECT_EQ(kvo_omx_get_component(KVO_OMX_TYPE_DEMUX), nullptr) << "no read buffer: no demux";
    } else {
      ASSERT_NE(kvo_omx_get_component(KVO_OMX_TYPE_DEMUX), nullptr);
    }
    testing::internal::CaptureStdout();
    KVO_PvL_DEMUX_SetTSIFPacketCount(0, 512);
    testing::internal::GetCapturedStdout();
    stop();
    omx_pvl_demux_inject_faults(0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(kvo_omx_graph_get(), nullptr);
  }
  kvo_omx_set_wait_timeout_ms(5000);
  kvo::esdump::set_wait_timeout_ms(5000);
}

TEST(DemuxCommand, WaitTimesOutWithoutASenderAndTheEntryIsFreedLater) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(KVODEMUX_Init(), 0);
  testing::internal::GetCapturedStdout();
  KVODEMUX_SetCommandTimeoutMs(50);
  EXPECT_EQ(KVODEMUX_SendCommand(KVODEMUX_KIND_AUDIO, 0, KVODEMUX_CMD_FLUSH, 1), 3);
  // The abandoned command is freed by whoever takes it later.
  EXPECT_EQ(KVODEMUX_QueueCount(2), 1);
  EXPECT_EQ(KVODEMUX_PopUnit(2), 0);
  KVODEMUX_SetCommandTimeoutMs(7000);
  KVODEMUX_DeInit();
}

}  // namespace
