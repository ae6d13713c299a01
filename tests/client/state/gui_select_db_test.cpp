// The select operations on a channel database written by the service's own
// writers and read by the client's database readers (installed by the UI
// state's initialisation). Posted commands are captured at the transport hook.
#include <gtest/gtest.h>

#include <vector>

#include "client/kvo_cmd_process.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "common/kvo_msglist.h"
#include "tests/client/db/reader_fixture.h"

namespace {

struct Posted {
  int32_t code;
  std::vector<int32_t> words;
};
std::vector<Posted> g_posted;

int capture(CommandMessage* m, int32_t size, int32_t) {
  Posted p{m->code, {}};
  if (m->payload) p.words.assign(m->payload, m->payload + size / 4);
  g_posted.push_back(p);
  return 0;
}

class SelectOnDatabase : public readertest::Readers {
 protected:
  void SetUp() override {
    readertest::Readers::SetUp();
    // Full-seg list: (20, remote 1), (22, remote 1, branch 2), (21, remote 2) x2.
    // One-seg list: (20, remote 1), (23, remote 5): remote 5 has no full-seg service.
    readertest::write_service(20, 0x0400, 1, 1, "Alpha");
    readertest::write_service(20, 0x0588, 192, 1, "Alpha 1seg");
    dbtest::flush(20);
    readertest::write_service(21, 0x0800, 1, 2, "Beta");
    readertest::write_service(21, 0x0801, 1, 2, "Beta 2");
    dbtest::flush(21);
    readertest::write_service(22, 0x0C00, 1, 1, "Gamma");
    dbtest::flush(22);
    readertest::write_service(23, 0x0D88, 192, 5, "Delta 1seg");
    dbtest::flush(23);
    kvo_db_set_channel_branchID_ForRemoconID(1);
    KVO_UI_ISDBT_Update_ChannelCount(0);
    g_posted.clear();
    KVO_MsgList_SetTransport(capture);
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    KVO_MsgList_SetTransport(nullptr);
    readertest::Readers::TearDown();
  }
};

TEST_F(SelectOnDatabase, ByIndexResolvesTheRow) {
  ASSERT_EQ(KVO_UI_ISDBT_Get_CurrentChannelCount(), 4);
  KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(2, 1, 0);
  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(g_posted[0].code, 50);
  EXPECT_EQ(g_posted[0].words[0], 21);
  EXPECT_EQ(g_posted[0].words[1], 0x0800);
  EXPECT_EQ(g_posted[0].words[2], 1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelNumber(), 21);
  EXPECT_EQ(KVO_UI_ISDBT_Get_RemoteID(), 2);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ServiceID(), 0x0800);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ServiceNo(), 1);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_CurrentChannelName(), "Beta");
  // Row n at the list's length: nothing posted.
  KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(4, 0, 0);
  EXPECT_EQ(g_posted.size(), 1u);
}

TEST_F(SelectOnDatabase, ByRemoteNumberFallsBackToTheOtherList) {
  // Remote 5 is only a one-seg service: with the exact flag nothing is found.
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_GUI_Set_byRemoteNum(5, 0, 0, 1), -1);
  EXPECT_TRUE(g_posted.empty());
  EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentListType(), 0);
  // Without it the one-seg list is taken and becomes current.
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_GUI_Set_byRemoteNum(5, 0, 0, 0), 1);
  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(g_posted[0].words[0], 23);
  EXPECT_EQ(g_posted[0].words[1], 0x0D88);
  EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentListType(), 1);
  int32_t position = -1;
  ASSERT_EQ(kvo_isdbt_db_get_dbIndex_onesegIndex(&position, 23, KVO_UI_ISDBT_Get_ThreeDigitNo(), 1),
            0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_OneSegListIndex(), position);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_CurrentChannelName(), "Delta 1seg");
  // The same number again: already current, nothing posted.
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_GUI_Set_byRemoteNum(5, 0, 0, 0), 0);
  EXPECT_EQ(g_posted.size(), 1u);
  // No service has remote 9.
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_GUI_Set_byRemoteNum(9, 0, 0, 0), -1);
  EXPECT_EQ(g_posted.size(), 1u);
}

TEST_F(SelectOnDatabase, ByChannelIdentityFromTheOneSegList) {
  KVO_UI_ISDBT_Set_CurrentListType(1);
  KVO_UI_ISDBT_Set_ChannelNumber(23);
  KVO_UI_ISDBT_Set_FullSegListIndex(3);
  int32_t three = -1, branch = -1, remote = -1;
  ASSERT_EQ(kvo_isdbt_db_get_channelThreeDigitNo_byIndex(&three, &branch, &remote, 0), 0);
  KVO_PVL_VIDIRIZOZ_GUI_Set_byChInfo(0, remote, 20, three, 0, 0);
  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(g_posted[0].words[0], 20);
  EXPECT_EQ(g_posted[0].words[1], 0x0588);
  // Another channel while the one-seg list is current: the full-seg position starts over.
  EXPECT_EQ(KVO_UI_ISDBT_Get_FullSegListIndex(), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_OneSegListIndex(), 0);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_CurrentChannelName(), "Alpha 1seg");
}

}  // namespace
