// The order in which the main loop takes the local command list: first in,
// first out, and an exit ahead of everything queued before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/kvo_cmd_process.h"
#include "service/core/process_core.h"

namespace {

void empty_list() {
  while (CommandMessage* m = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopCommand()) KVO_Msg_Free(m);
}

// The codes kvo_process_next_command hands out until the list is empty.
std::vector<int> taken() {
  std::vector<int> codes;
  while (CommandMessage* m = kvo_process_next_command()) {
    codes.push_back(m->code);
    KVO_Msg_Free(m);
  }
  return codes;
}

TEST(NextCommand, TakesTheListInOrderAndNothingFromAnEmptyOne) {
  empty_list();
  EXPECT_EQ(kvo_process_next_command(), nullptr);
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PlayStop(KVO_CMD_DEST_LOCAL);
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetSignalStrength(KVO_CMD_DEST_LOCAL);
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Info(KVO_CMD_DEST_LOCAL);
  EXPECT_EQ(taken(), (std::vector<int>{KVO_CMD_PLAYSTOP, KVO_CMD_GETSIGNALSTRENGTH, KVO_CMD_INFO}));
}

TEST(NextCommand, AnExitGoesAheadOfTheCommandsQueuedBeforeIt) {
  const struct { int ahead, behind; } cases[] = {{0, 0}, {0, 2}, {8, 0}, {8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ahead) + " ahead, " + std::to_string(c.behind) + " behind");
    empty_list();
    for (int i = 0; i < c.ahead; ++i)
      KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetSignalStrength(KVO_CMD_DEST_LOCAL);
    KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Exit(KVO_CMD_DEST_LOCAL);
    for (int i = 0; i < c.behind; ++i) KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Info(KVO_CMD_DEST_LOCAL);
    testing::internal::CaptureStdout();
    CommandMessage* m = kvo_process_next_command();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, KVO_CMD_EXIT);
    KVO_Msg_Free(m);
    // The commands ahead are dropped with one line; those behind stay.
    EXPECT_EQ(out.find(std::to_string(c.ahead) + " queued command(s) dropped") != std::string::npos,
              c.ahead > 0)
        << out;
    EXPECT_EQ(taken(), std::vector<int>(c.behind, KVO_CMD_INFO));
  }
}

}  // namespace
