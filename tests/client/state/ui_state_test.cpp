// The UI state record, its helpers and the dispatcher's handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "common/kvo_memory.h"
#include "tuner/channel_plan/channel_plan.h"

namespace {

// One hook call as record_hook saw it. The dispatcher runs a handler, the handler calls the hook,
// and the hook appends a record to g_calls for the test to read once delivery has returned. words
// is a copy, because the payload belongs to the caller's buffer, which is gone by then. checked
// holds the verdict of g_check_in_hook, taken while the hook was still running.
struct HookCall {
  int32_t code, kind, length;
  std::vector<int32_t> words;
  bool checked;
};
// Global because the hook is a plain function with no context argument. It outlives a single test,
// so SetUp clears it, and tests that count calls clear it again before each delivery.
std::vector<HookCall> g_calls;
std::function<bool()> g_check_in_hook;  // the stores, seen from inside the hook

// length is in bytes, so 28 bytes become seven words and a trailing partial word is dropped. With
// no check installed, checked is true. With one installed, it runs here and not after delivery,
// which is what lets a test tell a store made before the hook from one made after it.
void record_hook(int32_t code, int32_t kind, const int32_t* payload, int32_t length) {
  std::vector<int32_t> w(payload, payload + length / 4);
  g_calls.push_back({code, kind, length, w, g_check_in_hook ? g_check_in_hook() : true});
}

// Gives each test a freshly initialised state record with record_hook installed. The record is a
// single shared block, so values left by one delivery stay visible to the next within the same
// test.
class UiStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KVO_UI_ISDBT_Init();
    KVO_UI_ISDBT_SetGuiEventHook(record_hook);
    g_calls.clear();
    // The previous test may have left a check that looks at fields this test never writes.
    g_check_in_hook = nullptr;
  }
  void TearDown() override {
    // The hook is removed before the record is torn down, so record_hook is not left installed
    // after the test.
    KVO_UI_ISDBT_SetGuiEventHook(nullptr);
    KVO_UI_ISDBT_Deinit();
  }
  // Delivers a notification as the transport does; stdout is swallowed.
  static std::string deliver(int32_t code, std::vector<int32_t> words, int32_t kind = 3,
                             int32_t length = -1) {
    // An empty payload gets one zero word so that data() points at real storage. The default
    // length is worked out after this, so such a message goes out as 4 bytes.
    if (words.empty()) words.push_back(0);
    // Google Test allows one stdout capture at a time, so deliver must not be called while a test
    // has its own capture open.
    testing::internal::CaptureStdout();
    // A negative length means the true size: {13, 62} is sent as 8 bytes. An explicit length lets
    // the stated size differ from the buffer.
    kvo_ipc_ui_dispatch(code, words.data(), kind,
                        length < 0 ? static_cast<int32_t>(words.size() * 4) : length);
    return testing::internal::GetCapturedStdout();
  }
  // Goes through the reply path (kind 2) instead of a setter, so it also reaches the hook and
  // leaves an entry in g_calls.
  static void set_country(int32_t country) { deliver(170, {country, 0}, 2); }
};

