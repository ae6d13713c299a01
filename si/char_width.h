// Half-width / full-width conversions of 16-bit broadcast text, in place.
// Units are little-endian; only units whose high byte is 0 and whose low
// byte is 0x00..0x7E are converted. The names are C-callable so that the
// caption text converter can use them too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8_t* ISDBT_Conv_HalfToFullWidth(uint8_t* text, size_t length_bytes);
uint8_t* ISDBT_Conv_LettersToPrivate(uint8_t* text, size_t length_bytes);
uint8_t* ISDBT_Conv_YenOverline(uint8_t* text, size_t length_bytes);

#ifdef __cplusplus
}
#endif
