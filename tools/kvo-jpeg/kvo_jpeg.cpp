// kvo-jpeg IN.jpg OUT.bmp: decodes with the boot logo's decoder and writes its
// BMP; exit 1 with the decoder's message on a decoding error, or with one line
// naming the file when it cannot be read or written. The decoder's own lines go
// to standard error.
#include <cstdio>
#include <vector>

#include "framework/ui/kvo_gui_logo.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-jpeg IN.jpg OUT.bmp\n"
    "Decodes a JPEG picture with the boot logo's decoder and writes its BMP. A\n"
    "decoding error is status 1 with the decoder's message; the decoder's own lines\n"
    "go to standard error. It takes no options.\n"
    "  IN.jpg   the picture\n"
    "  OUT.bmp  the BMP written (24 bits)\n"
    "example: kvo-jpeg logo.jpg logo.bmp\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-jpeg", argc, argv, kHelp, {})) return *done;
  if (argc != 3)
    return kvo::tools::bad_argument("kvo-jpeg", "an input and an output file are needed");
  std::vector<uint8_t> jpeg;
  if (!kvo::tools::read_input("kvo-jpeg", argv[1], jpeg)) return 1;
  // Room for any size the frame header can give (65535 x 65535 is refused).
  std::vector<uint8_t> bmp(64u << 20);
  std::FILE* out_stdout = stdout;
  stdout = stderr;  // the decoder's progress lines
  int32_t w = 0, h = 0;
  const int rc = kvo_gui_jpeg_decode(jpeg.data(), jpeg.size(), bmp.data(), bmp.size(), &w, &h);
  stdout = out_stdout;
  if (rc != KVO_JPEG_OK) {
    std::printf("%s\n", rc == KVO_JPEG_ERR_TOO_LARGE ? "File format error! (picture too large)"
                                                     : "File format error!");
    return 1;
  }
  const size_t row = ((static_cast<size_t>(w) * 24 + 31) / 32) * 4;
  return kvo::tools::write_output("kvo-jpeg", argv[2], {bmp.data(), 54 + row * h}) ? 0 : 1;
}
