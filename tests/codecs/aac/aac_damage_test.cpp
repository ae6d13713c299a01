// Input from the air is untrusted: damaged ADTS streams and hand-made raw data
// blocks that break each bound the decoder checks.
#include "tests/codecs/aac/aac_test_util.h"
#include "tests/support/platform_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kvo::aac {
namespace {

using test::BitWriter;

// ---------------------------------------------------------------------------
// Hand-made raw data blocks, decoded through the operation function with raw
// framing (48000 Hz).

struct RawDecoder {
  // init points to st and pcm, and pcm points into out, so a RawDecoder must stay where it was
  // built; a copy would still refer to the first object's records.
  vqk_adec_stream_rec st{};
  vqk_adec_pcm_rec pcm{};
  vqk_adec_init_rec init{};
  // Room for eight channels of 2048 samples, the longest frame after up-sampling.
  std::vector<int16_t> out = std::vector<int16_t>(2048 * 8);
  // Create stores the instance here and every later operation takes its address. Some tests close
  // it and create again with changed options, using the same records.
  void* h = nullptr;
  // `more` sets further options of the create record before the create.
  explicit RawDecoder(int channels = 1, int32_t skip_mask = 0, int limit2 = 0,
                      const std::function<void(vqk_adec_init_rec&)>& more = {}) {
    st.sample_rate = 48000;
    st.channels = channels;
    pcm.bits_per_sample = 16;
    pcm.interleave = 1;
    // Routing values count output slots from 1: front left goes to the first slot, front right to
    // the second.
    pcm.routing[VQK_POS_FRONT_LEFT] = 1;
    pcm.routing[VQK_POS_FRONT_RIGHT] = 2;
    pcm.buffers[0] = out.data();
    init.stream = &st;
    init.pcm = &pcm;
    init.mem = test::std_mem();
    init.framing = 0;
    init.channel_skip_mask = skip_mask;
    init.limit_to_two = limit2;
    // Runs after the defaults are set, so it can override them as well as add to them.
    if (more) more(init);
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(aacdec_api(VQK_ADEC_OP_CREATE, &h, &init, nullptr), 0);
  }
  ~RawDecoder() { aacdec_api(VQK_ADEC_OP_CLOSE, &h, nullptr, nullptr); }
  // Hands over the whole block and leaves the count of unread bytes in st.bytes, which tests may
  // inspect. st.data points into the caller's vector and is stale once that is gone, so each call
  // sets it again.
  int32_t decode(const std::vector<uint8_t>& block) {
    st.data = block.data();
    st.bytes = static_cast<int32_t>(block.size());
    return aacdec_api(VQK_ADEC_OP_DECODE, &h, &st, &pcm);
  }
  // The handle points to a record whose first member is the pointer to the decoder state, hence
  // the double indirection.
  State* state() { return *static_cast<State**>(h); }
};

// Writes one individual channel stream; the callback adds section data, scale
// factors, pulse, TNS, gain control and spectral data after ics_info.
void ics(BitWriter& w, int max_sfb, const std::function<void(BitWriter&)>& body,
         int global_gain = 100) {
  // Fixed part: gain, reserved bit, long window, sine shape, max_sfb, no prediction. The body must
  // write everything after that in stream order. With max_sfb 0 there are no sections, scale
  // factors or spectral lines, so empty_tools is a complete body.
  w.put(static_cast<uint32_t>(global_gain), 8);
  w.put(0, 1);
  w.put(0, 2);
  w.put(0, 1);
  w.put(static_cast<uint32_t>(max_sfb), 6);
  w.put(0, 1);
  body(w);
}

void empty_tools(BitWriter& w) {
  w.put(0, 1);  // pulse
  w.put(0, 1);  // tns
  w.put(0, 1);  // gain control
}

void sce(BitWriter& w) {
  w.put(kSCE, 3);
  w.put(0, 4);
  ics(w, 0, empty_tools);
}

void cpe(BitWriter& w) {
  w.put(kCPE, 3);
  w.put(0, 4);
  // Without a common window each channel carries its own window information, so the two streams
  // below are written in full.
  w.put(0, 1);  // no common window
  ics(w, 0, empty_tools);
  ics(w, 0, empty_tools);
}

void fill_sbr(BitWriter& w, int count) {
  w.put(kFIL, 3);
  // The four-bit count is extended by 15 + escape - 1. A count of 200 is written as 15 and 186;
  // the largest escape, 255, gives 269.
  if (count >= 15) {
    w.put(15, 4);
    w.put(static_cast<uint32_t>(count - 14), 8);
  } else {
    w.put(static_cast<uint32_t>(count), 4);
  }
  w.put(13, 4);  // SBR data
  // The four type bits belong to the count, so count * 8 - 4 bits remain. They alternate from 0,
  // which makes the first payload byte 0xD5 and each later one 0x55.
  for (int i = 0; i < count * 8 - 4; ++i) w.put(i & 1, 1);
}

// Ends the block with END, which the decoder insists on, and pads to a whole byte. It appends to
// w, so it is called once for each writer.
std::vector<uint8_t> finish(BitWriter& w) {
  w.put(kEND, 3);
  w.align();
  return w.bytes();
}

// Canonical code of a value of spectral codebook cb.
std::pair<uint32_t, int> spectral_code(int cb, uint32_t value) {
  // Rebuilds the code from the decoder's own table, which lists values in order of code length.
  // Codes of one length are consecutive, and the first code of the next length is (first + n) * 2.
  // With counts 1, 0, 2 the codes are 0, then none of two bits, then 100 and 101. A value that is
  // not in the table gives length 0, so no bits would be written.
  const HuffInfo& info = QZ_huffTabSpecInfo[cb - 1];
  uint32_t first = 0;
  int index = info.offset;
  for (int len = 1; len <= info.max_len; ++len) {
    // The cast reads the count as unsigned whatever the sign of the table's element type.
    int n = static_cast<uint8_t>(info.count[len - 1]);
    for (int i = 0; i < n; ++i)
      if (QZ_huffTabSpec[index + i] == value) return {first + static_cast<uint32_t>(i), len};
    index += n;
    first = (first + static_cast<uint32_t>(n)) << 1;
  }
  return {0, 0};
}

struct BlockCase {
  const char* name;
  // A function rather than ready bytes, so each block is built when its test runs.
  std::function<std::vector<uint8_t>()> make;
  int32_t expect;
};

class RawBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(RawBlocks, ResultCode) {
  const BlockCase& c = GetParam();
  // A fresh instance for each case, used for both the broken and the good block, so the second
  // decode shows that the error left no lasting state behind.
  RawDecoder d;
  EXPECT_EQ(d.decode(c.make()), c.expect);
  // The instance stays usable: a good block decodes afterwards.
  BitWriter w;
  sce(w);
  EXPECT_EQ(d.decode(finish(w)), 0);
}

// The operation function reports the decoder's own error codes shifted by this base, while the
// VQK_ADEC_ERR codes in the table come back as they are.
constexpr int32_t internal(int32_t c) { return c + VQK_ADEC_AAC_INTERNAL_BASE; }

INSTANTIATE_TEST_SUITE_P(
    Cases, RawBlocks,
    ::testing::Values(BlockCase{"good_sce",
                                [] {
                                  BitWriter w;
                                  sce(w);
                                  return finish(w);
                                },
                                0},
                      BlockCase{"max_sfb_above_band_count",
                                [] {
                                  BitWriter w;
                                  w.put(kSCE, 3), w.put(0, 4);
                                  // A long window at 48000 Hz has 49 bands, so 50 is the first
                                  // value that is too large.
                                  ics(w, 50, empty_tools);
                                  return finish(w);
                                },
                                internal(kErrSyntax)},
                      BlockCase{"section_beyond_max_sfb",
                                [] {
                                  BitWriter w;
                                  w.put(kSCE, 3), w.put(0, 4);
                                  ics(w, 20, [](BitWriter& b) {
                                    // Codebook 1, then a length in five-bit parts where 31 means
                                    // that more follows: 31 + 31 + 3 = 65, far above the 20 bands
                                    // in use. Unchecked, the section would run past the band
                                    // arrays.
                                    b.put(1, 4), b.put(31, 5), b.put(31, 5),
                                        b.put(3, 5);  // 65 bands
                                  });
                                  return finish(w);
                                },
                                internal(kErrSection)},
                      BlockCase{"pulse_start_beyond_band_count",
                                [] {
                                  BitWriter w;
                                  w.put(kSCE, 3), w.put(0, 4);
                                  ics(w, 0, [](BitWriter& b) {
                                    // Pulse data present, a count field of 0 for one pulse, start
                                    // band 60, offset 0, amplitude 1. Band 60 does not exist at
                                    // this rate, so its line offset cannot be looked up.
                                    b.put(1, 1), b.put(0, 2), b.put(60, 6), b.put(0, 5),
                                        b.put(1, 4);
                                    b.put(0, 1), b.put(0, 1);
                                  });
                                  return finish(w);
                                },
                                internal(kErrSpectral)},
                      BlockCase{"escape_prefix_too_long",
                                [] {
                                  BitWriter w;
                                  w.put(kSCE, 3), w.put(0, 4);
                                  ics(w, 1, [](BitWriter& b) {
                                    b.put(11, 4), b.put(1, 5);  // one section of codebook 11
                                    b.put(0, 1);                // scale factor difference 0
                                    empty_tools(b);
                                    // In codebook 11 the magnitude 16 announces an escape
                                    // sequence, which follows after the sign bits.
                                    auto [code, len] = spectral_code(11, (16u << 6) | (1u << 12));
                                    b.put(code, len);
                                    b.put(0, 1);                              // sign
                                    // An escape is N ones, a zero and N + 4 bits. Eight ones
                                    // already reach 2^12 + 4095 = 8191, the largest legal value;
                                    // nine would start at 8192.
                                    for (int i = 0; i < 9; ++i) b.put(1, 1);  // nine ones
                                    b.put(0, 1);
                                    b.put(0, 13);
                                  });
                                  return finish(w);
                                },
                                internal(kErrSpectral)},
                      BlockCase{"tns_more_coefficients_than_the_record",
                                [] {
                                  BitWriter w;
                                  w.put(kSCE, 3), w.put(0, 4);
                                  ics(w, 0, [](BitWriter& b) {
                                    b.put(0, 1);               // pulse
                                    b.put(1, 1);               // tns
                                    b.put(3, 2), b.put(1, 1);  // three filters, 4-bit coefficients
                                    for (int f = 0; f < 3; ++f) {
                                      // Each filter has length 10, order 31, upward direction and
                                      // no compression. Three of them ask for 93 coefficients, and
                                      // the data is really there, so the refusal comes from the
                                      // order and not from running out of bits.
                                      b.put(10, 6), b.put(31, 5), b.put(0, 1), b.put(0, 1);
                                      for (int i = 0; i < 31; ++i) b.put(1, 4);
                                    }
                                    b.put(0, 1);
                                  });
                                  return finish(w);
                                },
                                internal(kErrSyntax)},
                      BlockCase{"intensity_in_a_single_channel",
                                [] {
                                  BitWriter w;
                                  w.put(kSCE, 3), w.put(0, 4);
                                  ics(w, 1, [](BitWriter& b) {
                                    // Codebook 15 derives a right channel from the left one, which
                                    // a single channel does not have. The rest of the stream is
                                    // well formed.
                                    b.put(15, 4), b.put(1, 5);
                                    b.put(0, 1);
                                    empty_tools(b);
                                  });
                                  return finish(w);
                                },
                                internal(kErrSyntax)},
                      BlockCase{"coupling_element",
                                [] {
                                  BitWriter w;
                                  w.put(kCCE, 3);
                                  // Filler after the id, so the block is refused for the element
                                  // type and not for being too short.
                                  w.put(0, 32);
                                  return finish(w);
                                },
                                internal(kErrSyntax)},
                      BlockCase{"pce_not_first",
                                [] {
                                  BitWriter w;
                                  // The PCE comes after a channel element that is valid by itself,
                                  // so its place in the block is the fault under test.
                                  sce(w);
                                  w.put(kPCE, 3);
                                  w.put(0, 32);
                                  return finish(w);
                                },
                                internal(kErrSyntax)},
                      BlockCase{"sbr_fill_first",
                                [] {
                                  BitWriter w;
                                  // SBR data extends the channel element before it, and here none
                                  // has come yet. The result is a frame error, unlike the syntax
                                  // errors above.
                                  fill_sbr(w, 4);
                                  sce(w);
                                  return finish(w);
                                },
                                VQK_ADEC_ERR_FRAME},
                      BlockCase{"nine_channels",
                                [] {
                                  BitWriter w;
                                  // Eight channels are the most the output can hold, so nine
                                  // well-formed elements are refused as unsupported and not as a
                                  // syntax error.
                                  for (int i = 0; i < 9; ++i) sce(w);
                                  return finish(w);
                                },
                                VQK_ADEC_ERR_UNSUPPORTED},
                      BlockCase{"truncated_block",
                                [] {
                                  BitWriter w;
                                  // 3 + 4 + 8 = 15 bits: the data stops right after the global
                                  // gain, in the middle of the channel stream.
                                  w.put(kSCE, 3), w.put(0, 4), w.put(100, 8);
                                  w.align();
                                  return w.bytes();
                                },
                                VQK_ADEC_ERR_NO_SYNC},
                      BlockCase{"no_end_element",
                                [] {
                                  BitWriter w;
                                  // The element itself is complete at 29 bits. After the padding
                                  // to four bytes there is no END, and running out of data gives
                                  // the same code as the truncated block.
                                  sce(w);
                                  w.align();
                                  return w.bytes();
                                },
                                VQK_ADEC_ERR_NO_SYNC}),
    [](const ::testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.name); });