TEST_F(UiStateTest, InitLeavesEveryWordZeroButTwo) {
  // Works on a copy so the live record keeps its logo buffer for TearDown. The expected non-zero
  // fields are checked and then zeroed, and the byte scan covers what remains. A new field with a
  // non-zero initial value fails here until it gets the same treatment.
  UiStateBlock copy = *KVO_UI_ISDBT_GetStateBlock();
  EXPECT_NE(copy.logo_buffer, nullptr);
  EXPECT_EQ(copy.state, 0);
  EXPECT_EQ(copy.three_digit_no, -1);
  EXPECT_EQ(copy.service_no, -1);
  copy.three_digit_no = 0;
  copy.service_no = 0;
  copy.logo_buffer = nullptr;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&copy);
  for (size_t i = 0; i < sizeof copy; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(UiStateTest, DeinitFreesTheLogoBuffer) {
  // Taken after SetUp's initialisation, so the count already includes the logo buffer, and the
  // drop of exactly one is that allocation.
  const size_t before = KVO_mem_outstanding();
  KVO_UI_ISDBT_Deinit();
  EXPECT_EQ(KVO_mem_outstanding(), before - 1);
  EXPECT_EQ(KVO_UI_ISDBT_GetStateBlock()->logo_buffer, nullptr);
  // Initialises again so that the Deinit in TearDown has a matching Init.
  KVO_UI_ISDBT_Init();
}

TEST_F(UiStateTest, RegionClasses) {
  // The rows sit mostly on the edges of the id ranges: 16 gives class 4 but 17 gives 0, and 29
  // gives 1 but 30 gives 0. Ids 48 and 49 give 6 although 47 and 52 around them give 5. Ids
  // without a class give 0.
  const struct {
    int32_t id, cls;
  } rows[] = {{10, 4}, {12, 4}, {16, 4}, {17, 0}, {23, 1}, {25, 1}, {29, 1},
              {30, 0}, {33, 3}, {38, 3}, {39, 3}, {40, 2}, {41, 2}, {45, 2},
              {46, 0}, {47, 5}, {48, 6}, {49, 6}, {52, 5}, {62, 0}};
  for (const auto& r : rows) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(KVO_UI_ISDBT_Store_AreaPrefecture_RegionID(r.id), r.id);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(KVO_UI_ISDBT_Get_WideAreaID(), r.cls) << r.id;
    EXPECT_EQ(KVO_UI_ISDBT_Get_AreaPrefecture_RegionID(), r.id);
    // The log text is matched literally, including the function name and number inside it, so
    // rewording that line breaks the test. On a first store the region id appears on both sides of
    // the arrow.
    EXPECT_NE(log.find("KVO_UI_ISDBT_Set_AreaPrefecture_RegionID 1573 > region_id = " +
                       std::to_string(r.id) + " > " + std::to_string(r.id) + "\n"),
              std::string::npos);
    // The left-hand number is the region id, not an earlier class: id 10 logs "widearea_id = 10 >
    // 4".
    EXPECT_NE(log.find("widearea_id = " + std::to_string(r.id) + " > " + std::to_string(r.cls)),
              std::string::npos);
  }
}

TEST_F(UiStateTest, MjdToCalendar) {
  // The rows surround the leap day. 51603 is 59 days after 1 January 2000, and January and
  // February 1 to 28 use up those 59 days, so it lands on 29 February. In 1999, day 51237 is 28
  // February and 51238 is already 1 March.
  const struct {
    int32_t mjd, year, month, day;
  } rows[] = {{45218, 1982, 9, 6},  {51544, 2000, 1, 1},  {15079, 1900, 3, 1}, {60000, 2023, 2, 25},
              {51603, 2000, 2, 29}, {51237, 1999, 2, 28}, {51238, 1999, 3, 1}};
  for (const auto& r : rows) {
    int32_t year = 0;
    uint8_t month = 0, day = 0;
    KVO_UI_ISDBT_MJDtoYMD(&year, &month, &day, r.mjd);
    EXPECT_EQ(year, r.year) << r.mjd;
    EXPECT_EQ(month, r.month) << r.mjd;
    EXPECT_EQ(day, r.day) << r.mjd;
  }
  uint8_t month = 0, day = 0;
  KVO_UI_ISDBT_MJDtoYMD(nullptr, &month, &day, 45218);  // no year wanted
  EXPECT_EQ(month, 9);
}

TEST_F(UiStateTest, ServiceNumbers) {
  // The rows fit a number built from the low five bits: bits 3 and 4 give the tens, and the low
  // three bits plus one give the units. 0x0409 has 1 and 1, giving 12; 0x0418 has 3 and 0, giving
  // 31. With -1 those bits are all set, giving 38 as for 0x041F.
  const struct {
    int32_t sid, number;
  } rows[] = {{0x0400, 1}, {0x0409, 12}, {0x0418, 31}, {0x0407, 8}, {0x041F, 38}, {-1, 38}};
  for (const auto& r : rows) {
    EXPECT_EQ(KVO_UI_ISDBT_Set_ServiceNo_fromServiceID(r.sid), r.number) << r.sid;
    EXPECT_EQ(KVO_UI_ISDBT_Get_ServiceNo(), r.number);
  }
}

