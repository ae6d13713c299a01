// The TS interface module over its stand-in device: the PID table rules, the
// open modes, reads paced by the broadcast's PCR and the recovered clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "pipeline/demux/tsdemux_api.h"
#include "pipeline/tsif/kvo_tsif.h"
#include "platform/air/air.h"
#include "platform/device_registry.h"
#include "platform/platform_root.h"
#include "platform/devices/tsif/tsif_device.h"
#include "tests/pipeline/demux/ts_builder.h"
#include "tests/support/platform_root.h"

namespace kvo::test {
namespace {

using kvo::platform::devices::TsifDevice;
namespace air = kvo::platform::air;

class Tsif : public ::testing::Test {
 protected:
  void SetUp() override {
    // These cases read each broadcast from its first packet; the live join
    // has its own case.
    air::set_join_from_start(true);
    kvo::platform::devices::register_tsif_device();
    KVO_TSIF_SelectBaseband(9);
    fd_ = KVO_TSIF_Open_Default();
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) KVO_TSIF_Close(fd_);
    air::tune(0);
    air::set_join_from_start(false);
  }
  TsifDevice* device() { return dynamic_cast<TsifDevice*>(kvo::platform::device_file(fd_).get()); }
  std::vector<uint32_t> module_table() {
    tsif_pid_param t = KVO_TSIF_GetPIDTable();
    return std::vector<uint32_t>(t.pid, t.pid + t.valid_data_cnt);
  }
  int fd_ = -1;
};

TEST_F(Tsif, AddingPids) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVO_TSIF_SetPID(fd_, 8192), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(KVO_TSIF_SetPID(fd_, 0x100), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVO_TSIF_SetPID(fd_, 0x100), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "We already have 0x100 PID.\n");
  for (uint32_t pid = 1; pid < 32; ++pid) ASSERT_EQ(KVO_TSIF_SetPID(fd_, pid), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVO_TSIF_SetPID(fd_, 0x1000), -1);
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "check pid_param.valid_data_cnt = 32 \nMAX pid_param.valid_data_cnt = 32 \nPID setting error\n");
  EXPECT_EQ(module_table().size(), 32u);
  EXPECT_EQ(device()->pid_table(), module_table());  // the device holds the whole table
}

TEST_F(Tsif, RemovingPidsKeepsTheOrder) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVO_TSIF_RemovePID(fd_, 0x10), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[KVO_TSIF_RemovePID] pid_param.valid_data_cnt = 0 \n");
  EXPECT_EQ(KVO_TSIF_SetPID(fd_, 0x10), 0);
  EXPECT_EQ(KVO_TSIF_RemovePID(fd_, 0x10), 0);
  tsif_pid_param t = KVO_TSIF_GetPIDTable();
  EXPECT_EQ(t.valid_data_cnt, 0u);
  EXPECT_EQ(t.pid[0], 0u);
  std::vector<uint32_t> want;
  for (uint32_t pid = 100; pid < 132; ++pid) {
    ASSERT_EQ(KVO_TSIF_SetPID(fd_, pid), 0);
    want.push_back(pid);
  }
  EXPECT_EQ(KVO_TSIF_RemovePID(fd_, 115), 0);
  want.erase(want.begin() + 15);
  EXPECT_EQ(module_table(), want);
  EXPECT_EQ(device()->pid_table(), want);
  EXPECT_EQ(KVO_TSIF_GetPIDTable().pid[31], 0u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVO_TSIF_RemovePID(fd_, 115), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[KVO_TSIF_RemovePID] pid_param.valid_data_cnt = 31 PID = 115 \n");
  EXPECT_EQ(KVO_TSIF_RemovePID(fd_, 9000), -1);
}

TEST_F(Tsif, DmaStartEmptiesTheTable) {
  KVO_TSIF_SetPID(fd_, 0x11);
  KVO_TSIF_SetPID(fd_, 0x12);
  EXPECT_EQ(KVO_TSIF_DMAStart(fd_), 0);
  EXPECT_TRUE(module_table().empty());
  EXPECT_EQ(KVO_TSIF_GetDMAParam().count_word, 1u);
  EXPECT_EQ(KVO_TSIF_SetPID(fd_, 0x13), 0);
  EXPECT_EQ(device()->pid_table(), std::vector<uint32_t>{0x13});
  EXPECT_TRUE(device()->dma_running());
  EXPECT_EQ(KVO_TSIF_DMAStop(fd_), 0);
  EXPECT_FALSE(device()->dma_running());
}

