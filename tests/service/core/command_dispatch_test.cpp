// The service's dispatch against the command table: every command reaches a
// handler through the dispatchers the table names, and nothing else does.
#include <gtest/gtest.h>

#include <climits>

#include "client/cmd_table.h"
#include "service/core/handlers_internal.h"
#include "service/core/process_core.h"

namespace {

TEST(CommandDispatch, EveryCommandRoutedAsTheTableSays) {
  for (const kvo::cmd::Command& c : kvo::cmd::kCommands) {
    SCOPED_TRACE(c.code);
    const int expected =
        (kvo::cmd::runs_local(c.via) ? 1 : 0) | (kvo::cmd::runs_over_transport(c.via) ? 2 : 0);
    EXPECT_NE(expected, 0);
    EXPECT_EQ(kvo_process_routes(c.code), expected);
  }
  for (int32_t code : {INT_MIN, -1, 0, 3, 66, 165, 167, 169, 180, 181, 185, INT_MAX}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(kvo_process_routes(code), 0);
  }
}

TEST(CommandDispatch, WrongDispatcherAndUnknownCodesRunNothing) {
  int32_t payload[8] = {};
  // A console-only command from the transport, a transport-only one from the
  // console, and codes of no command: refused before any handler runs.
  EXPECT_EQ(kvo_process_run_transport(KVO_CMD_PRESET, payload), 0);
  EXPECT_EQ(kvo_process_run_transport(KVO_CMD_CLEARFB, payload), 0);
  EXPECT_EQ(kvo_process_run_local(KVO_CMD_GETSERVICETIMEINFO, payload), 0);
  EXPECT_EQ(kvo_process_run_local(KVO_CMD_SETRESOLUTION, payload), 0);
  for (int32_t code : {0, 3, 165, 999}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(kvo_process_run_local(code, payload), 0);
    EXPECT_EQ(kvo_process_run_transport(code, payload), 0);
  }
  for (int32_t w : payload) EXPECT_EQ(w, 0);
}

TEST(CommandDispatch, ShortPayloadLimitIsThePostersSize) {
  for (const kvo::cmd::Command& c : kvo::cmd::kCommands) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(kvo_process_min_payload(c.code), c.bytes());
  }
  EXPECT_EQ(kvo_process_min_payload(999), 0);
}

}  // namespace
