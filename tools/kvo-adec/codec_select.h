// Codec selection of kvo-adec: one line per codec in codec_select.cpp.
#pragma once

#include "codecs/codec_api.h"
#include "codecs/output_channels.h"

#include <string>
#include <vector>

using kvo::codecs::output_channels;

struct CodecSelection {
  const char* name;     // value of --codec
  int32_t codec_index;  // slot of the codec table
  // Fills the codec's own init-record and PCM-record fields (after the common ones).
  void (*setup)(vqk_adec_init_rec& init, vqk_adec_pcm_rec& pcm);
  // True for results that mean "the bytes left do not hold a whole frame".
  bool (*needs_more)(int32_t result);
  // True for results that mean "a frame was skipped; go on" (not an error).
  bool (*skipped)(int32_t result);
  // True: planar output, interleaved by the tool in the order output_channels() gives.
  bool planar;
};

const CodecSelection* find_codec(const std::string& name);
std::string codec_names();
