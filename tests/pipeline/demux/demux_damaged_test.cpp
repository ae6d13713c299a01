// Damaged input: each case gives its documented code, loses only what it must,
// and (under the address sanitizer) never reads out of bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/common/capture.h"
#include "tests/pipeline/demux/demux_fixture.h"

namespace kvo::test {
namespace {

using ts::Bytes;

constexpr uint16_t kSectionPid = 0x10;
constexpr uint16_t kAudioPid = 0x111;
constexpr uint16_t kPcrPid = 0x1FF;

Bytes good_section() { return ts::section(0x40, 1, ts::pattern(600)); }  // 4 packets

// A fresh Mux each time, so the counters start over with every call and the packets are the same
// in each case.
Bytes section_packets() {
  ts::Mux mux;
  mux.sections(kSectionPid, good_section());
  return mux.out;
}

// Each PES is 514 bytes with its 14-byte header and takes 3 packets, so packets 0 to 2 are the
// first unit and 3 to 5 the second.
Bytes audio_packets() {
  ts::Mux mux;
  mux.pes_packets(kAudioPid, ts::pes(0xC0, ts::pattern(500), 1000));
  mux.pes_packets(kAudioPid, ts::pes(0xC0, ts::pattern(500, 3), 2000));
  return mux.out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Removes one whole packet, counted from 0, and leaves the counters of the others alone, so the
// gap shows as a jump.
Bytes drop_packet(Bytes b, size_t index) {
  b.erase(b.begin() + static_cast<long>(index * 188),
          b.begin() + static_cast<long>((index + 1) * 188));
  return b;
}

// One kind of damage and what may survive it. The result is that of the push alone; the unit
// counts also include what the end of the stream brings out.
struct Case {
  const char* name;
  std::function<Bytes()> input;
  int result;          // of the push
  size_t sections;     // sections delivered
  size_t audio_units;  // audio units delivered
};

// Every case runs on a newly initialised demuxer with one section filter and one audio filter, so
// nothing carries over from the case before.
TEST(DemuxDamagedInput, Table) {
  const Case cases[] = {
      {"intact", [] { return concat(section_packets(), audio_packets()); }, 0, 1, 2},
      {"lost packet in a section", [] { return drop_packet(section_packets(), 2); }, 0, 0, 0},
      {"lost packet in a PES", [] { return drop_packet(audio_packets(), 1); },
       MPEGDEMUX_ERR_DISCONTINUITY, 0, 1},
      {"flipped byte in a section",
       [] {
         Bytes b = section_packets();
         // Byte 100 of the second packet lies in the section's body. Header, counter and length
         // stay right, so only the CRC can tell.
         b[188 + 100] ^= 0x10;
         return b;
       },
       MPEGDEMUX_ERR_CRC, 0, 0},
      {"short push (200 bytes)",
       [] {
         Bytes b = audio_packets();
         // One whole packet and 12 bytes more; the first PES needs three packets, so no unit can
         // come out.
         b.resize(200);
         return b;
       },
       MPEGDEMUX_ERR_BAD_PARAMETER, 0, 0},
      {"short push ends a good stream",
       [] {
         Bytes s = section_packets();
         // The four whole packets still give their section; the 50 odd bytes only change the
         // result.
         return concat(s, Bytes(s.begin(), s.begin() + 50));
       },
       MPEGDEMUX_ERR_BAD_PARAMETER, 1, 0},
      {"misaligned: junk in front",
       [] {
         // The junk holds two false sync bytes, at offsets 1 and 3, while the packets start at 5.
         // The section must come out whole, yet the length is no multiple of 188 and the push
         // reports that.
         return concat(Bytes{0x00, 0x47, 0x12, 0x47, 0xFF}, section_packets());
       },
       MPEGDEMUX_ERR_BAD_PARAMETER, 1, 0},
      {"bad sync byte in the last packet",
       [] {
         Bytes b = concat(section_packets(), audio_packets());
         // This packet ends the second audio PES, so the section and the first audio unit are all
         // that is left.
         b[b.size() - 188] = 0x48;
         return b;
       },
       MPEGDEMUX_ERR_BAD_PACKET, 1, 1},
      {"bad sync byte mid-stream",
       [] {
         Bytes b = concat(audio_packets(), section_packets());
         b[188] = 0x00;  // second audio packet: a continuity error follows
         return b;
       },
       MPEGDEMUX_ERR_DISCONTINUITY, 1, 1},
      {"transport error indicator",
       [] {
         Bytes b = section_packets();
         // Sets the top bit of the second header byte in the section's last packet; without that
         // packet the section is never complete.
         b[188 * 3 + 1] |= 0x80;
         return b;
       },
       MPEGDEMUX_ERR_BAD_PACKET, 0, 0},
      {"pointer_field past the end",
       [] {
         ts::Mux mux;
         ts::PacketOptions o;
         o.unit_start = true;
         o.adaptation_stuffing = 100;  // payload of 82 bytes
         Bytes payload(82, 0xFF);
         // 81 bytes follow the pointer_field here, so a pointer of 90 leads out of the payload.
         payload[0] = 90;
         mux.add(kSectionPid, payload, o);
         return mux.out;
       },
       MPEGDEMUX_ERR_POINTER_FIELD, 0, 0},
      {"pointer_field above 183",
       [] {
         ts::Mux mux;
         ts::PacketOptions o;
         o.unit_start = true;
         Bytes payload(184, 0xFF);
         // A full payload leaves 183 bytes after the pointer_field, so 200 can fit no packet.
         payload[0] = 200;
         mux.add(kSectionPid, payload, o);
         return mux.out;
       },
       MPEGDEMUX_ERR_POINTER_FIELD, 0, 0},
      {"truncated PES header",
       [] {
         ts::Mux mux;
         ts::PacketOptions o;
         o.unit_start = true;
         o.adaptation_stuffing = 170;  // payload of 12 bytes
         Bytes pes = ts::pes(0xC0, ts::pattern(50), 1000);
         // A header with a PTS takes 14 bytes, so this cut falls inside the PTS. The push still
         // returns 0, and the two whole PESs behind it are both delivered.
         pes.resize(12);
         mux.add(kAudioPid, pes, o);
         return concat(mux.out, audio_packets());
       },
       0, 0, 2},
      {"PES header longer than the payload",
       [] {
         ts::Mux mux;
         ts::PacketOptions o;
         o.unit_start = true;
         Bytes pes = ts::pes(0xC0, ts::pattern(100), 1000);
         // The header would now be 9 + 200 bytes, while the whole PES has only 114.
         pes[8] = 200;  // PES_header_data_length
         mux.add(kAudioPid, pes, o);
         return mux.out;
       },
       MPEGDEMUX_ERR_PES_HEADER, 0, 0},
      {"PES length shorter than its header",
       [] {
         ts::Mux mux;
         ts::PacketOptions o;
         o.unit_start = true;
         Bytes pes = ts::pes(0xC0, ts::pattern(100), 1000);
         pes[4] = 0;
         // With a PTS the smallest possible length is 3 + 5 = 8.
         pes[5] = 4;  // PES_packet_length 4 < header data length + 3
         mux.add(kAudioPid, pes, o);
         return mux.out;
       },
       MPEGDEMUX_ERR_PES_HEADER, 0, 0},
      {"adaptation field too short for its PCR",
       [] {
         Bytes p = ts::packet(kPcrPid, 0, {}, ts::PacketOptions{false, 90000, 0, 0, false});
         // The flags byte and a 6-byte PCR need a length of at least 7.
         p[4] = 3;  // adaptation_field_length 3 with PCR_flag set
         return p;
       },
       MPEGDEMUX_ERR_BAD_PACKET, 0, 0},
      {"adaptation field longer than the packet",
       [] {
         Bytes p = ts::packet(kAudioPid, 0, ts::pattern(10),
                              ts::PacketOptions{true, std::nullopt, 0, 10, false});
         // After the 4-byte header and the length byte a packet has 183 bytes left, so 184 is one
         // too many.
         p[4] = 184;
         return p;
       },
       MPEGDEMUX_ERR_BAD_PACKET, 0, 0},
      {"section slot meets a PES start",
       [] {
         ts::Mux mux;
         mux.pes_packets(kSectionPid, ts::pes(0xC0, ts::pattern(10), 1));
         return mux.out;
       },
       MPEGDEMUX_ERR_CONTENT_MISMATCH, 0, 0},
      {"section length beyond the stream",
       [] {
         Bytes b = section_packets();
         // Half of the four packets, with nothing wrong in them: the push succeeds, and the end of
         // the stream must not deliver the unfinished section.
         b.resize(188 * 2);
         return b;
       },
       0, 0, 0},
      {"packet of an unfiltered PID", [] { return ts::packet(0x1234, 0, ts::pattern(184)); },
       MPEGDEMUX_ERR_PID_NOT_FOUND, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(TSDEMUXApi_Init(0), 0);
    TSDEMUXApi_SetDropDiscontinuity(1);
    // No filter is set on kPcrPid; it matters only to the case with the short adaptation field.
    TSDEMUXApi_SetPCRPID(kPcrPid);
    Collector sections, audio;
    uint8_t value = 0x40, mask = 0xFF, mode = 0;
    MpegDemuxSectionFilter* param = TSDEMUXApi_NewSectionFilterParam(&value, &mask, &mode, 1);
    TSDEMUXApi_EnableFilter(
        TSDEMUXApi_CreateSectionFilter(kSectionPid, 105000, 1, 1, collect, &sections, param));
    TSDEMUXApi_FreeSectionFilterParam(param);
    TSDEMUXApi_EnableFilter(
        TSDEMUXApi_CreatePESFilter(kAudioPid, -3, TSDEMUX_PES_MAIN_AUDIO, &audio, collect));
    Bytes input = c.input();
    // A copy of exactly the input's size, so that any read past it is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[input.size()]);
    std::copy(input.begin(), input.end(), exact.get());
    int r = TSDEMUXApi_PushData(exact.get(), static_cast<uint32_t>(input.size()));
    // Comes before the counts are compared, so a unit held back until the end is counted too.
    TSDEMUXApi_EndOfStream();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(sections.units.size(), c.sections);
    EXPECT_EQ(audio.units.size(), c.audio_units);
    // A section that does come out must be undamaged, whatever surrounded it.
    for (const Unit& u : sections.units) EXPECT_EQ(u.data, good_section());
    TSDEMUXApi_DeInit();
  }
}

// A stream full of broken sync bytes: one "sync lost" line a second, and the
// count of the others ahead of the next one.
TEST(DemuxDamagedInput, SyncLossesPrintOneLineASecondAndTheirCount) {
  ASSERT_EQ(TSDEMUXApi_Init(0), 0);
  // Junk in front, the stream's length kept whole: one loss of sync a push.
  Bytes input = concat(Bytes{0x00, 0x12, 0x34, 0x56, 0x78}, section_packets());
  // Back to 752 bytes, so the length itself is valid and only the alignment is off by 5.
  input.resize(input.size() - 5);
  constexpr int kPushes = 300;
  std::string log;
  {
    StdoutCapture out;
    for (int i = 0; i < kPushes; ++i)
      TSDEMUXApi_PushData(input.data(), static_cast<uint32_t>(input.size()));
    // Waits out the one-second limit, so that the next loss may print again and bring the count of
    // the suppressed ones with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    TSDEMUXApi_PushData(input.data(), static_cast<uint32_t>(input.size()));
    log = out.take();
  }
  TSDEMUXApi_DeInit();
  const int lines = count_of(log, "[SWDEMUXER] sync lost at ");
  EXPECT_GE(lines, 1) << log;
  // Fewer than 30 lines for 300 pushes: loose enough for a slow machine, yet far below a line for
  // each loss.
  EXPECT_LT(lines, kPushes / 10) << "a line for each loss";
  EXPECT_NE(log.find("[SWDEMUXER] sync lost: "), std::string::npos) << "no count line: " << log;
}

TEST(DemuxDamagedInput, AdaptationFieldLongerThanThePacketIsLogged) {
  // No filter is set up, and still the result is the bad packet and not an unknown PID, so the
  // adaptation field is checked ahead of the PID lookup.
  ASSERT_EQ(TSDEMUXApi_Init(0), 0);
  Bytes p = ts::packet(kAudioPid, 0, ts::pattern(10),
                       ts::PacketOptions{true, std::nullopt, 0, 10, false});
  p[4] = 184;
  std::string log;
  {
    StdoutCapture out;
    EXPECT_EQ(TSDEMUXApi_PushData(p.data(), static_cast<uint32_t>(p.size())),
              MPEGDEMUX_ERR_BAD_PACKET);
    log = out.take();
  }
  TSDEMUXApi_DeInit();
  EXPECT_NE(log.find("[SWDEMUXER] (p-b): 4, adaptation_length: 184, 0x47, 0x"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace kvo::test
