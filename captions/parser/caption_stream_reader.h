// Caption PES data fields out of files: the back-to-back form of caption
// elementary-stream dumps, and caption PES of a transport stream. Used by the
// caption tools and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvo::captions {

struct CaptionPes {
  std::vector<uint8_t> data;  // PES data field (data_identifier first)
  int64_t pts_ms = -1;        // -1 without a PTS
};

// Splits a dump of PES data fields, each 3 bytes + header bytes + data groups
// with their sizes and CRCs. A cut last entry is dropped.
std::vector<CaptionPes> split_caption_es(const std::vector<uint8_t>& file);

struct TsCaptions {
  int pid = -1;
  int component_tag = -1;  // -1 when the PID was given and the PMT did not list it
  std::vector<CaptionPes> pes;
};

// The caption PES (stream id 0xBD) of `pid`, or of the first caption stream
// (component tags 0x30-0x37 or 0x87, else a stream with the ARIB caption data
// component) of the first PMT when pid is negative. False with a message
// when the file is not a transport stream or holds no caption stream.
bool read_caption_ts(const std::vector<uint8_t>& file, int pid, TsCaptions* out,
                     std::string* error);

bool read_file(const std::string& path, std::vector<uint8_t>* out);

}  // namespace kvo::captions