TEST_F(UiStateTest, ChannelPlanGetters) {
  for (int32_t country : {0, 1}) {
    SCOPED_TRACE(country);
    // The getters take no country argument; they follow the stored country code, so it has to be
    // delivered before the count is read.
    set_country(country);
    const CountryChannelTable* t = ChannelPlanCountryTable(country);
    const int32_t count = KVO_UI_ISDBT_Get_ChannelTableCount();
    EXPECT_EQ(count, country == 0 ? 113 : 63);
    // Both ends are probed: -1 and count are the nearest invalid indexes, giving a null name and
    // frequency 0, while count - 1 is the last valid one.
    EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelTableName(-1), nullptr);
    EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelTableName(count), nullptr);
    EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelTableFrequency(-1), 0);
    EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelTableFrequency(count), 0);
    EXPECT_STREQ(KVO_UI_ISDBT_Get_ChannelTableName(count - 1), t->entries[count - 1].label);
    EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelTableFrequency(0), t->entries[0].frequency);
  }
}

TEST_F(UiStateTest, ScanBandTypeAndSimpleSetters) {
  // The setter returns the choice it was given, while the getter returns the code derived from it.
  // Choices other than 0 and 1, including -1, give 21.
  const struct { int32_t choice, code; } rows[] = {{0, 2}, {1, 3}, {2, 21}, {5, 21}, {-1, 21}};
  for (const auto& r : rows) {
    EXPECT_EQ(KVO_UI_ISDBT_Set_ScanBandType(r.choice), r.choice);
    EXPECT_EQ(KVO_UI_ISDBT_Get_ScanBandType(), r.code) << r.choice;
  }
  // The second number is the one-seg count. The -1 stored here reads back as 0 once the list type
  // is switched.
  KVO_UI_ISDBT_Store_ChannelCounts(5, -1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentChannelCount(), 5);
  KVO_UI_ISDBT_Set_CurrentListType(1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentChannelCount(), 0);
  KVO_UI_ISDBT_Set_CurrentListType(7);  // any type but 0 reads the one-seg count
  EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentChannelCount(), 0);
  int32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  char name[] = "NHK";
  KVO_UI_ISDBT_Set_SelectedEPGEvent(27, 1, 11, 0, 0x1234, 1, name);
  // This compares addresses, not text: the getter hands back the caller's own pointer. The name
  // buffer must therefore outlive its use through the record.
  EXPECT_EQ(KVO_UI_ISDBT_Get_SelectedEPGEvent(&a, &b, &c, &d, &e, &f), name);
  EXPECT_EQ((std::vector<int32_t>{a, b, c, d, e, f}),
            (std::vector<int32_t>{27, 1, 11, 0, 0x1234, 1}));
}

