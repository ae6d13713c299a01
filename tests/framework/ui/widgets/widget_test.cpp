/*
 * Drives the widget tables of the UI layer the way a screen does: load pictures, create images and
 * labels, wrap them in event boxes, place them in a GtkFixed, then style, move the focus, redraw
 * and destroy. Each table is a caller-owned array whose entries hold both the layout and the
 * widget and pixbuf pointers the calls fill in. Later steps build on those pointers, so an item
 * without a picture gets no image and no image event box. Small builder functions supply zeroed
 * entries. The tests then read GTK's own state, the entries' flags and the number of outstanding
 * memory blocks to see what each call did.
 */
#include "framework/ui/kvo_gui_widget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "common/kvo_memory.h"
#include "tests/framework/ui/widgets/gtk_fixture.h"

namespace {

using namespace kvo::test;

// Written afresh by SetUp for each test as 40 by 30 pictures in two different colours. One test
// deletes them partway through.
const char* const kNormal = "/kvo_gtk/share/img/t_item_n.png";
const char* const kFocus = "/kvo_gtk/share/img/t_item_f.png";

// Builds an item with its picture at (x, y) and its label 60 pixels to the right, which leaves a
// gap of 20 after the 40 pixel wide picture.
kvo_gui_menu_item_t menu_item(int text, int x, int y, int focused, const char* normal = kNormal,
                              const char* focus = kFocus) {
  // Zeroing matters: the widget and pixbuf pointers start as null, which is how the destroy calls
  // can be given an item that was never built.
  kvo_gui_menu_item_t m{};
  m.text_index = text;
  m.label_x = x + 60;
  m.label_y = y;
  m.label_width = 100;
  m.label_height = 30;
  m.image_x = x;
  m.image_y = y;
  m.image_width = 40;
  m.image_height = 30;
  m.font_size = 20;
  m.focused = focused;
  // Starts as not yet drawn. Drawing or redrawing sets the flag back to 0, and a focus move sets
  // it again on the items involved.
  m.changed = 1;
  kvo_gui_set_path(m.normal_path, normal);
  kvo_gui_set_path(m.focus_path, focus);
  return m;
}

// The box is 120 wide against 100 for a menu label, which lets the restyle test tell the two kinds
// of table apart by width.
kvo_gui_txt_item_t txt_item(int text, int x, int y, int focused = 0) {
  kvo_gui_txt_item_t t{};
  t.text_index = text;
  t.x = x;
  t.y = y;
  t.width = 120;
  t.height = 40;
  t.font_size = 18;
  t.focused = focused;
  t.changed = 1;
  return t;
}

// The item starts unfocused, and without a focus path unless one is given.
kvo_gui_image_item_t image_item(int x, int y, int w, int h, const char* normal,
                                const char* focus = "") {
  kvo_gui_image_item_t im{};
  im.x = x;
  im.y = y;
  im.width = w;
  im.height = h;
  im.changed = 1;
  kvo_gui_set_path(im.normal_path, normal);
  kvo_gui_set_path(im.focus_path, focus);
  return im;
}

class WidgetTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked here
    // before files are written.
    if (IsSkipped()) return;
    write_png(kNormal, 40, 30, 10, 20, 30);
    write_png(kFocus, 40, 30, 200, 210, 220);
  }
  // GTK returns a new list of borrowed widgets: the list is freed here, the widgets are not. The
  // pointers are good until the widgets are destroyed.
  std::vector<GtkWidget*> fixed_children() {
    std::vector<GtkWidget*> v;
    GList* l = gtk_container_get_children(GTK_CONTAINER(fixed_));
    for (GList* p = l; p; p = p->next) v.push_back(GTK_WIDGET(p->data));
    g_list_free(l);
    return v;
  }
};

