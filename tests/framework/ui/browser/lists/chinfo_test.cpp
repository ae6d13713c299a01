// The channel banner in the screen harness: the progress bar against the
// present event of an EPG database, the time labels, leaving.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_chinfo.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"

namespace {

// The present event of channel 27 in a database of the readers' layout.
void epg(int sh, int sm, int dh, int dm, const std::string& name) {
  const std::string path = kvo::test::prepare_path("/dev/shm/ISDBTEPG.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // There is no IF NOT EXISTS, so this fails on a file that already has the table: one call for
  // each fresh database. A failed ASSERT leaves only this helper, and the calling test runs on.
  ASSERT_EQ(
      sqlite3_exec(
          db,
          "CREATE TABLE EPG_PF (uiCurrentChannelNumber INTEGER, ucSection INTEGER, Start_HH INTEGER, "
          "Start_MM INTEGER, Duration_HH INTEGER, Duration_MM INTEGER, iLen_EvtName INTEGER, EvtName "
          "TEXT, EventID INTEGER, iLen_EvtText INTEGER, EvtText TEXT, usServiceID INTEGER, Start_MJD INTEGER)",
          nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  // The fixed values match what start() puts in the UI state: channel 27 and service 1024, which
  // is 0x400. Section 0 marks the present event.
  ASSERT_EQ(sqlite3_prepare_v2(
                db, "INSERT INTO EPG_PF VALUES (27, 0, ?, ?, ?, ?, ?, ?, 1, 0, '', 1024, 60000)",
                -1, &s, nullptr),
            SQLITE_OK);
  sqlite3_bind_int(s, 1, sh);
  sqlite3_bind_int(s, 2, sm);
  sqlite3_bind_int(s, 3, dh);
  sqlite3_bind_int(s, 4, dm);
  // The length is in bytes, not characters: 85 three-byte characters give 255.
  sqlite3_bind_int(s, 5, static_cast<int>(name.size()));
  sqlite3_bind_text(s, 6, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
  sqlite3_close(db);
  KVO_UI_ISDBT_Set_CurrentEPGInfo();  // the present event into the UI state, as on notification 126
}

// Sets the service time that the banner compares with the event; only hour and minute vary. A
// banner already on screen also needs KVO_GUI_EVENT_PVL_SERVICETIMEUPDATE to be posted before it
// follows.
void clock(int h, int m) {
  const int32_t t[7] = {60000, 2026, 12, 14, h, m, 0};
  KVO_PVL_VIDIRIZOZ_UI_NotifyServiceTimeInfo(0, t);
}

// The text belongs to the label, so it is copied while the GDK lock is held. A missing label gives
// "(none)", which fails a comparison readably.
std::string label(int32_t i) {
  GtkWidget* l = kvo::ui::chinfo_label(i);
  if (!l) return "(none)";
  gdk_threads_enter();
  std::string t = gtk_label_get_text(GTK_LABEL(l));
  gdk_threads_leave();
  return t;
}

// A banner over one playing full-seg service. Tests call start() first, then epg() and clock(),
// and only then run a turn, so that the first drawing finds both the event and the time.
class ChannelBanner : public ::testing::Test {
 protected:
  // GTEST_SKIP and FAIL return from this method only, so each test must check IsSkipped() and
  // HasFatalFailure() after the call. A missing X display skips the test; another start error
  // fails it.
  void start() {
    if (!h_.start(259, 258)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
    KVO_UI_ISDBT_Set_State(2);
    KVO_UI_ISDBT_Set_CurrentListType(0);
    KVO_UI_ISDBT_Store_ChannelCounts(1, 0);
    KVO_UI_ISDBT_Set_RemoteID(1);
    KVO_UI_ISDBT_Set_ChannelNumber(27);
    KVO_UI_ISDBT_Set_ThreeDigitNo(11);
    KVO_UI_ISDBT_Set_BranchID(0);
    KVO_UI_ISDBT_Set_ServiceID(0x400);
    KVO_UI_ISDBT_Set_CurrentEPGInfo_IsUpdated(1);
  }
  kvo::test::ScreenHarness h_;
};

TEST_F(ChannelBanner, ProgressBarAndTimes) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  epg(10, 0, 1, 0, "News");
  clock(10, 30);
  h_.turn();
  // 30 of the 60 minutes from 10:00 have passed, which is 50 %; of the bar's 560 columns that
  // fills 280.
  EXPECT_EQ(kvo::ui::chinfo_last_percent(), 50);
  EXPECT_EQ(label(1), "011");
  EXPECT_EQ(label(4), "10:30");
  EXPECT_EQ(label(7), "10:00");
  EXPECT_EQ(label(8), "11:00");
  EXPECT_EQ(label(6), "News");
  // The bar: the first 280 columns from the filled picture, the rest from the empty one.
  GdkPixbuf* filled = gdk_pixbuf_new_from_file(
      kvo::platform::path("/kvo_gtk/share/img/isdbt_chinfo_progressbar_02.png").c_str(), nullptr);
  GdkPixbuf* empty = gdk_pixbuf_new_from_file(
      kvo::platform::path("/kvo_gtk/share/img/isdbt_chinfo_progressbar_01.png").c_str(), nullptr);
  ASSERT_TRUE(filled && empty);
  gdk_threads_enter();
  GtkWidget* bar = kvo::ui::chinfo_bar_image();
  ASSERT_NE(bar, nullptr);
  GdkPixbuf* shown = gtk_image_get_pixbuf(GTK_IMAGE(bar));
  ASSERT_NE(shown, nullptr);
  // Steps four bytes a pixel, so the pictures compared must have an alpha channel.
  auto px = [](GdkPixbuf* p, int x, int y) {
    const guchar* q = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * 4;
    return std::string(reinterpret_cast<const char*>(q), 4);
  };
  for (int y : {0, 9, 17}) {
    // Columns 279 and 280 are the two sides of the edge, so a bar one column too long or too short
    // fails.
    for (int x : {0, 140, 279}) EXPECT_EQ(px(shown, x, y), px(filled, x, y)) << x << "," << y;
    for (int x : {280, 400, 559}) EXPECT_EQ(px(shown, x, y), px(empty, x, y)) << x << "," << y;
  }
  gdk_threads_leave();
  g_object_unref(filled);
  g_object_unref(empty);
  // The clock moves on: 10:45 gives 75 %.
  clock(10, 45);
  // The new time alone does not redraw the banner; this event makes it compute the percentage
  // again.
  h_.post(KVO_GUI_EVENT_PVL_SERVICETIMEUPDATE);
  h_.turn();
  EXPECT_EQ(kvo::ui::chinfo_last_percent(), 75);
  // Up, Down, digits and Return are ignored; 'm' closes at once.
  for (int32_t k : {0xff52, 0xff54, int32_t{'3'}, 0xff0d}) {
    h_.key(k);
    EXPECT_EQ(h_.screen(), 259);
  }
  h_.key('m');
  EXPECT_EQ(h_.screen(), 258);
  EXPECT_EQ(kvo::ui::chinfo_frame().fixed(), nullptr);
}

TEST_F(ChannelBanner, NotBegunProgrammeWithinItsHourShowsAFullBarAndLongTitleIsValid) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xE3\x81\x82";
  // 255 bytes are 85 whole characters, so the stored name itself is still valid UTF-8.
  epg(10, 30, 0, 30, name.substr(0, 255));
  clock(10, 10);
  h_.turn();
  EXPECT_EQ(kvo::ui::chinfo_last_percent(), 100) << "10:30+0:30 at 10:10";
  GdkPixbuf* filled = gdk_pixbuf_new_from_file(
      kvo::platform::path("/kvo_gtk/share/img/isdbt_chinfo_progressbar_02.png").c_str(), nullptr);
  ASSERT_NE(filled, nullptr);
  gdk_threads_enter();
  GtkWidget* bar = kvo::ui::chinfo_bar_image();
  // The null case is handled without leaving the function, so gdk_threads_leave() below is still
  // reached.
  GdkPixbuf* on_screen = bar ? gtk_image_get_pixbuf(GTK_IMAGE(bar)) : nullptr;
  EXPECT_NE(on_screen, nullptr) << "the bar is shown";
  if (on_screen) {
    auto px = [](GdkPixbuf* p, int x, int y) {
      const guchar* q = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * 4;
      return std::string(reinterpret_cast<const char*>(q), 4);
    };
    for (int x : {0, 280, 559}) EXPECT_EQ(px(on_screen, x, 9), px(filled, x, 9)) << "column " << x;
  }
  gdk_threads_leave();
  g_object_unref(filled);
  const std::string shown = label(6);
  EXPECT_TRUE(g_utf8_validate(shown.c_str(), -1, nullptr));
  // 252 bytes are 84 characters: at most one of the 85 may be lost to the banner's own limit.
  EXPECT_GE(shown.size(), 252u);
  EXPECT_EQ(name.compare(0, shown.size(), shown), 0);
  // Escape closes the banner just as 'm' does in the test above.
  h_.key(0xff1b);
  EXPECT_EQ(h_.screen(), 258);
}

}  // namespace
