// AAC instance set-up and stream configuration: AudioSpecificConfig, program
// config element, ADTS and ADIF headers, header detection and the rate tracker.
#include "codecs/aac/aac_decoder.h"

namespace kvo::aac {

namespace {

// The zeros hold the places of indexes without a rate. Index 15 is not looked up, because
// read_rate takes it as the escape to an explicit rate.
constexpr int32_t kAscRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// Falls back to a byte loop when mem or its memset callback is null, so an instance can be cleared
// without host callbacks.
void clear(const vqk_adec_mem_ops* mem, void* p, size_t n) {
    if (mem && mem->memset) {
        mem->memset(p, 0, n);
    } else {
        auto* b = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) b[i] = 0;
    }
}

// Index 0011 gives *index 3 and 48000. Index 1111 means the rate itself follows in 24 bits, and
// *index becomes -1 because no table entry stands for it.
int32_t read_rate(BitReader& r, int32_t* index) {
    int32_t idx = static_cast<int32_t>(r.read(4));
    if (idx == 15) {
        *index = -1;
        return static_cast<int32_t>(r.read(24));
    }
    *index = idx;
    return kAscRates[idx];
}

// Five bits hold types 0..30. The value 31 escapes to six more bits, so 31 followed by 10 gives
// type 42 and the highest result is 95.
int32_t read_object_type(BitReader& r) {
    int32_t ot = static_cast<int32_t>(r.read(5));
    if (ot == 31) ot = 32 + static_cast<int32_t>(r.read(6));
    return ot;
}

// Uses -1 for "no element yet" because 0 is a real element id (kSCE).
void reset_element_tracking(State* s) {
    s->prev_element = -1;
    s->cur_element = -1;
    s->cur_tag = -1;
}

}  // namespace

// Matches exactly, without rounding to a near rate. Only indexes 0..11 can come back; the
// configuration functions turn -1 into kErrRate.
int32_t rate_index_of(int32_t rate) {
    for (int i = 0; i < 12; ++i)
        if (QZ_sampRateTab[i] == rate) return i;
    return -1;
}

namespace {
constexpr size_t kInstanceBytes = (sizeof(State) + 15) & ~size_t{15};
// The SBR state follows the instance on the next boundary of its own
// alignment (its rows and rings on cache-line boundaries); room is left for
// the step up from wherever the caller's block starts.
// The same for the instance itself at the start of the caller's block.
constexpr size_t kSbrSlack = alignof(SbrState);
constexpr size_t kInstanceSlack = alignof(State);

// Rounds p up to a multiple of a, which must be a power of two for the mask to work: p = 70 and a
// = 64 give 133 & ~63 = 128.
uint8_t* align_up(uintptr_t p, uintptr_t a) {
    return reinterpret_cast<uint8_t*>((p + a - 1) & ~(a - 1));
}
uint8_t* sbr_place(State* s) {
    return align_up(reinterpret_cast<uintptr_t>(s) + kInstanceBytes, alignof(SbrState));
}
}  // namespace

// The address of the caller's block is unknown here, so the sum reserves the largest alignment
// step for both the instance and the SBR state.
size_t aacdec_state_size() {
    return kInstanceSlack + kInstanceBytes + kSbrSlack + aacdec_sbr_state_size() +
           aacdec_ps_state_size();
}

