// Caption character sets and broadcast strings to UCS-2.
#include "captions/text/ccpars_conv.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <initializer_list>

#include "captions/text/arib_tables.h"
#include "captions/text/halfwidth.h"

using kvo::captions::kAdditionalSymbolTable;
using kvo::captions::kAdditionalSymbolTableSize;
using kvo::captions::kJisTable;
using kvo::captions::kJisTableSize;

namespace {

constexpr int kUcsOutMax = 256;
constexpr int kEucOutMax = 512;

// Set indexes of the encoder table.
// The encoders' set indexes, then sets this converter handles itself: DRCS
// (downloaded glyphs, which text cannot show: each character becomes the geta
// mark U+3013, so a name keeps a visible place for it), 2-byte kanji without a
// table here (also the geta mark), mosaic and macro sets (pictures and
// commands, no text: nothing), and the JIS X 0201 katakana set (half-width
// katakana).
enum CharSet : int {
  kKanji = 0,
  kAlnum = 1,
  kHiragana = 2,
  kKatakana = 3,
  kLatin = 4,
  kDrcs1,
  kDrcs2,
  kGeta2,
  kNoText1,
  kJisKana
};

bool in_gl(std::uint8_t b) { return b >= 0x21 && b <= 0x7E; }

std::size_t jis_index(unsigned row, unsigned cell) { return (row - 0x21) * 94u + (cell - 0x21); }

int row_lookup(unsigned row, std::uint8_t byte, std::uint32_t* out) {
  const std::uint8_t cell = byte & 0x7F;
  if (!in_gl(cell)) return 0;
  const std::uint16_t v = kJisTable[jis_index(row, cell)];
  if (v == 0) return -1;
  if (out) *out = v;
  return 1;
}

}  // namespace

