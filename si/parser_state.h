// Counters the section parser keeps between calls (reset for every section).
// Only the section decoder thread parses, so the state has no lock.
#pragma once

namespace kvo::si {

struct ParserState {
  int descriptor_count = 0;  // records kept by the last descriptor loop
  int stream_count = 0;      // elementary streams met in the PMT
  int audio_count = 0;
  int video_count = 0;
  int video_present = 0;
  int running_stream = 0;
};

ParserState& parser_state();

}  // namespace kvo::si