// Each array holds one real, focused and changed entry while the count passed is 0. A call that
// touched entry 0 anyway would therefore leave a visible trace in the checks below.
TEST_F(WidgetTest, EmptyTablesDoNothing) {
  kvo_gui_menu_item_t m[1] = {menu_item(16, 0, 0, 1)};
  kvo_gui_txt_item_t t[1] = {txt_item(16, 0, 0, 1)};
  kvo_gui_image_item_t im[1] = {image_item(0, 0, 40, 30, kNormal)};
  kvo_gui_load_pixbuf_menu_all(m, 0);
  kvo_gui_load_pixbuf_image_all(im, 0);
  kvo_gui_create_widget_pixbuf_image_for_rawdata(im, 0);
  kvo_gui_create_widget_menu_all(m, 0);
  kvo_gui_create_label_menu_all(m, 0);
  kvo_gui_create_label_txt_all(t, 0);
  kvo_gui_create_eventbox_menu_all(m, 0, 1);
  kvo_gui_put_widget_menu_all(fixed_, m, 0);
  kvo_gui_put_widget_txt_all(fixed_, t, 0);
  kvo_gui_draw_widget_all_list_txt(t, 0, 3, 0);
  kvo_gui_redraw_widget_for_file(m, 0);
  kvo_gui_menu_focus_next(m, 0);
  kvo_gui_txt_focus_prev(t, 0);
  kvo_gui_menu_set_focus_index(m, 0, 0);
  // The entry is focused, yet the lookup must report -1 because a count of 0 leaves nothing to
  // search.
  EXPECT_EQ(kvo_gui_menu_get_focus_index(m, 0), -1);
  EXPECT_EQ(kvo_gui_txt_get_focus_index(t, 0), -1);
  EXPECT_EQ(kvo_gui_image_get_focus_index(im, 0), -1);
  EXPECT_EQ(m[0].normal_pixbuf, nullptr);
  EXPECT_EQ(m[0].focus_pixbuf, nullptr);
  EXPECT_EQ(t[0].label, nullptr);
  // Still 1, so the draw call with count 0 did not mark the entry as done.
  EXPECT_EQ(t[0].changed, 1);
  EXPECT_EQ(m[0].focused, 1);
  EXPECT_TRUE(fixed_children().empty());
}

// Build, destroy and build again: nothing of GTK and no wrapper block is left.
TEST_F(WidgetTest, RebuildLeavesNothingBehind) {
  write_png("/kvo_gtk/share/img/t_bg_n.png", 80, 40, 1, 2, 3);
  // Eight by four pixels at four bytes each, 128 bytes, matching the size given to the logo item
  // below.
  std::vector<uint8_t> raw(8 * 4 * 4, 0x7F);
  std::ofstream(prepare_path("/kvo_gtk/share/img/t_logo.raw"), std::ios::binary)
      .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  kvo_gui_menu_item_t menus[3] = {menu_item(16, 0, 0, 1), menu_item(17, 0, 40, 0),
                                  menu_item(18, 0, 80, 0)};
  // The second text uses row 1, whose string is empty. It still gets a label and an event box;
  // text index 0 is the one that gets none.
  kvo_gui_txt_item_t texts[2] = {txt_item(26, 200, 0, 1), txt_item(1, 200, 50)};
  kvo_gui_image_item_t images[1] = {image_item(300, 0, 80, 40, "/kvo_gtk/share/img/t_bg_n.png")};
  kvo_gui_image_item_t logos[1] = {image_item(400, 0, 8, 4, "/kvo_gtk/share/img/t_logo.raw")};
  // Taken before anything is built, so the fixture's own blocks do not count against the widgets.
  const size_t blocks = KVO_mem_outstanding();
  Tracker tracker;
  for (int round = 0; round < 3; ++round) {
    // The order is fixed by what each step uses: the image needs the loaded pixbuf, the event box
    // wraps the image, and placing needs the outermost widget.
    kvo_gui_load_pixbuf_image_all(images, 1);
    kvo_gui_create_widget_image_all(images, 1);
    kvo_gui_create_eventbox_image_all(images, 1, 1);
    kvo_gui_put_widget_image_all(fixed_, images, 1);
    // The logo's pixels come from a headerless file, so width and height in the item are the sole
    // description of its layout. It gets no event box, and the bare image is placed.
    kvo_gui_create_widget_pixbuf_image_for_rawdata(logos, 1);
    kvo_gui_create_widget_image_all(logos, 1);
    kvo_gui_put_widget_image_all(fixed_, logos, 1);
    kvo_gui_load_pixbuf_menu_all(menus, 3);
    kvo_gui_create_widget_menu_all(menus, 3);
    kvo_gui_create_label_menu_all(menus, 3);
    kvo_gui_create_eventbox_menu_all(menus, 3, 1);
    kvo_gui_put_widget_menu_all(fixed_, menus, 3);
    kvo_gui_draw_widget_all_list_menu_txt(menus, 3, 3, 0);
    kvo_gui_create_label_txt_all(texts, 2);
    kvo_gui_create_eventbox_txt_all(texts, 2, 1);
    kvo_gui_put_widget_txt_all(fixed_, texts, 2);
    kvo_gui_draw_widget_all_list_txt(texts, 2, 3, 0);
    kvo_gui_menu_focus_next(menus, 3);
    kvo_gui_redraw_widget_for_file(menus, 3);  // loads the second picture of two items
    // Showing the window and draining the events takes the widgets through a real display cycle
    // before they are torn down.
    gtk_widget_show_all(window_);
    while (gtk_events_pending()) gtk_main_iteration();
    // Some of these pointers are null, such as the picture for a state an item has not been in, so
    // watch() is also handed null.
    for (auto& m : menus) {
      for (gpointer o :
           {gpointer(m.image), gpointer(m.label), gpointer(m.image_event_box),
            gpointer(m.label_event_box), gpointer(m.normal_pixbuf), gpointer(m.focus_pixbuf)})
        tracker.watch(o);
    }
    for (auto& t : texts) {
      tracker.watch(t.label);
      tracker.watch(t.event_box);
    }
    for (auto* im : {&images[0], &logos[0]}) {
      for (gpointer o : {gpointer(im->image), gpointer(im->event_box), gpointer(im->normal_pixbuf)})
        tracker.watch(o);
    }
    // Guards the zero expected after the teardown: if nothing had been built, that zero would
    // prove nothing.
    EXPECT_GT(tracker.alive(), 20u);
    // Ten direct children: one event box for the background image, the bare logo, two event boxes
    // for each of the three menu items and one for each of the two texts.
    EXPECT_EQ(fixed_children().size(), 10u);
    EXPECT_GT(KVO_mem_outstanding(), blocks);  // the raw picture
    kvo_gui_destroy_widget_menu_all(menus, 3);
    kvo_gui_destroy_widget_txt_all(texts, 2);
    kvo_gui_destroy_widget_image_all(images, 1);
    kvo_gui_destroy_widget_image_all(logos, 1);
    kvo_gui_destroy_widget_image_all(logos, 1);  // twice is harmless
    kvo_gui_destroy_widget_menu_all(menus, 3);
    // The tracker lives across the rounds, so this also covers objects from earlier rounds.
    EXPECT_EQ(tracker.alive(), 0u) << "round " << round;
    // Equality matters in both directions: a higher count is a leak, a lower one a block released
    // twice.
    EXPECT_EQ(KVO_mem_outstanding(), blocks) << "round " << round;
    EXPECT_TRUE(fixed_children().empty());
    EXPECT_EQ(menus[0].image, nullptr);
    EXPECT_EQ(menus[1].focus_pixbuf, nullptr);
  }
}

