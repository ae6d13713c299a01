// The service's notifications and replies through the client's dispatcher and
// the user interface's GUI-event hook, without sockets: the event posted per
// code and current screen, the values kept, the lines printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/kvo_ui_state.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_freq.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_gui_service_link.h"
#include "tests/common/capture.h"
#include "tuner/channel_plan/channel_plan.h"

namespace {

using kvo::test::count_of;
using kvo::test::StdoutCapture;

// Screens to try: every screen id, and one id outside them.
std::vector<int32_t> all_screens() {
  std::vector<int32_t> s;
  for (int32_t id = 258; id <= 288; ++id) s.push_back(id);
  s.push_back(300);
  return s;
}

class Hook : public ::testing::Test {
 protected:
  void SetUp() override {
    ChannelPlanReset();
    kvo_gui_event_queue_init();
    KVO_UI_ISDBT_Init();
    kvo_gui_service_link_init();
    kvo_gui_screen_set_current(KVO_GUI_SCREEN_PLAYER, KVO_GUI_SCREEN_STAY);
  }
  void TearDown() override {
    drain();
    KVO_UI_ISDBT_SetGuiEventHook(nullptr);
    KVO_UI_ISDBT_Deinit();
    kvo_gui_event_queue_deinit();
    ChannelPlanReset();
  }
  // Sends one message as the transport hands it over: a payload of whole
  // words, zero past `length`.
  void dispatch(int32_t code, int32_t kind, std::vector<int32_t> words, int32_t length = -1) {
    if (length < 0) length = static_cast<int32_t>(words.size() * 4);
    words.resize(std::max<size_t>(1, (static_cast<size_t>(length) + 3) / 4), 0);
    kvo_ipc_ui_dispatch(code, words.data(), kind, length);
  }
  std::vector<int32_t> drain() {
    std::vector<int32_t> events;
    while (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) {
      events.push_back(*static_cast<int32_t*>(p));
      std::free(p);
    }
    return events;
  }
};

// code, kind, payload words, the screens on which its event is posted (empty:
// every screen), the event, and a line the user interface prints (or "").
struct EventRow {
  int32_t code;
  int32_t kind;
  std::vector<int32_t> words;
  std::set<int32_t> screens;
  int32_t event;
  const char* line;
};

const std::set<int32_t> kAlways;

std::set<int32_t> range(int32_t low, int32_t high) {
  std::set<int32_t> s;
  for (int32_t i = low; i <= high; ++i) s.insert(i);
  return s;
}

TEST_F(Hook, EventPerCodeAndScreen) {
  std::set<int32_t> not_epg = range(258, 288);
  not_epg.erase(262);
  not_epg.erase(263);
  not_epg.insert(300);
  const std::vector<EventRow> rows = {
      {116, 3, {1}, kAlways, 0xD0BA, ""},
      {117, 3, {1}, {260, 261}, 0xD0BB, ""},
      {119, 3, std::vector<int32_t>(215, 0), {260, 261}, 0xD0BD, ""},
      {120, 3, {1}, range(258, 288), 0xD0BE, ""},
      {121, 3, {0}, kAlways, 0xD0C0, ""},
      {122, 3, {0}, kAlways, 0xD0C1, ""},
      {123, 3, {1}, {288}, 0xD0C2, ""},
      {124, 3, {1}, {288}, 0xD0C3, ""},
      {125, 3, {1, 4, 70}, range(258, 261), 0xD0C7, ""},
      {126, 3, {1}, range(258, 262), 0xD0BF, ""},
      {128, 3, {3}, {258, 259}, 0xD0D4, ""},
      {130, 3, {60000, 2023, 2, 25, 10, 20, 30}, range(258, 263), 0xD0C9, ""},
      {132,
       3,
       {1},
       kAlways,
       0xD0CA,
       "[KVO_PVL_VIDIRIZOZ_UI_NotifyChangeDualChannel:666] state(1) \n"},
      {133,
       3,
       {1},
       {258},
       0xD0CB,
       "[KVO_PVL_VIDIRIZOZ_UI_NotifyEWSTunerFlag:680] NotifyEWSTunerFlag ON \n"},
      {134,
       3,
       {1, 21},
       {258},
       0xD0CD,
       "[KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERMessage:730] NotifyHANDOVERMessage ON last_channel(021) \n"},
      {135,
       3,
       {33},
       {258},
       0xD0CE,
       "[KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERProgressMessage:748] ChannelNo(33)\n"},
      {137,
       3,
       {1},
       {258},
       0xD0CF,
       "[KVO_PVL_VIDIRIZOZ_UI_NotifyChannelDBUpdated_OnHandOver:777] ChannelDBUpdated_OnHandOver channel_db_index = 1 \n"},
      {138,
       3,
       {1},
       not_epg,
       0xD0D0,
       "[KVO_PVL_VIDIRIZOZ_UI_NotifyChannelDBUpdated_OnAirPlay:794] ChannelDBUpdated_OnAirPlay channel_db_index = 1 \n"},
      {139,
       3,
       {1, 3, 2, 1},
       {258, 259},
       0xD0D1,
       "[KVO_PVL_VIDIRIZOZ_UI_NotifyChannelInfoUpdated:810] subtitle(1) video_RES(3) video_DAR(2) audio_ch_type(1) \n"},
      {141, 3, {1}, {258}, 0xD0C6, ""},
      {142,
       3,
       {1, 1, 0x1A, 0x2B, 1, 0},
       {258},
       0xD0CC,
       "[KVO_PVL_VIDIRIZOZ_UI_NotifyEWSMessage:704] NotifyEWSMessage START(1) count(1) 0x1A-0x2B-1-0 \n"},
      {168, 2, {60000, 2023, 2, 25, 10, 20, 30, 1}, {262, 263}, 0xD0C4, ""},
  };
  for (const EventRow& row : rows) {
    for (int32_t screen : all_screens()) {
      SCOPED_TRACE(testing::Message() << "code " << row.code << " on screen " << screen);
      kvo_gui_screen_set_current(screen, KVO_GUI_SCREEN_STAY);
      StdoutCapture out;
      dispatch(row.code, row.kind, row.words);
      const std::string printed = out.take();
      const bool posts = row.screens.empty() || row.screens.count(screen) > 0;
      EXPECT_EQ(drain(), posts ? std::vector<int32_t>{row.event} : std::vector<int32_t>{});
      if (*row.line) {
        EXPECT_EQ(count_of(printed, row.line), 1) << printed;  // printed by one side only
      }
    }
  }
}

// Codes that post nothing on any screen, kinds that are no message of the
// service, and codes without a handler.
TEST_F(Hook, SilentCodesKindsAndUnknownCodes) {
  struct Row {
    int32_t code, kind;
    std::vector<int32_t> words;
  };
  const std::vector<Row> rows = {
      {118, 3, {12, 61}},
      {131, 3, {1, 2, 3}},
      {136, 3, {33, 21}},
      {140, 3, {2}},
      {143, 3, std::vector<int32_t>(21, 0)},
      {170, 2, {0, 0}},
      {120, 0, {1}},
      {120, 1, {1}},
      {120, 2, {1}},
      {168, 3, std::vector<int32_t>(8, 0)},
      {129, 3, {1}},
      {115, 3, {1}},
      {144, 3, {1}},
      {169, 2, {1}},
  };
  for (const Row& row : rows) {
    for (int32_t screen : all_screens()) {
      SCOPED_TRACE(testing::Message()
                   << "code " << row.code << " kind " << row.kind << " on screen " << screen);
      kvo_gui_screen_set_current(screen, KVO_GUI_SCREEN_STAY);
      dispatch(row.code, row.kind, row.words);
      EXPECT_TRUE(drain().empty());
    }
  }
  // A kind other than 2 or 3 changes nothing either.
  dispatch(120, 1, {1});
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 0);
}

