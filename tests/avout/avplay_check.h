// What the kvo-avplay tests share: the head of a broadcast file, a capture of
// the frame on screen, ffmpeg's decode of the frame with a given PTS, the PSNR
// of a picture against it, and the A/V offsets kvo-avplay prints.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/avout/video/video_test_util.h"

namespace kvo::test::avplay {

// The first PACKETS TS packets of the file WHOLE, written to OUT.
inline void write_head(const std::string& whole, const std::string& out, size_t packets) {
  std::vector<uint8_t> ts = kvo::test::video::read_binary(whole);
  ts.resize(std::min<size_t>(ts.size(), 188 * packets));
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
}

// A PTS in milliseconds as ffmpeg's seconds ("1.234").
inline std::string pts_seconds(long pts_ms) {
  return std::to_string(pts_ms / 1000) + "." + std::to_string(1000 + pts_ms % 1000).substr(1);
}

// PSNR (average over R, G, B) of PICTURE, cropped to RECT ("w:h:x:y") when
// one is given, against a REFERENCE of that size; negative when ffmpeg could
// not tell.
inline double psnr(const std::string& picture, const std::string& reference,
                   const std::string& rect = "") {
  std::string text;
  if (!kvo::test::video::run("ffmpeg -nostdin -i '" + picture + "' -i '" + reference +
                                 "' -lavfi '[0]" + (rect.empty() ? "" : "crop=" + rect + ",") +
                                 "format=rgb24[a];[1]format=rgb24[b];[a][b]psnr' -f null - 2>&1",
                             &text))
    return -1;
  const size_t at = text.find("average:");
  if (at == std::string::npos) return -1;
  if (text.compare(at + 8, 3, "inf") == 0) return 1000;
  return std::stod(text.substr(at + 8));
}

// kvo-avplay --capture-at 1.5 of video PID VPID of the file TS into DEST (a
// path under ROOT): whether the capture was taken, with kvo-avplay's output in
// LOG and the PTS of the captured frame in PTS_MS.
inline bool capture_frame(const std::string& root, const std::string& vpid, const std::string& dest,
                          const std::string& ts, std::string* log, unsigned* pts_ms) {
  if (!kvo::test::video::run(std::string(KVO_BINARY_DIR) + "/tools/kvo-avplay --root '" + root +
                                 "' --vpid " + vpid + " --capture-at 1.5 " + dest + " '" + ts + "'",
                             log))
    return false;
  if (log->find("capture result 0") == std::string::npos) return false;
  const size_t at = log->find("[CAPTURE] frame ");
  if (at == std::string::npos) return false;
  unsigned sequence = 0;
  return std::sscanf(log->c_str() + at, "[CAPTURE] frame %u, PTS %u ms", &sequence, pts_ms) == 2;
}

// ffmpeg's decode of the frame at T seconds (the PTS, as pts_seconds() gives
// it) of the stream MAP ("v:0", "i:0x100") of TS, as an RGB picture OUT.
inline bool reference_frame(const std::string& ts, const std::string& map, const std::string& t,
                            const std::string& out) {
  return kvo::test::video::run(
      "ffmpeg -nostdin -v error -copyts -i '" + ts + "' -map 0:" + map +
      " -vf \"select='lt(abs(t-" + t +
      ")\\,0.015)',scale=flags=full_chroma_int+accurate_rnd,format=rgb24\" -frames:v 1 -y '" + out +
      "'");
}

// The A/V offsets kvo-avplay printed for every second in which both the
// picture and the sound moved on, and its closing count of audio frames.
struct AvLog {
  std::vector<long> offsets;
  long played = 0;
  long dropped = -1;
};

inline AvLog av_offsets(const std::string& log) {
  AvLog out;
  long last_video = -1, last_audio = -1;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    long offset, video, audio, held;
    if (std::sscanf(line.c_str(), "A/V offset %ld ms (video %ld, audio %ld)", &offset, &video,
                    &audio) == 3) {
      if (last_video >= 0 && video > last_video && audio > last_audio)
        out.offsets.push_back(offset);
      last_video = video;
      last_audio = audio;
    }
    std::sscanf(line.c_str(), "played %ld held %ld dropped %ld", &out.played, &held, &out.dropped);
  }
  return out;
}

}  // namespace kvo::test::avplay
