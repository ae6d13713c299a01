// Where a cut of ARIB 8-unit text (the broadcast's own text coding) may fall.
#pragma once

#include <cstdint>
#include <span>

namespace kvo::si {

// The number of bytes of text, at most limit, that end on a character
// boundary: a two-byte character, an escape sequence or a control code with
// its parameters that would be cut by the limit is left out whole. The code
// sets are followed from the text's start in their initial state (two-byte
// Kanji in G0 and invoked into GL, alphanumeric G1, Hiragana G2 invoked into
// GR, Katakana G3).
int arib_text_whole_length(std::span<const uint8_t> text, int limit);

}  // namespace kvo::si
