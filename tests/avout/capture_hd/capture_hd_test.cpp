// kvo-avplay --capture-at on a 1920x1080 broadcast picture (made here with
// ffmpeg): the capture of the frame on screen is a 1920x1080 JPEG of that
// frame (ffmpeg's decode of the frame with the PTS the capture names, PSNR at
// least 30 dB), and its EXIF DateTimeOriginal is the local time of the
// capture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/platform_root.h"
#include "tests/avout/avplay_check.h"
#include "tests/avout/video/video_test_util.h"
#include "tests/support/platform_root.h"

namespace {

namespace tv = kvo::test::video;
namespace av = kvo::test::avplay;
namespace fs = std::filesystem;

TEST(KvoAvplayCaptureHd, FullHdFrameOnScreenWithItsDate) {
  const std::string root = kvo::test::root();
  const std::string ts = root + "/hd.ts";
  // Three seconds of a moving 1920x1080 picture, MPEG-2 with B pictures as
  // broadcast, video on PID 0x100.
  if (!tv::run("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=1920x1080:rate=30000/1001 -t 3 "
               "-c:v mpeg2video -q:v 3 -g 15 -bf 2 -pix_fmt yuv420p -f mpegts -y '" +
               ts + "'"))
    GTEST_SKIP() << "ffmpeg cannot make the 1920x1080 stream";
  kvo::test::prepare_path("/capture/x");
  std::string log;
  unsigned pts_ms = 0;
  ASSERT_TRUE(av::capture_frame(root, "0x100", "/capture/hd.jpg", ts, &log, &pts_ms)) << log;

  const std::string jpeg = kvo::platform::path("/capture/hd.jpg");
  std::string size;
  ASSERT_TRUE(tv::run(
      "ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + jpeg + "'", &size));
  EXPECT_EQ(size.substr(0, 9), "1920,1080");
  const std::string reference = root + "/frame.png";
  const std::string t = av::pts_seconds(pts_ms);
  ASSERT_TRUE(av::reference_frame(ts, "v:0", t, reference));
  ASSERT_TRUE(fs::exists(reference)) << "ffmpeg has no frame at " << t << " s";
  const double db = av::psnr(jpeg, reference);
  std::printf("capture of PTS %u ms: PSNR %.2f dB\n", pts_ms, db);
  EXPECT_GE(db, 30.0);

  // The EXIF date: the local time at which the capture was taken (the file
  // is written right after).
  if (!tv::run("command -v exiv2")) GTEST_SKIP() << "exiv2 is not installed";
  std::string exif;
  ASSERT_TRUE(tv::run("exiv2 -g Exif.Photo.DateTimeOriginal -Pv '" + jpeg + "'", &exif)) << exif;
  std::tm tm{};
  ASSERT_NE(strptime(exif.c_str(), "%Y:%m:%d %H:%M:%S", &tm), nullptr) << exif;
  tm.tm_isdst = -1;
  struct stat st {};
  ASSERT_EQ(::stat(jpeg.c_str(), &st), 0);
  EXPECT_LE(std::abs(std::difftime(std::mktime(&tm), st.st_mtime)), 2.0) << exif;
  std::string date;
  ASSERT_TRUE(tv::run("exiv2 -g Exif.Image.DateTime -Pv '" + jpeg + "'", &date));
  EXPECT_EQ(date, exif);
}

}  // namespace
