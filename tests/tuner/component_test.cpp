// The tuner component's vendor indexes over the simulated receiver.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tuner/sim_fixture.h"
#include "tuner/adapter/orv700_adapter.h"
#include "tuner/channel_plan/channel_plan.h"
#include "tuner/component/omx_orv700_component.h"

namespace {

using kvo::test::put_broadcast;

// Scan events collect here because SetCallbacks is given a null application pointer, so nothing
// tells the callback which test object it belongs to. SetUp empties the vector, otherwise events
// of one test would count in the next.
std::vector<TunerScanEvent> g_events;

// Copies the event structure by value, so an entry stays usable after the callback returns. An
// event with another type, a nonzero argument or null data is dropped without a message and shows
// up in the scan test as a count below seven.
OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE event, OMX_U32 d1, OMX_U32 d2,
                       OMX_PTR data) {
  if (event == KVO_TUNER_SCAN_EVENT && d1 == 0 && d2 == 0 && data)
    g_events.push_back(*static_cast<TunerScanEvent*>(data));
  return OMX_ErrorNone;
}

// Puts the integer itself into the pointer argument. RANGE, COUNTRY and CHANNEL are set this way,
// so their argument must not be dereferenced and value 0 arrives as a null pointer. INIT and
// FREQUENCY take the address of real data instead.
OMX_PTR as_data(intptr_t v) { return reinterpret_cast<OMX_PTR>(v); }

// Builds a new component for each test and drives it through the function pointers in handle_, the
// way an OMX client would. Table entry 9 of kind 1 is the I2C variant, as the constructor test
// below shows by its name.
class TunerComponent : public kvo::test::SimTuner {
 protected:
  void SetUp() override {
    SimTuner::SetUp();
    g_events.clear();
    // The channel plan is reached through free functions and not through the handle, so a country
    // or range chosen by an earlier test would still be selected here.
    ChannelPlanReset();
    // The handle starts zeroed and the constructor fills in its function pointers, so SetCallbacks
    // can be called only after the constructor has returned 0.
    handle_ = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    TunerComponentCtor ctor = TunerKindTableEntry(1, 9);
    ASSERT_NE(ctor, nullptr);
    ASSERT_EQ(ctor(handle_), 0u);
    callbacks_.EventHandler = on_event;
    ASSERT_EQ(handle_->SetCallbacks(handle_, &callbacks_, nullptr), OMX_ErrorNone);
  }
  // Power-off goes through the component, so it has to come before ComponentDeInit, and the memory
  // is freed last. The power-off result is not checked: PlanQueriesAndCountry gets here without
  // having initialised the tuner.
  void TearDown() override {
    testing::internal::CaptureStdout();
    handle_->SetParameter(handle_, idx(KVO_TUNER_INDEX_POWER_OFF), nullptr);
    testing::internal::GetCapturedStdout();
    handle_->ComponentDeInit(handle_);
    free(handle_);
  }
  static OMX_INDEXTYPE idx(uint32_t i) { return static_cast<OMX_INDEXTYPE>(i); }
  OMX_ERRORTYPE get(uint32_t i, void* data) { return handle_->GetParameter(handle_, idx(i), data); }
  OMX_ERRORTYPE set(uint32_t i, void* data) { return handle_->SetParameter(handle_, idx(i), data); }
  // Initialises for one country and keeps stderr in err_, for failure messages and for the text
  // checked in the init failure test. GoogleTest allows one capture per stream at a time, so the
  // caller must not be capturing when it calls this.
  OMX_ERRORTYPE init(int32_t country) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const OMX_ERRORTYPE rc = set(KVO_TUNER_INDEX_INIT, &country);
    testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return rc;
  }
  OMX_COMPONENTTYPE* handle_ = nullptr;
  OMX_CALLBACKTYPE callbacks_{};
  std::string err_;
};