TEST(RawOutput, FrameLength960AndMonoToStereo) {
  // A 960-sample configuration (AudioSpecificConfig with frameLengthFlag set).
  {
    RawDecoder d;
    // The constructor has already created an instance with default options. It is closed first, so
    // that the second create does not overwrite a live handle.
    aacdec_api(VQK_ADEC_OP_CLOSE, &d.h, nullptr, nullptr);
    BitWriter a;
    // Type 2, rate index 3 (48000), one channel, frame length flag 1 and two zero flags: exactly
    // 16 bits.
    a.put(2, 5), a.put(3, 4), a.put(1, 4), a.put(1, 1), a.put(0, 2);
    a.align();
    auto cfg = a.bytes();
    d.init.config = cfg.data();
    d.init.config_len = static_cast<int32_t>(cfg.size());
    ASSERT_EQ(aacdec_api(VQK_ADEC_OP_CREATE, &d.h, &d.init, nullptr), 0);
    // Create already fills in the output format; the same value is checked again after a frame.
    EXPECT_EQ(d.pcm.samples_per_channel, 960);
    BitWriter w;
    sce(w);
    ASSERT_EQ(d.decode(finish(w)), 0);
    EXPECT_EQ(d.pcm.samples_per_channel, 960);
    EXPECT_EQ(d.pcm.channel_type, VQK_CHTYPE_MONO);
  }
  // Mono delivered as two identical channels: a band of codebook 1 with a
  // non-zero line, repeated so that the overlap carries signal.
  RawDecoder d;
  aacdec_api(VQK_ADEC_OP_CLOSE, &d.h, nullptr, nullptr);
  d.init.mono_to_stereo = 1;
  ASSERT_EQ(aacdec_api(VQK_ADEC_OP_CREATE, &d.h, &d.init, nullptr), 0);
  EXPECT_EQ(d.pcm.channels, 2);
  auto [code, len] = spectral_code(1, (1u << 9) & 0xFFF);  // quadruple (1, 0, 0, 0)
  // A length of 0 would mean that the value was not found, and the frames below would then lack
  // their spectral bits.
  ASSERT_GT(len, 0);
  for (int f = 0; f < 3; ++f) {
    BitWriter w;
    w.put(kSCE, 3), w.put(0, 4);
    // The body follows stream order: a section of codebook 1 over one band, one scale factor
    // difference, the tool flags, then one quadruple for the band's four lines. The gain of 170
    // replaces the default 100; four steps double the amplitude, so the line is raised by 2^17.5
    // and shows in 16-bit output.
    ics(
        w, 1,
        [&](BitWriter& b) {
          b.put(1, 4), b.put(1, 5);
          b.put(0, 1);
          empty_tools(b);
          b.put(code, len);
        },
        170);
    // Cleared before each frame, so the samples checked below were written by the last decode.
    std::fill(d.out.begin(), d.out.end(), 0);
    ASSERT_EQ(d.decode(finish(w)), 0);
  }
  EXPECT_EQ(d.pcm.channels, 2);
  EXPECT_EQ(d.pcm.channel_type, VQK_CHTYPE_STEREO);
  int nonzero = 0;
  for (int i = 0; i < 1024; ++i) {
    // The output is interleaved: even positions are left, odd ones right.
    ASSERT_EQ(d.out[2 * i], d.out[2 * i + 1]) << i;
    nonzero += d.out[2 * i] != 0;
  }
  EXPECT_GT(nonzero, 100);
}

