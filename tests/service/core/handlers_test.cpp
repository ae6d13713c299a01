// Runs handlers.py: pelmora on the sample air (linked into the case's platform
// root) in a namespace of its own, every command code sent to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/air/air.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"
#include "tools/kvo-fwgen/fwgen.h"

namespace fs = std::filesystem;

namespace {

TEST(CommandHandlers, EveryCodeThroughTheTransport) {
  if (!kvo::test::link_sample_air())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  std::string error;
  ASSERT_TRUE(kvo::fwgen::write_images(&error)) << error;
  const std::string build = KVO_BINARY_DIR, root = kvo::test::root();
  int status = -1;
  const std::string out = kvo::test::run_command(
      build + "/tools/kvo-netns --root " + root + " -- python3 " + KVO_SOURCE_DIR +
          "/tests/service/core/handlers.py " + build + " " + root + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
