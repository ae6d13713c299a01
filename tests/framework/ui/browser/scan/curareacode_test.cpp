// The current area-code screen: the stored prefecture in both languages and
// the way on to the channel scan or back to the scan menu.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "framework/ui/browser/kvo_gui_vidirizoz_curareacode.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/support/ui/screen_harness.h"

namespace {

std::string area_text() {
  gdk_threads_enter();
  GtkWidget* l = kvo::ui::curareacode_area_label();
  std::string t = l ? gtk_label_get_text(GTK_LABEL(l)) : "(none)";
  gdk_threads_leave();
  return t;
}

TEST(CurrentAreaCode, StoredPrefectureAndLeaving) {
  kvo::test::ScreenHarness h;
  if (!h.start(277, 268)) {
    if (h.error().find("X display") != std::string::npos) GTEST_SKIP() << h.error();
    FAIL() << h.error();
  }
  KVO_ISDBT_Setting_SetAreaIndex(52);
  KVO_ISDBT_Setting_SetLanguage(0);
  h.turn();
  EXPECT_EQ(area_text(), "Okinawa");
  auto enter = [&h] {
    kvo_gui_set_key_block(0);
    kvo_gui_screen_set_current(277, 268);
    h.turn();
  };
  // Return at once: OK is focused, on to the channel scan.
  h.key(0xff0d);
  EXPECT_EQ(h.screen(), 261);
  // Japanese, Tokyo.
  KVO_ISDBT_Setting_SetLanguage(1);
  KVO_ISDBT_Setting_SetAreaIndex(13);
  enter();
  EXPECT_EQ(area_text(), "\xE6\x9D\xB1\xE4\xBA\xAC");
  // Left, then Return: CANCEL, back to the scan menu.
  h.key(0xff51);
  auto b = kvo::ui::curareacode_buttons();
  EXPECT_EQ(kvo_gui_txt_get_focus_index(b.data(), 2), 1);
  h.key(0xff0d);
  EXPECT_EQ(h.screen(), 268);
  // Right twice wraps back to OK.
  enter();
  h.key(0xff53);
  h.key(0xff53);
  EXPECT_EQ(kvo_gui_txt_get_focus_index(b.data(), 2), 0);
  // GO_PLAYER leads to the channel scan, the back keys to the scan menu.
  h.post(KVO_GUI_EVENT_GO_PLAYER);
  h.turn();
  EXPECT_EQ(h.screen(), 261);
  for (int32_t key : {int32_t{'m'}, 0xff1b, 0xffc1}) {
    enter();
    h.key(key);
    EXPECT_EQ(h.screen(), 268) << key;
  }
}

}  // namespace
