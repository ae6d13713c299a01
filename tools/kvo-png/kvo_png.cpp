// kvo-png IN.png OUT.rgba: decodes a PNG to 8-bit RGBA (rows top to bottom)
// and prints "WIDTH HEIGHT".
#include <cstdio>
#include <vector>

#include "captions/png/kvo_isdbt_png.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-png IN.png OUT.rgba\n"
    "Decodes a PNG picture with the captions' decoder to 8-bit RGBA (rows top to\n"
    "bottom) and prints \"WIDTH HEIGHT\". It takes no options.\n"
    "  IN.png    the picture\n"
    "  OUT.rgba  the pixels written\n"
    "example: kvo-png logo.png logo.rgba\n";

}  // namespace

// The picture is read and decoded wholly in memory, and OUT.rgba is written last, so an input that
// cannot be read or decoded never reaches write_output.
int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-png", argc, argv, kHelp, {})) return *done;
  if (argc != 3)
    return kvo::tools::bad_argument("kvo-png", "an input and an output file are needed");
  std::vector<std::uint8_t> data;
  if (!kvo::tools::read_input("kvo-png", argv[1], data)) return 1;
  std::vector<std::uint8_t> rgba;
  int w = 0, h = 0;
  // Zero is success. The pixels and the size are used only after that check.
  const int r = kvo::captions::png_decode_rgba(data.data(), data.size(), rgba, w, h);
  if (r != 0) {
    std::fprintf(stderr, "kvo-png: decoding failed (%d)\n", r);
    return 1;
  }
  if (!kvo::tools::write_output("kvo-png", argv[2], rgba)) return 1;
  // Printed only after write_output succeeded. For a line "64 32" the file holds 64 * 32 * 4 =
  // 8192 bytes.
  std::printf("%d %d\n", w, h);
  return 0;
}
