// Broadcast character conversion: the caption character sets to UCS-2, and
// broadcast strings (service and event names) through a compact 8-bit
// EUC-style form to UCS-2. Callable from C.
//
// A 2-byte code is a pair of bytes, first byte = row, second = cell. Where a
// routine takes it as one 16-bit value, the first byte is the low 8 bits
// (the code 0x212D is the value 0x2D21).
//
// The EUC-style form: bytes 0x00-0x7F an alphanumeric character; 0x0A new
// line; 0x89 b: b shown at middle size (0x89 0x20 a half-width space); two
// bytes 0xA1-0xFE: a 2-byte code with bit 7 set on both (rows 0xA1-0xF4 the
// JIS table, 0xF5-0xFE the additional symbols, 0xA4 hiragana, 0xA5 katakana,
// 0xA9 Latin extension); 0x8E b (b 0xA1-0xDF): a half-width katakana; 0x8F: a
// three-byte code (not converted).
//
// Width policy. Full-width alphanumerics and symbols of the kanji set (JIS
// rows 0x21 and 0x23) are returned as broadcast: at normal size as their
// full-width forms (U+FF01-U+FF5E, U+3000), at middle size as plain ASCII
// (U+0021-U+007E, U+0020); the alphanumeric set is always returned as ASCII.
// Full-width katakana and kana punctuation at middle size become half-width
// katakana (U+FF61-U+FF9F); characters without a half-width form (kanji,
// hiragana, additional symbols) keep their full-width form at any size.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Caption character-set encoders (set index 0-4): write the EUC-style bytes of
// one character taken from src and return how many bytes they wrote.
typedef int (*CCPARS_Encoder)(const uint8_t* src, uint8_t* out);

int CCPARS_Enc_2Byte(const uint8_t* src, uint8_t* out);     // 2 bytes, bit 7 set
int CCPARS_Enc_1Byte(const uint8_t* src, uint8_t* out);     // 1 byte, bit 7 clear
int CCPARS_Enc_Hiragana(const uint8_t* src, uint8_t* out);  // 0xA4, byte | 0x80
int CCPARS_Enc_Katakana(const uint8_t* src, uint8_t* out);  // 0xA5, byte | 0x80
int CCPARS_Enc_Latin(const uint8_t* src, uint8_t* out);     // 0xA9, byte | 0x80

typedef struct CCPARS_encoder_entry {
  int32_t set_index;
  CCPARS_Encoder encode;
} CCPARS_encoder_entry;

// The constant conversion data block.
typedef struct CCPARS_conv_tables_t {
  CCPARS_encoder_entry encoders[5];
  const uint16_t* additional_symbols;  // 940 cells, rows 0x75-0x7E
  const uint16_t* jis;                 // 7808 cells, rows 0x21-0x74
  uint16_t non_spacing[7];             // 16-bit codes, first byte low
} CCPARS_conv_tables_t;

extern const CCPARS_conv_tables_t CCPARS_conv_tables;

// Calls the encoder of set index 0-4; any other index writes nothing, 0.
int CCPARS_Encode_Char(uint8_t* out, const uint8_t* src, int set_index);

// code[0] row, code[1] cell (bit 7 ignored). 1 with the value; 0 when a byte
// is outside 0x21-0x7E; -1 for rows 0x29/0x2A, codes beyond the JIS table and
// empty cells.
int CCPARS_Kanji_To_UCS2(const uint8_t code[2], uint32_t* out);

// One byte of the hiragana, katakana, Latin extension or Latin special set:
// 1 with the value, 0 when the byte (bit 7 cleared) is outside 0x21-0x7E,
// -1 for an empty cell.
int CCPARS_Hiragana_To_UCS2(uint8_t byte, uint32_t* out);
int CCPARS_Katakana_To_UCS2(uint8_t byte, uint32_t* out);
int CCPARS_LatinExt_To_UCS2(uint8_t byte, uint32_t* out);
int CCPARS_LatinSpecial_To_UCS2(uint8_t byte, uint32_t* out);

// 1 for the non-spacing 2-byte codes (accents, circumflex, overline, low
// line, large circle), 0 otherwise or for a null pointer.
int CCPARS_Is_NonSpacing(const uint16_t* code);

// Converts the character of the EUC-style string at pos (the string holds
// len bytes) into out[out_index]; returns how many further bytes it used.
// Bytes past len are never read: a character cut short gives 0 and uses the
// bytes that remain.
int CCPARS_EUC_To_UCS2(const uint8_t* str, int len, int pos, uint16_t* out, int out_index);
// The same walk giving raw codes (0x8E -> 0xFFFE, 0x8F -> 0xFFFF, 2-byte
// codes as one 16-bit value, first byte low).
int CCPARS_EUC_To_Code(const uint8_t* str, int len, int pos, uint16_t* out, int out_index);

// 2 bytes with bit 7 set (0xA1-0xFE each) and an available length of 2 or
// more: 1 with the value, -1 otherwise.
int CCPARS_EUC2_To_UCS2(const uint8_t code[2], uint32_t* out, int avail);

// Clears the 256-element output and converts the EUC-style string, skipping
// every 0x89; returns the number of elements written (at most 256).
int CCPARS_Conv_UCS2_String(const uint8_t* str, int len, uint16_t* out);
int CCPARS_Conv_Code_String(const uint8_t* str, int len, uint16_t* out);

// Converts len bytes of a broadcast string into the EUC-style form in a
// 512-byte output (cleared first); returns the number of bytes written.
// text_country is 8 for Japanese text, any other value otherwise.
int CCPARS_Conv_ARIB_String(const uint8_t* arib, uint8_t* out, int len, int text_country);

// The caption colour table: 128 colours of 16 bits.
enum { CCPARS_CLUT_SIZE = 128 };
extern uint16_t CCPARS_CLUT[CCPARS_CLUT_SIZE];
// The colour source: {R, G, B, A} per entry.
extern const uint32_t CCPARS_clut_source[CCPARS_CLUT_SIZE][4];
// Builds the CLUT for a pixel format (1: A B G R order; others A R G B);
// returns 0. The table holds the format-4 colours until it is first built.
int CCPARS_Palette_Init(int pixel_format);

// Converts a NUL-terminated broadcast string into at most 256 UCS-2 units
// (native byte order) in out; conv_code is the text country (8 Japanese).
// Returns the number of units written; 0 for a null or empty text or a null
// output. The output is zero after the text unless the text fills it.
int subtitle_conv_string(const char* text, uint16_t* out, int conv_code);

#ifdef __cplusplus
}
#endif
