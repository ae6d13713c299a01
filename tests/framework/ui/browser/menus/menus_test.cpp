// Main menus, information, system information and licence screens in the
// screen harness (under the rig's X server, in a private network).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/kvo_memory.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_screens.h"
#include "framework/ui/browser/screen_access.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"

namespace {

using namespace kvo::test::keys;

class MenuScreens : public ::testing::Test {
 protected:
  void start(int32_t first, int32_t prev = 255) {
    if (!h_.start(first, prev)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
    h_.turn();  // builds the first screen
  }
  // Re-enters `screen` from `prev` (the current screen's window is gone).
  void enter(int32_t screen, int32_t prev) {
    kvo_gui_screen_set_current(screen, prev);
    h_.turn();
  }
  static int32_t menu_focus(int32_t screen) {
    auto items = kvo::ui::mainmenu_items(screen);
    return kvo_gui_menu_get_focus_index(items.data(), static_cast<uint32_t>(items.size()));
  }
  static std::string label_text(GtkWidget* label) {
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
  }
  kvo::test::ScreenHarness h_;
};

// The main menu's container answers through the module's named callbacks.
TEST_F(MenuScreens, MainMenuContainerUsesTheNamedCallbacks) {
  start(265, 258);
  GtkWidget* fixed = kvo_gui_get_screen_fixed();
  ASSERT_NE(fixed, nullptr);
  for (gpointer callback :
       {reinterpret_cast<gpointer>(kvo_gui_vidirizoz_mainmenu_expose_callback),
        reinterpret_cast<gpointer>(kvo_gui_vidirizoz_mainmenu_destroy_callback)})
    EXPECT_NE(g_signal_handler_find(fixed, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, callback, nullptr),
              0u);
  h_.key(kEscape);
  EXPECT_EQ(h_.screen(), 258);
}

// Focus moves of both menus: from every item, every arrow key.
TEST_F(MenuScreens, MainMenuArrowKeysFromEveryItem) {
  struct Row {
    int32_t screen, from, key, to;
  };
  std::vector<Row> rows;
  for (int32_t i = 0; i < 6; ++i) {
    rows.push_back({265, i, kLeft, (i + 5) % 6});
    rows.push_back({265, i, kRight, (i + 1) % 6});
    rows.push_back({265, i, kUp, (i + 3) % 6});
    rows.push_back({265, i, kDown, (i + 3) % 6});
  }
  const int32_t seven[7][4] = {{3, 1, 4, 4}, {0, 2, 5, 5}, {1, 3, 6, 6}, {2, 0, 6, 6},
                               {6, 5, 0, 0}, {4, 6, 1, 1}, {5, 4, 2, 2}};
  for (int32_t i = 0; i < 7; ++i) {
    rows.push_back({264, i, kLeft, seven[i][0]});
    rows.push_back({264, i, kRight, seven[i][1]});
    rows.push_back({264, i, kUp, seven[i][2]});
    rows.push_back({264, i, kDown, seven[i][3]});
  }
  start(265);
  for (const Row& r : rows) {
    if (h_.screen() != r.screen) {
      h_.key(kEscape);
      ASSERT_EQ(h_.screen(), 258);
      enter(r.screen, 258);
    }
    auto items = kvo::ui::mainmenu_items(r.screen);
    gdk_threads_enter();
    kvo::ui::menu_set_focus(items.data(), static_cast<uint32_t>(items.size()), r.from, 2, 0, true);
    gdk_threads_leave();
    h_.key(r.key);
    EXPECT_EQ(menu_focus(r.screen), r.to)
        << "screen " << r.screen << " item " << r.from << " key " << std::hex << r.key;
    EXPECT_EQ(h_.screen(), r.screen);
  }
}

TEST_F(MenuScreens, EntryFocusByPreviousScreen) {
  const struct {
    int32_t prev, six, seven;
  } rows[] = {{266, 0, 0}, {267, 0, 1}, {268, 1, 2}, {261, 1, 2}, {269, 2, 3},
              {270, 3, 4}, {274, 4, 5}, {280, 5, 6}, {258, 0, 0}, {255, 0, 0}};
  start(265, 258);
  for (const auto& r : rows) {
    for (int32_t screen : {265, 264}) {
      h_.key(kEscape);
      ASSERT_EQ(h_.screen(), 258);
      enter(screen, r.prev);
      EXPECT_EQ(menu_focus(screen), screen == 265 ? r.six : r.seven)
          << "screen " << screen << " from " << r.prev;
      // The focused item shows its focus picture.
      auto items = kvo::ui::mainmenu_items(screen);
      const int32_t f = menu_focus(screen);
      ASSERT_GE(f, 0);
      gdk_threads_enter();
      EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(items[f].image)), items[f].focus_pixbuf);
      gdk_threads_leave();
    }
  }
}

