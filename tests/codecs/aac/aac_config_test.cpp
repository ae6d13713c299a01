// Stream configuration: AudioSpecificConfig, ADTS (sync search, CRC, header
// sizes), ADIF, raw framing and the rate tracker.
#include "tests/codecs/aac/aac_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvo::aac {
namespace {

using test::BitWriter;

using test::StateBlock;

// --- AudioSpecificConfig -----------------------------------------------------

struct AscCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // When this is not 0 the parser must refuse the bytes, and the fields below are not compared.
  int32_t result;
  int32_t object_type;
  int32_t core;
  // Equal to the core rate without SBR; twice the core rate in both SBR cases.
  int32_t ext;
  int32_t channels;
  int32_t frame_length;
};

// Packs (value, bit width) pairs, most significant bit first. {2,5} {3,4} {2,4} {0,3} would give
// 00010 0011 0010 000, the bytes 0x11 0x90 that lc_stereo_48k spells out.
std::vector<uint8_t> asc(std::initializer_list<std::pair<uint32_t, int>> fields) {
  BitWriter w;
  for (auto [v, n] : fields) w.put(v, n);
  w.align();
  auto b = w.bytes();
  // Keeps a short configuration from being refused for its length alone, which one_byte_refused
  // tests separately.
  if (b.size() < 2) b.push_back(0);
  return b;
}

class AscParse : public ::testing::TestWithParam<AscCase> {};

TEST_P(AscParse, Fields) {
  const AscCase& c = GetParam();
  AscInfo a{};
  ASSERT_EQ(aacdec_parse_asc(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &a), c.result);
  // The contents of a are not looked at after a refusal.
  if (c.result != 0) return;
  EXPECT_EQ(a.object_type, c.object_type);
  EXPECT_EQ(a.core_rate, c.core);
  EXPECT_EQ(a.ext_rate, c.ext);
  EXPECT_EQ(a.channels, c.channels);
  EXPECT_EQ(a.frame_length, c.frame_length);
}

// Explicit SBR puts type 5 first, then core index 6 (24000), the extension index 3 (48000) and the
// real type 2, which is the one reported. The backward compatible form starts as plain type 2 and
// adds SBR after the sync word 0x2B7. Rate index 15 is followed by the rate itself in 24 bits, and
// channel configuration 7 stands for 8 channels. Type 31 is the escape to a six-bit type: 32 + 6 =
// 38 here, which is refused. Type 22 passes with error protection 0, type 17 fails with 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, AscParse,
    ::testing::Values(
        AscCase{"lc_stereo_48k", {0x11, 0x90}, 0, 2, 48000, 48000, 2, 1024},
        AscCase{"explicit_sbr", asc({{5, 5}, {6, 4}, {2, 4}, {3, 4}, {2, 5}, {0, 3}}), 0, 2, 24000,
                48000, 2, 1024},
        AscCase{"sync_extension_sbr",
                asc({{2, 5}, {6, 4}, {2, 4}, {0, 3}, {0x2B7, 11}, {5, 5}, {1, 1}, {3, 4}}), 0, 2,
                24000, 48000, 2, 1024},
        AscCase{"frame_length_960", asc({{2, 5}, {3, 4}, {1, 4}, {1, 1}, {0, 2}}), 0, 2, 48000,
                48000, 1, 960},
        AscCase{"explicit_frequency", asc({{2, 5}, {15, 4}, {44100, 24}, {2, 4}, {0, 3}}), 0, 2,
                44100, 44100, 2, 1024},
        AscCase{"channel_config_7", asc({{2, 5}, {3, 4}, {7, 4}, {0, 3}}), 0, 2, 48000, 48000, 8,
                1024},
        AscCase{"rate_7350", asc({{2, 5}, {12, 4}, {1, 4}, {0, 3}}), 0, 2, 7350, 7350, 1, 1024},
        AscCase{"main_profile", asc({{1, 5}, {4, 4}, {2, 4}, {0, 3}}), 0, 1, 44100, 44100, 2, 1024},
        AscCase{"bsac_passes_parser", asc({{22, 5}, {3, 4}, {2, 4}, {0, 3}, {0, 2}}), 0, 22, 48000,
                48000, 2, 1024},
        AscCase{"celp_refused", asc({{8, 5}, {3, 4}, {2, 4}, {0, 3}}), kErrNoData, 0, 0, 0, 0, 0},
        AscCase{"escaped_type_refused", asc({{31, 5}, {6, 6}, {3, 4}, {2, 4}, {0, 3}}), kErrNoData,
                0, 0, 0, 0, 0},
        AscCase{"er_ep_config_2_refused", asc({{17, 5}, {3, 4}, {2, 4}, {0, 3}, {2, 2}}),
                kErrNoData, 0, 0, 0, 0, 0},
        AscCase{"one_byte_refused", {0x11}, kErrNoData, 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<AscCase>& i) { return std::string(i.param.name); });