TEST_F(Tsif, OpenModesFollowTheBaseband) {
  struct Case {
    uint32_t feature;
    uint32_t mode_word;
    uint32_t pid_filter;
  };
  for (const Case& c : {Case{5, 0, 0}, Case{9, 4, 1}, Case{0xE0000008, 4, 1}}) {
    KVO_TSIF_Close(fd_);
    KVO_TSIF_SelectBaseband(c.feature);
    fd_ = KVO_TSIF_Open_Default();
    ASSERT_GE(fd_, 0);
    tsif_dma_param dma = KVO_TSIF_GetDMAParam();
    EXPECT_EQ(dma.mode_word, c.mode_word) << c.feature;
    EXPECT_EQ(dma.pid_filter, c.pid_filter) << c.feature;
    EXPECT_EQ(dma.packet_count, 1024u);
    KVO_TSIF_DMAStart(fd_);
    EXPECT_EQ(device()->mode_word(), c.mode_word);
    EXPECT_EQ(device()->pid_filter(), c.pid_filter);
  }
  KVO_TSIF_Close(fd_);
  kvo::platform::unregister_device("/dev/kvo-tsif");
  testing::internal::CaptureStdout();
  fd_ = KVO_TSIF_Open_Default();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "KVO_TSIF_Open Error\n");
  EXPECT_EQ(fd_, -1);
}

// A broadcast of `seconds`: PID 0x100 carries a PCR in every tenth packet and
// packets alternate with PID 0x200; one packet per millisecond.
void write_broadcast(int32_t frequency, int seconds, int64_t first_pcr_ms) {
  ts::Mux mux;
  for (int i = 0; i < seconds * 1000; ++i) {
    ts::PacketOptions o;
    uint16_t pid = i % 2 ? 0x200 : 0x100;
    if (i % 10 == 0) o.pcr = (first_pcr_ms + i) * 90;
    mux.add(pid, ts::pattern(184, static_cast<uint8_t>(i)), o);
  }
  std::string path = air::broadcast_path(frequency);
  kvo::platform::make_parent_dirs(path);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(mux.out.data()),
             static_cast<std::streamsize>(mux.out.size()));
}

// Reads for a while; returns the packets' PIDs and, when `last_pcr_ms` is
// given, the last PCR (in ms) the packets read carried (-1 for none).
std::vector<uint16_t> read_for(int fd, int ms, int64_t* last_pcr_ms = nullptr) {
  std::vector<uint16_t> pids;
  std::vector<uint8_t> buffer(1024 * 188);
  if (last_pcr_ms) *last_pcr_ms = -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    int n = KVO_TSIF_Read(fd, buffer.data(), buffer.size());
    if (n <= 0) continue;
    EXPECT_EQ(n % 188, 0);
    for (int i = 0; i < n; i += 188) {
      const uint8_t* p = &buffer[i];
      EXPECT_EQ(p[0], 0x47);
      pids.push_back(static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]));
      if (last_pcr_ms && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
        int64_t base = (int64_t{p[6]} << 25) | (int64_t{p[7]} << 17) | (int64_t{p[8]} << 9) |
                       (int64_t{p[9]} << 1) | (p[10] >> 7);
        *last_pcr_ms = base / 90;
      }
    }
  }
  return pids;
}

