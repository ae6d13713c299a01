// Runs each scenario of scenarios.py with pelmora in a namespace of its own,
// on the sample air linked into the case's platform root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/air/air.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/service/support/service_script.h"
#include "tools/kvo-fwgen/fwgen.h"

namespace fs = std::filesystem;

namespace {

class ProcAir : public ::testing::TestWithParam<const char*> {};

TEST_P(ProcAir, Scenario) {
  if (!kvo::test::link_sample_air())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  std::string error;
  ASSERT_TRUE(kvo::fwgen::write_images(&error)) << error;
  int status = -1;
  const std::string out =
      kvo::test::run_service_script("tests/service/proc_air/scenarios.py", GetParam(), &status);
  EXPECT_EQ(status, 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Pelmora, ProcAir,
                         ::testing::Values("scans", "switch", "advise", "handover", "emergency",
                                           "emergency_lost", "cable", "stops", "mailbox", "damaged",
                                           "unplayable", "banner"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
