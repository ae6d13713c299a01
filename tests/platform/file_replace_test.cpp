#include "platform/file_replace.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/platform_root.h"
#include "tests/support/platform_root.h"

namespace {

using kvo::platform::path;
using kvo::platform::replace_file;

ino_t inode_of(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Names in a folder other than the given file: what a failed or finished
// replacement left beside it.
int others_in(const std::string& folder, const std::string& name) {
  int n = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string entry = e->d_name;
      if (entry != "." && entry != ".." && entry != name) ++n;
    }
    ::closedir(d);
  }
  return n;
}

TEST(FileReplace, WritesNewContentsAndLeavesTheSameContentsUntouched) {
  const std::string file = path("/proc/kvo/sample");  // parent folders not there yet
  struct Step {
    const char* text;
    bool rewritten;  // a new file (new inode) expected
  };
  const Step steps[] = {
      {"base_addr  size       name\n0x01000000 0x00200000 fb\n", true},
      {"base_addr  size       name\n0x01000000 0x00200000 fb\n", false},  // same: kept
      {"base_addr  size       name\n", true},                             // shorter
      {"base_addr  size       name\n0x01", true},                         // longer
      {"", true},                                                         // empty
      {"", false},
  };
  ino_t before = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    ASSERT_TRUE(replace_file(file, step.text));
    EXPECT_EQ(kvo::test::read_file("/proc/kvo/sample"), step.text);
    ino_t now = inode_of(file);
    EXPECT_EQ(now != before, step.rewritten);
    before = now;
    EXPECT_EQ(others_in(path("/proc/kvo"), "sample"), 0);
  }
}

TEST(FileReplace, FailureKeepsTheOldFileAndLeavesNothingBeside) {
  // A folder in the file's place: the rename cannot replace it.
  const std::string folder = path("/proc/busy");
  kvo::test::write_file("/proc/busy/inside", "x");
  EXPECT_FALSE(replace_file(folder, "text\n"));
  EXPECT_EQ(kvo::test::read_file("/proc/busy/inside"), "x");
  EXPECT_EQ(others_in(path("/proc"), "busy"), 0);

  // A regular file in the place of a parent folder.
  kvo::test::write_file("/proc/plain", "keep\n");
  EXPECT_FALSE(replace_file(path("/proc/plain/child"), "text\n"));
  EXPECT_EQ(kvo::test::read_file("/proc/plain"), "keep\n");
}

}  // namespace
