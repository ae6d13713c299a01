// Constant tables of the AAC decoder (generated into aac_tables.cpp).
#pragma once

#include <cstdint>

namespace kvo::aac {

// Canonical Huffman codebook descriptor: values sorted by (code length, code).
struct HuffInfo {
    int32_t max_len;   // longest code length
    int8_t count[20];  // number of codes of length 1, 2, ...
    int32_t offset;    // first value of the codebook in its value table
};

// (sin, cos) pair in Q15.
struct TwiddleQ15 {
    int16_t s;
    int16_t c;
};

extern const uint16_t QZ_huffTabSpec[];
extern const HuffInfo QZ_huffTabSpecInfo[11];
extern const int16_t QZ_huffTabScaleFact[121];
extern const HuffInfo QZ_huffTabScaleFactInfo;

extern const int16_t QZ_sfBandTabLong[];
extern const int16_t QZ_sfBandTabLongOffset[12];
extern const int16_t QZ_sfBandTabShort[];
extern const int16_t QZ_sfBandTabShortOffset[12];
extern const int16_t QZ_sfBandTabShort960[];
extern const int16_t QZ_sfBandTabShort960Offset[12];
extern const uint8_t QZ_sfBandTotalLong[12];
extern const uint8_t QZ_sfBandTotalShort[12];
extern const uint8_t sfBandTotalLong960[12];
extern const uint8_t sfBandTotalShort120[12];
extern const uint8_t QZ_predSFBMax[12];
extern const uint8_t QZ_tnsMaxBandsLong[36];
extern const uint8_t QZ_tnsMaxBandsShort[36];
extern const uint8_t QZ_tnsMaxBandsLongOffset[3];
extern const uint8_t QZ_tnsMaxBandsShortOffset[3];
extern const uint8_t QZ_tnsMaxOrderLong[3];
extern const uint8_t QZ_tnsMaxOrderShort[3];

extern const int16_t QZ_ltpCoef[8];

extern const int32_t eaac_SineWinTab_1024[1024];
extern const int32_t eaac_SineWinTab_128[128];
extern const int32_t eaac_SineWinTab_960[960];
extern const int32_t eaac_SineWinTab_120[120];
extern const int32_t eaac_KbdWinTab_1024[1024];
extern const int32_t eaac_KbdWinTab_128[128];
extern const int32_t eaac_KbdWinTab_960[960];
extern const int32_t eaac_KbdWinTab_120[120];

extern const TwiddleQ15 eaac_MdctTab_2048[512];
extern const TwiddleQ15 eaac_MdctTab_256[64];
extern const TwiddleQ15 eaac_MdctTab_1920[480];
extern const TwiddleQ15 eaac_MdctTab_240[60];

extern const TwiddleQ15 eaac_CfftTab_512[];
extern const TwiddleQ15 eaac_CfftTab_480[];
extern const TwiddleQ15 eaac_CfftTab_128[];
extern const TwiddleQ15 eaac_CfftTab_64[];
extern const TwiddleQ15 eaac_CfftTab_60[];

// x^(4/3) in Q17 for x = 0..1024, rounded to a multiple of 16 below 128. The
// MPEG audio decoder's table of the same function (kL3Pow43 of
// codecs/mpa/mpa_tables.h) rounds in Q13 up to 56 and in Q17 above instead, so
// 66 entries differ by up to 16 (one step of the Q13 read); each decoder's
// output depends on its own table, so the two stay apart.
extern const uint32_t QZ_pow43Tab[1025];
extern const int32_t QZ_pow2QuarterTab[4];  // 2^(k/4)/2, Q31
extern const int32_t QZ_pow2QuarterQ30[4];  // 2^(k/4), Q30
extern const int32_t QZ_tnsCoefTab3[16];
extern const int32_t QZ_tnsCoefTab4[16];

// The twelve sampling rates the raw decoder accepts, by rate index.
inline constexpr int32_t QZ_sampRateTab[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                               24000, 22050, 16000, 12000, 11025, 8000};
// Channel count by channel_configuration (0: the elements decide).
inline constexpr int32_t QZ_channelMapTab[8] = {-1, 1, 2, 3, 4, 5, 6, 8};

}  // namespace kvo::aac
