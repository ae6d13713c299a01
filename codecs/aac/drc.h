// AAC dynamic range control: settings, payload scan and decoding, per-channel
// states, band gains, and their application to the spectrum or hand-over to
// the SBR stage (applied in the QMF domain).
#pragma once

#include "codecs/aac/aac_bits.h"

#include <cstdint>

namespace kvo::aac {

struct State;

inline constexpr int kDrcMaxBands = 16;
inline constexpr int kDrcExpiry = 50;

struct DrcInfo {
    uint32_t exclude_mask;
    int32_t prog_ref_level;  // 255 absent
    int32_t pce_tag;         // 255 absent
    int32_t bands;
    int16_t tops[kDrcMaxBands];
    int32_t scheme;
    uint8_t band_byte[kDrcMaxBands];  // dyn_rng_sgn << 7 | dyn_rng_ctl
    int32_t kind;                     // 1 fill element, 2 DVB ancillary data
};

struct DrcChannel {
    int32_t frames;
    int32_t bands;
    int16_t tops[kDrcMaxBands];
    int32_t scheme;
    uint8_t band_byte[kDrcMaxBands];
    int32_t kind;
};

// Gains handed to the SBR stage for one element: linear gains in Q24.
struct DrcHandover {
    int32_t initialised;
    int32_t present;
    int32_t last[64];  // last applied gain per QMF subband
    int32_t bands, prev_bands;
    int16_t tops[kDrcMaxBands], prev_tops[kDrcMaxBands];
    int32_t gain[kDrcMaxBands], prev_gain[kDrcMaxBands];
    int32_t scheme, prev_scheme;
    int32_t window_sequence, prev_window_sequence;
};

struct DrcState {
    int32_t cut;    // Q30
    int32_t boost;  // Q30
    int32_t target_level;
    int32_t target_enabled;
    int32_t prog_ref_level;
    int32_t dvb;
    int32_t active;
    int32_t fill_count;
    BitReader fill[3];
    int32_t anc_count;
    BitReader anc;
    DrcChannel ch[8];
};

int32_t aacdec_drc_settings(State* s, int32_t enable, int32_t cut, int32_t boost, int32_t target,
                            int32_t dvb);
// Walks a payload without keeping it; returns its bit count (kind 1: at the
// dynamic_range_info of a fill element; kind 2: at data-stream bytes).
int32_t aacdec_drc_scan_payload(DrcState* d, BitReader r, int kind);
int32_t aacdec_drc_parse_frame(State* s);
void aacdec_drc_apply(State* s, int ch);
void aacdec_drc_handover_reset(DrcHandover* h);
// Band gains of a channel state (linear, Q24); returns the band count.
int32_t aacdec_drc_band_gains(const DrcState* d, const DrcChannel& c, int32_t* gains);
// QMF-domain gains of one slot of a row (n slots per frame).
void aacdec_drc_apply_qmf_slot(DrcHandover* h, int32_t* row, int slot, int n);
void aacdec_drc_next_frame(DrcHandover* h);

}  // namespace kvo::aac
