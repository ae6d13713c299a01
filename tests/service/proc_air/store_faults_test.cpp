// Runs each group of store_faults.py with pelmora in network and mount
// namespaces of its own, on the sample air linked into the case's platform
// root: the channel file removed or replaced during a scan, the data folders
// made read-only while the service runs and before it starts, each put right
// again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/service/support/service_script.h"
#include "tools/kvo-fwgen/fwgen.h"

namespace {

class StoreFaults : public ::testing::TestWithParam<const char*> {};

TEST_P(StoreFaults, Group) {
  if (!kvo::test::link_sample_air())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  std::string error;
  ASSERT_TRUE(kvo::fwgen::write_images(&error)) << error;
  int status = -1;
  const std::string out =
      kvo::test::run_service_script("tests/service/proc_air/store_faults.py", GetParam(), &status);
  std::printf("%s", out.c_str());
  if (out.find("SKIP: no mount namespace") != std::string::npos)
    GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Pelmora, StoreFaults,
                         ::testing::Values("removed", "replaced", "readonly", "readonly_start"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
