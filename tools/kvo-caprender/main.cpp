// kvo-caprender: runs the caption decoder and the presentation on the
// stand-in caption planes, with a stream clock that follows the stream, and
// writes each shown plane to OUTDIR/NNNN_MS.png (MS: the clock at the show).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "captions/decoder/subtitle_decoder.h"
#include "captions/parser/caption_stream_reader.h"
#include "captions/parser/caption_text.h"
#include "captions/render/subtitle_display.h"
#include "platform/devices/display/caption_capture.h"
#include "platform/devices/display/display.h"
#include "platform/kvo_extend_display.h"
#include "platform/platform_root.h"
#include "platform/png_writer.h"
#include "platform/standins.h"
#include "tools/toolargs/tool_args.h"

using namespace kvo::captions;
namespace display = kvo::platform::display;

namespace {

// The simulated stream clock in milliseconds. main() alone moves it, and the decoder reads it
// through get_stc().
int64_t g_stc_ms = 0;

// Gives the clock in 90 kHz ticks, split into two 32-bit halves. 1000 ms is 90000 ticks; 50000000
// ms is 4500000000 ticks, so hi is 1 and lo is 205032704.
int get_stc(int, uint32_t, uint32_t* hi, uint32_t* lo) {
  const uint64_t v = static_cast<uint64_t>(g_stc_ms) * 90;
  *hi = static_cast<uint32_t>(v >> 32);
  *lo = static_cast<uint32_t>(v);
  return 0;
}

// Indexed by caption type, 0 caption and 1 superimpose. drawn() fills it, and present_until()
// prints and clears it.
std::string g_text[SUBTITLE_TYPE_COUNT];  // code points drawn since the last show

void drawn(void*, int type, uint32_t code, uint32_t nonspacing) {
  if (type < 0 || type > 1) return;
  // The non-spacing mark is added before the character it goes with. A code of 0 has no code point
  // and is written as <DRCS>.
  if (nonspacing) g_text[type] += utf8(nonspacing);
  g_text[type] += code ? utf8(code) : std::string("<DRCS>");
}

constexpr const char* kHelp =
    "usage: kvo-caprender [--root DIR] [--font FILE] [--type 1-4] [--pid PID]\n"
    "                     [--output lcd|hdmi1080|hdmi720|composite] IN.es|IN.ts OUTDIR\n"
    "Runs the caption decoder and the presentation on the stand-in caption planes,\n"
    "with a clock that follows the stream, and writes each shown plane to\n"
    "OUTDIR/NNNN_MS.png. Prints one line per show: clock in ms, caption type, plane,\n"
    "flash plane, text drawn.\n"
    "  --root DIR   the platform root (made when missing; default: KVO_PLATFORM_ROOT)\n"
    "  --type N     1 Japan one-seg, 2 Brazil one-seg, 3 Japan full-seg (default),\n"
    "               4 Brazil full-seg\n"
    "  --output O   the display output (default hdmi1080)\n"
    "  --font FILE  the caption font to install under the root when it has none\n"
    "  --pid PID    caption PID of a transport stream\n"
    "example: kvo-caprender --root build/run-root --type 3 captions.es shows\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-caprender", what); }

}  // namespace

