// Scan progress read from a channel database written by the database module's
// own writers, captured on port 130 in a private namespace.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/ipc/datagram.h"
#include "service/events/kvo_pvl_event.h"
#include "service/ipc/kvo_ipc_player.h"
#include "tests/client/ipc/netutil.h"
#include "tests/si/db/channel_db_fixture.h"
#include "tests/support/netns.h"

namespace {

// Stores fourteen services on channel 27 through the database fixture, then has the service report
// scan progress and decodes the datagram that arrives on port 130. SetUp builds the network, the
// listening socket, the service's transport and the rows, in that order; progress() sends one
// notification and returns its payload without the header. The tests compare the counts and
// entries in that payload with what was stored, with repeated video PIDs skipped or kept.
class ScanProgressDbTest : public dbtest::ChannelDb {
 protected:
  void SetUp() override {
    // This comes before any socket is opened, because a socket belongs to the network namespace it
    // was created in.
    ASSERT_TRUE(kvo::test::enter_private_network());
    dbtest::ChannelDb::SetUp();
    ui_ = kvo::test::udp_socket(130);
    ASSERT_GE(ui_, 0);
    testing::internal::CaptureStdout();
    kvo_ipc_pvl_vidirizoz_player_open();
    // Channel 27: ten full-seg services and four one-seg services, the last
    // two of which share a video PID; one name longer than an entry holds.
    for (int i = 0; i < 14; ++i) {
      const std::string name = i == 3 ? std::string(80, 'L') : "Service " + std::to_string(i);
      ISDBT_SI_STATE s = dbtest::si(27, 0x400 + i, i < 10 ? 1 : 192, name.c_str());
      // Service 13 gets 0x100 + 12 = 0x10C, the PID service 12 already has.
      s.video_pid = static_cast<uint16_t>(0x100 + (i == 13 ? 12 : i));
      s.remote_control_key_id = 1;
      dbtest::add_service(s);
    }
    dbtest::flush(27);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    // The flag outlives the fixture, so it is cleared for the next test.
    KVOPvLEvent_SetNotSkipSameProg(0);
    kvo_ipc_pvl_vidirizoz_player_close();
    if (ui_ >= 0) close(ui_);
    dbtest::ChannelDb::TearDown();
  }
  std::vector<uint8_t> progress(int32_t channel) {
    testing::internal::CaptureStdout();
    KVOPvLEvent_SearchingProgress(30, channel);
    testing::internal::GetCapturedStdout();
    auto d = kvo::test::recv_datagram(ui_, 1000);
    if (!d || d->size() != 32 + 860) {
      ADD_FAILURE() << "no 860-byte notification";
      // A zeroed payload of full size lets the caller's word reads stay in bounds after the
      // failure has been recorded.
      return std::vector<uint8_t>(860, 0);
    }
    EXPECT_EQ(kvo::ipc::decode_header(d->data()).message_id, 119);
    return std::vector<uint8_t>(d->begin() + 32, d->end());
  }
  int ui_ = -1;
};

TEST_F(ScanProgressDbTest, FourteenServicesGiveTenEntries) {
  ASSERT_EQ(dbtest::home("SELECT count(*) FROM channels WHERE channelNumber=27"),
            std::vector<std::string>{"14"});
  // With skipping, services 12 and 13 count once, which gives 3 one-seg services instead of 4. The
  // totals of 13 and 14 are both above the ten entries a notification carries.
  const struct { int32_t not_skip, fullseg, oneseg; } rows[] = {{0, 10, 3}, {1, 10, 4}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.not_skip);
    KVOPvLEvent_SetNotSkipSameProg(r.not_skip);
    const auto p = progress(27);
    EXPECT_EQ(kvo::test::word_at(p, 0), 30u);
    EXPECT_EQ(kvo::test::word_at(p, 4), 27u);
    EXPECT_EQ(kvo::test::word_at(p, 8), static_cast<uint32_t>(r.fullseg));
    EXPECT_EQ(kvo::test::word_at(p, 12), static_cast<uint32_t>(r.oneseg));
    EXPECT_EQ(kvo::test::word_at(p, 16), 10u);
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(i);
      // Five leading words take 20 bytes and each entry 84, so entry 9 starts at 776 and ends at
      // 860, the payload's size.
      const size_t at = 20 + 84 * static_cast<size_t>(i);
      EXPECT_EQ(kvo::test::word_at(p, at + 4), 27u);          // channel
      EXPECT_EQ(kvo::test::word_at(p, at + 12), 1u);          // type, service-id order
      EXPECT_EQ(kvo::test::word_at(p, at + 16), 0x400u + i);  // service id
      const char* name = reinterpret_cast<const char*>(p.data() + at + 20);
      // Entry 3 is the one at stake: its stored name of 80 characters must be cut to leave room
      // for the terminator within 64 bytes.
      EXPECT_LT(strnlen(name, 64), 64u) << "unterminated";
    }
  }
}

TEST_F(ScanProgressDbTest, ChannelWithoutServices) {
  // A channel with no rows still sends the full 860 bytes, with a count of 0 and the 840 entry
  // bytes zeroed.
  const auto p = progress(40);
  EXPECT_EQ(kvo::test::word_at(p, 16), 0u);
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 20, p.end()), std::vector<uint8_t>(840, 0));
}

}  // namespace
