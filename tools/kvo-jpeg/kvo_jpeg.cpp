// kvo-jpeg IN.jpg OUT.bmp: decodes with the boot logo's decoder and writes its
// BMP; exit 1 with the decoder's message on error. The decoder's own lines go
// to standard error.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "framework/ui/kvo_gui_logo.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kvo-jpeg IN.jpg OUT.bmp\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "File not found!!\n");
    return 1;
  }
  std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Room for any size the frame header can give (65535 x 65535 is refused).
  std::vector<uint8_t> bmp(64u << 20);
  std::FILE* out_stdout = stdout;
  stdout = stderr;  // the decoder's progress lines
  int32_t w = 0, h = 0;
  const int rc = kvo_gui_jpeg_decode(jpeg.data(), jpeg.size(), bmp.data(), bmp.size(), &w, &h);
  stdout = out_stdout;
  if (rc != KVO_JPEG_OK) {
    std::printf("%s\n", rc == KVO_JPEG_ERR_TOO_LARGE ? "File format error! (picture too large)" : "File format error!");
    return 1;
  }
  const size_t row = ((static_cast<size_t>(w) * 24 + 31) / 32) * 4;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(54 + row * h));
  return out ? 0 : 1;
}