// The block needs aacdec_state_size() bytes. On a null result nothing has been freed here; the
// block still belongs to the caller.
State* aacdec_create(void* block, const vqk_adec_mem_ops* mem) {
    if (!block) return nullptr;
    State* s =
        reinterpret_cast<State*>(align_up(reinterpret_cast<uintptr_t>(block), alignof(State)));
    // Fields not set below start at zero. That makes framing kFramingUnknown, so
    // aacdec_find_header detects the format unless a setter chooses one first.
    clear(mem, s, sizeof(State));
    s->mem = mem;
    s->frame_length = 1024;
    s->profile = kLC;
    // Index and rate must describe the same frequency: entry 3 is 48000.
    s->sampling_index = 3;
    s->sample_rate = 48000;
    s->channels = 2;
    s->output_pattern = -1;
    s->drc_target = -1;
    s->drc.target_level = 108;
    s->drc.prog_ref_level = 108;
    for (auto& c : s->drc.ch) {
        c.bands = 1;
        c.tops[0] = 255;
    }
    reset_element_tracking(s);
    auto* sbr = reinterpret_cast<SbrState*>(sbr_place(s));
    if (aacdec_sbr_init(s, sbr, mem)) return nullptr;
    return s;
}

// Releases only the buffers hung on the instance, not the block holding it. Pointers are nulled
// after freeing, so a second call does not free them again.
void aacdec_close(State* s) {
    if (!s || !s->mem || !s->mem->free) return;
    for (auto*& p : s->predictor) {
        if (p) s->mem->free(p);
        p = nullptr;
    }
    if (s->silence) s->mem->free(s->silence);
    s->silence = nullptr;
}

// Drops what ties the next frame to the previous ones but keeps framing, rate and profile, so
// decoding can resume without new configuration.
void aacdec_flush(State* s) {
    if (!s) return;
    reset_element_tracking(s);
    // With no blocks pending, the next aacdec_find_header call in ADTS framing looks for a fresh
    // header.
    s->raw_blocks_left = 0;
    s->tns_present = 0;
    s->pns_present = 0;
    // The overlap holds the tail of the last frame, which would otherwise be added into the first
    // frame after the flush.
    clear(s->mem, s->overlap, sizeof s->overlap);
    for (auto& c : s->ch) c.prev_window_shape = 0;
}

// Reports no error itself: reads past the end yield zeros, so callers must check r.overrun()
// afterwards. The count fields are as wide as their arrays allow (4 bits for 15 entries, 3 for 7,
// 2 for 3), so the loops stay in bounds.
void aacdec_parse_pce(BitReader& r, ProgramConfig* pce) {
    ProgramConfig p{};
    p.element_instance_tag = static_cast<uint8_t>(r.read(4));
    p.object_type = static_cast<uint8_t>(r.read(2));
    p.sampling_index = static_cast<uint8_t>(r.read(4));
    p.num_front = static_cast<uint8_t>(r.read(4));
    p.num_side = static_cast<uint8_t>(r.read(4));
    p.num_back = static_cast<uint8_t>(r.read(4));
    p.num_lfe = static_cast<uint8_t>(r.read(2));
    p.num_assoc_data = static_cast<uint8_t>(r.read(3));
    p.num_cc = static_cast<uint8_t>(r.read(4));
    // Bit 4 marks the element as present, since number 0 is valid: element 5 is stored as 0x15, an
    // absent one as 0.
    if (r.bit()) p.mono_mixdown = static_cast<uint8_t>(0x10 | r.read(4));
    if (r.bit()) p.stereo_mixdown = static_cast<uint8_t>(0x10 | r.read(4));
    if (r.bit()) {
        uint32_t idx = r.read(2);
        uint32_t pseudo = r.read(1);
        // Index 2 with pseudo surround 1 gives 0x10 | 4 | 1 = 0x15, which aacdec_matrix_mixdown
        // takes apart again.
        p.matrix_mixdown = static_cast<uint8_t>(0x10 | idx << 1 | pseudo);
    }
    int32_t channels = 0;
    // A channel pair counts as two channels, a single element as one. A pair with tag 2 is stored
    // as 0x12.
    auto elements = [&](uint8_t* dst, int n) {
        for (int i = 0; i < n; ++i) {
            uint32_t is_cpe = r.read(1);
            dst[i] = static_cast<uint8_t>(is_cpe << 4 | r.read(4));
            channels += is_cpe ? 2 : 1;
        }
    };
    elements(p.front, p.num_front);
    elements(p.side, p.num_side);
    elements(p.back, p.num_back);
    for (int i = 0; i < p.num_lfe; ++i) p.lfe[i] = static_cast<uint8_t>(r.read(4));
    channels += p.num_lfe;
    for (int i = 0; i < p.num_assoc_data; ++i) p.data[i] = static_cast<uint8_t>(r.read(4));
    for (int i = 0; i < p.num_cc; ++i) p.cc[i] = static_cast<uint8_t>(r.read(5));
    // Alignment is counted from the start of the reader's data, not from the start of this
    // element.
    r.byte_align();
    uint32_t comment = r.read(8);
    r.skip(static_cast<int64_t>(comment) * 8);
    p.channels = channels;
    *pce = p;
}

