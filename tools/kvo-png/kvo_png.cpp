// kvo-png IN.png OUT.rgba: decodes a PNG to 8-bit RGBA (rows top to bottom)
// and prints "WIDTH HEIGHT".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "captions/png/kvo_isdbt_png.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kvo-png IN.png OUT.rgba\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kvo-png: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> rgba;
  int w = 0, h = 0;
  const int r = kvo::captions::png_decode_rgba(data.data(), data.size(), rgba, w, h);
  if (r != 0) {
    std::fprintf(stderr, "kvo-png: decoding failed (%d)\n", r);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  if (!out) {
    std::fprintf(stderr, "kvo-png: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%d %d\n", w, h);
  return 0;
}
