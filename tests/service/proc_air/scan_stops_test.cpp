// Runs each group of scan_stops.py with pelmora in a namespace of its own, on
// the sample air linked into the case's platform root: stops and exits after
// every kind of scan and tune, rescans stopped at several points, a scan at
// once after start-up on busy cores, a channel store put right while the
// service runs, and tunes of one channel asked for during a rescan.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/service/support/service_script.h"
#include "tools/kvo-fwgen/fwgen.h"

namespace {

class ScanStops : public ::testing::TestWithParam<const char*> {};

TEST_P(ScanStops, Group) {
  if (!kvo::test::link_sample_air())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  std::string error;
  ASSERT_TRUE(kvo::fwgen::write_images(&error)) << error;
  int status = -1;
  const std::string out =
      kvo::test::run_service_script("tests/service/proc_air/scan_stops.py", GetParam(), &status);
  std::printf("%s", out.c_str());  // the exit times and what each case left
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Pelmora, ScanStops,
                         ::testing::Values("ends", "rescan", "startup", "store", "plan", "air",
                                           "tuner"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