// Fills a local copy and writes *out only on success, so a refused configuration leaves the
// caller's structure as it was.
int32_t aacdec_parse_asc(const uint8_t* data, int32_t len, AscInfo* out) {
    if (!data || len <= 1 || !out) return kErrNoData;
    AscInfo a{};
    BitReader r(data, len);
    a.object_type = read_object_type(r);
    int32_t idx = 0;
    a.core_rate = read_rate(r, &idx);
    a.sampling_index = idx;
    a.channel_config = static_cast<int32_t>(r.read(4));
    a.ext_rate = 0;
    bool explicit_sbr = false;
    // Type 5 wraps the real configuration: the extension rate comes next, then the object type of
    // the core coder, which replaces the 5.
    if (a.object_type == 5) {
        int32_t eidx = 0;
        a.ext_rate = read_rate(r, &eidx);
        a.object_type = read_object_type(r);
        explicit_sbr = true;
        a.sbr_signalled = 1;
    }
    // Each set bit admits one type: 1-4, 6, 7, 17 and 19-23. The comparison must come first,
    // because an escaped type can reach 95 and shift past the 32-bit width. A second type 5 is
    // refused too.
    if (a.object_type > 23 || !((0xFA00DEu >> a.object_type) & 1u)) return kErrNoData;
    a.frame_length = r.read(1) ? 960 : 1024;
    if (r.read(1)) r.skip(14);  // coreCoderDelay
    bool extension = r.read(1) != 0;
    if (a.channel_config == 0) {
        aacdec_parse_pce(r, &a.pce);
        a.channels = a.pce.channels;
    } else {
        // The range test keeps the lookup within entries 0..7; higher configurations report 0
        // channels.
        a.channels = a.channel_config <= 7 ? QZ_channelMapTab[a.channel_config] : 0;
    }
    if (a.object_type == 6 || a.object_type == 20) r.skip(3);
    if (extension) {
        if (a.object_type == 22) {
            r.skip(5 + 11);
        } else if (a.object_type == 17 || a.object_type == 19 || a.object_type == 20 ||
                   a.object_type == 23) {
            r.skip(3);
        }
        r.skip(1);
    }
    if (a.object_type == 17 || (a.object_type >= 19 && a.object_type <= 27)) {
        uint32_t ep = r.read(2);
        if (ep >= 2) return kErrNoData;
    }
    // One check covers all reads above, since the reader keeps counting past the end. It must
    // precede the optional extension, whose absence is no error.
    if (r.overrun()) return kErrNoData;
    // An SBR extension may trail the configuration. Its 11-bit sync and 5-bit object type need 16
    // bits, hence more than 15 remaining.
    if (!explicit_sbr && r.remaining() > 15) {
        if (r.show(11) == 0x2B7) {
            BitReader t = r;
            t.skip(11);
            // The order of the tests matters, as each read consumes bits. Four bits suffice for a
            // rate index; an explicit rate needs 24 more, which the overrun test below covers.
            if (read_object_type(t) == 5 && t.read(1) == 1 && t.remaining() >= 4) {
                int32_t eidx = 0;
                int32_t er = read_rate(t, &eidx);
                if (!t.overrun()) {
                    a.ext_rate = er;
                    a.sbr_signalled = 1;
                }
            }
        }
    }
    // Without an extension the output rate equals the core rate, so callers find a filled ext_rate
    // either way.
    if (!a.ext_rate) a.ext_rate = a.core_rate;
    *out = a;
    return kOk;
}

