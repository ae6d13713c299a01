// AAC operation function of the codec table: create, decode, close, flush and
// reconfigure on a handle that lives in caller memory.
#include "codecs/aac/aac_decoder.h"
#include "codecs/codec_api.h"

namespace kvo::aac {

namespace {

// What the caller's opaque handle points to. Creation allocates it and the decoder block
// separately with the caller's functions, so both have to be freed, and it keeps a copy of those
// functions for closing. The output options fixed at creation are kept here too; decoding uses
// them to work out layout, step and route anew for each frame.
struct Handle {
    State* state;  // inside block, on the boundary aacdec_create picks
    void* block;
    void* route[8];  // output address per routing position, rebuilt each frame
    int32_t layout;  // layout code used for the output pointers
    int32_t step;
    vqk_adec_mem_ops mem;
    int32_t limit2;
    int32_t mono_to_stereo;
    int32_t upsample;
    int32_t bits;
};

// Type 5 adds SBR on top of an LC core, so the core decoder runs as LC. Unknown types are also
// tried as LC.
int32_t profile_of_object_type(int32_t ot) {
    switch (ot) {
        case 1: return kMain;
        case 2:
        case 5: return kLC;
        case 4: return kLTP;
        default: return kLC;
    }
}

// Positive codes become one general frame error and three internal codes get a public meaning. The
// rest are shifted by a fixed base, so the internal code can be recovered from the result.
int32_t map_internal(int32_t c) {
    if (c > 0) return VQK_ADEC_ERR_FRAME;
    if (c == kErrNullInstance) return VQK_ADEC_ERR_NO_INSTANCE;
    if (c == kErrNoData) return VQK_ADEC_ERR_NO_SYNC;
    if (c == kErrProfile) return VQK_ADEC_ERR_UNSUPPORTED;
    return c + VQK_ADEC_AAC_INTERNAL_BASE;
}

// Layout 10 is the code op_decode uses for mono copied to both channels, which the caller sees as
// stereo.
int32_t channel_type_of(int32_t layout) {
    switch (layout) {
        case 0: return VQK_CHTYPE_MONO;
        case 1:
        case 10: return VQK_CHTYPE_STEREO;
        case 2: return VQK_CHTYPE_DUAL_MONO;
        case 3:
        case 4:
        case 5:
        case 6:
        case 7: return layout;
        case 8: return VQK_CHTYPE_5_1;
        case 9: return VQK_CHTYPE_7_1;
        default: return VQK_CHTYPE_NONE;
    }
}

void free_all(const vqk_adec_mem_ops& mem, Handle* h, void* block) {
    if (block) mem.free(block);
    if (h) mem.free(h);
}

// Builds a decoder and fills the caller's PCM record with the expected output format. The slot is
// cleared first and set only at the very end, so after any failure it holds null.
int32_t op_create(void** slot, const vqk_adec_init_rec* in) {
    if (!slot) return VQK_ADEC_ERR_NO_INSTANCE;
    *slot = nullptr;
    // The config is optional, but without the memory functions, stream and PCM records nothing can
    // be set up.
    if (!in || !in->mem.alloc || !in->mem.free || !in->stream || !in->pcm)
        return VQK_ADEC_ERR_NO_INSTANCE;
    const vqk_adec_mem_ops& mem = in->mem;
    auto* h = static_cast<Handle*>(mem.alloc(sizeof(Handle)));
    if (!h) return VQK_ADEC_ERR_NO_INSTANCE;
    void* block = mem.alloc(aacdec_state_size());
    if (!block) {
        mem.free(h);
        return VQK_ADEC_ERR_NO_INSTANCE;
    }
    *h = Handle{};
    // The copy has to be made before aacdec_create, which gets the address of the handle's own
    // copy and not of the caller's record.
    h->mem = mem;
    State* s = aacdec_create(block, &h->mem);
    if (!s) {
        free_all(mem, h, block);
        return VQK_ADEC_ERR_NO_INSTANCE;
    }
    h->state = s;
    h->block = block;

    vqk_adec_stream_rec& st = *in->stream;
    vqk_adec_pcm_rec& pcm = *in->pcm;
    // The core rate is what the AAC core runs at; the output rate can be higher when SBR is in
    // use.
    int32_t core = st.sample_rate;
    int32_t out_rate = core;
    int32_t channels = st.channels;
    int32_t object_type;
    int32_t frame_length;
    AscInfo asc{};
    // With no config, one under 2 bytes or one that fails to parse, the caller's own fields are
    // used instead.
    if (in->config && in->config_len >= 2 &&
        aacdec_parse_asc(in->config, in->config_len, &asc) == kOk) {
        // The config wins over the stream record: with 48000 in the stream and a config of core
        // 24000 and extension 48000, the core becomes 24000 and the output 48000. If the core
        // rates agree, only a higher extension rate raises the output.
        if (asc.core_rate && asc.core_rate != core) {
            core = asc.core_rate;
            out_rate = asc.ext_rate;
        } else if (asc.ext_rate > out_rate) {
            out_rate = asc.ext_rate;
        }
        if (channels == 0) channels = asc.channels;
        frame_length = asc.frame_length;
        object_type = asc.object_type;
        // Channel configuration 0 means the layout is described by a program config element, so
        // the one from the config is kept for the decoder.
        if (asc.channel_config == 0) {
            s->last_pce = asc.pce;
            s->have_pce = 1;
        }
    } else {
        object_type = in->object_type ? in->object_type : 2;
        frame_length = st.frame_length ? st.frame_length : 1024;
        // Without a config, a type 5 rate above 24000 is taken as the output rate: 48000 gives
        // core 24000 and output 48000. A lower one is taken as the core rate: 22050 gives output
        // 44100.
        if (object_type == 5) {
            if (core > 24000) core /= 2;
            out_rate = core * 2;
        }
    }
    if (channels == 0) channels = 2;
    // This must be caught before the profile mapping, which would turn it into LC.
    if (object_type == 22) {
        free_all(mem, h, block);
        return VQK_ADEC_ERR_UNSUPPORTED;
    }
    int32_t profile = profile_of_object_type(object_type);

    aacdec_set_frame_length(s, frame_length);
    s->mono_to_stereo = in->mono_to_stereo != 0;
    s->upsample = in->upsample != 0;
    h->mono_to_stereo = s->mono_to_stereo;
    h->upsample = s->upsample;
    h->limit2 = in->limit_to_two != 0;
    // Raw framing has no headers to carry rate and channels, so the decoder must be configured
    // fully now. With other framings these are starting values.
    if (in->framing == 0) {
        FrameInfo fi{};
        fi.core_rate = core;
        fi.channels = channels;
        fi.profile = profile;
        fi.frame_length = s->frame_length;
        if (aacdec_set_raw_config(s, 0, &fi) != kOk) {
            free_all(mem, h, block);
            return VQK_ADEC_ERR_CONFIG;
        }
    } else {
        aacdec_set_framing(s, in->framing);
        s->profile = profile;
        s->sample_rate = core;
        int32_t idx = rate_index_of(core);
        if (idx >= 0) s->sampling_index = idx;
    }
    // Done after the decoder has been configured with the real channel count, so it changes only
    // what is reported to the caller.
    if (h->limit2 && channels > 2) channels = 2;
    if (s->mono_to_stereo && channels == 1) channels = 2;

    int32_t samples = s->frame_length;
    // Upsampling doubles rate and length together: 22050 with 1024 samples becomes 44100 with
    // 2048. Output above 24000 is left alone.
    if (out_rate <= 24000 && s->upsample) {
        out_rate *= 2;
        samples *= 2;
    }
    pcm.samples_per_channel = samples;
    pcm.channels = channels;
    pcm.sample_rate = out_rate;
    if (pcm.bits_per_sample != 16 && pcm.bits_per_sample != 24) pcm.bits_per_sample = 16;
    h->bits = pcm.bits_per_sample;
    if (pcm.interleave) {
        // A 24-bit sample takes a 4-byte container, so the offsets are 0, 4, 8 and so on, against
        // 0, 2, 4 for 16 bits.
        int32_t size = pcm.bits_per_sample == 24 ? 4 : 2;
        for (int k = 0; k < 8; ++k) pcm.offsets[k] = k * size;
    }

    aacdec_set_tracker_rate(s, core);
    s->drc_enable = in->drc_enable == 1;
    if (s->drc_enable) {
        s->drc_cut = in->drc_cut;
        s->drc_boost = in->drc_boost;
        s->drc_target = in->drc_target_level;
        s->drc_dvb = in->drc_dvb_compression;
    }
    aacdec_drc_settings(s, in->drc_enable, in->drc_cut, in->drc_boost, in->drc_target_level,
                        in->drc_dvb_compression);
    // A mask of 0 keeps the decoder's own setting.
    if (in->channel_skip_mask) s->skip_mask = static_cast<uint32_t>(in->channel_skip_mask);
    if (in->sbr_only_with_upsample == 1) s->sbr_only_with_upsample = 1;
    *slot = h;
    return VQK_ADEC_OK;
}

// Decodes one block: find the header, decode, describe the frame in the caller's records, then
// work out where each channel goes and write the samples.
int32_t op_decode(Handle* h, vqk_adec_stream_rec* st, vqk_adec_pcm_rec* pcm) {
    if (!h || !h->state || !st || !pcm) return VQK_ADEC_ERR_NO_INSTANCE;
    State* s = h->state;
    if (!st->data || st->bytes <= 0) return VQK_ADEC_ERR_NO_SYNC;
    int32_t rc = aacdec_find_header(s, st);
    if (rc == kOk) rc = aacdec_decode_raw_data_block(s, st);
    if (rc != kOk) {
        // An ADTS frame can hold several raw blocks. After an error the remaining ones are given
        // up, so the next call doesn't carry on inside the broken frame.
        if (s->framing == kFramingADTS) s->raw_blocks_left = 0;
        return map_internal(rc);
    }
    FrameInfo fi{};
    aacdec_get_frame_info(s, &fi);
    int32_t channels = fi.channels > 0 ? fi.channels : 1;
    pcm->sample_rate = fi.output_rate;
    pcm->channels = channels;
    // The total counts all channels together: 2048 samples in 2 channels are 1024 each. The
    // fallback to 1 above prevents a division by zero.
    pcm->samples_per_channel = fi.total_samples / channels;
    pcm->bits_per_sample = h->bits;
    st->channels = channels;

    int32_t code = s->layout_code;
    if (code == static_cast<int32_t>(0x80000000u)) return VQK_ADEC_ERR_UNSUPPORTED;
    int32_t layout = code;
    // Code 0 is mono. With parametric stereo it becomes layout 1, in the decoder state as well;
    // otherwise it is 10 when mono is copied to both sides and 0 when it stays mono.
    if (code == 0) {
        if (fi.ps_present) {
            s->layout_row = 1;
            s->layout_code = 1;
            layout = 1;
        } else {
            layout = h->mono_to_stereo ? 10 : 0;
        }
    }
    if (h->limit2 && channels > 2) layout = 1;
    h->layout = layout;

    // The number of channels the caller really gets: 6 decoded channels become 2 under the limit,
    // and mono becomes 2 when it is copied.
    int32_t delivered = channels;
    if (h->limit2 && delivered > 2) delivered = 2;
    if (code == 0 && h->mono_to_stereo) delivered = 2;
    // Distance in samples between two samples of the same channel: 1 for separate buffers, 6 for
    // interleaved 5.1 without the limit.
    int32_t step = 1;
    if (pcm->interleave) {
        if (code == 0 && !h->mono_to_stereo)
            step = 1;
        else
            step = (h->limit2 || delivered <= 2) ? 2 : delivered;
    }
    h->step = step;

    // Output address per routing position. In interleaved output an output
    // channel beyond the sample frame would write past the caller's buffer.
    for (auto& r : h->route) r = nullptr;
    int32_t container = h->bits == 24 ? 4 : 2;
    // Output channels count from 1, and a 0 in the routing table matches none. The first position
    // that names channel i gets its address, and later ones with the same number stay null.
    for (int i = 1; i <= 7; ++i) {
        for (int p = 0; p < 8; ++p) {
            if (pcm->routing[p] != i) continue;
            if (pcm->interleave) {
                if (!pcm->buffers[0] || i > step) break;
                int32_t off = pcm->offsets[i - 1];
                // With 16-bit stereo the sample frame is 2 * 2 = 4 bytes: offsets 0 and 2 fit,
                // while 4 is refused and its route stays null.
                if (off < 0 || off + container > step * container) break;
                h->route[p] = static_cast<uint8_t*>(pcm->buffers[0]) + off;
            } else {
                h->route[p] = pcm->buffers[i - 1];
            }
            break;
        }
    }
    if (aacdec_write_pcm(s, h->route, step, fi.sbr_present != 0, h->limit2 != 0, h->bits) != 0)
        return VQK_ADEC_ERR_PCM;
    // Until here this field held the decoded count; now it becomes the delivered one, while
    // st->channels keeps the decoded count.
    pcm->channels = delivered;
    pcm->channel_type = channel_type_of(layout);
    return VQK_ADEC_OK;
}

int32_t op_reconfigure(Handle* h, const uint8_t* cfg, intptr_t len) {
    if (!h || !h->state) return VQK_ADEC_ERR_NO_INSTANCE;
    // A missing or too short config means nothing to change and counts as success.
    if (!cfg || len < 2) return VQK_ADEC_OK;
    AscInfo asc{};
    if (aacdec_parse_asc(cfg, static_cast<int32_t>(len), &asc) != kOk || asc.object_type == 22)
        return VQK_ADEC_ERR_UNSUPPORTED;
    FrameInfo fi{};
    fi.core_rate = asc.core_rate;
    fi.channels = asc.channels ? asc.channels : 2;
    fi.profile = profile_of_object_type(asc.object_type);
    fi.frame_length = asc.frame_length;
    State* s = h->state;
    if (aacdec_reconfigure(s, &fi) != kOk) return VQK_ADEC_ERR_UNSUPPORTED;
    aacdec_set_raw_config(s, 0, &fi);
    aacdec_set_frame_length(s, asc.frame_length);
    if (asc.channel_config == 0) {
        s->last_pce = asc.pce;
        s->have_pce = 1;
    }
    return VQK_ADEC_OK;
}

}  // namespace

}  // namespace kvo::aac