TEST(DataStream, LongestElementAndFillEscape) {
  RawDecoder d;
  BitWriter w;
  sce(w);
  w.put(kDSE, 3);
  w.put(5, 4);    // tag
  w.put(1, 1);    // byte aligned
  w.put(255, 8);  // 255 plus the escape byte
  w.put(255, 8);
  // The aligned flag makes the decoder skip to a byte boundary here, so the writer has to do the
  // same or every data byte would be shifted.
  w.align();
  for (int i = 0; i < 510; ++i) w.put(static_cast<uint32_t>(i & 0xFF), 8);
  w.put(kFIL, 3);  // count 15 with escape 0: 14 bytes
  // The count is 15 + 0 - 1 = 14. Reading it as 15 would swallow bits of the END that follows.
  w.put(15, 4);
  w.put(0, 8);
  for (int i = 0; i < 14; ++i) w.put(0xA5, 8);
  ASSERT_EQ(d.decode(finish(w)), 0);
  State* s = d.state();
  EXPECT_EQ(s->dse_bytes, 510);
  EXPECT_EQ(s->dse_tag, 5);
  // The bytes count up and wrap at 256, so the last one is 253. The index 300 used below lies past
  // the wrap and gives 44.
  EXPECT_EQ(s->dse_data[509], 509 & 0xFF);
  FrameInfo fi{};
  aacdec_get_frame_info(s, &fi);
  EXPECT_EQ(fi.dse_bytes, 510);
  EXPECT_EQ(fi.dse_data[300], 300 & 0xFF);
  EXPECT_EQ(d.st.bytes, 0);  // everything consumed up to END
}