// A new GTK widget has a floating reference until a container takes it. These were never placed,
// so the destroy call cannot count on a container to release them.
TEST_F(WidgetTest, UnplacedWidgetsAreDestroyedToo) {
  kvo_gui_menu_item_t menus[1] = {menu_item(16, 0, 0, 0)};
  Tracker tracker;
  kvo_gui_load_pixbuf_menu_all(menus, 1);
  kvo_gui_create_widget_menu_all(menus, 1);
  kvo_gui_create_label_menu_all(menus, 1);
  tracker.watch(menus[0].image);
  tracker.watch(menus[0].label);
  tracker.watch(menus[0].normal_pixbuf);
  kvo_gui_destroy_widget_menu_all(menus, 1);
  EXPECT_EQ(tracker.alive(), 0u);
}

TEST_F(WidgetTest, FocusWrapsOnFiveItems) {
  kvo_gui_menu_item_t m[5];
  kvo_gui_txt_item_t t[5];
  for (int i = 0; i < 5; ++i) {
    m[i] = menu_item(16, 0, 0, 0);
    t[i] = txt_item(16, 0, 0, 0);
  }
  struct Step {
    std::function<void()> move;
    int32_t expect;
  };
  // Both tables start with nothing focused; setting the index to 4 puts the focus on the last of
  // five items.
  kvo_gui_menu_set_focus_index(m, 5, 4);
  kvo_gui_txt_set_focus_index(t, 5, 4);
  // Cleared so that the flags seen below come from the next move alone.
  for (auto& i : m) i.changed = 0;
  // From index 4 the next position wraps to 0. Just the item losing the focus and the one gaining
  // it are marked as changed, which spares item 2 a repaint.
  kvo_gui_menu_focus_next(m, 5);
  EXPECT_EQ(kvo_gui_menu_get_focus_index(m, 5), 0);
  EXPECT_EQ(m[4].changed, 1);
  EXPECT_EQ(m[0].changed, 1);
  EXPECT_EQ(m[2].changed, 0);
  kvo_gui_menu_focus_prev(m, 5);
  EXPECT_EQ(kvo_gui_menu_get_focus_index(m, 5), 4);
  kvo_gui_txt_focus_next(t, 5);
  EXPECT_EQ(kvo_gui_txt_get_focus_index(t, 5), 0);
  kvo_gui_txt_focus_prev(t, 5);
  EXPECT_EQ(kvo_gui_txt_get_focus_index(t, 5), 4);
  // A plain step back from 4 to 3, in contrast to the wrap from 0 to 4 just before.
  kvo_gui_txt_focus_prev(t, 5);
  EXPECT_EQ(kvo_gui_txt_get_focus_index(t, 5), 3);
  // The index lookup could hide a second focused item, so the flags are summed as well.
  int focused = 0;
  for (auto& i : t) focused += i.focused;
  EXPECT_EQ(focused, 1);
  // Clearing touches only the flag.
  for (auto& i : t) i.changed = 0;
  kvo_gui_txt_clear_focus_all(t, 5);
  EXPECT_EQ(kvo_gui_txt_get_focus_index(t, 5), -1);
  // Item 3 held the focus until the clear, yet it is not marked for repainting.
  EXPECT_EQ(t[3].changed, 0);
  kvo_gui_txt_focus_next(t, 5);  // nothing focused: nothing moves
  EXPECT_EQ(kvo_gui_txt_get_focus_index(t, 5), -1);
}

