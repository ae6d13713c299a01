// Conversions between UTF-8 and UCS-2, and small text helpers.
//
// UCS-2 texts are byte arrays of 16-bit units ended by a zero unit: big-endian
// (high byte first) unless the name says LE. Every converter takes the size of
// its output in bytes, never writes past it, and always terminates the output
// (when the output has room for the terminator at all); a character that does
// not fit ends the conversion. Malformed UTF-8 is skipped: a stray
// continuation byte or a sequence cut short advances by one byte; a four-byte
// form (outside UCS-2) becomes U+FFFD.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Skips a leading EF BB BF (length - 3); else returns the text.
const unsigned char* KVO_Utf8SkipBOM(const unsigned char* text, int* length);
// count bytes of UTF-8 (a BOM skipped) into little-endian units; the number of
// units written (the terminator not counted), 0 when none.
int KVO_Utf8ToUnicodeLE(const unsigned char* text, unsigned char* out, int count, size_t out_size);
// A zero-terminated UTF-8 text into big-endian units; returns out.
unsigned char* KVO_Utf8ToUnicodeString(const char* text, unsigned char* out, size_t out_size);
// Big-endian units into zero-terminated UTF-8; null (with a log line) for a null text.
char* KVO_UnicodeString2Utf8(const unsigned char* text, char* out, size_t out_size);
// Byte length of a UCS-2 text up to its zero unit; 0 for null.
size_t KVO_UnicodeStrLen(const unsigned char* text);
// Copies the text with a..z turned into A..Z; returns out.
char* KVO_StrToUpper(const char* text, char* out, size_t out_size);
size_t KVO_StrLen(const char* text);
// Prints a UCS-2 text as "unicode printf:%s:".
void KVO_UnicodePrintf(const unsigned char* text);

#ifdef __cplusplus
}
#endif
