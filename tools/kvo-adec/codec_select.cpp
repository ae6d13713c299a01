#include "tools/kvo-adec/codec_select.h"

#include <iterator>

namespace {

void setup_aac(vqk_adec_init_rec&, vqk_adec_pcm_rec& pcm) {
    // Route the eight decoded positions to seven output channels in a WAV-like order:
    // front left, front right, centre, LFE is left out, surrounds, outside pair.
    pcm.routing[VQK_POS_FRONT_LEFT] = 1;
    pcm.routing[VQK_POS_FRONT_RIGHT] = 2;
    pcm.routing[VQK_POS_FRONT_CENTRE] = 3;
    pcm.routing[VQK_POS_LFE] = 4;
    pcm.routing[VQK_POS_LEFT_SURROUND] = 5;
    pcm.routing[VQK_POS_RIGHT_SURROUND] = 6;
    pcm.routing[VQK_POS_OUTSIDE_LEFT] = 7;
}
bool aac_needs_more(int32_t) { return false; }
bool never(int32_t) { return false; }

// Add a codec here: name, codec table slot, setup, need-more-data test, skipped test.
const CodecSelection kCodecs[] = {
    {"aac", VQK_ADEC_CODEC_AAC, setup_aac, aac_needs_more, never},
};

}  // namespace

const CodecSelection* find_codec(const std::string& name) {
    for (const auto& c : kCodecs)
        if (name == c.name) return &c;
    return nullptr;
}

std::string codec_names() {
    std::string s;
    for (size_t i = 0; i < std::size(kCodecs); ++i) {
        if (i) s += "|";
        s += kCodecs[i].name;
    }
    return s;
}
