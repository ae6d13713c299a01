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
  if (!std::ifstream(whole).good()) GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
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
                            "' --vpid 0x100 --pid 0x110 --codec adts --start-sync --clock " + c.clock + " '" + air +
                            "'",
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
    const auto off = std::count_if(sorted.begin(), sorted.end(), [&](long o) { return std::labs(o - median) > 20; });
    EXPECT_LE(off, 1) << log;
    for (long o : offsets) {
      EXPECT_GE(o, -500) << log;
      EXPECT_LE(o, 100) << log;
    }
  }
}

}  // namespace