extern "C" {

int CCPARS_Enc_2Byte(const std::uint8_t* src, std::uint8_t* out) {
  out[0] = src[0] | 0x80;
  out[1] = src[1] | 0x80;
  return 2;
}

int CCPARS_Enc_1Byte(const std::uint8_t* src, std::uint8_t* out) {
  out[0] = src[0] & 0x7F;
  return 1;
}

int CCPARS_Enc_Hiragana(const std::uint8_t* src, std::uint8_t* out) {
  out[0] = 0xA4;
  out[1] = src[0] | 0x80;
  return 2;
}

int CCPARS_Enc_Katakana(const std::uint8_t* src, std::uint8_t* out) {
  out[0] = 0xA5;
  out[1] = src[0] | 0x80;
  return 2;
}

int CCPARS_Enc_Latin(const std::uint8_t* src, std::uint8_t* out) {
  out[0] = 0xA9;
  out[1] = src[0] | 0x80;
  return 2;
}

const CCPARS_conv_tables_t CCPARS_conv_tables = {
    {{0, CCPARS_Enc_2Byte},
     {1, CCPARS_Enc_1Byte},
     {2, CCPARS_Enc_Hiragana},
     {3, CCPARS_Enc_Katakana},
     {4, CCPARS_Enc_Latin}},
    kAdditionalSymbolTable,
    kJisTable,
    {0x2D21, 0x2E21, 0x2F21, 0x3021, 0x3121, 0x3221, 0x7E22},
};

int CCPARS_Encode_Char(std::uint8_t* out, const std::uint8_t* src, int set_index) {
  if (set_index < 0 || set_index > 4 || !out || !src) return 0;
  return CCPARS_conv_tables.encoders[set_index].encode(src, out);
}

int CCPARS_Kanji_To_UCS2(const std::uint8_t code[2], std::uint32_t* out) {
  if (!code) return 0;
  const unsigned row = code[0] & 0x7F;
  const unsigned cell = code[1] & 0x7F;
  if (!in_gl(static_cast<std::uint8_t>(row)) || !in_gl(static_cast<std::uint8_t>(cell))) return 0;
  std::uint16_t v = 0;
  if (row >= 0x75) {
    v = kAdditionalSymbolTable[(row - 0x75) * 94u + (cell - 0x21)];
  } else {
    if (row == 0x29 || row == 0x2A) return -1;  // the Latin sets live there
    const std::size_t idx = jis_index(row, cell);
    if (idx >= kJisTableSize) return -1;
    v = kJisTable[idx];
  }
  if (v == 0) return -1;
  if (out) *out = v;
  return 1;
}

int CCPARS_Hiragana_To_UCS2(std::uint8_t byte, std::uint32_t* out) {
  return row_lookup(0x24, byte, out);
}
int CCPARS_Katakana_To_UCS2(std::uint8_t byte, std::uint32_t* out) {
  return row_lookup(0x25, byte, out);
}
int CCPARS_LatinExt_To_UCS2(std::uint8_t byte, std::uint32_t* out) {
  return row_lookup(0x29, byte, out);
}
int CCPARS_LatinSpecial_To_UCS2(std::uint8_t byte, std::uint32_t* out) {
  return row_lookup(0x2A, byte, out);
}

int CCPARS_Is_NonSpacing(const std::uint16_t* code) {
  if (!code) return 0;
  for (std::uint16_t ns : CCPARS_conv_tables.non_spacing)
    if (*code == ns) return 1;
  return 0;
}

int CCPARS_EUC_To_UCS2(const std::uint8_t* str, int len, int pos, std::uint16_t* out,
                       int out_index) {
  if (!str || !out || pos < 0 || pos >= len) return 0;
  std::uint16_t& el = out[out_index];
  const std::uint8_t b0 = str[pos];
  const int left = len - pos - 1;  // bytes after b0
  if (b0 < 0x80) {
    el = b0;
    return 0;
  }
  if (b0 == 0x8F) {
    el = 0;
    return left < 2 ? left : 2;
  }
  if (left < 1) {
    el = 0;
    return 0;
  }
  const std::uint8_t b1 = str[pos + 1];
  if (b0 == 0x8E) {
    el = (b1 >= 0xA1 && b1 <= 0xDF) ? static_cast<std::uint16_t>(0xFF61 + (b1 - 0xA1)) : 0x00FF;
    return 1;
  }
  if (b0 >= 0xF5 && b0 <= 0xFE) {
    if (b1 >= 0xA1 && b1 <= 0xFE) el = kAdditionalSymbolTable[(b0 - 0xF5) * 94u + (b1 - 0xA1)];
    return 1;
  }
  const unsigned row = b0 & 0x7F;
  const unsigned cell = b1 & 0x7F;
  el = 0;
  if (((row >= 0x21 && row <= 0x29) || (row >= 0x30 && row <= 0x74)) &&
      in_gl(static_cast<std::uint8_t>(cell))) {
    const std::size_t idx = jis_index(row, cell);
    if (idx < kJisTableSize) el = kJisTable[idx];
  }
  return 1;
}

int CCPARS_EUC_To_Code(const std::uint8_t* str, int len, int pos, std::uint16_t* out,
                       int out_index) {
  if (!str || !out || pos < 0 || pos >= len) return 0;
  std::uint16_t& el = out[out_index];
  const std::uint8_t b0 = str[pos];
  const int left = len - pos - 1;
  if (b0 < 0x80) {
    el = b0;
    return 0;
  }
  if (b0 == 0x8E) {
    el = 0xFFFE;
    return left < 1 ? left : 1;
  }
  if (b0 == 0x8F) {
    el = 0xFFFF;
    return left < 2 ? left : 2;
  }
  if (left < 1) {
    el = b0;
    return 0;
  }
  el = static_cast<std::uint16_t>(b0 | (str[pos + 1] << 8));
  return 1;
}

int CCPARS_EUC2_To_UCS2(const std::uint8_t code[2], std::uint32_t* out, int avail) {
  if (!code || avail < 2) return -1;
  const std::uint8_t b0 = code[0], b1 = code[1];
  if (b0 < 0xA1 || b0 > 0xFE || b1 < 0xA1 || b1 > 0xFE) return -1;
  std::uint16_t v;
  if (b0 >= 0xF5) {
    v = kAdditionalSymbolTable[(b0 - 0xF5) * 94u + (b1 - 0xA1)];
  } else {
    v = kJisTable[jis_index(b0 & 0x7F, b1 & 0x7F)];
    if (v == 0) return -1;
  }
  if (out) *out = v;
  return 1;
}

}  // extern "C"