TEST_F(Tsif, PlaysTheTunedBroadcastPacedByItsPcrThroughThePidFilter) {
  write_broadcast(473143, 2, 5000);
  air::tune(473143);
  std::vector<uint8_t> buffer(188 * 4);
  EXPECT_LE(KVO_TSIF_Read(fd_, buffer.data(), buffer.size()), 0);  // nothing before DMA start
  auto start = std::chrono::steady_clock::now();
  KVO_TSIF_DMAStart(fd_);
  KVO_TSIF_SetPID(fd_, 0x100);
  KVO_TSIF_SetPCRPID(fd_, 0x100, 0);
  int64_t last_pcr = -1;
  std::vector<uint16_t> pids = read_for(fd_, 400, &last_pcr);
  uint32_t clock = KVO_TSIF_GetSTC(fd_, 0);
  auto elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
  std::set<uint16_t> seen(pids.begin(), pids.end());
  EXPECT_EQ(seen, std::set<uint16_t>{0x100});
  // Progress is measured on the stream's own time line, so the bounds hold however
  // late the player thread runs on a loaded machine: every packet of PID 0x100 up
  // to the last PCR read came through, one per 2 ms of PCR time (a PCR every 10 ms,
  // so at most 4 packets past it), and nothing ran ahead of the monotonic clock.
  ASSERT_GE(last_pcr, 5000) << "no PCR read in " << elapsed << " ms";
  long by_pcr = static_cast<long>(last_pcr - 5000) / 2 + 1;
  EXPECT_GE(static_cast<long>(pids.size()), by_pcr) << last_pcr;
  EXPECT_LE(static_cast<long>(pids.size()), by_pcr + 4) << last_pcr;
  EXPECT_LE(static_cast<long>(pids.size()), elapsed / 2 + 2) << elapsed;
  // The recovered clock runs from the PCRs played: not behind the last one read,
  // not ahead of the time since the start.
  EXPECT_GE(static_cast<long>(clock), static_cast<long>(last_pcr)) << elapsed;
  EXPECT_LE(static_cast<long>(clock), 5000 + elapsed + 2) << elapsed;
  EXPECT_EQ(KVO_TSIF_GetSTC(fd_, 1), 0u);  // no PCR PID on the sub channel
  KVO_TSIF_SetPCRPID(fd_, 0xFFFF, 0);
  EXPECT_EQ(KVO_TSIF_GetSTC(fd_, 0), 0u);
}

// The air is live: a tune joins the broadcast where the air's clock has it,
// at a whole packet, not at the file's first packet. Asked to, the air plays
// each tune from the start again.
TEST_F(Tsif, ATuneJoinsTheBroadcastWhereTheAirIsUnlessAskedForTheStart) {
  write_broadcast(473143, 30, 5000);  // long enough not to go round meanwhile
  KVO_TSIF_SetPID(fd_, 0x100);
  KVO_TSIF_SetPCRPID(fd_, 0x100, 0);
  for (bool from_start : {false, true}) {
    SCOPED_TRACE(from_start ? "from the start" : "live");
    air::set_join_from_start(from_start);
    air::restart_clock();
    usleep(300000);  // the broadcast runs meanwhile, tuned or not
    const int64_t before_ms = air::clock_us() / 1000;
    air::tune(473143);
    KVO_TSIF_DMAStart(fd_);
    KVO_TSIF_SetPID(fd_, 0x100);
    KVO_TSIF_SetPCRPID(fd_, 0x100, 0);
    // The first PCR that comes through.
    int64_t first_pcr = -1;
    std::vector<uint8_t> buffer(1024 * 188);
    for (int tries = 0; tries < 2000 && first_pcr < 0; ++tries) {
      const int n = KVO_TSIF_Read(fd_, buffer.data(), buffer.size());
      if (n <= 0) {
        usleep(1000);
        continue;
      }
      ASSERT_EQ(n % 188, 0);
      for (int i = 0; i < n && first_pcr < 0; i += 188) {
        const uint8_t* p = &buffer[i];
        ASSERT_EQ(p[0], 0x47) << "a packet cut at " << i;
        if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10))
          first_pcr = ((int64_t{p[6]} << 25) | (int64_t{p[7]} << 17) | (int64_t{p[8]} << 9) |
                       (int64_t{p[9]} << 1) | (p[10] >> 7)) /
                      90;
      }
    }
    const int64_t after_ms = air::clock_us() / 1000;
    KVO_TSIF_DMAStop(fd_);
    ASSERT_GE(first_pcr, 5000);
    if (from_start) {
      EXPECT_EQ(first_pcr, 5000);
    } else {
      // Where the air was between the tune and the first PCR read (a PCR
      // every 10 ms of the broadcast).
      EXPECT_GE(first_pcr, 5000 + before_ms);
      EXPECT_LE(first_pcr, 5000 + after_ms + 10);
    }
    air::tune(0);
  }
}