// The two tables read the flag differently: a text item is focused only when it equals 1, a menu
// item when it is anything but 0. A flag of 2 or -1 on the third item is thus index 2 for the menu
// and -1 for the text.
TEST_F(WidgetTest, TextFocusOnlyOneMenuFocusAnyNonZero) {
  struct {
    int32_t flag;
    int32_t text_index, menu_index;
  } cases[] = {{1, 2, 2}, {2, -1, 2}, {-1, -1, 2}, {0, -1, -1}};
  for (auto c : cases) {
    kvo_gui_txt_item_t t[3] = {txt_item(16, 0, 0), txt_item(16, 0, 0), txt_item(16, 0, 0)};
    kvo_gui_menu_item_t m[3] = {menu_item(16, 0, 0, 0), menu_item(16, 0, 0, 0),
                                menu_item(16, 0, 0, 0)};
    t[2].focused = c.flag;
    m[2].focused = c.flag;
    EXPECT_EQ(kvo_gui_txt_get_focus_index(t, 3), c.text_index) << c.flag;
    EXPECT_EQ(kvo_gui_menu_get_focus_index(m, 3), c.menu_index) << c.flag;
  }
}

// Starts from a zeroed colour, so an index that the palette does not know comes back as black.
GdkColor palette(int i) {
  GdkColor c{};
  kvo_gui_get_color(i, &c);
  return c;
}

TEST_F(WidgetTest, PaletteValues) {
  const int rgb[10][3] = {{255, 255, 255}, {0, 0, 0},       {51, 204, 194}, {200, 200, 194},
                          {150, 150, 150}, {106, 184, 194}, {255, 0, 255},  {192, 64, 192},
                          {100, 100, 100}, {120, 204, 194}};
  for (int i = 0; i < 10; ++i) {
    GdkColor c = palette(i);
    // An 8-bit value is scaled by 256 to GDK's 16-bit range: 51 becomes 13056, and full white is
    // 65280, not 65535.
    EXPECT_EQ(c.red, rgb[i][0] * 256);
    EXPECT_EQ(c.green, rgb[i][1] * 256);
    EXPECT_EQ(c.blue, rgb[i][2] * 256);
  }
  // The fields are pixel, red, green and blue. Index 10 is one past the ten entries and must leave
  // the colour as it was; a valid index sets the three channels but not pixel.
  GdkColor c{7, 1, 2, 3};
  kvo_gui_get_color(10, &c);
  EXPECT_EQ(c.red, 1);
  EXPECT_EQ(c.pixel, 7u);
  kvo_gui_get_color(0, &c);
  EXPECT_EQ(c.pixel, 7u);  // left alone
  EXPECT_STREQ(kvo_gui_get_color_name(0), "#ffffff");
  // The names are a separate list with two entries: name 1 is #111111, while palette entry 1 is
  // pure black.
  EXPECT_STREQ(kvo_gui_get_color_name(1), "#111111");
  EXPECT_EQ(kvo_gui_get_color_name(2), nullptr);
}

