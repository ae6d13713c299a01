// The EPG list over a channel database written by the service's writers and
// an EPG database of the readers' layout.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_epglist.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_epglist_detail.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"
#include "tests/framework/ui/browser/list_rows.h"
#include "tests/si/db/channel_db_fixture.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"

namespace {

using Words = std::vector<int32_t>;
constexpr int32_t kMjd = 61388;  // 2026-12-14

void service(int channel, int service_id, int remote, const char* name) {
  ISDBT_SI_STATE s = dbtest::si(channel, service_id, 1, name);
  s.remote_control_key_id = static_cast<uint8_t>(remote);
  s.video_pid = static_cast<uint16_t>(0x100 + remote);  // one programme each
  dbtest::add_service(s);
}

void exec(sqlite3* db, const char* sql) {
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
}

void event(sqlite3* db, const char* table, int channel, int section, int id, int hh, int mm,
           const std::string& name) {
  sqlite3_stmt* s = nullptr;
  const std::string sql =
      std::string("INSERT INTO ") + table +
      " (uiCurrentChannelNumber, ucSection, EventId, Start_MJD, Start_HH, Start_MM, Start_SS, "
      "iLen_EvtName, EvtName) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)";
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
  const int v[] = {channel, section, id, kMjd, hh, mm, static_cast<int>(name.size())};
  for (int i = 0; i < 7; ++i) sqlite3_bind_int(s, i + 1, v[i]);
  sqlite3_bind_text(s, 8, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
}

void epg_tables(sqlite3* db) {
  for (const char* t : {"EPG_PF", "EPG_Schedule"})
    exec(
        db,
        (std::string("CREATE TABLE ") + t +
         " (uiCurrentChannelNumber INTEGER, ucSection INTEGER, EventId INTEGER, Start_MJD INTEGER, Start_HH "
         "INTEGER, Start_MM INTEGER, Start_SS INTEGER, iLen_EvtName INTEGER, EvtName TEXT, Duration_HH INTEGER "
         "DEFAULT 1, Duration_MM INTEGER DEFAULT 0, Duration_SS INTEGER DEFAULT 0, iLen_EvtText INTEGER DEFAULT "
         "5, EvtText TEXT DEFAULT 'Today', iLen_EvtText_extn INTEGER DEFAULT 0, EvtText_extn TEXT DEFAULT '', "
         "Genre INTEGER DEFAULT 0, AudioMode INTEGER DEFAULT 3, AudioLang1 INTEGER DEFAULT 0, AudioLang2 INTEGER "
         "DEFAULT 0, VideoMode INTEGER DEFAULT 179)")
            .c_str());
}

sqlite3* open_epg_db() {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(kvo::test::prepare_path("/dev/shm/ISDBTEPG.db").c_str(), &db), SQLITE_OK);
  epg_tables(db);
  return db;
}

void epg_db(const std::string& long_name) {
  sqlite3* db = open_epg_db();
  event(db, "EPG_PF", 27, 0, 1, 10, 0, "Now");
  event(db, "EPG_PF", 27, 1, 2, 11, 0, "Next");
  event(db, "EPG_Schedule", 27, 0, 3, 12, 0, long_name);
  event(db, "EPG_Schedule", 27, 0, 4, 255, 255, "");
  sqlite3_close(db);
}

// `count` events of channel 27, half an hour apart: the present and the
// following one, then the schedule; event ids from 1, names "Programme <id>".
void epg_db_events(int count) {
  sqlite3* db = open_epg_db();
  for (int i = 0; i < count; ++i)
    event(db, i < 2 ? "EPG_PF" : "EPG_Schedule", 27, i < 2 ? i : 0, i + 1, 6 + i / 2, i % 2 * 30,
          "Programme " + std::to_string(i + 1));
  sqlite3_close(db);
}

struct EpgRow {
  std::string time, name;
  int id;
};

std::vector<EpgRow> rows() {
  std::vector<EpgRow> out;
  GtkWidget* view = kvo::ui::epglist_view();
  if (!view) return out;
  gdk_threads_enter();
  GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
       ok = gtk_tree_model_iter_next(m, &it)) {
    gchar *t = nullptr, *n = nullptr;
    gint id = 0;
    gtk_tree_model_get(m, &it, 0, &t, 1, &n, 2, &id, -1);
    out.push_back({t ? t : "", n ? n : "", id});
    g_free(t);
    g_free(n);
  }
  gdk_threads_leave();
  return out;
}

