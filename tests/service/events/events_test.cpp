// Every forwarder's notification on the wire, captured on port 130 in a
// private namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/ipc/datagram.h"
#include "client/kvo_cmd_process.h"
#include "common/kvo_memory.h"
#include "service/events/kvo_pvl_event.h"
#include "service/ipc/kvo_ipc_player.h"
#include "service/managers/kvo_demux_manager.h"
#include "si/db/channel_db.h"
#include "si/db/db_hooks.h"
#include "si/parental_rating.h"
#include "tests/client/ipc/netutil.h"
#include "tests/support/netns.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test a listening socket on port 130 in a private network and an open service
// transport. A test calls a forwarder through capture(), which takes the datagram from the socket,
// checks its header and hands back the payload for comparison. The readers, the skip flag and the
// parental lock getter are settings of the event module that outlive a test, so TearDown clears
// them.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: the sockets opened below stay in the namespace that is current when they
    // are created.
    ASSERT_TRUE(kvo::test::enter_private_network());
    ui_ = kvo::test::udp_socket(130);
    ASSERT_GE(ui_, 0);
    testing::internal::CaptureStdout();
    kvo_ipc_pvl_vidirizoz_player_open();
    KVOPvLEvent_Init();
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    KVOPvLEvent_SetChannelReaders(nullptr);
    KVOPvLEvent_SetNotSkipSameProg(0);
    KVOPvLEvent_SetParentalLockGetter(nullptr);
    KVOPvLEvent_DeInit();
    kvo_ipc_pvl_vidirizoz_player_close();
    if (ui_ >= 0) close(ui_);
  }
  // The one notification the call sent: checks the header, returns the payload.
  Bytes capture(int32_t code, const std::function<void()>& call, std::string* log = nullptr) {
    // Captures what the forwarder prints during the call; the log is handed back only if the
    // caller passed a string for it.
    testing::internal::CaptureStdout();
    call();
    const std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    auto d = kvo::test::recv_datagram(ui_, 1000);
    if (!d) {
      ADD_FAILURE() << "no notification " << code;
      // An empty payload after a recorded failure, so that callers which go on indexing have to
      // check the size first.
      return {};
    }
    const auto h = kvo::ipc::decode_header(d->data());
    EXPECT_EQ(h.message_id, code);
    // Kind 3 marks a notification; a reply to a request carries 2, as the reader in the threaded
    // test counts them.
    EXPECT_EQ(h.kind, 3);
    EXPECT_EQ(h.route, 7u);
    // Index 1 of count 1: the payload has to travel in a single datagram, which for scan progress
    // means all 860 bytes.
    EXPECT_EQ(h.index, 1u);
    EXPECT_EQ(h.count, 1u);
    EXPECT_EQ(h.total_length, d->size() - 32);
    // The timeout of 0 looks only at what is already waiting, so the check adds no delay to each
    // row.
    EXPECT_FALSE(kvo::test::recv_datagram(ui_, 0)) << "a second datagram";
    return Bytes(d->begin() + 32, d->end());
  }
  // Waits up to 100 ms for a datagram before it reports that nothing came.
  bool nothing_sent() { return !kvo::test::recv_datagram(ui_, 100); }
  int ui_ = -1;
};

std::vector<int32_t> words(const Bytes& b) {
  // Whole words only: up to three trailing bytes would be dropped here, which is why the table
  // test also compares the payload's byte size.
  std::vector<int32_t> w(b.size() / 4);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<int32_t>(kvo::test::word_at(b, 4 * i));
  return w;
}

