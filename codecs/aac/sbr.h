// Spectral band replication: per-channel header, frequency tables, grid and
// envelope data, the QMF filterbanks and their state. The SBR state is carved
// from the decoder's memory block behind the instance record.
#pragma once

#include "codecs/aac/aac_bits.h"
#include "codecs/aac/sbr_tables.h"
#include "codecs/codec_api.h"

#include <cstddef>
#include <cstdint>

namespace kvo::aac {

struct State;
struct SbrPayload;

inline constexpr int kSbrChannels = 8;
inline constexpr int kSbrMaxEnv = 5;
inline constexpr int kSbrMaxNoise = 2;
inline constexpr int kSbrMaxBands = 48;
inline constexpr int kSbrMaxLowBands = 25;
inline constexpr int kSbrMaxNoiseBands = 5;
inline constexpr int kSbrMaxLimBands = 30;
inline constexpr int kSbrMaxPatches = 6;
inline constexpr int kQmfRows = 40;  // 8 history rows + up to 32 slots

// SBR internal results.
enum : int32_t {
    kSbrErrNoState = -2,
    kSbrErrChannels = -15,
    kSbrErrPayload = -17,
    kSbrErrSynthesis = -18,
    kSbrErrTimeBuffer = -19,
    kSbrErrTooMany = -20,
    kSbrErrLowRate = -21,
};

enum SbrFrameClass : uint8_t { kFixFix = 0, kFixVar = 1, kVarFix = 2, kVarVar = 3 };

struct SbrHeader {
    int32_t count;  // headers received since SBR started; 0 = none yet
    uint8_t amp_res;
    uint8_t start_freq;
    uint8_t stop_freq;
    uint8_t xover_band;
    uint8_t reserved;
    uint8_t extra1;
    uint8_t extra2;
    uint8_t freq_scale;
    uint8_t alter_scale;
    uint8_t noise_bands;
    uint8_t limiter_bands;
    uint8_t limiter_gains;
    uint8_t interpol_freq;
    uint8_t smoothing_mode;
};

struct SbrFreqTables {
    int32_t kx;
    int32_t n_master;
    int32_t n_high;
    int32_t n_low;
    int32_t n_lim;
    int32_t M;
    int32_t n_noise;
    int32_t kx_prev;
    int32_t M_prev;
    uint8_t master[49];
    uint8_t high[49];
    uint8_t low[25 + 1];
    uint8_t noise[6];
    uint8_t lim[31];  // relative to kx
    uint8_t n_patches;
    uint8_t patch_subbands[7];
    uint8_t patch_start[7];
};

struct SbrGrid {
    uint8_t frame_class;
    uint8_t amp_res;
    uint8_t pointer;
    uint8_t n_env;
    uint8_t borders[6];  // QMF slots
    uint8_t freq_res[5];
    uint8_t n_noise;
    uint8_t noise_borders[3];
    uint8_t n_env_prev;
    uint8_t n_noise_prev;
    uint8_t freq_res_prev;
};

struct SbrChannel {
    int32_t reset;
    uint8_t dir_env[kSbrMaxEnv];
    uint8_t dir_noise[kSbrMaxNoise];
    int8_t env_idx[kSbrMaxEnv][kSbrMaxBands];
    int8_t noise_idx[kSbrMaxNoise][kSbrMaxNoiseBands];
    int8_t env_prev[kSbrMaxBands];  // last envelope of the previous frame
    int8_t noise_prev[kSbrMaxNoiseBands];
    uint8_t invf_prev[kSbrMaxNoiseBands];
    uint8_t invf[kSbrMaxNoiseBands];
    uint8_t add_harmonic_flag;
    uint8_t add_harmonic[kSbrMaxBands];

    // Synthesis state.
    int32_t chirp[kSbrMaxNoiseBands];  // Q31
    uint8_t add_harmonic_flag_prev;
    uint8_t sine_prev[64];  // sinusoid present per QMF subband, previous frame
    int8_t prev_transient;  // 0: the previous frame's transient was its last envelope
    int32_t noise_index;
    int32_t phase_index;
    int32_t ring_pos;
    int32_t gain_ring[5][kSbrMaxBands];
    int32_t noise_ring[5][kSbrMaxBands];

