// The confirmation screen left alone: after ten seconds the resolution
// screen opens and puts the stored resolution back.
#include "tests/framework/ui/browser/display/resolution_flow.h"

namespace kvo::test {
namespace {

TEST_F(DisplayScreens, TenSecondsWithoutAnswerRevert) {
  DISPLAY_START(287, 286, 1, 1);
  // As after a tried 1280x720: the output switched, the pending row 5.
  KVO_UI_ISDBT_Set_PrevOutputSize(1920, 1080);
  KVO_UI_ISDBT_Set_PendingResolutionIndex(5);
  KVO_ExtendDisplay_SetHdmiResolution(kvo_gui_resolution_index_to_mode(5));
  const std::string before = file();
  h_.turn();
  ASSERT_EQ(resizes().at(0), (std::vector<uint32_t>{3, 8, 0, 77, 45}));
  ASSERT_TRUE(h_.run_until([this] { return h_.screen() == 286; }, 12000));
  h_.turn();
  const auto sent = only(h_.commands(), 183);
  ASSERT_EQ(sent.size(), 2u);
  expect_resolution_command(sent[1], {1, 1920, 1080});
  const auto r = resizes();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (std::vector<uint32_t>{3, 24, 0, 117, 65}));
  EXPECT_EQ(cursor_row(), 5);
  EXPECT_EQ(marked_row(), 1);
  EXPECT_EQ(file(), before);
}

}  // namespace
}  // namespace kvo::test