TEST(SbrPayloads, LongPayloadsAreKeptAndTheListStaysBounded) {
  RawDecoder d;
  // Both counts take the escape path of fill_sbr; 269 is 15 + 255 - 1, the most the format can
  // express.
  for (int count : {200, 269}) {
    // Up to the longest fill element: kept whole.
    BitWriter w;
    sce(w);
    fill_sbr(w, count);
    ASSERT_EQ(d.decode(finish(w)), 0) << count;
    ASSERT_EQ(d.state()->sbr_count, 1) << count;
    EXPECT_EQ(d.state()->sbr[0].bytes, count);
    EXPECT_EQ(d.state()->sbr[0].payload[count - 1], 0x55);
  }
  {
    // One SBR fill after the SCE, then every LFE takes an entry too: the list
    // fills to its eight entries and takes no more.
    BitWriter w;
    sce(w);
    fill_sbr(w, 20);
    // The SCE is channel 0 and LFE i is channel i + 1. Its list entry is also i + 1, as the SBR
    // fill has entry 0, which is why the loop below expects first_channel to equal the index.
    for (int i = 0; i < 7; ++i) {
      w.put(kLFE, 3);
      w.put(static_cast<uint32_t>(i), 4);
      ics(w, 0, empty_tools);
    }
    EXPECT_EQ(d.decode(finish(w)), VQK_ADEC_ERR_UNSUPPORTED);  // no layout has seven LFEs
    // The layout is refused after parsing, so the list built from the elements can still be read
    // from the state.
    State* s = d.state();
    ASSERT_EQ(s->sbr_count, kMaxSbrPayloads);
    EXPECT_EQ(s->sbr[0].bytes, 20);
    EXPECT_EQ(s->sbr[0].ext_type, 13);
    EXPECT_EQ(s->sbr[0].element_id, kSCE);
    // The stored payload keeps the type in its upper four bits, so its first byte is 0xD5.
    EXPECT_EQ(s->sbr[0].payload[0] >> 4, 13);
    for (int i = 1; i < kMaxSbrPayloads; ++i) {
      EXPECT_EQ(s->sbr[i].kind, 3);
      EXPECT_EQ(s->sbr[i].first_channel, i);
    }
  }
  {
    // An SBR fill after another fill element has no channel element to belong to.
    BitWriter w;
    sce(w);
    fill_sbr(w, 20);
    // The first fill belongs to the SCE; the second follows a fill element and makes the whole
    // frame an error.
    fill_sbr(w, 20);
    EXPECT_EQ(d.decode(finish(w)), VQK_ADEC_ERR_FRAME);
  }
}