namespace {

using StepFn = int (*)(const std::uint8_t*, int, int, std::uint16_t*, int);

int convert_string(const std::uint8_t* str, int len, std::uint16_t* out, StepFn step) {
  if (!out) return 0;
  std::memset(out, 0, kUcsOutMax * sizeof(std::uint16_t));
  if (!str || len <= 0) return 0;
  int n = 0;
  int pos = 0;
  while (pos < len && n < kUcsOutMax) {
    if (str[pos] == 0x89) {
      ++pos;
      continue;
    }
    pos += 1 + step(str, len, pos, out, n);
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int CCPARS_Conv_UCS2_String(const std::uint8_t* str, int len, std::uint16_t* out) {
  return convert_string(str, len, out, CCPARS_EUC_To_UCS2);
}

extern "C" int CCPARS_Conv_Code_String(const std::uint8_t* str, int len, std::uint16_t* out) {
  return convert_string(str, len, out, CCPARS_EUC_To_Code);
}

namespace {

// The code-set state of one broadcast string.
class AribToEuc {
 public:
  AribToEuc(const std::uint8_t* in, int len, std::uint8_t* out, bool japanese)
      : in_(in), len_(len), out_(out) {
    if (japanese) {
      g_[0] = kKanji;
      g_[1] = kAlnum;
      g_[2] = kHiragana;
      g_[3] = kKatakana;
      middle_ = false;
    } else {
      g_[0] = g_[1] = kAlnum;
      g_[2] = g_[3] = kLatin;
      middle_ = true;
    }
  }

  int run() {
    while (pos_ < len_ && !full_) {
      const std::uint8_t b = in_[pos_];
      if (b == 0x1B) {
        if (!escape()) break;
      } else if (b == 0x0D) {
        put({0x0A});
        ++pos_;
      } else if (b == 0x0E) {
        gl_ = 1;
        ++pos_;
      } else if (b == 0x0F) {
        gl_ = 0;
        ++pos_;
      } else if (b == 0x19 || b == 0x1D) {  // single shifts SS2, SS3
        ++pos_;
        if (!character(g_[b == 0x19 ? 2 : 3])) break;
      } else if (b == 0x89) {
        middle_ = true;
        ++pos_;
      } else if (b == 0x8A) {
        middle_ = false;
        ++pos_;
      } else if (b == 0x20) {
        if (middle_) {
          put({0x89, 0x20});
        } else {
          put({0x20});
        }
        ++pos_;
      } else if (in_gl(b)) {
        if (!character(g_[gl_])) break;
      } else if (b >= 0xA1 && b <= 0xFE) {
        if (!character(g_[gr_])) break;
      } else {
        skip_control(b);
      }
    }
    return written_;
  }

 private:
  // The set a designation selects: by its final byte, and whether it names a
  // 2-byte set (ESC 0x24 ...) or a DRCS (intermediate 0x20).
  static int set_for_final(std::uint8_t f, bool two_byte, bool drcs) {
    struct Entry {
      std::uint8_t final;
      int set;
    };
    static constexpr Entry kOneByte[] = {
        {0x4A, kAlnum},    {0x36, kAlnum},     // alphanumeric, proportional alphanumeric
        {0x30, kHiragana}, {0x37, kHiragana},  // hiragana, proportional hiragana
        {0x31, kKatakana}, {0x38, kKatakana},  // katakana, proportional katakana
        {0x4B, kLatin},    {0x49, kJisKana},   // Latin extension, JIS X 0201 katakana
        {0x32, kNoText1},  {0x33, kNoText1},  {0x34, kNoText1}, {0x35, kNoText1},  // mosaic A-D
        {0x42, kKanji},
    };
    static constexpr Entry kTwoByte[] = {
        {0x42, kKanji}, {0x39, kKanji},    {0x3B, kKanji},  // kanji, JIS compatible plane 1, additional symbols
        {0x3A, kGeta2},                                     // JIS compatible plane 2
        {0x4A, kAlnum}, {0x30, kHiragana}, {0x31, kKatakana}, {0x4B, kLatin},
    };
    if (drcs) {
      if (two_byte) return kDrcs2;                        // DRCS-0
      return f >= 0x41 && f <= 0x4F ? kDrcs1 : kNoText1;  // DRCS-1 to 15; macros
    }
    for (const Entry& e :
         two_byte ? std::span<const Entry>(kTwoByte) : std::span<const Entry>(kOneByte)) {
      if (e.final == f) return e.set;
    }
    return two_byte ? kKanji : kNoText1;
  }

  static int width(int set) { return set == kKanji || set == kDrcs2 || set == kGeta2 ? 2 : 1; }

  // Handles ESC at pos_; false ends the conversion.
  bool escape() {
    if (pos_ + 1 >= len_) return false;
    const std::uint8_t b1 = in_[pos_ + 1];
    switch (b1) {
      case 0x6E:
        gl_ = 2;
        pos_ += 2;
        return true;
      case 0x6F:
        gl_ = 3;
        pos_ += 2;
        return true;
      case 0x7C:
        gr_ = 3;
        pos_ += 2;
        return true;
      case 0x7D:
        gr_ = 2;
        pos_ += 2;
        return true;
      case 0x7E:
        gr_ = 1;
        pos_ += 2;
        return true;
      default: break;
    }
    int slot;
    int at = pos_ + 2;
    if (b1 >= 0x28 && b1 <= 0x2B) {
      slot = b1 - 0x28;
    } else if (b1 == 0x24) {
      if (at >= len_) return false;
      const std::uint8_t b2 = in_[at];
      if (b2 >= 0x28 && b2 <= 0x2B) {
        slot = b2 - 0x28;
        ++at;
      } else {
        slot = 0;
      }
    } else {
      return false;
    }
    const bool drcs = at < len_ && in_[at] == 0x20;  // DRCS designation: its final follows
    if (drcs) ++at;
    if (at >= len_) return false;
    g_[slot] = set_for_final(in_[at], b1 == 0x24, drcs);
    pos_ = at + 1;
    return true;
  }

  // One character of the given set at pos_ (GL or GR bytes, bit 7 is
  // dropped); false when the input ends inside it. A 2-byte set takes two
  // bytes, a 1-byte set one, whichever slot holds it.
  bool character(int set) {
    const int w = width(set);
    if (pos_ + w > len_) return false;
    std::uint8_t src[2] = {static_cast<std::uint8_t>(in_[pos_] & 0x7F), 0};
    if (w == 2) {
      src[1] = in_[pos_ + 1] & 0x7F;
      if (!in_gl(src[1])) {  // a control where the second byte belongs: leave it for the loop
        ++pos_;
        return true;
      }
    }
    pos_ += w;
    if (!in_gl(src[0])) return true;  // a shift not followed by a graphic character
    switch (set) {
      case kDrcs1:
      case kDrcs2:
      case kGeta2:
        put({0xA2, 0xAE});  // the geta mark
        return true;
      case kNoText1: return true;
      case kJisKana:
        if (src[0] <= 0x5F) put({0x8E, static_cast<std::uint8_t>(src[0] | 0x80)});
        return true;
      default: break;
    }
    if (middle_) {
      if (set == kAlnum) {
        put({0x89, src[0]});
        return true;
      }
      std::uint8_t half[4];
      int n = 0;
      if (set == kKanji)
        n = kvo_jis_to_halfwidth_euc(src[0], src[1], half);
      else if (set == kHiragana)
        n = kvo_jis_to_halfwidth_euc(0x24, src[0], half);
      else if (set == kKatakana)
        n = kvo_jis_to_halfwidth_euc(0x25, src[0], half);
      if (n > 0) {
        put_bytes(half, n);
        return true;
      }
    }
    std::uint8_t enc[2];
    const int n = CCPARS_Encode_Char(enc, src, set);
    put_bytes(enc, n);
    return true;
  }

  // Control codes other than the shifts, sizes and CR: skipped together with
  // their parameters so that parameter bytes never show as characters.
  void skip_control(std::uint8_t b) {
    int params = 0;
    switch (b) {
      case 0x16: params = 1; break;  // PAPF
      case 0x1C: params = 2; break;  // APS
      case 0x8B:
      case 0x91:
      case 0x93:
      case 0x94:
      case 0x95:
      case 0x97:
      case 0x98:
        params = 1;  // SZX, FLC, POL, WMM, MACRO, HLC, RPC
        break;
      case 0x90:
      case 0x92:  // COL, CDC: a second byte after 0x20
        params = (pos_ + 1 < len_ && in_[pos_ + 1] == 0x20) ? 2 : 1;
        break;
      case 0x9D: params = 2; break;  // TIME
      case 0x9B: {                   // CSI: parameters up to the final byte
        int at = pos_ + 1;
        while (at < len_ && !(in_[at] >= 0x40 && in_[at] <= 0x6F)) ++at;
        pos_ = at < len_ ? at + 1 : len_;
        return;
      }
      default: break;
    }
    pos_ += 1 + params;
    if (pos_ > len_) pos_ = len_;
  }

  void put(std::initializer_list<std::uint8_t> bytes) {
    put_bytes(bytes.begin(), static_cast<int>(bytes.size()));
  }

  void put_bytes(const std::uint8_t* bytes, int n) {
    if (written_ + n > kEucOutMax) {
      full_ = true;
      return;
    }
    std::memcpy(out_ + written_, bytes, static_cast<std::size_t>(n));
    written_ += n;
    if (written_ == kEucOutMax) full_ = true;
  }

  const std::uint8_t* in_;
  int len_;
  std::uint8_t* out_;
  int pos_ = 0;
  int written_ = 0;
  bool full_ = false;
  int g_[4] = {};
  int gl_ = 0;  // slot invoked into GL
  int gr_ = 2;  // slot invoked into GR
  bool middle_ = false;
};

}  // namespace

extern "C" int CCPARS_Conv_ARIB_String(const std::uint8_t* arib, std::uint8_t* out, int len,
                                       int text_country) {
  if (!out) return 0;
  std::memset(out, 0, kEucOutMax);
  if (!arib || len <= 0) return 0;
  return AribToEuc(arib, len, out, text_country == 8).run();
}

extern "C" int subtitle_conv_string(const char* text, std::uint16_t* out, int conv_code) {
  if (!out) return 0;
  std::memset(out, 0, kUcsOutMax * sizeof(std::uint16_t));
  if (!text || text[0] == '\0') return 0;
  std::uint8_t euc[kEucOutMax];
  const int n = CCPARS_Conv_ARIB_String(reinterpret_cast<const std::uint8_t*>(text), euc,
                                        static_cast<int>(std::strlen(text)), conv_code);
  return CCPARS_Conv_UCS2_String(euc, n, out);
}
