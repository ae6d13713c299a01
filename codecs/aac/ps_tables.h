// Constant tables of parametric stereo (generated into ps_tables.cpp).
#pragma once

#include <cstdint>

namespace kvo::aac {

struct PsCx16 {
    int16_t re;
    int16_t im;
};

// Code books as binary trees: node = (child for bit 0) << 8 | (child for bit 1);
// a child with bit 7 set is a leaf, its value the byte as a signed number plus 64.
extern const uint16_t aBookPsIidTimeDecode[28];
extern const uint16_t aBookPsIidFreqDecode[28];
extern const uint16_t aBookPsIidFineTimeDecode[60];
extern const uint16_t aBookPsIidFineFreqDecode[60];
extern const uint16_t aBookPsIccTimeDecode[14];
extern const uint16_t aBookPsIccFreqDecode[14];

extern const int16_t scaleFactors[15];      // Q14, centre index 7
extern const int16_t scaleFactorsFine[31];  // Q14, centre index 15
extern const int16_t alphas[8];             // half the arc cosine of the coherence, Q14 radians

extern const int16_t psHybridProto8[13];  // Q15
extern const int16_t psHybridProto2[13];  // Q15
extern const PsCx16 psHybrid8[8][13];     // prototype times exp(i 2 pi (q + 1/2)(n - 6) / 8), Q15
extern const PsCx16 psPhiFract[30];   // exp(-i pi 0.39 f): hybrid bands, then QMF subbands 3..22
extern const PsCx16 psQFract[30][3];  // exp(-i pi q f), q = 0.43, 0.75, 0.347

struct PsMap {
    int8_t divisor;
    int8_t terms;
    int8_t src[4];
    int8_t weight[4];
};
extern const PsMap psMap34To20[20];

extern const int16_t trigData[513];        // sin(i pi / 1024), Q15
extern const int16_t sbr_invIntTable[49];  // 1/n, Q15

}  // namespace kvo::aac
