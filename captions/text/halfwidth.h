// Full-width to half-width forms for text shown at middle size.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The half-width form of the JIS character (row, cell), as bytes of the
// EUC-style form: 0x89 and an ASCII byte for full-width alphanumerics,
// symbols and the ideographic space; 0x8E and a half-width katakana byte
// (followed by 0x8E 0xDE or 0x8E 0xDF for a voiced or semi-voiced kana) for
// katakana and kana punctuation. Returns the byte count (2 or 4), or 0 when
// the character has no half-width form.
int kvo_jis_to_halfwidth_euc(uint8_t row, uint8_t cell, uint8_t out[4]);

// The half-width form of one UCS-2 character: the ASCII character or the
// half-width katakana in first, the sound mark (U+FF9E or U+FF9F) in second
// or 0. Returns 1, or 0 when the character has no half-width form.
int kvo_ucs2_to_halfwidth(uint16_t ch, uint16_t* first, uint16_t* second);

#ifdef __cplusplus
}
#endif