TEST_F(Hook, SetDoneStoresOnEveryScreen) {
  kvo_gui_screen_set_current(300, KVO_GUI_SCREEN_STAY);
  dispatch(120, 3, {1});
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 2);
  EXPECT_TRUE(drain().empty());
}

TEST_F(Hook, OnAirUpdateOnEpgScreensStoresWithoutEvent) {
  kvo_gui_screen_set_current(KVO_GUI_SCREEN_EPGLIST, KVO_GUI_SCREEN_PLAYER);
  dispatch(138, 3, {1});
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelDBUpdated_OnAirPlay(), 1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_OnAirChannelDBIndex(), 1);
  EXPECT_TRUE(drain().empty());
}

// 127: only the service being shown gets its EPG service id and the event.
TEST_F(Hook, EpgUpdatedForTheCurrentServiceOnly) {
  KVO_UI_ISDBT_Set_ChannelNumber(27);
  KVO_UI_ISDBT_Set_ServiceID(0x0400);
  struct Row {
    int32_t screen, channel, service;
    bool event;
  };
  const Row rows[] = {
      {258, 27, 0x0400, true},  {259, 27, 0x0400, true},  {258, 27, 0x0401, false},
      {258, 21, 0x0400, false}, {261, 27, 0x0400, false}, {262, 27, 0x0400, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << "screen " << r.screen << " channel " << r.channel << " sid " << r.service);
    KVO_UI_ISDBT_Set_CurrentEPGInfo_IsUpdated(0);
    KVO_UI_ISDBT_Set_CurrentEPGInfo_ServiceID(0);
    kvo_gui_screen_set_current(r.screen, KVO_GUI_SCREEN_STAY);
    dispatch(127, 3, {r.channel, r.service, 0, 1});
    EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentEPGInfo_IsUpdated(), 1);
    EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentEPGInfo_ServiceID(), r.event ? r.service : 0);
    EXPECT_EQ(drain(), r.event ? std::vector<int32_t>{0xD0D3} : std::vector<int32_t>{});
  }
}