TEST_F(Tsif, WithoutPidFilteringEveryPacketPassesAndTheBroadcastLoops) {
  KVO_TSIF_Close(fd_);
  KVO_TSIF_SelectBaseband(5);
  fd_ = KVO_TSIF_Open_Default();
  write_broadcast(557143, 0, 0);  // empty file: no broadcast
  air::tune(557143);
  KVO_TSIF_DMAStart(fd_);
  EXPECT_TRUE(read_for(fd_, 100).empty());
  // A 0.2 s broadcast, tuned while the DMA runs, played for 0.5 s.
  ts::Mux mux;
  for (int i = 0; i < 200; ++i) {
    ts::PacketOptions o;
    if (i % 10 == 0) o.pcr = int64_t{i} * 90;
    mux.add(static_cast<uint16_t>(0x100 + i % 3), {}, o);
  }
  std::string path = air::broadcast_path(599143);
  kvo::platform::make_parent_dirs(path);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(mux.out.data()),
             static_cast<std::streamsize>(mux.out.size()));
  auto start = std::chrono::steady_clock::now();
  air::tune(599143);
  std::vector<uint16_t> pids = read_for(fd_, 500);
  auto elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
  std::set<uint16_t> seen(pids.begin(), pids.end());
  EXPECT_EQ(seen, (std::set<uint16_t>{0x100, 0x101, 0x102}));
  // One packet a millisecond, more than the 200 packets of the file: it loops.
  EXPECT_GT(static_cast<long>(pids.size()), std::max(250L, elapsed - 150)) << elapsed;
  // At each loop point one discontinuity mark per PID comes on top.
  EXPECT_LE(static_cast<long>(pids.size()), elapsed + 2 + 3 * (elapsed / 200 + 1)) << elapsed;
}

// A broadcast of `seconds` on one PID, a PCR in every tenth packet, one
// packet per millisecond.
std::vector<uint8_t> one_pid_broadcast(uint16_t pid, int seconds) {
  ts::Mux mux;
  for (int i = 0; i < seconds * 1000; ++i) {
    ts::PacketOptions o;
    if (i % 10 == 0) o.pcr = int64_t{i} * 90;
    mux.add(pid, ts::pattern(184, static_cast<uint8_t>(i)), o);
  }
  return mux.out;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The stand-in reads the broadcast from its file as it plays. A file replaced
// while it plays (renamed over, as kvo-air rebuilds the air) plays on until the
// next tune; one cut short in place delivers nothing past its new end while the
// player runs on; the next tune plays whatever the file then holds.
TEST_F(Tsif, ABroadcastReplacedOrCutShortWhilePlayingKeepsThePlayerRunning) {
  const std::string path = air::broadcast_path(473143);
  kvo::platform::make_parent_dirs(path);
  write_file(path, one_pid_broadcast(0x101, 4));
  air::tune(473143);
  KVO_TSIF_DMAStart(fd_);
  KVO_TSIF_SetPID(fd_, 0x101);
  KVO_TSIF_SetPID(fd_, 0x102);
  std::vector<uint16_t> pids = read_for(fd_, 150);
  EXPECT_EQ(std::set<uint16_t>(pids.begin(), pids.end()), std::set<uint16_t>{0x101});

  write_file(path + ".part", one_pid_broadcast(0x102, 4));
  ASSERT_EQ(std::rename((path + ".part").c_str(), path.c_str()), 0);
  pids = read_for(fd_, 300);
  EXPECT_EQ(std::set<uint16_t>(pids.begin(), pids.end()), std::set<uint16_t>{0x101});
  EXPECT_GT(pids.size(), 100u);  // the old file plays on

  air::tune(473143);
  pids = read_for(fd_, 300);
  ASSERT_FALSE(pids.empty());
  EXPECT_EQ(pids.back(), 0x102);

  // Cut to nothing in place: at most what the player had read ahead still
  // arrives (a second at one packet a millisecond would be 1000), then nothing.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  pids = read_for(fd_, 1000);
  EXPECT_LT(pids.size(), 700u);
  EXPECT_TRUE(read_for(fd_, 200).empty());
  EXPECT_TRUE(device()->dma_running());

  write_file(path, one_pid_broadcast(0x101, 1));
  air::tune(473143);
  pids = read_for(fd_, 300);
  ASSERT_FALSE(pids.empty());
  EXPECT_EQ(pids.back(), 0x101);
}

}  // namespace
}  // namespace kvo::test

