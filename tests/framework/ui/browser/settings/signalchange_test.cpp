// Audio and caption selection screens (270 to 273, 281) in the screen harness:
// focus tables, leave targets, the commands of a choice, CANCEL and OK.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "framework/ui/browser/kvo_gui_vidirizoz_signalchange.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

using Words = std::vector<int32_t>;
constexpr int32_t kLeft = 0xff51, kUp = 0xff52, kRight = 0xff53, kDown = 0xff54, kReturn = 0xff0d,
                  kEscape = 0xff1b;

using kvo::test::file_word;

// Fixture shared by five screens whose item counts differ, so its focus helpers take the screen
// number and use the size of that screen's item list.
class AudioCaption : public ::testing::Test {
 protected:
  // Does not run a turn. The screen is built by the test's first turn, which leaves room to change
  // settings beforehand, as the CANCEL and language tests do.
  void start(int32_t screen, int32_t prev) {
    if (!h_.start(screen, prev)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
  }
  // Switches to a screen without restarting the harness: the key block is cleared, the turn builds
  // the screen, and the commands sent by then are thrown away.
  void enter(int32_t screen, int32_t prev) {
    kvo_gui_set_key_block(0);
    kvo_gui_screen_set_current(screen, prev);
    h_.turn();
    h_.commands(50);
  }
  static int32_t focus(int32_t screen) {
    auto items = kvo::ui::signalchange_items(screen);
    return kvo_gui_menu_get_focus_index(items.data(), static_cast<uint32_t>(items.size()));
  }
  static void focus_on(int32_t screen, int32_t i) {
    auto items = kvo::ui::signalchange_items(screen);
    gdk_threads_enter();
    kvo_gui_menu_set_focus_index(items.data(), static_cast<uint32_t>(items.size()), i);
    gdk_threads_leave();
  }
  // Keeps the order and repeats of the commands, both of which the expectations check. A command
  // without words is recorded with 0.
  std::vector<Words> sent() {
    std::vector<Words> out;
    for (const auto& c : h_.commands(200))
      out.push_back({c.code, c.words.empty() ? 0 : c.words[0]});
    return out;
  }
  // Leaves the shown screen with Escape (its window is destroyed).
  void leave() {
    kvo_gui_set_key_block(0);
    h_.key(kEscape);
    h_.commands(50);
  }
  kvo::test::ScreenHarness h_;
};

// The vectors hold, for the focused item, the item that the key leads to. On 270, Left on 0 wraps
// to 7 and Down on 0 goes to 3. Up and Down need not undo each other: Down on 2 also goes to 3,
// but Up on 3 goes to 0.
TEST_F(AudioCaption, FocusTables) {
  struct Screen {
    int32_t id, n;
    std::vector<int32_t> left, right, up, down;
  };
  const Screen screens[] = {
      {270,
       8,
       {7, 0, 1, 2, 3, 4, 5, 6},
       {1, 2, 3, 4, 5, 6, 7, 0},
       {6, 7, 0, 0, 1, 2, 3, 5},
       {3, 4, 3, 6, 7, 7, 7, 1}},
      {272, 5, {4, 0, 1, 2, 3}, {1, 2, 3, 4, 0}, {3, 4, 0, 0, 2}, {3, 4, 4, 0, 1}},
      {273, 5, {4, 0, 1, 2, 3}, {1, 2, 3, 4, 0}, {3, 4, 0, 0, 2}, {3, 4, 4, 0, 1}},
      {281, 4, {1, 0, 3, 2}, {1, 0, 3, 2}, {3, 2, 1, 0}, {3, 2, 1, 0}},
      {271, 4, {3, 0, 1, 2}, {1, 2, 3, 0}, {2, 3, 0, 1}, {2, 3, 1, 2}},
  };
  start(270, 265);
  h_.turn();
  for (const Screen& s : screens) {
    // The previous screen is left first so that its window is destroyed before the next one is
    // built. 258 and 265 are where Escape ends up, so there is nothing to leave then.
    if (h_.screen() != 258 && h_.screen() != 265) leave();
    enter(s.id, 265);
    for (int32_t i = 0; i < s.n; ++i)
      for (auto [key, want] : {std::pair{kLeft, s.left[i]},
                               {kRight, s.right[i]},
                               {kUp, s.up[i]},
                               {kDown, s.down[i]}}) {
        focus_on(s.id, i);
        h_.key(key);
        EXPECT_EQ(focus(s.id), want)
            << "screen " << s.id << " item " << i << " key " << std::hex << key;
      }
  }
}

// The target depends on screen, key and previous screen together. With 259 before them, Escape
// takes 272 to 258 but 273 to 265; CANCEL on 270 goes to 265 even when it was opened from 258.
TEST_F(AudioCaption, LeaveTargets) {
  const struct {
    int32_t screen, prev, key, target;
  } rows[] = {
      {270, 258, kEscape, 258}, {270, 265, kEscape, 265},
      {270, 258, kReturn, 265},  // CANCEL: main menu
      {272, 259, kEscape, 258}, {272, 265, 'm', 265},
      {272, 265, kReturn, 258}, {273, 258, 0xffc1, 258},
      {273, 259, kEscape, 265}, {271, 258, kEscape, 258},
      {281, 259, kEscape, 258}, {281, 265, kEscape, 265},
  };
  start(270, 258);
  for (const auto& r : rows) {
    enter(r.screen, r.prev);
    // CANCEL is the last item of the screens in the Return rows, so its index is the size less
    // one: 7 of 8 on 270, 4 of 5 on 272.
    if (r.key == kReturn)
      focus_on(r.screen, static_cast<int32_t>(kvo::ui::signalchange_items(r.screen).size()) - 1);
    h_.key(r.key);
    EXPECT_EQ(h_.screen(), r.target)
        << r.screen << " from " << r.prev << " key " << std::hex << r.key;
  }
}

TEST_F(AudioCaption, DualAudioSubAndOk) {
  start(272, 258);
  h_.turn();
  h_.commands(50);
  focus_on(272, 1);
  h_.key(kReturn);
  // The choice is sent at once, before OK, and 162 goes out both before and after 163. The whole
  // sequence is compared, so a dropped repeat would fail.
  EXPECT_EQ(sent(), (std::vector<Words>{{162, 1}, {163, 1}, {162, 1}}));
  focus_on(272, 3);
  h_.key(kReturn);
  EXPECT_EQ(sent(), (std::vector<Words>{{162, 1}, {162, 1}}));
  // Read before the next turn: the file is written while OK is being handled, and the screen
  // changes afterwards.
  EXPECT_EQ(file_word(4), 1);
  EXPECT_EQ(file_word(8), 1);
  h_.turn();
  EXPECT_EQ(h_.screen(), 258) << "GO_PLAYER from the player";
}

TEST_F(AudioCaption, CaptionOffThenCancel) {
  start(273, 265);
  // Set between start and the first turn, so that the screen is built with these values and CANCEL
  // has known ones to send again.
  KVO_ISDBT_Setting_SetCaptionLang(0);
  KVO_ISDBT_Setting_SetField0C(0);
  h_.turn();
  h_.commands(50);
  focus_on(273, 2);
  h_.key(kReturn);
  EXPECT_EQ(sent(), (std::vector<Words>{{154, 0}}));
  focus_on(273, 4);
  h_.key(kReturn);
  // Command 154 carries the stored caption language plus one, since 0 means captions off. The
  // stored 0 is therefore sent as 1 here, and a stored 1 goes out as 2 in the test below.
  EXPECT_EQ(sent(), (std::vector<Words>{{162, 0}, {163, 0}, {154, 1}, {155, 1}}));
  EXPECT_EQ(h_.screen(), 258);
  EXPECT_EQ(KVO_ISDBT_Setting_GetCaptionLang(), 0);
}

// CANCEL on the signal change screen sends the stored values again: audio
// mode, caption language, audio track, then the caption language once more
// and the superimposed text.
TEST_F(AudioCaption, SignalChangeCancelSendsTheStoredValues) {
  start(270, 265);
  KVO_ISDBT_Setting_SetField04(1);
  KVO_ISDBT_Setting_SetCaptionLang(1);
  KVO_ISDBT_Setting_SetField0C(0);
  // Builds the screen after the three settings are in place; the commands of the build are then
  // discarded so that those of CANCEL stand alone.
  h_.turn();
  h_.commands(50);
  focus_on(270, 7);
  h_.key(kReturn);
  EXPECT_EQ(sent(), (std::vector<Words>{{163, 1}, {154, 2}, {162, 1}, {154, 2}, {155, 1}}));
  EXPECT_EQ(h_.screen(), 265);
}

TEST_F(AudioCaption, LanguageJapaneseAndOk) {
  start(281, 258);
  KVO_ISDBT_Setting_SetLanguage(0);
  h_.turn();
  h_.commands(50);
  EXPECT_EQ(focus(281), 0);
  focus_on(281, 1);
  h_.key(kReturn);
  focus_on(281, 2);
  h_.post(kReturn);
  h_.turn();  // OK leaves at once (the player is not built yet)
  // Neither choosing a language nor OK sends a command; the change shows in the file alone, as
  // word 72 going to 1.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(file_word(72), 1);
  EXPECT_EQ(h_.screen(), 258);
}

TEST_F(AudioCaption, OkWithoutAChangeWritesAndLeaves) {
  start(270, 265);
  h_.turn();
  const std::string before = kvo::test::read_file(KVO_SETTING_FILE_PATH);
  // With the file emptied, a write of unchanged settings becomes visible: the size returns to its
  // earlier value only if OK wrote the file again.
  kvo::test::write_file(KVO_SETTING_FILE_PATH, "");  // any write shows
  focus_on(270, 6);
  h_.key(kReturn);
  EXPECT_EQ(kvo::test::read_file(KVO_SETTING_FILE_PATH).size(), before.size());
  // Here OK leaves one turn later, unlike on 281, where the turn that handles Return also changes
  // the screen.
  h_.turn();
  EXPECT_EQ(h_.screen(), 265);
}

}  // namespace
