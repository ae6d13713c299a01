// Runs scan_kill.py: pelmora on the sample air (linked into the case's
// platform root) in a namespace of its own, killed at 20 points of a scan.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/service/support/service_script.h"
#include "tools/kvo-fwgen/fwgen.h"

namespace {

TEST(ScanKill, TheChannelListIsWholeAfterAKillAtAnyPointOfAScan) {
  if (!kvo::test::link_sample_air())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  std::string error;
  ASSERT_TRUE(kvo::fwgen::write_images(&error)) << error;
  int status = -1;
  const std::string out =
      kvo::test::run_service_script("tests/service/proc_air/scan_kill.py", "", &status);
  std::printf("%s", out.c_str());  // the kill points and what each left
  EXPECT_EQ(status, 0);
}

}  // namespace
