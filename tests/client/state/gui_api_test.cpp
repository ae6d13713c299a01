// The GUI command API: each operation's command on the wire (port 136, in a
// private namespace) or on the local list, and its state changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "avout/output/kvo_display_output.h"
#include "client/ipc/datagram.h"
#include "client/kvo_cmd_process.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ipc_ui.h"
#include "client/kvo_ui_db_hooks.h"
#include "client/kvo_ui_state.h"
#include "common/kvo_memory.h"
#include "tests/client/ipc/netutil.h"
#include "tests/support/netns.h"
#include "tests/support/platform_root.h"

namespace {

// Calls the GUI operations and checks the command each one posts, what it logs and how it changes
// the user interface's record. A raw socket on port 136 stands in for the service, so on_wire
// reads a command back as a datagram, while on_local_list pops the one that an
// explicit-destination form queued in this process. Both reduce it to a Posted, whose code stays
// -1 when nothing was posted. The selection tests also put an in-memory channel database behind
// the reader table. The record, the local list and the reader table are shared by the whole
// process, so tests set the values they depend on and TearDown drains the list.
struct Posted {
  int32_t code = -1;
  std::vector<int32_t> words;
};

class GuiApiTest : public ::testing::Test {
 protected:
  // The socket is bound before any operation runs, so a command is queued for on_wire even though
  // nobody is reading at the moment it is sent.
  void SetUp() override {
    ASSERT_TRUE(kvo::test::enter_private_network());
    service_ = kvo::test::udp_socket(136);
    ASSERT_GE(service_, 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(kvo_ipc_ui_open(), 0);
    testing::internal::GetCapturedStdout();
  }
  // The reader table is removed and leftover commands are freed; otherwise the next case's
  // on_local_list would pop a command that is not its own.
  void TearDown() override {
    KVO_UI_ISDBT_SetDbReaders(nullptr);
    testing::internal::CaptureStdout();
    kvo_ipc_ui_close();
    testing::internal::GetCapturedStdout();
    while (CommandMessage* m = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopCommand()) KVO_Msg_Free(m);
    close(service_);
  }
  // Runs `op` and returns what reached port 136 (code -1: nothing).
  Posted on_wire(const std::function<void()>& op, std::string* log = nullptr) {
    // Captures what the operation prints, so op must not start a capture of its own: GoogleTest
    // allows one at a time.
    testing::internal::CaptureStdout();
    op();
    const std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    Posted p;
    // Takes one datagram and waits up to a second for it, so a case that expects nothing costs
    // that whole second. A second datagram would stay queued and be read by the next call.
    auto d = kvo::test::recv_datagram(service_, 1000);
    if (!d) return p;
    const auto h = kvo::ipc::decode_header(d->data());
    p.code = h.message_id;
    // The payload follows the 32-byte header. A 40-byte datagram gives the words at 32 and 36; a
    // trailing part shorter than a word is ignored.
    for (size_t at = 32; at + 4 <= d->size(); at += 4)
      p.words.push_back(static_cast<int32_t>(kvo::test::word_at(*d, at)));
    return p;
  }
  static Posted on_local_list(const std::function<void()>& op) {
    testing::internal::CaptureStdout();
    op();
    testing::internal::GetCapturedStdout();
    Posted p;
    // Pops one command, without waiting: the explicit-destination form has queued it by the time
    // op returns.
    CommandMessage* m = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopCommand();
    if (!m) return p;
    p.code = m->code;
    // size counts bytes, hence the division by 4. A command without a payload, such as 147, leaves
    // words empty.
    if (m->payload) p.words.assign(m->payload, m->payload + m->size / 4);
    // A popped message belongs to the caller, and it is freed only after its words have been
    // copied.
    KVO_Msg_Free(m);
    return p;
  }
  int service_ = -1;
};

using W = std::vector<int32_t>;

// The words are the whole payload, so most rows end in a zero after the arguments. SetScreenMode
// translates its argument, 1 to 0, 2 to 1 and the tested others, 0 and 3, to 2. SetChannelDBIndex
// posts its index but leaves the index in the local record at 0.
TEST_F(GuiApiTest, PlainOperationsOnTheWire) {
  // A null `state` skips the check of the record. `line` is text that must appear somewhere in the
  // output.
  const struct {
    const char* name;
    std::function<void()> op;
    int32_t code;
    W words;
    std::function<bool()> state;
    const char* line;
  } rows[] = {
      {"PlayStop",
       [] { KVO_PVL_VIDIRIZOZ_GUI_PlayStop(); },
       7,
       {0},
       [] {
         // The on-air flag was set to 1 before the operation, so reading 0 here shows that
         // PlayStop cleared it.
         return KVO_UI_ISDBT_Get_State() == 3 && KVO_UI_ISDBT_Get_ChannelInfo_Subtitle() == -1 &&
                KVO_UI_ISDBT_Get_ChannelDBUpdated_OnAirPlay() == 0 &&
                KVO_UI_ISDBT_Get_ChannelDBUpdated_OnHandOver() == 0;
       },
       ""},
      {"Exit",
       [] { KVO_PVL_VIDIRIZOZ_GUI_Exit(); },
       65,
       {0},
       [] { return KVO_UI_ISDBT_Get_State() == 0; },
       ""},
      {"ScanStop", [] { KVO_PVL_VIDIRIZOZ_GUI_ScanStop(); }, 144, {1}, nullptr, ""},
      {"ScanSingle",
       [] { KVO_PVL_VIDIRIZOZ_GUI_ScanSingle(40, 1); },
       145,
       {40, 0, 1, 0},
       [] {
         return KVO_UI_ISDBT_Get_State() == 5 && KVO_UI_ISDBT_Get_EPGInfo_NeedRequested() == 0;
       },
       ""},
      {"SearchSingle",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SearchSingle(41, 1, 0); },
       145,
       {41, 1, 0, 0},
       [] {
         // SearchSingle posts the same code as ScanSingle but also stores the frequency index,
         // here 41, in the record.
         return KVO_UI_ISDBT_Get_State() == 5 && KVO_UI_ISDBT_Get_ScannedFrequencyIndex() == 41 &&
                KVO_UI_ISDBT_Get_AuxValue() == 0 && KVO_UI_ISDBT_Get_ChannelAudioTotal() == 0;
       },
       ""},
      {"EPGUpdate",
       [] { KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate(-1, 27, 0x400, 3); },
       149,
       {-1, 27, 0x400, 3, 0},
       [] { return KVO_UI_ISDBT_Get_CurrentPresentNameLen() == 0; },
       ""},
      {"HandOver", [] { KVO_PVL_VIDIRIZOZ_GUI_HandOver(1); }, 150, {1, 0}, nullptr, ""},
      {"HandOverStop",
       [] { KVO_PVL_VIDIRIZOZ_GUI_HandOverStop(); },
       151,
       {0},
       [] {
         return KVO_UI_ISDBT_Get_State() == 9 &&
                KVO_UI_ISDBT_Get_ChannelDBUpdated_OnHandOver() == 0;
       },
       ""},
      {"SetSUBTITLE",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE(1, 2, 1); },
       152,
       {1, 2, 1, 0},
       nullptr,
       ""},
      {"SetSUBTITLE_Display",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(1); },
       153,
       {1, 0},
       nullptr,
       ""},
      {"SetSUBTITLE_Subtitle",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Subtitle(2); },
       154,
       {2, 0},
       nullptr,
       ""},
      {"SetSUBTITLE_SuperImpose",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_SuperImpose(1); },
       155,
       {1, 0},
       nullptr,
       ""},
      {"EnableDualChannel",
       [] { KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel(1); },
       156,
       {1, 0},
       nullptr,
       "[KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel] enable = 1 \n"},
      {"SetChannelDBIndex",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex(1); },
       159,
       {1, 0},
       [] { return KVO_UI_ISDBT_Get_ChannelDBIndex() == 0; },
       "[KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex] index = 1 \n"},
      {"SetScreenMode 1", [] { KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(1); }, 161, {0, 0}, nullptr, ""},
      {"SetScreenMode 2", [] { KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(2); }, 161, {1, 0}, nullptr, ""},
      {"SetScreenMode 0", [] { KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(0); }, 161, {2, 0}, nullptr, ""},
      {"SetScreenMode 3", [] { KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(3); }, 161, {2, 0}, nullptr, ""},
      {"SetAudioTrack",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack(2); },
       162,
       {2, 0},
       nullptr,
       "[KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack] audio track index = 2 \n"},
      {"SetAudioMode",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode(1); },
       163,
       {1, 0},
       nullptr,
       "[KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode] audio mode = 1 \n"},
      {"SetAudioVolume",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume(80); },
       164,
       {80, 0},
       nullptr,
       "[KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume] audio volume = 80 \n"},
      {"SetAudioMute",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute(1); },
       166,
       {1, 0},
       nullptr,
       "[KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute] audio mute = 1 \n"},
      {"GetServiceTimeInfo",
       [] { KVO_PVL_VIDIRIZOZ_GUI_GetServiceTimeInfo(0); },
       168,
       {0, 0, 0, 0, 0, 0, 0, 0},
       nullptr,
       ""},
      {"GetCountryCodeInfo",
       [] { KVO_PVL_VIDIRIZOZ_GUI_GetCountryCodeInfo(0); },
       170,
       {0, 0},
       nullptr,
       ""},
      {"SetParentalLock",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetParentalLock(1); },
       172,
       {1, 0},
       nullptr,
       "[KVO_PVL_VIDIRIZOZ_GUI_SetParentalLock] lock = 1 \n"},
      {"SetAgeRateForParentalLock",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetAgeRateForParentalLock(4); },
       173,
       {4, 0},
       nullptr,
       "[KVO_PVL_VIDIRIZOZ_GUI_SetAgeRateForParentalLock] age rating = 4 \n"},
      {"region setter",
       [] { KVO_UI_ISDBT_Set_AreaPrefecture_RegionID(47); },
       174,
       {47, 0},
       [] {
         // The setter stores the region, derives the wide area from it, 47 giving 5, and posts the
         // command as well.
         return KVO_UI_ISDBT_Get_AreaPrefecture_RegionID() == 47 &&
                KVO_UI_ISDBT_Get_WideAreaID() == 5;
       },
       "KVO_UI_ISDBT_Set_AreaPrefecture_RegionID 1573 > region_id = 47 > 47\n"},
      {"DeleteChannelDB",
       [] { KVO_PVL_VIDIRIZOZ_GUI_DeleteChannelDB(1); },
       176,
       {1, 0},
       nullptr,
       "[KVO_PVL_VIDIRIZOZ_GUI_DeleteChannelDB] \n"},
      {"NotifyGUIStatus",
       [] { KVO_PVL_VIDIRIZOZ_GUI_NotifyGUIStatus(1); },
       177,
       {1, 0},
       nullptr,
       "[KVO_PVL_VIDIRIZOZ_GUI_NotifyGUIStatus] \n"},
      {"SetTunerPower", [] { KVO_PVL_VIDIRIZOZ_GUI_SetTunerPower(0); }, 184, {0, 0}, nullptr, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Starts each row from a fresh record, so no row depends on what an earlier one left.
    KVO_UI_ISDBT_Init();
    // Init alone would leave nothing for PlayStop to clear, and its check of this flag would prove
    // nothing.
    KVO_UI_ISDBT_Set_ChannelDBUpdated_OnAirPlay(1);
    std::string log;
    const Posted p = on_wire(r.op, &log);
    EXPECT_EQ(p.code, r.code);
    EXPECT_EQ(p.words, r.words);
    if (r.state) {
      EXPECT_TRUE(r.state());
    }
    // An empty line is found at position 0, so rows that name no text pass here whatever was
    // printed.
    EXPECT_NE(log.find(r.line), std::string::npos) << log;
  }
}

