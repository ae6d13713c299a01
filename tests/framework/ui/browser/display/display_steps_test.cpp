// The size and position steps of the display size screen, and the list
// stores' sort functions: no display needed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "framework/ui/browser/kvo_gui_vidirizoz_display_screens.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_list.h"
#include "avout/output/kvo_display_output.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/devices/display/display.h"
#include "platform/kvo_extend_display.h"
#include "platform/standins.h"

namespace {

using kvo::ui::DisplayWindow;

// The reductions depend on size and percent, so calc_margin() runs once those are set. The
// position is stored as given, even past the room, which the "past the reduction" case needs.
DisplayWindow window(int32_t w, int32_t h, int32_t p, int32_t x, int32_t y) {
  DisplayWindow d;
  d.width = w;
  d.height = h;
  d.percent = p;
  d.x = x;
  d.y = y;
  d.calc_margin();
  return d;
}

// h_red and v_red are the pixels taken off the full width and height: 1920x1080 at 95 % loses 96
// and 54.
struct Want {
  int32_t p, x, y, h_red, v_red;
};

// Uses EXPECT, not ASSERT, so one wrong field does not hide the others; what names the case in
// each message.
void expect(const DisplayWindow& d, const Want& w, const std::string& what) {
  EXPECT_EQ(d.percent, w.p) << what;
  EXPECT_EQ(d.x, w.x) << what;
  EXPECT_EQ(d.y, w.y) << what;
  EXPECT_EQ(d.h_reduction, w.h_red) << what;
  EXPECT_EQ(d.v_reduction, w.v_red) << what;
}

// A step moves the position by half the change in reduction, which keeps the picture centred on
// the same spot, then aligns it to 4. In the last row X goes 116 - 10 = 106, aligned to 104; that
// is still past 96, so 104 - 10 = 94 goes down to 92. Y likewise goes 59, 60, 55, 52.
TEST(DisplaySizeSteps, EnlargeAndShrink) {
  struct Case {
    const char* name;
    DisplayWindow start;
    bool enlarge;
    bool changed;
    Want want;
  } cases[] = {
      // 24 - 10 = 14 aligns to 12; 0 - 5 = -5 aligns to -4, which becomes 0.
      {"1080 enlarge from 94", window(1920, 1080, 94, 24, 0), true, true, {95, 12, 0, 96, 54}},
      {"enlarge at 100", window(1920, 1080, 100, 0, 0), true, false, {100, 0, 0, 0, 0}},
      {"shrink at 85", window(1920, 1080, 85, 24, 0), false, false, {85, 24, 0, 288, 162}},
      {"enlarge to 100: reductions 0 give 24 and 0",
       window(1280, 720, 99, 8, 4),
       true,
       true,
       {100, 24, 0, 0, 0}},
      // Shrink from 95 back to 94: X + (117 - 96) / 2 = 22 aligns to 20; Y 0 + 5 aligns to 4.
      {"1080 shrink from 95", window(1920, 1080, 95, 12, 0), false, true, {94, 20, 4, 117, 65}},
      // 720p from 94 (77, 45) to 95 (64, 36): X 8 - 6 = 2 aligns to 0.
      {"720 enlarge", window(1280, 720, 94, 8, 0), true, true, {95, 0, 0, 64, 36}},
      // A position past the new reduction is taken back once more, aligned down.
      {"past the reduction", window(1920, 1080, 94, 116, 64), true, true, {95, 92, 52, 96, 54}},
  };
  for (Case& c : cases) {
    DisplayWindow d = c.start;
    // The result tells whether the step did anything: at 100 or 85 it is false, and the window
    // must come back with its position and reductions as they were.
    EXPECT_EQ(c.enlarge ? d.enlarge() : d.shrink(), c.changed) << c.name;
    expect(d, c.want, c.name);
  }
}

// Both loops end only because a step at its limit returns false; a step that kept returning true
// there would hang the test.
TEST(DisplaySizeSteps, SizeStaysWithin85And100) {
  DisplayWindow d = window(1920, 1080, 94, 24, 0);
  int steps = 0;
  while (d.shrink()) ++steps;
  // One percent per step: 94 down to 85 takes 9, and 85 up to 100 takes 15.
  EXPECT_EQ(steps, 9);
  EXPECT_EQ(d.percent, 85);
  steps = 0;
  while (d.enlarge()) ++steps;
  EXPECT_EQ(steps, 15);
  EXPECT_EQ(d.percent, 100);
  // Only the lower bound is checked. The table above has X 24 at 100 %, where the reduction is 0,
  // so the reduction is no upper bound there.
  EXPECT_GE(d.x, 0);
  EXPECT_GE(d.y, 0);
}

TEST(DisplaySizeSteps, MovesStayInsideTheOutput) {
  // 1920 at 94 %: horizontal room 1920 - 1804 = 116, vertical 1080 - 1015 = 65.
  DisplayWindow d = window(1920, 1080, 94, 24, 0);
  // 116 is reached exactly, because 24 + 23 * 4 = 116.
  while (d.right()) {}
  EXPECT_EQ(d.x, 116) << "the last step that fits";
  EXPECT_LE(d.x, d.h_room());
  // From an X that a step would carry past the room, Right does nothing.
  d.x = 114;
  // 114 + 4 = 118 is past the room of 116. Right refuses such a step whole instead of shortening
  // it.
  EXPECT_FALSE(d.right());
  EXPECT_EQ(d.x, 114);
  while (d.down()) {}
  // 65 is no multiple of 4, so Down, unlike Right, shortens its last step to land on the edge.
  EXPECT_EQ(d.y, 65) << "Down stops exactly at the room";
  while (d.up()) {}
  EXPECT_EQ(d.y, 0);
  // Left from 1 to 3 (a value only a settings file holds) ends at 0, never below.
  for (int32_t x : {1, 2, 3}) {
    d.x = x;
    // A shortened step still counts as a change and returns true; only the next call, already at
    // 0, returns false.
    EXPECT_TRUE(d.left());
    EXPECT_EQ(d.x, 0) << "from " << x;
    EXPECT_FALSE(d.left());
  }
  d.x = 8;
  EXPECT_TRUE(d.left());
  EXPECT_EQ(d.x, 4);
  d.y = 2;
  // Up shortens its last step as Left does: 2 becomes 0, not -2.
  EXPECT_TRUE(d.up());
  EXPECT_EQ(d.y, 0);
}

TEST(DisplaySizeSteps, ResetAndAlign) {
  DisplayWindow d = window(1280, 720, 88, 40, 12);
  d.reset();
  // Size and position return to 94 %, 24 and 0 whatever they were, but the output stays 1280x720,
  // so the reductions are 77 and 45 instead of the 117 and 65 of 1080p.
  expect(d, {94, 24, 0, 77, 45}, "reset on 720p");
  const struct {
    int32_t in, out;
  } align[] = {{14, 12}, {15, 16}, {16, 16}, {-5, -4}, {-1, 0}, {-3, 0}, {0, 0}, {3, 4}};
  // Positive values go to the nearest multiple of 4, with the halfway 14 going down to 12.
  // Negative ones go towards zero: -3 gives 0, although -4 is nearer.
  for (const auto& a : align) EXPECT_EQ(kvo::ui::display_align4(a.in), a.out) << a.in;
}

// The module's named margin operation works on the record it is given: 1920
// at 94 % keeps 1804.8 pixels, so the reduction is 116 plus 1 for the rest.
TEST(DisplaySizeSteps, NamedMarginOperation) {
  DisplayWindow d;
  d.width = 1920;
  d.height = 1080;
  d.percent = 94;
  // The record was filled by hand without the calc_margin() method, so the reductions checked
  // below come from this call.
  kvo_gui_vidirizoz_display_size_calc_margin(&d);
  EXPECT_EQ(d.h_reduction, 117);
  EXPECT_EQ(d.v_reduction, 65);
  kvo_gui_vidirizoz_display_size_calc_margin(nullptr);  // nothing to work on
}

// Every row of the resolution list, applied as its output mode, gives the
// HDMI output the row's size; "Auto Detect" takes the detected mode.
TEST(ResolutionRows, HdmiOutputTakesTheSizeOfEachRow) {
  kvo::platform::install_standins();
  kvo::platform::display::Settings s = kvo::platform::display::load_settings();
  s.output_mode = 1;
  ASSERT_TRUE(kvo::platform::display::save_settings(s));
  ASSERT_EQ(KVO_ExtendDisplay_SelectOutput(1, 125), 0);
  // The detected mode is that of row 5, hence 1280x720 for row 0. Row 0 is applied last, after the
  // 640x480 of row 9, so a size left over from the previous row would fail.
  prop_set("persist.sys.hdmi_detected_res", kvo_gui_resolution_index_to_mode(5));
  const struct {
    int32_t row, w, h;
  } rows[] = {{1, 1920, 1080}, {2, 1920, 1080}, {3, 1920, 1080}, {4, 1920, 1080}, {5, 1280, 720},
              {6, 1280, 720},  {7, 720, 576},   {8, 720, 480},   {9, 640, 480},   {0, 1280, 720}};
  for (const auto& r : rows) {
    ASSERT_EQ(KVO_ExtendDisplay_SetHdmiResolution(kvo_gui_resolution_index_to_mode(r.row)), 0);
    int w = 0, h = 0;
    ASSERT_EQ(KVO_ExtendDisplay_GetResolution(&w, &h), 0);
    EXPECT_EQ(w, r.w) << "row " << r.row;
    EXPECT_EQ(h, r.h) << "row " << r.row;
  }
  kvo::platform::display::uninstall();
}

// ---- list stores ----

std::vector<std::string> column(GtkTreeModel* model, int col) {
  std::vector<std::string> out;
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
       ok = gtk_tree_model_iter_next(model, &it)) {
    gchar* s = nullptr;
    // For a text column GTK hands out a newly allocated copy, which must be freed for each row.
    gtk_tree_model_get(model, &it, col, &s, -1);
    out.push_back(s ? s : "(null)");
    g_free(s);
  }
  return out;
}