// Framing and frame length are set on every call with an instance. With reuse set or no info, the
// rest of the configuration stays; otherwise rate and profile are checked before any of it
// changes.
int32_t aacdec_set_raw_config(State* s, int reuse, const FrameInfo* info) {
    if (!s) return kErrNullInstance;
    s->framing = kFramingRaw;
    s->frame_length = (info && info->frame_length == 960) ? 960 : 1024;
    if (reuse || !info) return kOk;
    int32_t idx = rate_index_of(info->core_rate);
    if (idx < 0) return kErrRate;
    if (info->profile != kMain && info->profile != kLC && info->profile != kLTP) return kErrProfile;
    s->sampling_index = idx;
    s->sample_rate = info->core_rate;
    s->channels = info->channels;
    s->profile = info->profile;
    s->sbr_present = 0;
    s->ps_present = 0;
    reset_element_tracking(s);
    return kOk;
}

// Only tests whether the rate and profile are supported; the instance is not modified. info must
// not be null.
int32_t aacdec_reconfigure(State* s, const FrameInfo* info) {
    if (!s) return kErrNullInstance;
    if (rate_index_of(info->core_rate) < 0) return kErrRate;
    if (info->profile != kMain && info->profile != kLC && info->profile != kLTP) return kErrProfile;
    return kOk;
}

int32_t aacdec_set_frame_length(State* s, int32_t len) {
    if (!s || (len != 1024 && len != 960)) return -1;
    s->frame_length = len;
    return 0;
}

// Restarts the tracker with rate as the last one seen, but not yet confirmed.
void aacdec_set_tracker_rate(State* s, int32_t rate) {
    s->rt_prev_rate = rate;
    s->rt_confirmed_rate = 0;
    s->rt_count = 0;
}

// Raw framing is not accepted here and becomes kFramingUnknown; it is chosen through
// aacdec_set_raw_config.
void aacdec_set_framing(State* s, int32_t framing) {
    s->framing = (framing == kFramingADTS || framing == kFramingADIF) ? framing : kFramingUnknown;
}

