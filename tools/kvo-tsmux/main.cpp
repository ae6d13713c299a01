// kvo-tsmux: muxes elementary streams into a transport stream through the
// muxer API, for tests and by hand.
//
//   kvo-tsmux OUT.ts --video h264|mpeg2 V.es --audio aac A.adts
//             [--duration S] [--fps F]
//
// Video is a raw H.264 (Annex B) or MPEG-2 video stream without B-frames
// (units are presented in the order they come; a stream with B pictures is
// refused); audio is AAC in ADTS frames. The frame rate is the one the stream
// declares (MPEG-2 sequence header, H.264 VUI timing), else --fps, else 29.97.
// One program: PMT on PID 0x100, video on 1010 (carrying the PCR), audio on
// 1020. The muxer runs in its millisecond time mode, as the recorder does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/mux/tsm_api.h"
#include "tools/kvo-tsmux/es_units.h"
#include "tools/kvo-tsmux/video_info.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-tsmux OUT.ts [--video h264|mpeg2 V.es] [--audio aac A.adts] [--duration S]\n"
    "                 [--fps F]\n"
    "Muxes elementary streams into a transport stream through the recorder's muxer:\n"
    "one program, PMT on PID 0x100, video on 1010 (carrying the PCR), audio on 1020.\n"
    "  --video KIND FILE  raw H.264 (Annex B) or MPEG-2 video without B pictures\n"
    "  --audio aac FILE   AAC in ADTS frames\n"
    "  --duration S       stop after S seconds of the streams\n"
    "  --fps F            the frame rate when the video does not declare one\n"
    "                     (default 29.97)\n"
    "example: kvo-tsmux out.ts --video h264 video.264 --audio aac audio.adts\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-tsmux", what); }

// The PCR runs half a second behind the presentation times.
uint32_t pcr_ms(uint32_t t_ms) { return t_ms > 500 ? t_ms - 500 : 0; }

}  // namespace