// Every notification and reply through the dispatcher: the fields written,
// and one hook call that already sees them.
TEST_F(UiStateTest, EveryCodeStoresThenCallsTheHook) {
  // The lambdas capture this pointer by value for fields they read directly from the record.
  UiStateBlock* s = KVO_UI_ISDBT_GetStateBlock();
  // The rows run in order on one record without a reset, so order matters: 117 expects the state 6
  // that 116 stored. Kind 3 marks notifications and kind 2 replies. Rows whose check just returns
  // true, such as 123, verify the hook call but no stored field.
  const struct {
    int32_t code;
    int32_t kind;
    std::vector<int32_t> words;
    std::function<bool()> stored;
  } rows[] = {
      {116, 3, {1}, [] { return KVO_UI_ISDBT_Get_State() == 6; }},
      {117, 3, {1}, [] { return KVO_UI_ISDBT_Get_State() == 6; }},  // unchanged
      {118, 3, {13, 62}, [s] { return s->scanned.min_index == 13 && s->scanned.max_index == 62; }},
      {120, 3, {1}, [] { return KVO_UI_ISDBT_Get_State() == 2; }},
      {121, 3, {0}, [] { return KVO_UI_ISDBT_Get_State() == 4; }},
      {122,
       3,
       {0},
       [] {
         return KVO_UI_ISDBT_Get_State() == 10 && KVO_UI_ISDBT_Get_HandOverFoundChannel() == 0;
       }},
      {123, 3, {1}, [] { return true; }},
      {124, 3, {1}, [] { return true; }},
      {125,
       3,
       {-1, 4, 77},
       [] {
         return KVO_UI_ISDBT_Get_SignalValid() == -1 && KVO_UI_ISDBT_Get_SignalLevel() == 4 &&
                KVO_UI_ISDBT_Get_SignalStrength() == 77;
       }},
      {126, 3, {1}, [] { return true; }},
      {127, 3, {27, 0x400, 0, 1}, [] { return KVO_UI_ISDBT_Get_CurrentEPGInfo_IsUpdated() == 1; }},
      {128, 3, {3}, [] { return KVO_UI_ISDBT_Get_LogoImageUpdated() == 1; }},
      {130,
       3,
       {60000, 2023, 2, 25, 13, 45, 59},
       [] {
         ServiceTimeInfo t;
         KVO_UI_ISDBT_Get_ServiceTimeSnapshot(&t);
         return t.mjd == 60000 && t.year == 2023 && t.second == 59 &&
                KVO_UI_ISDBT_Get_ServiceTime_Minute() == 45;
       }},
      {131,
       3,
       {1, 3, 5},
       [] {
         return KVO_UI_ISDBT_Get_ParentalStatus1() == 1 &&
                KVO_UI_ISDBT_Get_ParentalStatus2() == 3 && KVO_UI_ISDBT_Get_ParentalStatus3() == 5;
       }},
      {132, 3, {1}, [] { return KVO_UI_ISDBT_Get_DualChannelState() == 1; }},
      {133, 3, {1}, [] { return KVO_UI_ISDBT_Get_EWSTunerFlag() == 1; }},
      {134,
       3,
       {1, 21},
       [] {
         return KVO_UI_ISDBT_Get_HandOverStatus() == 1 &&
                KVO_UI_ISDBT_Get_HandOverFoundChannel() == 21;
       }},
      {135, 3, {33}, [] { return KVO_UI_ISDBT_Get_HandOverProgressChannel() == 33; }},
      {136,
       3,
       {34, 22},
       [] {
         return KVO_UI_ISDBT_Get_HandOverProgressChannel() == 34 &&
                KVO_UI_ISDBT_Get_HandOverFoundChannel() == 22;
       }},
      {137,
       3,
       {1},
       [] {
         return KVO_UI_ISDBT_Get_ChannelDBUpdated_OnHandOver() == 1 &&
                KVO_UI_ISDBT_Get_ChannelDBIndex_OnHandOver() == 1;
       }},
      {138,
       3,
       {1},
       [] {
         return KVO_UI_ISDBT_Get_ChannelDBUpdated_OnAirPlay() == 1 &&
                KVO_UI_ISDBT_Get_OnAirChannelDBIndex() == 1;
       }},
      {139,
       3,
       {1, 3, 2, 1},
       [] {
         int32_t w[4];
         KVO_UI_ISDBT_Get_ChannelInfoSnapshot(w);
         return KVO_UI_ISDBT_Get_ChannelInfo_Subtitle() == 1 &&
                KVO_UI_ISDBT_Get_ChannelInfo_VideoRes() == 3 && w[2] == 2 &&
                KVO_UI_ISDBT_Get_ChannelInfo_AudioChType() == 1;
       }},
      {140, 3, {2}, [] { return KVO_UI_ISDBT_Get_ChannelAudioTotal() == 2; }},
      {141, 3, {9}, [s] { return s->service_alive == 9; }},
      {142,
       3,
       {1, 1, 0x10, 0x20, 3, 4},
       [] {
         return KVO_UI_ISDBT_Get_EWSMessage_Status() == 1 &&
                KVO_UI_ISDBT_Get_EWSMessage_Value1() == 1 &&
                KVO_UI_ISDBT_Get_EWSMessage_Value2() == 0x20 &&
                KVO_UI_ISDBT_Get_EWSMessage_Value3() == 3 &&
                KVO_UI_ISDBT_Get_EWSMessage_Value4() == 4;
       }},
      {168,
       2,
       {60001, 2023, 2, 26, 1, 2, 3, 1},
       [] {
         return KVO_UI_ISDBT_Get_ServiceTime_MJD() == 60001 &&
                KVO_UI_ISDBT_Get_ServiceTime_Second() == 3;
       }},
      {170, 2, {1, 0}, [] { return KVO_UI_ISDBT_Get_CountryCode() == 1; }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    g_calls.clear();
    g_check_in_hook = r.stored;
    deliver(r.code, r.words, r.kind);
    // Exactly one call is required; the assert also guards the g_calls[0] reads below.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].code, r.code);
    EXPECT_EQ(g_calls[0].kind, r.kind);
    EXPECT_EQ(g_calls[0].words, r.words);
    EXPECT_TRUE(g_calls[0].checked) << "fields not written before the hook";
  }
}

TEST_F(UiStateTest, HandlerEdgeCases) {
  UiStateBlock* s = KVO_UI_ISDBT_GetStateBlock();
  // 128 keeps an already set flag.
  KVO_UI_ISDBT_Set_LogoImageUpdated(1);
  // The log is kept here because the flag alone would read 1 whether or not the message had been
  // handled.
  const std::string log = deliver(128, {2});
  EXPECT_EQ(KVO_UI_ISDBT_Get_LogoImageUpdated(), 1);
  EXPECT_NE(log.find("[UI_NotifyLogoImageUpdated] iType 2 Cmd->type 2\n"), std::string::npos);
  // 121 clears both flags but keeps their indexes.
  deliver(137, {1});
  deliver(138, {1});
  deliver(121, {0});
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelDBUpdated_OnHandOver(), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelDBUpdated_OnAirPlay(), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelDBIndex_OnHandOver(), 1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_OnAirChannelDBIndex(), 1);
  // 134 off keeps the number 134 on stored; 122 clears it.
  deliver(134, {1, 21});
  // The 99 must be ignored when the first word is 0, so the 21 from the previous delivery is still
  // there.
  deliver(134, {0, 99});
  EXPECT_EQ(KVO_UI_ISDBT_Get_HandOverStatus(), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_HandOverFoundChannel(), 21);
  deliver(122, {0});
  EXPECT_EQ(KVO_UI_ISDBT_Get_HandOverFoundChannel(), 0);
  // 135 logs its channel.
  EXPECT_NE(deliver(135, {40}).find(
                "[KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERProgressMessage:748] ChannelNo(40)\n"),
            std::string::npos);
  // 143 keeps its 84 bytes; the signal text reads the record after three words.
  std::vector<int32_t> block(21, 0);
  // The 21 words are three leading words and an 18-word record, so record index 17 is the last
  // word of the block.
  block[3 + 17] = 521142;  // frequency
  block[3 + 0] = 1;        // TMCC lock
  block[3 + 13] = -40;     // RSSI
  block[3 + 5] = 123;      // Viterbi BER, layer B
  block[3 + 11] = 7;       // TS PER, layer B
  deliver(143, block);
  char text[200];
  // The filler shows how far the formatter writes, since an untouched byte stays 'Z'.
  std::memset(text, 'Z', sizeof text);
  EXPECT_EQ(KVO_UI_ISDBT_FormatSignalInfo(text), 0);
  EXPECT_STREQ(text, "521142kHz tmcc[1] RSSI[-40] BBLGAIN[0] RFLGAIN[0] SNR[0] VBER[123] TSPER[7]");
  EXPECT_EQ(KVO_UI_ISDBT_FormatSignalInfo(nullptr), 0);
  // The longest text still fits in 147 bytes.
  for (int i = 3; i < 21; ++i) block[i] = INT32_MIN;
  deliver(143, block);
  std::memset(text, 'Z', sizeof text);
  KVO_UI_ISDBT_FormatSignalInfo(text);
  EXPECT_LT(std::strlen(text), 147u);
  EXPECT_EQ(text[147], 'Z');
  (void)s;
}

