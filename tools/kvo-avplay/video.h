// The video path of kvo-avplay (--vpid PID --frames OUT.y4m).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/omx/omx_types.h"

// Decodes the video of PID `vpid` of the transport stream through the video
// decoder component as instance `index` and writes the frames it emits to a
// YUV4MPEG2 file. 0 when frames were written.
int kvo_avplay_video(const std::vector<uint8_t>& ts, int32_t vpid, const char* frames_path,
                     uint32_t index);

// 1 H.264, 2 MPEG-2, 0 unknown: from the first start code of the stream.
int kvo_avplay_video_codec(const std::vector<uint8_t>& es);

// The access units of PID `vpid` as the demux delivers them to the decoder
// (its start-code parser for the stream's codec), back to back in `es`; the
// codec in *codec (as above). False when the PID holds no such video.
struct KvoVideoUnit {
  size_t offset;
  size_t length;
  int64_t pts_us;
};
bool kvo_avplay_video_units(const std::vector<uint8_t>& ts, int32_t vpid, std::vector<uint8_t>* es,
                            std::vector<KvoVideoUnit>* units, int* codec);

// --vpid without --frames: the video on the display stand-in through the
// framebuffer sink; once a second the frames shown, dropped and the PTS on
// screen; --png DIR --png-every N saves a screen snapshot every N seconds
// and one of the last frame, named by the PTS on screen; --capture-at SEC
// PATH asks for a capture.
struct VideoDisplayOptions {
  std::string png_dir;
  int png_every = 0;
  double capture_at = -1;
  std::string capture_path;
  int screen_mode = 1;
  // With audio: the ALSA sink the video sink's events are relayed to (the
  // second shown frame unmutes it, lip-sync values), start-sync on it, and a
  // call once the video is set up, with its first PTS (the caller starts the
  // clock and the audio then).
  OMX_COMPONENTTYPE* audio_sink = nullptr;
  bool start_sync = false;
  std::function<void(int64_t first_pts_ms)> on_ready;
  std::function<int()> audio_delay;                          // ms the audio device still holds
  std::function<unsigned long long()> audio_frames_written;  // PCM frames the audio sink wrote
};
int kvo_avplay_video_display(const std::vector<uint8_t>& ts, int32_t vpid, uint32_t index,
                             const VideoDisplayOptions& options);
