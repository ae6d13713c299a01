// Runs handlers.py: pelmora on the sample air (linked into the case's platform
// root) in a namespace of its own, every command code sent to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/air/air.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/service/support/service_script.h"
#include "tools/kvo-fwgen/fwgen.h"

namespace fs = std::filesystem;

namespace {

TEST(CommandHandlers, EveryCodeThroughTheTransport) {
  if (!kvo::test::link_sample_air())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  std::string error;
  ASSERT_TRUE(kvo::fwgen::write_images(&error)) << error;
  int status = -1;
  const std::string out =
      kvo::test::run_service_script("tests/service/core/handlers.py", "", &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
