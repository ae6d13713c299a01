// SBR stage of a frame: when it runs, the element entry over the payload
// list, and the per-element synthesis (analysis, high band, synthesis at
// twice the core rate).
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/sbr.h"

#include <cstring>

namespace kvo::aac {

namespace {

int slots_of(const State* s) { return s->frame_length == 960 ? 30 : 32; }

// Analysis of the channel's core samples into rows 8 .. n+7 after its
// 8-row history.
void analyse(State* s, SbrChannel& ch, int32_t* buf, int kx) {
    SbrState* sbr = s->sbr_state;
    const int n = slots_of(s);
    std::memcpy(sbr->X[0], ch.hist, sizeof ch.hist);
    aacdec_qmf_analysis(buf, ch.ana, sbr->X[8], &ch.ana_pos, kx, n);
}

void save_history(State* s, SbrChannel& ch) {
    const int n = slots_of(s);
    aacdec_qmf_copy_rows(&ch.hist[0][0], s->sbr_state->X[n], 8 * 128);
}

// Resampling only: 32 analysis subbands, synthesised with the upper 32 zero.
void resample_channel(State* s, int c, DrcHandover* drc = nullptr) {
    SbrState* sbr = s->sbr_state;
    SbrChannel& ch = sbr->ch[c];
    int32_t* buf = s->spectrum[c];
    const int n = slots_of(s);
    analyse(s, ch, buf, 32);
    for (int l = 0; l < n; ++l) {
        aacdec_drc_apply_qmf_slot(drc, sbr->X[l + 2], l, n);
        aacdec_qmf_synthesis(sbr->X[l + 2], ch.syn, &ch.syn_pos, 32, buf + 64 * l);
    }
    save_history(s, ch);
    s->sbr_done[c] = 1;
}

}  // namespace

int32_t aacdec_sbr_process(State* s, SbrPayload* p, int32_t a) {
    if (!s || !s->sbr_state) return kSbrErrNoState;
    SbrState* sbr = s->sbr_state;
    int nch;
    bool resample = false;
    if (p->kind == 3) {
        nch = 1;
        resample = true;
    } else if (p->element_id == kSCE) {
        nch = 1;
    } else if (p->element_id == kCPE) {
        nch = 2;
    } else {
        return 0;
    }
    if (p->ext_type != 13 && p->ext_type != 14) resample = true;
    if (a < 0 || a + nch > kSbrChannels) return kSbrErrTooMany;
    if (sbr->header[a].count == 0) resample = true;
    if (s->sbr_only_with_upsample && s->upsample) resample = true;
    if (s->ps_present && a != 0) return kSbrErrTooMany;
    // The second channel of a pair, and the stereo right channel, work on a
    // private copy of the element's dynamic-range hand-over.
    DrcHandover copy = p->drc;
    for (int k = 0; k < nch; ++k) {
        const int c = a + k;
        if (c >= s->frame_channels && p->kind != 3) break;
        DrcHandover* drc = k == 0 ? &p->drc : &copy;
        if (resample || !aacdec_sbr_hf_available()) {
            resample_channel(s, c, drc);
            continue;
        }
        int32_t rc = aacdec_sbr_channel(s, c, a, k, drc, &copy);
        if (rc) return rc;
    }
    aacdec_drc_next_frame(&p->drc);
    if (!resample) {
        sbr->tables[a].kx_prev = sbr->tables[a].kx;
        sbr->tables[a].M_prev = sbr->tables[a].M;
    }
    return 0;
}

int32_t aacdec_decode_sbr_ps_element(State* s) {
    int32_t rc = 0;
    for (int i = 0; i < s->sbr_count; ++i) {
        SbrPayload* p = &s->sbr[i];
        int nch;
        if (p->kind == 3)
            nch = 1;
        else if (p->element_id == kSCE)
            nch = 1;
        else if (p->element_id == kCPE)
            nch = 2;
        else
            return kSbrErrPayload;
        const int a = p->first_channel;
        if (a + nch > kSbrChannels) return kSbrErrTooMany;
        rc = aacdec_sbr_parse(s, p, a);
        if (rc) return rc;
        s->sbr_present = 1;
        s->sbr_sticky = 1;
        if (s->ps_frame) {
            s->ps_present = 1;
            s->ps_sticky = 1;
            if (int prc = aacdec_ps_decode(s)) return prc;
        }
        if (s->sbr_only_with_upsample && s->upsample) {
            s->ps_present = 0;
            s->ps_frame = 0;
            s->ps_sticky = 0;
        }
        bool skipped = false;
        if (s->skip_mask && s->layout_row >= 0 && s->layout_row < 12 &&
            a < kLayoutChannels[s->layout_row]) {
            int pos = kLayoutPositions[s->layout_row][a];
            skipped = (s->skip_mask >> (pos - 1)) & 1u;
        }
        if (!skipped && aacdec_sbr_process(s, p, a)) return kSbrErrSynthesis;
    }
    // Parametric stereo makes two channels of one: a frame of more than one
    // channel with it is broken (and would be reported as twice its samples).
    if (s->ps_present && s->frame_channels > 1) return kSbrErrChannels;
    return 0;
}

int32_t aacdec_sbr_frame(State* s, bool good) {
    const bool payloads = s->sbr_payloads != 0;
    int32_t rc = 0;
    s->sbr_present = 0;
    s->ps_present = 0;
    std::memset(s->sbr_done, 0, sizeof s->sbr_done);
    if (s->sample_rate <= 24000 && s->sbr_state) {
        bool implicit = false;
        if (s->upsample && !payloads) {
            implicit = true;
            s->sbr_count = 0;
            for (int i = 0; i < s->element_count && s->sbr_count < kMaxSbrPayloads; ++i) {
                const ElementEntry& e = s->elements[i];
                SbrPayload& p = s->sbr[s->sbr_count++];
                DrcHandover keep = p.drc;
                p = SbrPayload{};
                p.drc = keep;
                aacdec_drc_handover_reset(&p.drc);
                p.kind = e.id == kLFE ? 3 : 6;
                p.element_id = e.id == kLFE ? e.prev_id : e.id;
                p.ext_type = 0;
                p.first_channel = e.first_channel;
            }
        }
        const bool changed = payloads != (s->sbr_seen_prev != 0);
        if ((!s->sbr_running && ((good && payloads) || implicit)) || changed) aacdec_sbr_start(s);
        if (s->sbr_only_with_upsample && !s->upsample) s->sbr_running = 0;
        if (s->sbr_running && good && s->sbr_count > 0) {
            rc = aacdec_decode_sbr_ps_element(s);
            if (rc == 0 && s->sbr_present) {
                // Every kept channel of a doubled frame is doubled: a channel no
                // payload covered (a refused one, say) is resampled.
                for (int c = 0; c < s->frame_channels && c < kMaxChannels; ++c) {
                    if (s->sbr_done[c]) continue;
                    if (s->skip_mask && s->layout_row >= 0 && s->layout_row < 12 &&
                        c < kLayoutChannels[s->layout_row] &&
                        ((s->skip_mask >> (kLayoutPositions[s->layout_row][c] - 1)) & 1u))
                        continue;
                    if (s->ps_present && c == 1) continue;
                    aacdec_sbr_resample(s, c);
                }
            }
        }
    }
    s->sbr_seen_prev = payloads;
    return rc;
}

void aacdec_sbr_resample(State* s, int c) { resample_channel(s, c); }

}  // namespace kvo::aac
