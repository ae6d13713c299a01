// PNG decoder: chunk walk, inflate into a 32 KB ring window, row unfiltering,
// Adam7 and nearest-neighbour scaling, pixels out through a writer callback.
#include "captions/png/pngdec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Working memory layout (from the 4-byte aligned start).
constexpr int kInputHalf = 2048;
constexpr int kInputSize = 2 * kInputHalf;
constexpr int kPaletteSize = 1024;
constexpr int kWindowSize = 32768;
// Masking works as a modulo because the window size is a power of two: position 32770 lands on
// index 2. The counters wpos and rpos themselves are not wrapped.
constexpr int kWindowMask = kWindowSize - 1;
constexpr int kHuffBytes = 11520;
// 2880 entries shared by the literal and distance tables; every offset therefore fits the 16-bit
// field of a link entry.
constexpr int kHuffEntries = kHuffBytes / 4;
static_assert(kInputSize + kPaletteSize + kWindowSize + kHuffBytes == 49408);

constexpr int kMaxChunks = 50;
constexpr int kInflateBudget = 4096;  // bytes inflated per step at most

// Packs the name big-endian, the order in which read_u32 assembles a type: "IHDR" is 0x49484452.
constexpr std::uint32_t chunk_id(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}
constexpr std::uint32_t kIHDR = chunk_id("IHDR");
constexpr std::uint32_t kPLTE = chunk_id("PLTE");
constexpr std::uint32_t kIDAT = chunk_id("IDAT");
constexpr std::uint32_t kIEND = chunk_id("IEND");
constexpr std::uint32_t kTRNS = chunk_id("tRNS");
constexpr std::uint32_t kBKGD = chunk_id("bKGD");
constexpr std::uint32_t kHIST = chunk_id("hIST");