// Builds a scan progress payload. The ten entries are filled whatever count says, so a receiver
// that ignored count would expose stale-looking services. Values follow the index: entry 9 has
// remote id 10, three-digit number 20 and service type 192.
SearchProgressPayload progress(int32_t channel, int32_t count) {
  SearchProgressPayload p{};
  p.progress = 40;
  p.channel = channel;
  p.fullseg_total = 3;
  p.oneseg_total = 2;
  p.count = count;
  for (int i = 0; i < KVO_FOUND_SERVICE_MAX; ++i) {
    FoundServiceEntry& e = p.entries[i];
    e.remoconID = i + 1;
    e.channelNumber = channel;
    e.threedigitNumber = 11 + i;
    e.serviceType = i < 5 ? 1 : 192;
    e.serviceID = 0x400 + i;
    std::memset(e.name, 'N', sizeof e.name);  // a name filling all 64 bytes
  }
  // Replaces just the first four bytes, terminator included; the rest of the field stays 'N', so
  // reading past the terminator would show.
  std::strcpy(p.entries[1].name, "Two");
  p.entries[2].name[0] = '\0';
  return p;
}

// Copies the payload into 215 words, which is 860 bytes, so SearchProgressPayload must not grow
// beyond that without enlarging the buffer. length changes only the size stated to the dispatcher.
void deliver_progress(const SearchProgressPayload& p, int32_t length = 860) {
  std::vector<int32_t> words(215);
  std::memcpy(words.data(), &p, sizeof p);
  testing::internal::CaptureStdout();
  kvo_ipc_ui_dispatch(119, words.data(), 3, length);
  testing::internal::GetCapturedStdout();
}