TEST_F(GuiApiTest, ScanResetsTheSearchAndMapsItsBand) {
  // Choice 0 is posted as 2, choice 1 as 3, and the other two, 2 and 9, as 15.
  const struct { int32_t choice, band; } rows[] = {{0, 2}, {1, 3}, {2, 15}, {9, 15}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.choice);
    // These three calls dirty the record first, so the zeros and the empty name checked below can
    // only come from the scan's reset.
    KVO_UI_ISDBT_Set_SearchProgress(50);
    KVO_UI_ISDBT_Set_AuxValue(3);
    KVO_UI_ISDBT_Set_FoundService(2, 1, 27, 1, 0x400, 11, "Old");
    const Posted p = on_wire([&] { KVO_PVL_VIDIRIZOZ_GUI_Scan(1, 0, 13, r.choice); });
    EXPECT_EQ(p.code, 16);
    // The third value goes out 10 higher than it was given: 13 becomes 23 here, and 5 becomes 15
    // in the explicit-destination form below.
    EXPECT_EQ(p.words, (W{1, 0, 23, r.band, 0}));
    EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 5);
    EXPECT_EQ(KVO_UI_ISDBT_Get_SearchProgress(), 0);
    EXPECT_EQ(KVO_UI_ISDBT_Get_AuxValue(), 0);
    EXPECT_EQ(KVO_UI_ISDBT_Get_ScannedFrequencyIndex(), -1);
    EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelInfo_VideoRes(), -1);
    EXPECT_STREQ(KVO_UI_ISDBT_Get_FoundService_Name(2), "");
  }
  // The explicit-destination form keeps the auxiliary value and the channel info.
  KVO_UI_ISDBT_Set_AuxValue(3);
  // The leading 1 is the destination, which selects the local list. The remaining arguments 0, 1,
  // 5, 1 are posted as 0, 1, 15, 3 and a closing zero.
  const Posted p = on_local_list([] { KVO_PVL_VIDIRIZOZ_GUI_Scan_Dest(1, 0, 1, 5, 1); });
  EXPECT_EQ(p.code, 16);
  EXPECT_EQ(p.words, (W{0, 1, 15, 3, 0}));
  EXPECT_EQ(KVO_UI_ISDBT_Get_AuxValue(), 3);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ScannedFrequencyIndex(), -1);
}

