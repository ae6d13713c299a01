// Parametric stereo: parameters, mixing and the per-slot QMF-domain state,
// carved behind the SBR state.
#pragma once

#include "codecs/aac/ps_tables.h"

#include <cstddef>
#include <cstdint>

namespace kvo::aac {

inline constexpr int kPsMaxEnv = 5;
inline constexpr int kPsGroups = 22;
inline constexpr int kPsBands = 20;
inline constexpr int kPsDecorr = 30;  // 10 hybrid bands + QMF subbands 3..22
// QMF subband borders of mixing groups 10..21, which are stereo bands 8..19.
inline constexpr int kPsGroupBorders[13] = {3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};

struct PsCx {
    int32_t re;
    int32_t im;
};

struct PsState {
    int16_t n_used;  // QMF subbands in use (M + kx) of the current frame
    int16_t prev_iid[34];
    int16_t prev_icc[34];
    int32_t valid;
    int32_t iid_enable, icc_enable, ext_enable;
    int16_t iid_mode, icc_mode;
    int32_t iid_fine;

    // Parsed data of the frame.
    int32_t frame_class;
    int16_t n_env;
    int16_t borders[kPsMaxEnv + 1];
    int32_t dt[10];  // IID of envelopes 0..4, then ICC
    int16_t iid[kPsMaxEnv][34];
    int16_t icc[kPsMaxEnv][34];

    // Decoded parameters (20 bands) and envelope borders (QMF slots).
    int16_t env_count;
    int16_t env_borders[kPsMaxEnv + 2];
    int16_t iid20[kPsMaxEnv + 1][kPsBands];
    int16_t icc20[kPsMaxEnv + 1][kPsBands];
    int16_t next_env;  // envelope whose start slot comes next

    // Mixing per group: targets (Q14), running values and increments (Q30).
    int16_t h[kPsGroups][4];
    int64_t h_run[kPsGroups][4];
    int64_t h_inc[kPsGroups][4];

    // Transient detector per stereo band.
    int64_t peak[kPsBands];
    int64_t power_smooth[kPsBands];
    int64_t diff_smooth[kPsBands];
    int32_t gain[kPsBands];  // Q15

    // Delay lines.
    PsCx hybrid_delay[3][13];
    PsCx frac_delay[2][kPsDecorr];
    PsCx link0[3][kPsDecorr];
    PsCx link1[4][kPsDecorr];
    PsCx link2[5][kPsDecorr];
    PsCx delay14[14][12];
    PsCx delay1[29];
    int16_t pos2, pos14;
    int16_t link_pos[3];
};

size_t aacdec_ps_state_size();
// The rows' preparation for a slot at 32 times their scale: the first 32
// subbands (64 words) of the row times 32 in place, subbands 0..2 of the row
// six slots later times 32 into the 6-word hybrid input (shifts by 5 that
// wrap at 32 bits). The slot driver here keeps the rows at their own scale
// through every kernel, so it reads the later row directly (see
// aacdec_ps_process_slot); this is the entry point for a caller that works
// at the raised scale.
void aacdec_ps_prepare_rows(int32_t* row, const int32_t* later_row, int32_t* hybrid_in);
void aacdec_ps_reset(PsState* ps);
void aacdec_ps_decode_params(PsState* ps, int32_t slots);
void aacdec_ps_setup_mixing(PsState* ps, int env, int32_t n_used);
// Hybrid bands of the slot from subbands 0..2 of the row six slots ahead.
void aacdec_ps_hybrid_analysis(PsState* ps, const int32_t* ahead, PsCx* s);
// Its kernels: the 8-band filter of subband 0 and the combination of its
// outputs into 6 bands, the 2-band filter of subbands 1 and 2.
void aacdec_ps_hybrid_filter8(const PsCx* delay, PsCx* q);
void aacdec_ps_hybrid_combine8(const PsCx* q, PsCx* s);
void aacdec_ps_hybrid_filter2(const PsCx* delay, PsCx* out);
// Powers of the stereo bands: 0..7 from the hybrid bands, 8..19 from QMF
// subbands 3 up to the subbands in use (added to `power`).
void aacdec_ps_hybrid_power(const PsCx* s, int64_t* power);
void aacdec_ps_qmf_power(const int32_t* row, int64_t* power, int n_used);
// The transient detector's decay of the peak power per slot, 0.76592833 in
// Q16.
inline constexpr int64_t kPsPeakDecay16 = 0x620A0000 >> 15;
void aacdec_ps_transient_gains(PsState* ps, const int64_t* power);
// A band's gain (Q15) from its smoothed power and the detector's denominator.
int32_t aacdec_ps_transient_gain(int64_t power_smooth, int64_t denom);
// The decorrelated signal: the hybrid bands of s into d; QMF subbands 3..22
// of the row into the right row (zero from the subbands in use up); the
// delayed subbands 23..63 into the right row.
void aacdec_ps_decorrelate_hybrid(PsState* ps, const PsCx* s, PsCx* d);
void aacdec_ps_decorrelate_qmf(PsState* ps, const int32_t* row, int32_t* right, int n_used);
void aacdec_ps_delay_high_bands(PsState* ps, const int32_t* row, int32_t* right, int n_used);
// Mixing: the hybrid bands into L and R, the QMF groups in place in the rows;
// then the hybrid bands summed back into subbands 0..2 of both rows.
void aacdec_ps_mix(PsState* ps, const PsCx* s, const PsCx* d, PsCx* L, PsCx* R, int32_t* row,
                   int32_t* right, int n_used);
void aacdec_ps_hybrid_synthesis(const PsCx* L, const PsCx* R, int32_t* row, int32_t* right);
void aacdec_ps_process_slot(PsState* ps, int32_t* row, const int32_t* ahead, int32_t* right);

}  // namespace kvo::aac
