#include "si/arib_text_cut.h"

#include <algorithm>
#include <array>

namespace kvo::si {
namespace {

constexpr uint8_t kEsc = 0x1B;

// Bytes a character of a set takes, by the designation's final byte: the
// Kanji, JIS Kanji planes, additional symbols and the first dynamic set are
// two-byte sets; every other set is one byte a character.
int width_of(bool two_byte_designation, bool drcs, uint8_t final_byte) {
  if (drcs) return final_byte == 0x40 ? 2 : 1;
  if (two_byte_designation) return 2;
  return 1;
}

// The length of the escape sequence at text[i] and the state change it makes.
int escape_sequence(std::span<const uint8_t> text, size_t i, std::array<int, 4>& width, int& gl,
                    int& gr) {
  const size_t n = text.size();
  if (i + 1 >= n) return 2;  // incomplete: counted past the end
  const uint8_t b1 = text[i + 1];
  switch (b1) {
    case 0x6E: gl = 2; return 2;  // LS2
    case 0x6F: gl = 3; return 2;  // LS3
    case 0x7E: gr = 1; return 2;  // LS1R
    case 0x7D: gr = 2; return 2;  // LS2R
    case 0x7C: gr = 3; return 2;  // LS3R
    default: break;
  }
  size_t j = i + 1;
  bool two = false;
  int set = 0;
  if (b1 == 0x24) {  // two-byte set: ESC 2/4 F into G0, ESC 2/4 2/9..2/11 F into G1..G3
    two = true;
    ++j;
    if (j < n && text[j] >= 0x28 && text[j] <= 0x2B) set = text[j++] - 0x28;
  } else if (b1 >= 0x28 && b1 <= 0x2B) {
    set = b1 - 0x28;
    ++j;
  } else {
    return 2;  // an escape this reader does not know: itself and one byte
  }
  bool drcs = false;
  if (j < n && text[j] == 0x20) {
    drcs = true;
    ++j;
  }
  if (j >= n) return static_cast<int>(j - i + 1);  // incomplete
  width[static_cast<size_t>(set)] = width_of(two, drcs, text[j]);
  return static_cast<int>(j - i + 1);
}

// Parameter bytes that follow a control code.
int parameters_of(std::span<const uint8_t> text, size_t i) {
  const uint8_t c = text[i];
  switch (c) {
    case 0x16:  // PAPF
    case 0x8B:  // SZX
    case 0x91:  // FLC
    case 0x93:  // POL
    case 0x94:  // WMM
    case 0x97:  // HLC
    case 0x98:  // RPC
      return 1;
    case 0x1C:  // APS
    case 0x9D:  // TIME
      return 2;
    case 0x90:  // COL
    case 0x92:  // CDC
      return i + 1 < text.size() && text[i + 1] == 0x20 ? 2 : 1;
    default: return 0;
  }
}

}  // namespace

int arib_text_whole_length(std::span<const uint8_t> text, int limit) {
  limit = std::clamp(limit, 0, static_cast<int>(text.size()));
  std::array<int, 4> width{2, 1, 1, 1};  // G0 Kanji, G1 alphanumeric, G2 Hiragana, G3 Katakana
  int gl = 0, gr = 2, single_shift = -1;
  int whole = 0;
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t c = text[i];
    int step = 1;
    if (c == kEsc) {
      step = escape_sequence(text, i, width, gl, gr);
    } else if (c == 0x0E) {
      gl = 1;  // LS1
    } else if (c == 0x0F) {
      gl = 0;  // LS0
    } else if (c == 0x19 || c == 0x1D) {
      single_shift = c == 0x19 ? 2 : 3;  // SS2, SS3: the next character only
    } else if ((c > 0x20 && c < 0x7F) || (c > 0xA0 && c < 0xFF)) {
      const int set = c < 0x80 ? (single_shift >= 0 ? single_shift : gl) : gr;
      step = width[static_cast<size_t>(set)];
      single_shift = -1;
    } else {
      step = 1 + parameters_of(text, i);
    }
    if (static_cast<int>(i) + step > limit) break;
    i += static_cast<size_t>(step);
    // A single shift goes with the character it shifts.
    if (c != 0x19 && c != 0x1D) whole = static_cast<int>(i);
  }
  return whole;
}

}  // namespace kvo::si