// The single entry point of the codec. The meaning of in and out depends on the operation: create
// takes an init record, decode a stream and a PCM record, and close and flush ignore both.
extern "C" int32_t aacdec_api(int32_t op, void** handle, void* in, void* out) {
    using namespace kvo::aac;
    switch (op) {
        case VQK_ADEC_OP_CREATE:
            return op_create(handle, static_cast<const vqk_adec_init_rec*>(in));
        case VQK_ADEC_OP_DECODE:
            if (!handle) return VQK_ADEC_ERR_NO_INSTANCE;
            return op_decode(static_cast<Handle*>(*handle), static_cast<vqk_adec_stream_rec*>(in),
                             static_cast<vqk_adec_pcm_rec*>(out));
        case VQK_ADEC_OP_CLOSE: {
            if (!handle || !*handle) return VQK_ADEC_ERR_NO_INSTANCE;
            auto* h = static_cast<Handle*>(*handle);
            // The functions are copied out first because the handle that holds them is freed last.
            // The state is closed before its block goes, since it lives inside that block.
            vqk_adec_mem_ops mem = h->mem;
            aacdec_close(h->state);
            mem.free(h->block);
            mem.free(h);
            *handle = nullptr;
            return VQK_ADEC_OK;
        }
        case VQK_ADEC_OP_FLUSH:
            if (!handle || !*handle) return VQK_ADEC_ERR_NO_INSTANCE;
            aacdec_flush(static_cast<Handle*>(*handle)->state);
            return VQK_ADEC_OK;
        case VQK_ADEC_OP_RECONFIGURE:
            if (!handle || !*handle) return VQK_ADEC_ERR_NO_INSTANCE;
            // Here out is not a pointer to anything: it carries the length of the config in bytes.
            return op_reconfigure(static_cast<Handle*>(*handle), static_cast<const uint8_t*>(in),
                                  reinterpret_cast<intptr_t>(out));
        default: return VQK_ADEC_ERR_UNSUPPORTED;
    }
}