TEST_F(Hook, HandoverValuesAndLines) {
  StdoutCapture out;
  dispatch(134, 3, {1, 612});
  EXPECT_EQ(KVO_UI_ISDBT_Get_HandOverStatus(), 1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_HandOverFoundChannel(), 612);
  dispatch(134, 3, {0, 7});  // off keeps the number
  EXPECT_EQ(KVO_UI_ISDBT_Get_HandOverStatus(), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_HandOverFoundChannel(), 612);
  dispatch(136, 3, {33, 21});
  EXPECT_EQ(KVO_UI_ISDBT_Get_HandOverProgressChannel(), 33);
  EXPECT_EQ(KVO_UI_ISDBT_Get_HandOverFoundChannel(), 21);
  dispatch(133, 3, {0});
  dispatch(142, 3, {0, 0, 0, 0, 0, 0});
  const std::string printed = out.take();
  EXPECT_EQ(count_of(printed, "NotifyHANDOVERMessage OFF last_channel(007) \n"), 1) << printed;
  EXPECT_EQ(
      count_of(
          printed,
          "[KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERFoundChannel:765] ChannelNo(33) ThreeDigitNo(021) \n"),
      1);
  EXPECT_EQ(
      count_of(printed, "[KVO_PVL_VIDIRIZOZ_UI_NotifyEWSTunerFlag:684] NotifyEWSTunerFlag OFF \n"),
      1);
  EXPECT_EQ(
      count_of(printed, "[KVO_PVL_VIDIRIZOZ_UI_NotifyEWSMessage:712] NotifyEWSMessage STOP(0) \n"),
      1);
  drain();
}

// 119: the found list, its clearing at count 0, and the payloads the
// dispatcher drops.
TEST_F(Hook, ScanProgressListAndDrops) {
  kvo_gui_screen_set_current(KVO_GUI_SCREEN_SCAN_PROGRESS, KVO_GUI_SCREEN_PLAYER);
  SearchProgressPayload p{};
  p.progress = 40;
  p.channel = 20;
  p.fullseg_total = 3;
  p.oneseg_total = 2;
  p.count = 2;
  p.entries[0] = {1, 27, 11, 1, 0x0400, "first"};
  p.entries[1] = {2, 27, 611, 192, 0x0581, {}};
  std::memset(p.entries[1].name, 'x', sizeof p.entries[1].name);  // unterminated on the wire
  std::vector<int32_t> words(sizeof p / 4);
  std::memcpy(words.data(), &p, sizeof p);
  StdoutCapture out;
  dispatch(119, 3, words);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundServiceCount(), 2);
  EXPECT_EQ(KVO_UI_ISDBT_Get_SearchProgress(), 40);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundService_ThreeDigitNo(1), 611);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_FoundService_Name(0), "first");
  EXPECT_EQ(KVO_UI_ISDBT_Get_SearchedServiceNameLen(1), 63);  // kept terminated within 64 bytes
  EXPECT_EQ(drain(), std::vector<int32_t>{0xD0BD});

  // Dropped with a line: one byte short, and found counts outside 0..10.
  dispatch(119, 3, words, 859);
  for (int32_t bad : {11, -1, 0x7fffffff}) {
    words[4] = bad;
    dispatch(119, 3, words);
  }
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundServiceCount(), 2);
  EXPECT_TRUE(drain().empty());

  words[4] = 0;
  dispatch(119, 3, words);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundServiceCount(), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundService_ServiceID(0), 0);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_FoundService_Name(1), "");
  const std::string printed = out.take();
  EXPECT_EQ(count_of(printed, "notification 119 dropped"), 4) << printed;
  EXPECT_EQ(
      count_of(
          printed,
          "[KVO_PVL_VIDIRIZOZ_UI_SearchProgress] Found[2] [0]- RMT(1)NO(11)Type(1)ID(1024) first"),
      1);
  drain();
}