TEST_F(MenuScreens, MainMenuReturnAndBackKeys) {
  const int32_t six_targets[] = {266, 268, 269, 270, 274, 280};
  const int32_t seven_targets[] = {266, 267, 268, 269, 270, 274, 280};
  start(265);
  for (int32_t screen : {265, 264}) {
    const int32_t n = screen == 265 ? 6 : 7;
    for (int32_t i = 0; i < n; ++i) {
      h_.key(kEscape);
      enter(screen, 258);
      auto items = kvo::ui::mainmenu_items(screen);
      gdk_threads_enter();
      kvo::ui::menu_set_focus(items.data(), static_cast<uint32_t>(items.size()), i, 2, 0, true);
      gdk_threads_leave();
      h_.key(kReturn);
      EXPECT_EQ(h_.screen(), screen == 265 ? six_targets[i] : seven_targets[i])
          << screen << " item " << i;
      EXPECT_EQ(kvo::ui::mainmenu_frame().fixed(), nullptr);
      kvo_gui_screen_set_current(258, screen);
    }
  }
  // Return with no focused item keeps the menu.
  enter(265, 258);
  auto items = kvo::ui::mainmenu_items(265);
  kvo_gui_menu_clear_focus_all(items.data(), 6);
  h_.key(kReturn);
  EXPECT_EQ(h_.screen(), 265);
  // Back keys leave to the player with keys blocked.
  for (int32_t key : {int32_t{'m'}, int32_t{'r'}, kEscape, kF4, int32_t{KVO_GUI_EVENT_GO_PLAYER}}) {
    kvo_gui_set_key_block(0);
    enter(265, 258);
    h_.post(key);
    h_.turn();
    EXPECT_EQ(h_.screen(), 258) << key;
    EXPECT_EQ(kvo_gui_get_key_block(), 0) << "the frame clears the block when the window is gone";
  }
}

TEST_F(MenuScreens, InformationFocusAndLeaving) {
  start(274, 265);
  auto entries = kvo::ui::information_entries();
  EXPECT_EQ(kvo_gui_txt_get_focus_index(entries.data(), 3), 0);
  h_.key(kUp);
  EXPECT_EQ(kvo_gui_txt_get_focus_index(entries.data(), 3), 2);
  h_.key(kDown);
  h_.key(kDown);
  EXPECT_EQ(kvo_gui_txt_get_focus_index(entries.data(), 3), 1);
  // Return on GPL License posts 279, which opens it one event later.
  h_.post(kReturn);
  h_.turn();
  EXPECT_EQ(h_.screen(), 274);
  h_.turn();
  EXPECT_EQ(h_.screen(), 279);
  h_.turn();  // the first event after a change builds the screen
  h_.key(kEscape);
  EXPECT_EQ(h_.screen(), 274);
  h_.turn();
  EXPECT_EQ(kvo_gui_txt_get_focus_index(entries.data(), 3), 1) << "back from the licence viewer";
  // To the system information and back.
  h_.key(kUp);
  h_.post(kReturn);
  h_.turn();
  h_.turn();
  EXPECT_EQ(h_.screen(), 278);
  h_.turn();
  h_.key('m');
  EXPECT_EQ(h_.screen(), 274);
  h_.turn();
  EXPECT_EQ(kvo_gui_txt_get_focus_index(entries.data(), 3), 0)
      << "back from the system information";
  // CANCEL reaches the main menu through the posted GO_PLAYER.
  h_.key(kUp);
  EXPECT_EQ(kvo_gui_txt_get_focus_index(entries.data(), 3), 2);
  h_.post(kReturn);
  h_.turn();
  EXPECT_EQ(h_.screen(), 274);
  h_.turn();
  EXPECT_EQ(h_.screen(), 265);
  h_.turn();
  EXPECT_EQ(menu_focus(265), 4) << "back from the information menu";
}

