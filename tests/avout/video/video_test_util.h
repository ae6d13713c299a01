// Helpers of the video tests: clips made with Debian's ffmpeg, ffmpeg's own
// per-frame MD5s, YUV4MPEG2 files, hand-made MPEG-2 sequence headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvo::test::video {

// Runs a shell command line (test fixtures only); its output as text.
bool run(const std::string& command, std::string* output = nullptr);

// Makes a clip with ffmpeg from a lavfi test source: `encode` is the encoder
// part of the command line ("-c:v mpeg2video ..."); an empty path leaves the
// output to it. False when ffmpeg fails.
bool make_clip(const std::string& path, const std::string& size, const std::string& rate,
               int frames, const std::string& encode);

// ffmpeg's decode of the file's first video stream, one MD5 per frame in
// display order.
std::vector<std::string> ffmpeg_frame_md5(const std::string& path);

// The MD5 of every frame of a YUV4MPEG2 file (4:2:0), with its size.
struct Y4m {
  int width = 0, height = 0;
  std::vector<std::string> frame_md5;
  std::vector<std::vector<uint8_t>> frames;
};
bool read_y4m(const std::string& path, Y4m* out, bool keep_frames = false);

std::string md5_hex(const uint8_t* data, size_t length);

// An MPEG-2 sequence header (with a sequence extension unless mpeg1) followed
// by a GOP header: enough for the decoder to read its sequence information.
std::vector<uint8_t> mpeg2_sequence_header(uint32_t width, uint32_t height, bool progressive = true,
                                           bool low_delay = false, bool mpeg1 = false);

std::vector<uint8_t> read_binary(const std::string& path);

}  // namespace kvo::test::video
