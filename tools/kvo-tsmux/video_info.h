// What kvo-tsmux needs to know of a video elementary stream before it stamps
// its pictures: the frame rate the stream declares (MPEG-2 sequence header,
// H.264 VUI timing) and whether it carries B pictures (presented out of the
// order they come, which the tool's timing cannot express).
#pragma once

#include <cstdint>
#include <vector>

namespace kvo::tools {

struct VideoInfo {
  double fps = 0;  // 0 when the stream does not say
  bool b_pictures = false;
};

VideoInfo mpeg2_video_info(const std::vector<uint8_t>& es);
VideoInfo h264_video_info(const std::vector<uint8_t>& es);

}  // namespace kvo::tools