TEST(ListStores, ChannelListSortsRemoteNumbersAsTextAndNamelessFirst) {
  GtkTreeModel* m = kvo_gui_vidirizoz_list_chlist_store_new();
  GtkListStore* s = GTK_LIST_STORE(m);
  const struct {
    const char* remote;
    const char* name;
  } rows[] = {{"2", "Beta"}, {"10", "Alpha"}, {"1", nullptr}, {"3", "Gamma"}};
  for (const auto& r : rows) {
    GtkTreeIter it;
    gtk_list_store_append(s, &it);
    gtk_list_store_set(s, &it, 0, r.remote, 1, "011", 3, r.name, -1);
  }
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(m), 0, GTK_SORT_ASCENDING);
  // Text order puts "10" before "2"; a numeric sort would give 1, 2, 3, 10.
  EXPECT_EQ(column(m, 0), (std::vector<std::string>{"1", "10", "2", "3"}));
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(m), 1, GTK_SORT_ASCENDING);
  // Column 1 reads "011" in each row and could not show an order, so the names in column 3 are
  // compared.
  EXPECT_EQ(column(m, 3), (std::vector<std::string>{"(null)", "Alpha", "Beta", "Gamma"}));
  g_object_unref(m);
}

TEST(ListStores, ManualScanSortsFrequencyTextAndEpgKeepsInsertionOrder) {
  GtkTreeModel* m = kvo_gui_vidirizoz_list_manual_scan_store_new();
  for (const char* f : {"521.143", "473.143", "707.143"}) {
    GtkTreeIter it;
    gtk_list_store_append(GTK_LIST_STORE(m), &it);
    gtk_list_store_set(GTK_LIST_STORE(m), &it, 0, "CH", 1, f, -1);
  }
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(m), 1, GTK_SORT_ASCENDING);
  // With three digits before the point in each value, text order and numeric order agree.
  EXPECT_EQ(column(m, 1), (std::vector<std::string>{"473.143", "521.143", "707.143"}));
  g_object_unref(m);

  GtkTreeModel* e = kvo_gui_vidirizoz_list_epg_store_new();
  const std::vector<std::string> times = {"20:00", "09:00", "* On Air *", "12:30"};
  for (const std::string& t : times) {
    GtkTreeIter it;
    gtk_list_store_append(GTK_LIST_STORE(e), &it);
    gtk_list_store_set(GTK_LIST_STORE(e), &it, 0, t.c_str(), 1, "x", -1);
  }
  // No sort column is set on this store. Sorted as text, "* On Air *" would come first and "09:00"
  // next.
  EXPECT_EQ(column(e, 0), times);
  g_object_unref(e);
}

TEST(ListStores, ResolutionStoreColumns) {
  GtkTreeModel* m = kvo_gui_vidirizoz_list_resolution_store_new();
  // An assertion, because asking for the type of a column that does not exist is invalid.
  ASSERT_EQ(gtk_tree_model_get_n_columns(m), 2);
  EXPECT_EQ(gtk_tree_model_get_column_type(m, 0), G_TYPE_STRING);
  EXPECT_EQ(gtk_tree_model_get_column_type(m, 1), G_TYPE_INT);
  g_object_unref(m);
  GtkTreeModel* c = kvo_gui_vidirizoz_list_chlist_store_new();
  ASSERT_EQ(gtk_tree_model_get_n_columns(c), 10);
  EXPECT_EQ(gtk_tree_model_get_column_type(c, 2), GDK_TYPE_PIXBUF);
  g_object_unref(c);
}

}  // namespace