// Each form takes the destination first, and it does not appear among the words.
// SetScreenMode_Dest posts its mode unchanged, 1 as 1, unlike the plain form, which posts 0 for 1.
// Info, code 148, is queued here although the user interface half does not pass it to the wire.
TEST_F(GuiApiTest, ExplicitDestinationFormsOnTheLocalList) {
  const struct {
    const char* name;
    std::function<void()> op;
    int32_t code;
    W words;
  } rows[] = {
      {"PlayStop", [] { KVO_PVL_VIDIRIZOZ_GUI_PlayStop_Dest(1); }, 7, {0}},
      {"Set", [] { KVO_PVL_VIDIRIZOZ_GUI_Set_Dest(1, 27, 11, 1, 2, 0); }, 49, {27, 11, 1, 2, 0, 0}},
      {"Set2",
       [] { KVO_PVL_VIDIRIZOZ_GUI_Set2_Dest(1, 27, 0x400, 0, 0, 0); },
       50,
       {27, 0x400, 0, 0, 0, 0}},
      {"Exit", [] { KVO_PVL_VIDIRIZOZ_GUI_Exit_Dest(1); }, 65, {0}},
      {"ScanStop", [] { KVO_PVL_VIDIRIZOZ_GUI_ScanStop_Dest(1); }, 144, {1}},
      {"ScanSingle",
       [] { KVO_PVL_VIDIRIZOZ_GUI_ScanSingle_Dest(1, 13, 1, 0); },
       145,
       {13, 1, 0, 0}},
      {"Preset", [] { KVO_PVL_VIDIRIZOZ_GUI_Preset_Dest(1, 9); }, 146, {9, 0}},
      {"Show", [] { KVO_PVL_VIDIRIZOZ_GUI_Show_Dest(1); }, 147, {}},
      {"Info", [] { KVO_PVL_VIDIRIZOZ_GUI_Info_Dest(1); }, 148, {1}},
      {"EPGUpdate",
       [] { KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate_Dest(1, 0, 27, 0x400, 1); },
       149,
       {0, 27, 0x400, 1, 0}},
      {"HandOver", [] { KVO_PVL_VIDIRIZOZ_GUI_HandOver_Dest(1, 0); }, 150, {0, 0}},
      {"SetSUBTITLE",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Dest(1, 0, 1, 2); },
       152,
       {0, 1, 2, 0}},
      {"Display", [] { KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display_Dest(1, 0); }, 153, {0, 0}},
      {"Subtitle", [] { KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Subtitle_Dest(1, 1); }, 154, {1, 0}},
      {"SuperImpose",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_SuperImpose_Dest(1, 2); },
       155,
       {2, 0}},
      {"EnableDualChannel",
       [] { KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel_Dest(1, 0); },
       156,
       {0, 0}},
      {"SetDualChannel", [] { KVO_PVL_VIDIRIZOZ_GUI_SetDualChannel_Dest(1, 1); }, 157, {1, 0}},
      {"GetSignalStrength", [] { KVO_PVL_VIDIRIZOZ_GUI_GetSignalStrength_Dest(1); }, 158, {0}},
      {"SetChannelDBIndex",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex_Dest(1, 0); },
       159,
       {0, 0}},
      {"SetVideoOutputPath",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetVideoOutputPath_Dest(1, 2); },
       160,
       {2, 0}},
      {"SetScreenMode", [] { KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode_Dest(1, 1); }, 161, {1, 0}},
      {"SetAudioTrack", [] { KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack_Dest(1, 3); }, 162, {3, 0}},
      {"SetAudioMode", [] { KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode_Dest(1, 2); }, 163, {2, 0}},
      {"SetAudioVolume", [] { KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume_Dest(1, 5); }, 164, {5, 0}},
      {"SetAudioMute", [] { KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute_Dest(1, 0); }, 166, {0, 0}},
      {"ServiceTime request",
       [] { KVO_PVL_VIDIRIZOZ_UI_GetServiceTimeInfo(1, nullptr); },
       168,
       {0, 0, 0, 0, 0, 0, 0, 0}},
      {"Country request", [] { KVO_PVL_VIDIRIZOZ_UI_GetCountryCodeInfo(1, nullptr); }, 170, {0, 0}},
      {"ClearFB", [] { KVO_PVL_VIDIRIZOZ_GUI_ClearFB_Dest(1); }, 171, {0}},
      {"SetParentalLock", [] { KVO_PVL_VIDIRIZOZ_GUI_SetParentalLock_Dest(1, 0); }, 172, {0, 0}},
      {"SetAgeRate",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetAgeRateForParentalLock_Dest(1, 2); },
       173,
       {2, 0}},
      {"Region", [] { KVO_PVL_VIDIRIZOZ_GUI_SetAreaPrefectureRegionID(1, 23); }, 174, {23, 0}},
      {"DeleteAllDB", [] { KVO_PVL_VIDIRIZOZ_GUI_DeleteAllDB_Dest(1); }, 175, {0}},
      {"DeleteChannelDB", [] { KVO_PVL_VIDIRIZOZ_GUI_DeleteChannelDB_Dest(1, 1); }, 176, {1, 0}},
      {"NotifyGUIStatus", [] { KVO_PVL_VIDIRIZOZ_GUI_NotifyGUIStatus_Dest(1, 0); }, 177, {0, 0}},
      {"HookMallocInfo",
       [] { KVO_PVL_VIDIRIZOZ_GUI_HookMallocInfo_Dest(1, 1, 2, 3, 4, 5); },
       178,
       {1, 2, 3, 4, 5, 0}},
      {"LogSignalStatus",
       [] { KVO_PVL_VIDIRIZOZ_GUI_LogSignalStatus_Dest(1, 1, 0, 0); },
       179,
       {1, 0, 0}},
      {"SetVideoDisplayConfig",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetVideoDisplayConfig_Dest(1, 1, 2, 3); },
       182,
       {1, 2, 3, 0}},
      {"SetResolution",
       [] { KVO_PVL_VIDIRIZOZ_GUI_SetResolution_Dest(1, 2, 720, 480, 1, 0); },
       183,
       {2, 720, 480, 1, 0, 0}},
      {"SetTunerPower", [] { KVO_PVL_VIDIRIZOZ_GUI_SetTunerPower_Dest(1, 1); }, 184, {1, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // 6 differs from the 1 that the two set forms store, so both a change and the lack of one can
    // be seen.
    KVO_UI_ISDBT_Set_State(6);
    const Posted p = on_local_list(r.op);
    EXPECT_EQ(p.code, r.code);
    EXPECT_EQ(p.words, r.words);
    // Only the two set forms change the state.
    EXPECT_EQ(KVO_UI_ISDBT_Get_State(), (r.code == 49 || r.code == 50) ? 1 : 6);
  }
  // Checked once after the whole table: a datagram sent by any row would still be waiting in the
  // socket.
  EXPECT_FALSE(kvo::test::recv_datagram(service_, 50));  // nothing went over the wire
}

