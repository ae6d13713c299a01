// kvo-avplay with audio and video of a one-minute broadcast (built here with
// kvo-broadcast: a small MPEG-2 picture and AAC sound, so that encoding takes
// seconds), in real time on one stream clock:
// - start-in-sync: the sound stays off until the video sink's second shown
//   frame; every PCM frame written before it is silent in kvo.wav;
// - the printed A/V offset stays steady (within 20 ms) for the whole minute,
//   does not drift, and stays inside the audio play window (-500..100 ms).
//   Most of its spread is the display's: 29.97 frames/s meet the 60 Hz vsync
//   at a phase that walks through a whole refresh period (16.7 ms) every few
//   seconds.
// - after the minute and the stop every frame buffer of the decoder's device
//   is free again.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "tests/avout/avplay_check.h"
#include "tests/avout/video/video_test_util.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/support/platform_root.h"

namespace {

namespace tv = kvo::test::video;
namespace av = kvo::test::avplay;
namespace fs = std::filesystem;

constexpr const char* kDescription = R"(country = "japan"
channel = "27"
transport_stream_id = 0x7FE1
network_id = 0x7FE1
network_name = "KVO"
ts_name = "KVO"
area_code = 0x5A5
remote_control_key_id = 1
start_time = 2026-12-14T20:00:00+09:00
duration = 60
ts_rate = 2_000_000

[[services]]
id = 0x5C08
kind = "fullseg"
name = "KVO"
video = { codec = "mpeg2", width = 352, height = 240, fps = 29.97, bitrate = "600k", source = "testsrc" }
audio = { codec = "aac", channels = 2, bitrate = "128k", frequency = 440 }

[[services.events]]
id = 0x0101
start = -10
duration = 90
name = "A"
text = "B"
genre = 0x00
)";

// The minute-long broadcast, built once per build tree and version of the
// builder (parallel runs wait for one build).
std::string long_air() {
  char digest[32];
  std::snprintf(digest, sizeof digest, "%016zx",
                std::hash<std::string>{}(kvo::test::sample_air_digest() + kDescription));
  const std::string dir = std::string(KVO_BINARY_DIR) + "/avplay-long-air-" + digest;
  fs::create_directories(dir);
  const std::string ts = dir + "/long.ts";
  const int lock = open((dir + "/.lock").c_str(), O_CREAT | O_RDWR, 0644);
  flock(lock, LOCK_EX);
  if (!fs::exists(ts)) {
    std::ofstream(dir + "/long.toml") << kDescription;
    const std::string cmd = "KVO_TOOLS_DIR=" + std::string(KVO_BINARY_DIR) + "/tools " +
                            KVO_BINARY_DIR + "/tools/kvo-broadcast --cache '" + dir + "/cache' '" +
                            dir + "/long.toml' '" + dir + "/long.part.ts' >/dev/null 2>&1 && mv '" +
                            dir + "/long.part.ts' '" + ts + "'";
    std::system(cmd.c_str());
  }
  flock(lock, LOCK_UN);
  close(lock);
  return fs::exists(ts) ? ts : "";
}

// The samples of a 16-bit stereo WAV file (its 44-byte header skipped).
std::vector<int16_t> wav_samples(const std::string& path) {
  std::vector<uint8_t> bytes = tv::read_binary(path);
  if (bytes.size() < 44) return {};
  std::vector<int16_t> s((bytes.size() - 44) / 2);
  std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
  return s;
}

TEST(KvoAvplayLong, SoundStartsAfterTheSecondFrameAndStaysInStep) {
  const std::string air = long_air();
  if (air.empty())
    GTEST_SKIP() << "the one-minute broadcast could not be built (kvo-broadcast, ffmpeg)";
  const std::string root = kvo::test::root();
  kvo::test::write_file("/standin/alsa/settings", "mode=file\n");
  std::string log;
  ASSERT_TRUE(tv::run(
      std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --root '" + root +
          "' --vpid 0x100 --pid 0x110 --codec adts --start-sync --clock pts --volume 100 '" + air +
          "'",
      &log))
      << log;

  // Start in sync: the first frame, then the second lets the sound out.
  const size_t first = log.find("first frame shown\n");
  const size_t second = log.find("second frame shown: sound let out after ");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_EQ(log.find("second frame shown", second + 1), std::string::npos) << "one release only";
  unsigned long long before = 0;
  ASSERT_EQ(
      std::sscanf(log.c_str() + second, "second frame shown: sound let out after %llu", &before),
      1);
  // kvo.wav: the priming (6144 frames) and everything written before the
  // release is silence; sound comes after.
  const std::vector<int16_t> wav = wav_samples(root + "/standin/alsa/kvo.wav");
  size_t first_sound = wav.size();
  for (size_t k = 0; k < wav.size(); ++k)
    if (wav[k] != 0) {
      first_sound = k / 2;
      break;
    }
  ASSERT_LT(first_sound, wav.size() / 2) << "no sound at all";
  EXPECT_GE(first_sound, 6144 + before);
  EXPECT_GT(wav.size() / 2, 48000u * 50) << "about a minute of sound";

  // After the minute and the stop every frame buffer of the decoder's device is free.
  EXPECT_NE(log.find("decoder memory in use after the stop: 0 bytes"), std::string::npos) << log;

  // The A/V offset (PTS on screen minus PTS heard, taken as a new frame
  // reaches the screen) of every second in which both moved on.
  auto [offsets, played, dropped] = av::av_offsets(log);
  EXPECT_GT(played, 2500) << log;  // 60 s of 1024-sample AAC frames at 48 kHz: about 2800
  EXPECT_EQ(dropped, 0) << log;
  ASSERT_GE(offsets.size(), 50u) << log;
  offsets.erase(offsets.begin());  // the first second settles
  // Steady: the offsets lie within 20 ms of each other, but for at most one
  // in twenty seconds (a frame that misses its vsync on a loaded machine).
  std::vector<long> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  size_t inside = 0;
  for (size_t a = 0, b = 0; b < sorted.size(); ++b) {
    while (sorted[b] - sorted[a] > 20) ++a;
    inside = std::max(inside, b - a + 1);
  }
  EXPECT_GE(inside * 20, sorted.size() * 19)
      << "offsets within 20 ms: " << inside << " of " << sorted.size();
  for (long o : offsets) {
    EXPECT_GE(o, -500);
    EXPECT_LE(o, 100);
  }
  // No drift: the first and the last ten seconds agree.
  const auto mean = [](auto b, auto e) {
    return std::accumulate(b, e, 0.0) / static_cast<double>(e - b);
  };
  const double head = mean(offsets.begin(), offsets.begin() + 10),
               tail = mean(offsets.end() - 10, offsets.end());
  EXPECT_LE(std::abs(tail - head), 10.0);
  std::printf(
      "A/V offset over %zu s: mean %.1f ms, %ld..%ld ms, %zu within 20 ms, first ten s %.1f, last ten s %.1f\n",
      offsets.size(), mean(offsets.begin(), offsets.end()), sorted.front(), sorted.back(), inside,
      head, tail);
  for (long o : offsets) std::printf(" %ld", o);
  std::printf("\n");
}

}  // namespace
