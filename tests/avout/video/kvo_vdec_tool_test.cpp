// kvo-vdec on clips made with ffmpeg: the pictures it writes equal ffmpeg's
// own decode, frame by frame in display order, whether the stream comes one
// access unit per decode, in 1000-byte pieces or as PES units of a TS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/avout/video/video_test_util.h"
#include "tests/support/platform_root.h"

namespace {

namespace tv = kvo::test::video;

// One encoding recipe and how to read it back. The name ends up in file names and in the test
// name, so it must be unique and hold only letters, digits and underscores.
struct Clip {
  const char* name;
  const char* codec;  // kvo-vdec's --codec
  const char* size;
  const char* rate;
  // Pictures to encode; SetUp requires the reference decode to hold exactly this many.
  int frames;
  const char* encode;
};

const Clip kClips[] = {
    {"mpeg2_480", "mpeg2", "720x480", "30000/1001", 10, "-c:v mpeg2video -bf 2 -g 6"},
    {"mpeg2_1080i", "mpeg2", "1440x1080", "30000/1001", 8,
     "-c:v mpeg2video -flags +ildct+ilme -top 1 -bf 2 -g 6 -b:v 12M"},
    {"h264_1080_cropped", "h264", "1920x1080", "30", 8, "-c:v libx264 -preset veryfast -bf 3 -g 8"},
    {"h264_240_15fps", "h264", "320x240", "15", 12, "-c:v libx264 -bf 2 -g 6"},
    {"h264_1080i_fields", "h264", "1920x1080", "30000/1001", 8,
     "-c:v libx264 -preset veryfast -flags +ildct+ilme -x264opts tff=1 -bf 2 -g 8"},
};

// googletest finds this overload by argument-dependent lookup and prints the clip's name on
// failure; without it the parameter would show as raw bytes.
void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

class KvoVdecTool : public ::testing::TestWithParam<Clip> {
 protected:
  // Makes both inputs and the reference before each test body. A skip or a failed assertion here
  // keeps the body from running.
  void SetUp() override {
    const Clip& c = GetParam();
    bool h264 = std::string(c.codec) == "h264";
    es_ = kvo::test::root() + "/" + c.name + (h264 ? ".h264" : ".m2v");
    ts_ = kvo::test::root() + "/" + c.name + ".ts";
    // One encode, written as the elementary stream and as a TS (PID 0x100).
    std::string tee = std::string(c.encode) +
                      " -map 0:v -f tee '[f=" + (h264 ? "h264" : "mpeg2video") + "]" + es_ +
                      "|[f=mpegts]" + ts_ + "'";
    // The output path is empty because the tee arguments already name both files.
    if (!tv::make_clip("", c.size, c.rate, c.frames, tee))
      GTEST_SKIP() << "ffmpeg cannot make the clip " << c.name;
    // The reference comes from the elementary stream alone. It serves the TS test too, since both
    // files carry the same encoded pictures.
    reference_ = tv::ffmpeg_frame_md5(es_);
    // Without this count, an empty reference would equal an empty decode and the tests would pass
    // on nothing.
    ASSERT_EQ(reference_.size(), static_cast<size_t>(c.frames));
  }

  // Runs the tool; the MD5 of every picture it wrote.
  std::vector<std::string> decode(const std::string& input, const std::string& extra) {
    std::string out = kvo::test::root() + "/out.y4m";
    std::string log;
    std::string cmd = std::string(KVO_BINARY_DIR) + "/tools/kvo-vdec --root '" + kvo::test::root() +
                      "' --codec " + GetParam().codec + " " + extra + " '" + input + "' '" + out +
                      "'";
    // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. Only the log's tail is shown: 10000 bytes print from offset 6000, while a log of 4000
    // or fewer prints whole, the test keeping the unsigned subtraction from wrapping.
    EXPECT_TRUE(tv::run(cmd, &log)) << cmd << "\n"
                                    << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    tv::Y4m y4m;
    EXPECT_TRUE(tv::read_y4m(out, &y4m)) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    return y4m.frame_md5;
  }

  std::string es_, ts_;
  std::vector<std::string> reference_;
};

TEST_P(KvoVdecTool, OneAccessUnitPerDecode) { EXPECT_EQ(decode(es_, ""), reference_); }

// The pieces are cut by size, so a picture may begin or end in the middle of one.
TEST_P(KvoVdecTool, ThousandBytePieces) { EXPECT_EQ(decode(es_, "--chunk 1000"), reference_); }

TEST_P(KvoVdecTool, PesUnitsOfATransportStream) {
  EXPECT_EQ(decode(ts_, "--pid 0x100"), reference_);
}

TEST_P(KvoVdecTool, SecondInstance) { EXPECT_EQ(decode(es_, "--instance 1"), reference_); }

// Each clip's name becomes the test's suffix, as in
// Clips/KvoVdecTool.SecondInstance/h264_240_15fps.
INSTANTIATE_TEST_SUITE_P(Clips, KvoVdecTool, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip>& info) {
                           return std::string(info.param.name);
                         });

TEST(KvoVdecToolErrors, RefusesWhatItCannotDecode) {
  std::string root = kvo::test::root();
  std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-vdec --root '" + root + "' ";
  // A run of one letter holds neither the zero bytes of a start code nor a TS sync byte (0x47).
  kvo::test::write_file("/junk.bin", std::string(5000, 'x'));
  std::string junk = root + "/junk.bin", out = root + "/o.y4m";
  struct Case {
    std::string args;
  };
  // Unusable data for either codec and as a TS, then an unlisted codec, an absent input and a zero
  // piece size.
  for (const Case& c : {Case{"--codec h264 '" + junk + "' '" + out + "'"},
                        Case{"--codec mpeg2 '" + junk + "' '" + out + "'"},
                        Case{"--codec mpeg2 --pid 256 '" + junk + "' '" + out + "'"},
                        Case{"--codec vc1 '" + junk + "' '" + out + "'"},
                        Case{"--codec h264 '" + root + "/none' '" + out + "'"},
                        Case{"--codec h264 --chunk 0 '" + junk + "' '" + out + "'"}}) {
    SCOPED_TRACE(c.args);
    EXPECT_FALSE(tv::run(tool + c.args));
  }
}

}  // namespace
