// The area-code setting screen: the stored prefecture focused, column moves,
// confirming a prefecture from the scan menu.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/ui/browser/kvo_gui_vidirizoz_areacode.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_setting_areacode.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

using namespace kvo::test::keys;

std::vector<std::string> texts(std::span<kvo_gui_txt_item_t> items) {
  std::vector<std::string> out;
  gdk_threads_enter();
  for (auto& it : items)
    out.push_back(it.label ? gtk_label_get_text(GTK_LABEL(it.label)) : "(none)");
  gdk_threads_leave();
  return out;
}

int32_t focus(std::span<kvo_gui_txt_item_t> items) {
  return kvo_gui_txt_get_focus_index(items.data(), static_cast<uint32_t>(items.size()));
}

using kvo::test::file_word;

class AreaCodeSetting : public ::testing::Test {
 protected:
  bool start(int32_t prev, int32_t area) {
    if (!h_.start(276, prev)) {
      if (h_.error().find("X display") != std::string::npos)
        skip_ = h_.error();
      else
        ADD_FAILURE() << h_.error();
      return false;
    }
    KVO_ISDBT_Setting_SetLanguage(0);
    KVO_ISDBT_Setting_SetAreaIndex(area);
    h_.turn();
    return true;
  }
  kvo::test::ScreenHarness h_;
  std::string skip_;
};

TEST_F(AreaCodeSetting, StoredPrefectureAndConfirmFromTheScanMenu) {
  if (!start(268, 13)) {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    return;
  }
  auto wide = kvo::ui::setting_areacode_wide_areas();
  auto pref = kvo::ui::setting_areacode_prefectures();
  const int32_t kantou = focus(wide);
  EXPECT_EQ(texts(wide)[kantou], "Kantou");
  const auto names = texts(pref);
  EXPECT_EQ(names[focus(pref)], "Tokyo");
  EXPECT_EQ(names[1], "TokyoCity");
  int filled = 0;
  for (const auto& n : names) filled += n.empty() ? 0 : 1;
  EXPECT_EQ(filled, 8) << "Kantou's eight prefectures";
  EXPECT_EQ(kvo::ui::setting_areacode_column(), 1);
  for (int i = 0; i < 5; ++i) h_.key(kDown);
  EXPECT_EQ(texts(pref)[focus(pref)], "Chiba");
  h_.commands(0);
  h_.key(kReturn);
  EXPECT_EQ(h_.screen(), 261);
  EXPECT_EQ(file_word(4 + 0x48), 17) << "area index of Chiba";
  auto got = h_.commands();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().code, 174);
  EXPECT_EQ(got.back().words.at(0), 27) << "Chiba's region id";
}

TEST_F(AreaCodeSetting, ColumnsAndLeaving) {
  if (!start(268, 13)) {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    return;
  }
  auto wide = kvo::ui::setting_areacode_wide_areas();
  auto pref = kvo::ui::setting_areacode_prefectures();
  // Escape in the prefecture column stays and moves to the wide areas.
  h_.key(kEscape);
  EXPECT_EQ(h_.screen(), 276);
  EXPECT_EQ(kvo::ui::setting_areacode_column(), 0);
  EXPECT_EQ(focus(pref), -1);
  // Up from the first wide area wraps to the last and lists its prefectures,
  // empty slots empty.
  while (focus(wide) != 0) h_.key(kUp);
  h_.key(kUp);
  EXPECT_EQ(focus(wide), 8);
  const auto names = texts(pref);
  for (int32_t k = 0; k < 9; ++k) {
    const int32_t row = WideAreaPrefectureGrid[8][k];
    EXPECT_EQ(names[k], row < 0 ? "" : kvo_gui_vidirizoz_areacode_get_prefecture_name(0, row)) << k;
  }
  // Return enters the prefectures at slot 0; Up on slot 0 goes to the last filled slot.
  h_.key(kReturn);
  EXPECT_EQ(focus(pref), 0);
  h_.key(kUp);
  EXPECT_EQ(focus(pref), kvo_gui_vidirizoz_areacode_get_prefecture_count(8));
  h_.key(kDown);
  EXPECT_EQ(focus(pref), 0);
  // Two Escapes leave to the scan menu.
  h_.key(kEscape);
  h_.key(kEscape);
  EXPECT_EQ(h_.screen(), 268);
}

}  // namespace
