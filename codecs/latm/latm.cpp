// LATM/LOAS demultiplexer: bit reader, syntax readers (AudioMuxElement,
// StreamMuxConfig, AudioSpecificConfig), ADTS detection and the frame loop.
#include "codecs/latm/latm.h"

#include <algorithm>

namespace kvo::latm {

namespace {

// Indices 13 and 14 give rate 0, which the AudioSpecificConfig reader refuses as below 8000. Index
// 15 is the escape for an explicit rate, so rate_of does not look it up here.
constexpr int32_t kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                16000, 12000, 11025, 8000,  7350,  0,     0,     0};
// Starting sizes only: latm_get_frame replaces either buffer with a larger one when a call needs
// more room.
constexpr int32_t kInitialInput = 8195;
constexpr int32_t kInitialOutput = 8192;
// Bounds where the first ADTS header may start. The second header, one frame later, may lie beyond
// it.
constexpr int32_t kDetectLimit = 1536;

// The zero fill matters: latm_create sets just the fields that start non-zero, and latm_destroy
// tells by null pointers which buffers of a half-built parser exist.
void* zalloc(const vqk_adec_mem_ops* mem, size_t n) {
    void* p = mem->alloc(n);
    if (p) mem->memset(p, 0, n);
    return p;
}

// ADTS header fields at p (at least 7 bytes); false when it is not a usable header.
struct Adts {
    // An id of 0 is MPEG-4 and 1 is MPEG-2; profile is the audio object type less one;
    // frame_length counts the header as well as the payload.
    int id, layer, protection_absent, profile, sf_index, channel_config, frame_length;
};
bool adts_at(const uint8_t* p, int64_t avail, Adts* h) {
    // The mask leaves the protection bit out of the comparison, so F0, F1, F8 and F9 pass as
    // second byte: both ids, with or without a CRC, and layer 0.
    if (avail < 7 || p[0] != 0xFF || ((p[1] & 0xFE) != 0xF0 && (p[1] & 0xFE) != 0xF8)) return false;
    h->id = (p[1] >> 3) & 1;
    h->layer = (p[1] >> 1) & 3;
    h->protection_absent = p[1] & 1;
    h->profile = p[2] >> 6;
    h->sf_index = (p[2] >> 2) & 15;
    h->channel_config = ((p[2] & 1) << 2) | (p[3] >> 6);
    // The 13-bit length spans three bytes. With low bits 0 in p[3], p[4] = 0x2E and p[5] = 0x60 it
    // is 368 + 3 = 371 bytes.
    h->frame_length = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    // The longest header is 9 bytes (7 plus a 2-byte CRC), so a length above 9 leaves at least one
    // payload byte in either form.
    if (h->layer != 0 || h->frame_length <= 9) return false;
    // Profile 1 (AAC LC) passes for both ids. Profile 3 has a meaning only in MPEG-4, hence the
    // demand for id 0.
    if (h->profile != 1 && !(h->profile == 3 && h->id == 0)) return false;
    // Leaves indices 3 to 11, that is 48000 down to 8000 Hz. The index test comes first and also
    // keeps 7350 and the zero entries out.
    if (h->sf_index >= 12 || kRates[h->sf_index] > 48000) return false;
    return true;
}

// ADTS detection: two consistent headers one frame apart. Returns 1 when
// found (*at = the first header), 0 when not, -1 when more bytes are needed.
int detect_adts(const uint8_t* p, int64_t n, int64_t* at) {
    // A lone sync pattern can occur by chance in payload bytes, so a candidate counts only when a
    // second header with the same id, profile and rate index follows exactly one frame_length
    // later.
    const int64_t limit = std::min<int64_t>(n, kDetectLimit);
    for (int64_t i = 0; i + 9 <= n && i < limit; ++i) {
        Adts a{};
        if (!adts_at(p + i, n - i, &a)) continue;
        // The second header needs 7 bytes. The search stops here instead of trying later
        // positions, so the caller can repeat it from the start with more data.
        if (i + a.frame_length + 7 > n) return -1;
        Adts b{};
        if (adts_at(p + i + a.frame_length, n - i - a.frame_length, &b) && b.id == a.id &&
            b.profile == a.profile && b.sf_index == a.sf_index) {
            *at = i;
            return 1;
        }
    }
    return 0;
}

// Reads a program config element, used when the channel configuration is 0, and returns its
// channel count or -5. The fields that do not affect the count must still be read, since what
// follows is found by position alone.
int32_t read_pce_channels(latm_bits* b) {
    latm_bits_read(b, 4);  // tag
    latm_bits_read(b, 2);  // object type
    latm_bits_read(b, 4);  // sampling index
    const int front = static_cast<int>(latm_bits_read(b, 4));
    const int side = static_cast<int>(latm_bits_read(b, 4));
    const int back = static_cast<int>(latm_bits_read(b, 4));
    const int lfe = static_cast<int>(latm_bits_read(b, 2));
    const int assoc = static_cast<int>(latm_bits_read(b, 3));
    const int cc = static_cast<int>(latm_bits_read(b, 4));
    if (front > 16 || side > 16 || back > 16) return -5;
    // Three optional mixdown fields, each behind its own presence bit: mono and stereo element
    // numbers of 4 bits, then 3 bits for the matrix.
    if (latm_bits_read(b, 1)) latm_bits_read(b, 4);
    if (latm_bits_read(b, 1)) latm_bits_read(b, 4);
    if (latm_bits_read(b, 1)) latm_bits_read(b, 3);
    int channels = 0;
    for (int i = 0; i < front + side + back; ++i) {
        // The flag marks a channel pair, which adds two channels; a single element adds one. For
        // example, one front single, one front pair, one back pair and one LFE give 1 + 2 + 2 + 1
        // = 6.
        channels += latm_bits_read(b, 1) ? 2 : 1;
        latm_bits_read(b, 4);
    }
    channels += lfe;
    // LFE and associated-data entries take 4 bits each, coupling entries 5. Of these, only the LFE
    // entries add to the channel count.
    latm_bits_skip(b, 4 * (lfe + assoc));
    latm_bits_skip(b, 5 * cc);
    latm_bits_align(b);
    // The comment text: a length byte, then that many bytes.
    latm_bits_skip(b, 8 * static_cast<int64_t>(latm_bits_read(b, 8)));
    return channels;
}

int32_t object_type(latm_bits* b) {
    int32_t ot = static_cast<int32_t>(latm_bits_read(b, 5));
    // The value 31 is an escape: six more bits are added to 32, so the extended types run from 32
    // to 95.
    if (ot == 31) ot = 32 + static_cast<int32_t>(latm_bits_read(b, 6));
    return ot;
}

int32_t rate_of(latm_bits* b, int32_t* index) {
    *index = static_cast<int32_t>(latm_bits_read(b, 4));
    // Index 15 means the rate itself follows in 24 bits. The caller still gets 15 as the index,
    // and checks the range of the rate.
    if (*index == 15) return static_cast<int32_t>(latm_bits_read(b, 24));
    return kRates[*index];
}

}  // namespace

