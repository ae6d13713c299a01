// kvo-avplay with audio and video of one sample-air service (--pid with
// --vpid): the ALSA sink in file mode and the framebuffer sink play together
// on one stream clock, started at the first PTS or following the PCR; the
// video sink's events reach the audio sink (start-sync holds the sound until
// the second shown frame). The printed A/V offset stays steady while both
// play and inside the audio play window (-500..100 ms).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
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

TEST(KvoAvplayAv, AudioAndVideoOnOneClock) {
  const std::string whole = kvo::test::shared_sample_air() + "/557143.ts";
  if (!std::ifstream(whole).good())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  const std::string root = kvo::test::root();
  const std::string air = root + "/air.ts";
  // About 5.4 s: the offset is printed once a second while the sound plays,
  // and counts when both the picture and the sound moved on since the line
  // before. The sound waits for the second shown frame, which a loaded
  // machine delays: 2.7 s left room for one line and no offset there.
  av::write_head(whole, air, 60000);
  kvo::test::write_file("/standin/alsa/settings", "mode=file\n");
  struct Case {
    const char* clock;
    const char* expect;  // a line the clock prints, or ""
  };
  const Case cases[] = {{"pts", ""}, {"pcr", "clock: PCR of PID 0x1ff"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    std::string log;
    ASSERT_TRUE(tv::run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --root '" + root +
                            "' --vpid 0x100 --pid 0x110 --codec adts --start-sync --clock " +
                            c.clock + " '" + air + "'",
                        &log))
        << log;
    if (*c.expect) {
      EXPECT_NE(log.find(c.expect), std::string::npos) << log;
    }
    // Offsets of the seconds in which both the picture and the sound moved on.
    const auto [offsets, played, dropped] = av::av_offsets(log);
    EXPECT_GT(played, 0) << log;
    EXPECT_EQ(dropped, 0) << log;
    ASSERT_GE(offsets.size(), 1u) << log;
    // Steady: within 20 ms of the median but for at most one (a frame that
    // missed its vsync, or a report held up between reading the picture's
    // PTS and the sound's, on a loaded machine: -93..-129 ms seen there).
    std::vector<long> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const long median = sorted[sorted.size() / 2];
    const auto off = std::count_if(sorted.begin(), sorted.end(),
                                   [&](long o) { return std::labs(o - median) > 20; });
    EXPECT_LE(off, 1) << log;
    for (long o : offsets) {
      EXPECT_GE(o, -500) << log;
      EXPECT_LE(o, 100) << log;
    }
  }
}

// The stream played round twice, as the air loops: its clock restarts at the
// loop point and both outputs play on across it. No sound is dropped by the
// check and at most one picture (the one the decoder marks as following the
// discontinuity); the sound device is re-primed once for the restart.
TEST(KvoAvplayAv, AClockRestartAtTheLoopPointPlaysOn) {
  const std::string whole = kvo::test::shared_sample_air() + "/557143.ts";
  if (!std::ifstream(whole).good())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  const std::string root = kvo::test::root();
  const std::string air = root + "/air.ts";
  av::write_head(whole, air, 30000);  // about 2.7 s a round
  kvo::test::write_file("/standin/alsa/settings", "mode=file\n");
  for (const char* clock : {"pcr", "pts"}) {
    SCOPED_TRACE(clock);
    std::string log;
    ASSERT_TRUE(
        tv::run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --root '" + root +
                    "' --vpid 0x100 --pid 0x110 --codec adts --start-sync --loop 2 --clock " +
                    clock + " '" + air + "'",
                &log))
        << log;
    EXPECT_NE(log.find("clock restarts: 1\n"), std::string::npos) << log;
    const av::AvLog a = av::av_offsets(log);
    EXPECT_EQ(a.dropped, 0) << log;
    // Every picture of both rounds reached the screen but at most one.
    unsigned units = 0, shown = 0, video_dropped = 99;
    const size_t at = log.find(" video units, last frame shown ");
    ASSERT_NE(at, std::string::npos) << log;
    const size_t line = log.rfind('\n', at) + 1;
    ASSERT_EQ(std::sscanf(log.c_str() + line, "%u video units, last frame shown %u, dropped %u",
                          &units, &shown, &video_dropped),
              3)
        << log;
    EXPECT_LE(video_dropped, 1u) << log;
    EXPECT_GE(shown + 1, units - 2)
        << log;  // the decoder keeps the last picture or two of a stream that ends
    unsigned recoveries = 0;
    for (size_t p = log.find("recoveries "); p != std::string::npos;
         p = log.find("recoveries ", p + 1))
      recoveries = static_cast<unsigned>(std::atoi(log.c_str() + p + 11));
    EXPECT_LE(recoveries, 4u)
        << log;  // a straight play of it: 2; the restart: 1; a stall under load: 1
  }
}

// The picture as it reaches the screen against its sound as it is heard,
// over about 20 s (the stream played round twice, its clock restarting once):
// sound at most 40 ms ahead and 60 ms behind from the first second on, the
// start included. One sample may stray (a frame that missed its vsync, or a
// report held up between reading the two PTS on a loaded machine).
TEST(KvoAvplayAv, SoundAndPictureStayInStep) {
  const std::string whole = kvo::test::shared_sample_air() + "/557143.ts";
  if (!std::ifstream(whole).good())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  const std::string root = kvo::test::root();
  kvo::test::write_file("/standin/alsa/settings", "mode=file\n");
  std::string log;
  ASSERT_TRUE(
      tv::run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --root '" + root +
                  "' --vpid 0x100 --pid 0x110 --codec adts --start-sync --loop 2 --clock pcr '" +
                  whole + "'",
              &log))
      << log;
  const av::AvLog a = av::av_offsets(log);
  EXPECT_EQ(a.dropped, 0) << log;
  ASSERT_GE(a.offsets.size(), 10u) << log;
  const auto outside =
      std::count_if(a.offsets.begin(), a.offsets.end(), [](long o) { return o < -40 || o > 60; });
  EXPECT_LE(outside, 1) << log;
}

}  // namespace
