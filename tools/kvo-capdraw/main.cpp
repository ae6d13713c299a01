// kvo-capdraw: draws a UTF-8 string cell by cell into a caption plane through
// the font renderer, shows it on the caption plane device and writes the
// plane as the device shows it to a PNG file.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "captions/render/subtitle_display.h"
#include "captions/text/ccpars_conv.h"
#include "platform/devices/display/display.h"
#include "platform/platform_root.h"
#include "platform/png_writer.h"
#include "platform/standins.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

// Decodes the text to code points, lays them out in lines or columns of up to 24 cells and has the
// font renderer paint them into a 16-bit pixel plane, which is then shown and read back as a
// picture. The renderer and the plane functions keep their state between calls, so the order in
// main matters: direction and size give the cell, the cell gives the plane size, and buffer,
// region and colours are set before the first character is drawn.
constexpr const char* kHelp =
    "usage: kvo-capdraw [--root DIR] [--size W H] [--mode 0-5] [--vertical] [--flags F] TEXT OUT.png\n"
    "Draws a UTF-8 text cell by cell into a caption plane through the font renderer,\n"
    "shows it on the caption plane device and writes the plane as shown to a PNG.\n"
    "The caption font is read from the platform root (scripts/install-font.sh ROOT).\n"
    "  --root DIR   the platform root (an existing folder; default: KVO_PLATFORM_ROOT)\n"
    "  --size W H   character size in pixels (default 36 36); spacings 4 and 24\n"
    "  --mode N     size mode: 0 normal, 1 medium, 2 small, 3 double width,\n"
    "               4 double height, 5 double\n"
    "  --vertical   vertical writing\n"
    "  --flags F    enclosure sides (bits 0-3), 0x10 grey glyphs, 0x20 underline\n"
    "example: kvo-capdraw --root build/caption-font --flags 0x24 \"ABC\" out.png\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-capdraw", what); }

