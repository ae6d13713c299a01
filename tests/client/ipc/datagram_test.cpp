// Datagram framing and reassembly without sockets.
#include "client/ipc/datagram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "common/kvo_memory.h"
#include "tests/client/ipc/datagram_builder.h"

namespace {

using kvo::ipc::Header;
using kvo::ipc::Reassembler;
using kvo::test::datagram;
using Bytes = std::vector<uint8_t>;

// Collects what send_fragments hands to its callback, copying each datagram so that tests can look
// at it after the call. Type 6 is passed throughout, hence the route 7 that the round trip
// expects.
std::vector<Bytes> cut(size_t total, int32_t id = 3, int32_t kind = 0) {
  Bytes payload(total);
  // Byte i holds i + 1 modulo 256. Since 992 is no multiple of 256, a fragment put back at another
  // fragment's offset fails the byte check.
  std::iota(payload.begin(), payload.end(), uint8_t{1});
  std::vector<Bytes> out;
  kvo::ipc::send_fragments(6, payload.data(), total, id, kind, [&](std::span<const uint8_t> d) {
    out.emplace_back(d.begin(), d.end());
    return 0;
  });
  return out;
}

TEST(DatagramTest, HeaderIsLittleEndianAtItsOffsets) {
  Header h;
  h.index = 1;
  h.count = 2;
  h.route = 7;
  h.message_id = 0x01020304;
  h.fragment_length = 992;
  h.total_length = 993;
  h.kind = 3;
  uint8_t raw[32];
  kvo::ipc::encode_header(h, raw);
  // Seven 4-byte words follow the first one: index at 4, count at 8, route at 12, id at 16,
  // fragment length at 20, total at 24, kind at 28. 992 is 0x3E0 and so reads E0 03 00 00.
  const uint8_t expect[32] = {0, 0, 0, 0, 1,    0, 0, 0, 2,    0, 0, 0, 7, 0, 0, 0,
                              4, 3, 2, 1, 0xE0, 3, 0, 0, 0xE1, 3, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(raw, expect, 32));
  const Header back = kvo::ipc::decode_header(raw);
  EXPECT_EQ(back.message_id, h.message_id);
  EXPECT_EQ(back.total_length, 993u);
}

TEST(DatagramTest, IdFlagAndRouteCodes) {
  // Byte 0 depends on the message id: 24 and 35 set it to 1, 50 leaves it 0.
  EXPECT_EQ(cut(4, 24)[0][0], 1);
  EXPECT_EQ(cut(4, 35)[0][0], 1);
  EXPECT_EQ(cut(4, 50)[0][0], 0);
  // The codes are no fixed step from the type, as 2 and 5 are left out; types 1 and 7, just
  // outside the range, give -1.
  const struct {
    int32_t type, code;
  } rows[] = {{2, 1}, {3, 3}, {4, 4}, {5, 6}, {6, 7}, {1, -1}, {7, -1}};
  for (const auto& r : rows) EXPECT_EQ(kvo::ipc::route_code(r.type), r.code) << r.type;
}

TEST(DatagramTest, FragmentsAndRoundTrip) {
  // The sizes sit on both sides of the 992-byte limit: 993 spills one byte into a second datagram,
  // 1985 one into a third. An empty payload still yields one datagram, a header without a body.
  const struct {
    size_t total;
    std::vector<size_t> lengths;
  } rows[] = {
      {0, {0}},        {4, {4}},           {860, {860}},          {992, {992}},
      {993, {992, 1}}, {1984, {992, 992}}, {1985, {992, 992, 1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.total);
    const auto ds = cut(r.total, 119, 3);
    ASSERT_EQ(ds.size(), r.lengths.size());
    Reassembler re;
    for (size_t i = 0; i < ds.size(); ++i) {
      const Header h = kvo::ipc::decode_header(ds[i].data());
      EXPECT_EQ(h.index, i + 1);
      EXPECT_EQ(h.count, r.lengths.size());
      EXPECT_EQ(h.fragment_length, r.lengths[i]);
      EXPECT_EQ(h.total_length, r.total);
      EXPECT_EQ(h.route, 7u);
      EXPECT_EQ(ds[i].size(), 32 + r.lengths[i]);
      const auto step = re.feed(ds[i], "test");
      EXPECT_EQ(step,
                i + 1 == ds.size() ? Reassembler::Step::kComplete : Reassembler::Step::kNeedMore);
    }
    EXPECT_EQ(re.total(), r.total);
    EXPECT_EQ(re.first_header().kind, 3);
    // The taken buffer belongs to the caller, who releases it with KVO_free, and it is not null
    // even for a total of 0. For 993 bytes the padding loop checks bytes 993 to 995; a multiple of
    // 4 has no padding.
    uint8_t* p = re.take_payload();
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < r.total; ++i) ASSERT_EQ(p[i], static_cast<uint8_t>(i + 1)) << i;
    // Whole words, zero past the total.
    for (size_t i = r.total; i % 4 != 0; ++i) EXPECT_EQ(p[i], 0);
    KVO_free(p);
  }
}

TEST(DatagramTest, OversizedFragmentIsNotBuilt) {
  uint8_t out[kvo::ipc::kMaxDatagram];
  uint8_t body[993] = {};
  testing::internal::CaptureStdout();
  // One byte over the limit gives length 0, so there is nothing to send.
  EXPECT_EQ(kvo::ipc::build_datagram(out, 6, body, 993, 3, 1, 1, 993, 0), 0u);
  // Type 9 has no route code, yet the datagram is built: 32 header bytes plus 4 of body, with
  // route 0 rather than -1.
  EXPECT_EQ(kvo::ipc::build_datagram(out, 9, body, 4, 3, 1, 1, 4, 0), 36u);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("ERROR!!! PACKET_DATA_MAX_SIZE "), std::string::npos);
  EXPECT_NE(log.find("Opcode error!!!!!!!!!!!!"), std::string::npos);
  EXPECT_EQ(kvo::ipc::decode_header(out).route, 0u);
}

