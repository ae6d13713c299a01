// raw_data_block: the element loop with its CRC budgets, per-element tools,
// channel layout detection, the per-channel reconstruction and the SBR payload
// list.
#include "codecs/aac/aac_decoder.h"

#include <algorithm>

namespace kvo::aac {

// Element pattern rows: element id plus one (SCE 1, CPE 2, LFE 4), five words.
namespace {
// Reads one raw data block and turns it into time samples per channel.
// aacdec_decode_raw_data_block resets the per-frame state, then aacdec_decode_elements parses
// elements until the end marker, decoding each channel's spectrum and collecting SBR payloads,
// data bytes and the CRC on the way. The sequence of elements is recorded in State and matched
// against the tables here, which gives the layout row that skipping and output mapping depend on.
// The filterbank therefore runs after the whole block is parsed, and SBR comes last.
const int8_t kRows[12][5] = {
    {1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 2, 0, 0, 0},
    {2, 1, 0, 0, 0}, {1, 2, 1, 0, 0}, {2, 2, 0, 0, 0}, {1, 2, 2, 0, 0},
    {1, 2, 2, 4, 0}, {1, 2, 2, 2, 4}, {1, 2, 2, 1, 0}, {2, 1, 2, 4, 0},
};
// Layout code of each row. Rows 8 and 11 share code 8: they hold the same channels in a different
// element order.
const int32_t kRowLayout[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 8};
}  // namespace

// Speaker position of each channel, in decoding order. Row 3 is {3, 1, 2}, so its first decoded
// channel belongs to position 3. Positions count from 1, and skip masks use bit position - 1.
const int8_t kLayoutPositions[12][8] = {
    {3},
    {1, 2},
    {1, 2},
    {3, 1, 2},
    {1, 2, 7},
    {3, 1, 2, 7},
    {1, 2, 4, 5},
    {3, 1, 2, 4, 5},
    {3, 1, 2, 4, 5, 6},
    {3, 1, 2, 4, 5, 8, 9, 6},
    {3, 1, 2, 4, 5, 7},
    {1, 2, 3, 4, 5, 6},
};
// Must equal the number of positions listed in the same row above; the zero padding there is not a
// position.
const int8_t kLayoutChannels[12] = {1, 2, 2, 3, 3, 4, 4, 5, 6, 8, 6, 6};

// An unknown row gives the most negative 32-bit value, the same marker that aacdec_detect_layout
// stores.
int32_t layout_code_of_row(int32_t row) {
    return (row >= 0 && row < 12) ? kRowLayout[row] : static_cast<int32_t>(0x80000000u);
}

// Compares the recorded pattern with each row over all five words, counting missing elements as 0.
// The padding makes the lengths match too: {1, 2} fits row 3 but not row 5, {1, 2, 1}. Without a
// match both the row and the code are set to invalid values.
int32_t aacdec_detect_layout(State* s) {
    for (int row = 0; row < 12; ++row) {
        bool match = true;
        for (int i = 0; i < 5 && match; ++i) {
            int32_t p = i < s->pattern_count ? s->pattern[i] : 0;
            if (p != kRows[row][i]) match = false;
        }
        if (match) {
            s->layout_row = row;
            s->layout_code = kRowLayout[row];
            return row;
        }
    }
    s->layout_row = -1;
    s->layout_code = static_cast<int32_t>(0x80000000u);
    return static_cast<int32_t>(0x80000000u);
}

namespace {

// With an unknown layout, or a channel beyond its row, no position can be named, so the channel
// counts as not skipped.
bool position_skipped(uint32_t mask, int row, int ch) {
    if (row < 0 || row >= 12 || ch >= kLayoutChannels[row]) return false;
    int pos = kLayoutPositions[row][ch];
    return (mask >> (pos - 1)) & 1u;
}

// Records the element for the later search in parse_fill and for layout detection. Ids are stored
// plus one in the pattern because 0 there means no element. Entries beyond either limit are
// dropped silently.
void add_element(State* s, int id, int first_channel) {
    if (s->element_count < kMaxElements) {
        s->elements[s->element_count++] = {s->prev_element, id, first_channel};
    }
    if (s->pattern_count < kMaxPattern) s->pattern[s->pattern_count++] = id + 1;
}

// Appends an SBR list entry; false when the list is full.
SbrPayload* new_sbr_entry(State* s) {
    if (s->sbr_count >= kMaxSbrPayloads) return nullptr;
    SbrPayload* e = &s->sbr[s->sbr_count];
    // The dynamic-range hand-over lives on across frames; it is reset once.
    DrcHandover keep = e->drc;
    *e = SbrPayload{};
    e->drc = keep;
    aacdec_drc_handover_reset(&e->drc);
    return e;
}

struct CrcRegion {
    bool active = false;
    int64_t budget = 0;
};

// CRC over [from, to) of the reader, limited to budget bits and padded with
// zero bits up to the budget.
void crc_region(State* s, const BitReader& r, int64_t from, int64_t to, int64_t budget, bool pad) {
    // With 100 bits and a budget of 128, the 100 bits are followed by 28 zeros when pad is set.
    // With 300 bits and a budget of 192, the first 192 count and the rest is ignored.
    int64_t len = to - from;
    int64_t n = std::min(len, budget);
    if (n > 0) s->crc_accum = crc16_bits(r, from, n, s->crc_accum);
    if (pad && len < budget) s->crc_accum = crc16_zeros(budget - len, s->crc_accum);
}

// Scale factors and the coded spectrum must be read before dequantizing, which works on what the
// parser stored for this channel.
int32_t decode_channel(State* s, BitReader& r, int ch, bool common_window) {
    int32_t rc = aacdec_decode_section_scalefactors(s, r, ch, common_window);
    if (rc) return rc;
    aacdec_dequantize(s, ch);
    return kOk;
}

// Handles one fill element: SBR data is copied into the payload list, dynamic-range data is
// scanned, and other content is skipped.
int32_t parse_fill(State* s, BitReader& r) {
    int32_t count = static_cast<int32_t>(r.read(4));
    // The value 15 announces a further byte: with 1 in it the size is 15 + 1 - 1 = 15, and with
    // 255 it is 269.
    if (count == 15) count += static_cast<int32_t>(r.read(8)) - 1;
    if (count == 0) return kOk;
    if (count == 1) {
        r.skip(8);
        return kOk;
    }
    // The type is peeked, not consumed, so the copied SBR payload still begins with it and count
    // still covers the whole element.
    int type = static_cast<int>(r.show(4));
    if (type == 13 || type == 14) {
        // SBR data belongs to the element directly before it. A second fill element in a row sees
        // a fill as its predecessor and is refused here.
        if (s->prev_element != kSCE && s->prev_element != kCPE) return kSbrAfterOther;
        int32_t first = 0;
        // Searching backwards finds the latest element with that id, and so the right first
        // channel when a frame has several pairs.
        for (int i = s->element_count - 1; i >= 0; --i) {
            if (s->elements[i].id == s->prev_element) {
                first = s->elements[i].first_channel;
                break;
            }
        }
        s->sbr_payloads = 1;
        SbrPayload* e = new_sbr_entry(s);
        if (!e) {
            // A ninth payload is refused; its element is only resampled in this frame.
            r.skip(static_cast<int64_t>(count) * 8);
            for (int i = 0; i < s->sbr_count; ++i)
                if (s->sbr[i].kind == 6 && s->sbr[i].first_channel == first) s->sbr[i].ext_type = 0;
            return kOk;
        }
        e->kind = 6;
        e->element_id = s->prev_element;
        e->ext_type = type;
        e->bytes = count;
        e->first_channel = first;
        for (int i = 0; i < count; ++i) e->payload[i] = static_cast<uint8_t>(r.read(8));
        ++s->sbr_count;
        return kOk;
    }
    if (type == 11 && s->drc_enable) {
        // dynamic_range_info: noted for the frame's dynamic-range parse; it must
        // fit its fill element, whose remaining bytes are then passed over.
        const int64_t start = r.position();
        r.skip(4);
        const int32_t used = aacdec_drc_scan_payload(&s->drc, r, 1);
        // Four bits of the element went to the type, so the scan may use at most count * 8 - 4
        // bits.
        if (used > count * 8 - 4) return kErrNoData;
        r.set_position(start + static_cast<int64_t>(count) * 8);
        return kOk;
    }
    r.skip(static_cast<int64_t>(count) * 8);
    return kOk;
}

}  // namespace

// Loops over the elements until the end marker or an error. For channel elements the order is
// header, channel streams, stereo tools, then the tools of each channel. Channels are numbered in
// the order in which they arrive.
int32_t aacdec_decode_elements(State* s, BitReader& r) {
    s->element_count = 0;
    s->dse_bytes = 0;
    s->pattern_count = 0;
    for (auto& p : s->pattern) p = 0;
    int32_t channels = 0;
    for (;;) {
        int64_t elem_start = r.position();
        // Moved along before the new id is read, so that fill and LFE handling can see which
        // element came before.
        s->prev_element = s->cur_element;
        int id = static_cast<int>(r.read(3));
        s->cur_element = id;
        s->common_window = 0;
        int64_t after_id = r.position();
        bool crc = s->crc_check != 0;
        int nch = 0;
        switch (id) {
            case kSCE:
            case kLFE:
            case kCPE: {
                // Clearing the first two channels is enough, because the LTP profile is refused
                // further down for more than two.
                s->ch[0].ltp.data_present = 0;
                s->ch[1].ltp.data_present = 0;
                s->cur_tag = static_cast<int32_t>(r.read(4));
                nch = id == kCPE ? 2 : 1;
                int first = channels;
                add_element(s, id, first);
                // An LFE has no SBR payload of its own but still gets a list entry, of kind 3,
                // once the frame has shown SBR data. If the list is full it goes without one.
                if (id == kLFE && s->sbr_count > 0) {
                    if (SbrPayload* e = new_sbr_entry(s)) {
                        e->kind = 3;
                        e->element_id = s->prev_element;
                        e->first_channel = first;
                        ++s->sbr_count;
                    }
                }
                // Checked before any channel state is touched. The caller turns this error into a
                // two-channel frame.
                if (channels + nch > kMaxChannels) {
                    s->frame_channels = channels + nch;
                    return kErrChannels;
                }
                int64_t hdr_end;
                if (id == kCPE) {
                    s->common_window = static_cast<int32_t>(r.read(1));
                    s->ms_mask_present = 0;
                    // With a common window the pair shares one ICS header, read into the first
                    // channel and copied to the second. Otherwise ms_mask_present stays 0 and each
                    // channel stream brings its own.
                    if (s->common_window) {
                        Channel& c0 = s->ch[first];
                        Channel& c1 = s->ch[first + 1];
                        if (aacdec_parse_ics_info(r, &c0.ics, s->sampling_index, s->profile,
                                                  s->frame_length, &c0.ltp, &c1.ltp))
                            return kErrSyntax;
                        s->ms_mask_present = static_cast<int32_t>(r.read(2));
                        // Just the value 1 is followed by flags, one per window group and band;
                        // for other values ms_used is left as it was.
                        if (s->ms_mask_present == 1) {
                            for (int g = 0; g < c0.ics.num_window_groups; ++g)
                                for (int b = 0; b < c0.ics.max_sfb; ++b)
                                    s->ms_used[g][b] = static_cast<uint8_t>(r.read(1));
                        }
                        c1.ics = c0.ics;
                    }
                }
                hdr_end = r.position();
                if (r.overrun()) return kErrNoData;
                // Channel streams.
                int64_t budget0 = 192 - (hdr_end - elem_start);
                if (crc) crc_region(s, r, after_id, hdr_end, hdr_end - after_id, false);
                for (int k = 0; k < nch; ++k) {
                    int ch = first + k;
                    int64_t cs = r.position();
                    if (int rc = decode_channel(s, r, ch, s->common_window != 0)) return rc;
                    if (crc) {
                        int64_t budget = k == 0 ? std::max<int64_t>(budget0, 0) : 128;
                        crc_region(s, r, cs, r.position(), budget, true);
                    }
                }
                if (id == kSCE || id == kLFE) {
                    if (s->ch[first].is_used) return kErrSyntax;  // intensity needs a pair
                }
                // Element tools.
                if (id == kCPE) {
                    // Joint stereo needs both spectra dequantized, so it waits until the loop over
                    // the channel streams is done.
                    if (aacdec_stereo(s, first)) return kErrStereo;
                }
                if (s->profile == kLTP && channels + nch > 2) return kErrSyntax;
                for (int k = 0; k < nch; ++k) {
                    int ch = first + k;
                    // Noise is filled in before prediction and TNS, so those tools work on the
                    // complete spectrum. The last argument marks the second channel of a pair.
                    aacdec_pns(s, ch, first, id == kCPE && k == 1);
                    if (s->profile == kMain) {
                        if (int rc = aacdec_predict(s, ch)) return rc;
                    }
                    if (s->profile == kLTP) aacdec_ltp_predict(s, ch);
                    aacdec_tns_decode(s, ch);
                }
                // Counted after the element has decoded completely, so a failed element does not
                // advance the channel number.
                channels += nch;
                s->frame_channels = channels;
                break;
            }
            case kCCE: return kErrSyntax;
            case kPCE: {
                if (s->prev_element != -1) return kErrSyntax;
                ProgramConfig p{};
                aacdec_parse_pce(r, &p);
                // Tested before the configuration is stored, so a truncated one does not replace
                // last_pce.
                if (r.overrun()) return kErrNoData;
                if (crc) crc_region(s, r, after_id, r.position(), r.position() - after_id, false);
                s->last_pce = p;
                s->have_pce = 1;
                break;
            }
            case kDSE: {
                int32_t tag = static_cast<int32_t>(r.read(4));
                int32_t align = static_cast<int32_t>(r.read(1));
                int32_t count = static_cast<int32_t>(r.read(8));
                // The second byte extends the length, up to 255 + 255 = 510 bytes.
                if (count == 255) count += static_cast<int32_t>(r.read(8));
                if (align) r.byte_align();
                if (s->drc_enable && count > 0) aacdec_drc_scan_payload(&s->drc, r, 2);
                for (int i = 0; i < count; ++i) s->dse_data[i] = static_cast<uint8_t>(r.read(8));
                if (r.overrun()) return kErrNoData;
                // Set after the overrun test, so dse_bytes stays 0 if the element was cut short.
                s->dse_bytes = count;
                s->dse_tag = tag;
                if (crc) crc_region(s, r, after_id, r.position(), r.position() - after_id, false);
                break;
            }
            case kFIL: {
                int32_t rc = parse_fill(s, r);
                if (rc) return rc;
                if (r.overrun()) return kErrNoData;
                break;
            }
            case kEND:
            default: {
                s->end_element_bit = elem_start;
                // Fill elements add nothing to the CRC; the channel, configuration and data
                // elements have fed it by now.
                if (crc) {
                    uint16_t expect;
                    // With one raw block the expected value comes from the ADTS header. With
                    // several, each block is followed by its own 16-bit value on a byte boundary.
                    if (s->adts.raw_blocks == 1) {
                        expect = s->adts.crc_check;
                    } else {
                        r.byte_align();
                        expect = static_cast<uint16_t>(r.read(16));
                    }
                    // A mismatch is noted but does not fail the block. The accumulator restarts at
                    // 0xFFFF for the next one.
                    if (expect != s->crc_accum) s->crc_error = 1;
                    s->crc_accum = 0xFFFF;
                }
                s->frame_channels = channels;
                return r.overrun() ? kErrNoData : kOk;
            }
        }
        if (r.overrun()) return kErrNoData;
    }
}

// Decodes one block from st and moves st past the bytes used, whether or not decoding succeeded.
// Element errors come before SBR errors in the result.
int32_t aacdec_decode_raw_data_block(State* s, vqk_adec_stream_rec* st) {
    if (!s) return kErrNullInstance;
    // Any other length is replaced by 1024, so the filterbank is set up for one of two sizes.
    if (s->frame_length != 1024 && s->frame_length != 960) s->frame_length = 1024;
    if (!s->filterbank_ready || s->fb.frame_length != s->frame_length) {
        // First frame, or a reconfiguration changed the frame length: windows and
        // transform sizes follow it, and the old overlap no longer fits.
        if (s->filterbank_ready) aacdec_flush(s);
        aacdec_filterbank_init(s);
    }
    // Cleared for every block, so that nothing from the previous frame is taken for part of this
    // one if parsing stops early.
    s->frame_channels = 0;
    s->tns_present = 0;
    s->pns_present = 0;
    s->dse_bytes = 0;
    s->sbr_count = 0;
    s->sbr_present = 0;
    s->ps_present = 0;
    s->sbr_payloads = 0;
    s->ps_frame = 0;
    s->skipped_channels = 0;

    s->drc.fill_count = 0;
    s->drc.anc_count = 0;
    BitReader r(st->data, st->bytes);
    int32_t rc = aacdec_decode_elements(s, r);
    // Too many channels is not fatal: the first two are kept and the block goes on as a
    // two-channel frame.
    if (rc == kErrChannels) {
        s->frame_channels = 2;
        rc = kOk;
    }
    // Blocks end on a byte boundary, so a block of 801 bits uses 101 bytes.
    r.byte_align();
    int64_t used = r.position() / 8;
    // A reader past the end would give a position beyond the buffer, so the whole buffer counts as
    // used instead.
    if (r.overrun()) {
        if (rc == kOk) rc = kErrNoData;
        used = st->bytes;
    }
    ++s->frames_decoded;
    st->data += used;
    st->bytes -= static_cast<int32_t>(used);

    if (rc == kOk) {
        // A block holding just fill or data elements parses without error but has no channels to
        // synthesise.
        if (s->frame_channels <= 0 || s->frame_channels > kMaxChannels) {
            rc = kErrChannels;
        } else {
            // Must come before the loop, because position_skipped needs the layout row of this
            // frame.
            aacdec_detect_layout(s);
            if (s->drc_enable) aacdec_drc_parse_frame(s);
            for (int ch = 0; ch < s->frame_channels; ++ch) {
                // A skipped channel gets no synthesis, and its stored window shape stays at that
                // of the last frame it was synthesised in.
                if (s->skip_mask && position_skipped(s->skip_mask, s->layout_row, ch)) {
                    ++s->skipped_channels;
                    continue;
                }
                Channel& c = s->ch[ch];
                if (s->drc_enable) aacdec_drc_apply(s, ch);
                // The overlap needs the shape of the previous window as well as the current one.
                // The stored shape is therefore replaced after the filterbank has run, not before.
                s->fb.prev_shape = c.prev_window_shape;
                s->fb.window_sequence = c.ics.window_sequence;
                s->fb.shape = c.ics.window_shape;
                aacdec_synthesis_filterbank(s, ch);
                c.prev_window_shape = c.ics.window_shape;
                if (s->profile == kLTP) aacdec_ltp_update(s, ch);
            }
            if (s->framing == kFramingADTS)
                aacdec_rate_tracker(s);
            else
                s->reported_rate = s->sample_rate;
        }
    }
    // Outside ADTS the rest of the buffer is discarded after an error. In ADTS the unread bytes
    // stay available to the caller.
    if (rc != kOk && s->framing != kFramingADTS) {
        st->data += st->bytes;
        st->bytes = 0;
    }
    // Runs even after a failed block, with a flag telling it so; its own result is reported only
    // if the core decoded without error.
    int32_t sbr_rc = aacdec_sbr_frame(s, rc == kOk);
    if (rc == kOk) rc = sbr_rc;
    if (st->bytes < 0) st->bytes = 0;
    return rc;
}

}  // namespace kvo::aac
