// kvo-esdump [--root DIR] [--seconds S] [--country 0|1] FREQ_KHZ --es KIND:INDEX:PID:TYPE...
//            [--section PID:TABLE]... OUT_PREFIX
//
// Plays the simulated air's broadcast on FREQ_KHZ through the TS-interface
// stand-in and the demux component into null decoders for S seconds (default
// 5), then writes each stream as it was delivered (OUT_PREFIX.<kind><index>.es,
// and OUT_PREFIX.<kind><index>.pts with one PTS in ms per unit) and the
// sections of each section filter back to back (OUT_PREFIX.sec<PID>_<TABLE>.bin).
// KIND is "video" or "audio", INDEX 0 (main) or 1 (sub), PID and TABLE decimal
// or 0x-hexadecimal, TYPE the stream type (2 MPEG-2, 27 H.264, 15 AAC, ...).
// Prints the unit, section and lost-unit counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/demux_component/kvodemux.h"
#include "pipeline/demux_component/omx_pvl_demux_component.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_service.h"
#include "platform/air/air.h"
#include "platform/platform_root.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"
#include "platform/standins.h"
#include "tools/kvo-esdump/null_decoder.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-esdump [--root DIR] [--seconds S] [--country 0|1] FREQ_KHZ --es KIND:INDEX:PID:TYPE...\n"
    "                  [--section PID:TABLE]... OUT_PREFIX\n"
    "Plays the simulated air's broadcast on FREQ_KHZ through the TS-interface stand-in and\n"
    "the demux component into null decoders, then writes each stream as it was delivered\n"
    "(OUT_PREFIX.<kind><index>.es and .pts, one PTS in ms per unit) and each section\n"
    "filter's sections (OUT_PREFIX.sec<PID>_<TABLE>.bin); prints the counts.\n"
    "  --root DIR                the platform root (an existing folder)\n"
    "  --seconds S               how long to play (default 5)\n"
    "  --country 0|1             0 Japan (default), 1 Brazil\n"
    "  --es KIND:INDEX:PID:TYPE  KIND video or audio, INDEX 0 (main) or 1 (sub), PID, stream\n"
    "                            type (2 MPEG-2, 27 H.264, 15 AAC, ...)\n"
    "  --section PID:TABLE       every section of TABLE on PID\n"
    "example: kvo-esdump --root build/run-root 557143 --es audio:0:0x111:15 /tmp/ch27\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-esdump", what); }

// One --es request. kind is 0 for video and 1 for audio, index 0 for main and 1 for sub; the pair
// picks the fields of the PID request, the capture slot and the lost-unit counter.
struct Es {
  int kind, index;
  uint32_t pid, type;
};
// One --section request with what it has received. request is the key that on_section uses to find
// the entry; bytes holds the sections back to back and count tells how many there are.
struct Section {
  uint32_t pid, table;
  int32_t request;
  std::string bytes;
  uint64_t count = 0;
};

// Guards bytes and count of the entries while sections arrive. The vector itself is filled before
// the first filter starts and does not grow after that; main reads the results after
// KVO_PvL_DeInit.
std::mutex g_mutex;
std::vector<Section> g_sections;
uint32_t g_feature = 0xE0000008u;  // the service's feature word for Japan
uint32_t feature_word() { return g_feature; }

// Base 0 lets strtoul read the prefix, so "0x111" and "273" give the same PID. The whole text must
// be used up, and out is written only on success.
bool parse_number(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The loop runs one step past the last character so that the final field is pushed as well. Empty
// fields are kept: "0x10:" gives "0x10" and "", and parse_number then refuses the second, where
// dropping it would hide the mistake behind a wrong field count.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == ':') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// The buffer comes from malloc because on_section releases it with free; the two must change
// together.
int alloc_section(uint32_t length, uint8_t** buffer) {
  *buffer = static_cast<uint8_t*>(std::malloc(length));
  return *buffer != nullptr ? 0 : -1;
}

// Receives one section and owns its buffer from then on. The request number alone decides where
// the bytes go, so the PID and table need no second check here.
int on_section(int32_t, uint8_t* section, int32_t request) {
  // The section length is the low 4 bits of byte 1 and all of byte 2, and does not count the 3
  // bytes up to there. Bytes 0xB0 and 0x20 give 0x020, so 3 + 32 = 35 bytes are stored.
  const size_t length = 3 + ((static_cast<size_t>(section[1] & 0x0F) << 8) | section[2]);
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Section& s : g_sections)
    if (s.request == request) {
      s.bytes.append(reinterpret_cast<const char*>(section), length);
      ++s.count;
    }
  // Freed whether or not an entry matched; otherwise a section with an unknown request would leak.
  std::free(section);
  return 0;
}