// ---- bit reader ----

latm_bits* latm_bits_create(const vqk_adec_mem_ops* mem) {
    // A new reader is all zero, so latm_bits_eod reports the end until latm_bits_init gives it
    // data.
    return static_cast<latm_bits*>(zalloc(mem, sizeof(latm_bits)));
}
void latm_bits_destroy(latm_bits* b, const vqk_adec_mem_ops* mem) {
    if (b) mem->free(b);
}
// The reader borrows data and does not copy it, so the bytes must outlive its use. On bad
// arguments it returns -1 and leaves the reader as it was.
int32_t latm_bits_init(latm_bits* b, const uint8_t* data, int64_t bytes, int32_t bit_offset) {
    if (!b || !data || bytes < 1) return -1;
    b->start = data;
    b->size_bits = bytes * 8;
    // The offset is limited to 0..31. size_bits still counts from the first byte, while
    // latm_bits_position counts from this offset.
    b->start_bits = bit_offset & 31;
    b->pos = b->start_bits;
    b->eod = 0;
    return 0;
}
uint32_t latm_bits_peek(const latm_bits* b, int n) {
    // At most 31 bits fit in one call; asking for 32 wraps to 0 and yields 0 without moving, so
    // longer fields must be read in pieces.
    n &= 31;
    if (n == 0) return 0;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t bit = b->pos + i;
        uint32_t x = 0;
        // Bit 0 of the stream is the top bit of the first byte. For byte 0x56 (01010110) at
        // position 3, two bits read as 1 then 0, giving 2.
        if (bit < b->size_bits) x = (b->start[bit >> 3] >> (7 - (bit & 7))) & 1u;
        v = (v << 1) | x;
    }
    return v;
}
uint32_t latm_bits_read(latm_bits* b, int n) {
    uint32_t v = latm_bits_peek(b, n);
    // The position moves on even past the end. Parsers can thus read a whole run of fields and
    // test for the end once, as eod stays set until the next init.
    b->pos += n & 31;
    if (b->pos > b->size_bits) b->eod = 1;
    return v;
}
void latm_bits_skip(latm_bits* b, int64_t n) {
    if (n < 0) return;
    b->pos += n;
    if (b->pos > b->size_bits) b->eod = 1;
}
// Aligns to the byte grid of the data pointer, not to the start offset: from position 13 it skips
// 3 bits to 16, and from 16 it skips none.
void latm_bits_align(latm_bits* b) { latm_bits_skip(b, (8 - (b->pos & 7)) & 7); }
int64_t latm_bits_position(const latm_bits* b) { return b->pos - b->start_bits; }
// Goes negative once the position has run past the end.
int64_t latm_bits_left(const latm_bits* b) { return b->size_bits - b->pos; }
// Standing exactly at the end already counts, though no read has gone past it. A parser that tests
// this after its last field therefore needs at least one bit left over.
int32_t latm_bits_eod(const latm_bits* b) { return b->eod || b->pos >= b->size_bits; }
void latm_bits_clear(latm_bits* b) {
    b->start = nullptr;
    b->size_bits = b->pos = b->start_bits = 0;
    b->eod = 1;
}

