// The byte ring, the stream writer and the signal-quality log on a broadcast
// clock that the test moves.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "service/proc/signal_log.h"
#include "service/proc/stream_writer.h"
#include "si/db/epg_db.h"
#include "tests/support/child.h"
#include "tests/support/platform_root.h"

namespace {

TEST(SimpleBuffer, FillsToCapacityAndRefusesMore) {
  uint8_t memory[8];
  SimpleBuffer ring;
  SimpleBuffer_Init(&ring, sizeof memory, memory);
  const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(SimpleBuffer_Put(&ring, bytes, 9), 0);  // longer than the ring
  EXPECT_EQ(SimpleBuffer_Put(&ring, bytes, 8), 1);
  EXPECT_EQ(ring.state, kSimpleBufferFull);
  EXPECT_EQ(SimpleBuffer_GetUsed(&ring), 8u);
  EXPECT_EQ(SimpleBuffer_Put(&ring, bytes, 1), 0);
  uint8_t out[8] = {};
  EXPECT_EQ(SimpleBuffer_Get(&ring, out, 8), 1);
  EXPECT_EQ(ring.state, kSimpleBufferEmpty);
  EXPECT_EQ(SimpleBuffer_Get(&ring, out, 1), 0);
}

TEST(SimpleBuffer, WrapsAroundKeepingTheBytesInOrder) {
  uint8_t memory[8];
  SimpleBuffer ring;
  SimpleBuffer_Init(&ring, sizeof memory, memory);
  const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t b[5] = {7, 8, 9, 10, 11};
  uint8_t out[8] = {};
  ASSERT_EQ(SimpleBuffer_Put(&ring, a, 6), 1);
  ASSERT_EQ(SimpleBuffer_Get(&ring, out, 4), 1);
  // Read 4, write 6: 6 free bytes, but a non-empty ring keeps one back when
  // the write index is at or past the read index.
  EXPECT_EQ(SimpleBuffer_Put(&ring, b, 5), 1);
  EXPECT_EQ(SimpleBuffer_GetUsed(&ring), 7u);
  EXPECT_EQ(ring.write, 3u);
  EXPECT_EQ(SimpleBuffer_Put(&ring, b, 2), 0);  // only one byte free
  ASSERT_EQ(SimpleBuffer_Get(&ring, out, 7), 1);
  const uint8_t expected[7] = {5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(std::memcmp(out, expected, 7), 0);
  EXPECT_EQ(SimpleBuffer_GetUsed(&ring), 0u);
}

TEST(StreamWriter, CloseWritesTheLastPartialChunk) {
  kvo::test::prepare_path("/mnt/SD0/x");
  StreamWriter* w = StreamWriter_Open("/mnt/SD0/out", 0, "bin", 64, 16);
  ASSERT_NE(w, nullptr);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string piece = "record " + std::to_string(i) + "\n";
    expected += piece;
    // The writer thread drains chunks as the ring fills; a record that finds
    // the ring full is dropped and not counted.
    while (StreamWriter_Write(w, piece.data(), static_cast<uint32_t>(piece.size())) == 0) {
      expected.resize(expected.size() - piece.size());
      break;
    }
  }
  int64_t total = 0;
  EXPECT_EQ(StreamWriter_GetWrittenSize(w, &total), 0);
  EXPECT_EQ(total, static_cast<int64_t>(expected.size()));
  testing::internal::CaptureStdout();
  EXPECT_EQ(StreamWriter_Close(w), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(kvo::test::read_file("/mnt/SD0/out.bin"), expected);
  EXPECT_EQ(StreamWriter_Write(nullptr, "x", 1), -1);
  EXPECT_EQ(StreamWriter_Close(nullptr), 0);
}

// A full disk, as a file-size limit of 40 bytes (the writes past it fail
// with EFBIG), in a child process of its own: the writer says so and reports
// the failure, never a complete file.
TEST(StreamWriter, AFullDiskIsReportedAsAFailure) {
  kvo::test::prepare_path("/mnt/SD0/x");
  const auto run = kvo::test::run_in_child([] {
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {40, 40};
    setrlimit(RLIMIT_FSIZE, &limit);
    int result = 0;
    StreamWriter* w = StreamWriter_Open("/mnt/SD0/full", 0, "bin", 64, 16);
    if (w == nullptr) return 10;
    int refused = 0;
    for (int i = 0; i < 40; ++i) {
      const std::string piece = "record " + std::to_string(i) + "\n";
      int n = 0;
      // A full ring waits for the writer thread; a failed file refuses for good.
      for (int tries = 0; tries < 2000 && (n = StreamWriter_Write(w, piece.data(), 9)) == 0;
           ++tries)
        usleep(1000);
      if (n < 0) ++refused;
    }
    if (refused == 0) result |= 1;  // writes still taken after the file failed
    if (StreamWriter_Close(w) != -1) result |= 2;
    return result;
  });
  ASSERT_TRUE(run.started);
  const int status = run.status;
  const std::string& printed = run.out;
  ASSERT_TRUE(WIFEXITED(status)) << printed;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: data taken after the failure, 2: close reported success\n"
      << printed;
  EXPECT_NE(printed.find("[StreamWriter] write file '["), std::string::npos) << printed;
  EXPECT_NE(printed.find("File too large"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[StreamWriter_Close] write file '["), std::string::npos) << printed;
  EXPECT_EQ(printed.find("[StreamWriter_Close] closed"), std::string::npos) << printed;
  EXPECT_LE(kvo::test::read_file("/mnt/SD0/full.bin").size(), 40u);
}

TEST(StreamWriter, AFolderThatDoesNotExistFails) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(StreamWriter_Open("/no/such/folder/f", 0, nullptr, 64, 16), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("open fail"), std::string::npos);
}

int64_t g_now_ms = 0;
int64_t fake_now() { return g_now_ms; }

class SignalLog : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo_db_reset_pvl_time();
    kvo_db_set_time_source(fake_now);
    g_now_ms = 1000000;
    log_signal_init();
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    log_signal_deinit();
    testing::internal::GetCapturedStdout();
    kvo_db_set_time_source(nullptr);
    kvo_db_reset_pvl_time();
  }
  static void set_time(int hour, int minute, int second) {
    KVO_PVL_TIME t{};
    t.mjd = 61388;  // 2026-12-14
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    t.second = static_cast<uint8_t>(second);
    kvo_db_update_pvl_time(&t);
  }
  static int write(int frequency) {
    TunerSignalInfo info{};
    info.frequency = frequency;
    info.snr = 25;
    const int strengths[2] = {40, 60};
    return log_signal_write(&info, strengths);
  }
};

TEST_F(SignalLog, OpenNeedsABroadcastTimeAndAPlaceToWrite) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(log_signal_open(), -3);
  set_time(12, 0, 0);
  EXPECT_EQ(log_signal_open(), -1);  // neither /mnt/SD0 nor /nand1
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[log_signal_open] time is not set."), std::string::npos);
  EXPECT_NE(out.find("[log_signal_open] File open fail."), std::string::npos);
  // The second place serves when the first is missing.
  kvo::test::prepare_path("/nand1/x");
  testing::internal::CaptureStdout();
  EXPECT_EQ(log_signal_open(), 0);
  EXPECT_EQ(log_signal_open(), -2);
  EXPECT_EQ(log_signal_close(), 0);
  EXPECT_EQ(log_signal_close(), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(kvo::test::read_file("/nand1/log_261214_120000.log").rfind("#0,UTCExtra,", 0), 0u);
}

TEST_F(SignalLog, OneRecordPerBroadcastSecondAndAClockThatJumpsBackIsWritten) {
  kvo::test::prepare_path("/mnt/SD0/x");
  set_time(21, 5, 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(log_signal_open(), 0);
  EXPECT_EQ(write(1), 0);  // written (first reading)
  g_now_ms += 300;
  EXPECT_EQ(write(2), 0);  // same second: skipped
  g_now_ms += 800;
  EXPECT_EQ(write(3), 0);  // next second: written
  set_time(21, 4, 20);     // 41 s back
  EXPECT_EQ(write(4), 0);  // written at once
  set_time(21, 4, 5);      // 15 s back: within the tolerance, skipped
  EXPECT_EQ(write(5), 0);
  EXPECT_EQ(log_signal_close(), 0);
  testing::internal::GetCapturedStdout();
  const std::string text = kvo::test::read_file("/mnt/SD0/log_261214_210500.log");
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[1].rfind("0,0,0,0,0,0,0,2026 12 14 21 05 00 0000,1,25,0,", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].substr(0, 44), "0,0,0,0,0,0,0,2026 12 14 21 05 01 0100,3,25,");
  EXPECT_EQ(lines[3].rfind("0,0,0,0,0,0,0,2026 12 14 21 04 20 0000,4,", 0), 0u) << lines[3];
  EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), ','), 25);
}

TEST_F(SignalLog, DebugWithoutAFilePrintsAndReportsNotOpen) {
  set_time(8, 0, 0);
  EXPECT_EQ(write(1), 0);  // neither open nor debugging: nothing at all
  testing::internal::CaptureStdout();
  log_signal_debug_toggle();
  g_now_ms += 1000;
  EXPECT_EQ(write(1), -1);
  log_signal_debug_toggle();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("08:00:01, 25,0, 0,0,0,"), std::string::npos) << out;
  EXPECT_NE(out.find(" 40,60\n"), std::string::npos);
  EXPECT_NE(out.find("f_debug 1"), std::string::npos);
  EXPECT_NE(out.find("f_debug 0"), std::string::npos);
}

}  // namespace
