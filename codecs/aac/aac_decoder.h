// AAC decoder instance: configuration, per-frame element data, per-channel
// spectra and overlap, tool state. The whole instance lives in one block that
// the caller's alloc callback provides; nothing in it has a constructor.
#pragma once

#include "codecs/aac/aac_bits.h"
#include "codecs/aac/aac_tables.h"
#include "codecs/aac/drc.h"
#include "codecs/aac/ps.h"
#include "codecs/aac/sbr.h"
#include "codecs/codec_api.h"

#include <cstddef>
#include <cstdint>

namespace kvo::aac {

inline constexpr int kMaxChannels = 8;
inline constexpr int kMaxElements = 16;
inline constexpr int kMaxPattern = 64;
inline constexpr int kMaxSbrPayloads = 8;
// The longest fill element: 15 + 255 - 1 bytes.
inline constexpr int kSbrPayloadBytes = 269;
inline constexpr int kMaxTnsCoefs = 60;
inline constexpr int kMaxPce = 16;

// Internal result codes.
enum : int32_t {
    kOk = 0,
    kErrNoData = -1,  // input exhausted, no sync, configuration refused
    kErrNullInstance = -2,
    kErrAdtsHeader = -3,
    kErrAdifHeader = -4,
    kErrRate = -5,
    kErrSyntax = -8,  // refused syntax
    kErrStereo = -10,
    kErrChannels = -15,
    kErrRateIndex = -22,
    kErrSbrSetup = -23,
    kErrSection = -24,
    kErrSpectral = -25,
    kErrProfile = -26,
    kErrPredictorAlloc = -27,
    kSbrAfterOther = 1,  // SBR payload after an element other than SCE/CPE
};

enum Profile : int32_t { kMain = 0, kLC = 1, kSSR = 2, kLTP = 3 };
enum Framing : int32_t { kFramingUnknown = 0, kFramingADTS = 1, kFramingADIF = 2, kFramingRaw = 4 };
enum WindowSequence : uint8_t { kOnlyLong = 0, kLongStart = 1, kEightShort = 2, kLongStop = 3 };
enum ElementId : int32_t {
    kSCE = 0,
    kCPE = 1,
    kCCE = 2,
    kLFE = 3,
    kDSE = 4,
    kPCE = 5,
    kFIL = 6,
    kEND = 7
};

struct IcsInfo {
    uint8_t reserved_bit;
    uint8_t window_sequence;
    uint8_t window_shape;
    uint8_t max_sfb;
    uint8_t scale_factor_grouping;
    uint8_t predictor_data_present;
    uint8_t predictor_reset;
    uint8_t predictor_reset_group;
    uint8_t prediction_used[41];
    uint8_t num_window_groups;
    uint8_t window_group_length[8];
};

struct LtpInfo {
    uint8_t data_present;
    uint16_t lag;
    uint8_t coef;
    uint8_t long_used[40];
};

struct PulseInfo {
    uint8_t present;
    uint8_t number;  // 1..4
    uint8_t start_sfb;
    uint8_t offset[4];
    uint8_t amp[4];
};

struct TnsFilter {
    uint8_t length;
    uint8_t order;
    uint8_t direction;
    uint8_t compress;
    uint8_t coef_start;  // index into TnsInfo::coef
};

struct TnsInfo {
    uint8_t present;
    uint8_t n_filt[8];
    uint8_t coef_res[8];  // coef_res (0 or 1) per window
    TnsFilter filt[8][3];
    int8_t coef[kMaxTnsCoefs];
};

struct ProgramConfig {
    uint8_t element_instance_tag;
    uint8_t object_type;
    uint8_t sampling_index;
    uint8_t num_front, num_side, num_back, num_lfe, num_assoc_data, num_cc;
    uint8_t mono_mixdown;  // present flag in bits 4..7, element number in bits 0..3
    uint8_t stereo_mixdown;
    uint8_t matrix_mixdown;  // present in bit 4, index in bits 1..2, pseudo surround in bit 0
    uint8_t front[15], side[15], back[15];  // is_cpe in bit 4, tag in bits 0..3
    uint8_t lfe[3];
    uint8_t data[7];
    uint8_t cc[15];
    int32_t channels;  // channel count the configuration describes
};

struct AdtsHeader {
    uint8_t id, layer, protection_absent, profile, sampling_index, private_bit, channel_config;
    uint8_t original_copy, home, copyright_id_bit, copyright_id_start;
    uint16_t frame_length, buffer_fullness;
    uint8_t raw_blocks;  // number_of_raw_data_blocks_in_frame + 1
    uint16_t crc_check;
};

struct AdifHeader {
    uint8_t copyright_id_present;
    uint8_t copyright_id[9];
    uint8_t original_copy, home, bitstream_type;
    int32_t bitrate;
    int32_t num_pce;
    int32_t buffer_fullness;
    ProgramConfig pce[kMaxPce];
};

// Result of parsing an AudioSpecificConfig.
struct AscInfo {
    int32_t object_type;
    int32_t core_rate;
    int32_t ext_rate;
    int32_t sampling_index;  // 0..14, or -1 for an explicit rate
    int32_t channels;
    int32_t channel_config;
    int32_t frame_length;
    int32_t sbr_signalled;
    ProgramConfig pce;
};

struct SbrPayload {
    int32_t kind;        // 6 fill element or implicit, 3 LFE
    int32_t element_id;  // SCE 0, CPE 1, LFE 3
    int32_t ext_type;    // 13 SBR, 14 SBR with CRC, 0 implicit
    int32_t bytes;
    int32_t first_channel;
    uint8_t payload[kSbrPayloadBytes];
    DrcHandover drc;  // dynamic-range gains for the QMF domain; kept across frames
};

struct FrameInfo {
    int32_t adif_bitrate;
    int32_t channels;
    int32_t core_rate;
    int32_t output_rate;
    int32_t bits_per_sample;
    int32_t total_samples;
    int32_t profile;
    int32_t tns_present;
    int32_t pns_present;
    int32_t framing;
    int32_t dse_bytes;
    const uint8_t* dse_data;
    int32_t frame_length;
    int32_t dse_tag;
    int32_t sbr_present;
    int32_t ps_present;
    int32_t he_level;
};

struct Channel {
    IcsInfo ics;
    LtpInfo ltp;
    PulseInfo pulse;
    TnsInfo tns;
    uint8_t sect_cb[120];
    int16_t sf[120];
    uint8_t global_gain;
    uint8_t gain_control_present;
    uint8_t pns_used;
    uint8_t is_used;
    uint8_t prev_window_shape;
};

struct ElementEntry {
    int32_t prev_id;
    int32_t id;
    int32_t first_channel;
};

// One complex FFT: size, the buffer that receives the result (set by the
// caller before every transform; also scratch) and the twiddle table.
struct aacdec_fft_rec {
    int32_t n;
    int32_t* buffer;
    const TwiddleQ15* twiddles;
};

// One MDCT size: transform length N in output samples, its FFT of N/4 points
// and the rotation table of size N.
struct aacdec_mdct_rec {
    int32_t n;
    aacdec_fft_rec* fft;
    const TwiddleQ15* rotation;
};

// A transform record followed by its FFT record.
struct MdctSlot {
    aacdec_mdct_rec mdct;
    aacdec_fft_rec fft;
};

// Filterbank record (per instance).
struct aacdec_filterbank {
    const int32_t* windows[4];  // sine long, KBD long, sine short, KBD short
    aacdec_mdct_rec* short_tx;  // N = frame length / 4
    aacdec_mdct_rec* long_tx;   // N = 2 x frame length
    int32_t* work;              // 2048 words
    int32_t prev_shape;
    int32_t window_sequence;
    int32_t shape;
    int32_t frame_length;
    MdctSlot short_slot;
    MdctSlot long_slot;
};

struct PredictorEntry {
    uint16_t r0, r1, cor0, cor1, var0, var1;
};

struct State {
    const vqk_adec_mem_ops* mem;