TEST(SilenceBuffer, SizedForTheLongestFrame) {
  // Static, so that the allocator lambda can use it without a capture and still convert to a plain
  // function pointer.
  static size_t biggest = 0;
  RawDecoder d(4, static_cast<int32_t>(0xFFFFFE78u), 1);
  aacdec_api(VQK_ADEC_OP_CLOSE, &d.h, nullptr, nullptr);
  d.init.mem.alloc = [](size_t n) -> void* {
    // Allocations of 100000 bytes and more are left out, or the largest of them would hide the
    // size of the smaller buffers.
    if (n < 100000) biggest = std::max(biggest, n);
    return std::malloc(n);
  };
  ASSERT_EQ(aacdec_api(VQK_ADEC_OP_CREATE, &d.h, &d.init, nullptr), 0);
  BitWriter w;
  // Two pairs give four decoded channels, of which two are skipped and two delivered.
  cpe(w);
  cpe(w);
  ASSERT_EQ(d.decode(finish(w)), 0);
  State* s = d.state();
  EXPECT_EQ(s->skipped_channels, 2);
  ASSERT_NE(s->silence, nullptr);
  // 2 * 1024 samples of four bytes are 8192 bytes: the buffer has to cover an up-sampled frame
  // even though this one has 1024 samples.
  EXPECT_GE(biggest, 2u * 1024u * sizeof(int32_t));
  EXPECT_EQ(d.pcm.channels, 2);
}

