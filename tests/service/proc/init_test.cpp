// The process layer's start when its threads cannot be made: a failure, not a
// layer that takes messages no thread will ever run.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/kvo_thread.h"
#include "service/proc/kvo_pvl_proc.h"

namespace {

// The process's address space now, in bytes (0 when unknown).
rlim_t address_space() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// In a child: the start under a limit just above the address space held now;
// exits 0 when the start failed, 1 when it did not, 3 without a limit.
[[noreturn]] void start_without_room() {
  const rlim_t now = address_space();
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = now + (rlim_t{1} << 20);
  if (now == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  const int rc = KVOPvLProc_Init(0);
  std::fflush(stdout);
  std::_Exit(rc == -1 ? 0 : 1);
}

TEST(ProcInit, ThreadsThatCannotStartFailTheStart) {
  // A thread's stack cannot be mapped under an address-space limit just above
  // what the process holds (the sanitizers keep address space of their own).
  if (kSanitized) GTEST_SKIP() << "an address-space limit breaks the sanitizers";
  // In a fresh process (the program run again for this case alone): in one
  // that ran other cases first, thread stacks the C library keeps from them
  // let the start succeed under the limit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_without_room(), ::testing::ExitedWithCode(0), "")
      << "3: no limit could be set; 1: the start did not fail";
}

// Every start refused by the thread creator, as the system refuses it: the
// start fails whatever the build (the address-space limit above cannot be
// used under the sanitizers).
[[noreturn]] void start_with_every_thread_refused() {
  kvo_thread_set_creator(
      [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; });
  const int rc = KVOPvLProc_Init(0);
  std::fflush(stdout);
  std::_Exit(rc == -1 ? 0 : 1);
}

TEST(ProcInit, ThreadsTheSystemRefusesFailTheStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_with_every_thread_refused(), ::testing::ExitedWithCode(0), "")
      << "1: the start did not fail";
}

}  // namespace