TEST_F(GuiApiTest, ResolutionKindFollowsTheDisplayOutput) {
  // Modes 2 and 5 give kind 2, composite; the other listed modes, and a missing file, give kind 1,
  // hdmi.
  const struct {
    const char* mode;
    int32_t kind;
    const char* text;
  } rows[] = {{"0", 1, "hdmi"}, {"1", 1, "hdmi"},      {"2", 2, "composite"}, {"3", 1, "hdmi"},
              {"4", 1, "hdmi"}, {"5", 2, "composite"}, {nullptr, 1, "hdmi"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode ? r.mode : "no file");
    if (r.mode) {
      kvo::test::write_file("/proc/dispoutmode", std::string(r.mode) + "\n");
    } else {
      // Removes the file written by the row before, so that the last row really runs without one.
      std::remove(kvo::test::prepare_path("/proc/dispoutmode").c_str());
    }
    std::string log;
    testing::internal::CaptureStdout();
    // The mode is read in this call and kept, so it has to be repeated after each change of the
    // file for SetResolution to see the new value.
    kvo_display_extend_device_get_dispoutput_mode_init();  // as at start-up
    testing::internal::GetCapturedStdout();
    const Posted p = on_wire([] { KVO_PVL_VIDIRIZOZ_GUI_SetResolution(1280, 720, 3, 4); }, &log);
    EXPECT_EQ(p.code, 183);
    EXPECT_EQ(p.words, (W{r.kind, 1280, 720, 3, 4, 0}));
    EXPECT_NE(log.find(std::string("[KVO_PVL_VIDIRIZOZ_GUI_SetResolution] ") + r.text +
                       " resolution = (1280 x 720) 3 4\n"),
              std::string::npos)
        << log;
  }
}

