// kvo-metadb [--root DIR] [--probe FILE] [DIR]
//
// With DIR: creates "./kvodb.db" (table MetaDB) and scans DIR, printing one
// line per stored file. With --probe: prints what the parsers find in FILE.
// Paths are system paths under the platform root; the root defaults to "/",
// the host's own file system.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/kvo_utf8.h"
#include "platform/platform_root.h"
#include "si/query/metadata.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

// Turns a parsed tag into UTF-8 for printing. Text not marked utf16 is copied byte for byte, using
// the stored length rather than a terminator. Otherwise t.length counts bytes, and each pair is
// read low byte first: 0x41 0x00 gives 0x41, "A". The i + 1 bound drops an odd last byte instead
// of reading past the end.
std::string text(const MetaText& t) {
  if (!t.utf16) return std::string(reinterpret_cast<const char*>(t.bytes), t.length);
  std::string out;
  for (size_t i = 0; i + 1 < t.length; i += 2) {
    unsigned c = t.bytes[i] | (t.bytes[i + 1] << 8);
    kvo::text::append_utf8(out, c);
  }
  return out;
}

// Serves both modes: main calls it directly for --probe and hands it to the scan as the row hook,
// so its signature has to match what MetaDB_SetRowHook takes. The strings that text() returns live
// until the printf call ends, which keeps their c_str() pointers valid.
void print_row(const char* path, int type, const MetaDataRecord* r) {
  std::printf(
      "type=%d duration_ms=%u bitrate=%u samplerate=%u channels=%u name=\"%s\" "
      "artist=\"%s\" file=%s\n",
      type, r->duration_ms, r->bit_rate, r->sample_rate, r->channels, text(r->name).c_str(),
      text(r->artist).c_str(), path);
}

constexpr const char* kHelp =
    "usage: kvo-metadb [--root DIR] [--probe FILE] [DIR]\n"
    "With DIR: creates \"./kvodb.db\" (table MetaDB) and scans DIR for media files,\n"
    "printing one line per stored file. With --probe: prints what the parsers find in\n"
    "FILE. Paths are system paths under the platform root.\n"
    "  --root DIR    the platform root (an existing folder; default \"/\", the host's\n"
    "                own file system)\n"
    "  --probe FILE  the metadata of one file\n"
    "example: kvo-metadb --probe music/song.mp3\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-metadb", what); }

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-metadb", argc, argv, kHelp,
                                                  {{"--root", 1}, {"--probe", 1}}))
    return *done;
  std::string root = "/", probe, dir;
  // A repeated option or a second folder replaces the earlier one. An option given last, without
  // its value, fails the i + 1 test and falls through to the '-' branch, hence the "needs a value"
  // message there.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--root") && i + 1 < argc) {
      root = argv[++i];
    } else if (!std::strcmp(argv[i], "--probe") && i + 1 < argc) {
      probe = argv[++i];
    } else if (argv[i][0] == '-') {
      return usage(std::string(argv[i]) + " needs a value");
    } else {
      dir = argv[i];
    }
  }
  if (probe.empty() && dir.empty()) return usage("a folder or --probe FILE is needed");
  if (!kvo::tools::use_root("kvo-metadb", root)) return 1;
  // Both modes may be asked for in one run: the probe goes first, and if it fails the program ends
  // before the database is created.
  if (!probe.empty()) {
    if (!PROFILE_GetMetaData(probe.c_str())) {
      std::fprintf(stderr, "kvo-metadb: %s: not a parsed media file\n", probe.c_str());
      return 1;
    }
    // The record is fetched by a separate call, so it is read only after PROFILE_GetMetaData has
    // reported success for this file.
    const MetaDataRecord* r = PROFILE_GetMetaDataRecord();
    print_row(probe.c_str(), MetaDB_MediaType(probe.c_str()), r);
    std::printf(
        "codec=0x%x bitrate_type=%u track=%u date=\"%s\" genre=\"%s\" album=\"%s\" "
        "album_artist=\"%s\" album_art=%u start=%u size=%u\n",
        r->codec, r->bitrate_type, r->track, r->release_date, text(r->genre).c_str(),
        text(r->album_name).c_str(), text(r->album_artist).c_str(), r->album_art, r->start_position,
        r->file_size);
  }
  if (!dir.empty()) {
    if (MetaDB_Create() != 0) {
      std::fprintf(stderr, "kvo-metadb: cannot create ./kvodb.db\n");
      return 1;
    }
    // Installed before the scan starts, because the hook is how the stored rows reach standard
    // output.
    MetaDB_SetRowHook(print_row);
    MetaDB_ScanDir(dir.c_str());
  }
  return 0;
}