// Collects the fields in a local header and commits them to the instance only after every check,
// so a failed attempt changes just the CRC fields. On success r stands behind the header and any
// check word.
int32_t aacdec_parse_adts_header(State* s, BitReader& r, int32_t available_bits) {
    int64_t start = r.position();
    s->crc_accum = 0xFFFF;
    s->crc_error = 0;
    AdtsHeader h{};
    if (r.read(12) != 0xFFF) return kErrAdtsHeader;
    h.id = static_cast<uint8_t>(r.read(1));
    h.layer = static_cast<uint8_t>(r.read(2));
    h.protection_absent = static_cast<uint8_t>(r.read(1));
    h.profile = static_cast<uint8_t>(r.read(2));
    h.sampling_index = static_cast<uint8_t>(r.read(4));
    h.private_bit = static_cast<uint8_t>(r.read(1));
    h.channel_config = static_cast<uint8_t>(r.read(3));
    h.original_copy = static_cast<uint8_t>(r.read(1));
    h.home = static_cast<uint8_t>(r.read(1));
    h.copyright_id_bit = static_cast<uint8_t>(r.read(1));
    h.copyright_id_start = static_cast<uint8_t>(r.read(1));
    h.frame_length = static_cast<uint16_t>(r.read(13));
    h.buffer_fullness = static_cast<uint16_t>(r.read(11));
    h.raw_blocks = static_cast<uint8_t>(r.read(2) + 1);
    if (h.layer != 0 || h.sampling_index > 11) return kErrAdtsHeader;
    // SSR has its own result code so that aacdec_find_header can step over the whole header
    // instead of one byte.
    if (h.profile == kSSR) return kErrProfile;
    int32_t crc_check = h.protection_absent == 0;
    if (crc_check) {
        // With one block the check word also covers data after the header, so nothing is compared
        // yet: crc_accum keeps the CRC of the 56 header bits.
        if (h.raw_blocks == 1) {
            h.crc_check = static_cast<uint16_t>(r.read(16));
            s->crc_accum = crc16_bits(r, start, 56, 0xFFFF);
        } else {
            // Each block after the first has a 16-bit position entry here, covered by the header
            // CRC: four blocks give 56 + 48 = 104 bits. crc16_bits works on its own copy of the
            // reader, so r must still skip the entries.
            uint16_t crc = crc16_bits(r, start, 56 + 16 * (h.raw_blocks - 1), 0xFFFF);
            r.skip(16 * (h.raw_blocks - 1));
            h.crc_check = static_cast<uint16_t>(r.read(16));
            if (crc != h.crc_check) s->crc_error = 1;
            s->crc_accum = 0xFFFF;
        }
    }
    r.byte_align();
    // Fields read past the end are zeros, so a header longer than the input is dropped before
    // anything is committed.
    if (r.position() - start > available_bits) return kErrNoData;
    s->crc_check = crc_check;
    s->adts = h;
    s->sampling_index = h.sampling_index;
    s->sample_rate = QZ_sampRateTab[h.sampling_index];
    s->channels = QZ_channelMapTab[h.channel_config];
    s->profile = h.profile;
    s->raw_blocks_left = h.raw_blocks;
    s->adif_bitrate = 0;
    s->sbr_present = 0;
    s->ps_present = 0;
    reset_element_tracking(s);
    return kOk;
}

// Parses directly into s->adif, so a failure can leave that part-filled; the active rate, channels
// and profile change only after all checks.
int32_t aacdec_parse_adif_header(State* s, BitReader& r) {
    if (r.read(32) != 0x41444946u) return kErrAdifHeader;
    AdifHeader& h = s->adif;
    h.copyright_id_present = static_cast<uint8_t>(r.read(1));
    if (h.copyright_id_present)
        for (auto& b : h.copyright_id) b = static_cast<uint8_t>(r.read(8));
    h.original_copy = static_cast<uint8_t>(r.read(1));
    h.home = static_cast<uint8_t>(r.read(1));
    h.bitstream_type = static_cast<uint8_t>(r.read(1));
    h.bitrate = static_cast<int32_t>(r.read(23));
    // The range is 1..16, which matches kMaxPce.
    h.num_pce = static_cast<int32_t>(r.read(4)) + 1;
    int32_t channels = 0;
    int32_t index = -1;
    for (int i = 0; i < h.num_pce; ++i) {
        h.buffer_fullness = h.bitstream_type == 0 ? static_cast<int32_t>(r.read(20)) : 0;
        aacdec_parse_pce(r, &h.pce[i]);
        const ProgramConfig& p = h.pce[i];
        int32_t profile = p.object_type;
        if (profile != kMain && profile != kLC && profile != kLTP) return kErrAdifHeader;
        if (p.num_cc) return kErrAdifHeader;
        // All program configs must share one sampling index, as the instance runs at a single
        // rate; -1 means none has been read yet.
        if (index >= 0 && p.sampling_index != index) return kErrAdifHeader;
        index = p.sampling_index;
        channels += p.channels;
    }
    r.byte_align();
    if (r.overrun()) return kErrNoData;
    if (index < 0 || index > 11) return kErrAdifHeader;
    s->channels = channels;
    s->sampling_index = index;
    s->sample_rate = QZ_sampRateTab[index];
    s->profile = h.pce[0].object_type;
    s->adif_bitrate = h.bitrate;
    // Kept so that aacdec_matrix_mixdown can answer from the first program config.
    s->last_pce = h.pce[0];
    s->have_pce = 1;
    s->sbr_present = 0;
    s->ps_present = 0;
    reset_element_tracking(s);
    return kOk;
}