TEST_F(GuiApiTest, DeleteAllClearsTheRecord) {
  // Gives four fields values other than their cleared ones, so that the byte check at the end has
  // something to catch.
  KVO_UI_ISDBT_Set_State(2);
  KVO_UI_ISDBT_Set_ThreeDigitNo(11);
  KVO_UI_ISDBT_Set_ServiceNo_fromServiceID(0x400);
  KVO_UI_ISDBT_Set_CurrentListType(1);
  std::string log;
  const Posted p = on_wire([] { KVO_PVL_VIDIRIZOZ_GUI_DeleteAllDB(); }, &log);
  EXPECT_EQ(p.code, 175);
  EXPECT_EQ(p.words, W{0});
  EXPECT_NE(log.find("[KVO_PVL_VIDIRIZOZ_GUI_DeleteAllDB] \n"), std::string::npos);
  // Works on a copy, so the fields that are exempt from the zero check can be blanked without
  // touching the live record.
  UiStateBlock copy = *KVO_UI_ISDBT_GetStateBlock();
  // The logo buffer pointer survives the clearing; it is the one field besides three_digit_no that
  // does not end up as zero.
  EXPECT_NE(copy.logo_buffer, nullptr);
  EXPECT_EQ(copy.three_digit_no, -1);  // "no channel" for the screens
  EXPECT_EQ(copy.service_no, 0);
  copy.logo_buffer = nullptr;
  copy.three_digit_no = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&copy);
  // Goes over the raw bytes, so a field added to the block later is covered without being named
  // here. A new field that is not cleared to zero needs its own exemption above.
  for (size_t i = 0; i < sizeof copy; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

// An in-memory channel database behind the reader table: rows of the two
// lists in list order (remote id, branch id, three-digit number).
struct Row {
  // The rows below are filled in by position, so the order of these fields must match the order of
  // the values in GuiSelectTest::SetUp.
  int32_t channel, three_digit, remote, branch, service_id, video_pid;
  const char* name;
};
// Globals, because the reader table holds lambdas without captures, which cannot carry a list of
// their own.
std::vector<Row> g_full, g_one;

// Type 0 is the full-seg list; any other value gives the one-seg list.
const std::vector<Row>& list_of(int32_t type) { return type == 0 ? g_full : g_one; }
// Looks up the list type at each call, so when the code under test switches lists, the readers
// that use this follow at once.
const std::vector<Row>& current_list() { return list_of(KVO_UI_ISDBT_Get_CurrentListType()); }

// The entries are matched to the table's members by position. Each returns 0 when it finds a row
// and -1 when it does not, and on -1 the output arguments keep their old values, except in the
// position reader near the end.
const KvoUiDbReaders kFakeReaders = {
    [](char* dest, int32_t channel, int32_t three_digit) {
      // The name lookup searches both lists, whichever is current, so a one-seg name is found
      // while the full-seg list is selected.
      for (const auto* list : {&g_full, &g_one})
        for (const Row& r : *list)
          if (r.channel == channel && r.three_digit == three_digit) {
            // strncpy pads with zeros up to 256 bytes, so dest must have room for all of them even
            // when the name is short.
            std::strncpy(dest, r.name, 256);
            return 0;
          }
      return -1;
    },
    [](int32_t* channel, int32_t n) {
      const auto& l = current_list();
      // Valid rows run from 0 to size - 1. ByIndex relies on this by asking for row 3 of the
      // three-row one-seg list.
      if (n < 0 || n >= static_cast<int32_t>(l.size())) return -1;
      *channel = l[n].channel;
      return 0;
    },
    [](int32_t* three_digit, int32_t* branch, int32_t* remote, int32_t n) {
      const auto& l = current_list();
      if (n < 0 || n >= static_cast<int32_t>(l.size())) return -1;
      *three_digit = l[n].three_digit;
      *branch = l[n].branch;
      *remote = l[n].remote;
      return 0;
    },
    [](int32_t* sid, int32_t* vpid, int32_t three_digit, int32_t branch, int32_t remote,
       int32_t channel) {
      // All four keys have to match. Rows 27/11 and 27/12 share channel and remote number and
      // differ only in three-digit number and branch.
      for (const Row& r : current_list())
        if (r.three_digit == three_digit && r.branch == branch && r.remote == remote &&
            r.channel == channel) {
          *sid = r.service_id;
          *vpid = r.video_pid;
          return 0;
        }
      return -1;
    },
    [](int32_t channel, int32_t three_digit, int32_t remote, int32_t* branch) {
      // The branch is the result here, so the match uses the three other keys; an unknown service
      // leaves *branch as it was.
      for (const Row& r : current_list())
        if (r.channel == channel && r.three_digit == three_digit && r.remote == remote) {
          *branch = r.branch;
          return 0;
        }
      return -1;
    },
    [](int32_t* channel, int32_t remote, int32_t oneseg) {
      // The argument picks the list, not the current list type, which lets a caller look into the
      // other list before switching to it. The first match wins: remote 1 in the full-seg list
      // gives channel 27.
      for (const Row& r : list_of(oneseg ? 1 : 0))
        if (r.remote == remote) {
          *channel = r.channel;
          return 0;
        }
      return -1;
    },
    [](int32_t* three_digit, int32_t remote, int32_t oneseg) {
      // Uses the same list and the same first-match rule as the reader above, so both answers come
      // from one row: remote 1 gives 11, not 12.
      for (const Row& r : list_of(oneseg ? 1 : 0))
        if (r.remote == remote) {
          *three_digit = r.three_digit;
          return 0;
        }
      return -1;
    },
    [](int32_t* position, int32_t* branch, int32_t channel, int32_t three_digit) {
      // The position is the index in the current list, so the order of the rows in SetUp is part
      // of what the tests expect.
      const auto& l = current_list();
      for (size_t i = 0; i < l.size(); ++i)
        if (l[i].channel == channel && l[i].three_digit == three_digit) {
          *position = static_cast<int32_t>(i);
          *branch = l[i].branch;
          return 0;
        }
      *position = static_cast<int32_t>(l.size());
      // Unlike the other readers this one writes an output on failure: the position becomes the
      // list's length, 4 for the full-seg list, which is no valid row.
      return -1;
    },
    nullptr,
};

class GuiSelectTest : public GuiApiTest {
 protected:
  void SetUp() override {
    GuiApiTest::SetUp();
    // Remote 1 appears twice, with branches 0 and 1. Remote 3 is only in the full-seg list and
    // remote 9 only in the one-seg list, which is what the fall-back rows of ByRemoteNumber depend
    // on.
    g_full = {{27, 11, 1, 0, 0x400, 0x111, "Channel One"},
              {27, 12, 1, 1, 0x401, 0x112, "Channel One B"},
              {21, 21, 2, 0, 0x408, 0x211, "Channel Two"},
              {33, 31, 3, 0, 0x410, 0x311, "Channel Three"}};
    g_one = {{27, 611, 1, 0, 0x580, 0x181, "One Seg One"},
             {21, 621, 2, 0, 0x588, 0x281, "One Seg Two"},
             {40, 691, 9, 0, 0x5A0, 0x481, "One Seg Nine"}};
    KVO_UI_ISDBT_SetDbReaders(&kFakeReaders);
    // The counts are stored separately from the rows and must match the sizes of the two lists,
    // full-seg first.
    KVO_UI_ISDBT_Store_ChannelCounts(4, 3);
  }
};

TEST_F(GuiSelectTest, ByIndex) {
  // The current channel differs from the 27 about to be selected; that change is what sets the
  // full-seg position back from 3 to 0.
  KVO_UI_ISDBT_Set_ChannelNumber(21);
  KVO_UI_ISDBT_Set_CurrentListType(1);
  KVO_UI_ISDBT_Set_FullSegListIndex(3);
  KVO_UI_ISDBT_Set_OneSegListIndex(1);
  // Row 0 of the one-seg list is channel 27, number 611, so service id 0x580 is posted, followed
  // by the two arguments 1 and 2.
  const Posted p = on_wire([] { KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(0, 1, 2); });
  EXPECT_EQ(p.code, 50);
  EXPECT_EQ(p.words, (W{27, 0x580, 1, 2, 0, 0}));
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ThreeDigitNo(), 611);
  EXPECT_EQ(KVO_UI_ISDBT_Get_VideoPID(), 0x181);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ServiceNo(), 1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelInfo_Subtitle(), -1);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_CurrentChannelName(), "One Seg One");
  // Another channel while the one-seg list is current: the full-seg position
  // starts over; the list positions are otherwise left alone.
  EXPECT_EQ(KVO_UI_ISDBT_Get_FullSegListIndex(), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_OneSegListIndex(), 1);
  // Row n at the list's length resolves nothing: nothing posted.
  KVO_UI_ISDBT_Set_State(2);
  EXPECT_EQ(on_wire([] { KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(3, 0, 0); }).code, -1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 2);
}

