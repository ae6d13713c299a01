// The EPG list's 7 s guard on the rig: F6 from the player asks for the
// schedule; with kvo-fakesvc --silent 149 no answer comes and the list gives
// up, back to the player, 7 s after asking.
#include "tests/framework/ui/browser/rig/rig_fixture.h"

namespace {

using namespace kvo::test::rig;

class EpgGuardRig : public Rig {};

TEST_F(EpgGuardRig, EpgListWithoutAnswerReturnsToThePlayerAfterSevenSeconds) {
  RIG_START(
      [] {
        write_service(21, 0x0800, 1, 2, "B", 0x200);
        dbtest::flush(21);
      },
      {"--silent", "149"});
  const size_t before = commands().size();
  key("F6");
  auto got = wait_new(before, 3);
  ASSERT_GE(got.size(), 3u) << describe(got);
  EXPECT_EQ(got[0].code, 177);
  EXPECT_EQ(head(got[0], 1), Words{1});
  EXPECT_EQ(got[1].code, 153);
  EXPECT_EQ(got[2].code, 149) << describe(got);
  EXPECT_EQ(head(got[2], 4), (Words{0, 21, 0x0800, 3}));
  const long asked = got[2].ms;
  // Back on the player: its first draw after the list ends with 177 [0].
  ASSERT_TRUE(wait_for(
      [&](const std::vector<Cmd>& all) {
        for (size_t i = before + 3; i < all.size(); ++i)
          if (all[i].code == 177 && !all[i].words.empty() && all[i].words[0] == 0) return true;
        return false;
      },
      12s))
      << describe(commands(), before);
  const auto all = commands();
  long back = -1;
  for (size_t i = before + 3; i < all.size() && back < 0; ++i) {
    EXPECT_NE(all[i].code, 149) << "no second request while waiting";
    if (all[i].code == 177 && all[i].words[0] == 0) back = all[i].ms;
  }
  EXPECT_GE(back - asked, 7000) << describe(all, before);
  EXPECT_LE(back - asked, 9000)
      << "the guard, the player's wait for the service (500 ms) and slack";
}

}  // namespace