class EpgList : public ::testing::Test {
 protected:
  // The EPG database holds the events of epg_db(long_name), or `events`
  // events of epg_db_events when that is above 0.
  void start(const std::string& long_name, int events = 0) {
    dbtest::install_hooks();
    ISDBT_TSPARSE_SetTextCountry(0);
    ASSERT_EQ(OpenDB_Table(), 0);
    SetDB_ChannelDBIndex(0);
    SetDB_Basic_Handle();
    service(27, 0x0400, 1, "A");
    dbtest::flush(27);
    service(21, 0x0800, 2, "B");
    dbtest::flush(21);
    CloseDB_Table();
    ISDBT_DB_SetHooks(nullptr);
    if (events > 0)
      epg_db_events(events);
    else
      epg_db(long_name);
    if (!h_.start(262, 258)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
    KVO_UI_ISDBT_Set_ChannelDBIndex(0);
    KVO_UI_ISDBT_Set_CurrentListType(0);
    KVO_UI_ISDBT_Update_ChannelCount(0);
    KVO_UI_ISDBT_Set_State(2);
    KVO_UI_ISDBT_Set_RemoteID(1);
    KVO_UI_ISDBT_Set_ChannelNumber(27);
    KVO_UI_ISDBT_Set_ThreeDigitNo(11);
    KVO_UI_ISDBT_Set_ServiceNo_fromServiceID(0x0400);
  }
  void answer() {
    h_.post(KVO_GUI_EVENT_PVL_EPGUPDATEDONE);
    h_.turn();
  }
  kvo::test::ScreenHarness h_;
};

TEST_F(EpgList, RequestsThenListsDaysAndChannels) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xE3\x81\x82";
  name.pop_back();  // 299 bytes, the last character cut
  start(name);
  if (IsSkipped() || HasFatalFailure()) return;
  h_.turn();
  auto got = h_.commands();
  ASSERT_EQ(kvo::test::codes(got), (Words{149}));
  EXPECT_EQ(Words(got[0].words.begin(), got[0].words.begin() + 4), (Words{0, 27, 0x0400, 3}));
  EXPECT_TRUE(rows().empty()) << "nothing listed before the answer";
  EXPECT_EQ(kvo::ui::epglist_pending(), 1);
  // Keys that would request are ignored while the request is pending.
  h_.key(0xff53);
  EXPECT_TRUE(h_.commands(100).empty());
  answer();
  auto r = rows();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].time,
            "* " + std::string(get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), 120)) + " *");
  EXPECT_EQ(r[0].name, "Now");
  EXPECT_EQ(r[1].time, "11:00:00");
  EXPECT_EQ(r[2].time, "12:00:00");
  EXPECT_EQ(r[2].name.size(), 297u) << "a valid prefix of the cut name";
  EXPECT_TRUE(g_utf8_validate(r[2].name.c_str(), -1, nullptr));
  EXPECT_EQ(r[3].time, "--:--:--");
  {  // nothing of the picture under the user interface between header and rows
    GdkPixbuf* shot = h_.screenshot();
    EXPECT_EQ(kvo::test::list_see_through_lines(shot, kvo::ui::epglist_view()), "");
    if (shot) g_object_unref(shot);
  }
  gdk_threads_enter();
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(kvo::ui::epglist_date_label())), "12.14");
  gdk_threads_leave();
  // Right: the next day, schedule only.
  h_.run_for(400);  // the lit arrow goes out
  h_.key(0xff53);
  got = h_.commands();
  ASSERT_EQ(kvo::test::codes(got), (Words{149}));
  EXPECT_EQ(Words(got[0].words.begin(), got[0].words.begin() + 4), (Words{1, 27, 0x0400, 3}));
  answer();
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(kvo::ui::epglist_day(), 1);
  // Return opens the detail of the row under the cursor; 'm' comes back to it.
  h_.run_for(400);
  {
    gdk_threads_enter();
    GtkTreePath* p = gtk_tree_path_new_from_indices(1, -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(kvo::ui::epglist_view()), p, nullptr, FALSE);
    gtk_tree_path_free(p);
    gdk_threads_leave();
  }
  h_.key(0xff0d);
  ASSERT_EQ(h_.screen(), 263);
  h_.turn();
  {
    GtkWidget* view = kvo::ui::epg_detail_text_view();
    ASSERT_NE(view, nullptr);
    gdk_threads_enter();
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter s0, e0;
    gtk_text_buffer_get_bounds(b, &s0, &e0);
    gchar* t = gtk_text_buffer_get_text(b, &s0, &e0, FALSE);
    kvo::ui::EpgDetail d;
    d.text = "Today";
    d.audio_mode = 3;
    d.video = 179;
    EXPECT_EQ(std::string(t), kvo::ui::epg_compose_detail(d)) << "the nameless row of the schedule";
    g_free(t);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(kvo::ui::epg_detail_label(5))), "--:-- ~");
    gdk_threads_leave();
  }
  h_.key('m');
  ASSERT_EQ(h_.screen(), 262);
  h_.turn();
  got = h_.commands();
  ASSERT_EQ(kvo::test::codes(got), (Words{149}));
  EXPECT_EQ(got[0].words.at(0), 1) << "the same day again";
  answer();
  {
    gdk_threads_enter();
    GtkTreePath* p = nullptr;
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(kvo::ui::epglist_view()), &p, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gtk_tree_path_get_indices(p)[0], 1) << "the cursor back on the chosen row";
    gtk_tree_path_free(p);
    gdk_threads_leave();
  }
  // Keypad plus: the next channel from day 0.
  h_.run_for(400);  // the lit arrow goes out
  h_.key(0xffab);
  got = h_.commands();
  ASSERT_EQ(kvo::test::codes(got), (Words{149}));
  EXPECT_EQ(Words(got[0].words.begin(), got[0].words.begin() + 4), (Words{0, 21, 0x0800, 3}));
  EXPECT_EQ(kvo::ui::epglist_shown().channel, 21);
  answer();
  EXPECT_TRUE(rows().empty());
  // Keypad plus on the last channel goes to the first.
  h_.run_for(400);  // the lit arrow goes out
  h_.key(0xffab);
  got = h_.commands();
  ASSERT_EQ(kvo::test::codes(got), (Words{149}));
  EXPECT_EQ(got[0].words.at(1), 27);
  answer();
  h_.key('m');
  EXPECT_EQ(h_.screen(), 258);
}

