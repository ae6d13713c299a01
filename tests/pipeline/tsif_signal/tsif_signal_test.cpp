// The TS-interface stand-in and the signal profile: nothing arrives while the
// profile says lost, and the packet error rate marks that share of packets
// with transport_error_indicator, as the demodulator reports them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/tsif/kvo_tsif.h"
#include "platform/air/air.h"
#include "platform/devices/tsif/tsif_device.h"
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"

namespace {

namespace air = kvo::platform::air;
constexpr int32_t kFreq = 557143;

// Packets on PID 0x100 without PCR: the stand-in plays 10000 of them a second.
void put_broadcast(const std::string& profile) {
  std::string ts;
  for (int i = 0; i < 2000; ++i) {
    std::string p(188, '\xAA');
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    p[3] = static_cast<char>(0x10 | (i & 0x0F));
    ts += p;
  }
  const std::string path = air::broadcast_path(kFreq);
  kvo::platform::make_parent_dirs(path);
  std::ofstream(path, std::ios::binary) << ts;
  std::ofstream(air::profile_path(kFreq)) << profile;
}

struct Counts {
  size_t packets = 0;
  size_t errored = 0;
};

// Reads for the given time from DMA start; counts packets and errored ones.
Counts play(int fd, std::chrono::milliseconds span) {
  Counts c;
  std::vector<uint8_t> buf(188 * 512);
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    const int n = KVO_TSIF_Read(fd, buf.data(), buf.size());
    for (int i = 0; i + 188 <= n; i += 188) {
      ++c.packets;
      if (buf[static_cast<size_t>(i) + 1] & 0x80) ++c.errored;
    }
  }
  return c;
}

class TsifSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo::platform::devices::register_tsif_device();
    KVO_TSIF_SelectBaseband(9);
  }
  int open_tuned() {
    air::tune(kFreq);
    const int fd = KVO_TSIF_Open_Default();
    EXPECT_GE(fd, 0);
    KVO_TSIF_SetPID(fd, 0x100);
    KVO_TSIF_DMAStart(fd);
    return fd;
  }
  void TearDown() override { air::tune(0); }
};

TEST_F(TsifSignal, LostDeliversNothing) {
  put_broadcast("0 lost\n");
  testing::internal::CaptureStdout();
  const int fd = open_tuned();
  const Counts c = play(fd, std::chrono::milliseconds(500));
  KVO_TSIF_Close(fd);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(c.packets, 0u);
}

TEST_F(TsifSignal, LossAfterASecondStopsTheStream) {
  put_broadcast("0 -60 25 0 0\n0.4 lost\n");
  testing::internal::CaptureStdout();
  const int fd = open_tuned();
  const Counts before = play(fd, std::chrono::milliseconds(300));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // into the loss
  play(fd, std::chrono::milliseconds(100));                     // what was due before it
  const Counts after = play(fd, std::chrono::milliseconds(400));
  KVO_TSIF_Close(fd);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(before.packets, 500u);
  EXPECT_EQ(after.packets, 0u);
}

TEST_F(TsifSignal, PacketErrorRateMarksThatShare) {
  const struct {
    const char* profile;
    double share;
  } rows[] = {{"0 -60 25 0 0.25\n", 0.25}, {"0 -60 25 0 0\n", 0.0}, {"0 -70 10 0.01 1\n", 1.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.profile);
    put_broadcast(r.profile);
    testing::internal::CaptureStdout();
    const int fd = open_tuned();
    const Counts c = play(fd, std::chrono::milliseconds(400));
    KVO_TSIF_Close(fd);
    testing::internal::GetCapturedStdout();
    ASSERT_GT(c.packets, 1000u);
    EXPECT_NEAR(static_cast<double>(c.errored) / static_cast<double>(c.packets), r.share, 0.01);
  }
}

}  // namespace

namespace {

// Sinks read the clock while the demux closes and reopens the interface.
TEST(TsifModule, ClockReadersSurviveCloseAndReopen) {
  kvo::platform::devices::register_tsif_device();
  KVO_TSIF_SelectBaseband(9);
  std::atomic<bool> stop{false};
  std::atomic<int> fd{-1};
  testing::internal::CaptureStdout();
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        const int f = fd.load();
        if (f >= 0) KVO_TSIF_GetSTC(f, 0);
        KVO_TSIF_GetPIDTable();
      }
    });
  for (int i = 0; i < 50; ++i) {
    const int f = KVO_TSIF_Open_Default();
    ASSERT_GE(f, 0);
    fd = f;
    KVO_TSIF_SetPID(f, 0x100);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    fd = -1;
    KVO_TSIF_Close(f);
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  testing::internal::GetCapturedStdout();
}

}  // namespace

namespace {

// A broadcast of 1000 packets on PID 0x100 with a PCR every 10 packets (1 ms
// apart), and a forward PCR jump of 60 s after packet 500.
void put_jumping_broadcast() {
  std::string ts;
  for (int i = 0; i < 1000; ++i) {
    std::string p(188, '\xAA');
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    if (i % 10 == 0) {
      p[3] = static_cast<char>(0x30 | (i & 0x0F));
      p[4] = 7;
      p[5] = 0x10;
      int64_t base = static_cast<int64_t>(i / 10) * 90;  // 1 ms per mark
      if (i >= 500) base += 60 * 90000;                  // the jump
      p[6] = static_cast<char>(base >> 25);
      p[7] = static_cast<char>(base >> 17);
      p[8] = static_cast<char>(base >> 9);
      p[9] = static_cast<char>(base >> 1);
      p[10] = static_cast<char>(((base & 1) << 7) | 0x7E);
      p[11] = 0;
    } else {
      p[3] = static_cast<char>(0x10 | (i & 0x0F));
    }
    ts += p;
  }
  const std::string path = air::broadcast_path(kFreq);
  kvo::platform::make_parent_dirs(path);
  std::ofstream(path, std::ios::binary) << ts;
  std::remove(air::profile_path(kFreq).c_str());
}

TEST_F(TsifSignal, ForwardPcrJumpStartsANewTimeBaseAndLoopsAreMarked) {
  put_jumping_broadcast();
  testing::internal::CaptureStdout();
  const int fd = open_tuned();
  // 1000 packets at 10 a millisecond: 0.1 s a loop. In 0.5 s about five loops.
  std::vector<uint8_t> buf(188 * 512);
  size_t packets = 0, marks = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < end) {
    const int n = KVO_TSIF_Read(fd, buf.data(), buf.size());
    for (int i = 0; i + 188 <= n; i += 188) {
      const uint8_t* p = &buf[static_cast<size_t>(i)];
      ++packets;
      if ((p[3] & 0x30) == 0x20 && p[4] > 0 && (p[5] & 0x80)) ++marks;
    }
  }
  KVO_TSIF_Close(fd);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(packets, 2500u) << "the jump stalled the play-out";
  EXPECT_GE(marks, 2u) << "each loop point carries a discontinuity mark";
  EXPECT_LE(marks, 8u);
}

}  // namespace