// Channels are counted by element kind, not by number of elements: front SCE 1 + front CPE 2 +
// back CPE 2 + LFE 1 = 6.
TEST(AscParse, ProgramConfigElementGivesTheChannelCount) {
  BitWriter w;
  w.put(2, 5);
  w.put(3, 4);
  w.put(0, 4);  // channel configuration 0: a PCE follows
  w.put(0, 3);  // GA flags
  // PCE: tag, object type, rate index, 2 front, 0 side, 1 back, 1 LFE, 0 data, 0 cc.
  w.put(0, 4);
  w.put(1, 2);
  w.put(3, 4);
  w.put(2, 4);
  w.put(0, 4);
  w.put(1, 4);
  w.put(1, 2);
  w.put(0, 3);
  w.put(0, 4);
  w.put(0, 1);  // no mono mix-down
  w.put(0, 1);  // no stereo mix-down
  // One presence bit, then a two-bit index and one surround bit follow only because it is set.
  w.put(1, 1);  // matrix mix-down, index 1, pseudo surround 1
  w.put(1, 2);
  w.put(1, 1);
  // Front and back entries are a pair flag plus a four-bit tag; the LFE entry below has a tag and
  // no flag.
  w.put(0, 1), w.put(0, 4);  // front SCE
  w.put(1, 1), w.put(1, 4);  // front CPE
  w.put(1, 1), w.put(2, 4);  // back CPE
  w.put(0, 4);               // LFE tag
  // The PCE is padded to a byte boundary before its comment length byte.
  w.align();
  w.put(0, 8);  // no comment
  auto b = w.bytes();
  AscInfo a{};
  ASSERT_EQ(aacdec_parse_asc(b.data(), static_cast<int32_t>(b.size()), &a), 0);
  EXPECT_EQ(a.channels, 6);
  // The parser packs presence, index and surround into one value, 0x10 + 2 + 1 = 0x13. The 0x10
  // keeps a present mix-down with index 0 apart from an absent one.
  EXPECT_EQ(a.pce.matrix_mixdown, 0x10 | 1 << 1 | 1);
}

// --- ADTS ----------------------------------------------------------------------