// A failed open leaves the stream in a failed state that the write does not clear, so one test at
// the end covers both. With size 0 an empty file is still made, so a stream that delivered nothing
// has its files too.
bool write_file(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (kvo::tools::wants_help(argc, argv, kHelp)) return 0;
  double seconds = 5;
  std::vector<std::string> positional;
  std::vector<Es> streams;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that ends the command line is refused here, before a branch below steps to its
    // value.
    if ((a == "--root" || a == "--seconds" || a == "--country" || a == "--es" ||
         a == "--section") &&
        i + 1 >= argc)
      return usage(a + " needs a value");
    if (a == "--root" && i + 1 < argc) {
      if (!kvo::tools::use_root("kvo-esdump", argv[++i])) return 1;
    } else if (a == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      // The form !(seconds > 0) also refuses "nan", which strtod accepts and which a test for
      // seconds <= 0 would let through. "inf" fails the upper bound.
      if (*argv[i] == '\0' || *end != '\0' || !(seconds > 0) || seconds > 86400)
        return usage(std::string("--seconds ") + argv[i] + " is not a number of seconds");
    } else if (a == "--country" && i + 1 < argc) {
      const std::string c = argv[++i];
      if (c != "0" && c != "1") return usage("--country " + c + " is not 0 (Japan) or 1 (Brazil)");
      g_feature = c == "0" ? 0xE0000008u : 0xD0000008u;
    } else if (a == "--es" && i + 1 < argc) {
      const auto f = split(argv[++i]);
      Es e{};
      uint32_t index = 0;
      if (f.size() != 4 || (f[0] != "video" && f[0] != "audio") || !parse_number(f[1], &index) ||
          index > 1 || !parse_number(f[2], &e.pid) || e.pid > 8190 ||
          !parse_number(f[3], &e.type)) {
        return usage(std::string("--es ") + argv[i] + " is not KIND:INDEX:PID:TYPE");
      }
      e.kind = f[0] == "video" ? 0 : 1;
      e.index = static_cast<int>(index);
      streams.push_back(e);
    } else if (a == "--section" && i + 1 < argc) {
      const auto f = split(argv[++i]);
      Section s{};
      if (f.size() != 2 || !parse_number(f[0], &s.pid) || s.pid > 8191 ||
          !parse_number(f[1], &s.table) || s.table > 255) {
        return usage(std::string("--section ") + argv[i] + " is not PID:TABLE");
      }
      // Numbers the filters 1000, 1001 and so on in the order given. Each number is unique, so two
      // filters on the same PID still collect into separate entries.
      s.request = 1000 + static_cast<int32_t>(g_sections.size());
      g_sections.push_back(s);
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  uint32_t frequency = 0;
  if (positional.size() != 2)
    return usage("a frequency and an output prefix are needed (FREQ_KHZ OUT_PREFIX)");
  if (!parse_number(positional[0], &frequency))
    return usage("FREQ_KHZ " + positional[0] + " is not a number of kHz");
  if (streams.empty() && g_sections.empty()) return usage("no --es or --section given");
  const std::string prefix = positional[1];
  // Checked before the engine is set up, so a wrong frequency ends at once and not after S seconds
  // of silence.
  if (!kvo::platform::air::has_broadcast(static_cast<int32_t>(frequency))) {
    std::fprintf(stderr, "kvo-esdump: no broadcast on %u kHz under %s\n", frequency,
                 kvo::platform::air::dir().c_str());
    return 1;
  }

  // The engine's own lines go to standard error, the counts to standard output.
  kvo::tools::keep_stdout_for_tool();
  // The option loop has settled g_feature by now, and the callback is registered before
  // KVO_PvL_Init, so the engine sees the chosen country from its start.
  kvo_pvl_service_callbacks service{};
  service.get_feature_word = feature_word;
  kvo_pvl_register_service_callbacks(&service);
  kvo::platform::install_standins();
  kvo::platform::air::tune(static_cast<int32_t>(frequency));
  // Null decoders take the place of real ones for both kinds. The constructors are registered
  // ahead of KVO_PvL_Init, and the demux lookup after it tells whether that component exists.
  kvo_omx_register_component_ctor(KVO_OMX_TYPE_VIDEO_DECODER, kvo::esdump::null_video_decoder_ctor);
  kvo_omx_register_component_ctor(KVO_OMX_TYPE_AUDIO_DECODER, kvo::esdump::null_audio_decoder_ctor);
  kvo_omx_register_demux_ctor(omx_pvl_demux_component_Create);
  kvo_omx_reset_tables();
  KVO_PvL_Init(1);
  if (kvo_omx_get_component(KVO_OMX_TYPE_DEMUX) == nullptr) {
    std::fprintf(stderr, "kvo-esdump: the demux component cannot be created\n");
    return 1;
  }
  KVO_PvL_DEMUX_RegisterSectionCallback(0, on_section, alloc_section);
  for (const Section& s : g_sections) {
    // The filter compares one byte, the table id, and the mask 0xFF makes all its bits count, so
    // table 0x42 does not let 0x43 through.
    const uint8_t value = static_cast<uint8_t>(s.table), mask = 0xFF, mode = 0;
    KVO_PvL_DEMUX_StartSectionFilter(0, s.pid, s.request, 0, 1, &value, &mask, &mode, 1);
  }
  pvl_av_pid_request r{};
  for (const Es& e : streams) {
    // The shift by index turns the main flag into the sub flag, which relies on the sub bit
    // standing directly above the main bit for both kinds.
    const uint32_t flag = (e.kind == 0 ? PVL_AV_VIDEO_MAIN : PVL_AV_AUDIO_MAIN) << e.index;
    r.flags |= flag;
    const uint16_t pid = static_cast<uint16_t>(e.pid), type = static_cast<uint16_t>(e.type);
    // The comma keeps both assignments under the if; a semicolon in its place would set the type
    // for every stream. If a kind and index are given twice, the later PID and type stay in the
    // request.
    if (e.kind == 0 && e.index == 0) r.video_pid = pid, r.video_type = type;
    if (e.kind == 0 && e.index == 1) r.video_sub_pid = pid, r.video_sub_type = type;
    if (e.kind == 1 && e.index == 0) r.audio_pid = pid, r.audio_type = type;
    if (e.kind == 1 && e.index == 1) r.audio_sub_pid = pid, r.audio_sub_type = type;
  }
  // Skipped when only sections were asked for.
  if (r.flags != 0) KVO_PvL_DEMUX_StartAVPID(0, &r);
  KVO_PvL_DEMUX_SetTSIFPacketCount(0, 512);
  // The main thread only waits here while the decoder threads and on_section collect. A value of
  // 2.5 becomes 2500 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
  uint64_t lost[4];
  // Read while the engine is still up, before KVO_PvL_DeInit. The order is video main, video sub,
  // audio main, audio sub.
  for (int s = 0; s < 4; ++s) lost[s] = KVODEMUX_GetLostUnits(s);
  KVO_PvL_DeInit();

  bool ok = true;
  for (const Es& e : streams) {
    const kvo::esdump::Capture c = kvo::esdump::capture(e.kind, e.index);
    const std::string base =
        prefix + "." + (e.kind == 0 ? "video" : "audio") + std::to_string(e.index);
    // Unlike &&, the &= still makes the call when ok is already false, so one failed file does not
    // keep the others from being written.
    ok &= write_file(base + ".es", c.bytes.data(), c.bytes.size());
    std::string pts;
    for (int64_t p : c.pts_ms) pts += std::to_string(p) + "\n";
    ok &= write_file(base + ".pts", pts.data(), pts.size());
    // Maps to the order of lost: video takes 0 and 1, audio 2 and 3, so audio sub is 2 + 1 = 3.
    const int stream = (e.kind == 0 ? 0 : 2) + e.index;
    kvo::tools::tool_printf("%s%d pid 0x%x: %zu units, %zu bytes, %llu lost, %llu bad headers\n",
                            e.kind == 0 ? "video" : "audio", e.index, e.pid, c.pts_ms.size(),
                            c.bytes.size(), static_cast<unsigned long long>(lost[stream]),
                            static_cast<unsigned long long>(c.bad_headers));
  }
  for (const Section& s : g_sections) {
    char name[64];
    // The name has both numbers in decimal, while the printed line has them in hexadecimal: PID
    // 0x10 with table 0x40 goes to ".sec16_64.bin".
    std::snprintf(name, sizeof name, ".sec%u_%u.bin", s.pid, s.table);
    ok &= write_file(prefix + name, s.bytes.data(), s.bytes.size());
    kvo::tools::tool_printf("sections pid 0x%x table 0x%02x: %llu\n", s.pid, s.table,
                            static_cast<unsigned long long>(s.count));
  }
  if (!ok) {
    std::fprintf(stderr, "kvo-esdump: cannot write under %s\n", prefix.c_str());
    return 1;
  }
  return 0;
}