// The colours a restyle gives the label and its event box, read back from the
// widgets' styles: (kind, focused) -> foreground (-1 unchanged), background.
TEST_F(WidgetTest, RestyleColoursOfEveryKind) {
  // fg and bg are palette indexes. Kind 200 stands for a number with no entry of its own:
  // unfocused, it gives foreground 0 on background 3, the same as kind 0.
  struct Case {
    int32_t kind, focused, fg, bg;
  } cases[] = {{0, 1, -1, 2},  {0, 0, 0, 3},  {1, 1, 0, 2},  {1, 0, 0, 1}, {2, 1, 2, 2},
               {2, 0, 0, 3},   {3, 1, 0, 2},  {3, 0, 0, 3},  {4, 1, 0, 2}, {4, 0, 0, 3},
               {5, 1, -1, 2},  {5, 0, 0, 4},  {6, 1, -1, 2}, {6, 0, 0, 4}, {7, 1, 8, 2},
               {7, 0, 0, 8},   {8, 1, 8, 9},  {8, 0, 0, 8},  {9, 1, 8, 2}, {9, 0, 8, 3},
               {10, 1, -1, 2}, {10, 0, 0, 3}, {200, 0, 0, 3}};
  for (const Case& c : cases) {
    // Family 0 is a text table and family 1 a menu table; both must give the same colours for the
    // same kind. Widgets are built anew for each case, since a foreground left by an earlier case
    // would spoil the check for an unchanged one.
    for (int family = 0; family < 2; ++family) {
      GtkWidget *label = nullptr, *box = nullptr;
      kvo_gui_txt_item_t t[1] = {txt_item(16, 0, 0, c.focused)};
      // Empty picture paths are enough here, because the label and its event box do not depend on
      // a picture.
      kvo_gui_menu_item_t m[1] = {menu_item(16, 0, 0, c.focused, "", "")};
      if (family == 0) {
        kvo_gui_create_label_txt_all(t, 1);
        kvo_gui_create_eventbox_txt_all(t, 1, 1);
        // The arguments after the table are the item index, the kind and the alignment; alignment
        // 1 is left, hence the 0.0 expected below.
        kvo_gui_draw_txt_widget_all_list_text_by_index(t, 0, c.kind, 1);
        label = t[0].label;
        box = t[0].event_box;
      } else {
        kvo_gui_create_label_menu_all(m, 1);
        kvo_gui_create_eventbox_menu_all(m, 1, 1);
        kvo_gui_draw_txt_widget_all_list_menu_by_index(m, 0, c.kind, 1);
        label = m[0].label;
        box = m[0].label_event_box;
      }
      ASSERT_TRUE(label && box);
      // The modifier style records just what was set on this widget, not what it inherits from the
      // theme. Its flags can therefore tell an unset foreground from one that happens to have the
      // default colour.
      GtkRcStyle* ls = gtk_widget_get_modifier_style(label);
      GtkRcStyle* bs = gtk_widget_get_modifier_style(box);
      const std::string what = "kind " + std::to_string(c.kind) + (c.focused ? " focused" : "") +
                               (family ? " menu" : " text");
      if (c.fg < 0) {
        EXPECT_FALSE(ls->color_flags[GTK_STATE_NORMAL] & GTK_RC_FG) << what;
      } else {
        ASSERT_TRUE(ls->color_flags[GTK_STATE_NORMAL] & GTK_RC_FG) << what;
        const GdkColor want = palette(c.fg);
        EXPECT_TRUE(gdk_color_equal(&ls->fg[GTK_STATE_NORMAL], &want)) << what;
      }
      ASSERT_TRUE(bs->color_flags[GTK_STATE_NORMAL] & GTK_RC_BG) << what;
      const GdkColor want_bg = palette(c.bg);
      EXPECT_TRUE(gdk_color_equal(&bs->bg[GTK_STATE_NORMAL], &want_bg)) << what;
      EXPECT_TRUE(gtk_widget_get_visible(label)) << what;
      int w = 0, h = 0;
      gtk_widget_get_size_request(box, &w, &h);
      EXPECT_EQ(w, family ? 100 : 120) << what;
      gfloat xalign = 0, yalign = 0;
      gtk_misc_get_alignment(GTK_MISC(label), &xalign, &yalign);
      EXPECT_EQ(xalign, 0.0f) << what;
      // One of the two tables was not built in this round; destroying it relies on null pointers
      // being accepted.
      kvo_gui_destroy_widget_txt_all(t, 1);
      kvo_gui_destroy_widget_menu_all(m, 1);
    }
  }
}

