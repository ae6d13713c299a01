// kvo-scan [--root DIR] [--country 0|1] [--band MASK | --channel N] [--handover INDEX]
//
// Runs the tuner manager's scan on the simulated air with the real engine: the
// tuner on the simulated demodulator, the demux component, the SI parser and
// the channel database under the platform root (decoders are null ones). One
// line per channel: index, result, transport stream id, services. --band scans
// the bands of MASK (default 15), --channel one channel. --handover INDEX loads
// the handover lists of that channel (from the last NIT or the database) and
// runs the candidate search from it, printing each candidate and the result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_service.h"
#include "platform/platform_root.h"
#include "platform/standins.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/managers/kvo_service_hooks.h"
#include "service/managers/kvo_tuner_manager.h"
#include "si/db/channel_db.h"
#include "si/handlers/si_handlers.h"
#include "si/si_state.h"
#include "tools/kvo-esdump/null_decoder.h"
#include "tools/kvo-fwgen/fwgen.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"
#include "tuner/channel_plan/channel_plan.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-scan [--root DIR] [--country 0|1] [--band MASK | --channel N] [--handover INDEX]\n"
    "Runs the receiver's channel scan on the simulated air (tuner, demux, SI parser and\n"
    "channel database under the platform root) and prints one line per channel: plan\n"
    "index, result (0 found, -1 nothing), transport stream id, services. The engine's\n"
    "own lines go to standard error. Exits 0 when the scan found services (on a channel\n"
    "it scanned: the one of --channel, any of the bands; services stored before or of\n"
    "another country do not count) or --handover found a candidate, 1 when it found\n"
    "none or the tuner does not open, 2 on bad arguments.\n"
    "  --root DIR        the platform root (an existing folder; default: KVO_PLATFORM_ROOT)\n"
    "  --country 0|1     0 Japan (default), 1 Brazil\n"
    "  --band MASK       the bands to scan, 1 to 15 (default 15: all)\n"
    "  --channel N       scan the one channel of plan index N (kvo-chplan lists the plan)\n"
    "  --handover INDEX  load the handover lists of that channel and search a candidate\n"
    "example: kvo-scan --root build/run-root --country 0 --channel 26\n";

int g_country = 0;
// The services each channel the scan reported lists (the last report counts).
std::map<int, int> g_found;

// The engine talks a lot on stdout: it goes to standard error, the tool's own
// lines to standard output.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  kvo::tools::tool_printf("%s", line);
}

// Whether the plan of the country has a channel at the index.
bool in_plan(int country, long long index) {
  const CountryChannelTable* t = ChannelPlanCountryTable(country);
  return t != nullptr && index >= 0 && index < KVO_CHANNEL_PLAN_MAX_ENTRIES &&
         t->entries[index].frequency > 0;
}

uint32_t feature() { return g_country == 0 ? 0xE0000008u : 0xD0000008u; }

// The channel's line: the services it lists for the scanned country (a list
// of the other country's plan on the same index is not this scan's).
void report_channel(int channel) {
  const int total = kvo_db_get_channel_totalcount_ByChannel(channel);
  uint32_t tsid = 0;
  std::string ids;
  int listed = 0;
  if (total > 0) {
    std::vector<KVOISDBT_ChannelRow> rows(static_cast<size_t>(total));
    kvo_db_get_channel_alldata_ByChannel(rows.data(), total, channel);
    for (const KVOISDBT_ChannelRow& r : rows) {
      if (r.word[kRowCountry] != static_cast<uint32_t>(g_country)) continue;
      ++listed;
      tsid = r.word[kRowTsId];
      ids += " " + std::to_string(r.word[kRowServiceId]);
    }
  }
  say("%3d %2d tsid=0x%04x services=%d%s\n", channel, listed > 0 ? 0 : -1, tsid, listed,
      ids.c_str());
  g_found[channel] = listed;
}

// Services the scan found on the channels it reported.
int found_services() {
  int sum = 0;
  for (const auto& [channel, count] : g_found) sum += count;
  return sum;
}

int on_progress(int, int channel) {
  report_channel(channel);
  return 0;
}
int on_candidate(int channel) {
  say("candidate %d\n", channel);
  return 0;
}

}  // namespace

#include <cstdarg>
#include <unistd.h>