TEST(TunerConstructors, KindOneHoldsBothInterfaces) {
  EXPECT_EQ(TunerKind1TableSize(), 64u);
  EXPECT_EQ(TunerKind2TableSize(), 30u);
  EXPECT_EQ(TunerKind3TableSize(), 32u);
  EXPECT_EQ(TunerKind4TableSize(), 29u);
  EXPECT_EQ(TunerKind1DefaultCtor(), nullptr);
  EXPECT_EQ(TunerKind4DefaultCtor(), nullptr);
  // Entry 0 is empty in the four tables, so a caller has to check the returned constructor for
  // null, as SetUp does.
  for (int kind = 1; kind <= 4; ++kind) EXPECT_EQ(TunerKindTableEntry(kind, 0), nullptr);
  // Index 8 gives a constructor in kind 1 but null in kind 2: an index means something only
  // together with its kind.
  EXPECT_EQ(TunerKindTableEntry(2, 8), nullptr);
  struct {
    uint32_t index;
    const char* name;
  } named[] = {{8, KVO_TUNER_COMPONENT_CSPI_NAME}, {9, KVO_TUNER_COMPONENT_I2C_NAME}};
  for (const auto& n : named) {
    auto* h = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    ASSERT_EQ(TunerKindTableEntry(1, n.index)(h), 0u);
    char name[128] = {};
    OMX_VERSIONTYPE v1, v2;
    OMX_UUIDTYPE uuid;
    ASSERT_EQ(h->GetComponentVersion(h, name, &v1, &v2, &uuid), OMX_ErrorNone);
    EXPECT_STREQ(name, n.name);
    // The one port is an output port; base indexes still reach the base.
    OMX_PARAM_PORTDEFINITIONTYPE def{};
    // OpenMAX parameter structures carry their own size and version, which must be filled in
    // before the structure is passed to a component.
    setHeader(&def, sizeof def);
    def.nPortIndex = 0;
    ASSERT_EQ(h->GetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
    EXPECT_EQ(def.eDir, OMX_DirOutput);
    // The call reports success for an arbitrary name, yet ext still holds the IndexMax it started
    // with. A success code alone therefore does not show that an extension was found.
    OMX_INDEXTYPE ext = OMX_IndexMax;
    EXPECT_EQ(h->GetExtensionIndex(h, const_cast<char*>("anything"), &ext), OMX_ErrorNone);
    EXPECT_EQ(ext, OMX_IndexMax);
    h->ComponentDeInit(h);
    free(h);
  }
}

TEST_F(TunerComponent, PlanQueriesAndCountry) {
  SelectCountry(0);
  EXPECT_EQ(get(KVO_TUNER_INDEX_COUNTRY, nullptr), OMX_ErrorBadParameter);
  int32_t channel = -1;
  // The lookup carries the frequency in and a pointer out: the index found is written through that
  // pointer, here into channel. In plan 0 the frequency 473143 is index 12.
  TunerChannelLookup lookup{473143, &channel};
  EXPECT_EQ(get(KVO_TUNER_INDEX_FREQUENCY_TO_CHANNEL, &lookup), OMX_ErrorNone);
  EXPECT_EQ(channel, 12);
  // Choosing a range narrows later lookups. The frequency found a moment ago as index 12 lies
  // outside range 0, so the same query now fails.
  ASSERT_EQ(set(KVO_TUNER_INDEX_RANGE, as_data(0)), OMX_ErrorNone);
  EXPECT_EQ(get(KVO_TUNER_INDEX_FREQUENCY_TO_CHANNEL, &lookup), OMX_ErrorBadParameter);
  // A null output pointer must be refused with an error and not written through.
  lookup.channel = nullptr;
  lookup.frequency = 93143;
  EXPECT_EQ(get(KVO_TUNER_INDEX_FREQUENCY_TO_CHANNEL, &lookup), OMX_ErrorBadParameter);

  // Setting the country selects its plan (a scan for Brazil tunes the
  // Brazilian channels); the whole plan, no range selected.
  EXPECT_EQ(set(KVO_TUNER_INDEX_COUNTRY, as_data(1)), OMX_ErrorNone);
  // The no-op index accepts null data and leaves the new plan in place, which the next check
  // relies on.
  EXPECT_EQ(set(KVO_TUNER_INDEX_NOP, nullptr), OMX_ErrorNone);
  EXPECT_EQ(GetChannelFrequency(0), 177143) << "Brazil's channel 7";
  // Rebuilds the whole structure, because its output pointer was set to null above.
  lookup = {177143, &channel};
  EXPECT_EQ(get(KVO_TUNER_INDEX_FREQUENCY_TO_CHANNEL, &lookup), OMX_ErrorNone);
  EXPECT_EQ(channel, 0);
  // This query writes three integers, the first index, the last index and a third value, so the
  // caller's array needs room for all three.
  int32_t range[3] = {};
  ASSERT_EQ(get(KVO_TUNER_INDEX_CHANNEL, range), OMX_ErrorNone);
  EXPECT_EQ(range[0], 0);
  EXPECT_EQ(range[1], GetLastChannelIndex());
  EXPECT_EQ(range[2], 1);
  int32_t v = 0;
  // These four queries each write a single integer through the data pointer. Expected values come
  // from the plan functions where possible, so the table stays right if a plan grows.
  struct {
    uint32_t index;
    int32_t expected;
  } singles[] = {{KVO_TUNER_INDEX_COUNTRY, 1},
                 {KVO_TUNER_INDEX_RANGE_COUNT, ChannelPlanBandRange(1)->range_count},
                 {KVO_TUNER_INDEX_FIRST_CHANNEL, 0},
                 {KVO_TUNER_INDEX_LAST_CHANNEL, GetLastChannelIndex()}};
  for (const auto& s : singles) {
    ASSERT_EQ(get(s.index, &v), OMX_ErrorNone);
    EXPECT_EQ(v, s.expected) << std::hex << s.index;
  }
  // The same country again keeps the range chosen on its plan.
  ASSERT_EQ(set(KVO_TUNER_INDEX_RANGE, as_data(0)), OMX_ErrorNone);
  const int32_t last_of_range = GetRangeLastChannel();
  EXPECT_EQ(set(KVO_TUNER_INDEX_COUNTRY, as_data(1)), OMX_ErrorNone);
  EXPECT_EQ(GetRangeLastChannel(), last_of_range);
  // And Japan again brings the Japanese plan back.
  EXPECT_EQ(set(KVO_TUNER_INDEX_COUNTRY, as_data(0)), OMX_ErrorNone);
  EXPECT_EQ(GetChannelFrequency(12), 473143);
}

TEST_F(TunerComponent, InitTuneAndScanReportEveryChannel) {
  put_broadcast(177143);  // Brazil channel 7, index 0
  ASSERT_EQ(init(1), OMX_ErrorNone) << err_;
  // Range 0 of this plan holds the indexes 0 to 6, which is where the seven events below come
  // from.
  ASSERT_EQ(set(KVO_TUNER_INDEX_RANGE, as_data(0)), OMX_ErrorNone);
  // Only gives the scan a non-null argument. The results arrive through on_event, and this
  // variable is not looked at afterwards.
  int dummy = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(get(KVO_TUNER_INDEX_SCAN, &dummy), OMX_ErrorNone);
  const std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  // A channel without a broadcast is reported too, so the count equals the channels in the range
  // and not the stations found.
  ASSERT_EQ(g_events.size(), 7u);
  for (size_t i = 0; i < g_events.size(); ++i) {
    EXPECT_EQ(g_events[i].channel_index, static_cast<int32_t>(i));
    // The result is the frequency on a lock and -1 on a miss: index 0 gives 177143, indexes 1 to 6
    // give -1.
    EXPECT_EQ(g_events[i].result, i == 0 ? 177143 : -1);
    EXPECT_EQ(g_events[i].country_code, 1);
  }
  EXPECT_NE(err.find("Channel : 6\n"), std::string::npos);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Index 1 is a valid channel with nothing on the air. This set waits for a lock, so the missing
  // broadcast makes it fail, while index 0 succeeds and leaves the lock flag at 1.
  EXPECT_EQ(set(KVO_TUNER_INDEX_CHANNEL, as_data(1)), OMX_ErrorBadParameter);
  EXPECT_EQ(set(KVO_TUNER_INDEX_CHANNEL, as_data(0)), OMX_ErrorNone);
  int32_t lock = -1;
  EXPECT_EQ(get(KVO_TUNER_INDEX_LOCK, &lock), OMX_ErrorNone);
  EXPECT_EQ(lock, 1);
  EXPECT_EQ(set(KVO_TUNER_INDEX_CHANNEL_NOWAIT, as_data(0)), OMX_ErrorNone);
  // Not waiting for a lock does not lift the index check: 500 lies far past the seven channels of
  // the selected range.
  EXPECT_EQ(set(KVO_TUNER_INDEX_CHANNEL_NOWAIT, as_data(500)), OMX_ErrorBadParameter);
  // A frequency without lock is a failure, not a success.
  TunerFrequencyRequest none{479143, 0}, there{177143, 0};
  EXPECT_EQ(set(KVO_TUNER_INDEX_FREQUENCY, &none), OMX_ErrorBadParameter);
  EXPECT_EQ(set(KVO_TUNER_INDEX_FREQUENCY, &there), OMX_ErrorNone);
  EXPECT_EQ(set(KVO_TUNER_INDEX_FREQUENCY, nullptr), OMX_ErrorBadParameter);
  const std::string err2 = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(err2.find("Channel 1\n"), std::string::npos);
  EXPECT_NE(err2.find("Channel 0 Not Wait Lock\n"), std::string::npos);
}

TEST_F(TunerComponent, SignalQueryReportsTheLayersByTheirSegments) {
  // The profile's -50 and 25 come back below as rssi and snr, and its two zero rates as vber and
  // tsper of 0.
  put_broadcast(473143, "0 -50 25 0 0\n");
  ASSERT_EQ(init(0), OMX_ErrorNone) << err_;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(set(KVO_TUNER_INDEX_CHANNEL, as_data(12)), OMX_ErrorNone);
  Orv700OsSleepMs(100);
  // With a null info pointer the query returns the size the caller must provide, 72, and still
  // fills both strengths. They start at -7, a value no case expects, so a field left unwritten
  // would be noticed.
  TunerSignalQuery q{-7, -7, nullptr, 0};
  EXPECT_EQ(get(KVO_TUNER_INDEX_SIGNAL, &q), OMX_ErrorNone);
  EXPECT_EQ(q.info_size, 72);
  // The air's TMCC: layer A one segment, layer B twelve.
  EXPECT_EQ(q.one_seg_strength, 100);
  EXPECT_EQ(q.full_seg_strength, 100);
  TunerSignalInfo info;
  // Filling with 0x55 makes sure that a zero found later was written by the query and is not left
  // over from initialisation.
  std::memset(&info, 0x55, sizeof info);
  q = TunerSignalQuery{-7, -7, &info, 72};
  EXPECT_EQ(get(KVO_TUNER_INDEX_SIGNAL, &q), OMX_ErrorNone);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(info.tmcc_lock, 1);
  EXPECT_EQ(info.frequency, 473143);
  EXPECT_NEAR(info.rssi, -50, 1);
  EXPECT_GE(info.snr, 24);
  EXPECT_EQ(info.vber[0], 0);
  EXPECT_EQ(info.tsper[1], 0);
  // Layer C has no packets in this broadcast, so it shows the worst rate, 500, and not the 0 of an
  // error-free layer.
  EXPECT_EQ(info.vber[2], 500);
  EXPECT_GT(info.mer[1], 40);
  EXPECT_GT(info.bb_loop_gain, 0);

  // Off the air: no TMCC and none kept since the tune; A and B as they are.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The tune fails for lack of a lock, but the chip stays on the new frequency. That is why the
  // status below reports 479143 and not the last good channel.
  EXPECT_EQ(set(KVO_TUNER_INDEX_CHANNEL, as_data(13)), OMX_ErrorBadParameter);
  q = TunerSignalQuery{-7, -7, &info, 72};
  EXPECT_EQ(get(KVO_TUNER_INDEX_SIGNAL, &q), OMX_ErrorNone);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  // Without TMCC both strengths are 0. This differs from the -1 that one-seg gives in the next
  // test when layer A alone has thirteen segments.
  EXPECT_EQ(q.one_seg_strength, 0);
  EXPECT_EQ(q.full_seg_strength, 0);
  EXPECT_EQ(info.tmcc_lock, 0);
  EXPECT_EQ(info.frequency, 479143);
}

TEST_F(TunerComponent, StrengthsFollowTheSegmentCountsOfTheLayers) {
  put_broadcast(473143);
  // Each layer word here is just a segment count, with 0x1FFF for an unused layer. Strengths go by
  // the count and not by the layer's position, so one-seg is found on A or on B.
  struct Case {
    uint16_t layers[3];
    int32_t one_seg, full_seg;
  } cases[] = {
      {{1, 12, 0x1FFF}, 100, 100},      // A one segment, B twelve
      {{13, 0x1FFF, 0x1FFF}, -1, 100},  // only A, thirteen segments
      {{12, 1, 0x1FFF}, 100, 100},      // one-seg on B, full-seg on A
      {{0x1FFF, 0x1FFF, 1}, 0, 0},      // one-seg on C (no packets there): strength 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layers[0]);
    kvo::platform::demod::ChipConfig config;
    std::memcpy(config.tmcc_layers, c.layers, sizeof c.layers);
    // The new layers are given to the chip before init, so each case runs a full bring-up and ends
    // with a power-off.
    kvo::platform::demod::reset_chip(config);
    ASSERT_EQ(init(0), OMX_ErrorNone) << err_;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(set(KVO_TUNER_INDEX_CHANNEL, as_data(12)), OMX_ErrorNone);
    TunerSignalQuery q{-7, -7, nullptr, 72};
    EXPECT_EQ(get(KVO_TUNER_INDEX_SIGNAL, &q), OMX_ErrorNone);
    set(KVO_TUNER_INDEX_POWER_OFF, nullptr);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(q.one_seg_strength, c.one_seg);
    EXPECT_EQ(q.full_seg_strength, c.full_seg);
  }
}

// Covers two failures that need different codes: a bring-up that cannot load its image gives
// OMX_ErrorBadParameter, a status that cannot be read from a running chip gives OMX_ErrorHardware.
TEST_F(TunerComponent, InitFailureAndUnreadableStatus) {
  std::remove(kvo::platform::path(ORV700_CODE_IMAGE_PATH_B).c_str());
  EXPECT_EQ(init(0), OMX_ErrorBadParameter);
  EXPECT_NE(err_.find("orv700_tuner_init Error\n"), std::string::npos);
  EXPECT_EQ(set(KVO_TUNER_INDEX_INIT, nullptr), OMX_ErrorBadParameter);

  std::string error;
  // Puts back the image removed at the start of the test; without it the next init would fail for
  // the old reason.
  ASSERT_TRUE(kvo::fwgen::write_images(&error));
  // The component's init takes only a country, so the device setup comes from this file. Its two
  // words lead to one device, which the count below confirms.
  kvo::test::write_file(ORV700_CONFIG_FILE, "#single\n0x0021\n0x1112928\n");
  ASSERT_EQ(init(0), OMX_ErrorNone) << err_;
  EXPECT_EQ(orv700_device_count(), 1);
  kvo::platform::demod::ChipConfig stuck;
  stuck.mailbox_stuck = true;
  // The mailbox is made to hang only after a good init, so the failure belongs to the status query
  // and not to the bring-up.
  kvo::platform::demod::reset_chip(stuck);
  TunerSignalInfo info{};
  TunerSignalQuery q{0, 0, &info, 72};
  testing::internal::CaptureStdout();
  EXPECT_EQ(get(KVO_TUNER_INDEX_SIGNAL, &q), OMX_ErrorHardware);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ORV700] [ERR] Can't recover mailbox. Please Retune!\n"), std::string::npos);
}

}  // namespace