int main(int argc, char** argv) {
  // A value here means the run ends at once with that status; otherwise the options go on to the
  // loop below.
  if (const auto done = kvo::tools::check_options(
          "kvo-caprender", argc, argv, kHelp,
          {{"--root", 1}, {"--type", 1}, {"--output", 1}, {"--font", 1}, {"--pid", 1}}))
    return *done;
  int type = 3, pid = -1;
  std::string output = "hdmi1080", font;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc)
      kvo::platform::set_root(argv[++i]);
    else if (a == "--type" && i + 1 < argc)
      type = std::atoi(argv[++i]);
    else if (a == "--output" && i + 1 < argc)
      output = argv[++i];
    else if (a == "--font" && i + 1 < argc)
      font = argv[++i];
    else if (a == "--pid" && i + 1 < argc)
      pid = static_cast<int>(std::strtol(argv[++i], nullptr, 0));
    else
      args.push_back(a);
  }
  struct Out {
    const char* name;
    int mode, res, composite;
  } outs[] = {
      {"lcd", 0, 0, 0}, {"hdmi1080", 1, 0, 0}, {"hdmi720", 1, 4, 0}, {"composite", 2, 0, 0}};
  // Stays null when no name matches, which is refused below.
  const Out* out = nullptr;
  for (const auto& o : outs)
    if (output == o.name) out = &o;
  if (args.size() != 2) return usage("an input and an output folder are needed");
  // atoi gives 0 for a word that is not a number, so this check refuses that too.
  if (type < 1 || type > 4) return usage("--type wants 1 to 4");
  if (!out) return usage("--output " + output + " is not lcd, hdmi1080, hdmi720 or composite");
  std::vector<uint8_t> file;
  if (!read_file(args[0], &file)) {
    std::fprintf(stderr, "kvo-caprender: cannot read %s\n", args[0].c_str());
    return 1;
  }
  std::vector<CaptionPes> pes;
  const std::string& in = args[0];
  if (in.size() > 3 && in.compare(in.size() - 3, 3, ".ts") == 0) {
    TsCaptions ts;
    std::string err;
    if (!read_caption_ts(file, pid, &ts, &err)) {
      std::fprintf(stderr, "kvo-caprender: %s: %s\n", in.c_str(), err.c_str());
      return 1;
    }
    pes = std::move(ts.pes);
  } else {
    // The times set below start at 1000 ms, so the third PES gets 3000.
    pes = split_caption_es(file);
    // Dumps carry no time: one PES a second.
    for (size_t i = 0; i < pes.size(); ++i) pes[i].pts_ms = 1000 + static_cast<int64_t>(i) * 1000;
  }
  const std::string outdir = args[1];
  std::error_code ec;
  std::filesystem::create_directories(outdir, ec);

  const std::string font_path = kvo::platform::path(KVO_CAPTION_FONT_PATH);
  // A font already under the root is kept, whatever --font says.
  if (!std::filesystem::exists(font_path) && !font.empty()) {
    kvo::platform::make_parent_dirs(font_path);
    std::filesystem::copy_file(font, font_path, ec);
  }
  // Catches both a root without a font when --font is not given and a copy that failed, since the
  // copy reports through ec and does not throw.
  if (!std::filesystem::exists(font_path)) {
    std::fprintf(stderr,
                 "kvo-caprender: no caption font at %s (scripts/install-font.sh ROOT, or --font)\n",
                 font_path.c_str());
    return 1;
  }
  kvo::platform::install_standins();
  display::install();
  prop_set("persist.sys.output_mode", out->mode);
  prop_set("persist.sys.hdmi_resolution", out->res);
  prop_set("persist.sys.composite_mode", out->composite);

  // Only the clock is supplied; the other operations stay null. ops lives until main() returns, so
  // its address stays valid for the decoder.
  subtitle_demux_ops ops{};
  ops.get_stc = get_stc;
  subtitle_set_demux_ops(&ops);
  subtitle_set_draw_observer(drawn, nullptr);
  // Types 1 and 2 are one segment, 3 and 4 are 13; types 2 and 4 use country 1. Type 4 therefore
  // gives 13 and 1.
  const int segments = (type == 1 || type == 2) ? 1 : 13;
  const int country = (type == 2 || type == 4) ? 1 : 0;
  g_stc_ms = pes.empty() ? 0 : pes.front().pts_ms;
  if (subtitle_demux_init(segments, country, 1920, 1080, 1920, 1080) != 0) {
    std::fprintf(stderr, "kvo-caprender: caption decoder init failed\n");
    return 1;
  }
  // The presentation runs here, on the stream's clock, not on a thread.
  subtitle_display_stop_thread();
  subtitle_display_set_run(1);
  subtitle_display_enable(1);

  int shots = 0;
  // caption_shows() returns the whole list each time; seen counts the entries already written out.
  size_t seen = 0;
  // Shows the waiting pages due up to limit, in time order, moving the clock to each one. The
  // guard ends the loop if a page stays in the queue however often the presentation runs.
  auto present_until = [&](int64_t limit) {
    for (int guard = 0; guard < 10000; ++guard) {
      subtitle_page head[2];
      // INT64_MAX means that neither queue holds a page. A page with pts 0 is due now: with the
      // clock at 5000, heads of 0 and 6000 give 5000.
      int64_t next = INT64_MAX;
      for (int t = 0; t < 2; ++t)
        if (subtitle_queue_peek(t, &head[t]) == 0)
          next = std::min(next, head[t].pts == 0 ? g_stc_ms : head[t].pts);
      // A page due after limit stays queued for a later call.
      if (next == INT64_MAX || next > limit) return;
      // The clock does not go back: a page due at 4000 with the clock at 5000 is presented at
      // 5000.
      if (next > g_stc_ms) g_stc_ms = next;
      // Asked before the presentation runs, because that can take the page off the queue.
      const int caption_waiting = subtitle_queue_peek(0, &head[0]) == 0;
      subtitle_display_run_once();
      const auto shows = display::caption_shows();
      for (; seen < shows.size(); ++seen) {
        const int shown_type = caption_waiting ? 0 : 1;
        char name[64];
        // The counter keeps names apart when two shows share a clock value. The fourth show at
        // 5000 ms is "/0003_5000.png"; the slash joins it to the folder, and name + 1 drops it for
        // the printed line.
        std::snprintf(name, sizeof name, "/%04d_%lld.png", shots++,
                      static_cast<long long>(g_stc_ms));
        display::Picture p = display::snapshot(display::Plane::kCaption);
        kvo::platform::write_png(outdir + name, p.rgba.data(), p.width, p.height, 4,
                                 static_cast<size_t>(p.width) * 4);
        std::printf("%lld %s plane 0x%08X %s text %s\n", static_cast<long long>(g_stc_ms),
                    shown_type ? "superimpose" : "caption", shows[seen].address, name + 1,
                    g_text[shown_type].c_str());
        // Emptied so that the next line holds only text drawn after this show.
        g_text[shown_type].clear();
      }
    }
  };
  for (const auto& p : pes) {
    const int64_t t = p.pts_ms >= 0 ? p.pts_ms : g_stc_ms;
    // Pages due by this PES's time are shown before it is decoded, then the clock moves up to it.
    // Decoding first would let the new data in ahead of pages that were already due.
    present_until(t);
    if (t > g_stc_ms) g_stc_ms = t;
    // The first byte tells superimpose (0x81) from caption; empty data is checked first and counts
    // as caption.
    const int caption_type = (!p.data.empty() && p.data[0] == 0x81) ? 1 : 0;
    subtitle_demux_dec(caption_type, p.data.data(), static_cast<int>(p.data.size()), t);
  }
  // Nothing follows the last PES to move the clock, so one more second is allowed for the pages
  // still waiting.
  present_until(g_stc_ms + 1000);
  // Presentation stops first, then the decoder, and the display they draw on goes last.
  subtitle_display_set_run(0);
  subtitle_demux_exit();
  display::uninstall();
  // The summary goes to standard error, so standard output holds just the lines of the shows.
  std::fprintf(stderr, "kvo-caprender: %zu PES, %d shows\n", pes.size(), shots);
  return 0;
}
