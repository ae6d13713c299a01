// kvo-vdec: decodes a video stream through the hardware decoder's device layer
// (on the stand-in devices on a PC), in the order the video decoder component
// uses it, and writes the shown pictures to a YUV4MPEG2 file.
//
//   kvo-vdec [--root DIR] --codec h264|mpeg2 [--instance 0|1] [--chunk N]
//            [--pid PID] IN OUT.y4m [--time]
//
// IN is an elementary stream, decoded one access unit per decode; with --pid,
// a transport stream whose PID is decoded one PES unit per decode (as the
// demultiplexer delivers them); with --chunk, the stream in N-byte pieces.
// Every shown picture is written (cropped) and then released to the decoder.
// One line per decode gives the picture type, the decoded and shown indexes
// and the statuses; --time prints the frames per second of the decoding.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avout/video/vdec_vpu.h"
#include "pipeline/demux/tsdemux_api.h"
#include "platform/devices/vpu/vpu_stream.h"
#include "platform/platform_root.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"
#include "platform/standins.h"

namespace {

using namespace kvo::vpu;

// Cuts a video file into units, feeds them one by one to a decoder's operation function and writes
// the displayed pictures to a YUV4MPEG2 file. The units are the PES units of one PID, fixed-size
// pieces or access units. From there the order is the same: init, frame reserve, sequence header,
// one or more decodes per unit, decodes without input to drain the decoder, close. The decode
// lambda in main works on state shared with the loops around it and gives each displayed buffer
// back once it is dealt with, so that the decoder can use it again.
struct Options {
  std::string root;
  bool h264 = true;
  bool codec_given = false;
  int instance = 0;
  size_t chunk = 0;
  int pid = -1;
  std::string input, output;
  bool time = false;
};

constexpr const char* kHelp =
    "usage: kvo-vdec [--root DIR] --codec h264|mpeg2 [--instance 0|1] [--chunk N] [--pid PID]\n"
    "                IN OUT.y4m [--time]\n"
    "Decodes a video stream through the hardware decoder's device layer (the\n"
    "stand-in devices on a PC), in the order the video decoder component uses it,\n"
    "and writes the shown pictures to a YUV4MPEG2 file; one line per decode gives the\n"
    "picture type, the decoded and shown indexes and the statuses.\n"
    "  --root DIR         the platform root (an existing folder; default:\n"
    "                     KVO_PLATFORM_ROOT)\n"
    "  --codec KIND       h264 or mpeg2\n"
    "  --instance 0|1     the decoder instance (default 0)\n"
    "  --chunk N          feed the stream in N-byte pieces\n"
    "  --pid PID          IN is a transport stream: decode that PID, one PES a decode\n"
    "  --time             print the frames per second of the decoding\n"
    "example: kvo-vdec --root build/run-root --codec h264 video.264 out.y4m\n";

int usage() {
  std::fprintf(
      stderr,
      "usage: kvo-vdec [--root DIR] --codec h264|mpeg2 [--instance 0|1] [--chunk N] [--pid PID] IN OUT.y4m "
      "[--time]\n");
  return 2;
}

// Options and the two file names may come in any order. h264 is preset in Options, but codec_given
// makes --codec compulsory, so a stream is not decoded with the wrong codec by default. Each false
// leads to the usage text and status 2.
bool parse(int argc, char** argv, Options* o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i on to the value, so that the loop does not take it for an argument of its own; false
    // if the option was the last word.
    auto value = [&](const char** v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "--root") {
      if (!value(&v)) return false;
      o->root = v;
    } else if (a == "--codec") {
      if (!value(&v)) return false;
      std::string c = v;
      if (c != "h264" && c != "mpeg2") return false;
      o->h264 = c == "h264";
      o->codec_given = true;
    } else if (a == "--instance") {
      if (!value(&v)) return false;
      o->instance = std::atoi(v);
      if (o->instance != 0 && o->instance != 1) return false;
    } else if (a == "--chunk") {
      if (!value(&v)) return false;
      long n = std::atol(v);
      // atol gives 0 for text that is no number, so such text is refused together with zero and
      // negative sizes. The largest piece is 0x200000 bytes, 2 MiB.
      if (n <= 0 || n > 0x200000) return false;
      o->chunk = static_cast<size_t>(n);
    } else if (a == "--pid") {
      if (!value(&v)) return false;
      char* end = nullptr;
      // Base 0 takes decimal, 0x and leading-zero octal numbers, so 0x100 and 256 name the same
      // PID. A PID has 13 bits, hence the limit of 8191.
      long p = std::strtol(v, &end, 0);
      if (!end || *end || p < 0 || p > 8191) return false;
      o->pid = static_cast<int>(p);
    } else if (a == "--time") {
      o->time = true;
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2 || !o->codec_given) return false;
  o->input = positional[0];
  o->output = positional[1];
  return true;
}

// ---- input units ----

int collect_unit(MpegDemuxSlot*, uint8_t* data, int32_t length, uint32_t, int64_t, int32_t,
                 void* user) {
  // Copies the bytes, so the units no longer depend on the demultiplexer's memory when it is shut
  // down. Empty units are left out.
  auto* units = static_cast<std::vector<std::vector<uint8_t>>*>(user);
  if (length > 0) units->emplace_back(data, data + length);
  return 0;
}

// Runs the whole transport stream through the demultiplexer before any decoding starts;
// collect_unit appends to units, which is passed as its user pointer. The data has to begin on a
// packet: the first byte must be the sync byte 0x47, and at least one packet of 188 bytes must be
// there.
bool ts_units(const std::vector<uint8_t>& data, int pid, bool h264,
              std::vector<std::vector<uint8_t>>* units) {
  if (data.size() < 188 || data[0] != 0x47) return false;
  if (TSDEMUXApi_Init(0) != 0) return false;
  constexpr uint32_t kRing = 16u << 20, kUnit = 8u << 20;
  TSDEMUXApi_SetBufferSize(kRing, kUnit, kRing, kUnit, kRing, kUnit, kRing, kUnit);
  MpegDemuxSlot* slot =
      TSDEMUXApi_CreatePESFilter(pid, 300000, TSDEMUX_PES_MAIN_VIDEO, units, collect_unit);
  if (!slot) return false;
  // 0x1B and 0x02 are the stream types that MPEG-2 Systems gives to H.264 and MPEG-2 video.
  TSDEMUXApi_SetStreamType(slot, h264 ? 0x1B : 0x02, 1);
  TSDEMUXApi_EnableFilter(slot);
  // A multiple of the packet size, so that no packet is split between two pushes: 1024 packets are
  // 192512 bytes. The last push takes what is left.
  constexpr size_t kPush = 1024 * 188;
  for (size_t at = 0; at < data.size(); at += kPush)
    TSDEMUXApi_PushData(data.data() + at, static_cast<uint32_t>(std::min(kPush, data.size() - at)));
  // A video PES packet may leave its length open, and its end then shows only when the next one
  // begins. The last one has no successor, so the end is announced before the shutdown.
  TSDEMUXApi_EndOfStream();
  TSDEMUXApi_DeInit();
  return true;
}

// A unit reaches from its start to the next one, the last to the end of the data: starts 0, 900
// and 1500 in 2000 bytes give units of 900, 600 and 500 bytes. Bytes before the first start are
// left out. Without a start the result is empty, and main reports that no sequence header was
// found.
std::vector<std::vector<uint8_t>> es_units(const std::vector<uint8_t>& data, bool h264) {
  using kvo::platform::vpu::Codec;
  std::vector<size_t> starts =
      kvo::platform::vpu::find_unit_starts(h264 ? Codec::kH264 : Codec::kMpeg2, data);
  std::vector<std::vector<uint8_t>> units;
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : data.size();
    units.emplace_back(data.begin() + static_cast<ptrdiff_t>(starts[i]),
                       data.begin() + static_cast<ptrdiff_t>(end));
  }
  return units;
}