TEST_F(WidgetTest, AlignmentAndChangedFlag) {
  struct {
    // 0 centres, 1 and 3 align left, 2 aligns right, and 4 leaves the label's alignment alone.
    int32_t align;
    float xalign;
  } cases[] = {{0, 0.5f}, {1, 0.0f}, {2, 1.0f}, {3, 0.0f}, {4, 0.5f /* GtkLabel's own default */}};
  for (auto c : cases) {
    kvo_gui_txt_item_t t[2] = {txt_item(26, 0, 0), txt_item(0, 0, 0)};
    kvo_gui_create_label_txt_all(t, 2);
    EXPECT_EQ(t[1].label, nullptr) << "text index 0 gets no label";
    kvo_gui_draw_widget_all_list_txt(t, 2, 3, c.align);
    gfloat x = 0, y = 0;
    gtk_misc_get_alignment(GTK_MISC(t[0].label), &x, &y);
    EXPECT_EQ(x, c.xalign) << c.align;
    EXPECT_EQ(t[0].changed, 0);
    EXPECT_EQ(t[1].changed, 0) << "a missing label is still marked done";
    kvo_gui_destroy_widget_txt_all(t, 2);
  }
}

TEST_F(WidgetTest, LabelTextFollowsLanguageAndFont) {
  kvo_gui_txt_item_t t[1] = {txt_item(26, 0, 0)};
  for (int lang : {0, 1}) {
    // Set before the label is created, and the label is rebuilt for each language: the text is
    // expected to be in the language current at creation.
    KVO_ISDBT_Setting_SetLanguage(lang);
    kvo_gui_create_label_txt_all(t, 1);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(t[0].label)), lang ? "決定" : "OK");
    const PangoFontDescription* fd = gtk_widget_get_style(t[0].label)->font_desc;
    EXPECT_STREQ(pango_font_description_get_family(fd), "DroidSansFallback_PvL");
    // Pango counts in 1/1024 units, so 18 is stored as 18432. The size is absolute, meaning device
    // units, so the screen's resolution setting does not scale it.
    EXPECT_EQ(pango_font_description_get_size(fd), 18 * 1024);
    EXPECT_TRUE(pango_font_description_get_size_is_absolute(fd));
    kvo_gui_destroy_widget_txt_all(t, 1);
  }
  // The item has text index 5, but the string passed in wins over the table.
  kvo_gui_menu_item_t m[1] = {menu_item(5, 0, 0, 0)};
  kvo_gui_create_label_menu_by_index_with_text(m, 0, "given");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(m[0].label)), "given");
  kvo_gui_destroy_widget_menu_all(m, 1);
}

TEST_F(WidgetTest, MissingPngGivesNoImageAndOneLine) {
  kvo_gui_menu_item_t m[1] = {menu_item(16, 10, 20, 0, "/kvo_gtk/share/img/missing_n.png")};
  ::testing::internal::CaptureStderr();
  // The missing file must give one line on stderr: enough to find it, without repeats.
  kvo_gui_load_pixbuf_menu_all(m, 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(m[0].normal_pixbuf, nullptr);
  kvo_gui_create_widget_menu_all(m, 1);
  kvo_gui_create_label_menu_all(m, 1);
  kvo_gui_create_eventbox_menu_all(m, 1, 1);
  kvo_gui_put_widget_menu_all(fixed_, m, 1);
  // The absence carries through the later steps: no pixbuf, so no image, so no image event box.
  // The label does not depend on the picture and is still placed.
  EXPECT_EQ(m[0].image, nullptr);
  EXPECT_EQ(m[0].image_event_box, nullptr);
  auto children = fixed_children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], m[0].label_event_box);
  int x = -1, y = -1;
  gtk_container_child_get(GTK_CONTAINER(fixed_), children[0], "x", &x, "y", &y, nullptr);
  // The label keeps its own position, 10 + 60, although the picture to its left is missing.
  EXPECT_EQ(x, 70);
  EXPECT_EQ(y, 20);
  // A focused item with no focus picture: likewise only its label.
  kvo_gui_menu_item_t f[1] = {menu_item(16, 0, 0, 1, kNormal, "")};
  kvo_gui_load_pixbuf_menu_all(f, 1);
  kvo_gui_create_widget_menu_all(f, 1);
  EXPECT_EQ(f[0].normal_pixbuf, nullptr) << "only the picture of the current state is loaded";
  EXPECT_EQ(f[0].image, nullptr);
  kvo_gui_destroy_widget_menu_all(m, 1);
}