    // Configuration.
    int32_t framing;
    int32_t profile;
    int32_t sampling_index;
    int32_t sample_rate;
    int32_t channels;
    int32_t frame_length;
    int32_t adif_bitrate;
    int32_t raw_blocks_left;
    int32_t frames_decoded;
    int32_t upsample;
    int32_t mono_to_stereo;
    int32_t sbr_only_with_upsample;
    uint32_t skip_mask;
    int32_t drc_enable, drc_cut, drc_boost, drc_target, drc_dvb;

    // CRC.
    int32_t crc_check;
    uint16_t crc_accum;
    int32_t crc_error;

    // Rate tracker.
    int32_t rt_prev_rate;
    int32_t rt_confirmed_rate;
    int32_t rt_count;
    int32_t reported_rate;  // the frame's rate after the tracker

    // Element tracking.
    int32_t prev_element;
    int32_t cur_element;
    int32_t cur_tag;

    AdtsHeader adts;
    AdifHeader adif;
    ProgramConfig last_pce;  // the last program config element seen in the stream
    int32_t have_pce;

    // Per frame.
    int32_t frame_channels;
    ElementEntry elements[kMaxElements];
    int32_t element_count;
    int32_t pattern[kMaxPattern];
    int32_t pattern_count;
    int32_t layout_row;
    int32_t layout_code;
    int32_t skipped_channels;
    int32_t tns_present;
    int32_t pns_present;
    int32_t sbr_present;   // SBR output (twice the core rate) in this frame
    int32_t ps_present;    // parametric stereo in this frame
    int32_t sbr_payloads;  // the frame carried SBR fill payloads
    int32_t sbr_seen_prev;
    int32_t sbr_running;
    int32_t ps_frame;    // PS data parsed in this frame
    int32_t sbr_sticky;  // SBR seen in the stream so far
    int32_t ps_sticky;
    uint8_t sbr_done[kMaxChannels];  // channels the SBR stage doubled in this frame
    SbrState* sbr_state;
    PsState* ps;
    int32_t dse_bytes;
    int32_t dse_tag;
    uint8_t dse_data[512];
    int32_t sbr_count;
    SbrPayload sbr[kMaxSbrPayloads];