namespace kvo::test {
namespace {

int g_tsif_fd = -1;
int add_pid(int32_t pid) { return KVO_TSIF_SetPID(g_tsif_fd, static_cast<uint32_t>(pid)); }
int remove_pid(int32_t pid) { return KVO_TSIF_RemovePID(g_tsif_fd, static_cast<uint32_t>(pid)); }

int count_units(MpegDemuxSlot*, uint8_t*, int32_t, uint32_t, int64_t, int32_t, void* user) {
  ++*static_cast<int*>(user);
  return 0;
}

// The input path: the demultiplexer's PID callbacks fill the hardware PID
// table, the device passes only those PIDs, and what is read reaches the filters.
TEST_F(Tsif, DemultiplexerFiltersDriveThePidTableAndGetTheirData) {
  ts::Mux mux;
  for (int i = 0; i < 100; ++i) {
    mux.add(0x1FF, {}, ts::PacketOptions{false, int64_t{i} * 900, 0, 0, false});
    mux.sections(0x0010, ts::section(0x40, 1, ts::pattern(100)));
    mux.sections(0x0011, ts::section(0x42, 1, ts::pattern(100)));
    mux.pes_packets(0x0111, ts::pes(0xC0, ts::pattern(300), int64_t{i} * 900));
  }
  std::string path = air::broadcast_path(521143);
  kvo::platform::make_parent_dirs(path);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(mux.out.data()),
             static_cast<std::streamsize>(mux.out.size()));
  air::tune(521143);
  g_tsif_fd = fd_;
  ASSERT_EQ(TSDEMUXApi_Init(0), 0);
  TSDEMUXApi_RegisterPIDCallbacks(add_pid, remove_pid);
  KVO_TSIF_DMAStart(fd_);
  int nit = 0, audio = 0;
  uint8_t value = 0x40, mask = 0xFF, mode = 0;
  MpegDemuxSectionFilter* p = TSDEMUXApi_NewSectionFilterParam(&value, &mask, &mode, 1);
  TSDEMUXApi_EnableFilter(TSDEMUXApi_CreateSectionFilter(0x10, 105000, 1, 1, count_units, &nit, p));
  TSDEMUXApi_FreeSectionFilterParam(p);
  MpegDemuxSlot* a =
      TSDEMUXApi_CreatePESFilter(0x111, -3, TSDEMUX_PES_MAIN_AUDIO, &audio, count_units);
  TSDEMUXApi_EnableFilter(a);
  EXPECT_EQ(device()->pid_table(), (std::vector<uint32_t>{0x10, 0x111}));

  std::vector<uint8_t> buffer(512 * 188);
  std::set<uint16_t> pids;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    int n = KVO_TSIF_Read(fd_, buffer.data(), buffer.size());
    if (n <= 0) continue;
    for (int i = 0; i < n; i += 188)
      pids.insert(static_cast<uint16_t>(((buffer[i + 1] & 0x1F) << 8) | buffer[i + 2]));
    TSDEMUXApi_PushData(buffer.data(), static_cast<uint32_t>(n));
  }
  EXPECT_EQ(pids, (std::set<uint16_t>{0x10, 0x111}));
  EXPECT_GT(nit, 0);
  EXPECT_GT(audio, 0);
  TSDEMUXApi_DeleteFilter(a);
  EXPECT_EQ(device()->pid_table(), std::vector<uint32_t>{0x10});
  TSDEMUXApi_DeInit();
  EXPECT_TRUE(device()->pid_table().empty());
  TSDEMUXApi_RegisterPIDCallbacks(nullptr, nullptr);
}

}  // namespace
}  // namespace kvo::test