// The cursor row and the first and last rows in sight of the event list.
struct ViewState {
  int32_t cursor = -1, first = -1, last = -1;
  bool operator==(const ViewState&) const = default;
};

std::ostream& operator<<(std::ostream& o, const ViewState& v) {
  return o << "cursor " << v.cursor << ", rows " << v.first << " to " << v.last;
}

// From the view's scroll position: the rows a viewer sees, a row partly in
// sight counted.
ViewState view_state() {
  ViewState st;
  GtkWidget* view = kvo::ui::epglist_view();
  if (!view) return st;
  gdk_threads_enter();
  GtkTreeView* tv = GTK_TREE_VIEW(view);
  GtkTreePath* cursor = nullptr;
  gtk_tree_view_get_cursor(tv, &cursor, nullptr);
  if (cursor) st.cursor = gtk_tree_path_get_indices(cursor)[0];
  gtk_tree_path_free(cursor);
  GtkTreePath* first = gtk_tree_path_new_first();
  GdkRectangle row{};
  gtk_tree_view_get_background_area(tv, first, nullptr, &row);
  gtk_tree_path_free(first);
  GtkAdjustment* adj = gtk_tree_view_get_vadjustment(tv);
  const int value = static_cast<int>(gtk_adjustment_get_value(adj));
  const int page = static_cast<int>(gtk_adjustment_get_page_size(adj));
  const int count = gtk_tree_model_iter_n_children(gtk_tree_view_get_model(tv), nullptr);
  gdk_threads_leave();
  if (row.height > 0 && count > 0) {
    st.first = value / row.height;
    st.last = std::min(count - 1, (value + page - 1) / row.height);
  }
  return st;
}

