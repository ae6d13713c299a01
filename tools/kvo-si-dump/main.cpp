// kvo-si-dump: runs every PSI/SI section of a transport-stream file (or, with
// --sections, a file of sections back to back) through the section parser and
// prints one JSON object per section, one per line.
//   kvo-si-dump [--sections] [--text-country N] FILE
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "captions/bits/bitparser.h"
#include "si/section_collector.h"
#include "si/si_tables.h"
#include "tools/kvo-si-dump/si_json.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-si-dump [--sections] [--text-country N] FILE\n"
    "Runs every PSI/SI section of a transport-stream file through the section parser and\n"
    "prints one JSON object per section, one per line.\n"
    "  --sections         FILE holds sections back to back, not TS packets\n"
    "  --text-country N   the country whose text rules decode strings (default 8)\n"
    "example: kvo-si-dump build/run-root/sim/air/557143.ts | head\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-si-dump", what); }

}  // namespace

int main(int argc, char** argv) {
  if (kvo::tools::wants_help(argc, argv, kHelp)) return 0;
  bool sections = false;
  int country = 8;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    long long v = 0;
    if (a == "--sections") {
      sections = true;
    } else if (a == "--text-country") {
      if (i + 1 >= argc) return usage("--text-country needs a value");
      if (!kvo::tools::read_number(argv[++i], 0, 255, &v))
        return usage(std::string("--text-country ") + argv[i] + " is not a number 0 to 255");
      country = static_cast<int>(v);
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone dash fails the size test above and is taken as the file name instead.
      return usage("unknown option " + a);
    } else if (!path) {
      path = argv[i];
    } else {
      return usage("one file only, not also " + a);
    }
  }
  if (!path) return usage("no file given");

  std::vector<uint8_t> data;
  if (!kvo::tools::read_input("kvo-si-dump", path, data)) return 1;

  bitparser* bp = nullptr;
  if (bitparser_create(&bp) != 0) {
    std::fprintf(stderr, "kvo-si-dump: out of memory\n");
    return 1;
  }
  size_t total = 0, failed = 0;
  // Decodes one section and prints one line for it whether or not that works, so the output lines
  // match total. t starts null and is passed to ISDBT_PARSER_FreeTable on both paths.
  auto handle = [&](std::span<const uint8_t> s) {
    ++total;
    ISDBT_SI_TABLE* t = nullptr;
    int ok = ISDBT_PARSER_DecodeSectionEx(bp, s.data(), s.size(), &t);
    if (ok && t) {
      std::printf("%s\n", kvo::si_dump::table_to_json(*t, country).c_str());
    } else {
      ++failed;
      std::printf("{\"table_id\":\"0x%X\",\"error\":\"not decoded\",\"length\":%zu}\n", s[0],
                  s.size());
    }
    ISDBT_PARSER_FreeTable(&t);
  };

  size_t crc_errors = 0;
  if (sections) {
    // Sections back to back: each CRC is checked here as the collector does for
    // a transport stream; a section whose CRC fails is counted, not decoded.
    for (auto s : kvo::si::split_sections(data)) {
      // A CRC taken over a whole section, its own four CRC bytes included, is 0 when the section
      // is intact. Tables without a CRC skip the test and are decoded.
      if (kvo::si::section_has_crc(s.data()) && kvo::si::section_crc32(s) != 0) {
        ++crc_errors;
      } else {
        handle(s);
      }
    }
  } else {
    // A transport stream packet is 188 bytes long and starts with the sync byte 0x47, so a shorter
    // file or another first byte is refused before the collector runs.
    if (data.size() < 188 || data[0] != 0x47) {
      std::fprintf(stderr,
                   "kvo-si-dump: %s is not a transport stream (use --sections for raw sections)\n",
                   path);
      bitparser_destroy(bp);
      return 1;
    }
    kvo::si::SectionCollector c([&](uint16_t, std::span<const uint8_t> s) { handle(s); });
    c.feed(data);
    // Read after feed and inside this block, because the collector ends with it.
    crc_errors = c.crc_errors();
  }
  bitparser_destroy(bp);
  // The summary goes to stderr so that stdout holds only JSON lines. Sections with a CRC error are
  // not part of total.
  std::fprintf(stderr, "kvo-si-dump: %zu sections, %zu not decoded, %zu CRC errors\n", total,
               failed, crc_errors);
  // A file whose sections all failed their CRC also ends here, since handle was not called for
  // them.
  if (total == 0) {
    std::fprintf(stderr, "kvo-si-dump: no section found in %s\n", path);
    return 1;
  }
  // Failure needs every section to fail: 9 undecoded out of 10 still return 0.
  if (total == failed) {
    std::fprintf(stderr, "kvo-si-dump: no section of %s could be decoded\n", path);
    return 1;
  }
  return 0;
}