TEST_F(GuiSelectTest, ByChannelIdentity) {
  // Values that no row holds: the 0x401 posted below can only have come from the database.
  KVO_UI_ISDBT_Set_ServiceID(0x999);
  KVO_UI_ISDBT_Set_VideoPID(0x99);
  const Posted p = on_wire([] { KVO_PVL_VIDIRIZOZ_GUI_Set_byChInfo(1, 1, 27, 12, 0, 0); });
  EXPECT_EQ(p.words, (W{27, 0x401, 0, 0, 0, 0}));
  EXPECT_EQ(KVO_UI_ISDBT_Get_BranchID(), 1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FullSegListIndex(), 1);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_CurrentChannelName(), "Channel One B");
  // A service the database does not know: branch -1, service id and video PID kept.
  const Posted q = on_wire([] { KVO_PVL_VIDIRIZOZ_GUI_Set_byChInfo(2, 5, 50, 51, 0, 0); });
  // 0x401 is the service id left by the selection above, since no row matches channel 50 with
  // number 51. The video PID 0x112 stays for the same reason, while the name is emptied.
  EXPECT_EQ(q.words, (W{50, 0x401, 0, 0, 0, 0}));
  EXPECT_EQ(KVO_UI_ISDBT_Get_BranchID(), -1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_VideoPID(), 0x112);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_CurrentChannelName(), "");
}