// ---- syntax ----

uint32_t latm_get_value(latm_bits* b) {
    // Two bits give the byte count less one, then the bytes follow, highest first. Bits 01 with
    // bytes 0x01 and 0x2C give 300.
    const int bytes = static_cast<int>(latm_bits_read(b, 2)) + 1;
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | latm_bits_read(b, 8);
    return v;
}

// Returns the bits used, or a negative code. The rate, channel and object fields are stored only
// at the end, so a refusal leaves them as they were; explicit_sbr_count and stream_object_type may
// already have changed. A known_bits of 0 means the length is not known.
int32_t latm_parse_audio_specific_config(latm_parser* p, latm_bits* b, int64_t known_bits,
                                         int stream) {
    const int64_t start = latm_bits_position(b);
    int32_t ot = object_type(b);
    int32_t index;
    const int32_t rate = rate_of(b, &index);
    if (rate < 8000 || rate > 48000) return -2;
    const int32_t channels = static_cast<int32_t>(latm_bits_read(b, 4));
    // Explicit SBR (5) or PS (29) signalling puts the extension rate and the core object type
    // next. The extension rate is dropped, so the sample_rate kept is that of the core.
    if (ot == 5 || ot == 29) {
        int32_t ext_index;
        rate_of(b, &ext_index);
        ot = object_type(b);
        if (ot == 22) latm_bits_read(b, 4);
        // Counts explicit signals in a row, as any other configuration sets it back to 0.
        // latm_parse_audio_mux_element turns strict on once it passes 8.
        ++p->explicit_sbr_count;
    } else {
        p->explicit_sbr_count = 0;
    }
    if (stream >= 0 && stream < kMaxPrograms * kMaxLayers) p->stream_object_type[stream] = ot;
    if (ot != 2 && ot != 5) return -4;
    const int32_t flf = static_cast<int32_t>(latm_bits_read(b, 1));
    // A set flag means a 14-bit core coder delay follows.
    if (latm_bits_read(b, 1)) latm_bits_read(b, 14);
    const int32_t ext = static_cast<int32_t>(latm_bits_read(b, 1));
    int32_t pce_channels = 0;
    if (channels == 0) {
        pce_channels = read_pce_channels(b);
        if (pce_channels < 0) return -5;
    }
    if (ext && latm_bits_read(b, 1)) return -5;  // extensionFlag3
    // A backward-compatible SBR/PS signal is read over; its values are not kept.
    if (known_bits > 0 && known_bits - (latm_bits_position(b) - start) >= 16 &&
        latm_bits_peek(b, 11) == 0x2B7) {
        // The 16 bits required above cover the 11-bit marker and a 5-bit object type; the 12
        // required below cover the second marker and its flag. Without a known length this step is
        // skipped, because the next bits would belong to the enclosing syntax.
        latm_bits_read(b, 11);
        if (object_type(b) == 5 && latm_bits_read(b, 1)) {
            int32_t ext_index;
            rate_of(b, &ext_index);
            if (known_bits - (latm_bits_position(b) - start) >= 12 &&
                latm_bits_peek(b, 11) == 0x548) {
                latm_bits_read(b, 11);
                latm_bits_read(b, 1);
            }
        }
    }
    if (latm_bits_eod(b)) return -1;
    p->object_type = ot;
    p->sampling_index = index;
    p->sample_rate = rate;
    p->channel_config = channels;
    p->pce_channels = pce_channels;
    p->frame_length_flag = flf;
    return static_cast<int32_t>(latm_bits_position(b) - start);
}

