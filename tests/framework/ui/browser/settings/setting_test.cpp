// The setting screen (280) in the screen harness: focus table, entry focus,
// relabelling, CANCEL and OK, the volume on the Full/1Seg row, entries.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "framework/ui/browser/kvo_gui_vidirizoz_setting.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

using namespace kvo::test::keys;

using kvo::test::file_word;

std::string label(GtkWidget* l) {
  gdk_threads_enter();
  std::string t = l ? gtk_label_get_text(GTK_LABEL(l)) : "<none>";
  gdk_threads_leave();
  return t;
}

// Fixture for screen 280. Tests read its items straight from the screen module and the stored
// values from the file, so a change on display and a change on disk can be told apart.
class SettingScreen : public ::testing::Test {
 protected:
  // Language and volume are written to the file before the screen is built, which gives later file
  // checks a known starting point.
  void start(int32_t prev, int32_t language = 1, int32_t volume = 50) {
    if (!h_.start(280, prev)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
    KVO_ISDBT_Setting_SetLanguage(language);
    KVO_ISDBT_Setting_SetVolume(volume);
    ASSERT_EQ(KVO_ISDBT_Setting_Write(), 0);
    h_.turn();
  }
  static int32_t focus() {
    auto items = kvo::ui::setting_items();
    return kvo_gui_menu_get_focus_index(items.data(), static_cast<uint32_t>(items.size()));
  }
  static void focus_on(int32_t i) {
    auto items = kvo::ui::setting_items();
    gdk_threads_enter();
    kvo_gui_menu_set_focus_index(items.data(), static_cast<uint32_t>(items.size()), i);
    gdk_threads_leave();
  }
  // Leaves the shown screen (another screen is left unbuilt) and enters 280 from `prev`.
  void reenter(int32_t prev) {
    // Escape takes down a built 280 before it is entered again. The key block is cleared after the
    // switch because opening an entry leaves it at 1.
    if (h_.screen() == 280) h_.key(kEscape);
    kvo_gui_screen_set_current(280, prev);
    kvo_gui_set_key_block(0);
    h_.turn();
  }
  kvo::test::ScreenHarness h_;
};

TEST_F(SettingScreen, FocusTableAndEntryFocus) {
  start(265);
  EXPECT_EQ(focus(), 1) << "language 1: 日本語";
  // Arrays are indexed by the focused item. Up and Down are not mirror images: Down on 0 goes to
  // 2, but Up on 2 goes to 1.
  const int32_t up[] = {6, 5, 1, 2, 3, 4, 4}, down[] = {2, 2, 3, 4, 5, 1, 0},
                left[] = {1, 0, 2, 3, 4, 6, 5}, right[] = {1, 0, 2, 3, 4, 6, 5};
  for (int32_t i = 0; i < 7; ++i) {
    for (auto [key, want] :
         {std::pair{kUp, up[i]}, {kDown, down[i]}, {kLeft, left[i]}, {kRight, right[i]}}) {
      // The focus is set anew before a key, since the previous key has moved it.
      focus_on(i);
      h_.key(key);
      EXPECT_EQ(focus(), want) << "item " << i << " key " << std::hex << key;
    }
  }
  // Coming back from 284 or 288 focuses the item that opens that screen, 2 or 4. Coming back from
  // 267 does not focus its item 3; the focus falls on the language item, here 1.
  const struct { int32_t prev, focus; } entries[] = {{284, 2}, {288, 4}, {267, 1}, {265, 1}};
  for (const auto& e : entries) {
    reenter(e.prev);
    EXPECT_EQ(focus(), e.focus) << "from " << e.prev;
  }
}

TEST_F(SettingScreen, EnglishRelabelsAtOnceAndCancelKeepsTheStoredLanguage) {
  start(265, 1);
  auto items = kvo::ui::setting_items();
  EXPECT_EQ(label(items[3].label), "決定");
  EXPECT_EQ(label(items[6].label), get_isdbt_text_data(1, 27));
  focus_on(0);
  // Return on a language relabels the shown screen at once, but the choice is not stored: after
  // CANCEL both the file and the setting in memory still hold 1.
  h_.key(kReturn);
  EXPECT_EQ(label(kvo::ui::setting_title()->label), "Setting");
  EXPECT_EQ(label(kvo::ui::setting_captions()[0].label), "Language Setting");
  EXPECT_EQ(label(items[0].label), "English");
  EXPECT_EQ(label(items[3].label), "OK");
  EXPECT_EQ(label(items[6].label), "CANCEL");
  EXPECT_EQ(kvo_gui_radio_index, 0);
  focus_on(6);
  h_.key(kReturn);
  EXPECT_EQ(h_.screen(), 265);
  EXPECT_EQ(file_word(72), 1);
  EXPECT_EQ(KVO_ISDBT_Setting_GetLanguage(), 1);
}

TEST_F(SettingScreen, OkStoresTheLanguage) {
  start(265, 1);
  focus_on(0);
  h_.key(kReturn);
  focus_on(5);
  h_.key(kReturn);
  h_.turn();
  EXPECT_EQ(h_.screen(), 265) << "through the posted GO_PLAYER";
  EXPECT_EQ(file_word(72), 0);
}

// One key press moves the volume by 5, and a step that would leave 0 to 100 is dropped: 95 goes to
// 100, while 3 with '-' and 100 with '=' send nothing. The file must hold the start value in those
// rows too, though the loop itself calls no Write.
TEST_F(SettingScreen, VolumeOnTheFullOneSegRow) {
  const struct {
    int32_t start, key;
    std::vector<int32_t> sent;
    int32_t stored;
  } rows[] = {{3, '-', {}, 3}, {95, '=', {100}, 100}, {100, '=', {}, 100}, {50, '-', {45}, 45}};
  start(265);
  for (const auto& r : rows) {
    KVO_ISDBT_Setting_SetVolume(r.start);
    reenter(265);
    // Discards commands caused by entering the screen, so that the next read holds those of the
    // key alone.
    h_.commands(50);
    focus_on(3);
    h_.key(r.key);
    std::vector<int32_t> sent;
    for (const auto& c : h_.commands(150)) {
      EXPECT_EQ(c.code, 164);
      // A missing word is recorded as -1, because 0 could be taken for a volume.
      sent.push_back(c.words.empty() ? -1 : c.words[0]);
    }
    EXPECT_EQ(sent, r.sent) << "from " << r.start;
    EXPECT_EQ(file_word(40), r.stored) << "from " << r.start;
    EXPECT_EQ(label(kvo::ui::setting_items()[3].label), std::to_string(r.stored));
  }
  // '-' on another item does nothing.
  focus_on(2);
  h_.key('-');
  EXPECT_TRUE(h_.commands(100).empty());
}

TEST_F(SettingScreen, EntriesOpenOneEventLater) {
  const struct { int32_t item, screen; } rows[] = {{2, 284}, {3, 267}, {4, 288}};
  start(265);
  for (const auto& r : rows) {
    reenter(265);
    focus_on(r.item);
    // Posted and turned by hand so that the state between two events can be seen. The first turn
    // handles Return, which blocks keys and keeps 280 shown; the second opens the target.
    h_.post(kReturn);
    h_.turn();
    EXPECT_EQ(h_.screen(), 280);
    EXPECT_EQ(kvo_gui_get_key_block(), 1);
    h_.turn();
    EXPECT_EQ(h_.screen(), r.screen) << "item " << r.item;
  }
}

}  // namespace
