// The service's dispatch against the command table: every command reaches a
// handler through the dispatchers the table names, and nothing else does; a
// value outside its range is refused before the handler, through either door.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "client/cmd_table.h"
#include "service/core/command_values.h"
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

// The failure answers of the refusals, recorded instead of sent.
std::vector<std::pair<int32_t, int32_t>> g_answers;
void record_answer(int32_t notification, int32_t value) {
  g_answers.emplace_back(notification, value);
}

TEST(CommandDispatch, ValuesOutOfRangeAreRefusedBeforeTheHandler) {
  kvo::cmd::set_failure_answer_sink(record_answer);
  enum Door { kLocal, kTransport, kPlayerDispatch };
  const struct {
    Door door;
    int32_t code;
    std::vector<int32_t> words;
    // The refusal's line after "command <code> (<name>) refused: "; null when
    // the values are taken and the handler runs.
    const char* refusal;
    std::pair<int32_t, int32_t> answer;  // {0, 0}: none
  } cases[] = {
      // A whole scan for country 7, as the user interface's half sends it.
      {kPlayerDispatch, 16, {0, 7, 10, 2}, "country code 7 is out of range (0 to 1)", {116, -1}},
      {kTransport, 16, {0, -1, 10, 2}, "country code -1 is out of range (0 to 1)", {116, -1}},
      {kTransport, 16, {3, 0, 10, 15}, "scan type 3 is out of range (0 to 2)", {116, -1}},
      {kLocal, 16, {0, 2, 10, 2}, "country code 2 is out of range (0 to 1)", {116, -1}},
      {kTransport, 145, {-1, 0, 1}, "channel -1 is out of range (0 and up)", {117, 0}},
      {kTransport, 145, {20, 2, 0}, "tune-only flag 2 is out of range (0 to 1)", {117, 0}},
      {kTransport,
       49,
       {26, 1000, 0, 0, 0},
       "three-digit number 1000 is out of range (0 to 999)",
       {120, 0}},
      {kTransport, 49, {26, 11, 0, 3, 0}, "dual-mono mode 3 is out of range (0 to 2)", {120, 0}},
      {kLocal,
       50,
       {26, 0x10000, 0, 0, 0},
       "service id 65536 is out of range (0 to 65535)",
       {120, 0}},
      {kTransport,
       50,
       {26, 1, -1, 0, 0},
       "audio track index -1 is out of range (0 and up)",
       {120, 0}},
      {kTransport, 149, {-2, 0, 0, 1}, "day offset -2 is out of range (-1 and up)", {126, 0}},
      {kTransport, 149, {0, 0, 0, 4}, "request flags 4 is out of range (0 to 3)", {126, 0}},
      {kTransport, 176, {2}, "channel database index 2 is out of range (0 to 1)", {124, 0}},
      {kLocal, 176, {-1}, "channel database index -1 is out of range (0 to 1)", {124, 0}},
      {kLocal, 146, {-1}, "area code -1 is out of range (0 and up)", {116, -1}},
      // Commands without a failure answer: the line and the result word only.
      {kTransport, 164, {101}, "volume 101 is out of range (0 to 100)", {}},
      {kTransport, 164, {-1}, "volume -1 is out of range (0 to 100)", {}},
      {kTransport, 166, {2}, "mute 2 is out of range (0 to 1)", {}},
      {kTransport, 161, {3}, "screen mode 3 is out of range (0 to 2)", {}},
      {kTransport, 159, {2}, "channel database index 2 is out of range (0 to 1)", {}},
      {kTransport, 173, {6}, "age-rate index 6 is out of range (0 to 5)", {}},
      {kTransport, 152, {1, 0, 3}, "superimpose language index 3 is out of range (0 to 2)", {}},
      {kTransport, 154, {-1}, "caption language index -1 is out of range (0 to 2)", {}},
      {kTransport, 183, {0, 1280, 720, 4, 0}, "output kind 0 is out of range (1 to 2)", {}},
      {kTransport, 184, {2}, "on/off 2 is out of range (0 to 1)", {}},
      {kLocal, 157, {2}, "decoder index 2 is out of range (0 to 1)", {}},
      {kLocal, 160, {3}, "output path 3 is out of range (0 to 2)", {}},
      // The ends of a range are taken; values without a range are not checked.
      {kTransport, 164, {0}, nullptr, {}},
      {kLocal, 164, {100}, nullptr, {}},
      {kTransport, 177, {-5}, nullptr, {}},
      {kTransport, 174, {INT_MIN}, nullptr, {}},
      {kTransport, 162, {INT_MAX}, nullptr, {}},
  };
  for (const auto& c : cases) {
    const kvo::cmd::Command* command = kvo::cmd::find(c.code);
    const kvo::cmd::CommandValues* values = kvo::cmd::command_values(c.code);
    ASSERT_NE(command, nullptr);
    ASSERT_NE(values, nullptr);
    SCOPED_TRACE(testing::Message() << "command " << c.code << " door " << c.door);
    // The poster's payload, its result word marked.
    std::vector<int32_t> payload(static_cast<size_t>(command->words), 0);
    std::copy(c.words.begin(), c.words.end(), payload.begin());
    if (values->result_word >= 0) payload[static_cast<size_t>(values->result_word)] = 77;
    g_answers.clear();
    testing::internal::CaptureStdout();
    int ran = 0;
    switch (c.door) {
      case kLocal: ran = kvo_process_run_local(c.code, payload.data()); break;
      case kTransport: ran = kvo_process_run_transport(c.code, payload.data()); break;
      case kPlayerDispatch:
        ran = kvo_ipc_pvl_vidirizoz_player_dispatch(c.code, payload.data(), command->bytes());
        break;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.refusal == nullptr) {
      if (c.door != kPlayerDispatch) {
        EXPECT_EQ(ran, 1);
      }
      EXPECT_EQ(out.find("refused"), std::string::npos) << out;
      EXPECT_TRUE(g_answers.empty());
      continue;
    }
    const std::string who = c.door == kLocal ? "KVO_PVL_VIDIRIZOZ_PROCESS_ProcMessage"
                                             : "kvo_ipc_pvl_vidirizoz_player_dispatch";
    // Exactly one line: no handler ran, no drop was counted.
    EXPECT_EQ(out, "[" + who + "] command " + std::to_string(c.code) + " (" +
                       std::string(command->name) + ") refused: " + c.refusal +
                       ", nothing changed\n");
    if (c.door != kPlayerDispatch) {
      EXPECT_EQ(ran, -1);
    }
    if (values->result_word >= 0) {
      EXPECT_EQ(payload[static_cast<size_t>(values->result_word)], 0);
    }
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(payload[i], c.words[i]) << "word " << i;
    if (c.answer.first != 0) {
      EXPECT_EQ(g_answers, (std::vector<std::pair<int32_t, int32_t>>{c.answer}));
    } else {
      EXPECT_TRUE(g_answers.empty());
    }
  }
  kvo::cmd::set_failure_answer_sink(nullptr);
}

}  // namespace