// Strict mode admits a single shape: version 0, same framing, one subframe, one program, one
// layer. config_seen is set only when the whole configuration has been read, and frames that reuse
// a configuration depend on it.
int32_t latm_parse_stream_mux_config(latm_parser* p, latm_bits* b) {
    p->mux_version = static_cast<int32_t>(latm_bits_read(b, 1));
    p->mux_version_a = 0;
    if (p->mux_version) {
        if (p->strict) return -6;
        p->mux_version_a = static_cast<int32_t>(latm_bits_read(b, 1));
        if (p->mux_version_a) return -10;
        latm_get_value(b);  // taraBufferFullness
    }
    p->all_same_framing = static_cast<int32_t>(latm_bits_read(b, 1));
    // The subframe, program and layer counts are stored less one, as sent. That is why the loops
    // over them use <= and why strict mode wants them to be zero.
    p->num_subframes = static_cast<int32_t>(latm_bits_read(b, 6));
    p->num_program = static_cast<int32_t>(latm_bits_read(b, 4));
    if (p->strict && (!p->all_same_framing || p->num_subframes || p->num_program)) return -6;
    int stream = 0;
    for (int prog = 0; prog <= p->num_program; ++prog) {
        p->num_layer[prog] = static_cast<int32_t>(latm_bits_read(b, 3));
        if (p->strict && p->num_layer[prog]) return -6;
        for (int lay = 0; lay <= p->num_layer[prog]; ++lay, ++stream) {
            if (stream >= kMaxPrograms * kMaxLayers) return -6;
            p->stream_id[prog][lay] = stream;
            bool new_config = true;
            // The first stream has no reuse bit, as there is nothing before it to reuse, so it is
            // always read with a configuration of its own.
            if (prog != 0 || lay != 0) new_config = latm_bits_read(b, 1) == 0;
            if (new_config) {
                if (p->mux_version) {
                    const uint32_t asc_len = latm_get_value(b);
                    if (asc_len > static_cast<uint32_t>(latm_bits_left(b))) return -6;
                    const int64_t at = latm_bits_position(b);
                    const int32_t used = latm_parse_audio_specific_config(p, b, asc_len, stream);
                    if (used < 0) return -5;
                    if (used > static_cast<int64_t>(asc_len)) return -6;
                    // Up to 32 unread bits are tolerated inside the declared length, and the skip
                    // below steps over them. With asc_len 40 and 16 bits used, 24 are skipped;
                    // with 56 and 16, the 40 left are too many.
                    if (static_cast<int64_t>(asc_len) - used > 32) return -7;
                    latm_bits_skip(b, at + asc_len - latm_bits_position(b));
                } else if (latm_parse_audio_specific_config(p, b, 0, stream) < 0) {
                    return -5;
                }
            } else if (stream > 0) {
                p->stream_object_type[stream] = p->stream_object_type[stream - 1];
            }
            p->frame_length_type[stream] = static_cast<int32_t>(latm_bits_read(b, 3));
            if (p->frame_length_type[stream] == 0) {
                latm_bits_read(b, 8);  // latmBufferFullness
                if (!p->all_same_framing && lay > 0 &&
                    (p->stream_object_type[stream] == 6 || p->stream_object_type[stream] == 20))
                    latm_bits_read(b, 6);
            } else if (p->frame_length_type[stream] == 1) {
                if (p->strict) return -6;
                // A fixed frame size, stored as sent. latm_parse_audio_mux_element turns it into
                // (value + 20) * 8 bits, so 100 means 960 bits.
                p->frame_length[stream] = static_cast<int32_t>(latm_bits_read(b, 9));
            } else {
                return -8;
            }
        }
    }
    p->num_streams = stream;
    p->other_data_present = static_cast<int32_t>(latm_bits_read(b, 1));
    p->other_data_bits = 0;
    if (p->other_data_present) {
        if (p->mux_version) {
            p->other_data_bits = latm_get_value(b);
        } else {
            uint32_t esc;
            int guard = 0;
            // Each round is a continue bit and a byte, appended at the low end: 1, 0x01, 0, 0x10
            // gives 272. The guard ends the loop after eight rounds, whatever the data says.
            do {
                esc = latm_bits_read(b, 1);
                p->other_data_bits = (p->other_data_bits << 8) + latm_bits_read(b, 8);
            } while (esc && ++guard < 8);
        }
        if (p->other_data_bits > latm_bits_left(b)) return -9;
    }
    // The checksum is read to step over it and is not compared with anything.
    if (latm_bits_read(b, 1)) latm_bits_read(b, 8);  // crcCheckSum
    if (latm_bits_eod(b)) return -6;
    p->config_seen = 1;
    return 0;
}

