/*
 * Tests the pop-up from two sides. In process, the test body shows and closes it while the
 * fixture's thread runs the GTK main loop; show and close are called with the GDK lock released,
 * and live widgets are inspected with it held. From outside, kvo-uiwidgets runs a small script and
 * the pixels of its screenshots are checked. The pop-up window and its built-in item table belong
 * to the process, so they carry over from one in-process test to the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/framework/ui/popup/popup_fixture.h"
#include "tools/kvo-uiassets/asset_colour.h"

namespace {

using namespace std::chrono_literals;
using kvo::test::PopupTest;

// Counts watched objects that have not yet been disposed of, through GObject weak references. It
// passes its own address to the callbacks, so it must outlive the objects or see them destroyed
// first.
class WeakCount {
 public:
  void watch(gpointer o) {
    // Null is not counted, so the caller must check separately that a widget exists.
    if (!o) return;
    ++alive_;
    g_object_weak_ref(
        G_OBJECT(o), [](gpointer self, GObject*) { --static_cast<WeakCount*>(self)->alive_; },
        this);
  }
  int alive() const { return alive_; }

 private:
  int alive_ = 0;
};

TEST_F(PopupTest, ItemZeroHidesTwoSecondsAfterTheLastShow) {
  // Holds only if nothing in this process has shown the pop-up before, because the window stays
  // once it is made.
  EXPECT_EQ(kvo_gui_popup_exists(), 0);
  EXPECT_EQ(kvo_gui_popup_show_index(0), 1);
  EXPECT_EQ(kvo_gui_popup_exists(), 1);
  EXPECT_EQ(kvo_gui_popup_shown(), 1);
  // With shows at 0 and 1.5 s, the first deadline of 2 s is replaced by one at 3.5 s. The checks
  // fall at 2.5 s, still shown, and 3.9 s, hidden.
  std::this_thread::sleep_for(1500ms);
  kvo_gui_popup_show_index(0);          // restarts the 2 s
  std::this_thread::sleep_for(1000ms);  // 2.5 s after the first show
  EXPECT_EQ(kvo_gui_popup_shown(), 1);
  EXPECT_TRUE(window_visible());
  std::this_thread::sleep_for(1400ms);  // 2.4 s after the second
  EXPECT_EQ(kvo_gui_popup_shown(), 0);
  EXPECT_FALSE(window_visible()) << "hide also hides the window";
}

TEST_F(PopupTest, ShowCloseShowRebuildsAndLeavesNothing) {
  kvo_gui_menu_item_t* table = kvo_gui_popup_get_table();
  WeakCount objects;
  for (int round = 0; round < 3; ++round) {
    kvo_gui_popup_show_index(1);
    gdk_threads_enter();
    ASSERT_NE(table[1].image, nullptr);
    ASSERT_NE(table[1].label, nullptr);
    for (gpointer o :
         {gpointer(table[1].image), gpointer(table[1].label), gpointer(table[1].image_event_box),
          gpointer(table[1].label_event_box), gpointer(table[1].normal_pixbuf)})
      objects.watch(o);
    // Released before the sleep, since the loop thread needs the lock to run.
    gdk_threads_leave();
    // Only the first round waits, for 2.2 s, which is longer than the 2 s hide of item 0.
    std::this_thread::sleep_for(2200ms * (round == 0 ? 1 : 0));  // item 1 stays: no auto-hide
    EXPECT_EQ(kvo_gui_popup_shown(), 1);
    kvo_gui_popup_close();
    EXPECT_EQ(kvo_gui_popup_shown(), 0);
    gdk_threads_enter();
    EXPECT_EQ(table[1].image, nullptr);
    EXPECT_EQ(table[1].label, nullptr);
    gdk_threads_leave();
    // Close has to release the widgets and the picture before it returns, as nothing waits between
    // the two.
    EXPECT_EQ(objects.alive(), 0) << "round " << round;
  }
}

TEST_F(PopupTest, CloseWithNothingShownDoesNothing) {
  // The window, once made, stays for the process: a close with nothing shown
  // neither makes one nor takes one away (none in a process of its own).
  const int existed = kvo_gui_popup_exists();
  kvo_gui_popup_close();
  EXPECT_EQ(kvo_gui_popup_exists(), existed);
  kvo_gui_popup_show_index(2);
  kvo_gui_popup_close();
  // The second close finds nothing shown; the window still exists afterwards.
  kvo_gui_popup_close();
  EXPECT_EQ(kvo_gui_popup_shown(), 0);
  EXPECT_EQ(kvo_gui_popup_exists(), 1);
}

TEST_F(PopupTest, ShowingAnotherItemHidesTheShownOneFirst) {
  kvo_gui_menu_item_t* table = kvo_gui_popup_get_table();
  kvo_gui_popup_show_index(1);
  kvo_gui_popup_show_index(2);
  gdk_threads_enter();
  EXPECT_EQ(table[1].image, nullptr);
  EXPECT_NE(table[2].image, nullptr);
  gdk_threads_leave();
  // A caller's own table: its item is destroyed on hide, the built-in table untouched.
  kvo_gui_menu_item_t own[1] = {table[1]};
  // The copy is taken for its paths and geometry. Clearing the pointers keeps it from sharing
  // widgets or pictures with the built-in table.
  own[0].image = own[0].label = own[0].image_event_box = own[0].label_event_box = nullptr;
  own[0].normal_pixbuf = own[0].focus_pixbuf = nullptr;
  kvo_gui_popup_show(own, 0, 0, "given text");
  gdk_threads_enter();
  EXPECT_EQ(table[2].image, nullptr);
  ASSERT_NE(own[0].label, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(own[0].label)), "given text");
  gdk_threads_leave();
  kvo_gui_popup_close();
  // Close writes into the caller's array, so such a table must stay alive until its item is
  // hidden.
  EXPECT_EQ(own[0].label, nullptr);
}

// Screenshots through kvo-uiwidgets: the pop-up's item 1 over a main window
// with a label, and the main window again after close.
struct Shot {
  // Owned here and released in the destructor. It is null when the file cannot be loaded, so test
  // pb before calling colour or ink.
  GdkPixbuf* pb = nullptr;
  explicit Shot(const std::string& path) { pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr); }
  ~Shot() {
    if (pb) g_object_unref(pb);
  }
  // True when red, green and blue each lie within tol of the wanted value. The point must be
  // inside the picture.
  bool colour(int x, int y, int r, int g, int b, int tol = 2) const {
    const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) +
                      x * gdk_pixbuf_get_n_channels(pb);
    return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
  }
  // Counts the pixels in the rectangle that are more than 24 away from the background in some
  // channel, which is how drawn text is detected without comparing glyphs.
  int ink(int x0, int y0, int w, int h, int r, int g, int b) const {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) n += colour(x, y, r, g, b, 24) ? 0 : 1;
    return n;
  }
};

TEST(PopupShot, ItemOneOverTheMainWindowThenClosed) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
  const std::string root = kvo::test::root();
  ASSERT_EQ(std::system((std::string(KVO_BINARY_DIR) + "/tools/kvo-uiassets --flat " + root +
                         " " KVO_SOURCE_DIR "/framework/ui/ui-pictures.manifest >/dev/null")
                            .c_str()),
            0);
  const auto pic = kvo::uiassets::fill_colour("/kvo_gtk/share/img/isdbt_popup_no_signal.png");
  for (int lang : {0, 1}) {
    // The stream is a temporary, so the script is written out and closed before the tool reads it.
    // The order matters: one shot with item 1 up, then one after the close.
    std::ofstream(root + "/spec.txt") << "lang " << lang << "\n"
                                      << "text 26 300 400 0 0 150 50 30 0\n"
                                         "style 3 0\n"
                                         "popup 1\n"
                                         "shot "
                                      << root
                                      << "/shown.png\n"
                                         "popup-close\n"
                                         "shot "
                                      << root << "/closed.png\n";
    const std::string cmd = std::string(KVO_BINARY_DIR) + "/tools/kvo-uiwidgets --root " + root +
                            " " + root + "/spec.txt " + root + "/out.png";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "language " << lang;
    Shot shown(root + "/shown.png"), closed(root + "/closed.png");
    ASSERT_TRUE(shown.pb && closed.pb);
    // A 532x263 picture at (134, 109) spans x 134 to 665 and y 109 to 371, so this point and the
    // next lie just inside opposite corners.
    EXPECT_TRUE(shown.colour(140, 115, pic.r, pic.g, pic.b)) << "picture at (134, 109)";
    EXPECT_TRUE(shown.colour(660, 365, pic.r, pic.g, pic.b)) << "532x263";
    // The label box covers x 136 to 663 and y 300 to 339. The probes sit on its left edge and its
    // last pixel, and x 135 and 664 below are the first columns outside it.
    EXPECT_TRUE(shown.colour(136, 302, 100, 100, 100)) << "label box at (136, 300): palette 8";
    EXPECT_TRUE(shown.colour(663, 339, 100, 100, 100)) << "label box 528x40";
    // The band stays inside the panel: its edges in sight, black beyond.
    for (int x : {135, 664})
      EXPECT_TRUE(shown.colour(x, 320, pic.r, pic.g, pic.b)) << "panel at x " << x;
    for (int x : {2, 130, 670, 797})
      EXPECT_TRUE(shown.colour(x, 320, 0, 0, 0)) << "no band at x " << x << ", language " << lang;
    // More than 40 of the 21120 pixels must differ from the box colour, so an empty label fails.
    EXPECT_GT(shown.ink(136, 300, 528, 40, 100, 100, 100), 40) << "row 3 drawn, language " << lang;
    EXPECT_TRUE(shown.colour(302, 452, 0, 0, 0)) << "the pop-up covers the main window";
    EXPECT_TRUE(closed.colour(302, 402, 200, 200, 194)) << "the main window's label box again";
    EXPECT_GT(closed.ink(300, 400, 150, 50, 200, 200, 194), 30);
    EXPECT_TRUE(closed.colour(140, 115, 0, 0, 0));
  }
}

}  // namespace