// Every notification shorter than its size is dropped with a line and
// changes nothing; the hook itself reads nothing past the length it gets.
TEST_F(Hook, ShortPayloadsAreDropped) {
  for (int32_t code = 116; code <= 143; ++code) {
    const int32_t size = kvo_notify_payload_size(code);
    if (size <= 0) continue;
    SCOPED_TRACE(code);
    StdoutCapture out;
    dispatch(code, 3, std::vector<int32_t>(static_cast<size_t>(size / 4), 5), size - 4);
    EXPECT_EQ(count_of(out.take(), "dropped"), 1);
    EXPECT_TRUE(drain().empty());
  }
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_SignalLevel(), 0);
  dispatch(170, 2, {}, 0);
  dispatch(168, 2, {1, 2, 3, 4, 5, 6}, 24);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ServiceTime_MJD(), 0);

  // Straight into the hook with payloads of exactly their length (the
  // address sanitizer sees a read past them).
  for (int32_t code : {132, 133, 134, 136, 137, 138, 139, 140, 142, 127, 170}) {
    auto* one = static_cast<int32_t*>(std::malloc(4));
    *one = 1;
    StdoutCapture out;
    kvo_gui_service_event_hook(code, code == 170 ? 2 : 3, one, 4);
    kvo_gui_service_event_hook(code, code == 170 ? 2 : 3, nullptr, 0);
    std::free(one);
  }
  drain();
}

// Reply 170: the channel plan and its lookups follow the service's country;
// until then, and for a country that does not exist, Japan's.
TEST_F(Hook, CountryReplySelectsThePlan) {
  EXPECT_STREQ(kvo_isdbt_freq_get_channel_name(0), "1");
  EXPECT_EQ(GetLastChannelIndex(), 112);
  dispatch(170, 2, {1, 0});
  EXPECT_EQ(KVO_UI_ISDBT_Get_CountryCode(), 1);
  EXPECT_EQ(ChannelPlanGetState()->working.country_code, 1);
  EXPECT_EQ(GetLastChannelIndex(), 62);
  EXPECT_STREQ(kvo_isdbt_freq_get_channel_name(0), "7");
  EXPECT_EQ(kvo_isdbt_freq_get_channel_name(63), nullptr);
  StdoutCapture out;
  dispatch(170, 2, {7, 0});
  EXPECT_NE(out.take().find("country 7 unknown"), std::string::npos);
  EXPECT_EQ(ChannelPlanGetState()->working.country_code, 1);
}

// 118 and 119 name plan entries: an index outside the plan leaves the texts
// empty instead of reading past the table.
TEST_F(Hook, ScanRangeTextsStayInsideThePlan) {
  dispatch(118, 3, {13, 61});
  EXPECT_STREQ(KVO_UI_ISDBT_Get_ScannedFrequencyText3(), "14");
  EXPECT_STREQ(KVO_UI_ISDBT_Get_ScannedFrequencyText4(), "479.143");
  for (int32_t bad : {-1, 113, 1 << 30}) {
    dispatch(118, 3, {bad, 61});
    EXPECT_STREQ(KVO_UI_ISDBT_Get_ScannedFrequencyText3(), "");
    EXPECT_STREQ(KVO_UI_ISDBT_Get_ScannedFrequencyText4(), "");
  }
}

// A sender flooding the user interface with notifications (or with codes that
// are none): each kind of line prints at most 50 times a second, then the
// count of the others; the full event queue's line once a second.
TEST_F(Hook, AFloodOfNotificationsPrintsAFewLinesASecondAndTheirCount) {
  struct Flood {
    int32_t code;
    const char* line;   // printed for each notification
    const char* count;  // the start of its count line
  };
  const Flood floods[] = {
      {133, "NotifyEWSTunerFlag ON", "[KVO_PVL_VIDIRIZOZ_UI_NotifyEWSTunerFlag]: "},
      {135, "NotifyHANDOVERProgressMessage:748] ChannelNo(1)",
       "[KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERProgressMessage]: "},
      {127, "KVO_UI_ISDBT_Set_CurrentEPGInfo_IsUpdated 1398 1",
       "KVO_UI_ISDBT_Set_CurrentEPGInfo_IsUpdated: "},
      {128, "[UI_NotifyLogoImageUpdated] iType 1", "[UI_NotifyLogoImageUpdated]: "},
      {129, "notification 129 dropped", "[kvo_ipc_ui_dispatch] unknown: "},
  };
  constexpr int kEach = 3000;
  auto send = [&](const Flood& f) {
    const int32_t size = std::max(4, kvo_notify_payload_size(f.code));
    dispatch(f.code, 3, std::vector<int32_t>(static_cast<size_t>(size / 4), 1));
  };
  StdoutCapture out;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kEach; ++i)
    for (const Flood& f : floods) send(f);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  // A second later each prints again, after its count.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (const Flood& f : floods) send(f);
  const std::string printed = out.take();
  const int bound = 50 * static_cast<int>(seconds + 3);
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.code);
    const int lines = count_of(printed, f.line);
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, bound) << "a line for each of " << kEach << " in " << seconds << " s";
    EXPECT_NE(printed.find(f.count), std::string::npos) << "no count line";
  }
  EXPECT_GE(count_of(printed, "-------------Event Over------------------ \n"), 1);
  EXPECT_LE(count_of(printed, "-------------Event Over------------------ \n"),
            static_cast<int>(seconds + 3));
  drain();
}

}  // namespace
