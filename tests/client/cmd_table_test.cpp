// The command table against what the two programs must agree on: which codes
// the user interface sends, the payload sizes, which commands are answered.
#include "client/cmd_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

#include "client/kvo_ipc_ui.h"

namespace {

using kvo::cmd::Command;
using kvo::cmd::kCommands;

// The codes the user interface's half of the transport passes, written out
// on their own so that a wrong direction in the table shows here.
std::set<int32_t> ui_sent_codes() {
  std::set<int32_t> s = {3,   7,   16,  49,  50,  65,  144, 145, 159, 161, 162, 163, 164,
                         166, 168, 170, 172, 173, 174, 175, 176, 177, 182, 183, 184};
  for (int32_t c = 149; c <= 156; ++c) s.insert(c);
  return s;
}

TEST(CommandTable, TransportFilterPassesExactlyTheUserInterfaceCodes) {
  const std::set<int32_t> expected = ui_sent_codes();
  for (int32_t code = -2; code <= 1024; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(kvo_ipc_ui_code_accepted(code), expected.count(code) ? 1 : 0);
  }
  EXPECT_EQ(kvo_ipc_ui_code_accepted(INT_MIN), 0);
  EXPECT_EQ(kvo_ipc_ui_code_accepted(INT_MAX), 0);
  // Every command the table routes over the transport is passed, save the
  // one the service would run but the user interface never sends.
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.code);
    const bool transport = kvo::cmd::runs_over_transport(c.via);
    EXPECT_EQ(kvo_ipc_ui_code_accepted(c.code) == 1, transport && c.code != KVO_CMD_INFO);
  }
}

TEST(CommandTable, DirectionsOfTheOneWayCommands) {
  const std::set<int32_t> console_only = {146, 147, 157, 158, 160, 171, 178, 179};
  const std::set<int32_t> transport_only = {168, 182, 183};
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(kvo::cmd::runs_local(c.via), transport_only.count(c.code) == 0);
    EXPECT_EQ(kvo::cmd::runs_over_transport(c.via), console_only.count(c.code) == 0);
  }
}

TEST(CommandTable, OnlyTheTwoQueriesAreAnswered) {
  std::set<int32_t> answered;
  for (const Command& c : kCommands)
    if (c.replies) answered.insert(c.code);
  EXPECT_EQ(answered, (std::set<int32_t>{KVO_CMD_GETSERVICETIMEINFO, KVO_CMD_GETCOUNTRYCODEINFO}));
}

TEST(CommandTable, PayloadSizeOfEveryCodeAndOfNone) {
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(kvo_cmd_payload_size(c.code), 4 * c.words);
  }
  // Spot values that a shifted row would break.
  EXPECT_EQ(kvo_cmd_payload_size(KVO_CMD_SHOW), 0);
  EXPECT_EQ(kvo_cmd_payload_size(KVO_CMD_GETSERVICETIMEINFO), 32);
  EXPECT_EQ(kvo_cmd_payload_size(KVO_CMD_LOGSIGNALSTATUS), 12);
  EXPECT_EQ(kvo_cmd_payload_size(KVO_CMD_SETRESOLUTION), 24);
  for (int32_t code : {-1, 0, 3, 165, 167, 169, 180, 181, 185, INT_MAX}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(kvo_cmd_payload_size(code), -1);
  }
}

}  // namespace
