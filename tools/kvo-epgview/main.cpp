// kvo-epgview [--root DIR] [--day N] [--flags F] CH SID
//
// Opens the databases under the platform root, rebuilds the two EPG views
// for channel CH and service SID as the EPG request of the user interface
// does, and prints the rows of both views.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform_root.h"
#include "si/db/channel_db.h"
#include "si/db/epg_db.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-epgview [--root DIR] [--day N] [--flags F] CH SID\n"
    "Rebuilds the two EPG views of service SID on channel CH (the plan index the\n"
    "database keeps: 26 for channel 27 of the Japanese plan) from the databases under\n"
    "the platform root, as the user interface's EPG request does, and prints their rows.\n"
    "When neither view holds an event it says so on standard error and exits 1.\n"
    "  --root DIR   the platform root (an existing folder; default: KVO_PLATFORM_ROOT)\n"
    "  --day N      the day offset of the views (default 0: today)\n"
    "  --flags F    the request's flags (default 0)\n"
    "example: kvo-epgview --root build/run-root 26 0x5C08\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-epgview", what); }

// Prints the rows of a view; how many there were.
int print_view(sqlite3* db, const char* view) {
  std::string sql = std::string(
                        "SELECT EventID, Start_MJD, Start_HH, Start_MM, Start_SS, Duration_HH, "
                        "Duration_MM, Duration_SS, EvtName FROM ") +
                    view + " ORDER BY _id";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    kvo::tools::tool_printf("%s: %s\n", view, sqlite3_errmsg(db));
    return 0;
  }
  int rows = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    ++rows;
    int v[8];
    for (int c = 0; c < 8; ++c) v[c] = sqlite3_column_int(s, c);
    const unsigned char* name = sqlite3_column_text(s, 8);
    kvo::tools::tool_printf(
        "%s event=0x%04X start=%d %02d:%02d:%02d duration=%02d:%02d:%02d name=%s\n", view, v[0],
        v[1], v[2], v[3], v[4], v[5], v[6], v[7], name ? reinterpret_cast<const char*>(name) : "");
  }
  sqlite3_finalize(s);
  return rows;
}

// Whether the channel database lists the service on the channel.
bool has_service(sqlite3* db, int channel, int service_id) {
  sqlite3_stmt* s = nullptr;
  if (!db || sqlite3_prepare_v2(
                 db, "SELECT 1 FROM services WHERE uiCurrentChannelNumber=? AND usServiceID=?", -1,
                 &s, nullptr) != SQLITE_OK)
    return false;
  sqlite3_bind_int(s, 1, channel);
  sqlite3_bind_int(s, 2, service_id);
  const bool found = sqlite3_step(s) == SQLITE_ROW;
  sqlite3_finalize(s);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (kvo::tools::wants_help(argc, argv, kHelp)) return 0;
  std::string root;
  int day = 0, flags = 0;
  int positional[2], npos = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    long long v = 0;
    if ((a == "--root" || a == "--day" || a == "--flags") && i + 1 >= argc)
      return usage(a + " needs a value");
    if (a == "--root") {
      root = argv[++i];
    } else if (a == "--day" || a == "--flags") {
      if (!kvo::tools::read_number(argv[++i], -1, 0xFFFF, &v))
        return usage(a + " " + argv[i] + " is not a number");
      (a == "--day" ? day : flags) = static_cast<int>(v);
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (npos < 2) {
      if (!kvo::tools::read_number(argv[i], 0, 0xFFFF, &v))
        return usage(std::string(npos == 0 ? "CH " : "SID ") + a + " is not a number");
      positional[npos++] = static_cast<int>(v);
    } else {
      return usage("one channel and one service only, not also " + a);
    }
  }
  if (npos != 2) return usage("a channel and a service id are needed (CH SID)");
  if (!root.empty() && !kvo::tools::use_root("kvo-epgview", root)) return 1;
  // Opening the databases would make empty ones where there are none.
  const std::string channels = kvo::platform::path("/kvo_data/ISDBT_CH_HOME.db");
  if (::access(channels.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "kvo-epgview: no channel database at %s (run a scan first)\n",
                 channels.c_str());
    return 1;
  }
  // The databases' own lines go to standard error, the views' rows to
  // standard output.
  kvo::tools::keep_stdout_for_tool();
  if (OpenDB_Table() > 1 || OpenDB_EPG_Table() != 0) {
    std::fprintf(stderr, "kvo-epgview: cannot open the databases\n");
    return 1;
  }
  SetDB_Basic_Handle();
  if (!has_service(ISDBT_GetDB_Handle(), positional[0], positional[1])) {
    std::fprintf(stderr, "kvo-epgview: no service 0x%04X on channel %d in %s\n", positional[1],
                 positional[0], channels.c_str());
    CloseDB_EPG_Table();
    CloseDB_Table();
    return 1;
  }
  EPGDB_UpdateAll(day, positional[0], positional[1], flags);
  const int rows = print_view(ISDBT_GetDB_EPGHandle(), "EPG_PF") +
                   print_view(ISDBT_GetDB_EPGHandle(), "EPG_Schedule");
  CloseDB_EPG_Table();
  CloseDB_Table();
  // No event in either view: said in a line, as the other readers say that
  // nothing was found.
  if (rows == 0) {
    std::fprintf(stderr,
                 "kvo-epgview: no guide for service 0x%04X on channel %d (day %d): the EPG "
                 "database holds no event of it\n",
                 positional[1], positional[0], day);
    return 1;
  }
  return 0;
}
