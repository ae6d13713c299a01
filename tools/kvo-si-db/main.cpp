// kvo-si-db [--root DIR] [--country 0|1] [--channel N] [--mode scan|play]
//           [--db home|auto] IN.ts
//
// Runs the PSI/SI sections of a transport-stream file through the table
// handlers into the databases under the platform root, as a scan (each table
// once, in the scan order NIT, PAT, PMTs, SDT, BIT; no logos) or as playback
// (every section in file order), flushes the channel's lists and prints what
// the channel database then lists. The database files stay for sqlite3.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "captions/bits/bitparser.h"
#include "platform/platform_root.h"
#include "si/db/channel_db.h"
#include "si/db/db_hooks.h"
#include "si/db/epg_db.h"
#include "si/handlers/si_handlers.h"
#include "si/section_collector.h"
#include "si/si_state.h"
#include "si/table_dispatcher.h"
#include "tools/kvo-si-db/section_store.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

// These are globals because the hooks set in main are lambdas without captures, which can reach
// only variables of static storage. g_state is 0 for a scan and 1 for playback; it also picks the
// processing order in main.
int g_state = 0;
int g_country = 0;
// Service ids passed to demux_set_1seg_service, at most eight; demux_is_1seg_service answers with
// an id's position in this list.
std::vector<int> g_oneseg;

constexpr const char* kHelp =
    "usage: kvo-si-db [--root DIR] [--country 0|1] [--channel N] [--mode scan|play]\n"
    "                 [--db home|auto] IN.ts\n"
    "Runs the PSI/SI sections of a transport-stream file through the table handlers\n"
    "into the databases under the platform root, as a scan (each table once, in the\n"
    "scan order NIT, PAT, PMTs, SDT, BIT; no logos) or as playback (every section in\n"
    "file order), flushes the channel's lists and prints what the channel database\n"
    "then lists. The database files stay for sqlite3.\n"
    "  --root DIR        the platform root (default: KVO_PLATFORM_ROOT)\n"
    "  --country 0|1     0 Japan (default), 1 Brazil\n"
    "  --channel N       the plan index the stream is received on (default 0)\n"
    "  --mode scan|play  as a scan or as playback (default play)\n"
    "  --db home|auto    the channel list written (default home)\n"
    "example: kvo-si-db --root build/run-root --channel 27 build/run-root/sim/air/557143.ts\n";

int usage() {
  std::fprintf(stderr,
               "usage: kvo-si-db [--root DIR] [--country 0|1] [--channel N] [--mode scan|play] "
               "[--db home|auto] IN.ts\n");
  return 2;
}

