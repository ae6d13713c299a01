// What the TS-interface stand-in says when the tuned broadcast cannot play (or
// plays without its cut last packet): one line naming the file and the fault,
// once per tune (a missing air folder once), each line whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/tsif/kvo_tsif.h"
#include "platform/air/air.h"
#include "platform/devices/tsif/tsif_device.h"
#include "platform/platform_root.h"
#include "tests/pipeline/demux/ts_builder.h"
#include "tests/support/platform_root.h"

namespace kvo::test {
namespace {

namespace air = kvo::platform::air;
constexpr int32_t kFrequency = 473143;

// Standard error into a file of the root while it lives; read as it grows.
class StderrFile {
 public:
  StderrFile() : path_(root() + "/stderr.txt") {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string text() const {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The lines holding `what`, once there are `n` of them (up to 5 s).
  size_t wait_for(const std::string& what, size_t n) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t got = 0;
    do {
      got = count(what);
      if (got >= n) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return got;
  }
  size_t count(const std::string& what) const {
    size_t n = 0;
    const std::string t = text();
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

std::vector<uint8_t> packets(int n) {
  ts::Mux mux;
  for (int i = 0; i < n; ++i) {
    ts::PacketOptions o;
    if (i % 10 == 0) o.pcr = int64_t{i} * 90;
    mux.add(0x100, ts::pattern(184, static_cast<uint8_t>(i)), o);
  }
  return mux.out;
}

// Bytes without a run of sync bytes: no 0x47 at all.
std::vector<uint8_t> noise(size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 12345;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
    if (b == 0x47) b = 0x48;
  }
  return out;
}

void write_air(const std::vector<uint8_t>& bytes) {
  const std::string path = air::broadcast_path(kFrequency);
  kvo::platform::make_parent_dirs(path);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

enum class AirKind { kNoFolder, kNoFile, kBytes };

TEST(TsifAirFaults, EachFaultIsOneLineNamingTheFileOncePerTune) {
  const std::string file = air::broadcast_path(kFrequency);
  auto with_tail = packets(20);
  auto short_packet = packets(1);
  short_packet.resize(100);
  with_tail.resize(with_tail.size() + 100, 0xFF);
  const struct {
    const char* what;
    AirKind air;
    std::vector<uint8_t> bytes;
    std::string line;
    bool plays;
  } rows[] = {
      {"missing folder",
       AirKind::kNoFolder,
       {},
       air::dir() + ": missing: no air folder, so no broadcast for 473143 kHz",
       false},
      {"missing file",
       AirKind::kNoFile,
       {},
       file + ": missing: no broadcast file for the tuned frequency",
       false},
      {"empty file", AirKind::kBytes, {}, file + ": short read: the file is empty", false},
      {"no sync byte", AirKind::kBytes, noise(50000),
       file + ": no sync byte in the first 18800 bytes", false},
      {"less than a packet", AirKind::kBytes, short_packet,
       file + ": short read: 100 bytes from the first sync byte on, less than one packet", false},
      {"a last packet cut short", AirKind::kBytes, with_tail,
       file + ": short read: the last packet has 100 of its 188 bytes; the whole packets play",
       true},
  };
  air::set_join_from_start(true);
  kvo::platform::devices::register_tsif_device();
  KVO_TSIF_SelectBaseband(5);  // no PID filter: every packet passes
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(air::dir());
    if (r.air != AirKind::kNoFolder) std::filesystem::create_directories(air::dir());
    if (r.air == AirKind::kBytes) write_air(r.bytes);
    StderrFile err;
    const int fd = KVO_TSIF_Open_Default();
    ASSERT_GE(fd, 0);
    air::tune(kFrequency);
    KVO_TSIF_DMAStart(fd);
    const std::string line = "[TSIF-SIM] " + r.line + "\n";
    EXPECT_EQ(err.wait_for(line, 1), 1u) << err.text();
    // Nothing more while the tune lasts; said again for the next tune (a
    // missing folder only once, until it comes back).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(err.count(line), 1u) << err.text();
    air::tune(kFrequency);
    if (r.air == AirKind::kNoFolder) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(err.count(line), 1u) << err.text();
    } else {
      EXPECT_EQ(err.wait_for(line, 2), 2u) << err.text();
    }
    // Each line is whole: it starts a line and the text holds no other.
    const std::string text = err.text();
    EXPECT_EQ(text.find("[TSIF-SIM]"), 0u) << text;
    EXPECT_EQ(err.count("\n[TSIF-SIM] "), r.air == AirKind::kNoFolder ? 0u : 1u) << text;
    std::vector<uint8_t> buffer(188 * 64);
    int got = 0;
    for (int i = 0; i < 50 && got <= 0; ++i) {
      got = KVO_TSIF_Read(fd, buffer.data(), buffer.size());
      if (got <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got > 0, r.plays) << got;
    KVO_TSIF_Close(fd);
    air::tune(0);
  }
  air::set_join_from_start(false);
}

}  // namespace
}  // namespace kvo::test
