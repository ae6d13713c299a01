// The channel list over channel databases written by the service's writers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_chlist.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"
#include "tests/si/db/channel_db_fixture.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

using Words = std::vector<int32_t>;
// GDK key values, in the form h_.key() takes them.
constexpr int32_t kUp = 0xff52, kDown = 0xff54, kRight = 0xff53, kLeft = 0xff51, kReturn = 0xff0d,
                  kEscape = 0xff1b;

// The default video PID serves the full-seg services; the one-seg ones pass their own. After a
// channel's services are added, dbtest::flush() is called for that channel.
void service(int channel, int service_id, int type, int remote, const char* name,
             int video_pid = 0x100) {
  ISDBT_SI_STATE s = dbtest::si(channel, service_id, type, name);
  s.remote_control_key_id = static_cast<uint8_t>(remote);
  s.video_pid = static_cast<uint16_t>(video_pid);
  dbtest::add_service(s);
}

// 011, 012 (same programme), 641 (one-seg) on 27; 021 on 21; 031 on 13.
void services() {
  service(27, 0x0400, 1, 1, "A1");
  service(27, 0x0401, 1, 1, "A2");
  service(27, 0x0588, 192, 1, "A 1seg", 0x181);
  dbtest::flush(27);
  service(21, 0x0800, 1, 2, "B");
  dbtest::flush(21);
  service(13, 0x0C00, 1, 3, "C");
  dbtest::flush(13);
}

using kvo::test::file_word;

// A copy of one list row that holds no GTK pointers, so it can be compared after the GDK lock is
// released.
struct Row {
  std::string remote, number, name;
  bool logo;
  int32_t channel, list_index;
};

// Reads the rows from the view's model, not from the screen, in list order. Without a view the
// result is empty, so callers check the size before they index it.
std::vector<Row> shown() {
  std::vector<Row> out;
  GtkWidget* view = kvo::ui::chlist_view();
  if (!view) return out;
  gdk_threads_enter();
  GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
       ok = gtk_tree_model_iter_next(m, &it)) {
    gchar *r = nullptr, *n = nullptr, *name = nullptr;
    GdkPixbuf* logo = nullptr;
    gint ch = 0, idx = 0;
    // gtk_tree_model_get hands out copies of the strings and a new reference to the picture, all
    // released below. The -1 ends the list of columns.
    gtk_tree_model_get(m, &it, 0, &r, 1, &n, 2, &logo, 3, &name, 8, &ch, 9, &idx, -1);
    // A null name shows as "(none)" to tell it from an empty one; a null remote or number becomes
    // empty.
    out.push_back({r ? r : "", n ? n : "", name ? name : "(none)", logo != nullptr, ch, idx});
    g_free(r);
    g_free(n);
    g_free(name);
    if (logo) g_object_unref(logo);
  }
  gdk_threads_leave();
  return out;
}

// Splits the set-up in two: start() writes the database and sets the UI state, build() runs the
// screen. What the screen must find when it is built, such as another segment mode or an edited
// name, goes between the two.
class ChannelList : public ::testing::Test {
 protected:
  // `write` fills the open database, which is closed again before the harness starts. `prev` is
  // the screen the list is opened from. A skip or failure here ends only this method, so tests
  // check for it afterwards.
  void start(int32_t prev = 258, void (*write)() = services) {
    dbtest::install_hooks();
    ISDBT_TSPARSE_SetTextCountry(0);
    ASSERT_EQ(OpenDB_Table(), 0);
    SetDB_ChannelDBIndex(0);
    SetDB_Basic_Handle();
    write();
    CloseDB_Table();
    ISDBT_DB_SetHooks(nullptr);
    if (!h_.start(269, prev)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
    KVO_UI_ISDBT_Set_ChannelDBIndex(0);
    KVO_UI_ISDBT_Set_CurrentListType(0);
    KVO_UI_ISDBT_Update_ChannelCount(0);
    KVO_UI_ISDBT_Set_State(2);
    // Playing 021.
    KVO_UI_ISDBT_Set_RemoteID(2);
    KVO_UI_ISDBT_Set_ChannelNumber(21);
    KVO_UI_ISDBT_Set_ThreeDigitNo(21);
    // The index counts database rows, including 012, which the list leaves out: 011 is 0, 012 is 1
    // and 021 is 2, though 021 stands in shown row 1.
    KVO_UI_ISDBT_Set_FullSegListIndex(2);
  }
  void build() {
    h_.turn();
    // Tests press keys right after this, so it waits for the main window to be active.
    ASSERT_TRUE(h_.run_until([] {
      gdk_threads_enter();
      const bool a = gtk_window_is_active(GTK_WINDOW(kvo_gui_get_main_window()));
      gdk_threads_leave();
      return a;
    })) << "the main window never became active";
    // Drops the commands sent while opening, so that later checks see only what the keys caused.
    h_.commands(0);
  }
  static std::string text(int32_t row) {
    return get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), row);
  }
  kvo::test::ScreenHarness h_;
};

