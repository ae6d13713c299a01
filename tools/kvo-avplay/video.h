// The video path of kvo-avplay (--vpid PID --frames OUT.y4m).
#pragma once

#include <cstdint>
#include <vector>

// Decodes the video of PID `vpid` of the transport stream through the video
// decoder component as instance `index` and writes the frames it emits to a
// YUV4MPEG2 file. 0 when frames were written.
int kvo_avplay_video(const std::vector<uint8_t>& ts, int32_t vpid, const char* frames_path, uint32_t index);
