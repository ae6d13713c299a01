#include "common/kvo_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/common/capture.h"

// Allocation failure must come back as null, also under the sanitizers.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using kvo::test::count_of;
using kvo::test::StdoutCapture;

const std::string kDashes(50, '-');

TEST(MemoryWrappers, AllocateUseAndFree) {
  size_t before = KVO_mem_outstanding();
  auto* a = static_cast<char*>(KVO_malloc(16));
  auto* b = static_cast<uint32_t*>(KVO_calloc(8, sizeof(uint32_t)));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], 0u);
  std::strcpy(a, "kept on growth");
  a = static_cast<char*>(KVO_realloc(a, 4096));
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "kept on growth");
  EXPECT_EQ(KVO_mem_outstanding(), before + 2);
  EXPECT_EQ(KVO_free(a), 1);
  EXPECT_EQ(KVO_free(b), 1);
  EXPECT_EQ(KVO_mem_outstanding(), before);

  void* c = KVO_realloc(nullptr, 10);  // a null block allocates
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(KVO_free(c), 1);
}

// Every address the wrappers did not hand out is reported in three lines and
// left alone; the process carries on.
TEST(MemoryWrappers, WrongAddressesAreReportedAndIgnored) {
  int on_stack = 0;
  void* foreign = std::malloc(8);
  void* freed = KVO_malloc(8);
  ASSERT_EQ(KVO_free(freed), 1);

  struct Case {
    const char* what;
    void* address;
  } cases[] = {
      {"null", nullptr}, {"stack", &on_stack}, {"plain malloc", foreign}, {"double free", freed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StdoutCapture out;
    EXPECT_EQ(KVO_free(c.address), -1);
    std::string text = out.take();
    char line[80];
    std::snprintf(line, sizeof line, "In KVO_free, This 0x%08lx Address is wrong \n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c.address)));
    EXPECT_EQ(text, kDashes + "\n" + line + kDashes + "\n");
  }
  // The foreign block was not freed by the wrapper: it is still ours to free.
  std::memset(foreign, 0, 8);
  std::free(foreign);

  StdoutCapture out;
  EXPECT_EQ(KVO_realloc(&on_stack, 64), nullptr);
  EXPECT_NE(out.take().find("Address is wrong"), std::string::npos);
}

TEST(MemoryWrappers, AllocationFailureIsReportedAndReturnsNull) {
  const size_t huge = SIZE_MAX / 2;
  StdoutCapture out;
  EXPECT_EQ(KVO_malloc(huge), nullptr);
  EXPECT_EQ(KVO_calloc(huge, 4), nullptr);
  void* kept = KVO_malloc(32);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(KVO_realloc(kept, huge), nullptr);
  std::string text = out.take();
  EXPECT_EQ(count_of(text, "allocation failed"), 3);
  EXPECT_EQ(KVO_free(kept), 1);  // a failed realloc leaves the old block valid and ours
}

TEST(MemoryWrappers, PlainSetIsUnchecked) {
  void* p = kvo_pvl_calloc(4, 4);
  ASSERT_NE(p, nullptr);
  p = kvo_pvl_realloc(p, 64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kvo_pvl_free(p), 0);
  EXPECT_EQ(kvo_pvl_free(nullptr), 0);
}

}  // namespace