    int32_t ana_pos;
    int32_t syn_pos;
    // On 64-byte boundaries (the state itself is placed on one), so that no
    // vector load or store of the rings and rows straddles two cache lines.
    alignas(64) int32_t ana[320];
    alignas(64) int32_t syn[1280];
    alignas(64) int32_t hist[8][128];
};

// Dequantised data of one channel of the element being processed.
struct SbrDequant {
    uint8_t env_exp[kSbrMaxEnv];
    int32_t env[kSbrMaxEnv][kSbrMaxBands];           // mantissa; energy = m * 2^(exp - 29)
    int32_t noise[kSbrMaxNoise][kSbrMaxNoiseBands];  // Q30, 2^-q
};

struct PsState;

struct SbrState {
    const vqk_adec_mem_ops* mem;
    int32_t rate_index;  // output-rate index 0..8
    SbrHeader header[kSbrChannels];
    SbrGrid grid[kSbrChannels];
    SbrFreqTables tables[kSbrChannels];
    SbrChannel ch[kSbrChannels];

    // Element being parsed.
    int32_t extra_data;
    int32_t reserved_bits;
    int32_t extended_data;
    int32_t extended_size;
    int32_t coupling;
    int32_t crc;
    SbrDequant dq[2];
    int32_t ps_found;

    // Work matrix: row r holds QMF slot r - 8 of the frame; 64 complex values.
    // Rows on 64-byte boundaries, as the rings of the channels.
    alignas(64) int32_t X[kQmfRows][128];
    alignas(64) int32_t scratch[256];
};

// --- QMF filterbanks ---
void aacdec_qmf_fft32(int32_t* buf);
// floor(sqrt(v)), exact for every 64-bit v.
uint64_t sbr_isqrt64(uint64_t v);
void aacdec_qmf_analysis(const int32_t* in, int32_t* ring, int32_t* rows, int32_t* pos, int32_t kx,
                         int32_t slots);
// row: 128 words, the complex values of subbands < bands used.
void aacdec_qmf_synthesis(const int32_t* row, int32_t* ring, int32_t* pos, int32_t bands,
                          int32_t* out);
void aacdec_qmf_copy_rows(int32_t* dst, const int32_t* src, int32_t words);

// --- bitstream and tables ---
size_t aacdec_sbr_state_size();
int32_t aacdec_sbr_init(State* s, SbrState* sbr, const vqk_adec_mem_ops* mem);
int32_t aacdec_sbr_start(State* s);
int32_t aacdec_sbr_reset_for_rate(SbrState* sbr, int32_t core_rate);
void aacdec_sbr_full_reset(SbrState* sbr);
int32_t aacdec_sbr_calc_freq_tables(const SbrHeader& h, int32_t rate_index, SbrFreqTables* out);
int32_t aacdec_sbr_parse(State* s, const SbrPayload* p, int32_t first_channel);
int32_t aacdec_sbr_parse_header(BitReader& r, SbrHeader* h);
int32_t aacdec_sbr_parse_grid(BitReader& r, SbrGrid* g, int32_t slots, int32_t amp_res);
int32_t aacdec_decode_sbr_ps_element(State* s);
uint16_t sbr_crc10(BitReader r, int64_t bits);
int32_t sbr_huff_decode(BitReader& r, int book);

// --- synthesis ---
int32_t aacdec_sbr_process(State* s, SbrPayload* p, int32_t first_channel);
void aacdec_sbr_resample(State* s, int channel);
bool aacdec_sbr_hf_available();
// High band of channel c, the index-th channel of the element starting at a.
struct DrcHandover;
int32_t aacdec_sbr_channel(State* s, int c, int a, int index, DrcHandover* drc,
                           DrcHandover* right_drc);
int32_t aacdec_ps_decode(State* s);
void aacdec_sbr_hf_generate(SbrState* sbr, const SbrGrid& g, const SbrFreqTables& t,
                            SbrChannel& ch);
void aacdec_sbr_hf_adjust(SbrState* sbr, const SbrHeader& h, const SbrGrid& g,
                          const SbrFreqTables& t, SbrChannel& ch, const SbrDequant& dq);

}  // namespace kvo::aac