// Three results are told apart: 1 when a channel is selected and posted, 0 when it is already the
// current one, and -1 when the number is not found. With exact set to 0 a miss in the current list
// goes on to the other one: remote 9 is not in the full-seg list, but is row 2 of the one-seg
// list, so 0x5A0 is posted and the list type becomes 1.
TEST_F(GuiSelectTest, ByRemoteNumber) {
  const struct {
    const char* what;
    int32_t list_type, current_channel, current_three_digit;
    int32_t remote, exact;
    // A posted_sid of -1 marks a row that must post nothing; its list_after and position are then
    // not compared.
    int32_t result, posted_sid, list_after, position;
  } rows[] = {
      {"full-seg list", 0, 21, 21, 3, 0, 1, 0x410, 0, 3},
      {"fall-back to the one-seg list", 0, 21, 21, 9, 0, 1, 0x5A0, 1, 2},
      {"exact: no fall-back", 0, 21, 21, 9, 1, -1, -1, 0, -1},
      {"no such remote number", 0, 21, 21, 7, 0, -1, -1, 0, -1},
      {"already current", 0, 27, 11, 1, 0, 0, -1, 0, -1},
      {"fall-back to the full-seg list", 1, 40, 691, 3, 0, 1, 0x410, 0, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    KVO_UI_ISDBT_Set_CurrentListType(r.list_type);
    KVO_UI_ISDBT_Set_ChannelNumber(r.current_channel);
    KVO_UI_ISDBT_Set_ThreeDigitNo(r.current_three_digit);
    // Both positions start at -1, which is no row, so the position checked afterwards must have
    // been stored by this selection.
    KVO_UI_ISDBT_Set_FullSegListIndex(-1);
    KVO_UI_ISDBT_Set_OneSegListIndex(-1);
    // 99 is none of the expected results, so a value that was not assigned cannot pass for one.
    int32_t result = 99;
    const Posted p =
        on_wire([&] { result = KVO_PVL_VIDIRIZOZ_GUI_Set_byRemoteNum(r.remote, 0, 0, r.exact); });
    EXPECT_EQ(result, r.result);
    if (r.posted_sid < 0) {
      EXPECT_EQ(p.code, -1);
      continue;
    }
    EXPECT_EQ(p.code, 50);
    EXPECT_EQ(p.words[1], r.posted_sid);
    EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentListType(), r.list_after);
    // Only the position in the list that is current after the call is compared.
    EXPECT_EQ(r.list_after == 0 ? KVO_UI_ISDBT_Get_FullSegListIndex()
                                : KVO_UI_ISDBT_Get_OneSegListIndex(),
              r.position);
    EXPECT_EQ(KVO_UI_ISDBT_Get_RemoteID(), r.remote);
  }
}

TEST_F(GuiSelectTest, ChannelNameRefresh) {
  KVO_UI_ISDBT_Set_ChannelNumber(33);
  KVO_UI_ISDBT_Set_ThreeDigitNo(31);
  // Takes no argument: the name is looked up from the channel and three-digit number in the
  // record, here 33 and 31.
  KVO_UI_ISDBT_Set_CurrentChannelName();
  EXPECT_STREQ(KVO_UI_ISDBT_Get_CurrentChannelName(), "Channel Three");
  // The rows are still in g_full and would still match. The stored count of 0 is what makes the
  // refresh clear the name.
  KVO_UI_ISDBT_Store_ChannelCounts(0, 3);  // the current list is empty
  KVO_UI_ISDBT_Set_CurrentChannelName();
  EXPECT_STREQ(KVO_UI_ISDBT_Get_CurrentChannelName(), "");
}

}  // namespace
