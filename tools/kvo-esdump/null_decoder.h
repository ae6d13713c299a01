// Null decoders for the demux: components of the decoder slots (two inputs)
// that take every buffer the demux sends, read the unit through the in-band
// header and the ring registry, keep its bytes and PTS, and give the buffer
// back. They can hold a number of buffers for a while before giving them
// back, checking afterwards that the bytes under their headers did not change.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "pipeline/omx/omx_types.h"

namespace kvo::esdump {

struct Capture {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> pts_ms;
  std::vector<uint32_t> lengths;
  uint64_t bad_headers = 0;  // headers that did not resolve
};

// Per (kind 0 video / 1 audio, decoder index) capture.
Capture capture(int kind, int index);
void reset_captures();

// Holding: the first `count` buffers of each input are kept for `ms`
// milliseconds before they go back; changed bytes are counted.
void hold_buffers(uint32_t count, uint32_t ms);
// The framework time-out of null decoders made from now on (default 5000 ms).
void set_wait_timeout_ms(uint32_t ms);
uint64_t held_changed();
// Whether units are kept (bytes, PTS) or only counted; all units received.
void keep_bytes(bool keep);
uint64_t units_received();  // held units whose bytes changed while held
uint64_t held_checked();    // held units checked

OMX_ERRORTYPE null_video_decoder_ctor(OMX_HANDLETYPE handle);
OMX_ERRORTYPE null_audio_decoder_ctor(OMX_HANDLETYPE handle);

}  // namespace kvo::esdump
