// kvo-avplay --vpid: the video of a TS through the video decoder component on
// the decoder stand-in; the frames it writes are ffmpeg's, in display order,
// every one of them (the pictures held for reordering come out at the end).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/avout/video/video_test_util.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/support/platform_root.h"

namespace {

namespace tv = kvo::test::video;

TEST(KvoAvplayVideo, FramesEqualFfmpegsDecode) {
  struct Case {
    const char* name;
    const char* size;
    const char* encode;
  };
  const Case cases[] = {{"mpeg2", "720x480", "-c:v mpeg2video -bf 2 -g 12"},
                        {"h264", "320x240", "-c:v libx264 -bf 2 -g 12"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ts = kvo::test::root() + "/" + c.name + ".ts";
    const std::string out = kvo::test::root() + "/" + c.name + ".y4m";
    if (!tv::make_clip(ts, c.size, "25", 24, std::string(c.encode) + " -f mpegts"))
      GTEST_SKIP() << "ffmpeg cannot make the test clip";
    std::string log;
    ASSERT_TRUE(tv::run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --root '" +
                            kvo::test::root() + "' --vpid 0x100 --frames '" + out + "' '" + ts +
                            "'",
                        &log))
        << log;
    EXPECT_NE(log.find("port settings: "), std::string::npos);
    tv::Y4m y4m;
    ASSERT_TRUE(tv::read_y4m(out, &y4m));
    std::vector<std::string> reference = tv::ffmpeg_frame_md5(ts);
    ASSERT_EQ(reference.size(), 24u);
    ASSERT_EQ(y4m.frame_md5.size(), reference.size());
    for (size_t k = 0; k < y4m.frame_md5.size(); ++k)
      EXPECT_EQ(y4m.frame_md5[k], reference[k]) << k;
  }
  EXPECT_FALSE(tv::run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --vpid 256 '" +
                       kvo::test::root() + "/none.ts'"));
}

// Both video services of the sample air's Japanese channel 27: the full-seg
// MPEG-2 1440x1080 (PID 0x100) and the one-seg H.264 (PID 0x181).
TEST(KvoAvplayVideo, SampleAirServicesEqualFfmpegsDecode) {
  const std::string whole = kvo::test::shared_sample_air() + "/557143.ts";
  if (!std::ifstream(whole).good())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  // The first eighth of the broadcast (whole packets) is enough.
  std::vector<uint8_t> ts = tv::read_binary(whole);
  ts.resize(ts.size() / 8 / 188 * 188);
  const std::string air = kvo::test::root() + "/air.ts";
  std::ofstream(air, std::ios::binary)
      .write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
  for (const char* pid : {"0x100", "0x181"}) {
    SCOPED_TRACE(pid);
    const std::string out = kvo::test::root() + "/air.y4m";
    std::string log;
    ASSERT_TRUE(tv::run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --root '" +
                            kvo::test::root() + "' --vpid " + pid + " --frames '" + out + "' '" +
                            air + "'",
                        &log))
        << log;
    tv::Y4m y4m;
    ASSERT_TRUE(tv::read_y4m(out, &y4m));
    std::string text;
    ASSERT_TRUE(tv::run("ffmpeg -nostdin -v error -i '" + air + "' -map 0:i:" + pid +
                            " -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -",
                        &text));
    std::vector<std::string> reference;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // ffmpeg's own complaints (about the cut's last pictures) are not frames.
      if (line.empty() || line[0] == '#' || line[0] == '[') continue;
      std::string h = line.substr(line.rfind(',') + 1);
      h.erase(0, h.find_first_not_of(' '));
      reference.push_back(h);
    }
    // The cut ends inside the last pictures: those are left out of the comparison.
    ASSERT_GT(reference.size(), 10u);
    ASSERT_GE(y4m.frame_md5.size() + 4, reference.size());
    for (size_t k = 0; k + 2 < reference.size() && k < y4m.frame_md5.size(); ++k)
      ASSERT_EQ(y4m.frame_md5[k], reference[k]) << k;
  }
}

}  // namespace
