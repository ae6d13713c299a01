// The process core's small operations and the service options.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "service/core/process_core.h"
#include "si/db/epg_db.h"

namespace {

// Drives the process core through its public calls and then reads back the state these calls
// share: the ProcessState behind kvo_process_state() and the ServiceOptions behind
// kvo_service_options(). Both outlive a single test, so a test sets the fields it depends on
// first, and some put them back at the end. Where the result is a printed line, stdout is captured
// around the call and the text is compared. The last test sends unknown codes to the transport's
// dispatcher and counts the lines it prints.
TEST(ProcessCore, AudioTracksAreCappedAndCleared) {
  const int32_t pids[6] = {0x110, 0x111, 0x112, 0x113, 0x114, 0x115};
  const int32_t types[6] = {15, 15, 15, 15, 15, 15};
  KVO_PVL_VIDIRIZOZ_PROCESS_SetAudioTracks(0, 6, pids, types);
  ProcessState& s = kvo_process_state();
  EXPECT_EQ(s.main_audio_count, 4);
  EXPECT_EQ(s.main_audio_pids[3], 0x113);
  KVO_PVL_VIDIRIZOZ_PROCESS_SetAudioTracks(0, 0, pids, types);
  EXPECT_EQ(s.main_audio_count, 0);
  EXPECT_EQ(s.main_audio_pids[0], 8191);
  EXPECT_EQ(s.main_audio_types[0], 0);
  testing::internal::CaptureStdout();
  KVO_PVL_VIDIRIZOZ_PROCESS_SetAudioTracks(2, 1, pids, types);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("wrong index = 2"), std::string::npos);
}

TEST(ProcessCore, OutputPathGivesTheOutputMode) {
  const struct {
    // The returned value and the stored mode are separate results: path 3 gives 2 for both, while
    // path 7 is returned as 7 but leaves mode 0.
    int path, result, mode;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 2, 2}, {7, 7, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(KVO_PVL_VIDIRIZOZ_PROCESS_SetOutputPath(c.path), c.result);
    EXPECT_EQ(kvo_process_state().output_mode, c.mode);
  }
}

TEST(ProcessCore, ChannelRowsAndChannelState) {
  KVOISDBT_ChannelRow row{};
  // Filling the row with 7 tells the words the call sets to 0xFFFF from those it leaves alone.
  for (auto& w : row.word) w = 7;
  KVO_PVL_VIDIRIZOZ_PROCESS_InvalidateChannelRow(&row);
  EXPECT_EQ(row.word[kRowPmt], 0xFFFFu);
  EXPECT_EQ(row.word[kRowServiceId], 0xFFFFu);
  EXPECT_EQ(row.word[kRowChannel], 7u);  // the channel stays
  kvo_process_state().channel = 27;
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_PROCESS_HasChannel(), 1);
  KVO_PVL_VIDIRIZOZ_PROCESS_ResetChannelState();
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_PROCESS_HasChannel(), 0);
  EXPECT_EQ(kvo_process_state().db_index, -1);
}