// Column and row of the first pixel of each Adam7 pass; the two step tables below give the
// distance to the next one.
constexpr int kAdamStartX[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kAdamStartY[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int kAdamStepX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int kAdamStepY[7] = {8, 8, 8, 4, 4, 2, 2};

// Indexed by symbol - 257, with the extra bits added to the base: symbol 265 is index 8, base 11
// with one extra bit, so length 11 or 12.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The largest distance is 24577 + 8191 = 32768, exactly the window size.
constexpr std::uint16_t kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Lengths of the code-length alphabet arrive in this order; those not sent stay 0. With the
// minimum of four, only symbols 16, 17, 18 and 0 can have a code.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// A Huffman lookup table in the table area: a root level of root_bits,
// entries either {symbol, code length} or a link to a second-level table.
// Entry: bit 31 link; link: bits 16-19 sub-table bits, 0-15 offset;
// symbol: bits 16-20 code length (0 = no such code), 0-15 symbol.
struct HuffTable {
  int offset = 0;
  int root_bits = 0;
};

// decode_step leaves kSetup, inflate_some walks from kZlibHeader through the blocks to kNextChunk,
// and decode_step then starts another stream or ends in kDone. The stage is kept between calls, so
// work resumes where the budget or a full window stopped it.
enum class Stage { kSetup, kZlibHeader, kBlockHeader, kStored, kCodes, kAdler, kNextChunk, kDone };

struct Palette {
  std::uint8_t r, g, b, a;
};

// The whole decoder state, held in one instance and reset by pngdec_read_header. Bytes go from
// input through bitbuf into window; a complete filtered row is then rebuilt in row and handed
// pixel by pixel to writer. The memory pointers refer to blocks owned by the caller.
struct Decoder {
  // Memory.
  std::uint8_t* input = nullptr;  // two halves of kInputHalf
  Palette* palette = nullptr;     // 256 entries
  std::uint8_t* window = nullptr;
  std::uint32_t* huff = nullptr;  // kHuffEntries
  std::uint8_t* row = nullptr;    // heap: lead-in of bpp zero bytes, then the row

  // Input.
  pngdec_read_fn read = nullptr;
  void* read_user = nullptr;
  // Counts down from the declared size, so no read asks for more than was declared; a failed read
  // sets it to 0 and ends all reading.
  std::int64_t to_fetch = 0;  // bytes of the declared input not yet read
  int half_len[2] = {0, 0};
  int half = 0;
  int half_pos = 0;
  bool read_failed = false;
  int error = 0;

  // Image.
  std::uint32_t width = 0, height = 0;
  int depth = 0, color_type = 0, interlace = 0;
  int channels = 1;
  int pixel_bytes = 1;  // bytes per complete pixel for the filters (at least 1)
  bool index_delivery = false;
  bool has_alpha = false;
  bool has_key = false;
  // Raw sample values at the file's own depth, compared before any conversion to 8 bits.
  std::uint16_t key[3] = {0, 0, 0};
  int max_w = 0, max_h = 0;
  int out_w = 0, out_h = 0;
  bool scaled = false;
  std::uint32_t step_x = 0, step_y = 0;  // source steps (16.16) when scaled
  int palette_count = 0;

  // Chunks.
  std::uint32_t idat_left = 0;
  bool idat_over = false;  // the IDAT run has ended; next_type/next_len hold the chunk after it
  std::uint32_t next_type = 0, next_len = 0;

  // Decode parameters.
  pngdec_pixel_fn writer = nullptr;
  bool deliver_alpha = false;
  int off_x = 0, off_y = 0;

  // Inflate.
  Stage stage = Stage::kSetup;
  // The next bit is bit 0. Bits at and above bitcount are zero, because new bytes are merged with
  // OR.
  std::uint64_t bitbuf = 0;
  int bitcount = 0;
  bool final_block = false;
  std::uint32_t stored_left = 0;
  HuffTable lit, dist;
  bool fixed_ready = false;
  bool fixed_block = false;
  // Rest of a match whose copy was interrupted by a full window or a spent budget; it is finished
  // before the next symbol is decoded.
  int copy_len = 0;
  int copy_dist = 0;
  std::uint64_t stream_out = 0;  // bytes produced by the current zlib stream
  // wpos - rpos is the number of bytes not yet taken as rows, and window_free keeps it within the
  // window size.
  std::uint64_t wpos = 0;        // bytes written into the window
  std::uint64_t rpos = 0;        // bytes taken out as rows
  int adler_left = 0;

  // Rows.
  int pass = 0;  // 0-6 with Adam7, 0 otherwise
  std::uint32_t pass_w = 0, pass_h = 0;
  std::uint32_t pass_row = 0;      // next row within the pass
  std::uint32_t row_bytes = 0;     // of the current pass
  std::uint32_t next_out_row = 0;  // scaled: next output row to fill
  bool rows_done = false;
};

Decoder g;

// ---------------------------------------------------------------- input

bool fill_half(int which) {
  g.half_len[which] = 0;
  if (g.to_fetch <= 0) return true;
  const int want = g.to_fetch < kInputHalf ? static_cast<int>(g.to_fetch) : kInputHalf;
  const int n = g.read(g.input + which * kInputHalf, 1, want, g.read_user);
  // The failure is only noted here. Bytes already in the other half are still served, and the
  // error shows once they run out.
  if (n < 1) {
    g.read_failed = true;
    g.to_fetch = 0;
    return false;
  }
  // A short read is accepted and the rest is asked for next time; a count above the request is cut
  // to it.
  g.half_len[which] = n > want ? want : n;
  g.to_fetch -= g.half_len[which];
  return true;
}

// One byte of the PNG data; false with the error set when there is none.
bool pngdec_next_byte(std::uint8_t* out) {
  // When the current half is used up, the other one becomes current and the emptied half is
  // refilled. If the other is empty too, the input is over, either by a failed read or at its
  // declared end.
  if (g.half_pos >= g.half_len[g.half]) {
    const int other = g.half ^ 1;
    if (g.half_len[other] == 0) {
      if (!g.error) g.error = g.read_failed ? PNGDEC_ERR : PNGDEC_ERR_INPUT_END;
      return false;
    }
    g.half_len[g.half] = 0;
    const int left = g.half;
    g.half = other;
    g.half_pos = 0;
    fill_half(left);  // keep one block read ahead
  }
  *out = g.input[g.half * kInputHalf + g.half_pos++];
  return true;
}

bool read_u32(std::uint32_t* v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t b;
    if (!pngdec_next_byte(&b)) return false;
    r = r << 8 | b;
  }
  *v = r;
  return true;
}

bool skip(std::uint32_t n) {
  std::uint8_t b;
  while (n--)
    if (!pngdec_next_byte(&b)) return false;
  return true;
}

bool chunk_header(std::uint32_t* len, std::uint32_t* type) {
  if (!read_u32(len) || !read_u32(type)) return false;
  // This limit also lets callers compute length + 4 for data and CRC without overflow.
  if (*len > 0x7FFFFFFFu) {
    g.error = PNGDEC_ERR;
    return false;
  }
  return true;
}

// The next byte of the image data, walking across IDAT chunks. At the end of
// the IDAT run the following chunk is remembered and false is returned.
bool idat_byte(std::uint8_t* out) {
  // A loop, not a single test, because an IDAT chunk may have length 0 and the next one must then
  // be opened at once.
  while (g.idat_left == 0) {
    if (g.idat_over) return false;
    std::uint32_t len, type;
    if (!skip(4) || !chunk_header(&len, &type)) return false;  // CRC of the chunk just ended
    if (type != kIDAT) {
      g.idat_over = true;
      g.next_type = type;
      g.next_len = len;
      return false;
    }
    g.idat_left = len;
  }
  --g.idat_left;
  return pngdec_next_byte(out);
}

// ---------------------------------------------------------------- bits

void fill_bits(int want) {
  // Loads whole bytes until want bits are present. It returns early without an error when the data
  // ends, so each caller has to check bitcount itself.
  while (g.bitcount < want) {
    // Fast path: bytes of the current IDAT already in the input half.
    const int in_half = g.half_len[g.half] - g.half_pos;
    if (in_half > 0 && g.idat_left > 0) {
      // Fills up to 56 bits at most, so a further byte never shifts past bit 63. With 10 bits
      // held, (56 - 10) >> 3 = 5 bytes are added.
      int n = (56 - g.bitcount) >> 3;
      if (n > in_half) n = in_half;
      if (static_cast<std::uint32_t>(n) > g.idat_left) n = static_cast<int>(g.idat_left);
      const std::uint8_t* p = g.input + g.half * kInputHalf + g.half_pos;
      for (int i = 0; i < n; ++i) {
        g.bitbuf |= std::uint64_t(p[i]) << g.bitcount;
        g.bitcount += 8;
      }
      g.half_pos += n;
      g.idat_left -= static_cast<std::uint32_t>(n);
      continue;
    }
    std::uint8_t b;
    // The slow path takes one byte and handles a change of input half or IDAT chunk; after it the
    // fast path can run again.
    if (!idat_byte(&b)) return;
    g.bitbuf |= std::uint64_t(b) << g.bitcount;
    g.bitcount += 8;
  }
}

// Reads n bits (0-16); false when the data ends first.
inline bool bits(int n, std::uint32_t* v) {
  if (g.bitcount < n) fill_bits(n);
  if (g.bitcount < n) return false;
  *v = static_cast<std::uint32_t>(g.bitbuf & ((1u << n) - 1));
  g.bitbuf >>= n;
  g.bitcount -= n;
  return true;
}

void data_ended() {
  // Keeps an error that is already set, so a read failure is not reported as a plain end of input.
  if (!g.error) g.error = PNGDEC_ERR_INPUT_END;
}

// ---------------------------------------------------------------- Huffman

std::uint32_t reverse(std::uint32_t code, int len) {
  // Huffman codes are sent from their top bit, while bitbuf is read from bit 0. Reversing lets the
  // low bits of bitbuf index the table directly: 110 becomes 011.
  std::uint32_t r = 0;
  for (int i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Builds a table for n code lengths at area offset *used. Fails on an
// over-subscribed set, an incomplete set when !allow_incomplete, or when the
// area runs out.
bool pngdec_build_huffman(const std::uint8_t* lengths, int n, int root_bits, bool allow_incomplete,
                          HuffTable* t, int* used) {
  int count[16] = {};
  for (int i = 0; i < n; ++i) count[lengths[i]]++;
  count[0] = 0;
  // left counts unused codes at the current length. Lengths 2, 1, 3, 3 give 1, 1, 0: a complete
  // set. A negative value means more codes than the length can hold.
  int left = 1;
  for (int len = 1; len <= 15; ++len) {
    left <<= 1;
    left -= count[len];
    if (left < 0) return false;  // over-subscribed
  }
  // With allow_incomplete false, an unfilled set passes only when it has exactly one code.
  // Distance tables pass true, as a block of literals alone may have no distance code.
  if (left > 0) {
    int codes = 0;
    for (int len = 1; len <= 15; ++len) codes += count[len];
    if (!allow_incomplete && codes > 1) return false;
    if (!allow_incomplete && codes == 0) return false;
  }
  const int root_size = 1 << root_bits;
  if (*used + root_size > kHuffEntries) return false;
  t->offset = *used;
  t->root_bits = root_bits;
  std::uint32_t* root = g.huff + t->offset;
  // Cleared so that patterns without a code read as length 0, which decode_symbol treats as
  // invalid.
  std::memset(root, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(root_size));
  *used += root_size;

  std::uint32_t next_code[16] = {};
  std::uint32_t code = 0;
  for (int len = 1; len <= 15; ++len) {
    // First code of each length. For lengths 2, 1, 3, 3 these are 0, 10 and 110 in binary, and
    // symbols of equal length take consecutive codes in symbol order.
    code = (code + static_cast<std::uint32_t>(count[len - 1])) << 1;
    next_code[len] = code;
  }
  // Longest code under each root prefix, to size the second-level tables.
  std::uint8_t longest[512] = {};
  std::uint32_t codes_of[288];
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    if (!len) continue;
    codes_of[s] = reverse(next_code[len]++, len);
    // Codes longer than the root share a second-level table with all codes of the same low
    // root_bits; the longest of them sets its size.
    if (len > root_bits) {
      const std::uint32_t prefix = codes_of[s] & static_cast<std::uint32_t>(root_size - 1);
      if (longest[prefix] < len) longest[prefix] = static_cast<std::uint8_t>(len);
    }
  }
  for (int p = 0; p < root_size; ++p) {
    if (!longest[p]) continue;
    // With a 9-bit root and an 11-bit longest code the second level has 2 bits, so 4 entries.
    const int sub_bits = longest[p] - root_bits;
    const int size = 1 << sub_bits;
    if (*used + size > kHuffEntries) return false;
    std::memset(g.huff + *used, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(size));
    root[p] = 0x80000000u | std::uint32_t(sub_bits) << 16 | static_cast<std::uint32_t>(*used);
    *used += size;
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    if (!len) continue;
    const std::uint32_t entry = std::uint32_t(len) << 16 | static_cast<std::uint32_t>(s);
    const std::uint32_t rc = codes_of[s];
    if (len <= root_bits) {
      // A short code fills each slot whose low len bits equal it. A 2-bit code reversed to 01 in a
      // 7-bit root fills 1, 5, 9 and so on, so the bits after it do not matter.
      for (std::uint32_t k = rc; k < static_cast<std::uint32_t>(root_size); k += 1u << len)
        root[k] = entry;
    } else {
      const std::uint32_t link = root[rc & static_cast<std::uint32_t>(root_size - 1)];
      const int sub_bits = (link >> 16) & 0xF;
      std::uint32_t* sub = g.huff + (link & 0xFFFF);
      const int sub_len = len - root_bits;
      // The same repetition inside the second level: a 10-bit code under a 9-bit root and 2
      // sub-bits takes every second entry.
      for (std::uint32_t k = rc >> root_bits; k < (1u << sub_bits); k += 1u << sub_len)
        sub[k] = entry;
    }
  }
  return true;
}

// Decodes one symbol; -1 on an invalid code or when the data ends.
inline int decode_symbol(const HuffTable& t) {
  // 15 is the longest code. Near the end of the data fewer bits may be present, which is fine as
  // long as the code found is no longer than bitcount.
  if (g.bitcount < 15) fill_bits(15);
  std::uint32_t e = g.huff[t.offset + static_cast<int>(g.bitbuf & ((1u << t.root_bits) - 1))];
  if (e & 0x80000000u) {
    const int sub_bits = (e >> 16) & 0xF;
    e = g.huff[(e & 0xFFFF) + static_cast<int>((g.bitbuf >> t.root_bits) & ((1u << sub_bits) - 1))];
  }
  const int len = (e >> 16) & 0x1F;
  // Length 0 is a pattern without a code; a length above bitcount means the missing bits were read
  // as zeros and the symbol cannot be trusted.
  if (len == 0 || len > g.bitcount) {
    if (len > g.bitcount)
      data_ended();
    else
      g.error = PNGDEC_ERR;
    return -1;
  }
  g.bitbuf >>= len;
  g.bitcount -= len;
  return static_cast<int>(e & 0xFFFF);
}

bool build_fixed() {
  std::uint8_t lengths[288 + 30];
  for (int i = 0; i < 144; ++i) lengths[i] = 8;
  for (int i = 144; i < 256; ++i) lengths[i] = 9;
  for (int i = 256; i < 280; ++i) lengths[i] = 7;
  for (int i = 280; i < 288; ++i) lengths[i] = 8;
  for (int i = 0; i < 30; ++i) lengths[288 + i] = 5;
  int used = 0;
  // The literal set is complete, but 30 distance codes of 5 bits leave two of 32 unused, hence
  // allow_incomplete for the second table.
  if (!pngdec_build_huffman(lengths, 288, 7, false, &g.lit, &used) ||
      !pngdec_build_huffman(lengths + 288, 30, 5, true, &g.dist, &used))
    return false;
  g.fixed_ready = true;
  return true;
}

bool read_dynamic() {
  std::uint32_t hlit, hdist, hclen;
  if (!bits(5, &hlit) || !bits(5, &hdist) || !bits(4, &hclen)) {
    data_ended();
    return false;
  }
  // At most 286 literal and length codes and 30 distance codes are accepted, which is also the
  // size of the lengths array below.
  if (hlit > 29 || hdist > 29) {
    g.error = PNGDEC_ERR;
    return false;
  }
  const int nlit = static_cast<int>(hlit) + 257, ndist = static_cast<int>(hdist) + 1;
  std::uint8_t cl_lengths[19] = {};
  for (std::uint32_t i = 0; i < hclen + 4; ++i) {
    std::uint32_t v;
    if (!bits(3, &v)) {
      data_ended();
      return false;
    }
    cl_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
  }
  g.fixed_ready = false;  // the table area is reused
  int used = 0;
  HuffTable cl;
  if (!pngdec_build_huffman(cl_lengths, 19, 7, false, &cl, &used)) {
    g.error = PNGDEC_ERR;
    return false;
  }
  std::uint8_t lengths[286 + 30] = {};
  const int total = nlit + ndist;
  int n = 0;
  // Literal and distance lengths form one sequence, so a repeat may run across the border between
  // them. Splitting this into two loops would reject such blocks.
  while (n < total) {
    const int sym = decode_symbol(cl);
    if (sym < 0) return false;
    if (sym < 16) {
      lengths[n++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint32_t extra;
    int repeat;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (n == 0) {
        g.error = PNGDEC_ERR;
        return false;
      }
      // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first; 17 and 18
      // write runs of 3-10 and 11-138 zeros.
      value = lengths[n - 1];
      if (!bits(2, &extra)) {
        data_ended();
        return false;
      }
      repeat = 3 + static_cast<int>(extra);
    } else if (sym == 17) {
      if (!bits(3, &extra)) {
        data_ended();
        return false;
      }
      repeat = 3 + static_cast<int>(extra);
    } else {
      if (!bits(7, &extra)) {
        data_ended();
        return false;
      }
      repeat = 11 + static_cast<int>(extra);
    }
    if (n + repeat > total) {  // a run past the declared lengths
      g.error = PNGDEC_ERR;
      return false;
    }
    while (repeat--) lengths[n++] = value;
  }
  if (lengths[256] == 0) {  // no end-of-block code
    g.error = PNGDEC_ERR;
    return false;
  }
  used = 0;  // the code-length table is no longer needed
  // The literal table overwrites the code-length table from offset 0 and the distance table
  // follows it. This works because all lengths are already decoded into the local array.
  if (!pngdec_build_huffman(lengths, nlit, 9, false, &g.lit, &used) ||
      !pngdec_build_huffman(lengths + nlit, ndist, 6, true, &g.dist, &used)) {
    g.error = PNGDEC_ERR;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- inflate

inline std::uint32_t window_free() {
  // Rows not yet taken must not be overwritten; at 0 inflating has to pause until take_rows moves
  // rpos.
  return static_cast<std::uint32_t>(kWindowSize - (g.wpos - g.rpos));
}

inline void put_window(std::uint8_t b) {
  g.window[g.wpos & kWindowMask] = b;
  ++g.wpos;
  ++g.stream_out;
}

// Inflates up to budget bytes into the window. Returns false on an error;
// stops early when the window is full or the stream has ended.
bool inflate_some(int budget) {
  // Each round runs one stage. Everything needed to go on is kept in g, so returning true in the
  // middle of a block loses nothing.
  while (budget > 0 && g.stage != Stage::kNextChunk && g.stage != Stage::kDone) {
    switch (g.stage) {
      case Stage::kZlibHeader: {
        std::uint32_t cmf, flg;
        if (!bits(8, &cmf) || !bits(8, &flg)) {
          data_ended();
          return false;
        }
        // The two bytes read as one number must divide by 31: 0x789C is 30876 = 31 * 996. The
        // method must be 8, the window at most 32 KB, and a preset dictionary is refused.
        if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20)) {
          g.error = PNGDEC_ERR;
          return false;
        }
        // Distances are checked against this count, so a new stream cannot refer back to the data
        // of an earlier one.
        g.stream_out = 0;
        g.stage = Stage::kBlockHeader;
        break;
      }
      case Stage::kBlockHeader: {
        std::uint32_t hdr;
        if (!bits(3, &hdr)) {
          data_ended();
          return false;
        }
        g.final_block = hdr & 1;
        const std::uint32_t type = hdr >> 1;
        if (type == 0) {
          // Drops the unused bits of the current byte: with 13 bits held, 5 go and one whole byte
          // stays. That byte already belongs to the block, so lengths and data are read through
          // bits().
          g.bitbuf >>= g.bitcount & 7;  // to a byte boundary
          g.bitcount -= g.bitcount & 7;
          std::uint32_t len, nlen;
          if (!bits(16, &len) || !bits(16, &nlen)) {
            data_ended();
            return false;
          }
          // The second length must be the bitwise complement of the first.
          if ((len ^ 0xFFFF) != nlen) {
            g.error = PNGDEC_ERR;
            return false;
          }
          g.stored_left = len;
          g.stage = Stage::kStored;
        } else if (type == 1) {
          if (!g.fixed_ready && !build_fixed()) {
            g.error = PNGDEC_ERR;
            return false;
          }
          g.fixed_block = true;
          g.stage = Stage::kCodes;
        } else if (type == 2) {
          if (!read_dynamic()) return false;
          g.fixed_block = false;
          g.stage = Stage::kCodes;
        } else {
          g.error = PNGDEC_ERR;
          return false;
        }
        break;
      }
      case Stage::kStored: {
        while (g.stored_left > 0 && budget > 0) {
          if (window_free() == 0) return true;
          std::uint32_t v;
          if (!bits(8, &v)) {
            data_ended();
            return false;
          }
          put_window(static_cast<std::uint8_t>(v));
          --g.stored_left;
          --budget;
        }
        if (g.stored_left == 0) g.stage = g.final_block ? Stage::kAdler : Stage::kBlockHeader;
        break;
      }
      case Stage::kCodes: {
        if (g.fixed_block && !g.fixed_ready && !build_fixed()) {
          g.error = PNGDEC_ERR;
          return false;
        }
        while (budget > 0) {
          if (g.copy_len > 0) {
            std::uint32_t room = window_free();
            if (room == 0) return true;
            int n = g.copy_len;
            // Copies what fits; the rest stays in copy_len for the next call.
            if (static_cast<std::uint32_t>(n) > room) n = static_cast<int>(room);
            std::uint64_t w = g.wpos;
            const std::uint64_t d = static_cast<std::uint64_t>(g.copy_dist);
            std::uint8_t* win = g.window;
            // Must go byte by byte and forwards. With distance 1 and length 5 each byte read was
            // written one step before, which repeats the last byte five times; a block copy would
            // read stale data.
            for (int i = 0; i < n; ++i, ++w) win[w & kWindowMask] = win[(w - d) & kWindowMask];
            g.wpos = w;
            g.stream_out += static_cast<std::uint64_t>(n);
            g.copy_len -= n;
            // The loop tests the budget before a copy and charges it afterwards, so a match may
            // take it below zero; the loops then end.
            budget -= n;
            continue;
          }
          // Checked before decoding, because a literal taken out of bitbuf with no room for it
          // would be lost.
          if (window_free() == 0) return true;
          const int sym = decode_symbol(g.lit);
          if (sym < 0) return false;
          if (sym < 256) {
            put_window(static_cast<std::uint8_t>(sym));
            --budget;
            continue;
          }
          if (sym == 256) {
            g.stage = g.final_block ? Stage::kAdler : Stage::kBlockHeader;
            break;
          }
          const int li = sym - 257;
          // The fixed table also has codes for symbols 286 and 287, which name no length.
          if (li >= 29) {
            g.error = PNGDEC_ERR;
            return false;
          }
          std::uint32_t extra = 0;
          if (kLengthExtra[li] && !bits(kLengthExtra[li], &extra)) {
            data_ended();
            return false;
          }
          const int length = kLengthBase[li] + static_cast<int>(extra);
          const int ds = decode_symbol(g.dist);
          if (ds < 0) return false;
          if (ds >= 30) {
            g.error = PNGDEC_ERR;
            return false;
          }
          extra = 0;
          if (kDistExtra[ds] && !bits(kDistExtra[ds], &extra)) {
            data_ended();
            return false;
          }
          const std::uint32_t distance = kDistBase[ds] + extra;
          if (distance > g.stream_out) {  // reaches before the start of the data
            g.error = PNGDEC_ERR;
            return false;
          }
          // The match is only recorded here; the next round of the loop does the copy.
          g.copy_len = length;
          g.copy_dist = static_cast<int>(distance);
        }
        break;
      }
      case Stage::kAdler: {
        // The checksum starts on a byte boundary. Its four bytes are taken off the stream and
        // their value is dropped.
        if (g.adler_left == 0) {
          g.bitbuf >>= g.bitcount & 7;
          g.bitcount -= g.bitcount & 7;
          g.adler_left = 4;
        }
        while (g.adler_left > 0) {
          std::uint32_t v;
          if (!bits(8, &v)) {
            data_ended();
            return false;
          }
          --g.adler_left;
        }
        g.stage = Stage::kNextChunk;
        break;
      }
      default: return true;
    }
  }
  return true;
}

// ---------------------------------------------------------------- rows

std::uint32_t row_bytes_for(std::uint32_t w) {
  // Rounds up to whole bytes: 3 pixels of 1 bit take 1 byte, 5 pixels of 4 bits take 3.
  return static_cast<std::uint32_t>(
      (std::uint64_t(w) * std::uint32_t(g.depth) * std::uint32_t(g.channels) + 7) / 8);
}

// Sets up pass geometry from g.pass on; false when no pass is left.
bool pngdec_pass_geometry() {
  while (g.pass < 7) {
    if (g.interlace) {
      const std::uint32_t sx = kAdamStartX[g.pass], sy = kAdamStartY[g.pass];
      const std::uint32_t dx = kAdamStepX[g.pass], dy = kAdamStepY[g.pass];
      // Counts the pass columns, rounding up. For width 5, pass 0 has (5 + 7) / 8 = 1 and pass 1,
      // starting at column 4, also has 1; for width 4 pass 1 is empty.
      g.pass_w = g.width > sx ? (g.width - sx + dx - 1) / dx : 0;
      g.pass_h = g.height > sy ? (g.height - sy + dy - 1) / dy : 0;
    } else {
      g.pass_w = g.width;
      g.pass_h = g.height;
    }
    g.pass_row = 0;
    if (g.pass_w && g.pass_h) {
      g.row_bytes = row_bytes_for(g.pass_w);
      // The first row of a pass is filtered against a row of zeros. Without this the last row of
      // the previous pass would leak into it. The lead-in is cleared as well.
      std::memset(g.row, 0, g.row_bytes + static_cast<std::uint32_t>(g.pixel_bytes));
      return true;
    }
    // An Adam7 pass without pixels has no rows in the data, not even filter bytes, so it is
    // skipped entirely.
    if (!g.interlace) break;
    ++g.pass;
  }
  g.rows_done = true;
  return false;
}

inline int paeth(int a, int b, int c) {
  const int p = a + b - c;
  int pa = p - a, pb = p - b, pc = p - c;
  pa = pa < 0 ? -pa : pa;
  pb = pb < 0 ? -pb : pb;
  pc = pc < 0 ? -pc : pc;
  // The order of the tests settles ties: left first, then above, then upper left. For a=10, b=20,
  // c=15 the distances are 5, 5 and 0, so c is returned.
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Unfilters the row at the window's read position into the row buffer. The
// row buffer holds the previous row and is overwritten in place; its lead-in
// of pixel_bytes zeros stands for the pixels left of the row.
bool pngdec_unfilter_row() {
  const std::uint8_t filter = g.window[g.rpos & kWindowMask];
  if (filter > 4) {
    g.error = PNGDEC_ERR;
    return false;
  }
  const int bpp = g.pixel_bytes;
  std::uint8_t* cur = g.row + bpp;
  const std::uint32_t n = g.row_bytes;
  // The row may wrap around the end of the window: at most two pieces.
  const std::uint32_t start = static_cast<std::uint32_t>((g.rpos + 1) & kWindowMask);
  // For start 32760 and 20 bytes, 8 come from the end of the window and 12 from its beginning. A
  // row that does not wrap leaves the second piece empty.
  const std::uint32_t first = n < kWindowSize - start ? n : kWindowSize - start;
  const std::uint8_t* piece[2] = {g.window + start, g.window};
  const std::uint32_t piece_end[2] = {first, n};
  std::uint8_t left_prev[8] = {};  // previous-row bytes one pixel back (Paeth)
  std::uint32_t i = 0;
  for (int k = 0; k < 2; ++k) {
    // Shifting the base keeps one index for source and row across both pieces, so the filters
    // carry on after the wrap.
    const std::uint8_t* src = piece[k] - i;  // src[i] is the filtered byte i
    const std::uint32_t end = piece_end[k];
    switch (filter) {
      case 0:
        if (end > i) std::memcpy(cur + i, src + i, end - i);
        i = end;
        break;
      case 1:
        // The byte one pixel to the left is already rebuilt. The signed index reaches into the
        // zero lead-in for the first pixel.
        for (; i < end; ++i)
          cur[i] = static_cast<std::uint8_t>(src[i] + cur[static_cast<int>(i) - bpp]);
        break;
      case 2:
        // cur[i] still holds the row above until it is overwritten here.
        for (; i < end; ++i) cur[i] = static_cast<std::uint8_t>(src[i] + cur[i]);
        break;
      case 3:
        // The sum is formed as int, so it can reach 510 before halving instead of wrapping at 256.
        for (; i < end; ++i)
          cur[i] =
              static_cast<std::uint8_t>(src[i] + ((cur[static_cast<int>(i) - bpp] + cur[i]) >> 1));
        break;
      default: {
        // Writing in place destroys the upper-left byte, so old values are kept for one pixel in a
        // ring of bpp slots. The slot is derived from i so that it stays right when the row
        // continues in the second piece.
        int slot = static_cast<int>(i % static_cast<std::uint32_t>(bpp));
        for (; i < end; ++i) {
          const int a = cur[static_cast<int>(i) - bpp], b = cur[i], c = left_prev[slot];
          left_prev[slot] = static_cast<std::uint8_t>(b);
          if (++slot == bpp) slot = 0;
          cur[i] = static_cast<std::uint8_t>(src[i] + paeth(a, b, c));
        }
        break;
      }
    }
  }
  // Frees the filter byte and the row in the window.
  g.rpos += 1 + n;
  return true;
}

inline int sample(const std::uint8_t* cur, std::uint32_t index) {
  // index counts samples within the row
  switch (g.depth) {
    case 8: return cur[index];
    case 16: return cur[index * 2] << 8 | cur[index * 2 + 1];
    default: {
      // Packed samples start at the top of a byte: at depth 2, index 5 is bit 10, so byte 1 with
      // shift 8 - 2 - 2 = 4.
      const std::uint32_t bit = index * static_cast<std::uint32_t>(g.depth);
      const int shift = 8 - g.depth - static_cast<int>(bit & 7);
      return (cur[bit >> 3] >> shift) & ((1 << g.depth) - 1);
    }
  }
}

inline int to8(int v) {
  // Spreads low depths over the full range: 3 * 85 and 15 * 17 are both 255. 16-bit samples keep
  // their high byte.
  switch (g.depth) {
    case 1: return v ? 255 : 0;
    case 2: return v * 85;
    case 4: return v * 17;
    case 16: return v >> 8;
    default: return v;
  }
}

// Sends pixel px of the current row to the writer at output (ox, oy).
void emit_pixel(const std::uint8_t* cur, std::uint32_t px, int ox, int oy) {
  int v1, v2, v3, alpha = 255;
  switch (g.color_type) {
    case 0: {
      const int s = sample(cur, px);
      v1 = v2 = v3 = to8(s);
      // The key is matched on the raw sample. After to8 several 16-bit values would look equal and
      // become transparent too.
      if (g.has_key && s == g.key[0]) alpha = 0;
      break;
    }
    case 2: {
      const int r = sample(cur, px * 3), gg = sample(cur, px * 3 + 1), b = sample(cur, px * 3 + 2);
      v1 = to8(r);
      v2 = to8(gg);
      v3 = to8(b);
      if (g.has_key && r == g.key[0] && gg == g.key[1] && b == g.key[2]) alpha = 0;
      break;
    }
    case 3: {
      const int idx = sample(cur, px);
      // The palette has 256 entries, so any index up to 8 bits stays inside it; entries the file
      // did not define are black and opaque.
      const Palette& p = g.palette[idx];
      if (g.index_delivery) {
        v1 = v2 = v3 = idx;
      } else {
        v1 = p.r;
        v2 = p.g;
        v3 = p.b;
      }
      alpha = p.a;
      break;
    }
    case 4:
      v1 = v2 = v3 = to8(sample(cur, px * 2));
      alpha = to8(sample(cur, px * 2 + 1));
      break;
    default:
      v1 = to8(sample(cur, px * 4));
      v2 = to8(sample(cur, px * 4 + 1));
      v3 = to8(sample(cur, px * 4 + 2));
      alpha = to8(sample(cur, px * 4 + 3));
      break;
  }
  const int x = g.off_x + ox, y = g.off_y + oy;
  // Numbered by the limit width max_w, not by the image width, so a writer has to divide by the
  // same value.
  const auto pn = static_cast<std::int64_t>(y) * g.max_w + x;
  g.writer(v1, v2, v3, g.deliver_alpha ? alpha : 255, static_cast<int>(pn), x, y, 1);
}

// Scaled: source index of output index i.
inline std::uint32_t src_of(std::uint32_t i, std::uint32_t step) {
  return static_cast<std::uint32_t>((std::uint64_t(i) * step) >> 16);
}

// Scaled: the output index that samples source index s, or -1.
inline std::int64_t out_of(std::uint32_t s, std::uint32_t step, int out_size) {
  // Inverts src_of by trying the neighbours of an estimate. With step 2.5, source 7 gives the
  // estimate 2, and output 3 matches as 3 * 2.5 rounds down to 7; source 6 matches nothing and is
  // dropped.
  std::int64_t i = static_cast<std::int64_t>((std::uint64_t(s) << 16) / step);
  for (std::int64_t k = i > 0 ? i - 1 : 0; k <= i + 1 && k < out_size; ++k)
    if (src_of(static_cast<std::uint32_t>(k), step) == s) return k;
  return -1;
}

// The row routines: one per colour family (grey, RGB, palette) and geometry
// (plain, Adam7 pass, scaled, both). The geometry is fixed per routine; the
// pixel conversion is shared.
template <bool Adam7, bool Scaled>
void row_pixels() {
  const std::uint8_t* cur = g.row + g.pixel_bytes;
  std::uint32_t img_y, sx = 0, dx = 1;
  if (Adam7) {
    img_y = kAdamStartY[g.pass] + g.pass_row * static_cast<std::uint32_t>(kAdamStepY[g.pass]);
    sx = kAdamStartX[g.pass];
    dx = kAdamStepX[g.pass];
  } else {
    img_y = g.pass_row;
  }
  // Colour keys, grey with alpha, other depths and scaling all take the general route through
  // emit_pixel; results of both routes must stay the same.
  if (!Scaled && g.depth == 8 && !g.has_key && g.color_type != 4) {
    // The common 8-bit cases without per-sample switches.
    const int y = g.off_y + static_cast<int>(img_y);
    const std::int64_t row_base = static_cast<std::int64_t>(y) * g.max_w;
    const pngdec_pixel_fn put = g.writer;
    const bool da = g.deliver_alpha;
    int x = g.off_x + static_cast<int>(sx);
    for (std::uint32_t px = 0; px < g.pass_w; ++px, x += static_cast<int>(dx)) {
      const int pn = static_cast<int>(row_base + x);
      switch (g.color_type) {
        case 0: put(cur[px], cur[px], cur[px], 255, pn, x, y, 1); break;
        case 2: put(cur[3 * px], cur[3 * px + 1], cur[3 * px + 2], 255, pn, x, y, 1); break;
        case 3: {
          const int idx = cur[px];
          const Palette& p = g.palette[idx];
          if (g.index_delivery)
            put(idx, idx, idx, da ? p.a : 255, pn, x, y, 1);
          else
            put(p.r, p.g, p.b, da ? p.a : 255, pn, x, y, 1);
          break;
        }
        default:
          put(cur[4 * px], cur[4 * px + 1], cur[4 * px + 2], da ? cur[4 * px + 3] : 255, pn, x, y,
              1);
          break;
      }
    }
    return;
  }
  if (!Scaled) {
    for (std::uint32_t px = 0; px < g.pass_w; ++px)
      emit_pixel(cur, px, static_cast<int>(sx + px * dx), static_cast<int>(img_y));
    return;
  }
  const std::int64_t oy = out_of(img_y, g.step_y, g.out_h);
  // No output row samples this source row. It was still unfiltered, since the next row may depend
  // on it.
  if (oy < 0) return;
  for (std::uint32_t px = 0; px < g.pass_w; ++px) {
    const std::int64_t ox = out_of(sx + px * dx, g.step_x, g.out_w);
    if (ox >= 0) emit_pixel(cur, px, static_cast<int>(ox), static_cast<int>(oy));
  }
}

void pngdec_row_grey() { row_pixels<false, false>(); }
void pngdec_row_grey_adam7() { row_pixels<true, false>(); }
void pngdec_row_grey_scaled() { row_pixels<false, true>(); }
void pngdec_row_grey_adam7_scaled() { row_pixels<true, true>(); }
void pngdec_row_rgb() { row_pixels<false, false>(); }
void pngdec_row_rgb_adam7() { row_pixels<true, false>(); }
void pngdec_row_rgb_scaled() { row_pixels<false, true>(); }
void pngdec_row_rgb_adam7_scaled() { row_pixels<true, true>(); }
void pngdec_row_palette() { row_pixels<false, false>(); }
void pngdec_row_palette_adam7() { row_pixels<true, false>(); }
void pngdec_row_palette_scaled() { row_pixels<false, true>(); }
void pngdec_row_palette_adam7_scaled() { row_pixels<true, true>(); }

// Colour family (grey and grey with alpha, RGB and RGBA, palette) by
// geometry (plain, Adam7, scaled, Adam7 and scaled).
constexpr void (*kRowRoutines[3][4])() = {
    {pngdec_row_grey, pngdec_row_grey_adam7, pngdec_row_grey_scaled, pngdec_row_grey_adam7_scaled},
    {pngdec_row_rgb, pngdec_row_rgb_adam7, pngdec_row_rgb_scaled, pngdec_row_rgb_adam7_scaled},
    {pngdec_row_palette, pngdec_row_palette_adam7, pngdec_row_palette_scaled,
     pngdec_row_palette_adam7_scaled},
};

void output_row() {
  // The family picks the table row and bit 0 (Adam7) and bit 1 (scaled) the column. row_pixels
  // looks at color_type itself, so the three families run the same templates.
  const int family = g.color_type == 3 ? 2 : (g.color_type == 2 || g.color_type == 6 ? 1 : 0);
  kRowRoutines[family][(g.interlace ? 1 : 0) + (g.scaled ? 2 : 0)]();
}

// Takes every complete row out of the window.
bool take_rows() {
  // One byte more than the row is needed for its filter type. Each row taken frees window space,
  // so this has to run between calls of inflate_some.
  while (!g.rows_done && g.wpos - g.rpos >= 1 + std::uint64_t(g.row_bytes)) {
    if (!pngdec_unfilter_row()) return false;
    output_row();
    if (++g.pass_row >= g.pass_h) {
      if (!g.interlace) {
        g.rows_done = true;
      } else {
        ++g.pass;
        // May set rows_done when no pass with pixels is left; otherwise it changes row_bytes,
        // which the loop condition reads again.
        pngdec_pass_geometry();
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- header

bool read_palette(std::uint32_t len) {
  if (len % 3 != 0 || len == 0 || len > 256 * 3) return false;
  g.palette_count = static_cast<int>(len / 3);
  for (int i = 0; i < g.palette_count; ++i) {
    std::uint8_t rgb[3];
    for (auto& c : rgb)
      if (!pngdec_next_byte(&c)) return false;
    // Sets alpha to opaque, so transparency has to be read after the palette, as the header code
    // does.
    g.palette[i] = {rgb[0], rgb[1], rgb[2], 255};
  }
  return skip(4);
}

bool read_trns(std::uint32_t len) {
  if (g.color_type == 3) {
    for (std::uint32_t i = 0; i < len; ++i) {
      std::uint8_t a;
      if (!pngdec_next_byte(&a)) return false;
      if (i < 256) g.palette[i].a = a;  // entries past 256 are read and dropped
    }
    g.has_alpha = true;
    return skip(4);
  }
  const std::uint32_t need = g.color_type == 0 ? 2 : g.color_type == 2 ? 6 : 0;
  // Grey needs one 16-bit key and RGB three. A tRNS chunk of another length, or for a colour type
  // with its own alpha, is skipped without an error.
  if (need && len == need) {
    for (std::uint32_t i = 0; i < need / 2; ++i) {
      std::uint8_t hi, lo;
      if (!pngdec_next_byte(&hi) || !pngdec_next_byte(&lo)) return false;
      g.key[i] = static_cast<std::uint16_t>(hi << 8 | lo);
    }
    g.has_key = true;
    g.has_alpha = true;
    return skip(4);
  }
  return skip(len + 4);
}

// Reads chunks up to the first IDAT (its length into *len): tRNS is taken,
// the others are skipped; false at IEND, IHDR, a read failure or too many.
bool pngdec_find_idat(std::uint32_t* len) {
  std::uint32_t type = 0;
  for (int chunks = 0;;) {
    if (++chunks > kMaxChunks || !chunk_header(len, &type)) return false;
    if (type == kIDAT) return true;
    if (type == kIEND || type == kIHDR) return false;
    if (type == kTRNS) {
      if (!read_trns(*len)) return false;
    } else if (!skip(*len + 4)) {
      return false;
    }
  }
}

int pngdec_read_header(pngdec_info* info, pngdec_read_fn read) {
  if (!info) return PNGDEC_ERR;
  info->bits_per_pixel = 0;
  if (info->input_size <= 0 || !info->work_mem || !read) return PNGDEC_ERR;
  // Starts from a clean state, so a new header call abandons an image still being decoded.
  g = Decoder{};
  auto base = reinterpret_cast<std::uintptr_t>(info->work_mem);
  // Rounds up to a 4-byte boundary for the 32-bit table entries; up to 3 bytes of the work memory
  // are lost to this.
  auto* mem = reinterpret_cast<std::uint8_t*>((base + 3) & ~std::uintptr_t{3});
  g.input = mem;
  g.palette = reinterpret_cast<Palette*>(mem + kInputSize);
  g.window = mem + kInputSize + kPaletteSize;
  g.huff = reinterpret_cast<std::uint32_t*>(mem + kInputSize + kPaletteSize + kWindowSize);
  std::memset(g.palette, 0, kPaletteSize);
  for (int i = 0; i < 256; ++i) g.palette[i].a = 255;
  g.read = read;
  g.read_user = info->read_user;
  g.to_fetch = info->input_size;
  g.max_w = info->max_width;
  g.max_h = info->max_height;
  if (g.max_w <= 0 || g.max_h <= 0) return PNGDEC_ERR;
  if (!fill_half(0)) return PNGDEC_ERR;
  // The result is not needed: a short file leaves this half empty, and a failed read is noted and
  // reported when the bytes are wanted.
  fill_half(1);

  static const std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  for (std::uint8_t s : kSignature) {
    std::uint8_t b;
    if (!pngdec_next_byte(&b) || b != s) return PNGDEC_ERR;
  }
  std::uint32_t len, type;
  if (!chunk_header(&len, &type) || type != kIHDR || len != 13) return PNGDEC_ERR;
  std::uint32_t w, h;
  std::uint8_t f[5];
  if (!read_u32(&w) || !read_u32(&h)) return PNGDEC_ERR;
  for (auto& b : f)
    if (!pngdec_next_byte(&b)) return PNGDEC_ERR;
  if (!skip(4)) return PNGDEC_ERR;
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return PNGDEC_ERR;
  g.width = w;
  g.height = h;
  g.depth = f[0];
  g.color_type = f[1];
  g.interlace = f[4];
  if (f[2] != 0 || f[3] != 0 || f[4] > 1) return PNGDEC_ERR;
  const int d = g.depth;
  bool ok;
  switch (g.color_type) {
    case 0:
      ok = d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
      g.channels = 1;
      break;
    case 3:
      ok = d == 1 || d == 2 || d == 4 || d == 8;
      g.channels = 1;
      break;
    case 2:
      ok = d == 8 || d == 16;
      g.channels = 3;
      break;
    case 4:
      ok = d == 8 || d == 16;
      g.channels = 2;
      break;
    case 6:
      ok = d == 8 || d == 16;
      g.channels = 4;
      break;
    default: ok = false; break;
  }
  if (!ok) return PNGDEC_ERR;
  g.has_alpha = g.color_type == 4 || g.color_type == 6;
  // Index delivery applies to palette images alone; for other colour types the option has no
  // effect.
  g.index_delivery = (info->options & PNGDEC_OPT_INDEX) && g.color_type == 3;
  // The filters work on whole bytes, so depths below 8 count as 1; 16-bit RGB gives 6 and 16-bit
  // RGBA 8, the size of left_prev.
  g.pixel_bytes = (d * g.channels + 7) / 8;
  const std::uint32_t rb = row_bytes_for(w);
  // A row and its filter byte must fit the window to be taken out of it.
  if (std::uint64_t(rb) + 1 > kWindowSize) return PNGDEC_ERR;

  // Fit or scale with the aspect ratio kept.
  if (w <= static_cast<std::uint32_t>(g.max_w) && h <= static_cast<std::uint32_t>(g.max_h)) {
    g.out_w = static_cast<int>(w);
    g.out_h = static_cast<int>(h);
  } else {
    g.scaled = true;
    // Ratios are 16.16 fixed point and the larger one rules both axes. 1000x400 into 500x400 gives
    // 2.0 and 1.0, so the output is 500x200.
    const std::uint64_t rw = (std::uint64_t(w) << 16) / static_cast<std::uint64_t>(g.max_w);
    const std::uint64_t rh = (std::uint64_t(h) << 16) / static_cast<std::uint64_t>(g.max_h);
    if (rw >= rh) {
      g.out_w = g.max_w;
      std::uint64_t o = (std::uint64_t(h) << 16) / rw;
      g.out_h =
          static_cast<int>(o < 1 ? 1 : (o > std::uint64_t(g.max_h) ? std::uint64_t(g.max_h) : o));
    } else {
      g.out_h = g.max_h;
      std::uint64_t o = (std::uint64_t(w) << 16) / rh;
      g.out_w =
          static_cast<int>(o < 1 ? 1 : (o > std::uint64_t(g.max_w) ? std::uint64_t(g.max_w) : o));
    }
    // Steps are taken again from the final output size, as rounding and the minimum of 1 can move
    // it away from the ratio.
    const std::uint64_t sx = (std::uint64_t(w) << 16) / static_cast<std::uint64_t>(g.out_w);
    const std::uint64_t sy = (std::uint64_t(h) << 16) / static_cast<std::uint64_t>(g.out_h);
    // A step has to fit 16.16 in 32 bits, which refuses reductions of 65536 to 1 and above.
    if (sx > 0xFFFFFFFFu || sy > 0xFFFFFFFFu) return PNGDEC_ERR;
    g.step_x = static_cast<std::uint32_t>(sx);
    g.step_y = static_cast<std::uint32_t>(sy);
  }

  int chunks = 0;
  // With index delivery the indexes are the values: a palette image needs no
  // PLTE (broadcast logos carry none; they index the receiver's colour table).
  if (g.color_type == 3 && !g.index_delivery) {  // up to the palette
    for (;;) {
      if (++chunks > kMaxChunks || !chunk_header(&len, &type)) return PNGDEC_ERR;
      if (type == kIDAT || type == kIEND || type == kIHDR) return PNGDEC_ERR;
      // A background or histogram needs the palette before it.
      if (type == kBKGD || type == kHIST) return PNGDEC_ERR;
      if (type == kPLTE) {
        if (!read_palette(len)) return PNGDEC_ERR;
        break;
      }
      if (!skip(len + 4)) return PNGDEC_ERR;
    }
  }
  if (!pngdec_find_idat(&len)) return PNGDEC_ERR;
  g.idat_left = len;
  g.error = 0;

  info->width = static_cast<std::int32_t>(w);
  info->height = static_cast<std::int32_t>(h);
  info->alpha = g.has_alpha ? 1 : 0;
  // Indexed by colour type. Palette images report 24 whatever their index depth; types 1 and 5
  // were refused above.
  const int bits_per_pixel[7] = {d, 0, 3 * d, 24, 2 * d, 0, 4 * d};
  info->bits_per_pixel = bits_per_pixel[g.color_type];
  // Room for one row and its zero lead-in, plus spare bytes. An unscaled 960-pixel row at 8 bits
  // needs 960 + 1 + 63 = 1024.
  std::uint64_t heap =
      g.scaled
          ? std::uint64_t(rb) + 63 +
                2 * (std::uint64_t(g.out_w) + std::uint64_t(g.out_h) + std::uint64_t(g.pixel_bytes))
          : std::uint64_t(rb) + std::uint64_t(g.pixel_bytes) + 63;
  info->heap_size = static_cast<std::int32_t>(heap & ~std::uint64_t{3});
  g.stage = Stage::kSetup;
  return 0;
}

// ---------------------------------------------------------------- decode

// After a zlib stream: find what follows. Returns 0 (finished), 1 (another
// stream), or a negative error.
// Skips the stream's Adler-32 and whatever else is left of the current IDAT
// after the stream (it is not image data).
void pngdec_skip_adler32() {
  g.bitbuf = 0;
  g.bitcount = 0;
  std::uint8_t b;
  while (g.idat_left > 0 && idat_byte(&b)) {}
}

int after_stream() {
  pngdec_skip_adler32();
  if (g.error) return g.error;
  for (int chunks = 0; chunks < kMaxChunks; ++chunks) {
    std::uint32_t len, type;
    // The bit reader may already have run past the last IDAT and read the next chunk header; that
    // header is used here, since it cannot be read twice.
    if (g.idat_over) {
      len = g.next_len;
      type = g.next_type;
      g.idat_over = false;
    } else {
      if (!skip(4) || !chunk_header(&len, &type)) return g.error ? g.error : PNGDEC_ERR_INPUT_END;
    }
    if (type == kIEND) return 0;
    if (type == kIDAT) {
      g.idat_left = len;
      // Another IDAT is taken as the start of a new zlib stream that continues the rows.
      return 1;
    }
    if (!skip(len)) return g.error;
    // Marks the chunk as used up so that the next round begins with its CRC.
    g.idat_left = 0;
    // the CRC of this chunk is skipped at the top of the next round
  }
  return PNGDEC_ERR;
}

int finish(int code) {
  // After kDone pngdec_decode_image refuses further calls until a new header has been read.
  g.stage = Stage::kDone;
  return code;
}

int decode_step() {
  if (g.stage == Stage::kSetup) {
    g.stage = Stage::kZlibHeader;
    g.pass = 0;
    if (!pngdec_pass_geometry()) return finish(0);
  }
  if (!inflate_some(kInflateBudget)) {
    const int err = g.error ? g.error : PNGDEC_ERR;
    // Rows inflated before the error are still delivered, and if they complete the image the error
    // no longer counts and the result is 0.
    if (!take_rows()) return finish(PNGDEC_ERR);
    if (g.rows_done) return finish(0);
    return finish(err);
  }
  if (!take_rows()) return finish(PNGDEC_ERR);
  // Ends as soon as the last row is out, without reading what remains of the stream.
  if (g.rows_done) return finish(0);
  if (g.stage == Stage::kNextChunk) {
    const int r = after_stream();
    if (r == 1) {
      g.stage = Stage::kZlibHeader;
      return 1;
    }
    // The data is over: an image still missing rows is damaged.
    return finish(r < 0 ? r : PNGDEC_ERR_INPUT_END);
  }
  return 1;
}

int pngdec_decode_image(pngdec_decode_param* p) {
  if (g.stage == Stage::kDone) return PNGDEC_ERR;
  if (g.stage == Stage::kSetup) {
    // Checked on the first call only. The heap, writer and offsets are copied then, so the heap
    // must stay valid until the end, while later calls take just the speed from p.
    if (!p || !p->heap || !p->writer || !g.read) return finish(PNGDEC_ERR);
    g.row = static_cast<std::uint8_t*>(p->heap);
    g.writer = p->writer;
    g.deliver_alpha = g.has_alpha && p->alpha_delivery == 1;
    if (p->explicit_position) {
      g.off_x = p->x_offset;
      g.off_y = p->y_offset;
    } else {
      // Centres the output in the limits; an image that fills them gets offset 0.
      g.off_x = (g.max_w - g.out_w) / 2;
      g.off_y = (g.max_h - g.out_h) / 2;
    }
  }
  int steps;
  // Speed sets how much one call does, not the result: 0 allows 2 steps of about 4 KB, 4 and above
  // 100. The caller repeats the call while it returns 1.
  switch (p ? p->speed : 0) {
    case 0: steps = 2; break;
    case 1: steps = 5; break;
    case 2: steps = 10; break;
    case 3: steps = 15; break;
    default: steps = 100; break;
  }
  for (int i = 0; i < steps; ++i) {
    const int r = decode_step();
    if (r <= 0) return r;
  }
  return 1;
}

}  // namespace

extern "C" int pngdec_api(int operation, void* record, pngdec_read_fn read, void* /*unused*/) {
  switch (operation) {
    case 0: {
      const int r = pngdec_read_header(static_cast<pngdec_info*>(record), read);
      // Keeps a decode call after a failed header from working on half-filled state.
      if (r != 0) g.stage = Stage::kDone;
      return r;
    }
    case 1:
      if (!g.read) return PNGDEC_ERR;
      return pngdec_decode_image(static_cast<pngdec_decode_param*>(record));
    default: return PNGDEC_ERR;
  }
}