namespace {

// Rounds up to whole bytes and never moves past the input: 57 bits consume 8 bytes.
void consume(vqk_adec_stream_rec* st, int64_t bits) {
    int64_t bytes = (bits + 7) / 8;
    if (bytes > st->bytes) bytes = st->bytes;
    st->data += bytes;
    st->bytes -= static_cast<int32_t>(bytes);
}

bool adts_sync_at(const uint8_t* p, int32_t left) {
    return left >= 2 && p[0] == 0xFF && (p[1] & 0xF0) == 0xF0;
}

}  // namespace

// On kOk the stream stands at the next raw data block, with any header consumed. Unknown framing
// is settled once, as ADIF or ADTS, and later calls follow that choice.
int32_t aacdec_find_header(State* s, vqk_adec_stream_rec* st) {
    if (!s) return kErrNullInstance;
    if (st->bytes < 1) return kErrNoData;

    // A stream declared raw may still carry ADTS headers. Before the first decoded frame, a sync
    // word followed by a valid header switches the framing.
    if (s->framing == kFramingRaw && s->frames_decoded == 0 && adts_sync_at(st->data, st->bytes)) {
        BitReader r(st->data, st->bytes);
        AdtsHeader saved = s->adts;
        int32_t keep_rate = s->sample_rate, keep_idx = s->sampling_index, keep_ch = s->channels,
                keep_prof = s->profile;
        if (aacdec_parse_adts_header(s, r, st->bytes * 8) == kOk) {
            s->framing = kFramingADTS;
            // The trial parse did not advance the stream. Clearing its block count makes the ADTS
            // branch below parse the same header again and consume it.
            s->raw_blocks_left = 0;
        } else {
            s->adts = saved;
            s->sample_rate = keep_rate;
            s->sampling_index = keep_idx;
            s->channels = keep_ch;
            s->profile = keep_prof;
        }
    }
    if (s->framing == kFramingUnknown) {
        if (st->bytes < 4) return kErrNoData;
        if (st->data[0] == 0x41 && st->data[1] == 0x44 && st->data[2] == 0x49 &&
            st->data[3] == 0x46) {
            // The ADIF header occurs once at the start; with this framing set, later calls fall
            // through to kOk without parsing.
            s->framing = kFramingADIF;
            BitReader r(st->data, st->bytes);
            int32_t rc = aacdec_parse_adif_header(s, r);
            if (rc != kOk) {
                st->bytes = 0;
                return rc;
            }
            consume(st, r.position());
            return kOk;
        }
        s->framing = kFramingADTS;
    }
    if (s->framing == kFramingADTS) {
        // The further blocks of a multi-block frame have no header of their own, so nothing is
        // consumed here.
        if (s->raw_blocks_left > 0) {
            --s->raw_blocks_left;
            reset_element_tracking(s);
            return kOk;
        }
        for (;;) {
            while (st->bytes >= 2 && !adts_sync_at(st->data, st->bytes)) {
                ++st->data;
                --st->bytes;
            }
            if (st->bytes < 2) {
                st->data += st->bytes;
                st->bytes = 0;
                return kErrNoData;
            }
            BitReader r(st->data, st->bytes);
            int32_t rc = aacdec_parse_adts_header(s, r, st->bytes * 8);
            if (rc == kOk) {
                consume(st, r.position());
                // Counts the block about to be decoded: a header announcing three blocks leaves
                // two for the next calls.
                --s->raw_blocks_left;
                return kOk;
            }
            if (rc == kErrProfile) {
                // An SSR frame: step over its header; the next call searches on.
                consume(st, 56);
                s->raw_blocks_left = 0;
                return kErrProfile;
            }
            if (rc == kErrNoData) {
                // A header cut short by the end of the input: keep the bytes.
                return kErrNoData;
            }
            // The sync pattern can occur inside audio data. Moving one byte on resumes the search
            // without missing a real header close behind.
            ++st->data;
            --st->bytes;
        }
    }
    if (s->framing == kFramingRaw) {
        s->sbr_present = 0;
        s->ps_present = 0;
        reset_element_tracking(s);
    }
    return kOk;
}