TEST_F(UiStateTest, ScanProgressStoresAndBounds) {
  set_country(0);
  // Sets the scan range that later progress messages are compared with; the text fields 3 and 4
  // describe its lower end, index 13.
  deliver(118, {13, 20});
  EXPECT_STREQ(KVO_UI_ISDBT_Get_ScannedFrequencyText3(), KVO_UI_ISDBT_Get_ChannelTableName(13));
  const int32_t khz = KVO_UI_ISDBT_Get_ChannelTableFrequency(13);
  char expect[32];
  // The remainder is padded with spaces, not zeros: 600042 kHz would read "600. 42".
  std::snprintf(expect, sizeof expect, "%3d.%3d", khz / 1000, khz % 1000);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_ScannedFrequencyText4(), expect);

  deliver_progress(progress(14, 10));
  // The stored index is one past the reported channel: 14 is below the maximum of 20, so 15 is
  // shown.
  EXPECT_EQ(KVO_UI_ISDBT_Get_ScannedFrequencyIndex(), 15);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_ScannedFrequencyText1(), KVO_UI_ISDBT_Get_ChannelTableName(15));
  EXPECT_EQ(KVO_UI_ISDBT_Get_SearchProgress(), 40);
  EXPECT_EQ(KVO_UI_ISDBT_Get_SearchFullSegCount(), 3);
  EXPECT_EQ(KVO_UI_ISDBT_Get_SearchOneSegCount(), 2);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundServiceCount(), 10);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundService_RemoteID(9), 10);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundService_ServiceType(9), 192);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundService_ServiceID(0), 0x400);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundService_ThreeDigitNo(3), 14);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_FoundService_Name(1), "Two");
  EXPECT_STREQ(KVO_UI_ISDBT_Get_FoundService_Name(2), "");
  // The name was sent as 64 characters with no terminator, so the last one is given up for it.
  EXPECT_EQ(KVO_UI_ISDBT_Get_SearchedServiceNameLen(0), 63);  // terminated inside its 64 bytes
  // Outside 0..9 the getters give nothing.
  for (int32_t i : {-1, 10, 1000}) {
    EXPECT_EQ(KVO_UI_ISDBT_Get_FoundService_RemoteID(i), 0);
    EXPECT_EQ(KVO_UI_ISDBT_Get_FoundService_ServiceID(i), 0);
    EXPECT_STREQ(KVO_UI_ISDBT_Get_FoundService_Name(i), "");
    EXPECT_EQ(KVO_UI_ISDBT_Get_SearchedServiceNameLen(i), 0);
  }

  // The channel at the stored maximum changes no scanned-frequency field, but
  // the counts and the list still follow.
  SearchProgressPayload at_max = progress(20, 3);
  at_max.progress = 90;
  deliver_progress(at_max);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ScannedFrequencyIndex(), 15);
  EXPECT_EQ(KVO_UI_ISDBT_Get_SearchProgress(), 90);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundServiceCount(), 3);

  // No entries: count 0, every name empty.
  deliver_progress(progress(15, 0));
  // The payload still carried ten filled entries, and the earlier list had three, so empty results
  // show that neither leaks through.
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundServiceCount(), 0);
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_STREQ(KVO_UI_ISDBT_Get_FoundService_Name(i), "");
    EXPECT_EQ(KVO_UI_ISDBT_Get_FoundService_ServiceID(i), 0);
  }
}

