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
#include "tests/avout/video/video_test_util.h"
#include "tests/support/platform_root.h"

namespace {

namespace tv = kvo::test::video;
namespace fs = std::filesystem;

// PSNR (average over R, G, B) of a picture against a reference of its size;
// negative when ffmpeg could not tell.
double psnr(const std::string& picture, const std::string& reference) {
  std::string text;
  if (!tv::run("ffmpeg -nostdin -i '" + picture + "' -i '" + reference +
                   "' -lavfi '[0]format=rgb24[a];[1]format=rgb24[b];[a][b]psnr' -f null - 2>&1",
               &text))
    return -1;
  const size_t at = text.find("average:");
  if (at == std::string::npos) return -1;
  if (text.compare(at + 8, 3, "inf") == 0) return 1000;
  return std::stod(text.substr(at + 8));
}

TEST(KvoAvplayCaptureHd, FullHdFrameOnScreenWithItsDate) {
  const std::string root = kvo::test::root();
  const std::string ts = root + "/hd.ts";
  // Three seconds of a moving 1920x1080 picture, MPEG-2 with B pictures as
  // broadcast, video on PID 0x100.
  if (!tv::run("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=1920x1080:rate=30000/1001 -t 3 "
               "-c:v mpeg2video -q:v 3 -g 15 -bf 2 -pix_fmt yuv420p -f mpegts -y '" + ts + "'"))
    GTEST_SKIP() << "ffmpeg cannot make the 1920x1080 stream";
  kvo::test::prepare_path("/capture/x");
  std::string log;
  ASSERT_TRUE(tv::run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --root '" + root +
                          "' --vpid 0x100 --capture-at 1.5 /capture/hd.jpg '" + ts + "'",
                      &log))
      << log;
  ASSERT_NE(log.find("capture result 0"), std::string::npos) << log;
  const size_t at = log.find("[CAPTURE] frame ");
  ASSERT_NE(at, std::string::npos) << log;
  unsigned sequence = 0, pts_ms = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "[CAPTURE] frame %u, PTS %u ms", &sequence, &pts_ms), 2);

  const std::string jpeg = kvo::platform::path("/capture/hd.jpg");
  std::string size;
  ASSERT_TRUE(tv::run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + jpeg + "'", &size));
  EXPECT_EQ(size.substr(0, 9), "1920,1080");
  const std::string reference = root + "/frame.png";
  const std::string t = std::to_string(pts_ms / 1000) + "." + std::to_string(1000 + pts_ms % 1000).substr(1);
  ASSERT_TRUE(tv::run("ffmpeg -nostdin -v error -copyts -i '" + ts + "' -map 0:v:0 -vf \"select='lt(abs(t-" + t +
                      ")\\,0.015)',scale=flags=full_chroma_int+accurate_rnd,format=rgb24\" -frames:v 1 -y '" +
                      reference + "'"));
  ASSERT_TRUE(fs::exists(reference)) << "ffmpeg has no frame at " << t << " s";
  const double db = psnr(jpeg, reference);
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