int32_t latm_parse_audio_mux_element(latm_parser* p, latm_bits* b) {
    p->num_chunk = 0;
    if (p->mux_config_present) {
        if (latm_bits_read(b, 1) == 0) {
            // Once set here, strict stays on: latm_reset does not clear it.
            if (p->explicit_sbr_count > 8) p->strict = 1;
            if (latm_parse_stream_mux_config(p, b) < 0) return -1;
        } else if (!p->config_seen) {
            return -1;  // no configuration to reuse yet
        }
    } else if (!p->config_seen) {
        return -1;
    }
    if (p->mux_version_a != 0) return -4;
    if (p->num_subframes > 63) return -2;
    if (p->strict && p->num_subframes) return -2;
    // PayloadLengthInfo of the first subframe.
    int64_t bits = 0;
    if (p->all_same_framing) {
        for (int prog = 0; prog <= p->num_program; ++prog)
            for (int lay = 0; lay <= p->num_layer[prog]; ++lay) {
                const int s = p->stream_id[prog][lay];
                int32_t len = 0;
                uint32_t v;
                int guard = 0;
                // A byte of 255 means another follows, so 255, 255, 10 is 520 bytes. The guard
                // ends a run after 64 bytes, which bounds the sum at 16320.
                do {
                    v = latm_bits_read(b, 8);
                    len += static_cast<int32_t>(v);
                } while (v == 255 && ++guard < 64);
                p->slot_bytes[s] = len;
            }
    } else {
        p->num_chunk = static_cast<int32_t>(latm_bits_read(b, 4));
        for (int c = 0; c <= p->num_chunk; ++c) {
            const int s = static_cast<int>(latm_bits_read(b, 4));
            // Streams are named by 4 bits, so the number may exceed what the configuration
            // declared; it is checked before it is used as an index.
            if (s >= p->num_streams) return -3;  // names no stream of the configuration
            int32_t len = 0;
            uint32_t v;
            int guard = 0;
            do {
                v = latm_bits_read(b, 8);
                len += static_cast<int32_t>(v);
            } while (v == 255 && ++guard < 64);
            p->slot_bytes[s] = len;
            latm_bits_read(b, 1);  // AuEndFlag
        }
    }
    for (int s = 0; s < p->num_streams; ++s) {
        int64_t n;
        if (p->frame_length_type[s] == 0)
            n = static_cast<int64_t>(p->slot_bytes[s]) * 8;
        else if (p->frame_length_type[s] == 1)
            n = (static_cast<int64_t>(p->frame_length[s]) + 20) * 8;
        else
            return -3;
        // A stream without payload refuses the element.
        if (n == 0) return -3;
        bits += n;
    }
    if (latm_bits_eod(b)) return -1;
    // This is where the payload starts, counted from the reader's start. For LOAS that includes
    // the 24 bits of sync and length, which parse_header takes off again when it checks the frame
    // size.
    p->header_bits = latm_bits_position(b);
    p->payload_bits = bits;
    return 0;
}

// Reports a change only after nine good units in a row, so a header misread from damaged data does
// not count. Until then the last_ fields stay put and the difference is kept for a later call.
// They start at zero, so the first configuration is reported as a change too.
int32_t latm_check_config(latm_parser* p) {
    int32_t changed = 0;
    if ((p->object_type != p->last_object_type || p->sampling_index != p->last_sampling_index ||
         p->channel_config != p->last_channel_config ||
         p->frame_length_flag != p->last_frame_length_flag) &&
        p->good_units >= 9) {
        p->last_object_type = p->object_type;
        p->last_sampling_index = p->sampling_index;
        p->last_channel_config = p->channel_config;
        p->last_frame_length_flag = p->frame_length_flag;
        changed = 1;
    }
    p->config_changed = changed;
    return changed;
}

void latm_make_asc(latm_parser* p, const uint8_t** bytes, int32_t* length) {
    // SBR and PS are written as plain AAC LC.
    const int32_t ot = (p->object_type == 5 || p->object_type == 29) ? 2 : p->object_type;
    // Five bits of object type, four of rate index, four of channels, the frame length flag and
    // two zero bits. Type 2, index 3 and 2 channels give 0x1000 + 0x180 + 0x10 = 0x1190, bytes 11
    // 90.
    const uint32_t v = (static_cast<uint32_t>(ot & 31) << 11) |
                       (static_cast<uint32_t>(p->sampling_index & 15) << 7) |
                       (static_cast<uint32_t>(p->channel_config & 15) << 3) |
                       (static_cast<uint32_t>(p->frame_length_flag & 1) << 2);
    p->asc[0] = static_cast<uint8_t>(v >> 8);
    p->asc[1] = static_cast<uint8_t>(v);
    // Points into the parser, so the bytes last until the next call here or latm_destroy.
    if (bytes) *bytes = p->asc;
    if (length) *length = 2;
}

// ---- parser ----

void latm_destroy(latm_parser* p) {
    if (!p) return;
    // Copied out because the original lies inside the block that is freed last.
    vqk_adec_mem_ops mem = p->mem;
    if (p->bits) latm_bits_destroy(p->bits, &mem);
    if (p->in) mem.free(p->in);
    if (p->out) mem.free(p->out);
    mem.free(p);
}

void latm_reset(latm_parser* p) {
    if (!p) return;
    // Buffered input is dropped, while the mode, the learnt configuration, strict and the buffers
    // themselves are kept.
    p->in_read = p->in_end = p->in_available = 0;
    p->out_write = 0;
    p->frame_start_found = p->header_parsed = 0;
    p->good_units = 0;
    p->frame = latm_frame_info{};
}