// A menu item loads the picture for its current state first and the other one when the focus first
// changes. After that both stay in memory until the item is destroyed.
TEST_F(WidgetTest, FirstFocusChangeLoadsFocusPictureOnceAndKeepsBoth) {
  kvo_gui_menu_item_t m[2] = {menu_item(16, 0, 0, 1), menu_item(17, 0, 40, 0)};
  kvo_gui_menu_set_focus_index(m, 2, 0);
  kvo_gui_load_pixbuf_menu_all(m, 2);
  kvo_gui_create_widget_menu_all(m, 2);
  // The focus has not moved since loading, so this redraw must not fetch the normal picture of the
  // focused item.
  kvo_gui_redraw_widget_for_file(m, 2);
  EXPECT_NE(m[0].focus_pixbuf, nullptr);
  EXPECT_EQ(m[0].normal_pixbuf, nullptr);
  kvo_gui_menu_focus_next(m, 2);
  kvo_gui_redraw_widget_for_file(m, 2);
  // Item 0 lost the focus and item 1 gained it, so each has now loaded its second picture. The
  // pointers are kept to show later that nothing was loaded again.
  GdkPixbuf* normal0 = m[0].normal_pixbuf;
  GdkPixbuf* focus1 = m[1].focus_pixbuf;
  ASSERT_NE(normal0, nullptr);
  ASSERT_NE(focus1, nullptr);
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(m[0].image)), normal0);
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(m[1].image)), focus1);
  // The files go away: focus moves keep working from the kept pictures.
  std::remove(kvo::platform::path(kNormal).c_str());
  std::remove(kvo::platform::path(kFocus).c_str());
  // Three moves over two items take the focus from 1 to 0, 1 and 0 again, so item 0 ends up
  // focused and shows its focus picture.
  for (int i = 0; i < 3; ++i) {
    kvo_gui_menu_focus_next(m, 2);
    kvo_gui_redraw_widget_for_file(m, 2);
  }
  // The same pointers as before: the moves switched between kept pixbufs and did not replace them.
  EXPECT_EQ(m[0].normal_pixbuf, normal0);
  EXPECT_EQ(m[1].focus_pixbuf, focus1);
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(m[0].image)), m[0].focus_pixbuf);
  EXPECT_EQ(m[0].changed, 0);
  int w = 0, h = 0;
  gtk_widget_get_size_request(m[0].image, &w, &h);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  kvo_gui_destroy_widget_menu_all(m, 2);
}

