// kvo-avplay --vpid: the video of a TS through the video decoder component on
// the decoder stand-in; the frames it writes are ffmpeg's, in display order
// (the last pictures stay in the decoder's reorder delay at the stream's end).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/avout/video/video_test_util.h"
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
    ASSERT_TRUE(tv::run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --root '" + kvo::test::root() +
                            "' --vpid 0x100 --frames '" + out + "' '" + ts + "'",
                        &log))
        << log;
    EXPECT_NE(log.find("port settings: "), std::string::npos);
    tv::Y4m y4m;
    ASSERT_TRUE(tv::read_y4m(out, &y4m));
    std::vector<std::string> reference = tv::ffmpeg_frame_md5(ts);
    ASSERT_EQ(reference.size(), 24u);
    ASSERT_GE(y4m.frame_md5.size(), reference.size() - 3);
    ASSERT_LE(y4m.frame_md5.size(), reference.size());
    for (size_t k = 0; k < y4m.frame_md5.size(); ++k) EXPECT_EQ(y4m.frame_md5[k], reference[k]) << k;
  }
  EXPECT_FALSE(tv::run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --vpid 256 '" + kvo::test::root() +
                       "/none.ts'"));
}

}  // namespace
