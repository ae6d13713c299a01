// Constant tables of the SBR tool (generated into sbr_tables.cpp).
#pragma once

#include "codecs/aac/aac_tables.h"

#include <cstdint>

namespace kvo::aac {

// Q31 rotation: cos, sin.
struct QmfRot {
    int32_t c;
    int32_t s;
};

extern const uint8_t QZ_k0Tab[9][16];  // k0 by output-rate index and start frequency
extern const uint8_t QZ_k2Tab[9][14];  // k2 by output-rate index and stop frequency 0..13
extern const uint8_t QZ_goalSBTab[9];  // goal subband of the patch construction
extern const int32_t QZ_log2Tab[65];   // log2(k), Q28

// Ten SBR books in canonical form; symbols are signed deltas.
enum SbrBook : int {
    kBookEnv15T = 0,
    kBookEnv15F = 1,
    kBookBal15T = 2,
    kBookBal15F = 3,
    kBookEnv30T = 4,
    kBookEnv30F = 5,
    kBookBal30T = 6,
    kBookBal30F = 7,
    kBookNoiseT = 8,
    kBookNoiseBalT = 9,
};
extern const int16_t QZ_huffTabSBR[];
extern const HuffInfo QZ_huffTabSBRInfo[10];

extern const int32_t QZ_qmfWindowAnalysis[320];   // c[2n] * 2^30
extern const int32_t QZ_qmfWindowSynthesis[640];  // c[n] * 2^30
extern const QmfRot QZ_qmfFftTwiddle[16];         // exp(-i 2 pi k / 32)
extern const QmfRot QZ_qmfAnaPre[32];             // exp(-i pi m / 32)
extern const QmfRot QZ_qmfAnaOdd[32];             // exp(i pi (2k + 1) / 64)
extern const QmfRot QZ_qmfAnaPost[32];            // exp(-i pi (2k + 1) / 256)
extern const QmfRot QZ_qmfSynPre[32];             // exp(-i pi (n + 1/4) / 64)
extern const QmfRot QZ_qmfSynPost[32];            // exp(-i pi k / 64)

extern const int32_t
    QZ_sbrUncoupleTab[32];                // 2 / (1 + 2^(12 - c)) Q30; [26], [27]: 2^29, 2^29 sqrt 2
extern const int32_t QZ_noiseTab[512];    // Q15 real << 16 | Q15 imaginary
extern const int32_t newBWTab[4][4];      // Q31 chirp factor by [previous][current] mode
extern const int16_t QZ_sbrSmoothTab[5];  // Q15, current slot first
extern const int32_t QZ_sbrLimGainTab[4];  // Q30 energy ratios; INT32_MIN = no limit
extern const int32_t QZ_sbrInvIntTab[65];  // 1/n, Q31 (entry 0 unused)

}  // namespace kvo::aac
