/*
 * Drives the list half of the GTK widget helpers: items built from one template go through load,
 * create, put, redraw and destroy calls, and the resulting widgets, pixbufs and item fields are
 * read back. The fixture writes four small pictures with different red values, so one pixel tells
 * which file was loaded. Restyle colours are compared with tables indexed by style kind. The
 * display mode is set apart from the items and outlives them, so the fixture puts it back to 0
 * before each test. Items are destroyed at the end of their test, and two tests also compare
 * memory counts before and after.
 */
#include "framework/ui/kvo_gui_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/kvo_memory.h"
#include "framework/ui/kvo_gui_main.h"
#include "platform/platform_root.h"
#include "tests/framework/ui/widgets/gtk_fixture.h"

namespace {

using namespace kvo::test;

// kN1 and kF1 go into the first geometry's normal and focus paths, kN2 and kF2 into the second
// geometry's.
const char* const kN1 = "/kvo_gtk/share/img/l1_n.png";
const char* const kF1 = "/kvo_gtk/share/img/l1_f.png";
const char* const kN2 = "/kvo_gtk/share/img/l2_n.png";
const char* const kF2 = "/kvo_gtk/share/img/l2_f.png";

// The two geometries share no value (x is 10 or 100, the font 18 or 28), so a call that reads a
// field from the wrong set fails a comparison. Value-initialising the struct leaves the widget and
// pixbuf pointers null until a create or load call fills them.
kvo_gui_list_item_t list_item(int text, int focused) {
  kvo_gui_list_item_t l{};
  l.text_index = text;
  l.x = 10;
  l.y = 20;
  l.width = 40;
  l.height = 30;
  l.focus_width = 44;
  l.focus_height = 34;
  l.x2 = 100;
  l.y2 = 200;
  l.width2 = 80;
  l.height2 = 60;
  l.focus_width2 = 88;
  l.focus_height2 = 66;
  l.font_size = 18;
  l.font_size2 = 28;
  l.focused = focused;
  // Starts at 1 so that a test which later reads 0 knows the redraw cleared it.
  l.changed = 1;
  kvo_gui_set_path(l.normal_path, kN1);
  kvo_gui_set_path(l.focus_path, kF1);
  kvo_gui_set_path(l.normal_path2, kN2);
  kvo_gui_set_path(l.focus_path2, kF2);
  return l;
}

class ListTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself
    // before it writes pictures.
    if (IsSkipped()) return;
    // Each size equals the matching width and height in list_item; the red values 10, 20, 30 and
    // 40 identify the files.
    write_png(kN1, 40, 30, 10, 0, 0);
    write_png(kF1, 44, 34, 20, 0, 0);
    write_png(kN2, 80, 60, 30, 0, 0);
    write_png(kF2, 88, 66, 40, 0, 0);
    kvo_gui_set_display_mode(0);
  }
  // Reads the first byte of the first pixel. A missing pixbuf gives -1, which matches no expected
  // red, so a failed load shows as a failed comparison and not as a crash.
  static int red_of(GdkPixbuf* pb) { return pb ? gdk_pixbuf_get_pixels(pb)[0] : -1; }
};