// The event list's part (its scrolled window) of a picture of the main
// window; null when there is none. The caller unrefs.
GdkPixbuf* list_area(GdkPixbuf* shot) {
  GtkWidget* view = kvo::ui::epglist_view();
  if (!shot || !view) return nullptr;
  gdk_threads_enter();
  GtkWidget* scrolled = gtk_widget_get_parent(view);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(scrolled, gtk_widget_get_toplevel(scrolled), 0, 0, &x, &y);
  GtkAllocation a;
  gtk_widget_get_allocation(scrolled, &a);
  gdk_threads_leave();
  if (x < 0 || y < 0 || a.width <= 0 || a.height <= 0 || x + a.width > gdk_pixbuf_get_width(shot) ||
      y + a.height > gdk_pixbuf_get_height(shot))
    return nullptr;
  return gdk_pixbuf_new_subpixbuf(shot, x, y, a.width, a.height);
}

// The pixels that differ between two pictures of one size (-1: no pictures,
// or of different sizes).
int differing_pixels(GdkPixbuf* a, GdkPixbuf* b) {
  if (!a || !b || gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) ||
      gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b))
    return -1;
  const int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
  const int n = gdk_pixbuf_get_n_channels(a);
  int differ = 0;
  for (int y = 0; y < h; ++y) {
    const guchar* pa =
        gdk_pixbuf_get_pixels(a) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(a);
    const guchar* pb =
        gdk_pixbuf_get_pixels(b) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(b);
    for (int x = 0; x < w * n; x += n)
      if (std::memcmp(pa + x, pb + x, static_cast<size_t>(n)) != 0) ++differ;
  }
  return differ;
}

std::string mark_text() {
  const kvo::ui::EpgViewMark& m = kvo::ui::epglist_mark();
  return std::to_string(m.visible) + " " + std::to_string(m.scroll);
}

class EpgListView : public EpgList {
 protected:
  void keys(int32_t key, int times) {
    for (int i = 0; i < times; ++i) h_.key(key);
  }
  // Return into the detail of the row under the cursor, which shows that
  // event, and 'm' back: the list answered again, the same row under the
  // cursor at the same place of the view, the list looking the same to the
  // pixel. The two pictures of the main window are kept in the case's root
  // as /tmp/<name>-before.png and -after.png (KVO_KEEP_TEST_ROOT=1 keeps it).
  void detail_and_back(const std::string& name) {
    const ViewState before = view_state();
    const std::string mark = mark_text();
    GdkPixbuf* shot_before = h_.screenshot();
    ASSERT_NE(shot_before, nullptr);
    h_.key(kvo::test::keys::kReturn);
    ASSERT_EQ(h_.screen(), 263);
    h_.turn();
    gdk_threads_enter();
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(kvo::ui::epg_detail_label(3)))),
              "Programme " + std::to_string(before.cursor + 1))
        << "the detail of the row under the cursor";
    gdk_threads_leave();
    h_.key('m');
    ASSERT_EQ(h_.screen(), 262);
    h_.turn();
    ASSERT_EQ(kvo::test::codes(h_.commands()), (Words{149}));
    answer();
    EXPECT_EQ(view_state(), before) << name;
    EXPECT_EQ(kvo::ui::epglist_selected_row(), before.cursor) << name;
    EXPECT_EQ(mark_text(), mark) << name;
    GdkPixbuf* shot_after = h_.screenshot();
    ASSERT_NE(shot_after, nullptr);
    gdk_pixbuf_save(shot_before, kvo::test::prepare_path("/tmp/" + name + "-before.png").c_str(),
                    "png", nullptr, nullptr);
    gdk_pixbuf_save(shot_after, kvo::test::prepare_path("/tmp/" + name + "-after.png").c_str(),
                    "png", nullptr, nullptr);
    GdkPixbuf* list_before = list_area(shot_before);
    GdkPixbuf* list_after = list_area(shot_after);
    EXPECT_EQ(differing_pixels(list_before, list_after), 0) << name << ": the list's pixels";
    for (GdkPixbuf* p : {list_before, list_after, shot_before, shot_after})
      if (p) g_object_unref(p);
  }
};

