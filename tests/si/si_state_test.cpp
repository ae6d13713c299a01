// SI state record and descriptor store.
#include <gtest/gtest.h>

#include <cstdlib>

#include "si/si_state.h"
#include "si/si_tables.h"

namespace {

// Exercises two pieces of process-wide state: the descriptor store, written and read by descriptor
// kind, and the SI state record. Because both outlive a test, the fixture resets the store before
// and after each one, so no test sees another's values. Set and Get return 1 when the value was
// taken or found and 0 otherwise.
class SiStore : public ::testing::Test {
 protected:
  void SetUp() override { ISDBT_TSPARSE_ResetDescInfo(); }
  void TearDown() override { ISDBT_TSPARSE_ResetDescInfo(); }
};

TEST_F(SiStore, CopyControlSourceRule) {
  struct Step {
    uint8_t source;
    int taken;
  };
  // Stored none: only the PMT (0) is taken; 2 follows 2; 4 follows 2 or 4.
  const Step steps[] = {{4, 0}, {2, 0}, {0, 1}, {4, 0}, {2, 0}};
  // The order of the steps matters, since each is judged against the source stored by the earlier
  // ones. Sources 4 and 2 are refused by the empty store, 0 is taken, and then both are refused
  // again because 0 is stored.
  for (const auto& s : steps) {
    ISDBT_DESC_COPY_CONTROL c{s.source, 2, 0, 1, 0};
    EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(kDescCopyControl, &c), s.taken) << int(s.source);
  }
  ISDBT_DESC_COPY_CONTROL got{};
  EXPECT_EQ(ISDBT_TSPARSE_GetDescInfo(kDescCopyControl, &got), 1);
  // The refused steps after the PMT's must not have altered the stored record.
  EXPECT_EQ(got.source, 0);
  EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(99, &got), 0);
  EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(kDescCopyControl, nullptr), 0);
  EXPECT_EQ(ISDBT_TSPARSE_GetDescInfo(kDescCopyControl, nullptr), 0);
}

TEST_F(SiStore, ServiceListIsOwnedAndCopiedOut) {
  ISDBT_DESC_SERVICE_ENTRY e[2] = {{0x4800, 1}, {0x4980, 0xC0}};
  ISDBT_DESC_SERVICE_LIST l{1, 2, e};
  EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(kDescServiceList, &l), 1);
  e[0].service_id = 0;  // the store keeps its own copy
  ISDBT_DESC_SERVICE_LIST got{};
  ASSERT_EQ(ISDBT_TSPARSE_GetDescInfo(kDescServiceList, &got), 1);
  ASSERT_EQ(got.count, 2);
  EXPECT_EQ(got.entries[0].service_id, 0x4800);
  EXPECT_EQ(got.entries[1].service_type, 0xC0);
  // Get allocates a new array for the caller, who releases it with free(); the store's own array
  // is not affected.
  std::free(got.entries);
  EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(kDescServiceList, &l), 1) << "the previous array is freed";
}

TEST_F(SiStore, EmergencyListOneNodePerServiceAndArea) {
  // Built from the tail forwards, since each node takes the address of the next.
  ISDBT_SI_EMERGENCY_AREA a2{nullptr, 0x123};
  ISDBT_SI_EMERGENCY_AREA a1{&a2, 0xAC6};
  ISDBT_SI_EMERGENCY_SERVICE s{nullptr, 0x4800, 1, 0, 2, &a1};
  SiDescEmergency d{1, &s};
  ISDBT_DESC_EMERGENCY e{0x4800, &d};
  EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(kDescEmergency, &e), 1);
  int nodes = 0;
  for (ISDBT_EWS_NODE* n = ISDBT_EWS_GetList(); n; n = n->next) ++nodes;
  // The store flattens the nested lists: one service with two areas becomes two nodes.
  EXPECT_EQ(nodes, 2);
  // Neither output can legitimately be 9, so the checks below show that both were written.
  uint8_t level = 9, flag = 9;
  EXPECT_EQ(ISDBT_EWS_GetServiceInfo(0x4800, 0x123, &level, &flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(ISDBT_EWS_GetServiceInfo(0x4800, 0, &level, &flag), 1) << "area 0 matches any";
  EXPECT_EQ(ISDBT_EWS_GetServiceInfo(0x4800, 0x999, &level, &flag), 0);
  EXPECT_EQ(ISDBT_EWS_GetServiceInfo(0x4801, 0, &level, &flag), 0);
  EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(kDescEmergency, &e), 1) << "rebuilt on each set";
  ISDBT_TSPARSE_ResetDescInfo();
  EXPECT_EQ(ISDBT_EWS_GetList(), nullptr);
}

TEST_F(SiStore, TerrestrialAndBroadcasterBlocks) {
  ISDBT_DESC_TERRESTRIAL t{};
  EXPECT_EQ(ISDBT_TSPARSE_GetDescInfo(kDescTerrestrial, &t), 0);
  t.area_code = 0xAC6;
  t.count = 200;  // capped
  EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(kDescTerrestrial, &t), 1);
  ISDBT_DESC_TERRESTRIAL got{};
  EXPECT_EQ(ISDBT_TSPARSE_GetDescInfo(kDescTerrestrial, &got), 1);
  // The count is limited to 58 on the way in, and the set still succeeds.
  EXPECT_EQ(got.count, 58);
  ISDBT_DESC_EXT_BROADCASTER b{};
  EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(kDescExtBroadcaster, &b), 1);
  // The set above was accepted, but a block with no affiliations reads back as absent.
  EXPECT_EQ(ISDBT_TSPARSE_GetDescInfo(kDescExtBroadcaster, &b), 0) << "no affiliations";
}

TEST(SiStateRecord, ResetKeepsChannelAndCountry) {
  ISDBT_SI_STATE* s = ISDBT_TSPARSE_GetSIState();
  s->channel_number = 27;
  s->country_code = 1;
  s->service_id = 0x4800;
  s->service_type = 1;
  ISDBT_TSPARSE_ResetSIState();
  // s was fetched before the reset and still shows the new values, so the record is cleared in
  // place and pointers to it stay good.
  EXPECT_EQ(s->channel_number, 27);
  EXPECT_EQ(s->country_code, 1);
  EXPECT_EQ(s->service_id, 0);
  EXPECT_EQ(s->service_type, 0);
  // Unset values lie outside the real ranges: a PID has 13 bits and a version 5, so 0xFFFF and 255
  // cannot be mistaken for received ones.
  EXPECT_EQ(s->pcr_pid, 0xFFFF);
  EXPECT_EQ(s->video_pid, 0xFFFF);
  EXPECT_EQ(s->pat_version, 255);
  EXPECT_EQ(s->sdt_version, 255);
  ISDBT_TSPARSE_SetCurrentServiceID(0x4801);
  ISDBT_TSPARSE_SetCurrentServiceID(0x10000);  // ignored
  // 0x10000 does not fit a 16-bit service id. Cut to 16 bits it would become 0, but the earlier id
  // stays.
  EXPECT_EQ(ISDBT_TSPARSE_GetCurrentServiceID(), 0x4801);
}

}  // namespace