// Offset of the sequence header's start code in the bytes, or -1.
long find_sequence_header(const std::vector<uint8_t>& b, bool h264) {
  // The sum stands on the left because the size is unsigned: size() - 3 would wrap round for fewer
  // than three bytes.
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] || b[i + 1] || b[i + 2] != 1) continue;
    // In H.264 the low five bits are the unit type, and 7 is the sequence parameter set: 0x67 &
    // 0x1F is 7. MPEG-2 uses the full byte 0xB3. With a four-byte start code, 00 00 00 01, the
    // offset returned is that of the second zero.
    if (h264 ? (b[i + 3] & 0x1F) == 7 : b[i + 3] == 0xB3) return static_cast<long>(i);
  }
  return -1;
}

const char* type_label(uint32_t type) {
  switch (type & 7) {
    case 0: return "I";
    case 1: return "P";
    case 2: return "B";
    default: return "U";
  }
}

// The header goes out with the first picture, whose cropped size it takes, so the rate has to be
// set before the first write. A run that shows no picture leaves an empty file. main opens and
// closes the file.
struct Writer {
  std::FILE* file = nullptr;
  bool header = false;
  uint64_t frames = 0;
  uint32_t rate_num = 25, rate_div = 1;

  bool write(const vdec_output_t& out) {
    uint32_t w = out.area[kOutDecodedWidth], h = out.area[kOutDecodedHeight];
    uint32_t left = out.area[kOutCropLeft], top = out.area[kOutCropTop];
    // Crop values count from each edge: a height of 1088 with 8 lines cropped at the bottom gives
    // 1080.
    uint32_t cw = w - out.area[kOutCropLeft] - out.area[kOutCropRight];
    uint32_t ch = h - out.area[kOutCropTop] - out.area[kOutCropBottom];
    // The subtractions above are unsigned, so crops larger than the picture wrap round to a huge
    // number; the comparisons with w and h catch that before a row is read.
    if (!out.display_virtual[0] || cw == 0 || ch == 0 || cw > w || ch > h) return false;
    if (!header) {
      std::fprintf(file, "YUV4MPEG2 W%u H%u F%u:%u Ip A0:0 C420jpeg\n", cw, ch, rate_num, rate_div);
      header = true;
    }
    std::fputs("FRAME\n", file);
    for (int p = 0; p < 3; ++p) {
      // The two chroma planes have half the size both ways. Sizes are rounded up, so an odd last
      // column or line is kept, and crop offsets are rounded down. A 1920x1080 crop gives 1080
      // rows of 1920 bytes, then 540 rows of 960 for each chroma plane.
      uint32_t stride = p == 0 ? w : (w + 1) / 2;
      uint32_t x = p == 0 ? left : left / 2, y = p == 0 ? top : top / 2;
      uint32_t rw = p == 0 ? cw : (cw + 1) / 2, rh = p == 0 ? ch : (ch + 1) / 2;
      const uint8_t* plane = out.display_virtual[p];
      for (uint32_t r = 0; r < rh; ++r)
        if (std::fwrite(plane + static_cast<size_t>(y + r) * stride + x, 1, rw, file) != rw)
          return false;
    }
    ++frames;
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-vdec", argc, argv, kHelp,
                                                  {{"--root", 1},
                                                   {"--codec", 1},
                                                   {"--instance", 1},
                                                   {"--chunk", 1},
                                                   {"--pid", 1},
                                                   {"--time", 0}}))
    return *done;
  Options opt;
  if (!parse(argc, argv, &opt)) return usage();
  if (!opt.root.empty() && !kvo::tools::use_root("kvo-vdec", opt.root)) return 1;
  kvo::platform::install_standins();

  std::ifstream in(opt.input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kvo-vdec: cannot read %s: %s\n", opt.input.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::vector<std::vector<uint8_t>> units;
  if (opt.pid >= 0) {
    if (!ts_units(data, opt.pid, opt.h264, &units)) {
      std::fprintf(stderr, "kvo-vdec: %s is not an MPEG transport stream\n", opt.input.c_str());
      return 1;
    }
  } else if (opt.chunk) {
    // Pieces are cut at fixed offsets, whatever pictures they hold, and the last may be shorter:
    // 10000 bytes with --chunk 4096 give 4096, 4096 and 1808.
    for (size_t at = 0; at < data.size(); at += opt.chunk)
      units.emplace_back(
          data.begin() + static_cast<ptrdiff_t>(at),
          data.begin() + static_cast<ptrdiff_t>(std::min(data.size(), at + opt.chunk)));
  } else {
    units = es_units(data, opt.h264);
  }

  // The first unit that holds a sequence header starts the decoding; the
  // bytes in front of the header are dropped.
  size_t first = 0;
  long offset = -1;
  for (; first < units.size(); ++first)
    if ((offset = find_sequence_header(units[first], opt.h264)) >= 0) break;
  // offset is still -1 when there are no units at all, so an empty input ends here too and
  // units[first] below exists.
  if (offset < 0) {
    std::fprintf(stderr, "kvo-vdec: no sequence header in %s\n", opt.input.c_str());
    return 1;
  }
  units[first].erase(units[first].begin(), units[first].begin() + offset);

  std::FILE* outfile = std::fopen(opt.output.c_str(), "wb");
  if (!outfile) {
    std::fprintf(stderr, "kvo-vdec: cannot write %s: %s\n", opt.output.c_str(),
                 std::strerror(errno));
    return 1;
  }
  Writer writer;
  writer.file = outfile;

  std::vector<vpu_dec_handle*> handles;
  // For instance 1 two handles are made and the second is used; the first one just stays allocated
  // until both are freed at the end.
  for (int i = 0; i <= opt.instance; ++i) handles.push_back(vpu_dec_handle_new());
  vpu_dec_handle* h = handles.back();
  // Every decoder step goes through this one function. What its two pointers mean depends on the
  // operation: init data and reset request, input and output, buffer index and free count, or null
  // for the close.
  vdec_func_t op = vdec_codec_table[opt.h264 ? kFormatH264 : kFormatMpeg2];
  int status = 0;

  vdec_init_t init{};
  init.codec_format = opt.h264 ? kFormatH264 : kFormatMpeg2;
  init.stream_mode = opt.chunk ? 1 : 0;
  init.reorder_enable = 1;
  init.file_play = 1;
  int reset_request = 1;
  int rc = op(VDEC_INIT, h->instance, &init, &reset_request, h);
  if (rc != 0) {
    std::fprintf(stderr, "kvo-vdec: VDEC_INIT failed (%d)\n", rc);
    return 1;
  }
  vpu_dec_set_frame_reserve(h->instance == 1 ? 3 : 0, 5, 0, h);

  // The sequence header: what follows its start (a little more than one chunk
  // when the stream comes in pieces).
  std::vector<uint8_t> head = units[first];
  // Whole units have opt.chunk 0 and skip this loop. head is a copy, so the decode loop still
  // starts with units[first] and feeds the same bytes again.
  for (size_t k = first + 1; k < units.size() && head.size() < 4096 && opt.chunk; ++k)
    head.insert(head.end(), units[k].begin(), units[k].end());
  vdec_input_t input{};
  input.bitstream_virtual = head.data();
  input.length = static_cast<uint32_t>(head.size());
  vdec_output_t output{};
  rc = op(VDEC_DEC_SEQ_HEADER, h->instance, &input, &output, h);
  if (rc != 0) {
    std::fprintf(stderr, "kvo-vdec: VDEC_DEC_SEQ_HEADER failed (%d)\n", rc);
    op(VDEC_CLOSE, h->instance, nullptr, nullptr, h);
    return 1;
  }
  const SeqInfo* seq = output.seq_info;
  std::printf("sequence %ux%u rate %u/%u min %u delay %u structure %u frame buffers %d\n",
              seq->width, seq->height, seq->frame_rate_num, seq->frame_rate_div,
              seq->min_frame_count, seq->frame_delay, seq->structure, vpu_dec_get_frame_count(h));
  // A stream that gives no rate keeps the Writer's 25:1. For H.264 the divisor is doubled: 50/1 is
  // written as 50:2, which is 25 pictures a second.
  if (seq->frame_rate_num && seq->frame_rate_div) {
    writer.rate_num = seq->frame_rate_num;
    writer.rate_div = seq->frame_rate_div * (opt.h264 ? 2 : 1);
  }

  int32_t free_buffers = vpu_dec_get_frame_count(h);
  int32_t frame_search = opt.h264 ? 0x201 : 1, skip_mode = 1, skip_count = 1;
  bool first_shown = false;
  // Types are kept by buffer index, because a picture can be shown some decodes after its own,
  // when the type in output belongs to another picture.
  int32_t types[32] = {};
  uint64_t decodes = 0;

  // One decode; shows and releases the picture it gives. Returns the decoding
  // status, or -1 after a failure.
  auto decode = [&](const uint8_t* bytes, size_t length) -> int {
    // Both structures are cleared so that nothing carries over from the decode before. They live
    // outside the lambda because the loops below read output after it returns.
    input = vdec_input_t{};
    input.bitstream_virtual = const_cast<uint8_t*>(bytes);
    input.length = static_cast<uint32_t>(length);
    input.frame_search = frame_search;
    input.skip_mode = skip_mode;
    input.skip_count = skip_count;
    output = vdec_output_t{};
    int r = op(VDEC_DECODE, h->instance, &input, &output, h);
    ++decodes;
    if (r != 0) {
      std::fprintf(stderr, "kvo-vdec: VDEC_DECODE failed (%d)\n", r);
      return -1;
    }
    int32_t st = vdec_out(output, kOutDecodingStatus), shown = vdec_out(output, kOutDisplayIndex);
    int32_t decoded = vdec_out(output, kOutDecodedIndex),
            ready = vdec_out(output, kOutOutputStatus);
    std::printf("%s dec %d disp %d out %d status %d\n", type_label(output.area[kOutPicType]),
                decoded, shown, ready, st);
    if (decoded >= 0) {
      types[decoded] = static_cast<int32_t>(output.area[kOutPicType] & 7);
      if (free_buffers > 0) --free_buffers;
    }
    // The picture search, as the component runs it.
    if (st == static_cast<int>(kStatusSuccess)) {
      // The search goes on until a picture is decoded. H.264 then stops skipping at once; MPEG-2
      // goes from skip mode 1 to 2 and, with the next decoded picture, to 0. A decode that gives
      // no picture leaves the values as they are for the next one.
      if (frame_search != 0 && decoded >= 0) {
        skip_mode = opt.h264 ? 0 : 2;
        skip_count = opt.h264 ? 0 : 1;
        frame_search = 0;
      } else if (frame_search == 0 && !opt.h264 && skip_mode == 2 && decoded >= 0) {
        skip_mode = 0;
        skip_count = 0;
      }
    }
    if (ready == 1) {
      bool show = true;
      if (!first_shown) {
        if (types[shown] == 0)
          first_shown = true;
        else if (types[shown] == 2)
          show = false;
      }
      if (show && !writer.write(output)) {
        std::fprintf(stderr, "kvo-vdec: cannot write picture %d\n", shown);
        return -1;
      }
      // The buffer is released for dropped pictures too; one that was kept back would be lost to
      // the decoder for the rest of the run.
      uint32_t index = static_cast<uint32_t>(shown);
      if (op(VDEC_BUF_FLAG_CLEAR, h->instance, &index, &free_buffers, h) != 0) return -1;
    }
    return st;
  };

  // The time covers the unit decodes and the final drain, with the file writing and the printed
  // lines, but not the reading, splitting and header steps.
  auto start = std::chrono::steady_clock::now();
  for (size_t k = first; k < units.size() && status == 0; ++k) {
    int tries = 0;
    for (;;) {
      int st = decode(units[k].data(), units[k].size());
      if (st < 0) {
        status = 1;
        break;
      }
      // Sending the unit again helps because each decode may also show and release a picture,
      // which makes room. The count ends this after 1000 decodes of one unit, and the loop goes on
      // with the next.
      if (st == static_cast<int>(kStatusBufFull) && ++tries < 1000) continue;  // the input was kept
      break;
    }
    // Whole pictures the device still holds (a piece may end several).
    while (status == 0 && opt.chunk && output.area[kOutPendingPictures] > 0)
      if (decode(nullptr, 0) < 0) status = 1;
  }
  // End of the stream: the pictures still held for display order.
  for (int k = 0; status == 0 && k < 64; ++k) {
    // A null input of length 0 brings out held pictures. The loop ends once a decode shows nothing
    // and none is pending, at the second decode at the earliest and after 64 at the latest.
    int st = decode(nullptr, 0);
    if (st < 0) status = 1;
    if (vdec_out(output, kOutOutputStatus) != 1 && output.area[kOutPendingPictures] == 0 && k > 0)
      break;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The close still works through h, so it has to come before the handles are freed.
  op(VDEC_CLOSE, h->instance, nullptr, nullptr, h);
  for (auto* handle : handles) vpu_dec_handle_free(handle);
  // Buffered bytes may reach the disk only now, so a write error can first show here and must
  // still make the run fail.
  if (std::fclose(outfile) != 0) status = 1;
  std::printf("frames %llu decodes %llu\n", static_cast<unsigned long long>(writer.frames),
              static_cast<unsigned long long>(decodes));
  // frames counts written pictures, so the B pictures dropped at the start are not part of the
  // rate.
  if (opt.time && seconds > 0)
    std::printf("time %.3f s, %.1f frames/s\n", seconds,
                static_cast<double>(writer.frames) / seconds);
  return status;
}
