/*
 * Checks that regions added as a batch are validated, sorted and written to /proc/pmap, and that
 * the file is replaced when its text changes but left alone otherwise. An unchanged inode is the
 * sign that no new file was written.
 */
#include "platform/pmap_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/platform_root.h"
#include "tests/support/platform_root.h"

namespace {

namespace pmap = kvo::platform::pmap;

ino_t map_inode() {
  struct stat st {};
  return ::stat(kvo::platform::path("/proc/pmap").c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Pmap, SeveralRegionsAtOnceRefuseTheBadOnesAndListTheRestByBase) {
  pmap::reset();
  const std::vector<pmap::Region> list = {
      {"vpu", 0x30000000u, 0x01000000u},    {"fb", 0x10000000u, 0x00400000u},
      {"camera", 0x10200000u, 0x00100000u},  // inside fb
      {"bad name", 0x40000000u, 0x1000u},   {"empty", 0x50000000u, 0u},
      {"top", 0xFFFFF000u, 0x2000u},  // past 4 GiB
  };
  // Refusals come back in list order. camera runs from 0x10200000 to 0x10300000, inside fb, which
  // ends at 0x10400000; top would end at 0x100001000.
  EXPECT_EQ(pmap::add_regions(list),
            (std::vector<std::string>{"camera", "bad name", "empty", "top"}));
  EXPECT_EQ(kvo::test::read_file("/proc/pmap"),
            "base_addr  size       name\n"
            "0x10000000 0x00400000 fb\n"
            "0x30000000 0x01000000 vpu\n");

  // The same regions again (a second start on the same root): the file stays.
  pmap::reset();
  kvo::test::write_file("/proc/pmap",
                        "base_addr  size       name\n"
                        "0x10000000 0x00400000 fb\n"
                        "0x30000000 0x01000000 vpu\n");
  // Taken after write_file put the expected text there, so a replacement with equal text would
  // still show as another inode.
  const ino_t before = map_inode();
  EXPECT_EQ(pmap::add_regions({list[0], list[1]}).size(), 0u);
  EXPECT_EQ(map_inode(), before);

  // Nothing added: the file is not rewritten either.
  EXPECT_EQ(pmap::add_regions({list[3]}), std::vector<std::string>{"bad name"});
  EXPECT_EQ(map_inode(), before);
  pmap::reset();
}

}  // namespace