std::vector<uint8_t> adts_header(int protection_absent, int profile, int rate_index, int channels,
                                 int frame_length, int raw_blocks = 1, int layer = 0) {
  // The fixed and variable fields add up to 56 bits, 7 bytes. frame_length is written as given and
  // has to include the header, which is why callers that build whole frames add 7 or 9 to the
  // block size.
  BitWriter w;
  w.put(0xFFF, 12);
  w.put(0, 1);
  w.put(static_cast<uint32_t>(layer), 2);
  w.put(static_cast<uint32_t>(protection_absent), 1);
  w.put(static_cast<uint32_t>(profile), 2);
  w.put(static_cast<uint32_t>(rate_index), 4);
  w.put(0, 1);
  w.put(static_cast<uint32_t>(channels), 3);
  w.put(0, 4);
  w.put(static_cast<uint32_t>(frame_length), 13);
  w.put(0x7FF, 11);
  // The field holds the number of blocks less one, so raw_blocks must be 1 to 4.
  w.put(static_cast<uint32_t>(raw_blocks - 1), 2);
  if (!protection_absent) {
    // With a CRC, each block after the first has a 16-bit position before the check word: one
    // block gives 9 bytes, three give 7 + 4 + 2 = 13. Positions and check word are left zero; a
    // test that needs a valid CRC patches bytes 7 and 8.
    for (int i = 1; i < raw_blocks; ++i) w.put(0, 16);
    w.put(0, 16);
  }
  return w.bytes();
}

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int32_t result;
  int32_t consumed;  // bytes the header search consumed
  // Compared only when the search succeeds, like consumed.
  int32_t rate;
};

// The prefix is taken by value, so the append changes a copy and the caller's bytes stay as they
// were.
std::vector<uint8_t> with_prefix(std::vector<uint8_t> prefix, const std::vector<uint8_t>& tail) {
  prefix.insert(prefix.end(), tail.begin(), tail.end());
  return prefix;
}

class AdtsHeaderSearch : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AdtsHeaderSearch, ConsumesAndRefuses) {
  const HeaderCase& c = GetParam();
  StateBlock b;
  aacdec_set_framing(b.s, kFramingADTS);
  std::vector<uint8_t> data = c.bytes;
  data.resize(data.size() + 16, 0);  // room for a raw data block
  vqk_adec_stream_rec st{};
  st.data = data.data();
  st.bytes = static_cast<int32_t>(data.size());
  EXPECT_EQ(aacdec_find_header(b.s, &st), c.result);
  if (c.result == 0) {
    // The search moves st.data past the skipped bytes and the header together, so the distance
    // covers both.
    EXPECT_EQ(st.data - data.data(), c.consumed);
    EXPECT_EQ(b.s->sample_rate, c.rate);
  }
}