// Modes 1 and 2 expect the same second geometry, and mode 0 the first. The mode is set before the
// items are loaded and created, so the whole chain of calls runs under it.
TEST_F(ListTest, DisplayModeChoosesGeometryAndPaths) {
  struct Case {
    int32_t mode;
    int x, y, w, h, fw, fh, normal_red, focus_red, font;
  } cases[] = {{0, 10, 20, 40, 30, 44, 34, 10, 20, 18},
               {1, 100, 200, 80, 60, 88, 66, 30, 40, 28},
               {2, 100, 200, 80, 60, 88, 66, 30, 40, 28}};
  for (const Case& c : cases) {
    kvo_gui_set_display_mode(c.mode);
    // One item without focus and one with it: the first proves the normal picture and size, the
    // second the focus picture and size.
    kvo_gui_list_item_t items[2] = {list_item(16, 0), list_item(17, 1)};
    kvo_gui_load_pixbuf_list_all(items, 2);
    EXPECT_EQ(red_of(items[0].normal_pixbuf), c.normal_red) << "mode " << c.mode;
    EXPECT_EQ(red_of(items[1].focus_pixbuf), c.focus_red) << "mode " << c.mode;
    kvo_gui_create_widget_list_all(items, 2);
    kvo_gui_create_label_list_all(items, 2);
    kvo_gui_create_eventbox_list_all(items, 2);
    kvo_gui_put_widget_list_all(fixed_, items, 2);
    redraw_widget_image(items, 2, 3);
    int x = -1, y = -1;
    gtk_container_child_get(GTK_CONTAINER(fixed_), items[0].image_event_box, "x", &x, "y", &y,
                            nullptr);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    int w = 0, h = 0;
    gtk_widget_get_size_request(items[0].image, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    gtk_widget_get_size_request(items[1].image, &w, &h);
    EXPECT_EQ(w, c.fw);
    EXPECT_EQ(h, c.fh);
    // Pango keeps font sizes in units of 1/1024 point, so font 18 reads back as 18432.
    EXPECT_EQ(pango_font_description_get_size(gtk_widget_get_style(items[0].label)->font_desc),
              c.font * 1024);
    kvo_gui_destroy_widget_list_all(items, 2);
  }
}

// Whichever geometry supplies the picture, the .raw file takes its name from the first geometry's
// path. The file must hold the same pixels as the pixbuf the converter leaves in the item.
TEST_F(ListTest, ConverterNamesAfterFirstGeometryAndWritesDecodedPixels) {
  for (int32_t mode : {0, 1}) {
    kvo_gui_set_display_mode(mode);
    kvo_gui_list_item_t items[1] = {list_item(16, 0)};
    if (mode == 1) {  // the second geometry's pictures decode to the first geometry's sizes
      write_png(kN2, 40, 30, 50, 60, 70);
      write_png(kF2, 44, 34, 80, 90, 100);
    }
    // Removes the output of the previous round; otherwise mode 1 could pass on files written in
    // mode 0. The result is ignored because there may be nothing to remove.
    std::remove(kvo::platform::path(std::string(kN1) + ".raw").c_str());
    std::remove(kvo::platform::path(std::string(kF1) + ".raw").c_str());
    kvo_gui_convert_png_list_all(items, 1);
    for (auto [pb, path, w, h] : {std::tuple{items[0].normal_pixbuf, kN1, 40, 30},
                                  std::tuple{items[0].focus_pixbuf, kF1, 44, 34}}) {
      ASSERT_NE(pb, nullptr);
      const std::string raw = read_file(std::string(path) + ".raw");
      // Four bytes a pixel and no padding: 40x30 gives 4800 bytes, 44x34 gives 5984.
      ASSERT_EQ(raw.size(), static_cast<size_t>(w * h * 4)) << path << " mode " << mode;
      const guchar* px = gdk_pixbuf_get_pixels(pb);
      const int stride = gdk_pixbuf_get_rowstride(pb);
      // Compared row by row because pixbuf rows start rowstride bytes apart, which may exceed w *
      // 4, while rows in the file follow each other directly.
      for (int row = 0; row < h; ++row)
        ASSERT_EQ(std::memcmp(raw.data() + row * w * 4, px + row * stride, w * 4), 0)
            << path << " row " << row;
    }
    EXPECT_TRUE(read_file(std::string(kN2) + ".raw").empty())
        << "never named after the second geometry";
    kvo_gui_destroy_widget_list_all(items, 1);
  }
}

// Each picture breaks one condition: the normal one has alpha but is 41 wide where the item says
// 40, the focus one has the right 44x34 but only three channels. Neither may produce a .raw file.
TEST_F(ListTest, ConverterSkipsPicturesOfTheWrongShape) {
  write_png(kN1, 41, 30, 1, 2, 3);                                        // wrong width
  GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 44, 34);  // no alpha: 24-bit
  gdk_pixbuf_fill(rgb, 0x11223300);
  gdk_pixbuf_save(rgb, prepare_path(kF1).c_str(), "png", nullptr, nullptr);
  g_object_unref(rgb);
  kvo_gui_list_item_t items[1] = {list_item(16, 0)};
  kvo_gui_convert_png_list_all(items, 1);
  EXPECT_TRUE(read_file(std::string(kN1) + ".raw").empty());
  EXPECT_TRUE(read_file(std::string(kF1) + ".raw").empty());
  kvo_gui_destroy_widget_list_all(items, 1);
}