TEST(IntensityStereo, ShiftsAreBounded) {
  vqk_adec_mem_ops mem = test::std_mem();
  // The state lives in memory supplied by the caller. The block therefore has to outlive s, and
  // aacdec_close comes before it is released at the end of the test.
  std::unique_ptr<uint8_t[]> block(new uint8_t[aacdec_state_size()]);
  State* s = aacdec_create(block.get(), &mem);
  s->sampling_index = 3;
  s->common_window = 1;
  s->ms_mask_present = 0;
  // The right channel is left * 2^(-pos / 4): position 4 halves 1000 to 500, -4 doubles it, 8
  // gives 250. Doubling 0x60000000 exceeds 32 bits and has to stop at INT32_MAX. Positions of -200
  // and 200 would shift by 50 bits, more than the type has, and must end at the limit of the right
  // sign or at 0.
  struct Case {
    int16_t pos;
    int32_t left;
    int32_t right;
  } cases[] = {
      {0, 1000, 1000},
      {4, 1000, 500},
      {-4, 1000, 2000},
      {8, 1000, 250},
      {-4, 0x60000000, INT32_MAX},
      {-200, 1000, INT32_MAX},
      {-200, -1000, INT32_MIN},
      {200, 1000, 0},
  };
  for (const auto& c : cases) {
    // The smallest valid layout: one band in one group of one window, rebuilt for each case.
    for (int ch = 0; ch < 2; ++ch) {
      s->ch[ch].ics = IcsInfo{};
      s->ch[ch].ics.max_sfb = 1;
      s->ch[ch].ics.num_window_groups = 1;
      s->ch[ch].ics.window_group_length[0] = 1;
    }
    s->ch[0].sect_cb[0] = 1;
    // Codebook 15 on the right channel marks the band as intensity coded, and its scale factor
    // slot then holds the position.
    s->ch[1].sect_cb[0] = 15;
    s->ch[1].sf[0] = c.pos;
    s->ch[1].is_used = 1;
    // The first band is four lines wide; the right channel is computed from these.
    for (int i = 0; i < 4; ++i) s->spectrum[0][i] = c.left;
    ASSERT_EQ(aacdec_stereo(s, 0), 0);
    EXPECT_EQ(s->spectrum[1][0], c.right) << "position " << c.pos << " left " << c.left;
    // Codebook 14 inverts the sign.
    s->ch[1].sect_cb[0] = 14;
    // Runs on the same left spectrum again, so the first call must have left it unchanged.
    ASSERT_EQ(aacdec_stereo(s, 0), 0);
    // 64 bits, because the negative of INT32_MIN does not fit in 32. The limits swap when the sign
    // is inverted, and the tolerance of 1 accepts -INT32_MAX as well as INT32_MIN.
    int64_t neg = -static_cast<int64_t>(c.right);
    if (c.right == INT32_MIN) neg = INT32_MAX;
    if (c.right == INT32_MAX) neg = INT32_MIN;
    EXPECT_NEAR(static_cast<double>(s->spectrum[1][0]), static_cast<double>(neg), 1.0) << c.pos;
  }
  // ms_mask_present 3 leaves both channels unchanged.
  s->ms_mask_present = 3;
  // The right channel goes back to an ordinary codebook, so intensity cannot change it and the
  // mask value alone is tested.
  s->ch[1].is_used = 0;
  s->ch[1].sect_cb[0] = 1;
  s->spectrum[0][0] = 5;
  s->spectrum[1][0] = 7;
  ASSERT_EQ(aacdec_stereo(s, 0), 0);
  EXPECT_EQ(s->spectrum[0][0], 5);
  EXPECT_EQ(s->spectrum[1][0], 7);
  aacdec_close(s);
}

// ---------------------------------------------------------------------------
// Damaged ADTS streams: the decoder recovers at the next good frame.

