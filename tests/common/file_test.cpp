/*
 * Checks stdio wrappers that keep one shared list of open files and resolve device paths such as
 * /mnt/SD0 under the test's platform root. Files opened with KVO_fopen join the list and leave it
 * when closed through the wrappers, and closing the last one frees the list. The final test covers
 * a separate directory lookup.
 */
#include "common/kvo_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform_root.h"
#include "tests/common/capture.h"
#include "tests/support/platform_root.h"

namespace {

using kvo::test::count_of;
using kvo::test::StdoutCapture;

class FileHelpers : public ::testing::Test {
 protected:
  // The list outlives a single test, so it is torn down here even when an ASSERT returned early
  // with files still open.
  void TearDown() override { KVO_Multi_File_Deinit(); }
};

TEST_F(FileHelpers, OpenWriteReadUnderTheRootAndKeepTheList) {
  kvo::platform::make_dirs("/mnt/SD0");
  FILE* w = KVO_fopen("/mnt/SD0/a.bin", "wb");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(KVO_Multi_File_GetCount(), 1);
  EXPECT_EQ(KVO_fwrite("hello", 1, 5, w), 5u);
  EXPECT_EQ(KVO_ffclose(w), 0);
  EXPECT_EQ(kvo::test::read_file("/mnt/SD0/a.bin"), "hello");
  EXPECT_EQ(KVO_Multi_File_GetList(), nullptr);  // the last close freed the list

  FILE* r = KVO_fopen("/mnt/SD0/a.bin", "rb");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(KVO_Multi_File_GetCount(), 1);  // a fresh list
  EXPECT_EQ(KVO_Multi_File_Get_Handler_Type(r), 0);
  char buf[8] = {};
  // Asking for 8 bytes of a 5-byte file gives a short read, which sets the end-of-file flag tested
  // next; the zeros left in buf end the string.
  EXPECT_EQ(KVO_fread(buf, 1, sizeof buf, r), 5u);
  EXPECT_STREQ(buf, "hello");
  EXPECT_NE(KVO_feof(r), 0);
  KVO_rewind(r);
  EXPECT_EQ(KVO_fgetc(r), 'h');
  EXPECT_EQ(KVO_fseek(r, 3, SEEK_SET), 0);
  EXPECT_EQ(KVO_ftell(r), 3);
  EXPECT_EQ(KVO_fclose(r), 0);
}

TEST_F(FileHelpers, OpenFailureIsReported) {
  StdoutCapture out;
  EXPECT_EQ(KVO_fopen("/no/such/file", "rb"), nullptr);
  EXPECT_EQ(out.take(), "In KVO_fopen : /no/such/file open error\n");
  EXPECT_EQ(KVO_Multi_File_GetCount(), 0);
}

// A file opened without the wrappers is reported on each wrapped call (once a
// list exists), and the call still goes ahead.
TEST_F(FileHelpers, ForeignFileIsReportedAndStillRead) {
  kvo::test::write_file("/tmp/plain.txt", "data");
  FILE* listed = KVO_fopen("/tmp/plain.txt", "rb");
  ASSERT_NE(listed, nullptr);
  // std::fopen knows nothing of the platform root, so the path is mapped by hand here, while
  // KVO_fopen takes it unmapped.
  FILE* plain = std::fopen(kvo::platform::path("/tmp/plain.txt").c_str(), "rb");
  ASSERT_NE(plain, nullptr);
  StdoutCapture out;
  char buf[5] = {};
  EXPECT_EQ(KVO_fread(buf, 1, 4, plain), 4u);
  EXPECT_STREQ(buf, "data");
  std::string dashes(50, '-');
  EXPECT_EQ(out.take(), dashes + "\nIn KVO_Multi_File_Get_Handler_Type, Not find handler type\n" +
                            dashes + "\n");
  std::fclose(plain);
  KVO_fclose(listed);
}

TEST_F(FileHelpers, RemovingFromTheMiddleKeepsTheLinks) {
  kvo::test::write_file("/tmp/f", "x");
  FILE* f[3];
  for (auto& file : f) ASSERT_NE(file = KVO_fopen("/tmp/f", "rb"), nullptr);
  // Removing the middle node must join its neighbours both ways, hence the checks on head->next
  // and on tail->prev.
  KVO_fclose(f[1]);
  OpenFileList* list = KVO_Multi_File_GetList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(list->head->file, f[0]);
  EXPECT_EQ(list->head->next->file, f[2]);
  EXPECT_EQ(list->tail->prev->file, f[0]);
  KVO_fclose(f[0]);
  EXPECT_EQ(KVO_Multi_File_GetList()->head, KVO_Multi_File_GetList()->tail);
  KVO_fclose(f[2]);
  EXPECT_EQ(KVO_Multi_File_GetList(), nullptr);
}

TEST_F(FileHelpers, SixtyFourBitOffsets) {
  kvo::platform::make_dirs("/mnt/SD0");
  FILE* f = KVO_fopen("/mnt/SD0/big", "w+b");
  ASSERT_NE(f, nullptr);
  // 5 * 2^30 is 5368709120; the three bytes written there must leave the position at 5368709123.
  const int64_t far = 5LL << 30;  // beyond 32 bits; the file stays sparse
  ASSERT_EQ(KVO_fseeko(f, far, SEEK_SET), 0);
  EXPECT_EQ(KVO_fputs("end", f), 1);
  EXPECT_EQ(KVO_ftello(f), far + 3);
  KVO_fclose(f);
}

TEST_F(FileHelpers, FileExistsInDir) {
  kvo::test::write_file("/kvo_data/logo/a.png", "");
  kvo::test::write_file("/kvo_data/logo/b.png", "");
  kvo::test::write_file("/kvo_data/hidden/.only", "");
  kvo::platform::make_dirs("/kvo_data/empty");
  // Dot names are not compared: hidden holds just .only, so asking for that existing file gives
  // -1, as an empty directory does. c.png is compared with a.png and b.png and matches neither.
  struct Case {
    const char* path;
    int want;  // 0 found, -1 nothing compared / no directory, 1 any other non-zero
  } cases[] = {
      {"/kvo_data/logo/a.png", 0},    {"/kvo_data/logo/b.png", 0}, {"/kvo_data/logo/c.png", 1},
      {"/kvo_data/hidden/.only", -1}, {"/kvo_data/empty/x", -1},   {"no-slash.png", -1},
      {"/kvo_data/missing/x", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int r = KVO_FileExistsInDir(c.path);
    if (c.want == 1)
      EXPECT_NE(r, 0);
    else
      EXPECT_EQ(r, c.want);
  }
}

}  // namespace
