/*
 * Gives each gtest case a directory of its own as the platform root, and file helpers that work
 * inside it. main registers a listener that makes the directory and hands it to the platform layer
 * before a case, then deletes it afterwards. The helpers resolve system paths through the platform
 * layer, while root() returns the copy of the path kept here.
 */
#include "tests/support/platform_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform_root.h"

namespace kvo::test {
namespace {

std::string g_root;

// gtest calls OnTestStart before it builds the fixture and OnTestEnd after it has destroyed it, so
// SetUp and TearDown can both use the root.
class FreshRootListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvo-test-XXXXXX";
    // mkdtemp replaces the X's in place, so afterwards tmpl holds the real directory name.
    if (!::mkdtemp(tmpl.data())) {
      ADD_FAILURE() << "cannot create a platform root under " << tmpl;
      return;
    }
    g_root = tmpl;
    kvo::platform::set_root(g_root);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const char* keep = std::getenv("KVO_KEEP_TEST_ROOT");
    if (!g_root.empty() && !(keep && *keep == '1')) {
      std::error_code ec;
      std::filesystem::remove_all(g_root, ec);
    }
  }
};

}  // namespace

const std::string& root() { return g_root; }

std::string prepare_path(std::string_view system_path) {
  std::string p = kvo::platform::path(system_path);
  kvo::platform::make_parent_dirs(p);
  return p;
}

void write_file(std::string_view system_path, std::string_view content) {
  std::ofstream out(prepare_path(system_path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(std::string_view system_path) {
  std::ifstream in(kvo::platform::path(system_path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string testdata_dir() {
#ifdef KVO_TESTDATA_DIR
  std::error_code ec;
  if (std::filesystem::is_directory(KVO_TESTDATA_DIR, ec)) return KVO_TESTDATA_DIR;
#endif
  return "";
}

}  // namespace kvo::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new kvo::test::FreshRootListener);
  return RUN_ALL_TESTS();
}
