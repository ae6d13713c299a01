// kvo-avplay --vpid on the display: a short clip plays in real time through the
// decoder and the framebuffer sink onto the display stand-in; snapshots are
// named by the PTS on screen and a capture of the screen is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/avout/video/video_test_util.h"
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"

namespace {

namespace tv = kvo::test::video;

TEST(KvoAvplayDisplay, PlaysSnapshotsAndCaptures) {
  const std::string root = kvo::test::root();
  const std::string ts = root + "/clip.ts", png = root + "/png";
  if (!tv::make_clip(ts, "320x240", "25", 50, "-c:v libx264 -bf 2 -g 12 -f mpegts"))
    GTEST_SKIP() << "ffmpeg cannot make the test clip";
  std::filesystem::create_directories(png);
  kvo::test::prepare_path("/capture/x");
  std::string log;
  ASSERT_TRUE(tv::run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --root '" + root +
                          "' --vpid 0x100 --png '" + png +
                          "' --png-every 1 --capture-at 1 /capture/c.jpg '" + ts + "'",
                      &log))
      << log;
  EXPECT_NE(log.find("capture result 0"), std::string::npos) << log;
  EXPECT_NE(log.find("dropped 0"), std::string::npos) << log;
  int snapshots = 0;
  for (const auto& e : std::filesystem::directory_iterator(png))
    snapshots += e.path().filename().string().rfind("pts-", 0) == 0;
  EXPECT_GE(snapshots, 1);
  std::string size;
  ASSERT_TRUE(tv::run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" +
                          kvo::platform::path("/capture/c.jpg") + "'",
                      &size));
  EXPECT_EQ(size.substr(0, 7), "320,240");
}

}  // namespace