std::vector<uint8_t> adts_stream() {
  // Uses the shared file if there is one, else encodes 3 s of a sine. An empty result means that
  // neither was possible, and the test is then skipped.
  std::string dir = kvo::test::testdata_dir();
  if (!dir.empty()) {
    auto b = test::read_bytes(dir + "/aac/lc_48k_ffmpeg.aac");
    if (!b.empty()) return b;
  }
  if (!test::have_tool("ffmpeg")) return {};
  std::string out = kvo::test::root() + "/sine.aac";
  if (!test::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=3:sample_rate=48000", "-ac", "2", "-c:a", "aac",
                       out}))
    return {};
  return test::read_bytes(out);
}

// Byte offsets of the ADTS frames (by their frame_length fields).
std::vector<size_t> frame_offsets(const std::vector<uint8_t>& s) {
  std::vector<size_t> v;
  size_t p = 0;
  // A full seven-byte header has to be left, since the length is read from bytes 3 to 5. Following
  // the lengths from frame to frame, rather than searching for sync, keeps sync patterns inside
  // payloads out of the list.
  while (p + 7 <= s.size() && s[p] == 0xFF && (s[p + 1] & 0xF0) == 0xF0) {
    v.push_back(p);
    // The 13-bit length is split 2 + 8 + 3 over bytes 3, 4 and 5. For 100 the parts are 0, 12 and
    // 4: 0 + 96 + 4 = 100.
    size_t len = ((s[p + 3] & 3u) << 11) | (s[p + 4] << 3) | (s[p + 5] >> 5);
    // A length below the header size is invalid, and 0 would keep p in place forever.
    if (len < 7) break;
    p += len;
  }
  return v;
}

struct DamageCase {
  const char* name;
  // Gets its own copy of the stream and the frame offsets of the undamaged one, which stop
  // matching once bytes are inserted or removed.
  std::function<std::vector<uint8_t>(std::vector<uint8_t>, const std::vector<size_t>&)> damage;
  int min_frames_lost;  // good frames that may be lost at most
};

class DamagedAdts : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedAdts, RecoversAtTheNextFrame) {
  const DamageCase& c = GetParam();
  auto clean = adts_stream();
  if (clean.empty()) GTEST_SKIP() << "no ADTS stream (test data and ffmpeg absent)";
  auto offs = frame_offsets(clean);
  // The cases index frames up to number 32, so the stream has to be longer than that.
  ASSERT_GT(offs.size(), 40u);
  test::DecodeResult good = test::decode_stream(clean);
  // The undamaged stream is the yardstick; errors in it would make the comparison below
  // meaningless.
  ASSERT_EQ(good.errors, 0);
  auto bad = c.damage(clean, offs);
  test::DecodeResult d = test::decode_stream(bad);
  // Errors are allowed and only shown in the message. What counts is how many frames were still
  // decoded.
  EXPECT_GE(d.frames, good.frames - c.min_frames_lost) << "errors " << d.errors;
  if (d.frames) {
    EXPECT_EQ(d.channels, good.channels);
  }
}