// Twenty events, whole rows in sight (the list is made for six; the view
// counts those it shows): ten times Down and the detail; then the end of the
// list (Down there stays on the last row); then scrolled back up (Up on the
// first row stays there).
TEST_F(EpgListView, DetailAndBackKeepsTheView) {
  using namespace kvo::test::keys;
  start("", 20);
  if (IsSkipped() || HasFatalFailure()) return;
  h_.turn();
  ASSERT_EQ(kvo::test::codes(h_.commands()), (Words{149}));
  answer();
  ASSERT_EQ(rows().size(), 20u);
  EXPECT_EQ(kvo::test::list_rows_cut(kvo::ui::epglist_view()), "");
  const ViewState first = view_state();
  const int32_t n = first.last + 1;  // rows in sight
  ASSERT_GE(n, kvo::ui::kEpgRowsInView);
  ASSERT_LE(n, 10);
  EXPECT_EQ(first, (ViewState{0, 0, n - 1}));

  keys(kDown, 10);
  EXPECT_EQ(kvo::ui::epglist_rows_in_view(), n);
  EXPECT_EQ(view_state(), (ViewState{10, 11 - n, 10}));
  EXPECT_EQ(mark_text(), std::to_string(n - 1) + " 1");
  detail_and_back("epglist-down10");
  if (HasFatalFailure()) return;

  // The end of the list, then the cursor a row up from the last one with the
  // view at the end.
  keys(kDown, 10);
  EXPECT_EQ(view_state(), (ViewState{19, 20 - n, 19})) << "no wrap at the end";
  keys(kUp, 2);
  keys(kDown, 2);
  keys(kUp, 1);
  EXPECT_EQ(view_state(), (ViewState{18, 20 - n, 19}));
  EXPECT_EQ(mark_text(), std::to_string(n - 2) + " 1");
  detail_and_back("epglist-end");
  if (HasFatalFailure()) return;

  // Scrolled up past the top of the view, then two rows down.
  keys(kUp, 8);
  keys(kDown, 2);
  EXPECT_EQ(view_state(), (ViewState{12, 10, 9 + n}));
  EXPECT_EQ(mark_text(), "2 -1");
  detail_and_back("epglist-up");
  if (HasFatalFailure()) return;

  keys(kUp, 13);
  EXPECT_EQ(view_state(), (ViewState{0, 0, n - 1})) << "no wrap at the top";
  EXPECT_EQ(mark_text(), "0 0");
}

TEST(EpgChannels, StepWrapsAndUnknownChannelStartsAtAnEnd) {
  std::vector<kvo::ui::EpgChannel> list(3);
  for (int i = 0; i < 3; ++i) {
    list[i].channel = 13 + i;
    list[i].service_id = 0x400 + i;
  }
  EXPECT_EQ(kvo::ui::epglist_step_channel(list, list[2], 1), &list[0]);
  EXPECT_EQ(kvo::ui::epglist_step_channel(list, list[0], -1), &list[2]);
  EXPECT_EQ(kvo::ui::epglist_step_channel(list, list[0], 1), &list[1]);
  kvo::ui::EpgChannel unknown;
  unknown.channel = 40;
  EXPECT_EQ(kvo::ui::epglist_step_channel(list, unknown, 1), &list[0]);
  EXPECT_EQ(kvo::ui::epglist_step_channel(list, unknown, -1), &list[2]);
  EXPECT_EQ(kvo::ui::epglist_step_channel({}, unknown, 1), nullptr);
}

}  // namespace