    // CPE stereo data.
    int32_t common_window;
    int32_t ms_mask_present;
    uint8_t ms_used[8][64];

    // Channels.
    Channel ch[kMaxChannels];
    // The sample arrays on 64-byte boundaries (the state is placed on one):
    // no vector load or store of them straddles two cache lines.
    alignas(64) int32_t spectrum[kMaxChannels][2048];
    alignas(64) int32_t overlap[kMaxChannels][1024];

    // Dynamic range control.
    DrcState drc;
    int64_t end_element_bit;  // bit position of the last END element in its block

    // Tools.
    uint32_t pns_state;
    PredictorEntry* predictor[kMaxChannels];
    int16_t ltp_history[2][4096];

    // Filterbank.
    int32_t filterbank_ready;
    aacdec_filterbank fb;
    alignas(64) int32_t fb_work[2048];
    alignas(64) int32_t scratch[2048];

    // PCM output tables.
    int32_t* pos_slots[9];
    int32_t* channel_list[8];
    int32_t channel_list_count;
    int32_t output_pattern;
    int32_t* silence;
    int32_t silence_samples;
};

// --- instance and configuration ---
size_t aacdec_state_size();
// The state is placed on the first boundary of its alignment inside the
// block (aacdec_state_size() leaves room for the step): the block, not the
// returned state, is what the caller frees.
State* aacdec_create(void* block, const vqk_adec_mem_ops* mem);
void aacdec_close(State* s);
void aacdec_flush(State* s);
int32_t aacdec_parse_asc(const uint8_t* data, int32_t len, AscInfo* out);
int32_t aacdec_set_raw_config(State* s, int reuse, const FrameInfo* info);
int32_t aacdec_reconfigure(State* s, const FrameInfo* info);
int32_t aacdec_set_frame_length(State* s, int32_t len);
void aacdec_set_tracker_rate(State* s, int32_t rate);
void aacdec_set_framing(State* s, int32_t framing);
int32_t aacdec_find_header(State* s, vqk_adec_stream_rec* stream);
void aacdec_get_frame_info(const State* s, FrameInfo* info);
int32_t aacdec_parse_adts_header(State* s, BitReader& r, int32_t available_bits);
int32_t aacdec_parse_adif_header(State* s, BitReader& r);
void aacdec_parse_pce(BitReader& r, ProgramConfig* pce);
void aacdec_rate_tracker(State* s);
int32_t aacdec_matrix_mixdown(const State* s, int32_t* index, int32_t* pseudo_surround);
int32_t rate_index_of(int32_t rate);

// --- raw data block ---
int32_t aacdec_decode_raw_data_block(State* s, vqk_adec_stream_rec* stream);
int32_t aacdec_detect_layout(State* s);
int32_t layout_code_of_row(int32_t row);
extern const int8_t kLayoutPositions[12][8];
extern const int8_t kLayoutChannels[12];

// --- spectral ---
int32_t aacdec_parse_ics_info(BitReader& r, IcsInfo* ics, int32_t rate_index, int32_t profile,
                              int32_t frame_length, LtpInfo* ltp, LtpInfo* ltp2);
// Reads one individual channel stream (global gain, ics_info unless shared,
// section data, scale factors, pulse, TNS, gain control, spectral data).
int32_t aacdec_decode_section_scalefactors(State* s, BitReader& r, int ch, bool common_window);
// Huffman-coded spectral data of a long window (window length = frame
// length, pulses applied) or of eight short windows (window length 128/120).
int32_t aacdec_spectral_huffman_long(State* s, BitReader& r, int ch, int32_t window_length);
int32_t aacdec_spectral_huffman_short(State* s, BitReader& r, int ch, int32_t window_length);
void aacdec_dequantize(State* s, int ch);
int32_t dequant_line(int32_t x, int32_t sf, bool short_window);
const int16_t* band_table(const State* s, bool short_window, int32_t* num_swb);
int huffman_decode(const uint16_t* values, const HuffInfo& info, uint32_t bits32, uint32_t* out);

// --- tools ---
int32_t aacdec_stereo(State* s, int first_ch);
void aacdec_pns(State* s, int ch, int first_ch, bool second_of_pair);
void aacdec_tns_decode(State* s, int ch);
int32_t aacdec_predict(State* s, int ch);
void aacdec_ltp_predict(State* s, int ch);
void aacdec_ltp_update(State* s, int ch);
void predictor_reset_all(PredictorEntry* p, int n);

// --- filterbank ---
// Sets the filterbank record up for the instance's frame length (first frame,
// or a reconfiguration that changes it): transform records, work area, then
// the tables. Result 0.
int32_t aacdec_filterbank_init(State* s);
// Stores the work area and selects the windows and transform sizes of the
// record's frame length.
void aacdec_filterbank_select_tables(aacdec_filterbank* fb, int32_t* work);
// Inverse MDCT of the coefficients at in, windowing and overlap-add with ov into
// out, by the window sequence and shapes set in the record (in is scratch).
void aacdec_imdct_window_overlap(aacdec_filterbank* fb, int32_t* in, int32_t* out, int32_t* ov);
// The synthesis filterbank of one decoded channel, in its channel array.
int32_t aacdec_synthesis_filterbank(State* s, int ch);
// Sets up a transform record for N (2048, 256, 1920, 240) and its FFT; an N
// that is not a multiple of 8 changes nothing, an unknown size keeps the table.
int32_t aacdec_imdct_init(aacdec_mdct_rec* mdct, int32_t n);
// Sets up an FFT record for n points (512, 480, 128, 64, 60).
int32_t aacdec_fft_init(aacdec_fft_rec* fft, int32_t n);
// Inverse MDCT of N/2 coefficients at in into N samples at out (in is scratch).
void aacdec_imdct(aacdec_mdct_rec* mdct, int32_t* in, int32_t* out);
void aacdec_imdct(int32_t n, int32_t* in, int32_t* out);
// Forward MDCT of 2048 samples (long-term prediction).
void aacdec_mdct(int32_t* in, int32_t* out);
// Inverse-direction FFT of the record's n points at scratch into its buffer;
// returns the buffer (untouched for an unsupported size).
int32_t* aacdec_fft(aacdec_fft_rec* fft, int32_t* scratch);
void aacdec_fft(int32_t n, const int32_t* src, int32_t* dst);
// Windowing and overlap-add of one channel after its transform(s): y is the
// work area, out the channel's samples, ov its overlap, wp / wc the windows of
// the previous (rising) and current (falling) shape.
void aacdec_window_only_long(const aacdec_filterbank* fb, int32_t* out, int32_t* ov,
                             const int32_t* wp, const int32_t* wc);
void aacdec_window_long_start(const aacdec_filterbank* fb, int32_t* out, int32_t* ov,
                              const int32_t* wp, const int32_t* wc);
void aacdec_window_long_stop(const aacdec_filterbank* fb, int32_t* out, int32_t* ov,
                             const int32_t* wp, const int32_t* wc);
void aacdec_window_eight_short(const aacdec_filterbank* fb, int32_t* out, int32_t* ov,
                               const int32_t* wp, const int32_t* wc);
// Forward 512-point complex FFT (inside the forward MDCT).
void aacdec_fft_forward(const int32_t* src, int32_t* dst);
// FFT stage kernels (self-sorting order): m butterflies per group, g groups,
// input x, output y, the stage's twiddle blocks tw; the last stages take the
// number of butterflies. The m5 kernel is the radix-4 stage of 5 butterflies
// per group. "fwd" kernels are of the e^(-j) direction.
void aacdec_fft_radix2_stage(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw);
void aacdec_fft_radix3_stage(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw);
void aacdec_fft_radix4_stage(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw);
void aacdec_fft_radix4_stage_m5(int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw);
void aacdec_fft_radix4_last(int g, const int32_t* x, int32_t* y);
void aacdec_fft_radix5_last(int g, const int32_t* x, int32_t* y);
void aacdec_fft_fwd_radix2_stage(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw);
void aacdec_fft_fwd_radix4_stage(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw);
void aacdec_fft_fwd_radix4_last(int g, const int32_t* x, int32_t* y);

// --- SBR stage ---
int32_t aacdec_sbr_frame(State* s, bool frame_good);
int32_t aacdec_ps_init(State* s);
int32_t aacdec_ps_parse(State* s, BitReader& r, int64_t bits);

// --- PCM ---
// One channel to PCM, every step-th output sample: core samples carry 2^14 per
// 16-bit step, SBR output 2^3; 16-bit samples saturate, 24-bit ones sit in
// 4-byte containers.
void aacdec_pcm16_from_core(const int32_t* src, int32_t n, int16_t* dst, int32_t step);
void aacdec_pcm16_from_sbr(const int32_t* src, int32_t n, int16_t* dst, int32_t step);
void aacdec_pcm24_from_core(const int32_t* src, int32_t n, int32_t* dst, int32_t step);
void aacdec_pcm24_from_sbr(const int32_t* src, int32_t n, int32_t* dst, int32_t step);
// Builds the output tables of a pattern: slot p - 1 of position p receives the
// channel array of the decoded channel there (arrays 2048 words apart from
// first_channel), or silence when the skip mask drops the position; kept
// channels also join the channel list in decoding order. Returns the list's
// length.
int32_t aacdec_map_output_channels(int32_t* first_channel, int32_t pattern, int32_t channels,
                                   int32_t* slots[9], uint32_t skip_mask, int32_t* list[8],
                                   int32_t* silence);
// Converts count channels, source i to output i (16-bit outputs as int16_t,
// otherwise 24-bit in 32-bit containers); -1 at the first null pointer.
int32_t aacdec_write_channels(void* const out[], const int32_t* const src[], int32_t n,
                              int32_t step, int32_t count, bool sbr, int32_t bits);
// Sources of a stereo down-mix: three (shared, left, right), four (shared 1,
// shared 2 or null, left, right) or five (centre, left, right, left surround,
// right surround). The writers return -1 when a needed source is missing.
struct DownmixSources {
    const int32_t* src[5];
};
int32_t aacdec_downmix3_pcm16(const DownmixSources* d, int32_t n, bool sbr, int16_t* lo,
                              int16_t* ro, int32_t step);
int32_t aacdec_downmix3_pcm24(const DownmixSources* d, int32_t n, bool sbr, int32_t* lo,
                              int32_t* ro, int32_t step);
int32_t aacdec_downmix4_pcm16(const DownmixSources* d, int32_t n, bool sbr, int16_t* lo,
                              int16_t* ro, int32_t step);
int32_t aacdec_downmix4_pcm24(const DownmixSources* d, int32_t n, bool sbr, int32_t* lo,
                              int32_t* ro, int32_t step);
int32_t aacdec_downmix5_pcm16(const DownmixSources* d, int32_t n, bool sbr, int16_t* lo,
                              int16_t* ro, int32_t step);
int32_t aacdec_downmix5_pcm24(const DownmixSources* d, int32_t n, bool sbr, int32_t* lo,
                              int32_t* ro, int32_t step);
// Matrix down-mix: matrix_mixdown_idx 0..3, surround mode 1 (plain) or 2 (pseudo surround).
int32_t aacdec_matrix_downmix_pcm16(const DownmixSources* d, int32_t idx, int32_t mode, int32_t n,
                                    bool sbr, int16_t* lo, int16_t* ro, int32_t step);
int32_t aacdec_matrix_downmix_pcm24(const DownmixSources* d, int32_t idx, int32_t mode, int32_t n,
                                    bool sbr, int32_t* lo, int32_t* ro, int32_t step);
// Writes the frame's channels as PCM (routing, down-mixes, 16/24 bits).
int32_t aacdec_write_pcm(State* s, void* const route[8], int32_t step, bool sbr, bool limit2,
                         int32_t bits);

}  // namespace kvo::aac