TEST_F(WidgetTest, RawLoaderStopsAtUnopenableFile) {
  auto write_raw = [](const char* path, size_t bytes) {
    std::vector<char> b(bytes, 0x40);
    std::ofstream(prepare_path(path), std::ios::binary)
        .write(b.data(), static_cast<std::streamsize>(b.size()));
  };
  // A 4 by 2 picture at four bytes per pixel needs 32 bytes; short.raw has 31.
  write_raw("/kvo_gtk/share/img/r0.raw", 4 * 2 * 4);
  write_raw("/kvo_gtk/share/img/r2.raw", 4 * 2 * 4);
  write_raw("/kvo_gtk/share/img/short.raw", 4 * 2 * 4 - 1);
  // Two kinds of failure are told apart. A file that is missing or too short ends the whole call,
  // so later good items stay unloaded. A bad size or an empty path skips that item and the loop
  // goes on. In the size case, -4 by -2 multiplies to a plausible 8 pixels, so each side must be
  // checked by itself, and the largest sizes would wrap to 4 bytes in 32-bit arithmetic.
  struct Case {
    const char* name;
    std::vector<kvo_gui_image_item_t> items;
    std::vector<bool> loaded;
  } cases[] = {
      {"missing file stops the call",
       {image_item(0, 0, 4, 2, "/kvo_gtk/share/img/r0.raw"),
        image_item(0, 0, 4, 2, "/kvo_gtk/share/img/none.raw"),
        image_item(0, 0, 4, 2, "/kvo_gtk/share/img/r2.raw")},
       {true, false, false}},
      {"short file is refused like a missing one",
       {image_item(0, 0, 4, 2, "/kvo_gtk/share/img/short.raw"),
        image_item(0, 0, 4, 2, "/kvo_gtk/share/img/r2.raw")},
       {false, false}},
      {"bad sizes skip the item",
       {image_item(0, 0, 0, 2, "/kvo_gtk/share/img/r0.raw"),
        image_item(0, 0, -4, -2, "/kvo_gtk/share/img/r0.raw"),
        image_item(0, 0, 0x7FFFFFFF, 0x7FFFFFFF, "/kvo_gtk/share/img/r0.raw"),
        image_item(0, 0, 4, 2, "/kvo_gtk/share/img/r2.raw")},
       {false, false, false, true}},
      {"empty path skipped",
       {image_item(0, 0, 4, 2, ""), image_item(0, 0, 4, 2, "/kvo_gtk/share/img/r2.raw")},
       {false, true}},
  };
  for (Case& c : cases) {
    const size_t blocks = KVO_mem_outstanding();
    kvo_gui_create_widget_pixbuf_image_for_rawdata(c.items.data(),
                                                   static_cast<uint32_t>(c.items.size()));
    for (size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(c.items[i].normal_pixbuf != nullptr, c.loaded[i]) << c.name << " item " << i;
      // The pixbuf and the raw buffer exist together or not at all; a refused item must not keep a
      // buffer.
      EXPECT_EQ(c.items[i].normal_raw != nullptr, c.loaded[i]) << c.name << " item " << i;
      if (c.loaded[i]) {
        EXPECT_EQ(gdk_pixbuf_get_width(c.items[i].normal_pixbuf), 4);
        // All file bytes are 0x40, so this shows that the data reached the second pixel, not the
        // channel order.
        EXPECT_EQ(gdk_pixbuf_get_pixels(c.items[i].normal_pixbuf)[5], 0x40);
      }
    }
    kvo_gui_release_pixbuf_image_all(c.items.data(), static_cast<uint32_t>(c.items.size()));
    // The second release must find nothing left to free; the block count below would expose a
    // double release.
    kvo_gui_release_pixbuf_image_all(c.items.data(), static_cast<uint32_t>(c.items.size()));
    EXPECT_EQ(KVO_mem_outstanding(), blocks) << c.name;
  }
}

TEST_F(WidgetTest, ImageShowAndHide) {
  kvo_gui_image_item_t im[1] = {image_item(5, 6, 40, 30, kNormal, kFocus)};
  kvo_gui_load_pixbuf_image_all(im, 1);
  kvo_gui_create_widget_image_all(im, 1);
  // The picture was loaded while the item was unfocused. Unlike the menu redraw, showing an image
  // does not fetch the missing picture.
  kvo_gui_image_set_focus_index(im, 1, 0);
  kvo_gui_image_show_by_index(im, 0);  // focus picture not loaded: keeps the normal one
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(im[0].image)), im[0].normal_pixbuf);
  EXPECT_TRUE(gtk_widget_get_visible(im[0].image));
  kvo_gui_image_hide_by_index(im, 0);
  EXPECT_FALSE(gtk_widget_get_visible(im[0].image));
  kvo_gui_destroy_widget_image_all(im, 1);
}

TEST_F(WidgetTest, PathsAreCopiedBounded) {
  char field[KVO_GUI_PATH_SIZE];
  // Filled with non-zero bytes so that a missing terminator would show in the string comparison.
  std::memset(field, 'x', sizeof field);
  EXPECT_EQ(kvo_gui_set_path(field, "/kvo_gtk/share/img/a.png"), 0);
  EXPECT_STREQ(field, "/kvo_gtk/share/img/a.png");
  const std::string long_path(100, 'p');
  // A path that is too long is reported with -1, but the field still receives the first 63
  // characters and a terminator.
  EXPECT_EQ(kvo_gui_set_path(field, long_path.c_str()), -1);
  EXPECT_EQ(std::string(field), long_path.substr(0, 63));
  // Exactly 63 characters fit, so the limit itself is not an error.
  EXPECT_EQ(kvo_gui_set_path(field, std::string(63, 'q').c_str()), 0);
}

}  // namespace
