// The full-seg/one-seg change screen (267) on the rig: reached from the player
// through the main menu and the setting screen with keys typed by xdotool,
// beside kvo-fakesvc --auto.
#include <cstring>

#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/framework/ui/browser/rig/rig_fixture.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

using namespace kvo::test::rig;

using kvo::test::file_word;

// The first command of `code` in `list`, or null.
const Cmd* find(const std::vector<Cmd>& list, int code) {
  for (const Cmd& c : list)
    if (c.code == code) return &c;
  return nullptr;
}

class SegChangeRig : public Rig {
 protected:
  // From the player: F4, the main menu's Setting item, its full-seg/one-seg
  // item; 267 is up when its opening 156 arrived.
  void open_segchange() {
    key("F4");
    ASSERT_TRUE(wait_colour(130, 100, "isdbt_main_setting_01_f_six.png"))
        << "the main menu, first item focused";
    for (const char* k : {"Down", "Right", "Right", "Return"}) key(k);
    ASSERT_TRUE(wait_colour(136, 87, "isdbt_main_setting_sub_bg_05.png"))
        << "the setting screen\n"
        << kvo::test::file_text(ui_log_);
    const size_t before = commands().size();
    for (const char* k : {"Down", "Down", "Return"}) key(k);
    ASSERT_TRUE(wait_colour(136, 133, "isdbt_main_setting_sub_bg_02.png"))
        << "the full-seg/one-seg screen";
    const auto got = wait_new(before, 1);
    const Cmd* open = find(got, 156);
    ASSERT_NE(open, nullptr) << describe(got);
    EXPECT_EQ(head(*open, 1), Words{1}) << "AUTO stored: dual channel on";
  }
};

// 011 with its one-seg partner 611: 1-seg tunes 611; CANCEL tunes 011 back and,
// once the service answered 120, leaves to the setting screen.
TEST_F(SegChangeRig, WithAPartnerOneSegTunesItAndCancelTunesBack) {
  RIG_START(
      [] {
        write_service(27, 0x0400, 1, 1, "A1", 0x100);
        write_service(27, 0x0588, 192, 1, "A 1seg", 0x181);
        dbtest::flush(27);
      },
      {});
  open_segchange();
  if (HasFatalFailure()) return;
  size_t before = commands().size();
  for (const char* k : {"Right", "Right", "Return"}) key(k);
  auto got = wait_new(before, 2);
  const Cmd* off = find(got, 156);
  ASSERT_NE(off, nullptr) << describe(got);
  EXPECT_EQ(head(*off, 1), Words{0});
  const Cmd* tune = find(got, 50);
  ASSERT_NE(tune, nullptr) << describe(got);
  EXPECT_EQ(head(*tune, 2), (Words{27, 0x0588}));
  // Keys stay blocked until the service's 120 has been handled.
  std::this_thread::sleep_for(1000ms);
  before = commands().size();
  for (const char* k : {"Down", "Return"}) key(k);  // CANCEL
  got = wait_new(before, 1, 8000ms);
  tune = find(got, 50);
  ASSERT_NE(tune, nullptr) << describe(got);
  EXPECT_EQ(head(*tune, 2), (Words{27, 0x0400}));
  EXPECT_TRUE(wait_colour(136, 87, "isdbt_main_setting_sub_bg_05.png"))
      << "back on the setting screen";
  EXPECT_EQ(file_word(48), 0) << "CANCEL keeps AUTO";
}

// 021 without a partner: 1-seg stops play (156 [0], 7); OK stores one-seg
// only (2 at offset 48) and leaves to the setting screen.
TEST_F(SegChangeRig, WithoutAPartnerOneSegStopsAndOkStoresIt) {
  RIG_START(
      [] {
        write_service(21, 0x0800, 1, 2, "B", 0x200);
        dbtest::flush(21);
      },
      {});
  open_segchange();
  if (HasFatalFailure()) return;
  size_t before = commands().size();
  for (const char* k : {"Right", "Right", "Return"}) key(k);
  auto got = wait_new(before, 2);
  ASSERT_GE(got.size(), 2u) << describe(got);
  EXPECT_EQ(got[0].code, 156);
  EXPECT_EQ(head(got[0], 1), Words{0});
  EXPECT_EQ(got[1].code, 7) << describe(got);
  EXPECT_EQ(find(got, 50), nullptr) << describe(got);
  std::this_thread::sleep_for(1000ms);
  for (const char* k : {"Down", "Left", "Return"}) key(k);  // OK
  EXPECT_TRUE(wait_colour(136, 87, "isdbt_main_setting_sub_bg_05.png"))
      << "back on the setting screen";
  EXPECT_EQ(file_word(48), 2) << "one-seg only stored";
}

}  // namespace
