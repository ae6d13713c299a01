// The channel banner's automatic switch to the one-seg partner without an
// answer from the service: the keys come free after the 4 s wait (real time).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_gui_service_link.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/si/db/channel_db_fixture.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"

namespace {

// Writes a full-seg service and its one-seg partner on channel 27 to a channel database, opens the
// banner as screen 259 over 258, and plays the service's part by hand. Dispatching message 132
// makes the banner send command 50 and block the keys; nothing answers it, so only the banner's
// own time-out can end the block. The database is written and closed before the harness starts,
// because the UI state set afterwards refers to its rows.
void service(int channel, int service_id, int type, const char* name, int video_pid) {
  ISDBT_SI_STATE s = dbtest::si(channel, service_id, type, name);
  s.video_pid = static_cast<uint16_t>(video_pid);
  dbtest::add_service(s);
}

TEST(ChannelBannerWait, PartnerSwitchWithoutAnswerFreesKeysAfterFourSeconds) {
  dbtest::install_hooks();
  ISDBT_TSPARSE_SetTextCountry(0);
  ASSERT_EQ(OpenDB_Table(), 0);
  SetDB_ChannelDBIndex(0);
  SetDB_Basic_Handle();
  service(27, 0x0400, 1, "A1", 0x100);
  service(27, 0x0588, 192, "A 1seg", 0x181);
  dbtest::flush(27);
  CloseDB_Table();
  ISDBT_DB_SetHooks(nullptr);
  kvo::test::ScreenHarness h;
  if (!h.start(259, 258)) {
    if (h.error().find("X display") != std::string::npos) GTEST_SKIP() << h.error();
    FAIL() << h.error();
  }
  kvo_gui_service_link_init();
  KVO_UI_ISDBT_Set_ChannelDBIndex(0);
  KVO_UI_ISDBT_Set_CurrentListType(0);
  KVO_UI_ISDBT_Update_ChannelCount(0);
  KVO_UI_ISDBT_Set_FullSegListIndex(0);
  KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(0, 0, 0);
  KVO_UI_ISDBT_Set_State(2);
  h.turn();
  ASSERT_TRUE(h.run_until([] {
    gdk_threads_enter();
    const bool built = kvo_gui_get_screen_fixed() != nullptr;
    gdk_threads_leave();
    return built;
  }));
  h.run_for(200);
  // Drops what the banner sent while opening, so that got[0] below comes from the dispatch.
  h.commands(100);
  int32_t to_oneseg[1] = {0};
  kvo_ipc_ui_dispatch(132, to_oneseg, 3, sizeof to_oneseg);
  h.turn();
  const auto sent = std::chrono::steady_clock::now();
  const auto got = h.commands(300);
  ASSERT_FALSE(got.empty());
  ASSERT_EQ(got[0].code, 50) << kvo::test::describe(got[0]);
  // Without a block here the wait below would succeed at once and measure nothing.
  ASSERT_EQ(kvo_gui_get_key_block(), 1);
  // No 120: the wait's time-out frees the keys, the banner stays.
  ASSERT_TRUE(h.run_until([] { return kvo_gui_get_key_block() == 0; }, 6000));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
          .count();
  // The clock starts only after the turn that handled the message, so slightly less than 4 s may
  // be measured.
  EXPECT_GE(ms, 3800);
  EXPECT_LE(ms, 5500);
  EXPECT_EQ(h.screen(), 259);
}

}  // namespace
