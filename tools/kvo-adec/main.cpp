// kvo-adec: decodes an elementary audio stream through the codec interface and
// writes a WAV file.
//
//   kvo-adec --codec aac [--framing adts|adif|raw|auto|loas|latm|latm-oob] [--asc HEX] [--bits 16|24]
//            [--rate HZ] [--channels N] [--frame-length 1024|960] [--limit2]
//            [--upsample] [--mono-to-stereo] [--sbr-only-upsample] [--drc CUT,BOOST,TARGET,DVB]
//            [--time] IN OUT.wav
//
// LOAS/LATM framing runs the framing parser in front of the codec as the
// codec glue does: the input goes to the parser in --chunk N byte pieces
// (default: all at once), the parser is created from the first piece (for
// latm-oob from the StreamMuxConfig given by --asc), the codec is opened in
// raw framing with the rate and channels the parser found, and the access
// units are decoded one by one; --au-list prints one line per access unit.
// Errors are counted per frame and printed; decoding goes on past a bad frame.
// --time decodes the whole input repeatedly for at least a second of CPU time
// (writing no WAV data when OUT is "-") and prints the CPU time per run (the
// process's own, so that a loaded machine does not count against it, as the
// user time of another decoder would not) and the speed as a multiple of real
// time; the WAV is then written by one more run.
#include "codecs/codec_api.h"
#include "codecs/latm/latm.h"
#include "tools/kvo-adec/codec_select.h"
#include "tools/kvo-adec/input_file.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

void* mem_alloc(size_t n) { return std::malloc(n); }
void mem_free(void* p) { std::free(p); }
void* mem_cpy(void* d, const void* s, size_t n) { return std::memcpy(d, s, n); }
void* mem_set(void* d, int v, size_t n) { return std::memset(d, v, n); }
void* mem_realloc(void* p, size_t n) { return std::realloc(p, n); }
void* mem_move(void* d, const void* s, size_t n) { return std::memmove(d, s, n); }