TEST_F(MenuScreens, SystemInformationShowsTheModelOnEveryLine) {
  // The versions the start-up read from the command line are not what the
  // lines show: each line shows the model identification.
  std::ofstream(kvo::test::prepare_path("/proc/cmdline"))
      << "console=ttyS0 [KE_VER:3.0.8-kvo+] [LK_VER:LK1.2.4] quiet\n";
  start(278, 274);
  auto values = kvo::ui::sysinfo_values();
  EXPECT_EQ(label_text(values[0].label), KVO_SETTING_MODEL_NAME);
  EXPECT_EQ(label_text(values[1].label), KVO_SETTING_MODEL_NAME);
  EXPECT_EQ(label_text(values[2].label), KVO_SETTING_MODEL_NAME);
  EXPECT_EQ(label_text(values[0].label), KVO_ISDBT_Setting_GetModelName());
  EXPECT_EQ(label_text(values[1].label), KVO_ISDBT_Setting_GetModelName2());
  EXPECT_EQ(label_text(values[2].label), KVO_ISDBT_Setting_GetModelName3());
  // Up and Down do nothing; Return leaves one event later than Escape.
  h_.key(kUp);
  h_.key(kDown);
  EXPECT_EQ(h_.screen(), 278);
  h_.post(kReturn);
  h_.turn();
  EXPECT_EQ(h_.screen(), 278);
  h_.turn();
  EXPECT_EQ(h_.screen(), 274);
}

std::string view_text() {
  gdk_threads_enter();
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(kvo::ui::license_view()));
  GtkTextIter s, e;
  gtk_text_buffer_get_bounds(b, &s, &e);
  gchar* t = gtk_text_buffer_get_text(b, &s, &e, FALSE);
  std::string out = t;
  g_free(t);
  gdk_threads_leave();
  return out;
}

// The first text line's distance above the view's top edge, in pixels.
double view_top() {
  gdk_threads_enter();
  GtkWidget* scrolled = gtk_widget_get_parent(kvo::ui::license_view());
  const double top =
      gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled)));
  gdk_threads_leave();
  return top;
}

TEST_F(MenuScreens, LicenceViewerShowsTheFileAndScrolls) {
  std::string text;
  for (int i = 0; i < 80; ++i)
    text += "Line " + std::to_string(i) + " \xE6\x97\xA5\xE6\x9C\xAC of the licence text\n";
  std::ofstream(kvo::test::prepare_path("/kvo_gtk/etc/gpl.txt")) << text;
  start(279, 274);
  ASSERT_NE(kvo::ui::license_view(), nullptr);
  EXPECT_EQ(view_text(), text);
  // The view opens at the top with the cursor on the first line. Down
  // scrolls: the first press walks the cursor to the bottom of the view,
  // each next press moves the text one line on; Up brings it back.
  h_.run_for(200);
  EXPECT_EQ(view_top(), 0.0);
  const int first = kvo_gui_vidirizoz_license_scroll(1);
  EXPECT_GT(first, 1);
  EXPECT_LT(first, 51);
  double top = view_top();
  EXPECT_GT(top, 0.0);
  double line = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(kvo_gui_vidirizoz_license_scroll(1), 1) << "press " << i;
    const double now = view_top();
    EXPECT_GT(now, top) << "press " << i;
    if (i == 0) line = now - top;
    EXPECT_DOUBLE_EQ(now - top, line) << "press " << i << ": one line each";
    top = now;
  }
  EXPECT_GT(line, 10.0);
  EXPECT_LT(line, 40.0);
  // A change of direction shows a new line on its first press too, both
  // ways and again after a second turn.
  for (int turn = 0; turn < 2; ++turn) {
    EXPECT_GT(kvo_gui_vidirizoz_license_scroll(0), 1) << "turn " << turn;
    const double up = view_top();
    EXPECT_GE(top - up, line) << "first Up after Down, turn " << turn;
    EXPECT_EQ(kvo_gui_vidirizoz_license_scroll(0), 1) << "turn " << turn;
    EXPECT_DOUBLE_EQ(up - view_top(), line) << "next Up, turn " << turn;
    top = view_top();
    kvo_gui_vidirizoz_license_scroll(1);
    const double down = view_top();
    EXPECT_GE(down - top, line) << "first Down after Up, turn " << turn;
    EXPECT_EQ(kvo_gui_vidirizoz_license_scroll(1), 1) << "turn " << turn;
    EXPECT_DOUBLE_EQ(view_top() - down, line) << "next Down, turn " << turn;
    top = view_top();
  }
  // Down through to the end: there it gives up after 51 moves.
  int moves = 0;
  for (int i = 0; i < 100 && (moves = kvo_gui_vidirizoz_license_scroll(1)) < 51; ++i) {}
  EXPECT_EQ(moves, 51);
  const double bottom = view_top();
  EXPECT_GT(bottom, top);
  h_.key(kUp);
  EXPECT_LE(view_top(), bottom - line) << "the first Up at the end";
  for (int i = 0; i < 100 && view_top() > 0; ++i) kvo_gui_vidirizoz_license_scroll(0);
  EXPECT_EQ(view_top(), 0.0);
  h_.key(kReturn);
  h_.turn();
  EXPECT_EQ(h_.screen(), 274);
  EXPECT_EQ(kvo::ui::license_view(), nullptr);
}