// The lead byte gives the length and the top bits, and each further byte adds six bits: E3 81 82
// starts with 3, becomes 0xC1, then 0x3042.
std::vector<uint32_t> decode_utf8(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    // A byte that is no valid lead, such as a stray continuation byte, counts as one character
    // with its own value.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    // A sequence cut off at the end stops the decoding before its missing bytes are read; the
    // characters before it are kept.
    if (i + n > s.size()) break;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The number beside each option is how many values it takes and has to agree with the parsing
  // loop below.
  if (const auto done = kvo::tools::check_options(
          "kvo-capdraw", argc, argv, kHelp,
          {{"--root", 1}, {"--size", 2}, {"--mode", 1}, {"--flags", 1}, {"--vertical", 0}}))
    return *done;
  int w = 36, h = 36, mode = 0, flags = 0;
  bool vertical = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) {
      // The root is set while parsing, ahead of the font lookup further down.
      if (!kvo::tools::use_root("kvo-capdraw", argv[++i])) return 1;
    } else if (a == "--size" && i + 2 < argc) {
      // Text that is no number gives 0, which the range test below rejects.
      w = std::atoi(argv[++i]);
      h = std::atoi(argv[++i]);
    } else if (a == "--mode" && i + 1 < argc) {
      mode = std::atoi(argv[++i]);
    } else if (a == "--flags" && i + 1 < argc) {
      // Base 0 takes hexadecimal, octal and decimal: 0x24, 044 and 36 are the same flags.
      flags = static_cast<int>(std::strtol(argv[++i], nullptr, 0));
    } else if (a == "--vertical") {
      vertical = true;
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 2) return usage("a text and an output file are needed");
  if (w <= 0 || h <= 0 || w > 255 || h > 255) return usage("--size wants 1 to 255 pixels each");
  if (mode < 0 || mode > 5) return usage("--mode wants 0 to 5");
  const std::vector<uint32_t> text = decode_utf8(args[0]);
  // Reached for an empty argument and also for one that holds nothing but a cut-off sequence.
  if (text.empty()) {
    std::fprintf(stderr, "kvo-capdraw: empty text\n");
    return 2;
  }

  kvo::platform::install_standins();
  kvo::platform::display::install();
  CCPARS_Palette_Init(4);
  if (subtitle_display_open(4) != 0) {
    std::fprintf(stderr, "kvo-capdraw: no caption plane device\n");
    return 1;
  }
  kvo_font_set_direction(vertical ? 1 : 0, vertical ? 1 : 2);
  kvo_font_set_size(mode, w, h, 4, 24);
  const kvo_font_cell cell = kvo_font_get_cell();
  // The font counts as missing only when both a hiragana and a Latin letter have no glyph, so a
  // font with just one of the scripts is accepted.
  if (kvo_fontFT_char_index(0x3042) == 0 && kvo_fontFT_char_index('A') == 0) {
    std::fprintf(
        stderr, "kvo-capdraw: the caption font is missing under %s (run scripts/install-font.sh)\n",
        kvo::platform::root().c_str());
    return 1;
  }
  // One line (or column) of cells, at most 24 cells long.
  const int per_line = 24;
  const int n = static_cast<int>(text.size());
  // Rounds up: 30 characters make (30 + 23) / 24 = 2 lines. With cells of 40x60 the plane is
  // 960x120, or 80x1440 in vertical writing.
  const int lines = (n + per_line - 1) / per_line;
  const int along = std::min(n, per_line);
  const int pw = vertical ? lines * cell.cell_w : along * cell.cell_w;
  const int ph = vertical ? along * cell.cell_h : lines * cell.cell_h;
  if (subtitle_memory_create(pw, ph) <= 0) {
    std::fprintf(stderr, "kvo-capdraw: no plane of %dx%d\n", pw, ph);
    return 1;
  }
  const int plane = subtitle_memory_get_handle();
  uint16_t* px = subtitle_memory_get_vaddr(plane);
  kvo_font_set_buffer(px);
  kvo_font_set_region(pw, ph, pw);
  kvo_font_set_color(CCPARS_CLUT[7], CCPARS_CLUT[7], CCPARS_CLUT[8], CCPARS_CLUT[8]);
  kvo_font_set_mode(CCPARS_CLUT[7]);
  for (int i = 0; i < n; ++i) {
    const int line = i / per_line, pos = i % per_line;
    int x, y;
    // With two columns of 40 pixels, pw is 80 and the columns are centred at x = 60 and x = 20.
    if (vertical) {
      // Columns right to left; the active position is the column's centre.
      x = pw - line * cell.cell_w - cell.cell_w / 2;
      y = pos * cell.cell_h;
    } else {
      // The active position is the bottom left of the cell.
      x = pos * cell.cell_w;
      y = (line + 1) * cell.cell_h;
    }
    int r = kvo_font_draw_char(flags, 0, text[i], x, y);
    // A character that fails is reported and its place left; the rest is still drawn and the exit
    // status does not change.
    if (r < 0) std::fprintf(stderr, "kvo-capdraw: U+%04X not drawn (%d)\n", text[i], r);
  }
  subtitle_display_open_device(0, 0, 0, pw, ph, 0, pw, ph);
  subtitle_display_enable(1);
  subtitle_display_show_plane(plane);
  // Taken while the plane is still on the device, before the teardown below.
  kvo::platform::display::Picture p =
      kvo::platform::display::snapshot(kvo::platform::display::Plane::kCaption);
  // The result is kept rather than acted on at once, so that the plane and the display are
  // released on failure too.
  const bool ok = kvo::platform::write_png(args[1], p.rgba.data(), p.width, p.height, 4,
                                           static_cast<size_t>(p.width) * 4);
  subtitle_memory_put_handle(plane);
  subtitle_memory_destroy();
  subtitle_display_call_hooks();
  subtitle_display_exit();
  kvo::platform::display::uninstall();
  if (!ok) {
    std::fprintf(stderr, "kvo-capdraw: cannot write %s\n", args[1].c_str());
    return 1;
  }
  std::printf("%d %d\n", p.width, p.height);
  return 0;
}