int main(int argc, char** argv) {
  if (kvo::tools::wants_help(argc, argv, kHelp)) return 0;
  const char* tool = "kvo-scan";
  uint32_t mask = 15;
  int channel = -1, handover = -1;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    long long v = 0;
    if (a == "--root" || a == "--country" || a == "--band" || a == "--channel" ||
        a == "--handover") {
      if (!value) return kvo::tools::bad_argument(tool, a + " needs a value");
      ++i;
    }
    if (a == "--root") {
      root = argv[i];
    } else if (a == "--country") {
      if (!kvo::tools::read_number(argv[i], 0, 1, &v))
        return kvo::tools::bad_argument(
            tool, std::string("--country ") + argv[i] + " is not 0 (Japan) or 1 (Brazil)");
      g_country = static_cast<int>(v);
    } else if (a == "--band") {
      if (!kvo::tools::read_number(argv[i], 1, 15, &v))
        return kvo::tools::bad_argument(
            tool, std::string("--band ") + argv[i] + " is not a mask 1 to 15");
      mask = static_cast<uint32_t>(v);
    } else if (a == "--channel" || a == "--handover") {
      if (!kvo::tools::read_number(argv[i], 0, KVO_CHANNEL_PLAN_MAX_ENTRIES, &v))
        return kvo::tools::bad_argument(tool, a + " " + argv[i] + " is not a plan index");
      (a == "--channel" ? channel : handover) = static_cast<int>(v);
    } else {
      return kvo::tools::bad_argument(tool, "unknown argument " + a);
    }
  }
  // The plan is the country's, whichever order the options came in.
  for (const auto& [name, index] :
       {std::pair<const char*, int>{"--channel", channel}, {"--handover", handover}})
    if (index >= 0 && !in_plan(g_country, index))
      return kvo::tools::bad_argument(
          tool, std::string(name) + " " + std::to_string(index) + " is not a channel of the " +
                    (g_country == 0 ? "Japanese" : "Brazilian") + " plan (kvo-chplan lists it)");
  if (!root.empty() && !kvo::tools::use_root(tool, root)) return 1;
  kvo::tools::keep_stdout_for_tool();

  std::string error;
  if (!kvo::fwgen::write_images(&error)) {
    std::fprintf(stderr, "kvo-scan: %s\n", error.c_str());
    return 1;
  }
  kvo_pvl_service_callbacks service = kvo_service_hook_callbacks();
  service.get_feature_word = feature;
  kvo_pvl_register_service_callbacks(&service);
  kvo::platform::install_standins();
  kvo_omx_register_component_ctor(KVO_OMX_TYPE_VIDEO_DECODER, kvo::esdump::null_video_decoder_ctor);
  kvo_omx_register_component_ctor(KVO_OMX_TYPE_AUDIO_DECODER, kvo::esdump::null_audio_decoder_ctor);
  kvo_service_register_components();
  kvo_omx_reset_tables();
  kvo_manager_demux_set_flags(feature());
  kvo_manager_demux_install_db_hooks();
  kvo_manager_hooks hooks{};
  hooks.searching_progress = on_progress;
  hooks.handover_progress = on_candidate;
  kvo_manager_set_hooks(&hooks);
  kvo_manager_tuner_init(9);
  OpenDB_Table();
  SetDB_ChannelDBIndex(0);
  SetDB_Basic_Handle();
  kvo_manager_demux_init();
  ISDBT_TSPARSE_InstallHandlers();
  ISDBT_TSPARSE_GetSIState()->country_code = g_country;
  int rc = kvo_tuner_open(g_country);
  if (rc != 0) {
    std::fprintf(stderr, "kvo-scan: the tuner does not open (code images, board control)\n");
  } else if (handover >= 0) {
    ISDBT_TSPARSE_GetSIState()->channel_number = handover;
    int remote = 0, network = 0, service = 0, dummy = 0;
    if (kvo_db_get_channel_pids_ForChannelAndServiceType(handover, 1, &dummy, &dummy, &dummy,
                                                         &dummy, &service, &dummy, &network, &dummy,
                                                         &dummy, &dummy) != 0)
      kvo_db_get_channel_pids_ForChannelAndServiceType(handover, 192, &dummy, &dummy, &dummy,
                                                       &dummy, &service, &dummy, &network, &dummy,
                                                       &dummy, &dummy);
    uint8_t* frequency = nullptr;
    uint8_t* affiliation = nullptr;
    kvo_db_get_channel_broadcasterinfo(handover, service, &remote, &frequency, &affiliation);
    // The stored blocks (64 and up to 1030 bytes, zero beyond what is kept).
    uint8_t terrestrial[64] = {}, affiliated[1030] = {};
    if (frequency != nullptr) std::memcpy(terrestrial, frequency, sizeof terrestrial);
    if (affiliation != nullptr) std::memcpy(affiliated, affiliation, 1028);
    say("handover lists of channel %d: network 0x%04x, %d frequency entries\n", handover, network,
        terrestrial[4]);
    kvo_manager_tuner_handover_load(handover, network, terrestrial, affiliated);
    int same = 0;
    const int found = kvo_manager_tuner_handover_find(handover, g_country, &same);
    say("handover from %d: %d%s\n", handover, found, same ? " (the same channel)" : "");
    rc = found >= 0 ? 0 : 1;
  } else if (channel >= 0) {
    ISDBT_TSPARSE_GetSIState()->channel_number = channel;
    // The tuner's own result says whether it locked; the scan found what
    // the channel lists after it.
    kvo_tuner_scan_one_channel(channel, g_country);
    g_found.clear();
    report_channel(channel);
    rc = found_services() > 0 ? 0 : 1;
  } else {
    // The band scan's own result is the last channel's (mostly an empty
    // one): the scan succeeded when a channel it scanned lists services.
    g_found.clear();
    kvo_manager_tuner_scan(0, g_country, mask);
    const int stored = kvo_db_get_channel_totalcount_ForALL();
    say("stored services: %d, found by this scan: %d\n", stored > 0 ? stored : 0, found_services());
    rc = found_services() > 0 ? 0 : 1;
  }
  kvo_tuner_close();
  kvo_manager_demux_deinit();
  CloseDB_Table();
  return rc;
}
