// Start-code parsers: MPEG-2 video and H.264 access units, AC-3 frames.
#include <gtest/gtest.h>

#include "tests/pipeline/demux/demux_fixture.h"

namespace kvo::test {
namespace {

using ts::Bytes;

// Two overloads, so that headers can be written as byte lists in braces and payloads appended as
// whole buffers.
void append(Bytes& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Packets whose payloads are `chunk` bytes (adaptation stuffing fills the rest),
// so that start codes fall across packet boundaries at every offset.
Bytes chunked(uint16_t pid, const Bytes& pes, size_t chunk, ts::Mux& mux) {
  Bytes out;
  // Byte 8 of a PES packet holds the number of header bytes that follow it: with a value of 5 the
  // header is 14 bytes long.
  const size_t header = 9u + pes[8];  // the PES header stays in the first packet
  for (size_t pos = 0, take = 0; pos < pes.size(); pos += take) {
    // With a 14-byte header and a chunk of 1, the first packet takes 15 bytes and each later one a
    // single byte. No packet can take more than the 184 bytes after its 4-byte header.
    take = std::min(pos == 0 ? std::min<size_t>(header + chunk, 184) : chunk, pes.size() - pos);
    Bytes payload(pes.begin() + static_cast<long>(pos),
                  pes.begin() + static_cast<long>(pos + take));
    // A full payload leaves no room for even the length byte of an adaptation field, so this
    // packet is built without one.
    if (take == 184) {
      ts::PacketOptions o;
      o.unit_start = pos == 0;
      append(out, ts::packet(pid, mux.next_cc(pid), payload, o));
      continue;
    }
    // 0x30 announces an adaptation field followed by payload. Four header bytes, the length byte,
    // 183 - take field bytes and the payload make 188.
    Bytes p = {0x47, static_cast<uint8_t>((pos == 0 ? 0x40 : 0) | (pid >> 8)),
               static_cast<uint8_t>(pid), static_cast<uint8_t>(0x30 | mux.next_cc(pid)),
               static_cast<uint8_t>(183 - take)};
    // A field of length 0 has no flags byte. For a take of 100 the length is 83: one flags byte
    // and 82 bytes of stuffing.
    if (take < 183) {
      p.push_back(0);
      p.insert(p.end(), 183 - take - 1, 0xFF);
    }
    append(p, payload);
    EXPECT_EQ(p.size(), 188u);
    append(out, p);
  }
  return out;
}

struct Picture {
  Bytes es;
  int64_t pts;
};

// An MPEG-2 video stream that starts in the middle of a GOP.
std::vector<Picture> mpeg2_pictures() {
  std::vector<Picture> pics;
  Bytes orphan;
  // A picture and a slice with no sequence header before them, which the parser has to drop.
  append(orphan, {0, 0, 1, 0x00, 0x11, 0x22});
  append(orphan, {0, 0, 1, 0x01});
  append(orphan, ts::pattern(300, 3));
  pics.push_back({orphan, 1000});
  for (int gop = 0; gop < 2; ++gop) {
    for (int n = 0; n < 3; ++n) {
      Bytes p;
      // Only the first picture of a GOP carries the sequence header, its extension and the GOP
      // header; all of these belong to that picture's unit.
      if (n == 0) {
        append(p, {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF, 0xE0, 0x18});
        append(p, {0, 0, 1, 0xB5, 0x14, 0x8A});
        append(p, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40});
      }
      append(p, {0, 0, 1, 0x00, static_cast<uint8_t>(n << 6), 0x0F});
      append(p, {0, 0, 1, 0x01});
      // The slices differ in length, 400, 550 and 700 bytes, so that a unit matched with the wrong
      // picture is noticed.
      append(p, ts::pattern(static_cast<size_t>(400 + 150 * n), static_cast<uint8_t>(n + 9)));
      append(p, {0, 0, 1, 0x02});
      append(p, ts::pattern(90, 5));
      // The PTS rises by 3003 per picture across both GOPs, from 4000 to 4000 + 3003 * 5 = 19015.
      pics.push_back({p, 4000 + 3003 * (3 * gop + n)});
    }
  }
  return pics;
}

using DemuxParser = DemuxTest;

TEST_F(DemuxParser, Mpeg2UnitsStartAtTheFirstSequenceHeaderWhateverThePacketCuts) {
  // A chunk of 1 spreads a start code over four packets, while 184 gives full packets wherever the
  // data allows.
  for (size_t chunk : {184u, 1u, 2u, 3u, 5u, 13u, 100u}) {
    TSDEMUXApi_DeleteAllFilters();
    Collector video;
    MpegDemuxSlot* slot =
        pes_filter(0x100, -1, TSDEMUX_PES_MAIN_VIDEO, &video, kStreamTypeMpeg2Video, 1);
    ASSERT_TRUE(TSDEMUXSTParser_IsAvailable(slot));
    // A new Mux each round restarts the continuity counters along with the new filter.
    ts::Mux mux;
    auto pics = mpeg2_pictures();
    Bytes stream;
    for (const Picture& p : pics)
      append(stream, chunked(0x100, ts::pes(0xE0, p.es, p.pts), chunk, mux));
    push(stream);
    // No start code follows the last picture, so the end of the stream has to close its unit.
    TSDEMUXApi_EndOfStream();
    // Seven pictures go in and six units come out, so unit i - 1 is compared with picture i.
    ASSERT_EQ(video.units.size(), pics.size() - 1) << chunk;
    for (size_t i = 1; i < pics.size(); ++i) {
      EXPECT_EQ(video.units[i - 1].data, pics[i].es) << "chunk " << chunk << " picture " << i;
      EXPECT_EQ(video.units[i - 1].pts, pics[i].pts) << "chunk " << chunk << " picture " << i;
    }
  }
}

TEST_F(DemuxParser, H264AccessUnitsFromDelimitersParameterSetsAndFirstSlices) {
  // Unit 0: slices before any delimiter or SPS (dropped).
  // Unit 1: AUD SPS PPS SEI IDR(first_mb 0) IDR(first_mb != 0).
  // Unit 2: AUD non-IDR slice.  Unit 3: no AUD, slice with first_mb 0.
  // Unit 4: SPS without AUD, PPS, IDR.
  std::vector<Bytes> units(5);
  append(units[0], {0, 0, 0, 1, 0x41, 0x9A});
  append(units[0], ts::pattern(50, 2));
  append(units[1], {0, 0, 0, 1, 0x09, 0xF0});
  append(units[1], {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28});
  append(units[1], {0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80});
  append(units[1], {0, 0, 1, 0x06, 0x05, 0x10});
  // The byte after the NAL header starts with first_mb_in_slice in Exp-Golomb code. 0x88 begins
  // with a 1 bit, which is 0 and starts a picture; the 0x40 of the next slice begins with 010,
  // which is 1 and continues the same picture.
  append(units[1], {0, 0, 1, 0x65, 0x88});
  append(units[1], ts::pattern(700, 4));
  append(units[1], {0, 0, 1, 0x65, 0x40});
  append(units[1], ts::pattern(300, 6));
  append(units[2], {0, 0, 0, 1, 0x09, 0xF0});
  append(units[2], {0, 0, 1, 0x41, 0x9A});
  append(units[2], ts::pattern(200, 8));
  // Only the leading 1 bit of 0x9B, a first_mb of 0, tells the parser that a new unit starts here.
  append(units[3], {0, 0, 1, 0x41, 0x9B});
  append(units[3], ts::pattern(150, 10));
  append(units[4], {0, 0, 1, 0x67, 0x64, 0x00, 0x28});
  append(units[4], {0, 0, 1, 0x68, 0xEE, 0x3C, 0x80});
  append(units[4], {0, 0, 1, 0x65, 0xB8});
  append(units[4], ts::pattern(120, 12));
  for (size_t chunk : {184u, 1u, 4u, 7u}) {
    TSDEMUXApi_DeleteAllFilters();
    Collector video;
    MpegDemuxSlot* slot = pes_filter(0x100, -1, TSDEMUX_PES_MAIN_VIDEO, &video, kStreamTypeH264, 1);
    ts::Mux mux;
    Bytes stream;
    for (size_t i = 0; i < units.size(); ++i) {
      append(stream, chunked(0x100, ts::pes(0xE0, units[i], 9000 * static_cast<int64_t>(i + 1)),
                             chunk, mux));
    }
    push(stream);
    // Unit 4 is still open at this point because nothing after it has closed it. Once the stream
    // is ended it is delivered, and the same call must report an IDR.
    EXPECT_TRUE(TSDEMUXSTParser_LastUnitIsIdr(slot) == false)
        << chunk;  // unit 3 was the last delivered
    TSDEMUXApi_EndOfStream();
    ASSERT_EQ(video.units.size(), 4u) << chunk;
    // A unit ends before the start code that closed it; the zero_byte of a
    // 4-byte start code goes with the unit it starts.
    EXPECT_EQ(video.units[0].data, units[1]) << chunk;
    EXPECT_EQ(video.units[1].data, units[2]) << chunk;
    EXPECT_EQ(video.units[2].data, units[3]) << chunk;
    EXPECT_EQ(video.units[3].data, units[4]) << chunk;
    // Unit 0 was dropped, so the first delivery is units[1] with a PTS of 9000 * 2 = 18000.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(video.units[i].pts, 9000 * (i + 2)) << chunk;
    EXPECT_TRUE(TSDEMUXSTParser_LastUnitIsIdr(slot)) << chunk;
  }
}

// A parser that is not wanted or does not suit the type gives 1, while a filter of a class without
// parsers gives an error code of its own.
TEST_F(DemuxParser, VideoParserRefusesAudioTypesAndOtherClasses) {
  Collector c;
  MpegDemuxSlot* video = TSDEMUXApi_CreatePESFilter(0x100, -1, TSDEMUX_PES_MAIN_VIDEO, &c, collect);
  MpegDemuxSlot* audio = TSDEMUXApi_CreatePESFilter(0x110, -3, TSDEMUX_PES_MAIN_AUDIO, &c, collect);
  MpegDemuxSlot* subtitle = TSDEMUXApi_CreatePESFilter(0x120, 206000, TSDEMUX_PES_ES2, &c, collect);
  EXPECT_EQ(TSDEMUXApi_SetStreamType(video, 27, 1), 0);
  EXPECT_EQ(TSDEMUXApi_GetStreamType(video), 27);
  EXPECT_EQ(TSDEMUXApi_SetStreamType(video, 2, 0), 1);   // not wanted
  EXPECT_EQ(TSDEMUXApi_SetStreamType(video, 15, 1), 1);  // not a video type
  EXPECT_EQ(TSDEMUXApi_SetStreamType(audio, 15, 0), 1);  // AAC: whole PES payloads
  EXPECT_EQ(TSDEMUXApi_SetStreamType(audio, 129, 1), 0);
  EXPECT_EQ(TSDEMUXApi_SetStreamType(subtitle, 6, 1), MPEGDEMUX_ERR_CONTENT_TYPE);
}

// At 48 kHz and 64 kbit/s a frame lasts 32 ms and takes 256 bytes: 6 of header here and 250 of
// fill.
Bytes ac3_frame(uint8_t seed) {
  Bytes f = {0x0B, 0x77, 0x12, 0x34, (0u << 6) | 8u, (8u << 3) | 0u};  // 48 kHz, 64 kbit/s, bsid 8
  Bytes fill = ts::pattern(256 - f.size(), seed);
  // Replacing 0x0B in the fill keeps a false 0x0B 0x77 sync word from appearing inside a frame.
  for (uint8_t& b : fill) b = b == 0x0B ? 0x0C : b;
  append(f, fill);
  return f;
}

// A frame of 1536 samples at 48 kHz lasts 2880 ticks of the 90 kHz clock. The second PES therefore
// starts at 9000 + 8640 = 17640, and the last frame is due at 9000 + 5 * 2880 = 23400.
TEST_F(DemuxParser, Ac3FramesGetThePesPtsPlusTheirDuration) {
  Collector audio;
  pes_filter(0x110, -3, TSDEMUX_PES_MAIN_AUDIO, &audio, kStreamTypeAc3, 1);
  ts::Mux mux;
  Bytes es1, es2;
  append(es1, {0x55, 0x66});  // garbage before the first sync
  for (uint8_t i = 0; i < 3; ++i) append(es1, ac3_frame(i));
  for (uint8_t i = 3; i < 6; ++i) append(es2, ac3_frame(i));
  append(mux.out, chunked(0x110, ts::pes(0xC0, es1, 9000), 50, mux));
  append(mux.out, chunked(0x110, ts::pes(0xC0, es2, 9000 + 3 * 2880), 50, mux));
  push(mux.out);
  // All six frames must be there without TSDEMUXApi_EndOfStream(): the header gives a frame's
  // length, so the last one need not wait for another sync word.
  ASSERT_EQ(audio.units.size(), 6u);
  for (uint8_t i = 0; i < 6; ++i) {
    EXPECT_EQ(audio.units[i].data, ac3_frame(i)) << int(i);
    EXPECT_EQ(audio.units[i].pts, 9000 + 2880 * i) << int(i);
  }
}

}  // namespace
}  // namespace kvo::test