// A station sending a type 5 logo (64 x 36) whose one-seg service, written
// first, names none: its full-seg and its one-seg rows both show the logo.
void services_with_logo() {
  service(27, 0x0588, 192, 1, "A 1seg", 0x181);
  service(27, 0x0400, 1, 1, "A1");
  ISDBT_SI_STATE s = dbtest::si(27, 0x0400, 1, "A1");
  ISDBT_DESC_LOGO desc{2, 1, 7, 1, 0x0400};
  ISDBT_TSPARSE_SetDescInfo(kDescLogoTransmission, &desc);
  // The same id 7 stands in the descriptor and in the picture record below, which ties the service
  // to its logo.
  s.logo_id = 7;
  UpdateDB_Service_LogoID(0x0400, 27, 0, &s);
  dbtest::flush(27);
  std::vector<uint8_t> rgb(64 * 36 * 3);
  // The cast keeps the low byte, so the 6912 bytes form a repeating pattern and not one flat
  // colour.
  for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = static_cast<uint8_t>(k * 7);
  const std::vector<uint8_t> png = dbtest::make_png(64, 36, rgb);
  // The record only points at the PNG bytes, so `png` has to live until the update has returned.
  ISDBT_LOGO_INFO l{0x0400, 0, 0, 0x7FE0, 5, 7, 1, static_cast<uint16_t>(png.size()), png.data()};
  ASSERT_EQ(UpdateDB_Logo_Info(&l, 1), 1);
}

TEST_F(ChannelList, RowsShowTheStationsLogo) {
  start(258, services_with_logo);
  if (IsSkipped() || HasFatalFailure()) return;
  build();
  // Size of the first row's logo, or 0 x 0 when there is no row or no picture. Each list here has
  // a single row, so the first one is enough.
  auto logo_size = [] {
    gdk_threads_enter();
    GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(kvo::ui::chlist_view()));
    GtkTreeIter it;
    std::pair<int, int> size{0, 0};
    if (m && gtk_tree_model_get_iter_first(m, &it)) {
      GdkPixbuf* logo = nullptr;
      gtk_tree_model_get(m, &it, 2, &logo, -1);
      if (logo) {
        size = {gdk_pixbuf_get_width(logo), gdk_pixbuf_get_height(logo)};
        g_object_unref(logo);
      }
    }
    gdk_threads_leave();
    return size;
  };
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(logo_size(), (std::pair<int, int>{64, 36})) << "full-seg row";
  h_.key(kRight);
  ASSERT_EQ(kvo::ui::chlist_list_type(), 1);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(logo_size(), (std::pair<int, int>{64, 36})) << "one-seg row";
}

TEST_F(ChannelList, RowsOfTheFullSegList) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  build();
  const auto rows = shown();
  ASSERT_EQ(rows.size(), 3u) << "012 carries 011's programme";
  EXPECT_EQ(kvo::ui::chlist_db_rows(), 4);
  // The numeral for remote key n is text n + 3: key 1 is text 4 and key 3 is text 6.
  EXPECT_EQ(rows[0].remote, text(4));
  EXPECT_EQ(rows[0].number, "011");
  EXPECT_EQ(rows[0].name, "A1");
  EXPECT_EQ(rows[1].number, "021");
  EXPECT_EQ(rows[1].list_index, 2) << "the skipped row still counts";
  EXPECT_EQ(rows[2].remote, text(6)) << "remote 3: circled numeral of text 6";
  EXPECT_EQ(kvo::ui::chlist_cursor_row(), 1) << "on the playing service";
  // Up from row 0 goes to the last row, Down from the last to row 0.
  h_.key(kUp);
  h_.key(kUp);
  EXPECT_EQ(kvo::ui::chlist_cursor_row(), 2);
  h_.key(kDown);
  EXPECT_EQ(kvo::ui::chlist_cursor_row(), 0);
  // Left on the full-seg tab does nothing; Right lists the one-seg services only.
  h_.key(kLeft);
  EXPECT_EQ(kvo::ui::chlist_list_type(), 0);
  h_.key(kRight);
  EXPECT_EQ(kvo::ui::chlist_list_type(), 1);
  const auto one = shown();
  ASSERT_EQ(one.size(), 1u);
  // Bits 7 and 8 of service id 0x0588 give 3 and its low three bits give 0, so the number is 3 *
  // 200 + remote key 1 * 10 + 0 + 1 = 611.
  EXPECT_EQ(one[0].number, "611");
  h_.key(kRight);
  EXPECT_EQ(kvo::ui::chlist_list_type(), 1);
  h_.key(kLeft);
  EXPECT_EQ(kvo::ui::chlist_list_type(), 0);
  EXPECT_EQ(shown().size(), 3u);
  // Moving the cursor and changing tabs tunes nothing; only Return does.
  EXPECT_TRUE(h_.commands(50).empty());
  h_.key(kEscape);
  EXPECT_EQ(h_.screen(), 258);
}

