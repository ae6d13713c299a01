// The command module and its posters, on the local command list.
#include "client/kvo_cmd_process.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/cmd_table.h"
#include "common/kvo_memory.h"

namespace {

// Checks the functions that post commands by posting one, popping it from the local list and
// comparing the message with a table of expected codes and payload words. Each row pairs a poster,
// bound to sample arguments, with the message it must produce; the same rows are held against the
// module's command table, so neither side can gain or lose a command unnoticed. The remaining
// tests cover log lines, the limit of 1000 queued messages and refused destinations. Popped
// messages belong to the test, which has to free them.
struct PosterRow {
  const char* name;
  std::function<int32_t(int32_t)> post;
  int32_t code;
  std::vector<int32_t> words;  // the whole payload; size = 4 x words
};

std::vector<PosterRow> poster_rows() {
  using namespace std::placeholders;
  // Arguments come back as payload words in the order they were passed: Scan with 1, 0, 23, 2
  // gives {1, 0, 23, 2, 0}, five words or 20 bytes, where no argument supplies the last 0. That
  // closing word is not a general rule: LogSignalStatus sends just its three arguments, and Show
  // sends no payload.
  return {
      {"PlayStop", KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PlayStop, 7, {0}},
      {"Scan",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Scan(d, 1, 0, 23, 2); },
       16,
       {1, 0, 23, 2, 0}},
      {"Set",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set(d, 27, 21, 1, 2, 3); },
       49,
       {27, 21, 1, 2, 3, 0}},
      {"Set2",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set2(d, 27, 0x400, 1, 2, 0); },
       50,
       {27, 0x400, 1, 2, 0, 0}},
      {"Exit", KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Exit, 65, {0}},
      {"ScanStop", KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanStop, 144, {1}},
      {"ScanSingle",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanSingle(d, 40, 1, 1); },
       145,
       {40, 1, 1, 0}},
      {"Preset", [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Preset(d, 9); }, 146, {9, 0}},
      {"Show", KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Show, 147, {}},
      {"Info", KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Info, 148, {1}},
      {"EPGUpdate",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_EPGUpdate(d, -1, 27, 0x400, 3); },
       149,
       {-1, 27, 0x400, 3, 0}},
      {"HandOver",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOver(d, 1); },
       150,
       {1, 0}},
      {"HandOverStop", KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOverStop, 151, {0}},
      {"SetSUBTITLE",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE(d, 1, 2, 1); },
       152,
       {1, 2, 1, 0}},
      {"SetSUBTITLE_Display",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_Display(d, 1); },
       153,
       {1, 0}},
      {"SetSUBTITLE_Subtitle",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_Subtitle(d, 2); },
       154,
       {2, 0}},
      {"SetSUBTITLE_SuperImpose",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_SuperImpose(d, 1); },
       155,
       {1, 0}},
      {"EnableDualChannel",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_EnableDualChannel(d, 1); },
       156,
       {1, 0}},
      {"SetDualChannel",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetDualChannel(d, 1); },
       157,
       {1, 0}},
      {"GetSignalStrength", KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetSignalStrength, 158, {0}},
      {"SetChannelDBIndex",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetChannelDBIndex(d, 1); },
       159,
       {1, 0}},
      {"SetVideoOutputPath",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetVideoOutputPath(d, 2); },
       160,
       {2, 0}},
      {"SetScreenMode",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetScreenMode(d, 1); },
       161,
       {1, 0}},
      {"SetAudioTrack",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioTrack(d, 3); },
       162,
       {3, 0}},
      {"SetAudioMode",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioMode(d, 2); },
       163,
       {2, 0}},
      {"SetAudioVolume",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioVolume(d, 80); },
       164,
       {80, 0}},
      {"SetAudioMute",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioMute(d, 1); },
       166,
       {1, 0}},
      {"GetServiceTimeInfo",
       KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetServiceTimeInfo,
       168,
       {0, 0, 0, 0, 0, 0, 0, 0}},
      {"GetCountryCodeInfo", KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCountryCodeInfo, 170, {0, 0}},
      {"ClearFB", KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ClearFB, 171, {0}},
      {"SetParentalLock",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetParentalLock(d, 1); },
       172,
       {1, 0}},
      {"SetAgeRateForParentalLock",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAgeRateForParentalLock(d, 5); },
       173,
       {5, 0}},
      {"SetAreaPrefectureRegionID",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAreaPrefectureRegionID(d, 23); },
       174,
       {23, 0}},
      {"DeleteAllDB", KVO_PVL_VIDIRIZOZ_CMD_PROCESS_DeleteAllDB, 175, {0}},
      {"DeleteChannelDB",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_DeleteChannelDB(d, 1); },
       176,
       {1, 0}},
      {"NotifyGUIStatus",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_NotifyGUIStatus(d, 1); },
       177,
       {1, 0}},
      {"HookMallocInfo",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HookMallocInfo(d, 1, 2, 3, 4, 5); },
       178,
       {1, 2, 3, 4, 5, 0}},
      {"LogSignalStatus",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_LogSignalStatus(d, 1, 0, 1); },
       179,
       {1, 0, 1}},
      {"SetVideoDisplayConfig",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetVideoDisplayConfig(d, 7, 8, 9); },
       182,
       {7, 8, 9, 0}},
      {"SetResolution",
       [](int32_t d) {
         // Width and height differ, as do the other arguments, so two swapped words would be
         // caught.
         return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetResolution(d, 1, 1920, 1080, 4, 5);
       },
       183,
       {1, 1920, 1080, 4, 5, 0}},
      {"SetTunerPower",
       [](int32_t d) { return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetTunerPower(d, 1); },
       184,
       {1, 0}},
  };
}

class CommandModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init returns the module id, and SetModuleID hands it straight back to the module before
    // anything is posted.
    KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetModuleID(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Init());
  }
  // The queue is emptied before Deinit, because a test may leave messages behind and each one,
  // with its payload, has to be freed by whoever pops it. A null from PopCommand means the list is
  // empty.
  void TearDown() override {
    while (CommandMessage* m = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopCommand()) KVO_Msg_Free(m);
    KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Deinit();
  }
};

TEST_F(CommandModuleTest, EveryPosterCodeSizeAndWords) {
  for (const PosterRow& row : poster_rows()) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStdout();
    // Destination 1 is the local list. The result is 0 for every row only because each round pops
    // its message again; without that the second row would return 1.
    EXPECT_EQ(row.post(1), 0);  // the count before the append
    testing::internal::GetCapturedStdout();
    CommandMessage* m = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopCommand();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, row.code);
    EXPECT_EQ(m->sender_id, 7);
    EXPECT_EQ(m->msg_class, 1);
    EXPECT_EQ(m->flag, 1);
    EXPECT_EQ(m->callback, nullptr);
    EXPECT_EQ(m->size, static_cast<int32_t>(4 * row.words.size()));
    // The size is checked twice, against the row and against the module's own size look-up, since
    // code that goes by the look-up must agree with what the poster really sent.
    EXPECT_EQ(kvo_cmd_payload_size(row.code), m->size);
    if (row.words.empty()) {
      // A command without words carries a null pointer, not an empty buffer, so a receiver must
      // look at the size before reading the payload.
      EXPECT_EQ(m->payload, nullptr);
    } else {
      ASSERT_NE(m->payload, nullptr);
      EXPECT_EQ(std::vector<int32_t>(m->payload, m->payload + row.words.size()), row.words);
    }
    KVO_Msg_Free(m);
  }
}

// Every command of the table has its poster among the rows above (which check
// the size each poster writes), under the table's name, and no poster is
// missing from the table.
TEST(CommandTablePosters, OneRowPerCommandOfTheTable) {
  // Both maps go from code to name, so the single comparison at the end finds a command without a
  // poster, a poster without a command, and a name that differs between them.
  std::map<int32_t, std::string> table, posters;
  for (const kvo::cmd::Command& c : kvo::cmd::kCommands) table[c.code] = std::string(c.name);
  for (const PosterRow& row : poster_rows()) {
    // emplace doesn't replace an existing entry: it reports false when two rows claim the same
    // code, which plain assignment would hide.
    EXPECT_TRUE(posters.emplace(row.code, row.name).second) << row.name;
    EXPECT_EQ(static_cast<int32_t>(4 * row.words.size()), kvo::cmd::payload_bytes(row.code))
        << row.name;
  }
  EXPECT_EQ(posters, table);
}

TEST_F(CommandModuleTest, PostersThatLog) {
  testing::internal::CaptureStdout();
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanSingle(1, 13, 0, 1);
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanStop(1);
  const std::string log = testing::internal::GetCapturedStdout();
  // The text is matched exactly, down to the space before the line break, so a reworded log line
  // fails here. The three values follow the argument order: 13, 0, 1.
  EXPECT_NE(
      log.find("[KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanSingle:143] ch(13) onlytune(0) clearDB(1) \n"),
      std::string::npos);
  EXPECT_NE(log.find("[KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanStop:109] ScanStop\n"), std::string::npos);
}

TEST_F(CommandModuleTest, ThousandAndFirstLocalPostIsRefused) {
  // Each call returns the number of messages queued before it, so the results run from 0 to 999
  // and leave the list exactly full.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOver(1, i), i);
  // Taken when the list is already full, so the later comparison covers the refused message alone
  // and not the thousand that are still queued.
  const size_t outstanding = KVO_mem_outstanding();
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOver(1, 1000), -1);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("-------------Message Over---------["), std::string::npos);
  // The log names the refused command by its code; 150 is HandOver.
  EXPECT_NE(log.find(" - operand 150]--------- "), std::string::npos);
  EXPECT_EQ(KVO_mem_outstanding(), outstanding);  // message and payload freed
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCommandCount(), 1000);
  // The words come out as 0 to 999, which shows that the list is first in, first out and that the
  // refused message neither displaced nor changed a queued one.
  for (int i = 0; i < 1000; ++i) {
    CommandMessage* m = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopCommand();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->payload[0], i);
    KVO_Msg_Free(m);
  }
}

TEST_F(CommandModuleTest, ModuleIdAndOtherDestinations) {
  // TearDown will pop and call Deinit once more after this, so both have to cope with a module
  // that is already shut down.
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Deinit();
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetModuleID(), 0);
  // SetModuleID returns what it was given, but the id it leaves behind is 7, the sender id seen in
  // posted messages. Its return value therefore doesn't tell which id is in force.
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetModuleID(-5), -5);
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetModuleID(), 7);
  const size_t outstanding = KVO_mem_outstanding();
  // A destination the module doesn't serve gives -1. Nothing is queued, and the unchanged count of
  // outstanding blocks shows that whatever was allocated for the message has been released.
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Exit(0), -1);
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Exit(4), -1);
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCommandCount(), 0);
  EXPECT_EQ(KVO_mem_outstanding(), outstanding);
  // The command and response lists are separate and can be told apart by type, 2 and 3.
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCommandList()->type, 2);
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetResponseList()->type, 3);
}

}  // namespace
