// Receiving setting (266) in the screen harness: the station search follows a
// choice at once; CANCEL sends the stored value again and leaves the file as
// it was; OK writes the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/kvo_memory.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_receiving.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"

namespace {

using Words = std::vector<int32_t>;

// Fixture that opens the receiving screen with a known stored search value and then checks it from
// three sides: the focused item, the commands sent and the bytes of the settings file.
class Receiving : public ::testing::Test {
 protected:
  // The search value goes into the settings and the file before the turn, because that turn builds
  // the screen and the entry focus follows the stored value: 0 opens on item 0, 1 on item 1.
  void start(int32_t search) {
    if (!h_.start(266, 265)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
    KVO_ISDBT_Setting_SetField38(search);
    ASSERT_EQ(KVO_ISDBT_Setting_Write(), 0);
    h_.turn();
  }
  static int32_t focus() {
    auto items = kvo::ui::receiving_items();
    return kvo_gui_menu_get_focus_index(items.data(), 6);
  }
  // Moves the focus directly, under the GDK lock, so that a test can press Return on an item
  // without depending on the arrow-key table.
  static void focus_on(int32_t i) {
    auto items = kvo::ui::receiving_items();
    gdk_threads_enter();
    kvo_gui_menu_set_focus_index(items.data(), 6, i);
    gdk_threads_leave();
  }
  // Reduces a command to its code and first word. A command without words also reads as 0, so
  // {150, 0} alone does not tell the two apart.
  std::vector<Words> sent() {
    std::vector<Words> out;
    for (const auto& c : h_.commands(200))
      out.push_back({c.code, c.words.empty() ? 0 : c.words[0]});
    return out;
  }
  static std::string file() { return kvo::test::read_file(KVO_SETTING_FILE_PATH); }
  // The path goes through the platform root, so the time belongs to the file under the test's
  // root. Callers compare seconds and nanoseconds, as two writes can fall within one second.
  static timespec mtime() {
    struct stat st {};
    stat(kvo::platform::path(KVO_SETTING_FILE_PATH).c_str(), &st);
    return st.st_mtim;
  }
  // Decodes a little-endian word: bytes 01 00 00 00 give 1. Going through uint8_t stops a byte of
  // 0x80 or more from being sign-extended over the others. The four bytes from `at` must lie
  // within `b`; the length is not checked here.
  static int32_t word(const std::string& b, size_t at) {
    return static_cast<int32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
                                static_cast<uint8_t>(b[at + 2]) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
  }
  kvo::test::ScreenHarness h_;
};

// The command word is the inverse of the stored value. Search ON is stored as 0 and sent as 1, so
// choosing OFF sends {150, 0} and CANCEL, going back to the stored 0, sends {150, 1}.
TEST_F(Receiving, OffThenCancelSendsTwiceAndLeavesTheFile) {
  start(0);
  EXPECT_EQ(focus(), 0) << "station search ON focused";
  const std::string before = file();
  const timespec t0 = mtime();
  h_.key(0xff53);  // Right: OFF
  h_.key(0xff0d);
  EXPECT_EQ(sent(), (std::vector<Words>{{150, 0}}));
  focus_on(5);
  h_.key(0xff0d);
  EXPECT_EQ(sent(), (std::vector<Words>{{150, 1}}));
  EXPECT_EQ(h_.screen(), 265);
  EXPECT_EQ(file(), before);
  // Equal contents would also result from rewriting the same bytes, so the modification time is
  // compared as well.
  const timespec t1 = mtime();
  EXPECT_TRUE(t0.tv_sec == t1.tv_sec && t0.tv_nsec == t1.tv_nsec) << "the file was not rewritten";
}

TEST_F(Receiving, OkWritesAndOffIsStored) {
  start(0);
  const timespec t0 = mtime();
  // Leaves a gap so that the rewrite gets a different time stamp even where the file system's
  // clock advances in coarse steps.
  usleep(20 * 1000);
  focus_on(4);
  h_.key(0xff0d);  // OK, nothing changed
  const timespec t1 = mtime();
  EXPECT_FALSE(t0.tv_sec == t1.tv_sec && t0.tv_nsec == t1.tv_nsec) << "OK writes the file";
  // OK leaves through a posted event, which needs one more turn; CANCEL in the test above has
  // already changed the screen when its key returns.
  h_.turn();
  EXPECT_EQ(h_.screen(), 265) << "through the posted GO_PLAYER";
  // Again: OFF and OK store 1 at offset 60.
  kvo_gui_set_key_block(0);
  kvo_gui_screen_set_current(266, 265);
  h_.turn();
  focus_on(1);
  h_.key(0xff0d);
  focus_on(4);
  h_.key(0xff0d);
  EXPECT_EQ(word(file(), 60), 1);
}

// Rows give the focused item, the key and the item expected next. Left on item 0 wraps to 5, and
// Right on 5 wraps back to 0.
TEST_F(Receiving, FocusMovesAndEntryFocus) {
  start(1);
  EXPECT_EQ(focus(), 1) << "opened with station search OFF";
  const struct {
    int32_t from, key, to;
  } rows[] = {{0, 0xff51, 5}, {5, 0xff54, 1}, {0, 0xff54, 2},
              {3, 0xff52, 1}, {5, 0xff53, 0}, {2, 0xff53, 3}};
  for (const auto& r : rows) {
    focus_on(r.from);
    h_.key(r.key);
    EXPECT_EQ(focus(), r.to) << r.from << " " << std::hex << r.key;
  }
}

// Both screens of the module pair run their own named frame operations: the
// container's signals reach the module's callbacks, and the set-done timer's
// callback posts one time-out and asks to run no more.
TEST_F(Receiving, NamedFrameCallbacksOfReceivingAndSegmentChange) {
  start(1);
  // Matches by callback address alone, so it shows that the function is connected to the widget
  // but not to which signal. A result of 0 means that no handler was found.
  auto connected = [](GtkWidget* w, gpointer callback) {
    return g_signal_handler_find(w, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, callback, nullptr) != 0;
  };
  GtkWidget* fixed = kvo_gui_get_screen_fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_TRUE(
      connected(fixed, reinterpret_cast<gpointer>(kvo_gui_vidirizoz_receiving_expose_callback)));
  EXPECT_TRUE(
      connected(fixed, reinterpret_cast<gpointer>(kvo_gui_vidirizoz_receiving_destroy_callback)));
  // Empties the event queue. An entry is a heap block that starts with the event code; popping
  // hands it over, so it is freed here.
  auto posted = [] {
    std::vector<int32_t> out;
    while (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) {
      out.push_back(*static_cast<int32_t*>(p));
      KVO_free(p);
    }
    return out;
  };
  // Drops events left from building the screen, so that the comparisons below see just what the
  // timer callbacks post.
  posted();
  EXPECT_EQ(kvo_gui_vidirizoz_receiving_setdone_check_timer_callback(nullptr), FALSE);
  EXPECT_EQ(posted(), std::vector<int32_t>{KVO_GUI_EVENT_WAIT_TIMEOUT});
  EXPECT_EQ(kvo_gui_vidirizoz_segchange_setdone_check_timer_callback(nullptr), FALSE);
  EXPECT_EQ(posted(), std::vector<int32_t>{KVO_GUI_EVENT_WAIT_TIMEOUT});

  // The segment screen: built and left through its named operations.
  h_.key(0xff1b);
  ASSERT_EQ(h_.screen(), 265);
  kvo_gui_screen_set_current(267, 265);
  h_.turn();
  // Fetched again because the earlier pointer belongs to the receiving screen's frame, which
  // Escape has left.
  fixed = kvo_gui_get_screen_fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_TRUE(
      connected(fixed, reinterpret_cast<gpointer>(kvo_gui_vidirizoz_segchange_expose_callback)));
  EXPECT_TRUE(
      connected(fixed, reinterpret_cast<gpointer>(kvo_gui_vidirizoz_segchange_destroy_callback)));
  EXPECT_EQ(kvo_gui_vidirizoz_segchange_setdone_check_event_process(0xff51), 3)
      << "a key waits while the set is not done";
  h_.post(KVO_GUI_EVENT_GO_PLAYER);
  h_.turn();
  // GO_PLAYER on the segment screen leads to 280, although the screen was entered with 265 as the
  // previous one.
  EXPECT_EQ(h_.screen(), 280) << "left through the named destroy";
}

}  // namespace
