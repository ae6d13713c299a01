// Memory that cannot be had while the muxer grows its program and stream
// arrays: the operation fails with -3 and the line of the array's first
// allocation or of a later one, and leaves the handle as it was. A program of
// its own: it replaces the global allocation functions to make one fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "pipeline/mux/tsm_api.h"
#include "pipeline/mux/tsm_context.h"
#include "tests/support/platform_root.h"

// The replacements take their memory from malloc and give it back with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Allocations left before one fails; negative: none fails.
thread_local int g_fail_after = -1;
}  // namespace

void* operator new(std::size_t n) {
  if (g_fail_after == 0) {
    g_fail_after = -1;
    throw std::bad_alloc();
  }
  if (g_fail_after > 0) --g_fail_after;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// The muxer's own allocations ask for the nothrow forms: they take the same path.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return operator new(n, std::nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Handle {
  Handle() {
    const std::string path = kvo::test::root() + "/out.ts";
    tsm_open_record rec{};
    rec.file_name = path.c_str();
    tsm_default_ops(&rec.mem, &rec.file);
    tsm_open_output out{};
    EXPECT_EQ(tsm_api(TSM_OP_OPEN, nullptr, &rec, &out), 1);
    h = out.handle;
  }
  ~Handle() { tsm_api(TSM_OP_CLOSE, h, nullptr, nullptr); }
  int32_t add_program(uint32_t* index, bool fail) {
    tsm_index_output o{};
    g_fail_after = fail ? 0 : -1;
    const int32_t r = tsm_api(TSM_OP_ADD_PROGRAM, h, nullptr, &o);
    g_fail_after = -1;
    *index = o.index;
    return r;
  }
  int32_t add_stream(uint32_t program, uint32_t* index, bool fail) {
    tsm_stream_record s{program, 0x0F, 0, {0, 0, 0, 0}, 0};  // AAC audio
    tsm_index_output o{};
    g_fail_after = fail ? 0 : -1;
    const int32_t r = tsm_api(TSM_OP_ADD_STREAM, h, &s, &o);
    g_fail_after = -1;
    *index = o.index;
    return r;
  }
  const kvo::mux::Context& ctx() const { return *static_cast<kvo::mux::Context*>(h); }
  void* h = nullptr;
};

TEST(MuxerMemory, ProgramAndStreamArraysThatCannotGrow) {
  Handle m;
  ASSERT_NE(m.h, nullptr);
  uint32_t index = 0;
  // The first program: its array's first allocation fails.
  EXPECT_EQ(m.add_program(&index, true), 0);
  EXPECT_EQ(tsm_api(TSM_OP_LAST_ERROR, m.h, nullptr, nullptr), TSM_ERR_ALLOC);
  EXPECT_EQ(m.ctx().error_line, 967);
  EXPECT_TRUE(m.ctx().programs.empty());
  ASSERT_EQ(m.add_program(&index, false), 1);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(m.ctx().programs[0].program_number, 1) << "the failure took no number";
  EXPECT_EQ(m.ctx().pat_version, 1) << "nor a PAT version";
  // A second program: the array must grow again.
  EXPECT_EQ(m.add_program(&index, true), 0);
  EXPECT_EQ(m.ctx().error_line, 976);
  EXPECT_EQ(m.ctx().programs.size(), 1u);
  // Streams: the program's first and a later one.
  EXPECT_EQ(m.add_stream(1, &index, true), 0);
  EXPECT_EQ(tsm_api(TSM_OP_LAST_ERROR, m.h, nullptr, nullptr), TSM_ERR_ALLOC);
  EXPECT_EQ(m.ctx().error_line, 1043);
  EXPECT_TRUE(m.ctx().programs[0].streams.empty());
  EXPECT_TRUE(m.ctx().stream_list.empty());
  ASSERT_EQ(m.add_stream(1, &index, false), 1);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(m.add_stream(1, &index, true), 0);
  EXPECT_EQ(m.ctx().error_line, 1052);
  EXPECT_EQ(m.ctx().programs[0].streams.size(), 1u);
  ASSERT_EQ(m.add_stream(1, &index, false), 1);
  EXPECT_EQ(index, 2u);
  // The audio PIDs count on from the one stream that was added.
  EXPECT_EQ(m.ctx().programs[0].streams[1].pid, m.ctx().programs[0].streams[0].pid + 1);
}

}  // namespace