TEST_F(ListTest, TokensLabelItemsInOrder) {
  // The token call takes no item count, so the array has as many labelled items as the string has
  // tokens.
  kvo_gui_list_item_t items[3] = {list_item(1, 0), list_item(1, 0), list_item(1, 0)};
  kvo_gui_create_label_list_all(items, 3);
  kvo_gui_set_label_text_list_tokens(items, "a,b,c", ",");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(items[0].label)), "a");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(items[1].label)), "b");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(items[2].label)), "c");
  // The 126 x's and the comma fill 127 characters, so the first token is complete and "yz" starts
  // beyond the limit.
  const std::string longer = std::string(126, 'x') + ",yz,w";  // "yz" crosses the 127th character
  kvo_gui_set_label_text_list_tokens(items, longer.c_str(), ",");
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(items[0].label))), std::string(126, 'x'));
  // Still the "b" of the first call: a label that gets no token keeps its old text.
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(items[1].label)), "b") << "nothing past 127 characters";
  kvo_gui_destroy_widget_list_all(items, 3);
}

TEST_F(ListTest, FocusOperations) {
  kvo_gui_list_item_t items[4] = {list_item(1, 0), list_item(1, 0), list_item(1, 0),
                                  list_item(1, 0)};
  // list_item sets changed to 1, so it is cleared here to make any change by the focus calls
  // visible.
  for (auto& i : items) i.changed = 0;
  kvo_gui_list_drop_focus(items, 4);  // nothing focused: nothing changes
  for (auto& i : items) {
    EXPECT_EQ(i.focused, 0);
    EXPECT_EQ(i.changed, 0);
  }
  EXPECT_EQ(kvo_gui_list_get_focus_index(items, 4), -1);
  kvo_gui_list_focus_first(items, 4);
  EXPECT_EQ(kvo_gui_list_get_focus_index(items, 4), 0);
  // Giving the first item focus does not mark it as changed.
  EXPECT_EQ(items[0].changed, 0);
  // Stepping wraps at both ends: back from item 0 lands on 3, and forward from 3 lands on 0.
  kvo_gui_list_focus_prev(items, 4);
  EXPECT_EQ(kvo_gui_list_get_focus_index(items, 4), 3);
  kvo_gui_list_focus_next(items, 4);
  EXPECT_EQ(kvo_gui_list_get_focus_index(items, 4), 0);
  // Marking only adds focus. Item 0 keeps its own, so two items are focused at once.
  kvo_gui_list_mark_focus_by_index(items, 2);
  EXPECT_EQ(items[0].focused, 1);
  EXPECT_EQ(items[2].focused, 1);
  // Takes the focus from item 0 alone, so the index search then finds item 2.
  kvo_gui_list_drop_focus(items, 4);
  EXPECT_EQ(items[0].focused, 0);
  EXPECT_EQ(items[0].changed, 1);
  EXPECT_EQ(kvo_gui_list_get_focus_index(items, 4), 2);
  kvo_gui_list_set_focus_index(items, 4, 1);
  EXPECT_EQ(kvo_gui_list_get_focus_index(items, 4), 1);
  kvo_gui_list_clear_focus_all(items, 4);
  EXPECT_EQ(kvo_gui_list_get_focus_index(items, 4), -1);
}

// Every restyle's colours by style kind, focused and not, read back from the
// widgets: {foreground focused (-1 unchanged), background focused, background not focused}.
struct Expect {
  // The position is the style kind, 0 to 9, and the value a colour number for kvo_gui_get_color.
  // In kAll, kind 4 expects foreground 7 on background 1 when focused. Foreground without focus
  // has no array, as the test expects colour 0 there for each kind.
  int fg[10], bg[10], bg_unfocused[10];
};
const Expect kAll = {{-1, 2, 2, 2, 7, -1, -1, 1, 1, -1},
                     {1, 1, 1, 1, 1, 2, 2, 2, 9, 1},
                     {1, 1, 1, 1, 1, 4, 4, 8, 4, 1}};
