// kvo-avplay --vpid with snapshots, on both video services of the sample air:
// each screen snapshot (named by the PTS on screen) shows ffmpeg's decode of
// the frame with that PTS, scaled to the destination rectangle.
//
// The reference is made with full chroma interpolation: swscale's default
// conversion to RGB repeats each chroma sample over two columns, which alone
// costs about 3 dB against a display that interpolates chroma.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/avout/avplay_check.h"
#include "tests/avout/video/video_test_util.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"

namespace {

namespace tv = kvo::test::video;
namespace av = kvo::test::avplay;
namespace fs = std::filesystem;

TEST(KvoAvplaySnapshot, SnapshotsMatchFfmpegsFrameWithThatPts) {
  const std::string whole = kvo::test::shared_sample_air() + "/557143.ts";
  if (!std::ifstream(whole).good())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  const std::string root = kvo::test::root();
  // The first 30000 packets (about 2.7 s of the broadcast). Snapshots are
  // taken about once a second while the pictures play (less often on a
  // loaded machine, where composing and writing one takes longer) and once
  // of the last frame.
  const std::string air = root + "/air.ts";
  av::write_head(whole, air, 30000);
  // Both services are 4:3 pictures: on the 1920x1080 screen in the default
  // mode they fill 1440x1080 at x 240.
  for (const char* pid : {"0x100", "0x181"}) {
    SCOPED_TRACE(pid);
    const std::string png = root + "/png-" + pid;
    fs::create_directories(png);
    std::string log;
    ASSERT_TRUE(tv::run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --root '" + root +
                            "' --vpid " + pid + " --png '" + png + "' --png-every 1 '" + air + "'",
                        &log))
        << log;
    // The snapshots by PTS; ffmpeg picks those frames in one pass.
    std::vector<std::pair<long, std::string>> shots;
    for (const auto& e : fs::directory_iterator(png)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("pts-", 0) == 0)
        shots.emplace_back(std::stol(name.substr(4)), e.path().string());
    }
    std::sort(shots.begin(), shots.end());
    std::string select;
    for (const auto& [pts_ms, path] : shots) {
      const std::string t = av::pts_seconds(pts_ms);
      select += (select.empty() ? "" : "+") + std::string("lt(abs(t-") + t + ")\\,0.015)";
    }
    ASSERT_FALSE(shots.empty()) << log;
    const std::string reference = root + "/reference-" + pid + "-%d.png";
    ASSERT_TRUE(
        tv::run("ffmpeg -nostdin -v error -copyts -i '" + air + "' -map 0:i:" + pid +
                " -vf \"select='" + select +
                "',scale=1440:1080:flags=bicubic+full_chroma_int+accurate_rnd,format=rgb24\""
                " -fps_mode passthrough -y '" +
                reference + "'"));
    int compared = 0;
    for (const auto& [pts_ms, path] : shots) {
      SCOPED_TRACE(path);
      char file[512];
      std::snprintf(file, sizeof file, reference.c_str(), compared + 1);
      ASSERT_TRUE(fs::exists(file)) << "ffmpeg has no frame at " << pts_ms << " ms";
      const double db = av::psnr(path, file, "1440:1080:240:0");
      std::printf("%s PTS %ld ms: PSNR %.2f dB\n", pid, pts_ms, db);
      EXPECT_GE(db, 35.0);
      ++compared;
    }
    EXPECT_GE(compared, 2);
  }
}

// A capture of the frame on screen (the full-seg service's 1440x1080
// picture) is a JPEG of that frame: ffmpeg's decode of the frame with the PTS
// the capture names.
TEST(KvoAvplaySnapshot, CaptureMatchesFfmpegsFrameOnScreen) {
  const std::string whole = kvo::test::shared_sample_air() + "/557143.ts";
  if (!std::ifstream(whole).good())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  const std::string root = kvo::test::root();
  const std::string air = root + "/air.ts";
  av::write_head(whole, air, 30000);
  kvo::test::prepare_path("/capture/x");
  std::string log;
  unsigned pts_ms = 0;
  ASSERT_TRUE(av::capture_frame(root, "0x100", "/capture/c.jpg", air, &log, &pts_ms)) << log;
  const std::string jpeg = kvo::platform::path("/capture/c.jpg");
  std::string size;
  ASSERT_TRUE(tv::run(
      "ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + jpeg + "'", &size));
  EXPECT_EQ(size.substr(0, 9), "1440,1080");
  const std::string reference = root + "/frame.png";
  const std::string t = av::pts_seconds(pts_ms);
  ASSERT_TRUE(av::reference_frame(air, "i:0x100", t, reference));
  ASSERT_TRUE(fs::exists(reference)) << "ffmpeg has no frame at " << t << " s";
  const double db = av::psnr(jpeg, reference, "1440:1080:0:0");
  std::printf("capture of PTS %u ms: PSNR %.2f dB\n", pts_ms, db);
  EXPECT_GE(db, 30.0);
}

}  // namespace
