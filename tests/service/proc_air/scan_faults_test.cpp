// Runs each case of scan_faults.py with pelmora in a namespace of its own, on
// the sample air linked into the case's platform root: a whole scan during
// which the list is deleted or the tuner switched off, and one whose tuner is
// off, cannot open, or finds no broadcast. The stored list is the old one
// whole, the one the scan found, or none after a delete that waited.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/service/support/service_script.h"
#include "tools/kvo-fwgen/fwgen.h"

namespace {

class ScanFaults : public ::testing::TestWithParam<const char*> {};

TEST_P(ScanFaults, Case) {
  if (!kvo::test::link_sample_air())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  std::string error;
  ASSERT_TRUE(kvo::fwgen::write_images(&error)) << error;
  int status = -1;
  const std::string out =
      kvo::test::run_service_script("tests/service/proc_air/scan_faults.py", GetParam(), &status);
  std::printf("%s", out.c_str());
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Pelmora, ScanFaults,
                         ::testing::Values("delete_home", "delete_home_every_second", "delete_all",
                                           "tuner_off_during", "tuner_off_before", "no_tuner",
                                           "no_air"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