const Expect kAllList = {{-1, 2, 2, 0, 0, -1, -1, 1, 1, -1},
                         {2, 2, 2, 2, 2, 2, 2, 2, 9, 2},
                         {3, 3, 3, 3, 3, 4, 4, 8, 4, 3}};
// Same focused backgrounds as kAllList; the foreground differs for kinds 1, 7, 8 and 9, the
// unfocused background for kinds 1 and 8.
const Expect kLeft = {{-1, 0, 2, 0, 0, -1, -1, 8, 8, 8},
                      {2, 2, 2, 2, 2, 2, 2, 2, 9, 2},
                      {3, 1, 3, 3, 3, 4, 4, 8, 8, 3}};
// Differs from kAll in the foreground of kinds 1 and 4, the focused background of kinds 5 and 6
// and the unfocused background of kind 6.
const Expect kWidget = {{-1, -1, 2, 2, 5, -1, -1, 1, 1, -1},
                        {1, 1, 1, 1, 1, 3, 1, 2, 9, 1},
                        {1, 1, 1, 1, 1, 4, 1, 8, 4, 1}};
// The background is 1 for each kind with or without focus, so only the foreground shows the focus
// here.
const Expect kByIndex = {{-1, 2, 2, 2, 5, -1, -1, 1, 1, -1},
                         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
const Expect kChanged = {{-1, 2, 2, 0, 0, -1, -1, 8, 8, -1},
                         {2, 2, 2, 2, 2, 3, 2, 2, 9, 2},
                         {3, 3, 3, 3, 3, 4, 3, 8, 8, 3}};
// Differs from kChanged only in the foreground of kinds 7 and 8 and the unfocused background of
// kind 8. Both justify calls are held to this one table.
const Expect kJustify = {{-1, 2, 2, 0, 0, -1, -1, 1, 1, -1},
                         {2, 2, 2, 2, 2, 3, 2, 2, 9, 2},
                         {3, 3, 3, 3, 3, 4, 3, 8, 4, 3}};

// Runs eight restyle calls over ten kinds, with and without focus: 160 combinations.
TEST_F(ListTest, RestyleColoursOfEveryKind) {
  using Restyle = void (*)(kvo_gui_list_item_t*, int32_t kind);
  // The lambdas capture nothing, so they convert to one function pointer type and hide whether a
  // call takes an item count (1) or an index (0).
  struct Op {
    const char* name;
    Restyle run;
    const Expect* expect;
  } ops[] = {
      {"redraw_widget_all", [](kvo_gui_list_item_t* it, int32_t k) { redraw_widget_all(it, 1, k); },
       &kAll},
      {"redraw_widget_all_list",
       [](kvo_gui_list_item_t* it, int32_t k) { redraw_widget_all_list(it, 1, k); }, &kAllList},
      {"leftalign",
       [](kvo_gui_list_item_t* it, int32_t k) { redraw_widget_all_list_leftalign(it, 1, k); },
       &kLeft},
      {"redraw_widget", [](kvo_gui_list_item_t* it, int32_t k) { redraw_widget(it, 1, k); },
       &kWidget},
      {"label_by_index",
       [](kvo_gui_list_item_t* it, int32_t k) { kvo_gui_redraw_list_label_by_index(it, 0, k); },
       &kByIndex},
      {"label_changed",
       [](kvo_gui_list_item_t* it, int32_t k) {
         kvo_gui_redraw_list_label_changed_by_index(it, 0, k);
       },
       &kChanged},
      {"justify_by_index",
       [](kvo_gui_list_item_t* it, int32_t k) {
         kvo_gui_redraw_list_label_justify_by_index(it, 0, k);
       },
       &kJustify},
      {"justify_changed",
       [](kvo_gui_list_item_t* it, int32_t k) {
         kvo_gui_redraw_list_label_justify_changed(it, 1, k);
       },
       &kJustify},
  };
  for (const Op& op : ops) {
    for (int32_t kind = 0; kind < 10; ++kind) {
      for (int32_t focused : {1, 0}) {
        // Built afresh for each combination, because a colour left by an earlier restyle would
        // defeat the check that the foreground was not set.
        kvo_gui_list_item_t it[1] = {list_item(16, focused)};
        kvo_gui_load_pixbuf_list_all(it, 1);
        kvo_gui_create_widget_list_all(it, 1);
        kvo_gui_create_label_list_all(it, 1);
        kvo_gui_create_eventbox_list_all(it, 1);
        op.run(it, kind);
        const std::string what =
            std::string(op.name) + " kind " + std::to_string(kind) + (focused ? " focused" : "");
        // The modifier style holds only what was set on this widget, so its flags tell a colour
        // that was set from one that comes from the theme. The foreground is on the label, the
        // background on the event box around it.
        GtkRcStyle* ls = gtk_widget_get_modifier_style(it[0].label);
        GtkRcStyle* bs = gtk_widget_get_modifier_style(it[0].label_event_box);
        const int fg = focused ? op.expect->fg[kind] : 0;
        const int bg = focused ? op.expect->bg[kind] : op.expect->bg_unfocused[kind];
        if (fg < 0) {
          EXPECT_FALSE(ls->color_flags[GTK_STATE_NORMAL] & GTK_RC_FG) << what;
        } else {
          GdkColor want{};
          kvo_gui_get_color(fg, &want);
          ASSERT_TRUE(ls->color_flags[GTK_STATE_NORMAL] & GTK_RC_FG) << what;
          EXPECT_TRUE(gdk_color_equal(&ls->fg[GTK_STATE_NORMAL], &want)) << what;
        }
        GdkColor want_bg{};
        kvo_gui_get_color(bg, &want_bg);
        ASSERT_TRUE(bs->color_flags[GTK_STATE_NORMAL] & GTK_RC_BG) << what;
        EXPECT_TRUE(gdk_color_equal(&bs->bg[GTK_STATE_NORMAL], &want_bg)) << what;
        EXPECT_EQ(it[0].changed, 0) << what;
        kvo_gui_destroy_widget_list_all(it, 1);
      }
    }
  }
}

TEST_F(ListTest, RawRedrawStopsAtUnopenableFile) {
  std::vector<char> bytes(4 * 3 * 4, 0x55);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // redraw opens it. A 4x3 picture at four bytes a pixel takes 48 bytes.
  std::ofstream(prepare_path("/kvo_gtk/share/img/m0.raw"), std::ios::binary)
      .write(bytes.data(), 48);
  std::ofstream(prepare_path("/kvo_gtk/share/img/m2.raw"), std::ios::binary)
      .write(bytes.data(), 48);
  auto item = [](const char* path) {
    kvo_gui_menu_item_t m{};
    m.image_width = 4;
    m.image_height = 3;
    m.changed = 1;
    kvo_gui_set_path(m.normal_path, path);
    m.image = gtk_image_new();
    // A new widget has only a floating reference; sinking it gives the item a reference of its
    // own.
    g_object_ref_sink(m.image);
    return m;
  };
  kvo_gui_menu_item_t items[3] = {item("/kvo_gtk/share/img/m0.raw"),
                                  item("/kvo_gtk/share/img/none.raw"),
                                  item("/kvo_gtk/share/img/m2.raw")};
  const size_t blocks = KVO_mem_outstanding();
  kvo_gui_redraw_widget_for_rawdata(items, 3);
  EXPECT_NE(items[0].normal_pixbuf, nullptr);
  EXPECT_EQ(items[0].changed, 0);
  EXPECT_EQ(items[1].normal_pixbuf, nullptr);
  EXPECT_EQ(items[1].normal_raw, nullptr);
  EXPECT_EQ(items[2].normal_pixbuf, nullptr) << "the redraw stopped at the unopenable file";
  EXPECT_EQ(items[2].changed, 1);
  // One block more than before: item 0 was loaded, and the failed open of item 1 left nothing
  // allocated.
  EXPECT_EQ(KVO_mem_outstanding(), blocks + 1);
  // The reader refuses a file shorter than the picture.
  uint8_t buf[48];
  // 4x3 needs exactly the 48 bytes in the file, while 4x4 needs 64 and returns 0. An empty path
  // and a null buffer also return 0.
  EXPECT_EQ(kvo_gui_create_widget_pixbuf_for_rawdata("/kvo_gtk/share/img/m0.raw", buf, 4, 3), 1);
  EXPECT_EQ(kvo_gui_create_widget_pixbuf_for_rawdata("/kvo_gtk/share/img/m0.raw", buf, 4, 4), 0);
  EXPECT_EQ(kvo_gui_create_widget_pixbuf_for_rawdata("", buf, 4, 3), 0);
  EXPECT_EQ(kvo_gui_create_widget_pixbuf_for_rawdata("/kvo_gtk/share/img/m0.raw", nullptr, 4, 3),
            0);
  kvo_gui_destroy_widget_menu_all(items, 3);
  EXPECT_EQ(KVO_mem_outstanding(), blocks);
}

TEST_F(ListTest, BuildDestroyThreeTimesLeavesNothing) {
  Tracker tracker;
  // Taken once before the rounds, so a block lost in any round shows up in that round's
  // comparison.
  const size_t blocks = KVO_mem_outstanding();
  std::vector<char> bytes(40 * 30 * 4, 0x22);
  // Overwrites the PNG at kN1 with 4800 plain bytes, the size of a 40x30 raw picture, for the raw
  // loader below.
  std::ofstream(prepare_path(std::string(kN1)), std::ios::binary).write(bytes.data(), bytes.size());
  write_png(kF1, 44, 34, 20, 0, 0);
  for (int round = 0; round < 3; ++round) {
    kvo_gui_list_item_t items[3] = {list_item(16, 1), list_item(17, 0), list_item(18, 0)};
    kvo_gui_set_path(items[1].normal_path, kN1);
    create_widget_pixbuf_for_raw(items + 1, 1);  // a raw picture too
    kvo_gui_load_pixbuf_list_all(items, 1);
    kvo_gui_create_widget_list_all(items, 3);
    kvo_gui_create_label_list_all(items, 3);
    kvo_gui_create_eventbox_list_all_clickable(items, 3);
    kvo_gui_create_vbox_list_all(items, 3);
    kvo_gui_put_widget_list_all(fixed_, items, 3);
    redraw_widget_all_list(items, 3, 2);
    kvo_gui_move_widget_list_all(fixed_, items, 3);
    for (auto& it : items)
      for (gpointer o : {gpointer(it.image), gpointer(it.label), gpointer(it.image_event_box),
                         gpointer(it.label_event_box), gpointer(it.box), gpointer(it.normal_pixbuf),
                         gpointer(it.focus_pixbuf)})
        tracker.watch(o);
    // Three items with five widgets each make 15 objects before pixbufs, so this proves the
    // tracker really watches something before the count must fall to 0.
    EXPECT_GT(tracker.alive(), 10u);
    kvo_gui_destroy_widget_list_all(items, 3);
    // A second destroy of the same array must find nothing left to release.
    kvo_gui_destroy_widget_list_all(items, 3);
    EXPECT_EQ(tracker.alive(), 0u) << "round " << round;
    EXPECT_EQ(KVO_mem_outstanding(), blocks) << "round " << round;
  }
}

TEST_F(ListTest, ChangeImageRefusesLongPaths) {
  kvo_gui_list_item_t items[1] = {list_item(16, 0)};
  // Changing the path also loads the picture at once: red 20 is the fill of kF1.
  EXPECT_EQ(kvo_gui_change_image_list_by_index(items, 0, kF1, nullptr), 0);
  EXPECT_STREQ(items[0].normal_path, kF1);
  EXPECT_EQ(red_of(items[0].normal_pixbuf), 20);
  // 83 characters in all, more than a path field accepts. The call returns -1 and does not store a
  // shortened path.
  const std::string long_path = "/kvo_gtk/share/img/" + std::string(60, 'x') + ".png";
  EXPECT_EQ(kvo_gui_change_image_list_by_index(items, 0, long_path.c_str(), nullptr), -1);
  EXPECT_STREQ(items[0].normal_path, kF1) << "left as it was";
  kvo_gui_destroy_widget_list_all(items, 1);
}

}  // namespace