TEST(ProcessCore, ServiceTimeIsGivenOnlyWhenValid) {
  // MJD 61388 is 2026-12-14; the hour 24 makes the time invalid: all eight words 0.
  const struct {
    // The first row has a valid time but no channel (-1), the third a channel but hour 24; both
    // must give zeros. Only the middle row meets both conditions, and its eighth word is 1.
    int channel;
    uint8_t hour;
    int32_t want[8];
  } cases[] = {{-1, 10, {0, 0, 0, 0, 0, 0, 0, 0}},
               {26, 10, {61388, 2026, 12, 14, 10, 20, 30, 1}},
               {26, 24, {0, 0, 0, 0, 0, 0, 0, 0}}};
  for (const auto& c : cases) {
    const KVO_PVL_TIME t{61388, c.hour, 20, 30, {}};
    kvo_db_update_pvl_time(&t);
    kvo_process_state().channel = c.channel;
    // The 9s show that the zeros of a refused time are really written by the call, not left over
    // from the caller.
    int32_t words[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    testing::internal::CaptureStdout();
    KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetServiceTimeInfo(words);
    // The line is expected in all three cases, also when the time is refused.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetServiceTimeInfo:1334] \n");
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(words[i], c.want[i])
          << "channel " << c.channel << " hour " << +c.hour << " word " << i;
  }
  // Back to no channel, so that a later test in this process does not inherit 26.
  kvo_process_state().channel = -1;
}

TEST(ServiceOptions, BoundsEchoesAndTheLastPlace) {
  char prog[] = "pelmora";
  // Values outside the range are changed: country 5 becomes 0, countFto1 12 becomes 10, and the
  // text x reads as 0. The vout value -3 is kept as it is.
  char a1[] = "-country", v1[] = "5", a2[] = "-vout", v2[] = "-3", a3[] = "-countFto1", v3[] = "12",
       a4[] = "-strengthFto1", v4[] = "x", a5[] = "-monitor";
  char* argv[] = {prog, a1, v1, a2, v2, a3, v3, a4, v4, a5};
  kvo_service_options() = ServiceOptions{};
  testing::internal::CaptureStdout();
  kvo_service_parse_options(10, argv);
  const std::string out = testing::internal::GetCapturedStdout();
  const ServiceOptions& o = kvo_service_options();
  EXPECT_EQ(o.country, 0);
  EXPECT_EQ(o.vout, -3);
  EXPECT_EQ(o.count_f_to_1, 10);
  EXPECT_EQ(o.strength_f_to_1, 0);
  EXPECT_EQ(o.monitor, 0);  // an option in last place is ignored
  EXPECT_NE(out.find("#### Init_CountryCode(0) \n"), std::string::npos);
  EXPECT_NE(out.find("#### Init_Video_Output_Path(-3) \n"), std::string::npos);
  EXPECT_NE(out.find("#### Init_CountSecFullToOne(10) \n"), std::string::npos);
  EXPECT_EQ(out.find("ProcessMonitoring"), std::string::npos);
  kvo_service_options() = ServiceOptions{};
}

// A datagram with a code the transport does not take (none, or a console-only
// one) is dropped with a line; a flood of them prints the first at once and
// then at most a line a second with the count of the others.
TEST(ProcessCore, TransportCodesWithoutHandlerAreDroppedWithALine) {
  testing::internal::CaptureStdout();
  for (const int32_t code : {999, 0, -7, 146}) {
    int32_t words[8] = {};
    EXPECT_EQ(kvo_ipc_pvl_vidirizoz_player_dispatch(code, words, sizeof words), 1);
  }
  // The flood has to fit into the second after the first line; a slower run would print further
  // count lines and fail the check for two.
  for (int i = 0; i < 2000; ++i) {
    int32_t words[8] = {};
    kvo_ipc_pvl_vidirizoz_player_dispatch(1000 + i % 7, words, sizeof words);
  }
  // Waits past the one-second limit, so that the next dropped code brings out the count of those
  // held back.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  int32_t words[8] = {};
  kvo_ipc_pvl_vidirizoz_player_dispatch(4242, words, sizeof words);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("[kvo_ipc_pvl_vidirizoz_player_dispatch] command 999 dropped: not a command "
                     "of the transport\n"),
            0u)
      << "the first at once" << out.substr(0, 2000);
  size_t lines = 0;
  // Walks the output line by line; the min with out.size() turns a missing final newline into an
  // end position, and the next step then leaves the loop.
  for (size_t at = 0; at < out.size();) {
    const size_t end = std::min(out.find('\n', at), out.size());
    if (out.substr(at, end - at).find(" dropped") != std::string::npos) ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, 2u) << "the first and one count line" << out.substr(0, 2000);
  // 2003 is the three remaining codes of the first loop plus the 2000 of the flood; the closing
  // 4242 is not in the count.
  EXPECT_NE(out.find("[kvo_ipc_pvl_vidirizoz_player_dispatch] 2003 more datagrams dropped within "),
            std::string::npos)
      << "the others counted in one line" << out.substr(0, 2000);
}

}  // namespace
