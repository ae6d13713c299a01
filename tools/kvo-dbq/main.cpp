// kvo-dbq [--root DIR] [--db 0|1] [--list 0|1] CMD
//
// Asks the user interface's database readers, with the UI state's channel DB
// index and list type set from the options:
//   count                 the full-seg and one-seg list counts
//   list                  every row of the current list in order
//   name CH NUM           the name of channel CH, three-digit number NUM
//   logo CH OUT.rgba      the channel's logo (prints width and height)
//   epg CH SID            the present event of a service
//   detail CH EVENT       the text of an event
// A reader that fails prints its result and the tool exits with 1; so does a
// root or channel database that does not exist (neither is created).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_ui_state.h"
#include "client/db/db_query.h"
#include "platform/platform_root.h"
#include "si/db/channel_db.h"
#include "si/db/epg_db.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-dbq [--root DIR] [--db 0|1] [--list 0|1] count | list | name CH NUM | logo CH OUT.rgba |\n"
    "               epg CH SID | detail CH EVENT\n"
    "Asks the user interface's database readers what the channel, logo and EPG databases\n"
    "under the platform root hold (CH is the plan index the database keeps: 26 for\n"
    "channel 27 of the Japanese plan).\n"
    "  --root DIR   the platform root (an existing folder; default: KVO_PLATFORM_ROOT)\n"
    "  --db 0|1     the channel database: 0 home (default), 1 auto\n"
    "  --list 0|1   the list type: 0 full-seg (default), 1 one-seg\n"
    "  count                the full-seg and one-seg list counts\n"
    "  list                 every row of the current list in order\n"
    "  name CH NUM          the name of channel CH, three-digit number NUM\n"
    "  logo CH OUT.rgba     the channel's logo (prints width and height)\n"
    "  epg CH SID           the present event of a service\n"
    "  detail CH EVENT      the text of an event\n"
    "example: kvo-dbq --root build/run-root epg 26 0x5C08\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-dbq", what); }

int failed(const char* reader, int rc) {
  kvo::tools::tool_printf("%s: %d\n", reader, rc);
  return 1;
}