TEST_F(UiStateTest, PlanIndexesOutsideThePlanLeaveTextsEmpty) {
  set_country(1);  // 63 entries
  deliver(118, {500, 600});
  EXPECT_STREQ(KVO_UI_ISDBT_Get_ScannedFrequencyText3(), "");
  EXPECT_STREQ(KVO_UI_ISDBT_Get_ScannedFrequencyText4(), "");
  // The maximum has to lie above 62, or the progress message below would leave the scanned index
  // unchanged.
  deliver(118, {0, 100});
  deliver_progress(progress(62, 1));  // entry 63 is past the plan
  // The index is stored even though the plan's valid entries are 0 to 62; only the texts depend on
  // the entry existing.
  EXPECT_EQ(KVO_UI_ISDBT_Get_ScannedFrequencyIndex(), 63);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_ScannedFrequencyText1(), "");
  EXPECT_STREQ(KVO_UI_ISDBT_Get_ScannedFrequencyText2(), "");
}

TEST_F(UiStateTest, DispatcherDropsWhatItCannotHandle) {
  const struct {
    const char* what;
    int32_t code, kind, length;
    int32_t count;  // word 4
    const char* line;
  } rows[] = {
      {"short 119", 119, 3, 859, 1, "notification 119 dropped: 859 bytes, 860 expected"},
      {"119 count 11", 119, 3, 860, 11, "found count 11 outside 0..10"},
      {"119 count -1", 119, 3, 860, -1, "found count -1 outside 0..10"},
      {"short 130", 130, 3, 24, 0, "notification 130 dropped: 24 bytes, 28 expected"},
      {"short 168 reply", 168, 2, 20, 0, "reply 168 dropped"},
      {"short 170 reply", 170, 2, 0, 0, "reply 170 dropped"},
      {"kind 0", 120, 0, 4, 0, nullptr},
      {"kind 1", 120, 1, 4, 0, nullptr},
      {"reply kind for a notification", 120, 2, 4, 0, nullptr},
      {"notification kind for a reply", 168, 3, 32, 0, nullptr},
      {"unknown code", 129, 3, 4, 0, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    g_calls.clear();
    // The buffer is 860 bytes for every row, whatever length claims, so short rows test the length
    // check without a real overrun. The non-zero filler makes a wrongly stored field visible.
    std::vector<int32_t> words(215, 7);
    // Word 4 is where the 119 payload carries its count, after progress, channel and the two
    // totals.
    words[4] = r.count;
    testing::internal::CaptureStdout();
    kvo_ipc_ui_dispatch(r.code, words.data(), r.kind, r.length);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(g_calls.empty());
    // Rows without a line cover messages of an unmatched kind or code; for them the missing hook
    // call is checked, not the log.
    if (r.line) {
      EXPECT_NE(log.find(r.line), std::string::npos) << log;
    }
  }
  // Checked after the whole table: had a 120 row been handled, the state would be 2, and an
  // accepted 119 would have left a found count.
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FoundServiceCount(), 0);
}

}  // namespace