// The consumed count is the prefix plus the accepted header: 5 + 7 = 12 for sync_at_offset_5, 3 +
// 7 = 10 for false_sync_skipped. In the two cases with a refused header before a good one, 7 + 7 =
// 14 and the second header's rate show that the first was passed over. Rate index 12 is refused
// here although rate_7350 accepts it in an AudioSpecificConfig. The SSR profile is different: it
// ends the search with its own error.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdtsHeaderSearch,
    ::testing::Values(
        HeaderCase{"no_crc_7_bytes", adts_header(1, 1, 3, 2, 100), 0, 7, 48000},
        HeaderCase{"crc_9_bytes", adts_header(0, 1, 3, 2, 100), 0, 9, 48000},
        HeaderCase{"sync_at_offset_5", with_prefix({1, 2, 3, 4, 5}, adts_header(1, 1, 4, 2, 100)),
                   0, 12, 44100},
        HeaderCase{"false_sync_skipped",
                   with_prefix({0xFF, 0xF1, 0xFF}, adts_header(1, 1, 3, 1, 100)), 0, 10, 48000},
        HeaderCase{"layer_refused_then_next",
                   with_prefix(adts_header(1, 1, 3, 2, 100, 1, 1), adts_header(1, 1, 5, 2, 100)), 0,
                   14, 32000},
        HeaderCase{"rate_index_12_refused",
                   with_prefix(adts_header(1, 1, 12, 2, 100), adts_header(1, 1, 8, 2, 100)), 0, 14,
                   16000},
        HeaderCase{"ssr_profile", adts_header(1, 2, 3, 2, 100), kErrProfile, 0, 0},
        HeaderCase{"no_sync", std::vector<uint8_t>(40, 0x12), kErrNoData, 0, 0}),
    [](const ::testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

TEST(AdtsCrc, Crc16OfTheStandard) {
  // CRC-16, polynomial 0x8005, start 0xFFFF, most significant bit first.
  uint16_t crc = 0xFFFF;
  // The third argument is the number of bits taken from the value, so the same function serves
  // whole bytes here and single bits in the frame test below.
  for (char ch : std::string("123456789")) crc = crc16_update(crc, static_cast<uint8_t>(ch), 8);
  EXPECT_EQ(crc, 0xAEE7);
}

// A minimal raw data block: one SCE without spectral data, then END.
void put_empty_ics(BitWriter& w, int max_sfb = 0) {
  w.put(100, 8);  // global gain
  w.put(0, 1);    // reserved
  w.put(0, 2);    // ONLY_LONG
  w.put(0, 1);    // sine
  w.put(static_cast<uint32_t>(max_sfb), 6);
  w.put(0, 1);  // no predictor data
  for (int i = 0; i < max_sfb; ++i) {
    // sections of codebook 0 over every band
  }
  // One section of codebook 0, which carries no scale factors and no spectral data, so the tool
  // flags can follow at once. A length of 31 means that another five-bit part follows: 40 bands
  // are written as 31, 9 and exactly 31 bands as 31, 0. With max_sfb 0 there is no section at all.
  if (max_sfb) {
    w.put(0, 4);
    int n = max_sfb;
    while (n >= 31) {
      w.put(31, 5);
      n -= 31;
    }
    w.put(static_cast<uint32_t>(n), 5);
  }
  w.put(0, 1);  // pulse
  w.put(0, 1);  // tns
  w.put(0, 1);  // gain control
}

// The whole block as a decoder reads it: element id, tag, empty channel stream, END, padding. The
// CRC, ADIF and raw framing tests all use it as their payload.
std::vector<uint8_t> sce_block() {
  BitWriter w;
  w.put(kSCE, 3);
  w.put(0, 4);
  put_empty_ics(w);
  w.put(kEND, 3);
  w.align();
  return w.bytes();
}

TEST(AdtsCrc, ProtectedBitsAndMismatch) {
  // The check word covers the 56 header bits, then the first 192 bits of the
  // SCE counted from its start (without the 3 id bits, zero-padded when the
  // element is shorter). A mismatch only flags the frame.
  auto block = sce_block();
  auto hdr = adts_header(0, 1, 3, 1, static_cast<int>(9 + block.size()));
  BitWriter elem;  // the SCE after its id
  elem.put(0, 4);
  put_empty_ics(elem);
  uint16_t crc = 0xFFFF;
  // The seven header bytes go in before any element bits; the check word at bytes 7 and 8 is not
  // part of its own sum.
  for (int i = 0; i < 7; ++i) crc = crc16_update(crc, hdr[i], 8);
  auto eb = elem.bytes();
  size_t nbits = elem.bits();
  // Bit by bit, because the element is 26 bits long and does not end on a byte. Bit i is taken
  // from the top down: i = 9 is bit 6 of byte 1.
  for (size_t i = 0; i < nbits; ++i) crc = crc16_update(crc, (eb[i / 8] >> (7 - i % 8)) & 1u, 1);
  // 192 bits less the 3 id bits leave 189, so 163 zero bits are added after the 26 real ones.
  for (size_t i = nbits; i < 189; ++i) crc = crc16_update(crc, 0, 1);
  // The same frame is decoded twice, with the right check word and with one bit of it flipped.
  for (uint16_t check : {crc, static_cast<uint16_t>(crc ^ 0x0100)}) {
    std::vector<uint8_t> frame = hdr;
    frame[7] = static_cast<uint8_t>(check >> 8);
    frame[8] = static_cast<uint8_t>(check);
    frame.insert(frame.end(), block.begin(), block.end());
    StateBlock b;
    aacdec_set_framing(b.s, kFramingADTS);
    vqk_adec_stream_rec st{};
    st.data = frame.data();
    st.bytes = static_cast<int32_t>(frame.size());
    ASSERT_EQ(aacdec_find_header(b.s, &st), 0);
    // The header search has to turn checking on from the protection bit; otherwise the mismatch
    // below would go unnoticed.
    EXPECT_EQ(b.s->crc_check, 1);
    EXPECT_EQ(aacdec_decode_raw_data_block(b.s, &st), 0);
    EXPECT_EQ(b.s->frame_channels, 1);
    EXPECT_EQ(b.s->crc_error, check == crc ? 0 : 1) << std::hex << check;
  }
}

TEST(RateTracker, CrcFailedRateChangeKeepsTheConfirmedRate) {
  StateBlock b;
  State* s = b.s;
  aacdec_set_tracker_rate(s, 48000);
  s->crc_check = 1;
  s->sample_rate = 48000;
  // 48000 / 1024 + 2 = 48 calls, or 49152 samples, just over one second of frames at an unchanged
  // rate. That is enough for the tracker to confirm it.
  for (int i = 0; i < 48000 / 1024 + 2; ++i) aacdec_rate_tracker(s);
  EXPECT_EQ(s->rt_confirmed_rate, 48000);
  s->sample_rate = 32000;
  // The new rate arrives in a frame whose CRC failed, so the tracker has to keep reporting the
  // confirmed 48000.
  s->crc_error = 1;
  aacdec_rate_tracker(s);
  EXPECT_EQ(s->reported_rate, 48000);
  // A clean frame at the new rate is believed.
  s->crc_error = 0;
  aacdec_rate_tracker(s);
  EXPECT_EQ(s->reported_rate, 32000);
  EXPECT_EQ(s->rt_prev_rate, 32000);
  // Accepting a new rate drops the confirmation; 32000 has not yet run long enough to earn its
  // own.
  EXPECT_EQ(s->rt_confirmed_rate, 0);
  // Without CRC checking the header rate is taken as it is.
  s->crc_check = 0;
  s->sample_rate = 44100;
  aacdec_rate_tracker(s);
  EXPECT_EQ(s->reported_rate, 44100);
}

// --- ADIF ----------------------------------------------------------------------

std::vector<uint8_t> adif(int num_cc, int profile = 1) {
  BitWriter w;
  for (char ch : std::string("ADIF")) w.put(static_cast<uint8_t>(ch), 8);
  w.put(0, 1);  // no copyright id
  w.put(0, 2);  // original, home
  // With a variable bit rate the header has no buffer fullness field, so the program configuration
  // follows the element count directly.
  w.put(1, 1);  // variable bit rate
  w.put(128000, 23);
  w.put(0, 4);  // one PCE
  w.put(0, 4);
  w.put(static_cast<uint32_t>(profile), 2);
  w.put(3, 4);
  w.put(1, 4);  // one front element
  w.put(0, 4);
  w.put(0, 4);
  w.put(0, 2);
  w.put(0, 3);
  w.put(static_cast<uint32_t>(num_cc), 4);
  w.put(0, 3);               // no mix-downs
  w.put(1, 1), w.put(0, 4);  // front CPE
  // Each coupling entry is five bits, a switching flag and a four-bit tag. They have to be present
  // for num_cc above 0, or the fields after them would shift.
  for (int i = 0; i < num_cc; ++i) w.put(0, 5);
  w.align();
  w.put(0, 8);
  w.align();
  return w.bytes();
}

TEST(Adif, HeaderAndRefusals) {
  {
    StateBlock b;
    auto data = adif(0);
    auto block = sce_block();
    data.insert(data.end(), block.begin(), block.end());
    vqk_adec_stream_rec st{};
    st.data = data.data();
    st.bytes = static_cast<int32_t>(data.size());
    // No framing was set on this instance, so the search itself has to recognise the ADIF
    // signature and switch.
    ASSERT_EQ(aacdec_find_header(b.s, &st), 0);
    EXPECT_EQ(b.s->framing, kFramingADIF);
    EXPECT_EQ(b.s->channels, 2);
    EXPECT_EQ(b.s->sample_rate, 48000);
    EXPECT_EQ(b.s->adif_bitrate, 128000);
    // The header announces two channels and the block carries a single SCE; decoding still returns
    // 0.
    EXPECT_EQ(aacdec_decode_raw_data_block(b.s, &st), 0);
  }
  // Two separate refusals: a coupling element with the usual profile, then the SSR profile without
  // coupling.
  for (auto [cc, profile] : {std::pair{1, 1}, std::pair{0, 2}}) {
    StateBlock b;
    auto data = adif(cc, profile);
    vqk_adec_stream_rec st{};
    st.data = data.data();
    st.bytes = static_cast<int32_t>(data.size());
    EXPECT_EQ(aacdec_find_header(b.s, &st), kErrAdifHeader) << cc << " " << profile;
    // A refused ADIF header uses up the whole buffer, so a caller that loops while bytes remain
    // will stop.
    EXPECT_EQ(st.bytes, 0);
  }
}

// --- raw framing -----------------------------------------------------------------

TEST(RawFraming, FirstFrameAdtsSwitchesLaterAdtsIsRaw) {
  auto block = sce_block();
  // Rate index 4 (44100) differs from the 48000 of the raw configuration, so the rate shows which
  // of the two the decoder followed.
  auto hdr = adts_header(1, 1, 4, 1, static_cast<int>(7 + block.size()));
  std::vector<uint8_t> adts = hdr;
  adts.insert(adts.end(), block.begin(), block.end());
  {
    StateBlock b;
    FrameInfo fi{};
    fi.core_rate = 48000;
    fi.channels = 1;
    fi.profile = kLC;
    ASSERT_EQ(aacdec_set_raw_config(b.s, 0, &fi), 0);
    vqk_adec_stream_rec st{};
    st.data = adts.data();
    st.bytes = static_cast<int32_t>(adts.size());
    ASSERT_EQ(aacdec_find_header(b.s, &st), 0);
    EXPECT_EQ(b.s->framing, kFramingADTS);
    EXPECT_EQ(b.s->sample_rate, 44100);
  }
  {
    StateBlock b;
    FrameInfo fi{};
    fi.core_rate = 48000;
    fi.channels = 1;
    fi.profile = kLC;
    ASSERT_EQ(aacdec_set_raw_config(b.s, 0, &fi), 0);
    vqk_adec_stream_rec st{};
    st.data = block.data();
    st.bytes = static_cast<int32_t>(block.size());
    ASSERT_EQ(aacdec_find_header(b.s, &st), 0);
    // Once a raw block has decoded, the framing is settled. The ADTS header given next is treated
    // as raw data and stays in the buffer.
    ASSERT_EQ(aacdec_decode_raw_data_block(b.s, &st), 0);
    st.data = adts.data();
    st.bytes = static_cast<int32_t>(adts.size());
    ASSERT_EQ(aacdec_find_header(b.s, &st), 0);
    EXPECT_EQ(b.s->framing, kFramingRaw);
    EXPECT_EQ(st.bytes, static_cast<int32_t>(adts.size()));  // nothing consumed
  }
  // Raw configuration refusals.
  StateBlock b;
  FrameInfo fi{};
  // The raw configuration refuses 7350 although the AudioSpecificConfig parser accepts it.
  fi.core_rate = 7350;
  fi.profile = kLC;
  EXPECT_EQ(aacdec_set_raw_config(b.s, 0, &fi), kErrRate);
  // Back to a valid rate, so that the profile is the one reason for the next refusal.
  fi.core_rate = 48000;
  fi.profile = kSSR;
  EXPECT_EQ(aacdec_set_raw_config(b.s, 0, &fi), kErrProfile);
  EXPECT_EQ(aacdec_set_raw_config(nullptr, 0, &fi), kErrNullInstance);
}

}  // namespace
}  // namespace kvo::aac
