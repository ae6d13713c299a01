/*
 * Renders interpreted caption codes as UTF-8 text. A code that carries a graphic character is
 * mapped to a code point through the table of its set and then encoded, while controls become
 * bracketed tags or nothing. DRCS characters have no code point, so they are printed by group and
 * number, and their pixels can be drawn as rows of text instead. Nothing is kept between calls.
 */
#include "captions/parser/caption_text.h"

#include <cstdio>

#include "captions/text/arib_addsym_reference.h"
#include "captions/text/ccpars_conv.h"
#include "common/kvo_utf8.h"

namespace kvo::captions {

uint32_t char_code_point(const CCPARS_Char& ch, int isdbt_type) {
  uint32_t u = 0;
  // Bit 7 only tells that the character came through GR, so it is dropped before the lookup.
  const uint8_t b1 = ch.byte1 & 0x7F;
  switch (ch.set_type) {
    case CCPARS_CS_KANJI: {
      const uint8_t code[2] = {b1, static_cast<uint8_t>(ch.byte2 & 0x7F)};
      return CCPARS_Kanji_To_UCS2(code, &u) == 1 ? u : 0;
    }
    case CCPARS_CS_ALNUM:
      if (b1 < 0x21 || b1 > 0x7E) return 0;
      // Full width is a fixed offset, 0x41 becoming 0xFF21, except that 0x5C is the yen sign and
      // 0x7E the overline in this set.
      if (isdbt_type == 1 || isdbt_type == 3)
        return b1 == 0x5C ? 0xFFE5 : b1 == 0x7E ? 0xFFE3 : b1 + 0xFEE0;
      return b1;
    case CCPARS_CS_LATIN_EXT: return CCPARS_LatinExt_To_UCS2(b1, &u) == 1 ? u : 0;
    case CCPARS_CS_LATIN_SPECIAL: return CCPARS_LatinSpecial_To_UCS2(b1, &u) == 1 ? u : 0;
    case CCPARS_CS_HIRAGANA: return CCPARS_Hiragana_To_UCS2(b1, &u) == 1 ? u : 0;
    case CCPARS_CS_KATAKANA: return CCPARS_Katakana_To_UCS2(b1, &u) == 1 ? u : 0;
    default: return 0;
  }
}

std::string utf8(uint32_t c) {
  // Private-use symbols without an entry in the table are encoded as they are.
  if (c >= 0xE000 && c <= 0xF8FF) {
    for (const auto& r : kAribAddsymReference)
      if (r.private_use == c) return r.utf8;
  }
  std::string s;
  kvo::text::append_utf8(s, c);
  return s;
}

std::string code_text(const CCPARS_CodeInfo& info, int isdbt_type) {
  const CCPARS_Char& ch = info.ch;
  // Must come before the code point lookup, which answers 0 for these sets. Set type 13 with byte
  // 0xA1 prints as group 1, id 33.
  if (ch.set_type >= CCPARS_CS_DRCS0 && ch.set_type <= CCPARS_CS_DRCS15) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<DRCS group %d id: %d>", ch.set_type - CCPARS_CS_DRCS0,
                  ch.byte1 & 0x7F);
    return buf;
  }
  if (ch.set_type != CCPARS_CS_NONE) {
    uint32_t u = char_code_point(ch, isdbt_type);
    return u ? utf8(u) : std::string();
  }
  static const char* const kColours[8] = {"<black>", "<red>",     "<green>", "<yellow>",
                                          "<blue>",  "<magenta>", "<cyan>",  "<white>"};
  const uint8_t* p = info.params;
  const int n = info.param_length;
  switch (info.code) {
    case 0x0C: return "<clear screen>";
    case 0x1C: {
      if (n < 2) return "";
      char buf[64];
      // The low 6 bits of each parameter hold the position: 0x45 0x4A prints as 5,10. The leading
      // newline puts each repositioned text on its own line.
      std::snprintf(buf, sizeof buf, "\n<Screen Posiiton to %d,%d>", p[0] & 0x3F, p[1] & 0x3F);
      return buf;
    }
    case 0x9B: {
      // Parameter bytes as sent, then the final byte after its blank.
      if (n < 1) return "";
      std::string s = "<CS:\"";
      s.append(reinterpret_cast<const char*>(p), n);
      s += "\">";
      return s;
    }
    case 0x88: return "<Small Text>";
    case 0x89: return "<Medium Text>";
    case 0x8A: return "<Normal Text>";
    case 0x97: return (n >= 1 && p[0] == 0x40) ? "<Highlight end>" : "<Highlight start>";
    case 0x20: return " ";
    default:
      if (info.code >= 0x80 && info.code <= 0x87) return kColours[info.code - 0x80];
      return "";
  }
}

std::string drcs_rows(const CCPARS_DRCS_Font& f) {
  std::string out;
  // An unknown mode gives 0 bits per pixel and so an empty result.
  const int bits = CCPARS_DRCS_Bits(f.mode);
  if (!bits || !f.pattern) return out;
  uint32_t bit = 0;
  const uint32_t total = f.pattern_size * 8;
  for (uint32_t y = 0; y < f.height; ++y) {
    for (uint32_t x = 0; x < f.width; ++x) {
      int v = 0;
      // Pixels are packed from the high bit down and rows aren't padded to whole bytes: at 2 bits
      // and width 3, the second row starts at bit 6 of the first byte. Bits past the end of a
      // short pattern add nothing, so those pixels come out blank.
      for (int k = 0; k < bits; ++k, ++bit)
        if (bit < total) v = (v << 1) | ((f.pattern[bit / 8] >> (7 - bit % 8)) & 1);
      out += v ? "█" : " ";
    }
    out += '\n';
  }
  return out;
}

}  // namespace kvo::captions