namespace {

// Parses the header of the frame at q (avail bytes); fills the frame record.
// Returns 0, or a negative code when the header is refused.
int32_t parse_header(latm_parser* p, const uint8_t* q, int64_t avail) {
    latm_frame_info& f = p->frame;
    f = latm_frame_info{};
    if (p->mode == kAdts) {
        Adts h{};
        if (!adts_at(q, avail, &h)) return -2;
        // Without protection_absent a 2-byte CRC follows the 7 header bytes.
        const int hdr = h.protection_absent ? 7 : 9;
        if (h.frame_length <= hdr) return -2;
        f.frame_bytes = h.frame_length;
        f.payload_offset = hdr;
        f.payload_bytes = h.frame_length - hdr;
        f.protection_absent = h.protection_absent;
        f.sample_rate = kRates[h.sf_index];
        f.channel_config = h.channel_config ? h.channel_config : p->pce_channels;
        // Copied to the parser as well, so latm_make_asc and latm_check_config work for ADTS as
        // they do for LATM.
        p->sample_rate = f.sample_rate;
        p->sampling_index = h.sf_index;
        p->channel_config = f.channel_config;
        p->object_type = h.profile + 1;
        return 0;
    }
    latm_bits* b = p->bits;
    if (latm_bits_init(b, q, avail, 0)) return -1;
    int64_t base = 0;
    if (p->mode == kLoas) {
        // The 11-bit sync and 13-bit length make up the 24 bits of base.
        if (latm_bits_read(b, 11) != 0x2B7) return -1;
        p->mux_length_bytes = static_cast<int32_t>(latm_bits_read(b, 13));
        base = 24;
        // A frame that reuses a configuration not seen yet (a stream joined
        // between two configurations): a whole frame that cannot be read yet.
        if (p->mux_config_present && !p->config_seen && latm_bits_peek(b, 1) == 1) return -3;
    }
    p->saved_rate = p->sample_rate;
    p->saved_channels = p->channel_config;
    // The element may carry a new configuration and fail after it, hence the saved rate and
    // channels that are put back.
    if (latm_parse_audio_mux_element(p, b) != 0) {
        p->sample_rate = p->saved_rate;
        p->channel_config = p->saved_channels;
        return -1;
    }
    const int64_t hbits = p->header_bits;
    if (p->mode == kLoas) {
        // Header after the sync and length, and the payload, inside the frame.
        if (hbits - base + p->payload_bits > static_cast<int64_t>(p->mux_length_bytes) * 8)
            return -1;
        f.frame_bytes = p->mux_length_bytes + 3;
    } else {
        // Without a length field the frame ends with its payload, rounded up to a whole byte: 45 +
        // 800 bits make 106 bytes.
        f.frame_bytes = static_cast<int32_t>((hbits + p->payload_bits + 7) / 8);
    }
    const int64_t plen = p->payload_bits / 8;
    if (plen < 1 || plen > kMaxPayload) return -1;
    f.payload_bytes = static_cast<int32_t>(plen);
    // The payload need not start on a byte: hbits 45 gives byte 5, bit 5.
    f.payload_offset = static_cast<int32_t>(hbits / 8);
    f.payload_bit_offset = static_cast<int32_t>(hbits % 8);
    f.sample_rate = p->sample_rate;
    f.channel_config = p->channel_config ? p->channel_config : p->pce_channels;
    // The payload, and the frame, must lie within the bytes at hand; a good
    // header whose frame is not all here yet is incomplete (1).
    if ((hbits + p->payload_bits + 7) / 8 > avail || f.frame_bytes > avail) return 1;
    return 0;
}

}  // namespace