int main(int argc, char** argv) {
  // A value here means the run is already settled, and it becomes the exit status.
  if (const auto done = kvo::tools::check_options(
          "kvo-tsmux", argc, argv, kHelp,
          {{"--video", 2}, {"--audio", 2}, {"--duration", 1}, {"--fps", 1}}))
    return *done;
  if (argc < 2 || argv[1][0] == '-') return usage("the output file comes first");
  std::string out_path = argv[1], video_kind, video_path, audio_path;
  double duration = 0, fps = 0;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // The bound leaves room for both values, so the two increments stay inside argv. An option
    // short of values falls through to the last branch.
    if (a == "--video" && i + 2 < argc) {
      video_kind = argv[++i];
      video_path = argv[++i];
    } else if (a == "--audio" && i + 2 < argc) {
      if (std::string(argv[++i]) != "aac")
        return usage(std::string("--audio ") + argv[i] + " is not aac");
      audio_path = argv[++i];
    } else if (a == "--duration" && i + 1 < argc) {
      duration = std::atof(argv[++i]);
    } else if (a == "--fps" && i + 1 < argc) {
      fps = std::atof(argv[++i]);
    } else {
      return usage(a[0] == '-' ? a + " needs its values" : "unexpected argument " + a);
    }
  }
  if (video_path.empty() && audio_path.empty()) return usage("no --video or --audio given");
  if (fps < 0) return usage("--fps is negative");
  if (!video_kind.empty() && video_kind != "h264" && video_kind != "mpeg2")
    return usage("--video " + video_kind + " is not h264 or mpeg2");

  std::vector<uint8_t> video, audio;
  std::vector<kvo::tools::Unit> vunits, aunits;
  bool has_aud = false;
  if (!video_path.empty()) {
    if (!kvo::tools::read_input("kvo-tsmux", video_path, video)) return 1;
    std::string why;
    // The kind is checked before the splitters run, so a wrong --video kind ends with a reason
    // instead of odd units.
    if (!kvo::tools::is_video_es(video, video_kind == "h264", &why)) {
      std::fprintf(stderr, "kvo-tsmux: %s is not %s video: %s\n", video_path.c_str(),
                   video_kind == "h264" ? "H.264" : "MPEG-2", why.c_str());
      return 1;
    }
    const kvo::tools::VideoInfo info = video_kind == "h264" ? kvo::tools::h264_video_info(video)
                                                            : kvo::tools::mpeg2_video_info(video);
    // Each unit's time is computed from its index alone, which holds only while coding order
    // equals presentation order.
    if (info.b_pictures) {
      std::fprintf(
          stderr,
          "kvo-tsmux: %s has B pictures: their presentation order differs from the order they "
          "come, which this tool cannot stamp; encode without B-frames\n",
          video_path.c_str());
      return 1;
    }
    // A rate given with --fps stays in force; the stream's own rate is taken only while fps is
    // still 0.
    if (fps == 0) fps = info.fps;
    vunits = video_kind == "h264" ? kvo::tools::split_h264(video, &has_aud)
                                  : kvo::tools::split_mpeg2(video);
    if (vunits.empty()) {
      std::fprintf(stderr, "kvo-tsmux: no %s pictures in %s\n", video_kind.c_str(),
                   video_path.c_str());
      return 1;
    }
  }
  // Reached with 0 when neither the option nor the stream gave a rate, and also for audio alone,
  // so the division by fps below has a usable divisor.
  if (fps <= 0) fps = 30000.0 / 1001.0;
  if (!audio_path.empty()) {
    if (!kvo::tools::read_input("kvo-tsmux", audio_path, audio)) return 1;
    std::string error;
    aunits = kvo::tools::split_adts(audio, &error);
    // Damage is reported but does not end the run: the frames before it are still muxed, and only
    // an empty list is an error.
    if (!error.empty())
      std::fprintf(stderr, "kvo-tsmux: %s: %s (stopping there)\n", audio_path.c_str(),
                   error.c_str());
    if (aunits.empty()) {
      std::fprintf(stderr, "kvo-tsmux: no ADTS frames in %s\n", audio_path.c_str());
      return 1;
    }
  }

  tsm_open_record rec{};
  rec.file_name = out_path.c_str();
  // TSM_FLAG_AUD is set only for H.264 that carries no delimiters of its own.
  rec.flags = TSM_FLAG_PCR_STREAM | ((video_kind == "h264" && !has_aud) ? TSM_FLAG_AUD : 0);
  rec.psi_interval_ms = 100;
  tsm_default_ops(&rec.mem, &rec.file);
  tsm_open_output opened{};
  // tsm_api returns 1 on success. No handle exists yet when opening fails, so the error is asked
  // for with a null one.
  if (tsm_api(TSM_OP_OPEN, nullptr, &rec, &opened) != 1) {
    std::fprintf(stderr, "kvo-tsmux: cannot open %s (error %d)\n", out_path.c_str(),
                 tsm_api(TSM_OP_LAST_ERROR, nullptr, nullptr, nullptr));
    return 1;
  }
  void* h = opened.handle;
  // Reads the error before closing, while the handle is still valid, and returns the exit status
  // for main to pass on.
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "kvo-tsmux: %s failed (error %d)\n", what,
                 tsm_api(TSM_OP_LAST_ERROR, h, nullptr, nullptr));
    tsm_api(TSM_OP_CLOSE, h, nullptr, nullptr);
    return 1;
  };
  // One output record serves all three add calls, so each index is copied out before the next
  // call.
  tsm_index_output idx{};
  if (tsm_api(TSM_OP_ADD_PROGRAM, h, nullptr, &idx) != 1) return fail("add program");
  uint32_t program = idx.index, vid = 0, aid = 0;
  if (!vunits.empty()) {
    // 27 (0x1B) and 2 are the transport stream types of H.264 and MPEG-2 video; 15 below is that
    // of AAC in ADTS.
    tsm_stream_record s{program, video_kind == "h264" ? 27u : 2u, 1, {0}, 0};
    if (tsm_api(TSM_OP_ADD_STREAM, h, &s, &idx) != 1) return fail("add video stream");
    vid = idx.index;
  }
  if (!aunits.empty()) {
    tsm_stream_record s{program, 15, 1, {0}, 0};
    if (tsm_api(TSM_OP_ADD_STREAM, h, &s, &idx) != 1) return fail("add audio stream");
    aid = idx.index;
  }

  // 1e300 stands for a time that never comes: no limit here, and an exhausted stream in the loop.
  const double limit_ms = duration > 0 ? duration * 1000.0 : 1e300;
  size_t vi = 0, ai = 0;
  uint64_t audio_samples = 0;
  uint32_t last_pcr = UINT32_MAX;
  // Merges the two streams by time. With 48000 Hz frames of 1024 samples and 29.97 pictures a
  // second, the order is video 0, audio 0, audio 21.33, video 33.37, audio 42.67 ms.
  while (true) {
    double vt = vi < vunits.size() ? vi * 1000.0 / fps : 1e300;
    // The time comes from the running sample total, not from added milliseconds, so rounding does
    // not build up.
    double at = ai < aunits.size() ? audio_samples * 1000.0 / aunits[ai].sample_rate : 1e300;
    // On equal times video goes first.
    bool take_video = vt <= at;
    double t = take_video ? vt : at;
    // t is the earlier of the two times, so once it reaches the limit the other stream has reached
    // it too.
    if (t >= limit_ms || t >= 1e299) break;
    uint32_t t_ms = static_cast<uint32_t>(t + 0.5);
    // A PCR at least every 40 ms of stream time.
    uint32_t pcr = pcr_ms(t_ms);
    // UINT32_MAX marks that no PCR was written yet, which makes the first pass write one. pcr_ms
    // stays at 0 up to 500 ms, so the second PCR comes with the first unit at 540 ms or later.
    if (last_pcr == UINT32_MAX || pcr >= last_pcr + 40) {
      // Milliseconds become 90 kHz ticks plus a fixed 135000, which is 1.5 s; 40 ms gives 138600.
      // The sum is 64-bit because 32 bits would overflow after about 13 hours, and the record
      // takes it in two halves.
      uint64_t base = static_cast<uint64_t>(pcr) * 90 + 135000;
      tsm_pcr_record p{program, 0, static_cast<uint32_t>(base), static_cast<uint32_t>(base >> 32),
                       0};
      if (tsm_api(TSM_OP_WRITE_PCR, h, &p, nullptr) != 1) return fail("PCR write");
      last_pcr = pcr;
    }
    // The unit only points into its buffer, so video and audio must stay unchanged until the loop
    // ends.
    const kvo::tools::Unit& u = take_video ? vunits[vi] : aunits[ai];
    const std::vector<uint8_t>& src = take_video ? video : audio;
    tsm_write_record w{take_video ? vid : aid,
                       static_cast<uint32_t>(u.length),
                       src.data() + u.offset,
                       {t_ms, pcr, u.key ? 1u : 0u}};
    tsm_write_output o{};
    if (tsm_api(TSM_OP_WRITE_FRAME, h, &w, &o) != 1) return fail("unit write");
    if (take_video) {
      ++vi;
    } else {
      // Samples are added after the write, so a frame is stamped with its start, not its end.
      audio_samples += u.samples;
      ++ai;
    }
  }
  tsm_api(TSM_OP_CLOSE, h, nullptr, nullptr);
  std::printf("kvo-tsmux: %s: %zu video units, %zu audio units\n", out_path.c_str(), vi, ai);
  return 0;
}