// Guards the reported rate against damaged headers. Without a CRC there is nothing to judge by,
// and the header's rate is reported as it is.
void aacdec_rate_tracker(State* s) {
    s->reported_rate = s->sample_rate;
    if (!s->crc_check) return;
    int32_t rate = s->sample_rate;
    if (rate == s->rt_prev_rate) {
        if (!s->crc_error && !s->rt_confirmed_rate) {
            ++s->rt_count;
            // Confirmation takes about a second of clean frames: at 48000 the limit is 46, so the
            // 47th match confirms the rate.
            if (s->rt_count > rate / 1024) s->rt_confirmed_rate = rate;
        }
        return;
    }
    s->rt_count = 0;
    if (s->crc_error) {
        // A new rate in a frame with a CRC error is distrusted: the confirmed rate is reported,
        // else the previous one, and the header's own only if neither exists.
        s->reported_rate = s->rt_confirmed_rate ? s->rt_confirmed_rate : s->rt_prev_rate;
        if (!s->reported_rate) s->reported_rate = rate;
    } else {
        s->rt_prev_rate = rate;
        // A clean frame at a new rate replaces the old one and withdraws its confirmation, so
        // counting starts again.
        if (s->rt_confirmed_rate && s->rt_confirmed_rate != rate) s->rt_confirmed_rate = 0;
    }
}

void aacdec_get_frame_info(const State* s, FrameInfo* info) {
    FrameInfo f{};
    if (!s) {
        *info = f;
        return;
    }
    // reported_rate is zero until the tracker has run, so the configured rate stands in.
    int32_t rate = s->reported_rate ? s->reported_rate : s->sample_rate;
    f.adif_bitrate = s->adif_bitrate;
    f.channels = s->ps_present ? 2 : s->frame_channels;
    f.core_rate = rate;
    f.output_rate = s->sbr_present ? rate * 2 : rate;
    f.bits_per_sample = 16;
    // Counts samples over all output channels. A mono 1024 frame with SBR and parametric stereo
    // gives 1024 * 2 * 2 = 4096, or 2048 for each of two channels.
    int32_t samples = s->frame_channels * s->frame_length;
    if (s->sbr_present) samples *= 2;
    if (s->ps_present) samples *= 2;
    f.total_samples = samples;
    f.profile = s->profile;
    f.tns_present = s->tns_present;
    f.pns_present = s->pns_present;
    f.framing = s->framing;
    f.dse_bytes = s->dse_bytes;
    // Points into the instance rather than at a copy, so it lasts no longer than the instance and
    // its current contents.
    f.dse_data = s->dse_data;
    f.frame_length = s->frame_length;
    f.dse_tag = s->dse_tag;
    f.sbr_present = s->sbr_present;
    f.ps_present = s->ps_present;
    f.he_level = s->ps_present ? 2 : (s->sbr_present ? 1 : 0);
    *info = f;
}

// Returns 1 and writes both outputs only if a program config with the present bit was seen;
// otherwise they stay untouched. A stored 0x15 gives index 2 and pseudo surround 1.
int32_t aacdec_matrix_mixdown(const State* s, int32_t* index, int32_t* pseudo_surround) {
    if (!s || !s->have_pce) return 0;
    uint8_t m = s->last_pce.matrix_mixdown;
    if (!(m & 0x10)) return 0;
    *index = (m >> 1) & 3;
    *pseudo_surround = m & 1;
    return 1;
}

}  // namespace kvo::aac