// The bytes in *units belong to the parser and last until the next call, which writes from the
// start of the buffer again or replaces it. A null parser gives -1.
int32_t latm_get_frame(latm_parser* p, const uint8_t* data, int32_t count, const uint8_t** units,
                       int32_t* length, int32_t probe) {
    if (!p) return -1;
    if (units) *units = nullptr;
    if (length) *length = 0;
    // Unusable input counts as no new bytes; what is already buffered is still parsed.
    if (count < 0 || (count > 0 && !data)) count = 0;
    // 1. Accumulate.
    const int32_t unread = p->in_end - p->in_read;
    // Unread bytes move to the front so that new ones can follow them. The ranges may overlap,
    // which is why this is a memmove.
    if (unread > 0 && p->in_read > 0)
        p->mem.memmove(p->in, p->in + p->in_read, static_cast<size_t>(unread));
    p->in_read = 0;
    p->in_end = unread;
    if (static_cast<int64_t>(unread) + count > p->in_capacity) {
        const int64_t need = static_cast<int64_t>(unread) + count;
        // Keeps the total well inside int32_t, in which the read and end positions are held. On
        // this return the new bytes have not been taken in, and the unread ones are intact.
        if (need > INT32_MAX / 2) return -2;
        auto* n = static_cast<uint8_t*>(p->mem.alloc(static_cast<size_t>(need)));
        if (!n) return -2;
        if (unread) p->mem.memcpy(n, p->in, static_cast<size_t>(unread));
        p->mem.free(p->in);
        p->in = n;
        p->in_capacity = static_cast<int32_t>(need);
    }
    if (count) p->mem.memcpy(p->in + p->in_end, data, static_cast<size_t>(count));
    p->in_end += count;
    p->in_available = p->in_end;
    // 2. Output room.
    if (p->grow_request > 0 || p->out_capacity < p->in_available) {
        // A payload is part of its frame, so an output as large as the buffered input holds
        // whatever units this call can deliver. The old contents are not copied, as output starts
        // at 0 in each call.
        const int32_t cap = std::max(p->out_capacity + p->grow_request, p->in_available);
        auto* n = static_cast<uint8_t*>(p->mem.alloc(static_cast<size_t>(cap)));
        if (!n) return -2;
        p->mem.free(p->out);
        p->out = n;
        p->out_capacity = cap;
        p->grow_request = 0;
    }
    p->out_write = 0;
    p->out_space = p->out_capacity;
    p->unit_count = 0;

    // 3. ADTS detection, once.
    if (p->detect_pending && (p->mode == kLoas || p->mode == kAdts)) {
        const int64_t avail = p->in_end - p->in_read;
        // detect_pending stays set on this return and the bytes stay buffered, so the next call
        // looks again with more data.
        if (avail < 9 && !probe) return 0;  // too few bytes to look for ADTS yet
        if (avail >= 9) {
            int64_t at = 0;
            const int r = detect_adts(p->in + p->in_read, avail, &at);
            if (r < 0 && !probe) return 0;  // the second header is not here yet
            if (r > 0) {
                p->mode = kAdts;
                // Bytes before the first header are dropped, and the frame loop starts right on
                // it.
                p->in_read += static_cast<int32_t>(at);
            }
            // A clear answer settles the mode for good; a probing call settles it even when the
            // second header is missing.
            if (r >= 0 || probe) p->detect_pending = 0;
        }
    }

    // 4. Frames.
    while (p->in_end - p->in_read > 7) {
        const uint8_t* q = p->in + p->in_read;
        const int64_t avail = p->in_end - p->in_read;
        int64_t frame_len;
        if (p->mode == kLoas) {
            // The 11-bit sync 0x2B7 seen as bytes: 0x56, then three set bits. Anything else is
            // passed over one byte at a time.
            if (!(q[0] == 0x56 && (q[1] & 0xE0) == 0xE0)) {
                ++p->in_read;
                continue;
            }
            // The length counts what follows the 3 header bytes: 56 E0 C8 is 200 + 3 = 203 bytes.
            frame_len = (((q[1] & 0x1F) << 8) | q[2]) + 3;
        } else if (p->mode == kAdts) {
            Adts h{};
            if (!adts_at(q, avail, &h)) {
                ++p->in_read;
                continue;
            }
            frame_len = h.frame_length;
        } else {
            // Bare LATM has no sync or length in front. Its size is known only after parse_header,
            // so this value does not delimit a frame.
            frame_len = 24;
        }
        // A probing call parses a header from its first bytes; otherwise a
        // sync-delimited frame must be complete.
        const bool delimited = p->mode == kLoas || p->mode == kAdts;
        // A probe wants the rate, not the payload, so 9 bytes of ADTS or 24 of LOAS are enough to
        // try, or fewer when the frame itself is shorter.
        if (delimited &&
            avail < (probe ? std::min<int64_t>(frame_len, p->mode == kAdts ? 9 : 24) : frame_len))
            break;
        // For LOAS the reader is cut at the frame's end, so a damaged header cannot read on into
        // the next frame.
        const int32_t hr =
            parse_header(p, q, std::min(avail, p->mode == kLoas ? frame_len : avail));
        if (hr == -3 && avail >= frame_len) {
            // Stepped over whole: scanning its payload for a sync finds false
            // ones, whose lengths hold the parser back for many frames.
            p->in_read += static_cast<int32_t>(frame_len);
            p->good_units = 0;
            continue;
        }
        if (hr < 0) {
            // The sync may have been a false one, so the search resumes one byte further on
            // instead of trusting its length.
            ++p->in_read;
            p->good_units = 0;
            continue;
        }
        if (hr > 0) break;  // frame not complete yet (its rate is known)
        latm_frame_info& f = p->frame;
        if (f.frame_bytes > avail) break;
        ++p->frames_parsed;
        // Payload copy.
        if (p->out_space < f.payload_bytes) {
            if (f.payload_bytes > p->out_capacity)
                p->grow_request = f.payload_bytes - p->out_capacity;
            break;
        }
        uint8_t* dst = p->out + p->out_write;
        if (f.payload_bit_offset == 0) {
            p->mem.memcpy(dst, q + f.payload_offset, static_cast<size_t>(f.payload_bytes));
        } else {
            // The payload is off the byte grid, so each output byte is put together from two input
            // bytes. At bit offset 5, these are the low 3 bits of one and the top 5 of the next.
            latm_bits_init(p->bits, q, avail, 0);
            latm_bits_skip(p->bits,
                           static_cast<int64_t>(f.payload_offset) * 8 + f.payload_bit_offset);
            for (int32_t i = 0; i < f.payload_bytes; ++i)
                dst[i] = static_cast<uint8_t>(latm_bits_read(p->bits, 8));
        }
        f.payload = dst;
        // The entries add up to out_write, so a caller can split the joined payloads by them.
        if (p->unit_count < 64)
            p->unit_len[p->unit_count++] = f.payload_bytes;
        else
            p->unit_len[63] += f.payload_bytes;
        p->out_write += f.payload_bytes;
        p->out_space -= f.payload_bytes;
        // Steps by the whole frame, not the payload, which also passes anything that follows the
        // payload inside a LOAS frame.
        p->in_read += static_cast<int32_t>(f.frame_bytes);
        ++p->access_units;
        ++p->good_units;
        if (probe && f.sample_rate) break;
    }
    if (units) *units = p->out;
    if (length) *length = p->out_write;
    return p->out_write;
}