TEST_F(ChannelList, ReturnTunesAndClosesWhenTheSetIsDone) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  build();
  // On the playing row Return does nothing.
  h_.key(kReturn);
  EXPECT_TRUE(h_.commands(100).empty());
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
  h_.key(kUp);  // 011
  h_.key(kReturn);
  h_.turn();  // the activation's event: wait sub-state
  auto got = h_.commands();
  ASSERT_EQ(kvo::test::codes(got), (Words{50, 161}))
      << (got.empty() ? "" : kvo::test::describe(got[0]));
  // The first two words of command 50 are the channel and the service id of the chosen row.
  EXPECT_EQ(Words(got[0].words.begin(), got[0].words.begin() + 2), (Words{27, 0x0400}));
  EXPECT_EQ(file_word(4 + 0x14), 0) << "HOME full-seg index of 011";
  // The list stays open after the commands until the set-done event arrives.
  EXPECT_EQ(h_.screen(), 269);
  h_.post(KVO_GUI_EVENT_PVL_SETDONE);
  h_.turn();
  EXPECT_EQ(h_.screen(), 258);
}

TEST_F(ChannelList, OneSegChoiceInFullSegOnlyModeChangesTheMode) {
  start(265);
  if (IsSkipped() || HasFatalFailure()) return;
  // Set before build(), so that the screen is built in full-seg only mode.
  KVO_ISDBT_Setting_SetSegMode(1);
  build();
  h_.key(kRight);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(kvo::ui::chlist_cursor_row(), -1) << "021 has no one-seg partner in the list";
  h_.key(kReturn);
  EXPECT_TRUE(h_.commands(50).empty()) << "no row under the cursor";
  // From no row at all, Down lands on row 0.
  h_.key(kDown);
  ASSERT_EQ(kvo::ui::chlist_cursor_row(), 0);
  h_.key(kReturn);
  h_.turn();
  const auto got = h_.commands();
  // The mode change, 156, must go out before the tuning command 50.
  ASSERT_EQ(kvo::test::codes(got), (Words{156, 50, 161}));
  EXPECT_EQ(got[0].words.at(0), 0);
  EXPECT_EQ(file_word(4 + 0x2C), 2) << "one-seg only";
  // No set done: the list closes 5 s later, to the player even from the menu.
  ASSERT_TRUE(h_.run_until([this] { return h_.screen() != 269; }, 7000));
  EXPECT_EQ(h_.screen(), 258);
}

TEST_F(ChannelList, CutNameShowsAsAValidPrefix) {
  // 100 three-byte characters, the last one cut: 299 bytes.
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xE3\x81\x82";
  name.pop_back();
  dbtest::install_hooks();
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a wrong path fails here and does not leave a new empty database.
    ASSERT_EQ(sqlite3_open_v2(kvo::platform::path("/kvo_data/ISDBT_CH_HOME.db").c_str(), &db,
                              SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE channels SET channelName=? WHERE threedigitNumber=21",
                                 -1, &s, nullptr),
              SQLITE_OK);
    // SQLite stores the bytes without checking them as UTF-8, so the half character reaches the
    // list when build() reads the row.
    sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
  build();
  const auto rows = shown();
  ASSERT_EQ(rows.size(), 3u);
  // 297 bytes are 99 whole characters; the two bytes left of the hundredth are dropped.
  EXPECT_EQ(rows[1].name.size(), 297u);
  EXPECT_TRUE(g_utf8_validate(rows[1].name.c_str(), -1, nullptr));
  EXPECT_EQ(name.compare(0, 297, rows[1].name), 0);
}

}  // namespace