// The generator and seed are fixed, so a failing case repeats with the same bytes.
std::vector<uint8_t> garbage(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> g(n);
  for (auto& b : g) b = static_cast<uint8_t>(rng());
  return g;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedAdts,
    ::testing::Values(
        DamageCase{"clean", [](std::vector<uint8_t> s, const std::vector<size_t>&) { return s; },
                   0},
        DamageCase{"truncated_last_frame",
                   [](std::vector<uint8_t> s, const std::vector<size_t>& o) {
                     s.resize(o.back() + 20);
                     return s;
                   },
                   1},
        DamageCase{"cut_inside_a_frame",
                   [](std::vector<uint8_t> s, const std::vector<size_t>& o) {
                     // Keeps the first 30 bytes of frame 10 and drops the rest, so the decoder
                     // runs from its payload straight into frame 11.
                     s.erase(s.begin() + static_cast<long>(o[10] + 30),
                             s.begin() + static_cast<long>(o[11]));
                     return s;
                   },
                   3},
        DamageCase{"garbage_between_frames",
                   [](std::vector<uint8_t> s, const std::vector<size_t>& o) {
                     auto g = garbage(300, 7);
                     // The later position goes first. Inserting at o[10] before it would shift
                     // o[20] by 300 bytes.
                     s.insert(s.begin() + static_cast<long>(o[20]), g.begin(), g.end());
                     s.insert(s.begin() + static_cast<long>(o[10]), g.begin(), g.end());
                     return s;
                   },
                   3},
        DamageCase{"wrong_frame_lengths",
                   [](std::vector<uint8_t> s, const std::vector<size_t>& o) {
                     for (size_t p : o) {
                       // Sets the length to 3 * 2048 + 0x11 * 8 = 6280 plus the low three bits,
                       // which stay as they were. No frame may be lost, so decoding must not
                       // depend on this field.
                       s[p + 3] = static_cast<uint8_t>((s[p + 3] & ~3u) | 3u);
                       s[p + 4] = 0x11;
                     }
                     return s;
                   },
                   0},
        DamageCase{"payload_bit_flips",
                   [](std::vector<uint8_t> s, const std::vector<size_t>& o) {
                     std::mt19937 rng(11);
                     for (int i = 5; i < 35; i += 3) {
                       // Starts 9 bytes into the frame, behind the longest header of a single
                       // block, so headers stay intact. Ten frames, 5 to 32 in steps of 3, get one
                       // flipped bit each.
                       size_t p = o[static_cast<size_t>(i)] + 9 + rng() % 40;
                       s[p] ^= static_cast<uint8_t>(1u << (rng() % 8));
                     }
                     return s;
                   },
                   12},
        DamageCase{"header_only_frames",
                   [](std::vector<uint8_t> s, const std::vector<size_t>& o) {
                     // Seven header bytes without a payload. Inserted five times before frame 15,
                     // they make the decoder meet a new header where it expects a raw data block.
                     std::vector<uint8_t> h(s.begin() + static_cast<long>(o[0]),
                                            s.begin() + static_cast<long>(o[0] + 7));
                     for (int i = 0; i < 5; ++i)
                       s.insert(s.begin() + static_cast<long>(o[15]), h.begin(), h.end());
                     return s;
                   },
                   2}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

TEST(DamagedAdts, NoiseAndEmptyInputsFailCleanly) {
  for (auto input :
       {std::vector<uint8_t>{}, std::vector<uint8_t>(1, 0xFF), std::vector<uint8_t>(3000, 0xFF),
        std::vector<uint8_t>(3000, 0x00), garbage(5000, 3)}) {
    test::DecodeResult d = test::decode_stream(input);
    // Not zero, because chance bytes may happen to form a decodable frame.
    EXPECT_LE(d.frames, 3);
  }
}

// A fuzzer's input, kept among the harness's seeds: raw blocks at 11025 Hz
// (the first byte is the harness's option byte, then the AudioSpecificConfig),
// up-sampled, whose SBR data turns parametric stereo on in a frame of three
// channels. Parametric stereo makes two channels of one; on a frame of three
// the decoder reported 5760 samples per channel, more than any output holds
// (2048). The frame is refused now, as one of two channels was.
TEST(DamagedRaw, ParametricStereoOnlyOnAMonoFrame) {
  std::vector<uint8_t> in = test::read_bytes(std::string(KVO_SOURCE_DIR) +
                                             "/tests/codecs/aac/corpus/ps_on_three_channels.bin");
  // One option byte and two configuration bytes come first, so more than three are needed for any
  // audio data.
  ASSERT_GT(in.size(), 3u);
  RawDecoder d(3, 0, 0, [&](vqk_adec_init_rec& init) {
    init.mono_to_stereo = 1;
    init.upsample = 1;
    // Points into the file's bytes. in is declared before d and so outlives it.
    init.config = in.data() + 1;
    init.config_len = 2;
  });
  ASSERT_NE(d.h, nullptr);
  d.st.data = in.data() + 3;
  d.st.bytes = static_cast<int32_t>(in.size() - 3);
  int frames = 0;
  // Goes on until the data is used up; the limit on calls keeps the test finite whatever the
  // decoder reports.
  for (int calls = 0; d.st.bytes > 0 && calls < 4096; ++calls) {
    const uint8_t* before = d.st.data;
    // The output format is checked after a successful call only, since refused frames are expected
    // in this input.
    if (aacdec_api(VQK_ADEC_OP_DECODE, &d.h, &d.st, &d.pcm) == 0) {
      ++frames;
      EXPECT_LE(d.pcm.samples_per_channel, 2048) << "frame " << frames;
      EXPECT_LE(d.pcm.channels, 8);
    }
    // A call that moves nothing would be repeated on the same byte forever, so the loop steps one
    // byte ahead itself.
    if (d.st.data == before) {
      ++d.st.data;
      --d.st.bytes;
    }
    // Flushes once, after the third call, so the remaining data is decoded from a reset in
    // mid-stream.
    if (calls == 2) aacdec_api(VQK_ADEC_OP_FLUSH, &d.h, nullptr, nullptr);
  }
}

}  // namespace
}  // namespace kvo::aac