TEST_F(EventsTest, EveryNotificationMatchesItsTable) {
  const ServiceTimeInfo time{60000, 2023, 2, 25, 13, 45, 59};
  const KvoEwsRecord ews_start{1, {0x10, 0x20, 3, 4}};
  // The 9s must not reach the wire: a stop is expected to send zeros in place of the record's four
  // values.
  const KvoEwsRecord ews_stop{0, {9, 9, 9, 9}};
  // Both settings are made before the table, since row 131 expects the getter's 2 as its first
  // word and reads the two rates while the table is being built.
  KVOPvLEvent_SetParentalLockGetter([] { return 2; });
  ISDBT_AccessCtrl_SetAgeRate(3);
  // Some rows pass a value that differs from the one sent. Code 133 turns 7 into 0, 134 turns 5
  // into 1, and 127 adds the words 0 and 1 after the channel and the service id. The lambdas run
  // later, in the loop, so the ones capturing by reference rely on the records above staying
  // alive.
  const struct {
    int32_t code;
    std::function<void()> call;
    std::vector<int32_t> expect;
    const char* line;
  } rows[] = {
      {116, [] { KVOPvLEvent_SearchingDone(5); }, {5}, "KVOPvLEvent_SearchingDone::147::[5] \n"},
      {117,
       [] { KVOPvLEvent_SearchingSingleDone(6); },
       {6},
       "KVOPvLEvent_SearchingSingleDone::154::[6] \n"},
      {118,
       [] { KVOPvLEvent_SearchingMinMaxFrequencyInfoIndex(13, 62); },
       {13, 62},
       "KVOPvLEvent_SearchingMinMaxFrequencyInfoIndex::75::MIN[13] MAX[62] \n"},
      {120, [] { KVOPvLEvent_SetDone(1); }, {1}, "KVOPvLEvent_SetDone::161::[1] \n"},
      {121, [] { KVOPvLEvent_StopPlayDone(0); }, {0}, "KVOPvLEvent_StopPlayDone::175::[0] \n"},
      {122,
       [] { KVOPvLEvent_StopHandOverDone(0); },
       {0},
       "KVOPvLEvent_StopHandOverDone::182::[0] \n"},
      {123, [] { KVOPvLEvent_Send_DeleteAllDBDone(1); }, {1}, ""},
      {124, [] { KVOPvLEvent_Send_DeleteChannelDBDone(1); }, {1}, ""},
      {125, [] { KVOPvLEvent_SignalStatusUpdate(-1, 4, 77); }, {-1, 4, 77}, ""},
      {126, [] { KVOPvLEvent_EpgUpdateDone(1); }, {1}, "KVOPvLEvent_EpgUpdateDone::168::[1] \n"},
      {127, [] { KVOPvLEvent_EPGUpdate(27, 0x400); }, {27, 0x400, 0, 1}, ""},
      {128, [] { KVOPvLEvent_LogoImageUpdate(3); }, {3}, ""},
      {130, [&] { KVOPvLEvent_ServiceTimeUpdate(&time); }, {60000, 2023, 2, 25, 13, 45, 59}, ""},
      {131,
       [] { KVOPvLEvent_ParentalStatusUpdate(); },
       {2, ISDBT_AccessCtrl_GetAgeRate(), ISDBT_AccessCtrl_GetCurRate()},
       ""},
      {132,
       [] { KVOPvLEvent_Change_DualChannel(1); },
       {1},
       "[KVOPvLEvent_Change_DualChannel:332] state(1) \n"},
      {133,
       [] { KVOPvLEvent_EWS_TunerFlag_Update(1); },
       {1},
       "[KVOPvLEvent_EWS_TunerFlag_Update] ON \n"},
      {133,
       [] { KVOPvLEvent_EWS_TunerFlag_Update(7); },
       {0},
       "[KVOPvLEvent_EWS_TunerFlag_Update] OFF \n"},
      {134,
       [] { KVOPvLEvent_HandOverStatusUpdate(5, 21); },
       {1, 21},
       "[KVOPvLEvent_HandOverStatusUpdate] ON last_channel(021) \n"},
      {134,
       [] { KVOPvLEvent_HandOverStatusUpdate(0, 21); },
       {0, 21},
       "[KVOPvLEvent_HandOverStatusUpdate] OFF \n"},
      {135, [] { KVOPvLEvent_HandOverProgress(33); }, {33}, ""},
      {136, [] { KVOPvLEvent_HandOverFoundChannel(33, 21); }, {33, 21}, ""},
      {137, [] { KVOPvLEvent_ChannelDBUpdated_OnHandOver(1); }, {1}, ""},
      {138, [] { KVOPvLEvent_ChannelDBUpdated_OnAirPlay(0); }, {0}, ""},
      {139, [] { KVOPvLEvent_ChannelInfoUpdate(1, 3, 2, 1); }, {1, 3, 2, 1}, ""},
      {140, [] { KVOPvLEvent_ChannelAudioTotalChanged(2); }, {2}, ""},
      {141, [] { KVOPvLEvent_ServiceAlive(9); }, {9}, ""},
      {142,
       [&] { KVOPvLEvent_EWS_Message_Update(&ews_start); },
       {1, 1, 0x10, 0x20, 3, 4},
       "[KVOPvLEvent_EWS_Message_Update] START => 0x10-0x20-3-4 \n"},
      {142,
       [&] { KVOPvLEvent_EWS_Message_Update(&ews_stop); },
       {0, 0, 0, 0, 0, 0},
       "[KVOPvLEvent_EWS_Message_Update] STOP \n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    std::string log;
    const Bytes payload = capture(r.code, r.call, &log);
    // Ties the bytes on the wire to the size the client side states for this code; if one changes
    // without the other, the receiver would read a wrong length.
    EXPECT_EQ(static_cast<int32_t>(payload.size()), kvo_notify_payload_size(r.code));
    EXPECT_EQ(words(payload), r.expect);
    EXPECT_NE(log.find(r.line), std::string::npos) << log;
  }
}

// The EPG database tells the service when it has stored a present/following
// table: with the service's hooks that reaches the user interface as 127,
// which then asks for the programme again.
TEST_F(EventsTest, StoredPresentFollowingTableIsNotified) {
  // Without the hooks the database call below would have no way to the event module, and capture()
  // would report a missing notification.
  kvo_manager_demux_install_db_hooks();
  const Bytes b = capture(127, [] { kvo_db_hook_epg_updated(20, 0x5C50, 0, 1); });
  EXPECT_EQ(words(b), (std::vector<int32_t>{20, 0x5C50, 0, 1}));
  // Takes the hooks out again, so that later database work in this process does not send
  // notifications.
  ISDBT_DB_SetHooks(nullptr);
}

TEST_F(EventsTest, InfoBlockTravelsByValue) {
  KvoInfoBlock block;
  // The last value is 83 * 3 = 249, still within a byte, so all 84 bytes differ and a shifted or
  // swapped byte shows.
  for (int i = 0; i < 84; ++i) block.bytes[i] = static_cast<uint8_t>(i * 3);
  const Bytes payload = capture(143, [&] { KVOPvLEvent_InfoBlockUpdate(block); });
  EXPECT_EQ(payload, Bytes(block.bytes, block.bytes + 84));
}

TEST_F(EventsTest, ForwardersThatSendNothing) {
  // State 2 is neither the start (1) nor the stop (0) of the table above; it is logged as not
  // valid and not sent.
  const KvoEwsRecord invalid{2, {1, 2, 3, 4}};
  testing::internal::CaptureStdout();
  KVOPvLEvent_EWS_Message_Update(&invalid);
  KVOPvLEvent_SubtitleUpdate(12, 90000);
  KVOPvLEvent_Parental_Lock_Update(1);
  KVOPvLEvent_FirstFrameDisplayed(1);
  EXPECT_EQ(KVOPvLEvent_DemuxEvent(nullptr), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  // One wait covers all five calls, because anything they sent would be queued on the same socket.
  EXPECT_TRUE(nothing_sent());
  EXPECT_NE(log.find("[KVOPvLEvent_EWS_Message_Update] Not Valid Data \n"), std::string::npos);
  EXPECT_NE(log.find("[KVOPvLEvent_SubtitleUpdate] size(12) iPTS(90000) \n"), std::string::npos);
  EXPECT_NE(log.find("KVOPvLEvent_Parental_Lock_Update::227::[1] \n"), std::string::npos);
  EXPECT_NE(log.find("KVOPvLEvent_FirstFrameDisplayed::194::[1] \n"), std::string::npos);
}

// A channel database stand-in: 14 services on channel 27, in two sets (the
// reader kinds that skip repeated video PIDs see fewer).
struct FakeChannelDb {
  // Skipping hides two of the 14 services. Both totals stay above ten, so the limit on entries
  // applies with either set of readers.
  static int rows_on(int32_t channel, bool skip) { return channel == 27 ? (skip ? 12 : 14) : 0; }
  // Returns 0 when the rows ran out before the caller's room did, and -1 when the room was filled.
  // Asked for 10 of 14 it writes 10 rows and returns -1; asked for 20 it writes 14 and returns 0.
  // The rows written are valid in both cases.
  static int fill(uint32_t* rows, int32_t count, int32_t channel, bool skip) {
    const int n = std::min(count, rows_on(channel, skip));
    for (int i = 0; i < n; ++i) {
      // Rows lie one after another in a flat word array, so the index is scaled by the words in a
      // row.
      uint32_t* row = rows + static_cast<size_t>(i) * KVO_CHANNEL_ROW_WORDS;
      row[kRowChannel] = static_cast<uint32_t>(channel);
      row[kRowRemote] = 3;
      row[kRowServiceType] = i < 8 ? 1 : 192;
      // The extra 0x100 marks rows from the skipping reader, which lets the test see from the
      // service id which set was used.
      row[kRowServiceId] = 0x400 + static_cast<uint32_t>(i) + (skip ? 0x100 : 0);
      row[kRowThreeDigit] = 31 + static_cast<uint32_t>(i);
    }
    return n < count ? 0 : -1;
  }
  static int name(char* out, int32_t limit, int32_t, int32_t three_digit) {
    // Fills the whole limit for one service: the sender must still terminate.
    if (three_digit == 32) {
      // Number 32 belongs to the second service (31 + 1). No terminator is written here, unlike in
      // the snprintf path below, which cuts and terminates.
      std::memset(out, 'X', static_cast<size_t>(limit));
      return 0;
    }
    std::snprintf(out, static_cast<size_t>(limit), "Service %d", three_digit);
    return 0;
  }
};

// The entries are positional: total per segment kind, rows on a channel and row filling without
// skipping, then the same three with skipping, and the name reader. The -1 for full-seg services
// in the skipping set is there to exercise a negative count.
const KvoEventChannelReaders kFakeReaders = {
    [](int32_t oneseg) { return oneseg ? 6 : 8; },
    [](int32_t ch) { return FakeChannelDb::rows_on(ch, false); },
    [](uint32_t* r, int32_t n, int32_t ch) { return FakeChannelDb::fill(r, n, ch, false); },
    [](int32_t oneseg) { return oneseg ? 4 : -1; },
    [](int32_t ch) { return FakeChannelDb::rows_on(ch, true); },
    [](uint32_t* r, int32_t n, int32_t ch) { return FakeChannelDb::fill(r, n, ch, true); },
    FakeChannelDb::name,
};

TEST_F(EventsTest, ScanProgressCarriesAtMostTenServices) {
  KVOPvLEvent_SetChannelReaders(&kFakeReaders);
  // 0 selects the skipping readers and 1 the others, which gives totals of 0 and 4 against 8 and
  // 6.
  for (int not_skip : {0, 1}) {
    SCOPED_TRACE(not_skip);
    KVOPvLEvent_SetNotSkipSameProg(not_skip);
    std::string log;
    const Bytes p = capture(
        119, [] { KVOPvLEvent_SearchingProgress(40, 27); }, &log);
    // A hard stop, because the fixed offsets read below are only valid in a payload of this size.
    ASSERT_EQ(p.size(), 860u);
    const auto w = words(p);
    EXPECT_EQ(w[0], 40);
    EXPECT_EQ(w[1], 27);
    EXPECT_EQ(w[2], not_skip ? 8 : 0);  // a negative count is sent as 0
    EXPECT_EQ(w[3], not_skip ? 6 : 4);
    // Ten in both passes, though 12 and 14 services are on the channel: the count tells how many
    // entries follow, not how many exist.
    EXPECT_EQ(w[4], 10);
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(i);
      const size_t at = 20 + 84 * static_cast<size_t>(i);
      EXPECT_EQ(kvo::test::word_at(p, at), 3u);
      EXPECT_EQ(kvo::test::word_at(p, at + 4), 27u);
      EXPECT_EQ(kvo::test::word_at(p, at + 8), 31u + i);
      // The first eight services are full-seg (1) and entries 8 and 9 are one-seg (192), so the
      // ten entries cover both types in row order.
      EXPECT_EQ(kvo::test::word_at(p, at + 12), i < 8 ? 1u : 192u);
      EXPECT_EQ(kvo::test::word_at(p, at + 16), 0x400u + i + (not_skip ? 0 : 0x100));
      const char* name = reinterpret_cast<const char*>(p.data() + at + 20);
      EXPECT_LT(strnlen(name, 64), 64u) << "unterminated name";
      // Entry 1 has the name that fills its whole limit; only its termination is checked, not its
      // text.
      if (i != 1) {
        EXPECT_EQ(std::string(name), "Service " + std::to_string(31 + i));
      }
    }
    // The log shows the totals as sent, so the -1 appears as 0 here too.
    EXPECT_NE(log.find("[KVOPvLEvent_SearchingProgress:139] CH(27) Progress(40) Total:F(" +
                       std::to_string(not_skip ? 8 : 0) + ")O(" + std::to_string(not_skip ? 6 : 4) +
                       ") Curr:(10) \n"),
              std::string::npos)
        << log;
  }
}

TEST_F(EventsTest, ScanProgressWithoutServices) {
  KVOPvLEvent_SetChannelReaders(&kFakeReaders);
  const int32_t channel = 40;
  // The channel is passed by address, so the lambda captures the local by reference; it runs
  // within this statement.
  const Bytes p = capture(119, [&] { KVOPvLEvent_ChannelUpdate(&channel); });
  ASSERT_EQ(p.size(), 860u);
  EXPECT_EQ(kvo::test::word_at(p, 0), 100u);  // a channel update is progress 100
  EXPECT_EQ(kvo::test::word_at(p, 4), 40u);
  EXPECT_EQ(kvo::test::word_at(p, 16), 0u);
  EXPECT_EQ(Bytes(p.begin() + 20, p.end()), Bytes(840, 0));
}

// Notifications from four threads while the main thread answers requests.
TEST_F(EventsTest, NotificationsFromManyThreads) {
  // Stands in for the service's own dispatcher: code 170 is answered with a reply of 8 bytes, and
  // other codes are accepted without an answer.
  kvo_ipc_pvl_vidirizoz_player_set_dispatch([](int32_t code, int32_t* payload, int32_t) {
    if (code == 170) {
      payload[0] = 1;
      IPC_Send_Message(6, payload, 8, 170, kvo_ipc_pvl_vidirizoz_player_get_socket(0), 0, 2);
    }
    return 1;
  });
  // Requests leave from the user interface's port, the only one the service takes.
  const int requester = ui_;
  // Room for every datagram, however slowly the reader runs (sanitizer builds).
  const int room = 8 << 20;
  // The forced form may exceed the system's limit on receive buffers but needs the privilege for
  // it; otherwise the plain form asks for as much as the limit allows. UDP drops what does not
  // fit, and a lost reply would fail the count of 20.
  if (setsockopt(ui_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
    setsockopt(ui_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  std::atomic<bool> done_reading{false};
  // The user interface's side, read while everything is sent.
  int replies = 0, notifications = 0, broken = 0;
  std::thread reader([&] {
    while (!done_reading) {
      // The 50 ms timeout brings the loop back to the flag; since the flag is read only after an
      // empty wait, datagrams already queued are still counted.
      while (auto d = kvo::test::recv_datagram(ui_, 50)) {
        const auto h = kvo::ipc::decode_header(d->data());
        if (h.kind == 2) ++replies;
        if (h.kind == 3) ++notifications;
        if (h.total_length != d->size() - 32) ++broken;  // every datagram whole
      }
    }
  });
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  // Each thread uses one forwarder 50 times. Mixing the 860-byte progress with payloads of a few
  // words makes a datagram put together from two senders show up as a wrong length.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        switch (t) {
          case 0: KVOPvLEvent_SignalStatusUpdate(1, 3, i); break;
          case 1: KVOPvLEvent_ParentalStatusUpdate(); break;
          case 2: KVOPvLEvent_SearchingProgress(i, 13); break;
          default: KVOPvLEvent_HandOverStatusUpdate(i & 1, i); break;
        }
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    Bytes request;
    // The callback copies the bytes into request instead of sending them, so that they can leave
    // from the socket bound to port 130. Each call replaces the earlier content, which suits a
    // payload of 8 bytes that needs only one datagram.
    kvo::ipc::send_fragments(6, Bytes(8, 0).data(), 8, 170, 0, [&](std::span<const uint8_t> d) {
      request.assign(d.begin(), d.end());
      return 0;
    });
    kvo::test::send_to(requester, 136, request);
    // Requests are handled on this thread, one call after each send, while the four others keep
    // sending notifications.
    kvo_ipc_pvl_vidirizoz_player_proc();
  }
  // The senders are joined before the capture ends, so their log lines stay out of the test's own
  // output.
  for (auto& th : threads) th.join();
  testing::internal::GetCapturedStdout();
  // Leaves the reader time to empty the socket before it is told to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  done_reading = true;
  reader.join();
  EXPECT_EQ(broken, 0);
  // Each request must have its reply. Notifications are only required to be present, as their
  // number is not what is tested here.
  EXPECT_EQ(replies, 20);
  EXPECT_GT(notifications, 0);
  kvo_ipc_pvl_vidirizoz_player_set_dispatch(nullptr);
}

}  // namespace