bool parse_hex(const std::string& hex, std::vector<uint8_t>& out) {
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    std::string byte = hex.substr(i, 2);
    long v = std::strtol(byte.c_str(), &end, 16);
    if (*end) return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

void put_le(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

std::vector<uint8_t> wav_header(uint32_t rate, uint32_t channels, uint32_t bits,
                                uint32_t data_bytes) {
  std::vector<uint8_t> h;
  const char* riff = "RIFF";
  h.insert(h.end(), riff, riff + 4);
  put_le(h, 36 + data_bytes, 4);
  const char* wave = "WAVEfmt ";
  h.insert(h.end(), wave, wave + 8);
  put_le(h, 16, 4);
  put_le(h, 1, 2);
  put_le(h, channels, 2);
  put_le(h, rate, 4);
  put_le(h, rate * channels * (bits / 8), 4);
  put_le(h, channels * (bits / 8), 2);
  put_le(h, bits, 2);
  const char* data = "data";
  h.insert(h.end(), data, data + 4);
  put_le(h, data_bytes, 4);
  return h;
}

struct Options {
  const CodecSelection* codec = nullptr;
  int framing = 3;     // detect
  int latm_mode = -1;  // LOAS/LATM parser mode, or -1 for none
  int chunk = 0;
  bool au_list = false;
  std::vector<uint8_t> asc;
  int bits = 16;
  int rate = 0;
  int channels = 0;
  int frame_length = 0;
  bool limit2 = false;
  bool upsample = false;
  bool mono_to_stereo = false;
  bool sbr_only_upsample = false;
  bool drc = false;
  int drc_cut = 0, drc_boost = 0, drc_target = -1, drc_dvb = 0;
  bool timing = false;
  const char* in = nullptr;
  const char* out = nullptr;
};

std::string help_text() {
  return "usage: kvo-adec --codec " + codec_names() +
         " [--framing adts|adif|raw|auto|loas|latm|latm-oob] [--asc HEX]\n"
         "                [--chunk N] [--au-list]\n"
         "                [--bits 16|24] [--rate HZ] [--channels N] [--frame-length N]\n"
         "                [--limit2] [--upsample] [--mono-to-stereo] [--sbr-only-upsample]\n"
         "                [--drc CUT,BOOST,TARGET,DVB]\n"
         "                [--time] IN OUT.wav\n"
         "Decodes an elementary audio stream through the codec interface into a WAV file\n"
         "(OUT \"-\" with --time: no file). Errors are counted per frame; decoding goes on.\n"
         "  --codec NAME       the codec: " +
         codec_names() +
         "\n"
         "  --framing F        AAC framing: adts, adif, raw, auto (the codec finds it), or\n"
         "                     loas, latm, latm-oob through the LATM parser\n"
         "  --asc HEX          AudioSpecificConfig (raw) or StreamMuxConfig (latm-oob)\n"
         "  --chunk N          feed the LATM parser N bytes at a time\n"
         "  --au-list          one line per LATM access unit\n"
         "  --bits 16|24       sample size of the WAV (default 16)\n"
         "  --rate HZ, --channels N, --frame-length 1024|960   for raw framing\n"
         "  --limit2, --upsample, --mono-to-stereo, --sbr-only-upsample   output options\n"
         "  --drc CUT,BOOST,TARGET,DVB   dynamic range control\n"
         "  --time             decode repeatedly for a second of CPU time and print the speed\n"
         "example: kvo-adec --codec aac --framing loas one-seg.latm out.wav\n";
}

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-adec", what); }

// A zero-filled buffer from calloc: memory fresh from the system is known to
// be zero and is not written, so only the pages in use are ever touched (a
// value-initialised vector writes every page of its size up front).
struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};
using ZeroedBytes = std::unique_ptr<uint8_t[], FreeBytes>;
ZeroedBytes zeroed_bytes(size_t n) {
  auto* p = static_cast<uint8_t*>(std::calloc(n, 1));
  if (!p) {
    std::fprintf(stderr, "kvo-adec: out of memory\n");
    std::exit(1);
  }
  return ZeroedBytes(p);
}

struct DecodeStats {
  uint64_t frames = 0;
  uint64_t errors = 0;
  uint64_t samples_per_channel = 0;
  uint64_t frame_bytes = 0;  // input bytes the decoded frames took
  int rate = 0;
  int channels = 0;
};

// Copies one channel's samples (kGot bytes each, of which the low kBytes go
// out) into every stride-th place of the interleaved output.
template <size_t kGot, size_t kBytes>
void interleave_plane(uint8_t* out, size_t stride, const uint8_t* plane, size_t samples) {
  for (size_t i = 0; i < samples; ++i, out += stride, plane += kGot)
    std::memcpy(out, plane, kBytes);
}

// Where decoded PCM goes while decoding: the decoder writes each frame
// straight into one block (a planar codec's channels are interleaved into it),
// and the block goes to the file in one write once it holds 64 KiB (a block
// that stays in the cache; its room for the largest frame past the mark is
// touched only when such a frame comes).
class PcmOut {
 public:
  static constexpr size_t kFlushAt = 1u << 16;
  // Room for one more frame of the largest kind (8192 samples of 8 channels in
  // 32-bit containers) past the flush mark, and for its 4-byte alignment.
  static constexpr size_t kFrameMax = 8192 * 8 * 4;

  explicit PcmOut(FILE* sink) : sink_(sink), block_(zeroed_bytes(kFlushAt + kFrameMax + 4)) {}

  // Where the next interleaved frame is decoded: at the end of the output,
  // aligned for 32-bit containers.
  uint8_t* frame_at(size_t container) {
    frame_ = block_.get() + (container == 4 ? (used_ + 3) & ~size_t{3} : used_);
    return frame_;
  }
  // The frame decoded at frame_at() becomes part of the output: 16-bit samples
  // as they are, 24-bit ones moved down to their containers' low three bytes.
  void add_interleaved(size_t samples, size_t container) {
    uint8_t* d = block_.get() + used_;
    if (container == 2) {
      if (frame_ != d) std::memmove(d, frame_, samples * 2);
      used_ += samples * 2;
    } else {
      const uint8_t* p = frame_;
      for (size_t i = 0; i < samples; ++i, p += 4, d += 3) std::memmove(d, p, 3);
      used_ += samples * 3;
    }
    maybe_flush();
  }
  // Room for `bytes` more output bytes, filled by the caller and kept by add().
  uint8_t* room() { return block_.get() + used_; }
  void add(size_t bytes) {
    used_ += bytes;
    maybe_flush();
  }
  void flush() {
    if (used_ && sink_ && std::fwrite(block_.get(), 1, used_, sink_) != used_) failed_ = true;
    if (sink_) written_ += used_;
    used_ = 0;
  }
  uint64_t written() const { return written_; }
  bool failed() const { return failed_; }

 private:
  void maybe_flush() {
    if (used_ >= kFlushAt) flush();
  }
  FILE* sink_;  // null: the PCM is decoded and dropped
  ZeroedBytes block_;
  uint8_t* frame_ = nullptr;
  size_t used_ = 0;
  uint64_t written_ = 0;
  bool failed_ = false;
};

int decode_all(const Options& o, std::span<const uint8_t> input, PcmOut* pcm_out, DecodeStats& st,
               bool verbose) {
  vqk_adec_stream_rec stream{};
  vqk_adec_pcm_rec pcm{};
  vqk_adec_init_rec init{};
  stream.sample_rate = o.rate;
  stream.channels = o.channels;
  stream.frame_length = o.frame_length;
  pcm.bits_per_sample = o.bits;
  pcm.interleave = 1;
  init.config = o.asc.empty() ? nullptr : o.asc.data();
  init.config_len = static_cast<int32_t>(o.asc.size());
  init.stream = &stream;
  init.pcm = &pcm;
  init.limit_to_two = o.limit2 ? 1 : 0;
  init.mem = {mem_alloc, mem_free, mem_cpy, mem_set, mem_realloc, mem_move};
  init.framing = o.framing;
  init.upsample = o.upsample ? 1 : 0;
  init.mono_to_stereo = o.mono_to_stereo ? 1 : 0;
  init.sbr_only_with_upsample = o.sbr_only_upsample ? 1 : 0;
  if (o.drc) {
    init.drc_enable = 1;
    init.drc_cut = o.drc_cut;
    init.drc_boost = o.drc_boost;
    init.drc_target_level = o.drc_target;
    init.drc_dvb_compression = o.drc_dvb;
  }
  o.codec->setup(init, pcm);

  // Interleaved output goes straight into the output block (into one scratch
  // buffer when it is not kept); planar output to seven buffers, interleaved
  // into the block in the order the channel type gives.
  ZeroedBytes outbuf;
  ZeroedBytes planes;  // eight planes of 8192 32-bit samples
  constexpr size_t kPlane = 8192 * 4;
  if (o.codec->planar) {
    pcm.interleave = 0;
    planes = zeroed_bytes(8 * kPlane);
    for (size_t i = 0; i < 8; ++i) pcm.buffers[i] = planes.get() + i * kPlane;
  } else {
    outbuf = zeroed_bytes(8192 * 8 * 4);
    pcm.buffers[0] = outbuf.get();
  }

  // Framing parser in front of the codec.
  kvo::latm::latm_parser* parser = nullptr;

  // An access-unit list needs small pieces: the parser keeps the lengths of
  // at most 64 units per call.
  const size_t whole = input.empty() ? 1 : input.size();
  const size_t chunk = o.chunk > 0 ? static_cast<size_t>(o.chunk)
                                   : (o.au_list ? std::min<size_t>(whole, 256) : whole);
  // Access units of the framing parser, piece by piece.
  std::vector<uint8_t> units;
  size_t fed = 0;
  uint64_t au_index = 0;
  auto next_units = [&]() -> bool {
    while (fed < input.size()) {
      size_t n = std::min(chunk, input.size() - fed);
      const uint8_t* out = nullptr;
      int32_t len = 0;
      int32_t rc = kvo::latm::latm_get_frame(parser, input.data() + fed, static_cast<int32_t>(n),
                                             &out, &len, 0);
      fed += n;
      if (rc < 0) {
        std::fprintf(stderr, "kvo-adec: framing parser error %d\n", rc);
        continue;
      }
      if (len <= 0) continue;
      units.assign(out, out + len);
      if (o.au_list) {
        for (int i = 0; i < parser->unit_count; ++i)
          kvo::tools::tool_printf("au %llu %d bytes %d Hz channel configuration %d\n",
                                  static_cast<unsigned long long>(au_index++), parser->unit_len[i],
                                  parser->sample_rate, parser->channel_config);
      }
      stream.data = units.data();
      stream.bytes = len;
      return true;
    }
    return false;
  };
  if (o.latm_mode >= 0) {
    int32_t rate = 0, channels = 0;
    const uint8_t* cfg = o.latm_mode == 2 ? o.asc.data() : input.data();
    int32_t cfg_len = o.latm_mode == 2 ? static_cast<int32_t>(o.asc.size())
                                       : static_cast<int32_t>(std::min(chunk, input.size()));
    parser = kvo::latm::latm_create(cfg_len > 0 ? cfg : nullptr, cfg_len, &rate, &channels,
                                    &init.mem, o.latm_mode);
    if (!parser && o.latm_mode != 2) {
      // The first piece held no whole frame header: start empty and take
      // the configuration from the first access units.
      parser = kvo::latm::latm_create(nullptr, 0, nullptr, nullptr, &init.mem, o.latm_mode);
    }
    if (!parser) {
      std::fprintf(stderr, "kvo-adec: the framing parser found no stream configuration\n");
      return 2;
    }
    stream.data = nullptr;
    stream.bytes = 0;
    if (next_units() && !rate) {
      rate = parser->frame.sample_rate;
      channels = parser->frame.channel_config;
    }
    if (!rate) {
      std::fprintf(stderr, "kvo-adec: the framing parser found no access unit\n");
      kvo::latm::latm_destroy(parser);
      return 2;
    }
    stream.sample_rate = rate;
    stream.channels = channels;
    init.framing = 0;
    init.config = nullptr;
    init.config_len = 0;
  }

  vqk_adec_codec_fn fn = vqk_adec_codec_table[o.codec->codec_index];
  if (!fn) {
    std::fprintf(stderr, "kvo-adec: codec %s is not available\n", o.codec->name);
    return 2;
  }
  void* handle = nullptr;
  int32_t r = fn(VQK_ADEC_OP_CREATE, &handle, &init, nullptr);
  if (r != 0 || !handle) {
    std::fprintf(stderr, "kvo-adec: create failed (%d)\n", r);
    return 2;
  }
  if (!parser) {
    stream.data = input.data();
    stream.bytes = static_cast<int32_t>(input.size());
  }
  while (stream.bytes > 0 || (parser && next_units())) {
    if (stream.bytes <= 0) continue;
    const uint8_t* before = stream.data;
    int32_t before_bytes = stream.bytes;
    const size_t container = o.bits == 24 ? 4 : 2;
    if (pcm_out && !o.codec->planar) pcm.buffers[0] = pcm_out->frame_at(container);
    r = fn(VQK_ADEC_OP_DECODE, &handle, &stream, &pcm);
    if (r == 0 || r == VQK_ADEC_OK_WITH_CONDITION) {
      ++st.frames;
      st.frame_bytes += static_cast<uint64_t>(std::max<int32_t>(0, before_bytes - stream.bytes));
      st.rate = pcm.sample_rate;
      st.channels = o.codec->planar
                        ? static_cast<int>(output_channels(pcm.channel_type, pcm.channels).size())
                        : pcm.channels;
      st.samples_per_channel += static_cast<uint64_t>(pcm.samples_per_channel);
      if (pcm_out) {
        // The decoder fills 16-bit samples or 32-bit containers of 24-bit
        // ones; they go out as 2 bytes or as the container's low 3 bytes.
        const size_t n = static_cast<size_t>(pcm.samples_per_channel);
        const size_t got = pcm.bits_per_sample == 24 ? 4 : 2;
        const size_t bytes = got == 2 ? 2 : 3;
        if (o.codec->planar) {
          std::vector<int> outs = output_channels(pcm.channel_type, pcm.channels);
          const size_t stride = outs.size() * bytes;
          uint8_t* d = pcm_out->room();
          for (size_t k = 0; k < outs.size(); ++k) {
            const uint8_t* plane = planes.get() + static_cast<size_t>(outs[k] - 1) * kPlane;
            if (got == 2)
              interleave_plane<2, 2>(d + k * bytes, stride, plane, n);
            else
              interleave_plane<4, 3>(d + k * bytes, stride, plane, n);
          }
          pcm_out->add(n * stride);
        } else {
          pcm_out->add_interleaved(n * static_cast<size_t>(pcm.channels), got);
        }
      }
    } else if (o.codec->needs_more(r)) {
      break;  // the rest of the file does not hold a whole frame
    } else if (!o.codec->skipped(r)) {
      ++st.errors;
      if (verbose) {
        std::fprintf(stderr, "kvo-adec: frame %llu at byte %lld: error %d\n",
                     static_cast<unsigned long long>(st.frames + st.errors),
                     static_cast<long long>(before - input.data()), r);
      }
    }
    if (stream.bytes >= before_bytes && stream.data == before) {
      // Nothing consumed: step one byte on so that a bad frame cannot stall us.
      ++stream.data;
      --stream.bytes;
    }
  }
  fn(VQK_ADEC_OP_CLOSE, &handle, nullptr, nullptr);
  if (parser) kvo::latm::latm_destroy(parser);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (kvo::tools::wants_help(argc, argv, help_text().c_str())) return 0;
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) std::exit(usage(a + " needs a value"));
      return argv[++i];
    };
    if (a == "--codec") {
      const char* name = next();
      o.codec = find_codec(name);
      if (!o.codec)
        return usage(std::string("--codec ") + name + " is not one of " + codec_names());
    } else if (a == "--framing") {
      std::string f = next();
      if (f == "raw")
        o.framing = 0;
      else if (f == "adts")
        o.framing = 1;
      else if (f == "adif")
        o.framing = 2;
      else if (f == "auto")
        o.framing = 3;
      else if (f == "loas")
        o.latm_mode = 0;
      else if (f == "latm")
        o.latm_mode = 1;
      else if (f == "latm-oob")
        o.latm_mode = 2;
      else
        return usage("--framing " + f +
                     " is not one of adts, adif, raw, auto, loas, latm, latm-oob");
    } else if (a == "--asc") {
      if (!parse_hex(next(), o.asc)) {
        return usage("--asc is not hexadecimal bytes");
      }
    } else if (a == "--bits") {
      o.bits = std::atoi(next());
    } else if (a == "--rate") {
      o.rate = std::atoi(next());
    } else if (a == "--channels") {
      o.channels = std::atoi(next());
    } else if (a == "--frame-length") {
      o.frame_length = std::atoi(next());
    } else if (a == "--limit2") {
      o.limit2 = true;
    } else if (a == "--chunk") {
      o.chunk = std::atoi(next());
    } else if (a == "--au-list") {
      o.au_list = true;
    } else if (a == "--drc") {
      if (std::sscanf(next(), "%d,%d,%d,%d", &o.drc_cut, &o.drc_boost, &o.drc_target, &o.drc_dvb) !=
          4) {
        return usage("--drc wants CUT,BOOST,TARGET,DVB");
      }
      o.drc = true;
    } else if (a == "--upsample") {
      o.upsample = true;
    } else if (a == "--mono-to-stereo") {
      o.mono_to_stereo = true;
    } else if (a == "--sbr-only-upsample") {
      o.sbr_only_upsample = true;
    } else if (a == "--time") {
      o.timing = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (!o.in) {
      o.in = argv[i];
    } else if (!o.out) {
      o.out = argv[i];
    } else {
      return usage("one input and one output only, not also " + a);
    }
  }
  if (!o.codec) return usage("no --codec given");
  if (!o.in || !o.out) return usage("an input and an output file are needed");
  if (o.bits != 16 && o.bits != 24)
    return usage("--bits " + std::to_string(o.bits) + " is not 16 or 24");
  // Results (the access units, the summary, the timing) on standard output;
  // whatever the libraries print goes to standard error.
  kvo::tools::keep_stdout_for_tool();
  InputFile in;
  if (!in.open("kvo-adec", o.in)) return 1;
  const std::span<const uint8_t> input = in.bytes();
  // A LOAS stream (the sync word 0x2B7 before every AudioMuxElement, as the
  // one-seg services carry their audio) goes through the LOAS parser when
  // the framing is left to the tool (auto) or named latm: the sync layer
  // says which it is, and neither the codec's own framings nor the bare
  // AudioMuxElement reader can take it.
  const bool loas = input.size() >= 3 && input[0] == 0x56 && (input[1] & 0xE0) == 0xE0;
  if (loas && std::string(o.codec->name) == "aac" &&
      (o.latm_mode == 1 || (o.latm_mode < 0 && o.framing == 3))) {
    std::fprintf(stderr, "kvo-adec: %s is a LOAS stream: read with the LOAS parser\n", o.in);
    o.latm_mode = 0;
  }
  const bool to_file = std::strcmp(o.out, "-") != 0;

  if (o.timing) {
    DecodeStats st;
    auto cpu_now = [] {
      timespec ts{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
      return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    };
    const double t0 = cpu_now();
    int runs = 0;
    double secs = 0;
    do {
      st = DecodeStats{};
      if (int rc = decode_all(o, input, nullptr, st, false)) return rc;
      ++runs;
      secs = cpu_now() - t0;
    } while (secs < 1.0);
    double audio = st.rate ? static_cast<double>(st.samples_per_channel) / st.rate : 0.0;
    double per_run = secs / runs;
    kvo::tools::tool_printf("kvo-adec: %d runs, %.3f s audio, %.4f s per run, %.1fx real time\n",
                            runs, audio, per_run, per_run > 0 ? audio / per_run : 0.0);
    if (!to_file) return 0;
    // The WAV is still written, by one more run outside the timing.
  }

  DecodeStats st;
  kvo::tools::OutputFile wav;
  if (to_file) {
    // The header is written again with the real values at the end.
    if (!wav.open("kvo-adec", o.out)) return 1;
    auto h = wav_header(48000, 2, static_cast<uint32_t>(o.bits), 0);
    std::fwrite(h.data(), 1, h.size(), wav.get());
  }
  PcmOut pcm(to_file ? wav.get() : nullptr);
  if (int rc = decode_all(o, input, &pcm, st, !o.timing)) return rc;
  if (!o.timing) {
    kvo::tools::tool_printf("kvo-adec: %llu frames, %llu errors, %d Hz, %d channels\n",
                            static_cast<unsigned long long>(st.frames),
                            static_cast<unsigned long long>(st.errors), st.rate, st.channels);
  }
  if (st.frames == 0) {
    std::fprintf(stderr, "kvo-adec: no %s frame decoded from %s\n", o.codec->name, o.in);
    return 1;
  }
  // A stream of another codec can hold a few byte runs that look like this
  // codec's frames: when the frames found cover less than half of the input
  // (framed input without a parser in front), the data is not this codec's.
  if (o.latm_mode < 0 && st.frame_bytes * 2 < input.size()) {
    std::fprintf(stderr,
                 "kvo-adec: %s does not look like %s data (%llu frames cover %llu of %zu bytes)\n",
                 o.in, o.codec->name, static_cast<unsigned long long>(st.frames),
                 static_cast<unsigned long long>(st.frame_bytes), input.size());
    return 1;
  }
  if (to_file) {
    pcm.flush();  // no frame: a WAV of no samples
    int ch = st.channels ? st.channels : 2;
    auto h = wav_header(static_cast<uint32_t>(st.rate ? st.rate : 48000), static_cast<uint32_t>(ch),
                        static_cast<uint32_t>(o.bits), static_cast<uint32_t>(pcm.written()));
    std::fseek(wav.get(), 0, SEEK_SET);
    std::fwrite(h.data(), 1, h.size(), wav.get());
    if (pcm.failed()) {
      std::fprintf(stderr, "kvo-adec: cannot write %s\n", o.out);
      return 1;
    }
    if (!wav.commit()) return 1;
  }
  return 0;
}
