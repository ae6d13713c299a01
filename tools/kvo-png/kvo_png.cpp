// kvo-png IN.png OUT.rgba: decodes a PNG to 8-bit RGBA (rows top to bottom)
// and prints "WIDTH HEIGHT".
#include <cstdio>
#include <vector>

#include "captions/png/kvo_isdbt_png.h"
#include "tools/toolio/tool_io.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kvo-png IN.png OUT.rgba\n");
    return 2;
  }
  std::vector<std::uint8_t> data;
  if (!kvo::tools::read_input("kvo-png", argv[1], data)) return 1;
  std::vector<std::uint8_t> rgba;
  int w = 0, h = 0;
  const int r = kvo::captions::png_decode_rgba(data.data(), data.size(), rgba, w, h);
  if (r != 0) {
    std::fprintf(stderr, "kvo-png: decoding failed (%d)\n", r);
    return 1;
  }
  if (!kvo::tools::write_output("kvo-png", argv[2], rgba)) return 1;
  std::printf("%d %d\n", w, h);
  return 0;
}