TEST_F(MenuScreens, LicenceViewerWithoutAFile) {
  start(279, 274);
  const std::string text = view_text();
  EXPECT_EQ(text.find("(0) There isn't a license file in this directory \n"), 0u);
  EXPECT_NE(text.find("(29) There isn't"), std::string::npos);
  EXPECT_EQ(text.find("(30)"), std::string::npos);
}

// The project's licence, written for a page of about 75 columns, in the view
// of about 55: a paragraph goes on line after line of the view, each as full
// as its words allow, rather than each line of the file breaking into a long
// piece and a stub. Within a paragraph only its last line of the text may
// take more than one line of the view.
TEST_F(MenuScreens, LicenceViewerWrapsParagraphsAtWords) {
  std::ifstream in(std::string(KVO_SOURCE_DIR) + "/framework/ui/licence.txt", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());
  std::ofstream(kvo::test::prepare_path("/kvo_gtk/etc/gpl.txt")) << file;
  start(279, 274);
  ASSERT_NE(kvo::ui::license_view(), nullptr);
  h_.run_for(300);
  gdk_threads_enter();
  GtkTextView* view = GTK_TEXT_VIEW(kvo::ui::license_view());
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  const int lines = gtk_text_buffer_get_line_count(buffer);
  auto text_of = [&](int line) {
    GtkTextIter a, b;
    gtk_text_buffer_get_iter_at_line(buffer, &a, line);
    b = a;
    if (!gtk_text_iter_ends_line(&b)) gtk_text_iter_forward_to_line_end(&b);
    gchar* t = gtk_text_iter_get_text(&a, &b);
    std::string out = t;
    g_free(t);
    return out;
  };
  // Lines of the view a line of the text takes.
  auto view_lines = [&](int line) {
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line(buffer, &at, line);
    int n = 1;
    while (gtk_text_view_forward_display_line(view, &at) && gtk_text_iter_get_line(&at) == line &&
           !gtk_text_iter_ends_line(&at))
      ++n;
    return n;
  };
  int wrapped = 0;
  for (int line = 0; line + 1 < lines; ++line) {
    const std::string here = text_of(line), next = text_of(line + 1);
    const int taken = view_lines(line);
    if (taken > 1) ++wrapped;
    if (!here.empty() && !next.empty()) {
      EXPECT_EQ(taken, 1) << "a line of a paragraph breaks in the view: " << here;
    }
  }
  gdk_threads_leave();
  EXPECT_GT(wrapped, 2) << "the paragraphs are wrapped by the view";
}

// Three walks over the menus leave no widget, pixbuf or wrapper block behind.
TEST_F(MenuScreens, WalksLeaveNothingBehind) {
  std::ofstream(kvo::test::prepare_path("/kvo_gtk/etc/gpl.txt")) << "text\n";
  start(265, 258);
  h_.key(kEscape);
  const size_t blocks = KVO_mem_outstanding();
  for (int walk = 0; walk < 3; ++walk) {
    enter(265, 258);
    h_.key(kDown);
    h_.key(kRight);
    h_.key(kReturn);  // 274
    h_.turn();
    ASSERT_EQ(h_.screen(), 274);
    h_.post(kReturn);  // 278
    h_.run_until([&] { return h_.screen() == 278; });
    h_.turn();
    h_.key(kEscape);  // 274
    h_.turn();
    h_.key(kDown);
    h_.post(kReturn);  // 279
    h_.run_until([&] { return h_.screen() == 279; });
    h_.turn();
    h_.key(kEscape);  // 274
    h_.turn();
    h_.key(kF4);  // 265
    h_.turn();
    h_.key(kEscape);  // 258
    ASSERT_EQ(h_.screen(), 258);
  }
  EXPECT_EQ(KVO_mem_outstanding(), blocks);
  gdk_threads_enter();
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(kvo_gui_get_main_window())), nullptr);
  for (int32_t screen : {265, 264})
    for (const auto& it : kvo::ui::mainmenu_items(screen)) {
      EXPECT_EQ(it.image, nullptr);
      EXPECT_EQ(it.label, nullptr);
      EXPECT_EQ(it.normal_pixbuf, nullptr);
      EXPECT_EQ(it.focus_pixbuf, nullptr);
    }
  for (const auto& it : kvo::ui::information_entries()) EXPECT_EQ(it.label, nullptr);
  for (const auto& it : kvo::ui::sysinfo_values()) EXPECT_EQ(it.label, nullptr);
  gdk_threads_leave();
  EXPECT_EQ(kvo::ui::license_view(), nullptr);
}

}  // namespace
