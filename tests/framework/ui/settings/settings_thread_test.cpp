// The event thread and the display-output monitor thread share the record.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/framework/ui/settings/settings_fixture.h"

namespace {

using namespace kvo::test;

// Both threads change fields of the same record while repairs and explicit writes store it; the
// order of these steps is left open, so only the final state is compared.
TEST(SettingsThreads, SettersWritesAndValidatingGettersRunTogether) {
  write_file("/proc/cmdline", "[KE_VER:K1] [LK_VER:B1]");
  KVO_ISDBT_Setting_Init();
  // Holds both loops back until the two threads exist, so that they overlap.
  std::atomic<bool> go{false};
  std::thread screens([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 150; ++i) {
      KVO_ISDBT_Setting_SetVolume(i % 101);
      KVO_ISDBT_Setting_SetLanguage(i % 3);  // 2 is repaired by the getter
      KVO_ISDBT_Setting_SetPassword(i % 2 ? "1111" : "2222");
      KVO_ISDBT_Setting_GetLanguage();
      if (i % 5 == 0) KVO_ISDBT_Setting_Write();
    }
  });
  std::thread monitor([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 150; ++i) {
      KVO_ISDBT_Setting_SetHdmiDetectedRes(i % 22);
      // Values 10 and 11 are outside the valid range, so the getter's repair also writes from this
      // thread.
      KVO_ISDBT_Setting_SetResolutionIndex(i % 12);
      KVO_ISDBT_Setting_GetResolutionIndex();
      KVO_ISDBT_Setting_GetHdmiDetectedRes();
    }
  });
  go = true;
  screens.join();
  monitor.join();
  // After both joins nothing else changes the record, so this write must make file and memory
  // equal.
  ASSERT_EQ(KVO_ISDBT_Setting_Write(), 0);
  const std::string bytes = settings_file();
  EXPECT_TRUE(crc_valid(bytes));
  EXPECT_EQ(bytes, file_bytes(*KVO_ISDBT_Setting_GetRecord()));
}

}  // namespace
