#include "tools/kvo-adec/codec_select.h"

#include <iterator>

namespace {

void setup_aac(vqk_adec_init_rec&, vqk_adec_pcm_rec& pcm) {
  // One output channel per position, numbered in WAV order: front left, front
  // right, centre, LFE, surrounds, outside-front left (the last cannot be routed).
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

// MPEG audio Layers II and III: front left and right to output channels 1 and 2.
void setup_mpa(vqk_adec_init_rec&, vqk_adec_pcm_rec& pcm) {
  pcm.routing[VQK_POS_FRONT_LEFT] = 1;
  pcm.routing[VQK_POS_FRONT_RIGHT] = 2;
}
bool mp2_needs_more(int32_t r) { return r == VQK_ADEC_ERR_NEED_MORE_L2; }
bool mp2_skipped(int32_t r) { return r == VQK_ADEC_ERR_NO_SYNC; }
bool mp3_needs_more(int32_t r) { return r == VQK_ADEC_ERR_NEED_MORE_L3; }
bool mp3_skipped(int32_t r) { return r == VQK_ADEC_ERR_SKIPPED_L3; }

// Add a codec here: name, codec table slot, setup, need-more-data test, skipped test.
const CodecSelection kCodecs[] = {
    {"aac", VQK_ADEC_CODEC_AAC, setup_aac, aac_needs_more, never, true},
    {"mp2", VQK_ADEC_CODEC_MP2, setup_mpa, mp2_needs_more, mp2_skipped, false},
    {"mp3", VQK_ADEC_CODEC_MP3, setup_mpa, mp3_needs_more, mp3_skipped, false},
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
