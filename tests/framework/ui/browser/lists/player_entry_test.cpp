// From the player to the list screens and back, over channel databases
// written by the service's writers: F3 (channel list), F5 (channel banner), F6
// (EPG list); and the channel banner's automatic switch to the one-seg partner.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_player.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_gui_service_link.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/framework/ui/browser/player_db_fixture.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"

namespace {

using kvo::test::head;
using kvo::test::Words;

std::string all(const std::vector<kvo::test::SentCommand>& list) {
  std::string s;
  for (const auto& c : list) s += kvo::test::describe(c) + "; ";
  return s;
}

class PlayerEntry : public kvo::test::PlayerOverDatabases {
 protected:
  // 011 and its one-seg partner 611 on 27, 021 on 21: HOME. The harness on
  // `first`, entered from `prev`, playing 021 or 011.
  void start(int32_t first, int32_t prev, bool play_011) {
    open(
        [] {
          kvo::test::write_service(27, 0x0400, 1, 1, "A1", 0x100);
          kvo::test::write_service(27, 0x0588, 192, 1, "A 1seg", 0x181);
          dbtest::flush(27);
          kvo::test::write_service(21, 0x0800, 1, 2, "B", 0x200);
          dbtest::flush(21);
        },
        first, prev, 2);
    if (IsSkipped() || HasFatalFailure()) return;
    play_row(play_011 ? 0 : 1);
    h_.commands(100);
  }
  // The player back in its event sub-state, keys free.
  void player_ready() {
    h_.turn();
    h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
    h_.turn();
    ASSERT_EQ(h_.screen(), 258);
    ASSERT_EQ(kvo_gui_vidirizoz_player_get_substate(), 3);
    kvo_gui_set_key_block(0);
    h_.commands(100);
  }
};

// Each key opens its screen with the menu-entry steps (177 [1], captions
// hidden), the screen comes up, and its back key returns to the player.
TEST_F(PlayerEntry, FunctionKeysOpenTheListScreens) {
  start(258, 265, false);
  if (IsSkipped() || HasFatalFailure()) return;
  const struct {
    int32_t key, screen, back;
    const char* what;
  } rows[] = {
      {0xffc0, 269, 0xff1b, "F3: channel list"},
      {0xffc2, 259, 'm', "F5: channel banner"},
      {0xffc3, 262, 'm', "F6: EPG list"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    player_ready();
    if (HasFatalFailure()) return;
    h_.key(r.key);
    ASSERT_EQ(h_.screen(), r.screen);
    EXPECT_EQ(h_.prev_screen(), 258);
    // The new screen's first turn builds it; the EPG list waits for its first
    // drawing and then asks for the playing service's schedule.
    ASSERT_TRUE(h_.run_until([] {
      gdk_threads_enter();
      const bool built = kvo_gui_get_screen_fixed() != nullptr;
      gdk_threads_leave();
      return built;
    }));
    h_.run_for(200);
    const auto got = h_.commands(300);
    ASSERT_GE(got.size(), 2u) << all(got);
    EXPECT_EQ(got[0].code, 177);
    EXPECT_EQ(head(got[0], 1), Words{1}) << all(got);
    EXPECT_EQ(got[1].code, 153);
    EXPECT_EQ(head(got[1], 1), Words{0}) << all(got);
    if (r.screen == 262) {
      ASSERT_EQ(got.size(), 3u) << all(got);
      EXPECT_EQ(got[2].code, 149);
      EXPECT_EQ(head(got[2], 4), (Words{0, 21, 0x0800, 3})) << all(got);
      notify(126, {});
    } else {
      EXPECT_EQ(got.size(), 2u) << all(got);
    }
    kvo_gui_set_key_block(0);
    h_.run_for(400);  // key guards of the screens
    h_.key(r.back);
    EXPECT_EQ(h_.screen(), 258);
    EXPECT_EQ(h_.prev_screen(), r.screen);
  }
}

// The channel banner on 011: notification 132 (to one-seg) tunes the partner
// 611 and blocks keys until 120 arrives.
TEST_F(PlayerEntry, ChannelBannerSwitchesToThePartnerOn132) {
  start(259, 258, true);
  if (IsSkipped() || HasFatalFailure()) return;
  KVO_ISDBT_Setting_SetSegMode(0);
  h_.turn();
  ASSERT_TRUE(h_.run_until([] {
    gdk_threads_enter();
    const bool built = kvo_gui_get_screen_fixed() != nullptr;
    gdk_threads_leave();
    return built;
  }));
  h_.run_for(200);
  h_.commands(100);
  notify(132, {0});
  auto got = h_.commands(300);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].code, 50);
  EXPECT_EQ(head(got[0], 2), (Words{27, 0x0588})) << all(got);
  EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentListType(), 1);
  EXPECT_EQ(kvo_gui_get_key_block(), 1) << "keys wait for the set";
  EXPECT_EQ(h_.screen(), 259);
  notify(120, {0});
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 2);
  got = h_.commands(200);
  ASSERT_FALSE(got.empty()) << "the programme of the new service is asked for";
  EXPECT_EQ(got[0].code, 149);
  EXPECT_EQ(head(got[0], 4), (Words{0, 27, 0x0588, 1})) << all(got);
  // Back to full-seg (132 with 1): 011 again.
  notify(132, {1});
  got = h_.commands(300);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(head(got[0], 2), (Words{27, 0x0400})) << all(got);
  EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentListType(), 0);
}

}  // namespace