// Nothing found for what was asked: one line on standard error, status 1.
int unknown(const char* what, const std::string& a, const std::string& b, const char* reader,
            int rc) {
  std::fprintf(stderr, "kvo-dbq: no %s %s%s%s in the database (%s: %d)\n", what, a.c_str(),
               b.empty() ? "" : ", ", b.c_str(), reader, rc);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (kvo::tools::wants_help(argc, argv, kHelp)) return 0;
  std::string root;
  int db = 0, list = 0;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    long long v = 0;
    if ((a == "--root" || a == "--db" || a == "--list") && i + 1 >= argc)
      return usage(a + " needs a value");
    if (a == "--root") {
      root = argv[++i];
    } else if (a == "--db" || a == "--list") {
      if (!kvo::tools::read_number(argv[++i], 0, 1, &v))
        return usage(a + " " + argv[i] + " is not 0 or 1");
      (a == "--db" ? db : list) = static_cast<int>(v);
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) return usage("no command given (count, list, name, logo, epg, detail)");
  const std::pair<const char*, size_t> kCommands[] = {{"count", 1}, {"list", 1}, {"name", 3},
                                                      {"logo", 3},  {"epg", 3},  {"detail", 3}};
  bool known = false;
  for (const auto& [word, count] : kCommands) {
    if (args[0] != word) continue;
    known = true;
    if (args.size() != count)
      return usage(args[0] + " takes " + std::to_string(count - 1) + " arguments, not " +
                   std::to_string(args.size() - 1));
  }
  if (!known) return usage("unknown command " + args[0]);
  // The numbers the commands take (the logo's second is a file): decimal, a
  // leading zero included ("051" is 51), or hexadecimal after 0x.
  int numbers[3] = {};
  for (size_t k = 1; k < args.size(); ++k) {
    if (args[0] == "logo" && k == 2) continue;
    long long v = 0;
    if (!kvo::tools::read_number(args[k].c_str(), 0, 0x7FFFFFFF, &v))
      return usage(args[0] + ": " + args[k] +
                   " is not a number (decimal, or hexadecimal after 0x)");
    numbers[k] = static_cast<int>(v);
  }
  if (!root.empty() && !kvo::tools::use_root("kvo-dbq", root)) return 1;
  // The readers would make an empty database where there is none.
  const std::string channels = kvo::platform::path(kvo::ui::db::kChannelPaths[db == 1 ? 1 : 0]);
  if (::access(channels.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "kvo-dbq: no channel database at %s (run a scan first)\n",
                 channels.c_str());
    return 1;
  }
  // The readers' own lines go to standard error, the answers to standard output.
  kvo::tools::keep_stdout_for_tool();
  KVO_UI_ISDBT_Init();
  KVO_UI_ISDBT_Set_ChannelDBIndex(db);
  KVO_UI_ISDBT_Set_CurrentListType(list);
  const std::string& cmd = args[0];

  if (cmd == "count" && args.size() == 1) {
    int full = kvo_isdbt_db_get_channel_count2_byServiceType(db, 0);
    int one = kvo_isdbt_db_get_channel_count2_byServiceType(db, 1);
    if (full < 0) return failed("kvo_isdbt_db_get_channel_count2_byServiceType", full);
    kvo::tools::tool_printf("fullseg %d oneseg %d\n", full, one);
    return 0;
  }
  if (cmd == "list" && args.size() == 1) {
    for (int n = 0;; ++n) {
      int32_t three = 0, branch = 0, remote = 0, channel = 0, sid = 0, video = 0;
      if (kvo_isdbt_db_get_channelThreeDigitNo_byIndex(&three, &branch, &remote, n) != 0) break;
      kvo_isdbt_db_get_channeNo_byIndex(&channel, n);
      kvo_isdbt_db_get_channelServiceID_byCHInfo(&sid, &video, three, branch, remote, channel);
      char name[KVO_UI_NAME_SIZE] = {};
      kvo_isdbt_db_get_channel_name(name, channel, three);
      kvo::tools::tool_printf("%d ch=%d three=%03d remote=%d branch=%d sid=0x%04X name=%s\n", n,
                              channel, three, remote, branch, sid, name);
    }
    return 0;
  }
  if (cmd == "name" && args.size() == 3) {
    char name[KVO_UI_NAME_SIZE] = {};
    int rc = kvo_isdbt_db_get_channel_name(name, numbers[1], numbers[2]);
    if (rc != 0)
      return unknown("service on channel", args[1], "number " + args[2],
                     "kvo_isdbt_db_get_channel_name", rc);
    kvo::tools::tool_printf("%s\n", name);
    return 0;
  }
  if (cmd == "logo" && args.size() == 3) {
    int32_t w = 0, h = 0;
    const uint8_t* image = kvo_isdbt_logodb_get_img(&w, &h, numbers[1]);
    if (!image) return unknown("logo of channel", args[1], "", "kvo_isdbt_logodb_get_img", -1);
    if (!kvo::tools::write_output("kvo-dbq", args[2], {image, static_cast<size_t>(w) * h * 4}))
      return 1;
    kvo::tools::tool_printf("%d %d\n", w, h);
    return 0;
  }
  if (cmd == "epg" && args.size() == 3) {
    // The present event is read from the present/following view, which the
    // service builds on the user interface's EPG request: built here the
    // same way first (today, present/following only).
    if (OpenDB_Table() <= 1 && OpenDB_EPG_Table() == 0) {
      SetDB_Basic_Handle();
      EPGDB_UpdateAll(0, numbers[1], numbers[2], 1);
      CloseDB_EPG_Table();
      CloseDB_Table();
    }
    int rc = kvo_isdbt_epgdb_get_CurrentEPGEvnetTimeInfo(numbers[2], numbers[1]);
    if (rc != 0)
      return unknown("present event of channel", args[1], "service " + args[2],
                     "kvo_isdbt_epgdb_get_CurrentEPGEvnetTimeInfo", rc);
    PresentEventInfo p;
    KVO_UI_ISDBT_Get_PresentInfoSnapshot(&p);
    kvo::tools::tool_printf("mjd=%d start=%02d:%02d duration=%02d:%02d name=%s\n", p.start_mjd,
                            p.start_hour, p.start_minute, p.duration_hours, p.duration_minutes,
                            p.event_name);
    return 0;
  }
  if (cmd == "detail" && args.size() == 3) {
    char text[KVO_UI_DETAIL_SIZE] = {};
    int rc = kvo_isdbt_epgdb_get_detailinfo(text, numbers[1], numbers[2]);
    if (rc != 0)
      return unknown("event text of channel", args[1], "event " + args[2],
                     "kvo_isdbt_epgdb_get_detailinfo", rc);
    kvo::tools::tool_printf("%s\n", text);
    return 0;
  }
  return usage("unknown command " + cmd);
}