// Each row is a datagram sequence that must be dropped; the last datagram
// is the one refused.
TEST(DatagramTest, MalformedSequencesAreDropped) {
  // In the rows of two datagrams the first is valid by itself, so the refusal comes from holding
  // the second against it: 992 + 2 = 994 bytes exceed a total of 993. Single rows fail alone, as
  // 993 is more than 1 x 992.
  const struct {
    const char* what;
    std::vector<Bytes> seq;
  } rows[] = {
      {"shorter than a header", {Bytes(31, 0)}},
      {"count 0", {datagram(1, 0, 4, 4)}},
      {"count 65", {datagram(1, 65, 4, 4)}},
      {"fragment over 992", {datagram(1, 2, 993, 1000)}},
      {"fragment over the datagram", {datagram(1, 1, 100, 100, 3, 50)}},
      {"total over count x 992", {datagram(1, 1, 4, 993)}},
      {"first index not 1", {datagram(2, 2, 992, 993)}},
      {"index skips", {datagram(1, 3, 992, 2000), datagram(3, 3, 16, 2000)}},
      {"id changes", {datagram(1, 2, 992, 993, 3), datagram(2, 2, 1, 993, 4)}},
      {"count changes", {datagram(1, 2, 992, 993), datagram(2, 3, 1, 993)}},
      {"total changes", {datagram(1, 2, 992, 993), datagram(2, 2, 1, 994)}},
      {"fragments exceed the total", {datagram(1, 2, 992, 993), datagram(2, 2, 2, 993)}},
      {"last fragment short of the total", {datagram(1, 1, 4, 8)}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Reassembler re;
    testing::internal::CaptureStdout();
    for (size_t i = 0; i + 1 < r.seq.size(); ++i)
      ASSERT_EQ(re.feed(r.seq[i], "test"), Reassembler::Step::kNeedMore);
    EXPECT_EQ(re.feed(r.seq.back(), "test"), Reassembler::Step::kDropped);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[test] datagram"), std::string::npos) << log;
    // A drop also gives up the message that earlier fragments began, so no partial payload can be
    // taken.
    EXPECT_FALSE(re.in_progress());
    EXPECT_EQ(re.take_payload(), nullptr);
  }
}

// A first fragment while a message is in progress: the sender gave that one
// up; the new message is put together (and the old one's buffer freed).
TEST(DatagramTest, NewFirstFragmentStartsOver) {
  const struct {
    const char* what;
    std::vector<Bytes> abandoned;
    std::vector<Bytes> next;
  } rows[] = {
      {"one fragment after a first", {datagram(1, 2, 992, 993, 3)}, {datagram(1, 1, 4, 4, 7)}},
      {"two after two of three",
       {datagram(1, 3, 992, 1985, 3), datagram(2, 3, 992, 1985, 3)},
       {datagram(1, 2, 992, 993, 4), datagram(2, 2, 1, 993, 4)}},
      {"the same message again",
       {datagram(1, 2, 992, 993, 3)},
       {datagram(1, 2, 992, 993, 3), datagram(2, 2, 1, 993, 3)}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t outstanding = KVO_mem_outstanding();
    Reassembler re;
    std::vector<Reassembler::Step> steps;
    testing::internal::CaptureStdout();
    for (const Bytes& d : r.abandoned) steps.push_back(re.feed(d, "test"));
    for (const Bytes& d : r.next) steps.push_back(re.feed(d, "test"));
    const std::string log = testing::internal::GetCapturedStdout();
    // The fragment that replaces a message gets the ordinary kNeedMore, or kComplete when it is
    // the only one, and not kDropped.
    std::vector<Reassembler::Step> want(steps.size(), Reassembler::Step::kNeedMore);
    want.back() = Reassembler::Step::kComplete;
    ASSERT_EQ(steps, want) << log;
    const auto first = kvo::ipc::decode_header(r.next[0].data());
    EXPECT_EQ(re.first_header().message_id, first.message_id);
    EXPECT_EQ(re.total(), first.total_length);
    EXPECT_NE(log.find("abandoned after " + std::to_string(r.abandoned.size()) + " of "),
              std::string::npos)
        << log;
    KVO_free(re.take_payload());
    // A buffer left over from the abandoned message would keep this count above its starting
    // value.
    EXPECT_EQ(KVO_mem_outstanding(), outstanding);
  }
}

TEST(DatagramTest, AbandonedMessageFreesItsBuffer) {
  // A message in progress owns one buffer; abandoning it frees it.
  const size_t before = KVO_mem_outstanding();
  Reassembler re;
  // Five bytes spread over 64 fragments are accepted, as the total only has to stay within count x
  // 992. One byte of five leaves the message unfinished.
  ASSERT_EQ(re.feed(datagram(1, 64, 1, 5), "test"), Reassembler::Step::kNeedMore);
  EXPECT_EQ(KVO_mem_outstanding(), before + 1);
  re.reset();
  EXPECT_EQ(KVO_mem_outstanding(), before);
}

}  // namespace
