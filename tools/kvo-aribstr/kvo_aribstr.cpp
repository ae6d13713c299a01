// kvo-aribstr [--country N] HEX...: prints the UTF-8 of a broadcast string.
// The hex bytes of all arguments form one string (spaces and ':' allowed);
// the text country is 8 (Japanese) unless --country gives another value.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "captions/text/ccpars_conv.h"
#include "common/kvo_utf8.h"
#include "tools/toolargs/tool_args.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-aribstr [--country N] HEX...\n"
    "Prints the UTF-8 text of a broadcast string (the 8-bit coding of the SI\n"
    "tables and captions). The hex bytes of all arguments form one string; spaces,\n"
    "':' and ',' between them are allowed. The string ends at its first NUL.\n"
    "  --country N  the text country: 8 Japanese (default), other values Brazilian\n"
    "example: kvo-aribstr 467c 4b5c\n";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& s, unsigned cp) { kvo::text::append_utf8(s, cp); }

}  // namespace

int main(int argc, char** argv) {
  if (const auto done =
          kvo::tools::check_options("kvo-aribstr", argc, argv, kHelp, {{"--country", 1}}))
    return *done;
  int country = 8;
  std::string bytes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--country") == 0 && i + 1 < argc) {
      country = std::atoi(argv[++i]);
      continue;
    }
    int hi = -1;
    for (const char* p = argv[i]; *p; ++p) {
      if (*p == ' ' || *p == ':' || *p == ',') continue;
      const int v = hex_value(*p);
      if (v < 0) {
        std::fprintf(stderr, "kvo-aribstr: not a hex digit: '%c'\n", *p);
        return 2;
      }
      if (hi < 0) {
        hi = v;
      } else {
        bytes += static_cast<char>(hi << 4 | v);
        hi = -1;
      }
    }
    if (hi >= 0) {
      std::fprintf(stderr, "kvo-aribstr: odd number of hex digits in '%s'\n", argv[i]);
      return 2;
    }
  }
  if (bytes.empty()) {
    std::fprintf(stderr, "usage: kvo-aribstr [--country N] HEX...\n");
    return 2;
  }
  // The string entry stops at the first NUL, like the broadcast strings it serves.
  std::uint16_t ucs[256];
  const int n = subtitle_conv_string(bytes.c_str(), ucs, country);
  std::string out;
  for (int i = 0; i < n; ++i) append_utf8(out, ucs[i]);
  std::printf("%s\n", out.c_str());
  return 0;
}