// Tally for one table id. process adds one to seen and one to exactly one of the others, so seen
// equals handled + failed + skipped.
struct Counts {
  int seen = 0, handled = 0, failed = 0, skipped = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options(
          "kvo-si-db", argc, argv, kHelp,
          {{"--root", 1}, {"--country", 1}, {"--channel", 1}, {"--mode", 1}, {"--db", 1}}))
    return *done;
  std::string root, input, mode = "play", db = "home";
  int channel = 0;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (a == "--country" && i + 1 < argc) {
      g_country = std::atoi(argv[++i]);
    } else if (a == "--channel" && i + 1 < argc) {
      channel = std::atoi(argv[++i]);
    } else if (a == "--mode" && i + 1 < argc) {
      mode = argv[++i];
    } else if (a == "--db" && i + 1 < argc) {
      db = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      positional.push_back(a);
    }
  }
  // Two bare arguments are read as ROOT IN.ts, but only without --root; with --root given, a
  // second one makes the size test below fail.
  if (positional.size() == 2 && root.empty()) {  // ROOT IN.ts
    root = positional[0];
    positional.erase(positional.begin());
  }
  if (positional.size() != 1 || (mode != "scan" && mode != "play") ||
      (db != "home" && db != "auto") || (g_country != 0 && g_country != 1))
    return usage();
  input = positional[0];

  // The input is read in pieces and its sections kept in order, each distinct
  // one once: the memory stays that of one round of a repeating broadcast.
  kvo::tools::SectionStore sections;
  kvo::si::SectionCollector collector(
      [&](uint16_t pid, std::span<const uint8_t> s) { sections.add(pid, s); });
  if (!kvo::tools::stream_input("kvo-si-db", input, [&](std::span<const uint8_t> piece, bool) {
        return collector.feed(piece);
      }))
    return 1;
  if (sections.empty()) {
    std::fprintf(stderr, "kvo-si-db: %s holds no PSI/SI section\n", input.c_str());
    return 1;
  }
  // The root has to be set before OpenDB_Table and OpenDB_EPG_Table, as the database files are
  // placed under it.
  if (!root.empty() && !kvo::platform::set_root(root)) {
    std::fprintf(stderr, "kvo-si-db: cannot use root %s\n", root.c_str());
    return 1;
  }

  g_state = mode == "scan" ? 0 : 1;
  static ISDBT_DB_HOOKS hooks{};
  hooks.demux_get_state = [] { return g_state; };
  hooks.demux_is_fullseg = [] { return 1; };
  hooks.demux_is_1seg = [] { return 1; };
  hooks.feature_japan = [] { return g_country == 0 ? 1 : 0; };
  hooks.feature_parental = [] { return g_country == 1 ? 1 : 0; };
  // Returns the list length after the call: the first nonzero id gives 1, the second 2. An id of 0
  // adds nothing, and once eight are held a ninth is dropped and 8 comes back.
  hooks.demux_set_1seg_service = [](int id) {
    if (id != 0 && g_oneseg.size() < 8) g_oneseg.push_back(id);
    return static_cast<int>(g_oneseg.size());
  };
  // Positions count from 1 so that 0 can mean not listed: with 0x5C0 and 0x5C1 stored in that
  // order, 0x5C1 gives 2. For an id stored twice the first position wins.
  hooks.demux_is_1seg_service = [](int id) {
    for (size_t k = 0; k < g_oneseg.size(); ++k)
      if (g_oneseg[k] == id) return static_cast<int>(k + 1);
    return 0;
  };
  hooks.logo_image_update = [] { std::printf("logo updated (notification 128)\n"); };
  ISDBT_DB_SetHooks(&hooks);

  // Only a result above 1 counts as failure, so 0 and 1 both go on.
  if (OpenDB_Table() > 1) {
    std::fprintf(stderr, "kvo-si-db: cannot open the channel databases\n");
    return 1;
  }
  if (OpenDB_EPG_Table() > 1) {
    std::fprintf(stderr, "kvo-si-db: cannot open the EPG database\n");
    return 1;
  }
  SetDB_ChannelDBIndex(db == "auto" ? 1 : 0);
  SetDB_Basic_Handle();
  ISDBT_TSPARSE_Init();
  ISDBT_TSPARSE_ResetTables();
  ISDBT_TSPARSE_ResetSIState();
  ISDBT_TSPARSE_ResetDescInfo();
  ISDBT_SI_STATE* st = ISDBT_TSPARSE_GetSIState();
  st->channel_number = channel;
  st->country_code = g_country;
  ISDBT_TSPARSE_SetTextCountry(g_country == 0 ? 8 : 0);
  ISDBT_TSPARSE_InstallHandlers();

  bitparser* bp = nullptr;
  if (bitparser_create(&bp) != 0) {
    std::fprintf(stderr, "kvo-si-db: out of memory\n");
    return 1;
  }
  std::map<int, Counts> counts;
  using kvo::tools::StoredSection;
  // Runs one section and sorts its result: zero or more is handled, and kSiSkipped is counted
  // apart from the other negative codes. The request id is the PID in playback, but the table id
  // or a PMT number in a scan.
  auto process = [&](const StoredSection& s, int request_id) {
    int tid = s.bytes[0];
    Counts& c = counts[tid];
    ++c.seen;
    int rc = ISDBT_TSPARSE_ProcessTableEx(bp, s.bytes.data(), s.bytes.size(), request_id);
    if (rc >= 0)
      ++c.handled;
    else if (rc == kSiSkipped)
      ++c.skipped;
    else
      ++c.failed;
  };
  if (g_state == 1) {
    // Playback opens the NIT first (the PAT and SDT follow it): its sections
    // lead, then every section in file order.
    sections.for_each([&](const StoredSection& s) {
      if (s.bytes[0] == 0x40) process(s, s.pid);
    });
    // This pass includes the NIT sections again, so table 0x40 counts double: three NIT sections
    // in the file are reported as seen 6.
    sections.for_each([&](const StoredSection& s) { process(s, s.pid); });
  } else {
    // Each table once: the first section of each (table, extension, number).
    std::set<std::tuple<int, int, int>> done;
    int pmt = 0;
    // One pass over the stored sections per table id gives the scan order whatever the order in
    // the file.
    for (int tid : {0x40, 0x00, 0x02, 0x42, 0xC4}) {
      sections.for_each([&](const StoredSection& s) {
        // The size test comes first because the key below reads bytes 3 to 6; a shorter section is
        // passed over uncounted.
        if (s.bytes.size() < 8 || s.bytes[0] != tid) return;
        // Bytes 3 and 4 are the table id extension, high byte first, and byte 6 is the section
        // number. For a PMT the extension is the program number, so 0x05 and 0xC0 give 0x05C0 and
        // the PMTs of different programs stay apart. The version is not in the key, so a later
        // version of a section already taken is not processed.
        auto key =
            std::make_tuple(tid, (s.bytes[3] << 8) | s.bytes[4], static_cast<int>(s.bytes[6]));
        if (!done.insert(key).second) return;
        // Accepted PMT sections get 2000, 2001 and so on in file order; repeats have returned
        // above and use up no number.
        process(s, tid == 0x02 ? 2000 + pmt++ : tid);
      });
    }
  }
  bitparser_destroy(bp);

  // The flush comes after the last section and before the rows are read, so the listing includes
  // what this run gathered.
  UpdateDB_Channel_SQL(channel, g_country, -1);
  UpdateDB_Service_SQL(channel, g_country, -1);

  for (const auto& [tid, c] : counts)
    std::printf("table 0x%02X: seen %d, handled %d, failed %d, skipped %d\n", tid, c.seen,
                c.handled, c.failed, c.skipped);
  int total = kvo_db_get_channel_totalcount_ForALL();
  // At least one row is allocated, so data() is a real pointer even with nothing to list; the loop
  // below still runs total times.
  std::vector<KVOISDBT_ChannelRow> rows(static_cast<size_t>(total > 0 ? total : 1));
  kvo_db_get_channel_alldata_ForALL(rows.data(), total);
  for (int k = 0; k < total; ++k) {
    const uint32_t* w = rows[static_cast<size_t>(k)].word;
    char name[256] = "";
    kvo_db_get_channel_name_ForChannelandDigitNo(
        name, sizeof name, static_cast<int>(w[kRowChannel]), static_cast<int>(w[kRowThreeDigit]));
    std::printf(
        "row ch=%u country=%u audio=0x%04X video=0x%04X st=0x%04X si=0x%04X pmt=0x%04X remote=%u "
        "type=%u sid=0x%04X region=%u three=%03u tsid=0x%04X name=%s\n",
        w[kRowChannel], w[kRowCountry], w[kRowAudio], w[kRowVideo], w[kRowSt], w[kRowSi],
        w[kRowPmt], w[kRowRemote], w[kRowServiceType], w[kRowServiceId], w[kRowRegion],
        w[kRowThreeDigit], w[kRowTsId], name);
  }
  CloseDB_EPG_Table();
  CloseDB_Table();
  return 0;
}