// Returns null when an operation is missing, an allocation fails or the configuration gives no
// rate. The operations table is copied, so the caller's struct need not stay alive.
latm_parser* latm_create(const uint8_t* config, int32_t config_len, int32_t* sample_rate,
                         int32_t* channels, const vqk_adec_mem_ops* mem, int32_t mode) {
    if (!mem || !mem->alloc || !mem->free || !mem->memcpy || !mem->memset || !mem->memmove)
        return nullptr;
    auto* p = static_cast<latm_parser*>(zalloc(mem, sizeof(latm_parser)));
    if (!p) return nullptr;
    p->mem = *mem;
    p->in = static_cast<uint8_t*>(zalloc(mem, kInitialInput));
    p->out = static_cast<uint8_t*>(zalloc(mem, kInitialOutput));
    p->bits = latm_bits_create(mem);
    if (!p->in || !p->out || !p->bits) {
        latm_destroy(p);
        return nullptr;
    }
    p->in_capacity = kInitialInput;
    p->out_capacity = kInitialOutput;
    p->out_space = kInitialOutput;
    p->all_same_framing = 1;
    p->mux_config_present = 1;
    p->detect_pending = 1;
    if (mode < 0 || mode > 3) mode = kLoas;
    p->mode = mode;
    // LOAS starts strict; the other modes become strict only through repeated explicit SBR
    // signals.
    if (mode == kLoas) p->strict = 1;
    if (mode == kLatmInBand) p->detect_pending = 0;
    if (mode == kLatmOutOfBand) {
        p->detect_pending = 0;
        // Elements then carry no reuse bit and no configuration, so frames are refused until
        // config_seen has been set from the bytes given here.
        p->mux_config_present = 0;
    }
    // Without configuration bytes, or without a place for both results, the parser is returned
    // unprobed and neither result is written.
    if (!config || !sample_rate || !channels) return p;
    if (config_len <= 0) {
        latm_destroy(p);
        return nullptr;
    }
    if (mode == kLatmInBand || mode == kLatmOutOfBand) {
        latm_bits_init(p->bits, config, config_len, 0);
        int32_t rc = mode == kLatmInBand ? latm_parse_audio_mux_element(p, p->bits)
                                         : latm_parse_stream_mux_config(p, p->bits);
        // On success config_seen stays set, so later frames may reuse this configuration. The
        // bytes themselves do not enter the input buffer.
        if (rc != 0 || p->sample_rate == 0) {
            latm_destroy(p);
            return nullptr;
        }
        *sample_rate = p->sample_rate;
        *channels = p->channel_config ? p->channel_config : p->pce_channels;
        return p;
    }
    // Probe: parse frames of the first bytes until one gives the rate. Every
    // call after the first adds no bytes; the loop stops when one delivers
    // nothing new.
    int32_t rate = 0, ch = 0;
    const uint8_t* units = nullptr;
    int32_t len = 0;
    int32_t rc = latm_get_frame(p, config, config_len, &units, &len, 1);
    while (rc > 0) {
        if (p->frame.sample_rate) {
            rate = p->frame.sample_rate;
            ch = p->frame.channel_config;
            break;
        }
        rc = latm_get_frame(p, nullptr, 0, &units, &len, 1);
    }
    // The first frame may be longer than the probe bytes. Its header was still read, so the rate
    // is known although no unit was delivered.
    if (!rate && p->sample_rate) {
        rate = p->sample_rate;
        ch = p->channel_config ? p->channel_config : p->pce_channels;
    }
    if (rc < 0 || !rate) {
        latm_destroy(p);
        return nullptr;
    }
    *sample_rate = rate;
    *channels = ch;
    // The probe bytes are dropped, so the caller must pass them again to have them decoded. The
    // detected mode and configuration survive, and clearing detect_pending below keeps that mode.
    latm_reset(p);
    p->access_units = 1;
    p->detect_pending = 0;
    return p;
}

}  // namespace kvo::latm
